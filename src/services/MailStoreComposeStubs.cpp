#include "services/MailStore.h"

// Members that other engines define; the smallest bodies until they land.

namespace tavix {

QCoro::Task<void> MailStore::ensureMessageAttachments(QString)
{
    co_return;
}

void MailStore::permanentlyDeleteMessage(const QString &) {}

} // namespace tavix
