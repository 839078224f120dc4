#include "services/MailStore.h"

// Members the selection defines; empty until they land.

namespace tavix {

void MailStore::selectMessage(const QString &messageId)
{
    setSelectedMessageId(messageId);
}

} // namespace tavix
