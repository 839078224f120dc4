/*
 * Account sync here finishes at once with no value, and the watcher controls do nothing.
 */
#include "services/MailStore.h"

namespace tavix {

QCoro::Task<std::optional<QString>> MailStore::syncAccount(QUuid)
{
    co_return std::nullopt;
}

void MailStore::startIdleWatchers() {}

void MailStore::stopIdleWatchers() {}

void MailStore::stopAutoSync() {}

} // namespace tavix
