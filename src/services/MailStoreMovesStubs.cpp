#include "services/MailStore.h"

// Members the body downloads and the selection define; empty until they land.

namespace tavix {

void MailStore::cancelBodyWork(const QString &) {}

void MailStore::selectMessage(const QString &messageId)
{
    setSelectedMessageId(messageId);
}

} // namespace tavix
