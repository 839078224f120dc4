#include "services/sending/SendEngine.h"

#include "core/mime/DraftMIMEBuilder.h"
#include "core/model/MailClientError.h"
#include "core/store/KeptDraftStore.h"
#include "services/sending/OutgoingPreparation.h"
#include "services/state/ToastCenter.h"

// Saving a compose draft to the account's Drafts mailbox. A copy is kept on this computer until
// the server holds the draft, so neither a failed upload nor a crash loses it.

namespace tavix {

void SendEngine::saveDraft(ComposeDraft draft)
{
    if (m_state.usingDemo() || !hasComposeContent(draft)) {
        closeComposeAfterQueue(true);
        return;
    }
    const QList<MailAccount> &accounts = m_state.accounts();
    const auto account = std::find_if(accounts.cbegin(), accounts.cend(),
                                      [&](const MailAccount &a) { return a.id == draft.accountId; });
    if (account == accounts.cend() || account->isPOP3()) {
        m_state.setErrorMessage(QStringLiteral("This account can't save drafts to the server."));
        return;
    }
    const std::optional<QUuid> keptId = KeptDraftStore::append(draft);
    if (!keptId) {
        // Without a safe copy the draft stays in compose while the upload runs.
        runDraftSave(this, draft, *account, std::nullopt);
        return;
    }
    // The new copy stands for the kept draft this compose was reopened from.
    if (m_state.showCompose())
        releaseOpenKeptDraft();
    m_savingKeptDraftIds.insert(*keptId);
    closeComposeAfterQueue(false);
    runDraftSave(this, draft, *account, keptId);
}

QCoro::Task<void> SendEngine::runDraftSave(QPointer<SendEngine> engine, ComposeDraft draft, MailAccount account,
                                           std::optional<QUuid> keptId)
{
    if (!engine)
        co_return;
    std::optional<QString> failure;
    try {
        const MailAuthSession auth = co_await engine->m_state.resolveAuth(account);
        if (!engine)
            co_return;
        const QByteArray raw = DraftMIMEBuilder::build(account, OutgoingPreparation::draftMail(draft));
        const QStringList flags{QStringLiteral("\\Draft"), QStringLiteral("\\Seen")};
        co_await engine->m_state.imap().appendMessage(account, auth, MailFolder::drafts, raw, flags);
    } catch (...) {
        failure = MailClientError::mapNetworkError(std::current_exception(), account.resolvedIMAPHost()).errorDescription();
    }
    if (!engine)
        co_return;
    if (keptId)
        engine->m_savingKeptDraftIds.remove(*keptId);
    if (failure) {
        engine->reopenDraftAfterFailure(draft, failure, keptId);
        co_return;
    }
    engine->removeSupersededDraft(draft.sourceDraftMessageId);
    // Only this save's own copy goes: the draft open in compose now may be another kept one.
    if (keptId)
        KeptDraftStore::remove(*keptId);
    engine->restoreKeptDraftIfPresent();
    ToastCenter::shared().show(QStringLiteral("Draft saved"), QStringLiteral("tray.and.arrow.down"));
    co_await engine->m_sync.syncAccount(account.id);
}

} // namespace tavix
