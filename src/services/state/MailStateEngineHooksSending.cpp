#include "services/state/MailState.h"

// What the state asks of the send engine. The state alone has no send road: it opens no compose.

namespace tavix {

void MailState::openDraftInCompose(const MailMessage &)
{
}

} // namespace tavix
