#pragma once

// The store the views read and call: the one observable mail state, and the engines that work on
// it in the background.

#include "core/smtp/SMTPClient.h"
#include "services/state/MailState.h"
#include "services/workspace/AskInboxController.h"

#include <memory>
#include <stop_token>

namespace tavix {

class ActionEngine;
class AssistantEngine;
class FeatureEngine;
class MCPBridge;
class MessageAIEngine;
class SendEngine;
class SyncEngine;

class MailStore : public MailState {
    Q_OBJECT

public:
    explicit MailStore(QObject *parent = nullptr, TimeSource now = &Date::now);
    ~MailStore() override;

    // --- The engines --------------------------------------------------------------------------
    // Each owns its own bookkeeping and timers; a view that starts an engine's work includes the
    // engine's header and calls it here.
    ActionEngine &actionEngine() { return *m_actions; }
    const ActionEngine &actionEngine() const { return *m_actions; }
    FeatureEngine &featureEngine() { return *m_features; }
    SyncEngine &syncEngine() { return *m_sync; }
    const SyncEngine &syncEngine() const { return *m_sync; }
    SendEngine &sendEngine() { return *m_sending; }
    MCPBridge &mcpBridge() { return *m_mcp; }
    MessageAIEngine &messageAI() { return *m_messageAI; }

    // Reads the saved files, starts the background loops and the first sync; once per process.
    QCoro::Task<void> bootstrap();

    // --- Menu bar and demo mode ---------------------------------------------------------------
    // Starts a sync; while one runs, the note says the refresh waits for it.
    void menuBarRefresh();
    // Demo mode: built-in mail of two demo accounts while no real account exists.
    // Does nothing while an account exists.
    void enableDemoMode();

    // --- Accounts ---------------------------------------------------------------------------
    // None of these throws: problems go to errorMessage as sentences. An unknown id does nothing.

    // Wraps the index into the account colours; does nothing in demo mode.
    void setAccountColor(const QUuid &id, qint64 colorIndex);
    // Trimmed; an empty name changes nothing.
    void updateAccountDisplayName(const QUuid &id, const QString &displayName);
    // Trimmed; an empty password changes nothing. The account signs in with it from now on, an
    // OAuth account included, and its tokens are forgotten.
    void updateAccountPassword(const QUuid &id, const QString &password);
    // Removes the account with its mail, Davivov copies, pending changes, Outbox items, attachment
    // files and secrets, then starts a sync. Does nothing in demo mode.
    void deleteAccount(const QUuid &id);

    // The sentence of a failed connection test, nothing when the settings work.
    QCoro::Task<std::optional<QString>> testAccount(QString email, QString displayName, QString password,
                                                    MailProvider provider, QString imapHost, QString smtpHost,
                                                    MailIncomingProtocol incomingProtocol);
    // Stores the account only after its connection test passed, then selects it and syncs.
    QCoro::Task<void> addAccount(QString email, QString displayName, QString password, MailProvider provider,
                                 QString imapHost, QString smtpHost, MailIncomingProtocol incomingProtocol);
    // Browser sign-in; an address already connected is converted to sign-in at the provider's
    // servers once a connection test with the new token passed. A stop requested before anything
    // is stored ends the wait for the browser and adds nothing, with no sentence.
    QCoro::Task<void> addGmailAccountWithOAuth(QString displayName, std::stop_token stop = {});
    QCoro::Task<void> addOutlookAccountWithOAuth(QString displayName, QString mailboxOverride,
                                                 std::stop_token stop = {});
    // True when the account was signed in again and its sync reported no problem. A sign-in with
    // another address than the account's is refused; an account of another provider is moved over
    // to the signing provider's servers once they took the new token.
    QCoro::Task<bool> reconnectGmailOAuth(QUuid accountId);
    QCoro::Task<bool> reconnectOutlookOAuth(QUuid accountId);
    // Tests only: the servers new accounts are given instead of the providers' own.
    void setAccountPresetsForTests(AccountSetup::PresetLookup presets);

