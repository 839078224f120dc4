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

bool MailStore::openComposeWith(ComposeDraft draft)
{
    if (!m_sending)
        return MailState::openComposeWith(std::move(draft));
    const std::optional<QString> referenceId =
        draft.referenceMessage ? std::optional<QString>(draft.referenceMessage->id) : std::nullopt;
    const ComposeKind kind = draft.kind;
    if (!m_sending->beginComposeOpening(std::move(draft)))
        return false;
    if (referenceId)
        SendEngine::runReferenceRefresh(m_sending.get(), *referenceId, kind);
    return true;
}

std::optional<OutboxItem> MailStore::prepareOutgoingMail(const ComposeDraft &draft)
{
    if (!m_sending)
        return MailState::prepareOutgoingMail(draft);
    return m_sending->prepareOutgoing(draft);
}

QCoro::Task<void> MailStore::deliverPastOutbox(MailAccount account, OutboxItem item)
{
    if (!m_sending)
        return MailState::deliverPastOutbox(std::move(account), std::move(item));
    return m_sending->deliverBesideOutbox(std::move(account), std::move(item));
}

} // namespace tavix
