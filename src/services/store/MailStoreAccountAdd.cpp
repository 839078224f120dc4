#include "services/store/MailStore.h"

#include "core/model/MailClientError.h"
#include "core/model/MailCredentials.h"
#include "core/oauth/GoogleOAuth.h"
#include "core/oauth/MicrosoftOAuth.h"
#include "core/store/AccountStore.h"
#include "core/store/SettingsStore.h"
#include "services/base/MainThreadTurn.h"
#include "services/base/OwnerGuard.h"
#include "services/sync/SyncEngine.h"

namespace tavix {

void MailStore::setAccountPresetsForTests(AccountSetup::PresetLookup presets)
{
    m_accountPresets = presets ? std::move(presets) : AccountSetup::PresetLookup(&AccountSetup::standardPresets);
}

QCoro::Task<std::optional<QString>> MailStore::connectionProblem(MailAccount account, MailAuthSession auth)
{
    const OwnerGuard alive(this);
    try {
        co_await alive(m_imap->testConnection(account, auth));
    } catch (...) {
        alive.check();
        co_return MailClientError::mapNetworkError(std::current_exception(), account.resolvedIMAPHost()).errorDescription();
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> MailStore::testAccount(QString email, QString displayName, QString password,
                                                           MailProvider provider, QString imapHost, QString smtpHost,
                                                           MailIncomingProtocol incomingProtocol)
{
    const MailAccount account = AccountSetup::passwordAccount(
        {email, displayName, password, provider, imapHost, smtpHost, incomingProtocol}, m_accounts.size(),
        m_accountPresets(provider));
    const OwnerGuard alive(this);
    co_return co_await alive(
        connectionProblem(account, MailAuthSession::password(MailCredentials::normalizePassword(password, provider))));
}

QCoro::Task<void> MailStore::addAccount(QString email, QString displayName, QString password, MailProvider provider,
                                        QString imapHost, QString smtpHost, MailIncomingProtocol incomingProtocol)
{
    const QString normalizedPassword = MailCredentials::normalizePassword(password, provider);
    const MailAccount account = AccountSetup::passwordAccount(
        {email, displayName, password, provider, imapHost, smtpHost, incomingProtocol}, m_accounts.size(),
        m_accountPresets(provider));
    if (AccountSetup::positionOfAddress(m_accounts, account.email)) {
        setErrorMessage(AccountSetup::alreadyConnectedSentence);
        co_return;
    }
    const OwnerGuard alive(this);
    std::optional<FirstInbox> ready = co_await alive(readyToStore(account, MailAuthSession::password(normalizedPassword)));
    if (!ready)
        co_return;
    replaceAccount(m_accounts.size(), account);
    if (const std::optional<QString> refused = AccountStore::setPassword(normalizedPassword, account, m_accounts)) {
        withdrawNewAccount(account, *refused);
        co_return;
    }
    co_await alive(finishNewAccount(account.id, std::move(*ready)));
}

QCoro::Task<void> MailStore::addGmailAccountWithOAuth(QString displayName, std::stop_token stop)
{
    const OwnerGuard alive(this);
    co_await alive(addWithSignIn(SignInKind::google, displayName, QString(), stop));
}

QCoro::Task<void> MailStore::addOutlookAccountWithOAuth(QString displayName, QString mailboxOverride,
                                                        std::stop_token stop)
{
    const OwnerGuard alive(this);
    co_await alive(addWithSignIn(SignInKind::microsoft, displayName, mailboxOverride, stop));
}

QCoro::Task<void> MailStore::addWithSignIn(SignInKind kind, QString displayName, QString mailboxOverride,
                                           std::stop_token stop)
{
    const OwnerGuard alive(this);
    const MailProvider provider = kind == SignInKind::google ? MailProvider::gmail : MailProvider::outlook;
    setErrorMessage(std::nullopt);
    OAuthTokenSet tokens;
    try {
        QCoro::Task<OAuthTokenSet> signIn =
            kind == SignInKind::google ? GoogleOAuth::signIn(stop) : MicrosoftOAuth::signIn(stop);
        tokens = co_await alive(std::move(signIn));
    } catch (...) {
        alive.check();
        reportSignInFailure(std::current_exception());
        co_return;
    }
    // Whoever asked gave up while the browser answered: nothing is stored and nothing is said.
    if (stop.stop_requested())
        co_return;
    bringAppToForeground();
    const QString address = kind == SignInKind::google ? MailCredentials::normalizeEmail(tokens.email)
                                                       : AccountSetup::outlookAddress(mailboxOverride, tokens.email);
    const MailAuthSession auth = MailAuthSession::oauth(tokens.accessToken);

    if (const std::optional<qsizetype> existing = AccountSetup::positionOfAddress(m_accounts, address)) {
        // The account's old servers are not the provider's: the token goes only to the provider's,
        // and only once they answered it.
        const MailAccount converted =
            AccountSetup::convertedToSignIn(m_accounts[*existing], provider, m_accountPresets(provider));
        const std::optional<QString> problem = co_await alive(connectionProblem(converted, auth));
        if (stop.stop_requested())
            co_return;
        if (problem) {
            setErrorMessage(*problem);
            co_return;
        }
        const std::optional<qsizetype> position = AccountSetup::positionOfId(m_accounts, converted.id);
        if (!position)
            co_return; // removed during the test
        storeSignIn(*position, converted, tokens);
        setShowAddAccount(false);
        setSelectedAccountId(converted.id);
        setSelectedFolder(MailFolder::inbox);
        co_await alive(m_sync->syncAccount(converted.id));
        co_return;
    }

    const MailAccount account =
        AccountSetup::signInAccount(address, displayName, provider, m_accounts.size(), m_accountPresets(provider));
    std::optional<FirstInbox> ready = co_await alive(readyToStore(account, auth));
    if (stop.stop_requested()) {
        // The test's sentence is not for a sign-in nobody waits for.
        if (!ready)
            setErrorMessage(std::nullopt);
        co_return;
    }
    if (!ready)
        co_return;
    if (const std::optional<QString> refused = storeSignIn(m_accounts.size(), account, tokens)) {
        withdrawNewAccount(account, *refused);
        co_return;
    }
    co_await alive(finishNewAccount(account.id, std::move(*ready)));
}

QCoro::Task<bool> MailStore::reconnectGmailOAuth(QUuid accountId)
{
    const OwnerGuard alive(this);
    co_return co_await alive(reconnectWithSignIn(SignInKind::google, accountId));
}

QCoro::Task<bool> MailStore::reconnectOutlookOAuth(QUuid accountId)
{
    const OwnerGuard alive(this);
    co_return co_await alive(reconnectWithSignIn(SignInKind::microsoft, accountId));
}

QCoro::Task<bool> MailStore::reconnectWithSignIn(SignInKind kind, QUuid accountId)
{
    const OwnerGuard alive(this);
    const MailProvider provider = kind == SignInKind::google ? MailProvider::gmail : MailProvider::outlook;
    if (!AccountSetup::positionOfId(m_accounts, accountId))
        co_return false;
    setErrorMessage(std::nullopt);
    OAuthTokenSet tokens;
    try {
        QCoro::Task<OAuthTokenSet> signIn =
            kind == SignInKind::google ? GoogleOAuth::signIn() : MicrosoftOAuth::signIn();
        tokens = co_await alive(std::move(signIn));
    } catch (...) {
        alive.check();
        reportSignInFailure(std::current_exception());
        co_return false;
    }
    bringAppToForeground();
    // Found again by id: the list may have changed during the sign-in, and no other account may
    // receive these tokens.
    std::optional<qsizetype> position = AccountSetup::positionOfId(m_accounts, accountId);
    if (!position)
        co_return false;
    MailAccount account = m_accounts[*position];
    if (MailCredentials::normalizeEmail(tokens.email) != MailCredentials::normalizeEmail(account.email)) {
        setErrorMessage(AccountSetup::mismatchSentence(tokens.email, account.email, provider));
        co_return false;
    }
    if (account.provider == provider) {
        account.authMethod = MailAuthMethod::oauth;
        account = account.repairingServerSettings();
    } else {
        account = AccountSetup::convertedToSignIn(account, provider, m_accountPresets(provider));
        const std::optional<QString> problem =
            co_await alive(connectionProblem(account, MailAuthSession::oauth(tokens.accessToken)));
        if (problem) {
            setErrorMessage(*problem);
            co_return false;
        }
        position = AccountSetup::positionOfId(m_accounts, accountId);
        if (!position)
            co_return false;
    }
    // Tokens the keychain refused would last only until the app quits: not a successful renewal.
    if (storeSignIn(*position, account, tokens))
        co_return false;
    const std::optional<QString> problem = co_await alive(m_sync->syncAccount(accountId));
    co_return !problem || problem->isEmpty();
}

QCoro::Task<std::optional<MailStore::FirstInbox>> MailStore::readyToStore(MailAccount account, MailAuthSession auth)
{
    const OwnerGuard alive(this);
    FirstInbox first;
    first.startedAt = nextSyncSequence();
    try {
        first.batch = co_await alive(m_imap->testConnectionFetchingInbox(account, auth, newAccountFetchLimit));
    } catch (...) {
        alive.check();
        setErrorMessage(
            MailClientError::mapNetworkError(std::current_exception(), account.resolvedIMAPHost()).errorDescription());
        co_return std::nullopt;
    }
    // Checked again: another add of the same address may have finished during the test, and two
    // accounts of one address would share one keychain entry.
    if (AccountSetup::positionOfAddress(m_accounts, account.email)) {
        setErrorMessage(AccountSetup::alreadyConnectedSentence);
        co_return std::nullopt;
    }
    co_return first;
}

std::optional<QString> MailStore::storeSignIn(qsizetype position, MailAccount account, const OAuthTokenSet &tokens)
{
    replaceAccount(position, account);
    const std::optional<QString> refused = AccountStore::setOAuthTokens(tokens, account, m_accounts);
    if (refused)
        setErrorMessage(*refused);
    return refused;
}

// A secret the keychain refused lasts only until the app quits, so an account kept without it would
// start the next run unable to sign in. The add fails instead, as a failed connection test does:
// the account leaves the list and the file, the sheet stays open, and no sync comes to clear the
// keychain's sentence before the user has read it.
void MailStore::withdrawNewAccount(const MailAccount &account, const QString &refusal)
{
    QList<MailAccount> accounts = m_accounts;
    accounts.removeIf([&account](const MailAccount &kept) { return kept.id == account.id; });
    setAccounts(std::move(accounts));
    AccountStore::deletePassword(account, m_accounts);
    setErrorMessage(refusal);
}

void MailStore::reportSignInFailure(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const OAuthError &failure) {
        if (failure.errorCase() == OAuthError::Case::userCancelled)
            setErrorMessage(std::nullopt);
        else
            setErrorMessage(failure.errorDescription());
    } catch (...) {
        setErrorMessage(MailClientError::mapNetworkError(std::current_exception(), QString()).errorDescription());
    }
}

QCoro::Task<void> MailStore::finishNewAccount(QUuid accountId, FirstInbox firstInbox)
{
    SettingsStore::saveDemoOptIn(false);
    if (m_usingDemo) {
        disableDemoMode();
        // The demo mail never reaches the file: this write leaves it without any.
        persistCachedMessages();
    }
    write(m_fetchLimitPerFolder, newAccountFetchLimit, &MailState::syncBookkeepingChanged);
    m_sync->startAutoSync();
    setShowAddAccount(false);
    setSelectedAccountId(accountId);
    setSelectedFolder(MailFolder::inbox);
    const OwnerGuard alive(this);
    // The window answers the new account and draws its shell in one turn, the inbox in the next,
    // so neither holds it long.
    co_await alive(nextTurn());
    // The inbox shows at once; the sync then brings the other folders and whatever arrived since.
    m_sync->adoptFirstInbox(accountId, std::move(firstInbox.batch), firstInbox.startedAt);
    co_await alive(m_sync->sync());
}

} // namespace tavix