    // --- Ask inbox, unsubscribe and the bot hand-off (AssistantEngine) -------------------------
    AssistantEngine &assistantEngine() { return *m_assistant; }
    // The digest sheet, with a digest started when there is none and none is running.
    void openDigest() override;
    QCoro::Task<void> answerAskInbox(QString question, AskInboxController &controller);
    void unsubscribe(const MailMessage &message) override;
    void archiveAllFrom(const QString &senderEmail);
    void openInTarnBot(const MailMessage &message, std::optional<QString> selectedText) override;
    void beginTarnBotDispatch(const MailMessage &message, std::optional<QString> selectedText) override;
    // Nothing when the mail went out; otherwise the sentence for the dispatch sheet.
    QCoro::Task<std::optional<QString>> sendTarnBotDispatch(TarnBotDispatchDraft draft, TarnBotTarget bot, QString note);


private:
    enum class SignInKind { google, microsoft };
    QCoro::Task<void> addWithSignIn(SignInKind kind, QString displayName, QString mailboxOverride, std::stop_token stop);
    QCoro::Task<bool> reconnectWithSignIn(SignInKind kind, QUuid accountId);
    // The account at `position` replaced, or appended when the position is the end of the list.
    void replaceAccount(qsizetype position, const MailAccount &account);
    // The newest mail of a new account's inbox, fetched by its connection test.
    struct FirstInbox {
        MailFetchBatch batch;
        quint64 startedAt = 0;
    };
    // The first inbox when the account connects with that sign-in and its address is still free;
    // otherwise nothing, and the banner says why.
    QCoro::Task<std::optional<FirstInbox>> readyToStore(MailAccount account, MailAuthSession auth);
    // Stores a sign-in's tokens for the account at `position` and writes the list; the keychain's
    // sentence, also shown, when it refused them.
    std::optional<QString> storeSignIn(qsizetype position, MailAccount account, const OAuthTokenSet &tokens);
    // Writes a new account's secret (through `storeSecret`, given the list with the account) and
    // the accounts file on a worker, then puts the account in the list: an account shown is one
    // already saved. False when the keychain refused the secret; the account is withdrawn then.
    QCoro::Task<bool> storeNewAccount(MailAccount account,
                                      std::function<std::optional<QString>(const QList<MailAccount> &)> storeSecret);
    // Takes a new account whose secret the keychain refused out again, with the refusal shown.
    void withdrawNewAccount(const MailAccount &account, const QString &refusal);
    // The shared end of every new account: demo mode ends, the loops restart, the account is shown
    // with the inbox its test fetched, and synced.
    QCoro::Task<void> finishNewAccount(QUuid accountId, FirstInbox firstInbox);
    // The test's sentence, or nothing when the account connects with that sign-in.
    QCoro::Task<std::optional<QString>> connectionProblem(MailAccount account, MailAuthSession auth);
    // The account's outgoing server signed in on a worker, each of `ports` in turn: the port that
    // took the sign-in, or the sentence that names the server and why it did not.
    QCoro::Task<SMTPClient::PortCheck> outgoingCheck(MailAccount account, MailAuthSession auth, QList<quint16> ports);
    // What a failed sign-in leaves in the banner: nothing for a declined or cancelled one.
    void reportSignInFailure(std::exception_ptr error);
    void removeAccountLeftovers(const QUuid &id, const QList<MailMessage> &removed);
    // The sync after a removal, once the main thread is free again.
    static QCoro::Task<void> runSyncOnNextTurn(QPointer<MailStore> store);

    AccountSetup::PresetLookup m_accountPresets = &AccountSetup::standardPresets;
    // The addresses of new accounts whose secret and file a worker is writing: taken already.
    QSet<QString> m_addressesBeingStored;
    // How many of each folder's newest messages a new account's first fetches bring.
    static constexpr qint64 newAccountFetchLimit = 40;

protected:
    // --- What the state asks of the engines ---------------------------------------------------
    // The mail changes and the engines that answer them.

    // actions
    void markMessageReadOnOpen(const QString &messageId) override;
    void flushAutoArchiveCandidate(const std::optional<QString> &excluding) override;
    void purgeExpiredTrash(Date now) override;
    std::function<bool()> journalBeforeCacheWrite() override;
    QSet<QString> journalMessageIds() const override;

    // features
    void refreshFollowUps() override;

    // sync
    void scheduleServerSearch(const QString &query) override;
    void startAutoSync() override;
    void scheduleAttachmentLoad(const QString &messageId) override;

public:
    void cancelBodyWork(const QString &messageId) override;
    void forgetFolderModSeqs(const QUuid &accountId) override;

protected:

    // sending
    void openDraftInCompose(const MailMessage &message) override;

private:
    static QCoro::Task<void> runFirstSync(QPointer<MailStore> store);
    static QCoro::Task<void> runDetachedSync(QPointer<MailStore> store);

    // Declared last, so destroyed first: an engine's work ends while the state it works on is whole.
    std::unique_ptr<ActionEngine> m_actions;
    std::unique_ptr<FeatureEngine> m_features;
    std::unique_ptr<SyncEngine> m_sync;
    std::unique_ptr<SendEngine> m_sending;
    std::unique_ptr<MCPBridge> m_mcp;
    std::unique_ptr<MessageAIEngine> m_messageAI;
    std::unique_ptr<AssistantEngine> m_assistant;
};

} // namespace tavix
