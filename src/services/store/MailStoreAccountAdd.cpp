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

#include <QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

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
    const MailAuthSession auth = MailAuthSession::password(MailCredentials::normalizePassword(password, provider));
    const OwnerGuard alive(this);
    if (std::optional<QString> incoming = co_await alive(connectionProblem(account, auth)))
        co_return incoming;
    // Mail that could be read but never sent is no working account: the outgoing server signs in too.
    const SMTPClient::PortCheck outgoing =
        co_await alive(outgoingCheck(account, auth, AccountSetup::outgoingPorts(account, m_accountPresets(provider))));
    if (!outgoing.port)
        co_return outgoing.problem;
    co_return std::nullopt;
}

QCoro::Task<SMTPClient::PortCheck> MailStore::outgoingCheck(MailAccount account, MailAuthSession auth,
                                                          QList<quint16> ports)
{
    const OwnerGuard alive(this);
    QFuture<SMTPClient::PortCheck> checked = QtConcurrent::run(
        [account, auth, ports] { return SMTPClient::checkPorts(account.resolvedSMTPHost(), ports, account, auth); });
    co_return co_await alive(checked);
}

QCoro::Task<void> MailStore::addAccount(QString email, QString displayName, QString password, MailProvider provider,
                                        QString imapHost, QString smtpHost, MailIncomingProtocol incomingProtocol)
{
    const QString normalizedPassword = MailCredentials::normalizePassword(password, provider);
    const AccountSetup::ProviderPresets presets = m_accountPresets(provider);
    MailAccount account = AccountSetup::passwordAccount(
        {email, displayName, password, provider, imapHost, smtpHost, incomingProtocol}, m_accounts.size(), presets);
    if (AccountSetup::positionOfAddress(m_accounts, account.email)) {
        setErrorMessage(AccountSetup::alreadyConnectedSentence);
        co_return;
    }
    const OwnerGuard alive(this);
    const MailAuthSession auth = MailAuthSession::password(normalizedPassword);
    std::optional<FirstInbox> ready = co_await alive(readyToStore(account, auth));
    if (!ready)
        co_return;
    // The same check as the test's, before anything is stored; the account keeps the port that
    // took the sign-in, so its first send goes where the check went.
    const SMTPClient::PortCheck outgoing =
        co_await alive(outgoingCheck(account, auth, AccountSetup::outgoingPorts(account, presets)));
    if (!outgoing.port) {
        setErrorMessage(outgoing.problem);
        co_return;
    }
    account.smtpPort = *outgoing.port;
    std::function<std::optional<QString>(const QList<MailAccount> &)> storePassword =
        [normalizedPassword, account](const QList<MailAccount> &accounts) {
            return AccountStore::setPassword(normalizedPassword, account, accounts);
        };
    const bool stored = co_await alive(storeNewAccount(account, std::move(storePassword)));
    if (!stored)
        co_return;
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
    std::function<std::optional<QString>(const QList<MailAccount> &)> storeTokens =
        [tokens, account](const QList<MailAccount> &accounts) {
            return AccountStore::setOAuthTokens(tokens, account, accounts);
        };
    const bool stored = co_await alive(storeNewAccount(account, std::move(storeTokens)));
    if (!stored)
        co_return;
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
    // Checked again: another add of the same address may have finished during the test, or be
    // writing its secret now, and two accounts of one address would share one keychain entry.
    if (AccountSetup::positionOfAddress(m_accounts, account.email)
        || m_addressesBeingStored.contains(MailCredentials::normalizeEmail(account.email))) {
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

QCoro::Task<bool> MailStore::storeNewAccount(MailAccount account,
                                             std::function<std::optional<QString>(const QList<MailAccount> &)> storeSecret)
{
    const OwnerGuard alive(this);
    // One new account is written at a time: a write that began from a list without another new
    // account could otherwise land after that account was shown, and leave it out of the file.
    while (!m_addressesBeingStored.isEmpty())
        co_await alive(nextTurn());
    // The add that was written first may have had the same address.
    if (AccountSetup::positionOfAddress(m_accounts, account.email)) {
        setErrorMessage(AccountSetup::alreadyConnectedSentence);
        co_return false;
    }
    const QList<MailAccount> before = m_accounts;
    QList<MailAccount> accounts = before;
    accounts.append(account);
    const QString address = MailCredentials::normalizeEmail(account.email);
    m_addressesBeingStored.insert(address);
    // The keychain's answer and the synced file write are stretches the window would stall for.
    QFuture<std::optional<QString>> written = QtConcurrent::run(std::move(storeSecret), accounts);
    const std::optional<QString> refused = co_await alive(written);
    m_addressesBeingStored.remove(address);
    if (refused) {
        withdrawNewAccount(account, *refused);
        co_return false;
    }
    const bool changedMeanwhile = m_accounts != before;
    replaceAccount(m_accounts.size(), account);
    // A rename or a colour written during the wait may have reached the file before or after the
    // worker's list: the list as it is now goes there last.
    if (changedMeanwhile)
        AccountStore::save(m_accounts);
    co_return true;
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
    setShowAddAccount(false);
    setSelectedAccountId(accountId);
    setSelectedFolder(MailFolder::inbox);
    const OwnerGuard alive(this);
    // The window answers the new account and draws its shell in one turn, the inbox in the next,
    // so neither holds it long.
    co_await alive(nextTurn());
    // The inbox shows at once, before the loops and the sync start.
    m_sync->adoptFirstInbox(accountId, std::move(firstInbox.batch), firstInbox.startedAt);
    // The sync then brings the other folders and whatever arrived since.
    co_await alive(nextTurn());
    m_sync->startAutoSync();
    co_await alive(m_sync->sync());
}

} // namespace tavix
