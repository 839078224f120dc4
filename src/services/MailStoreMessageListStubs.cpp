/*
 * Reports that nothing more can be loaded, gives a fixed button title, and completes a load at
 * once.
 */
#include "services/MailStore.h"

namespace tavix {

bool MailStore::canLoadMore() const
{
    return false;
}

QString MailStore::olderMailButtonTitle() const
{
    return QStringLiteral("Load older messages");
}

QCoro::Task<void> MailStore::loadOlderMessages()
{
    co_return;
}

} // namespace tavix
