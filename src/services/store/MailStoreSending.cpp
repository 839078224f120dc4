#include "services/store/MailStore.h"

#include "services/sending/SendEngine.h"

// The state's requests of the send engine. While the store goes away the engines go first; a
// request then finds no engine and does what the state alone would.

namespace tavix {

void MailStore::openDraftInCompose(const MailMessage &message)
{
    if (m_sending)
        m_sending->editDraft(message);
}

} // namespace tavix
