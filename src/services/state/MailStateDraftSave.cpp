#include "services/state/MailState.h"

#include "core/mime/DraftMIMEBuilder.h"
#include "core/model/MailClientError.h"
#include "core/store/KeptDraftStore.h"
#include "services/state/OutgoingPreparation.h"
#include "services/state/ToastCenter.h"

// Saving a compose draft to the account's Drafts mailbox. A copy is kept on this computer until
// the server holds the draft, so neither a failed upload nor a crash loses it.

namespace tavix {

void MailState::saveDraft(ComposeDraft draft)
{
    if (m_usingDemo || !hasComposeContent(draft)) {
        closeComposeAfterQueue(true);
        return;
    }
    const auto account = std::find_if(m_accounts.cbegin(), m_accounts.cend(),
                                      [&](const MailAccount &a) { return a.id == draft.accountId; });
    if (account == m_accounts.cend() || account->isPOP3()) {
        setErrorMessage(QStringLiteral("This account can't save drafts to the server."));
        return;
    }
    const std::optional<QUuid> keptId = KeptDraftStore::append(draft);
    if (!keptId) {
        // Without a safe copy the draft stays in compose while the upload runs.
        runDraftSave(this, draft, *account, std::nullopt);
        return;
    }
    // The new copy stands for the kept draft this compose was reopened from.
    if (m_showCompose)
        releaseOpenKeptDraft();
    m_savingKeptDraftIds.insert(*keptId);
    closeComposeAfterQueue(false);
    runDraftSave(this, draft, *account, keptId);
}

QCoro::Task<void> MailState::runDraftSave(QPointer<MailState> store, ComposeDraft draft, MailAccount account,
                                          std::optional<QUuid> keptId)
{
    if (!store)
        co_return;
    std::optional<QString> failure;
    try {
        const MailAuthSession auth = co_await store->resolveAuth(account);
        if (!store)
            co_return;
        const QByteArray raw = DraftMIMEBuilder::build(account, OutgoingPreparation::draftMail(draft));
        const QStringList flags{QStringLiteral("\\Draft"), QStringLiteral("\\Seen")};
        co_await store->imap().appendMessage(account, auth, MailFolder::drafts, raw, flags);
    } catch (...) {
        failure = MailClientError::mapNetworkError(std::current_exception(), account.resolvedIMAPHost()).errorDescription();
    }
    if (!store)
        co_return;
    if (keptId)
        store->m_savingKeptDraftIds.remove(*keptId);
    if (failure) {
        store->reopenDraftAfterFailure(draft, failure, keptId);
        co_return;
    }
    store->removeSupersededDraft(draft.sourceDraftMessageId);
    // Only this save's own copy goes: the draft open in compose now may be another kept one.
    if (keptId)
        KeptDraftStore::remove(*keptId);
    store->restoreKeptDraftIfPresent();
    ToastCenter::shared().show(QStringLiteral("Draft saved"), QStringLiteral("tray.and.arrow.down"));
    co_await store->syncAccount(account.id);
}

} // namespace tavix
