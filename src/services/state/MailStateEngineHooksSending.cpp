#include "services/state/MailState.h"

#include "core/model/MailClientError.h"

// What the state asks of the send engine. The state alone has no send road: it opens no compose
// and hands nothing to a server.

namespace tavix {

void MailState::openDraftInCompose(const MailMessage &)
{
}

bool MailState::openComposeWith(ComposeDraft)
{
    return false;
}

std::optional<OutboxItem> MailState::prepareOutgoingMail(const ComposeDraft &)
{
    return std::nullopt;
}

QCoro::Task<void> MailState::deliverPastOutbox(MailAccount, OutboxItem)
{
    throw MailClientError::connectionFailed();
    co_return;
}

} // namespace tavix
