// Adding, converting, renewing, changing and removing accounts against the real Dovecot, with the
// secrets in the keyring of the test's D-Bus session. Sign-ins run through the fake authorization
// server, which Dovecot also asks to check each XOAUTH2 token.
#include "services/store/MailStore.h"
#include "services/sync/SyncEngine.h"

#include "AppFolderFiles.h"
#include "FakeAccountSecrets.h"
#include "FakeOAuthServer.h"
#include "OAuthTestEnvironment.h"
#include "TaskOutcome.h"
#include "ServerAccounts.h"
#include "TestMailServers.h"

#include "core/base/StoredJson.h"
#include "core/model/MailClientError.h"
#include "core/model/StoredMessageRef.h"
#include "core/store/AccountStore.h"
#include "core/store/AttachmentStore.h"
#include "core/store/DemoMailData.h"
#include "core/store/MessageCache.h"
#include "core/store/MindfulStore.h"
#include "core/store/MutationQueueStore.h"
#include "core/store/OutboxStore.h"
#include "core/store/SettingsStore.h"
#include "platform/KeychainHelper.h"
#include "platform/UserDefaults.h"
#include "services/actions/ActionEngine.h"

#include <gmock/gmock.h>

#include <QTest>

#include <QDir>
#include <QDirIterator>
#include <QTcpServer>

namespace mail_store_accounts_integration_test {

using namespace tavix;
using namespace tavix::test;
using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::Optional;

namespace {

// Throws when the servers cannot be reached, which SetUp turns into one clear failure before any
// test body runs.
const TestMailServers &servers()
{
    return TestMailServers::instance();
}

// Each test gets an empty app folder, freshly loaded stores and a MailStore whose presets point at
// the test servers. Tests run the store's coroutines through finish(), or through start() and
// spinUntil() when they need to look at the state in between.
class MailStoreAccountsIntegration : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NO_THROW(servers()) << "the test mail servers are not running";
        // The folder is emptied before the stores load, or they would pick up what an earlier test
        // left behind.
        cleanAppFolder();
        // With a null pointer the secrets go to the keyring, where the tests read them back
        // through KeychainHelper; some tests put a fake in its place.
        AccountStore::resetForTests(nullptr);
        MindfulStore::load();
        OutboxStore::load();
        // Every provider's servers are the test Dovecot's, so sign-in accounts reach it too.
        store.setAccountPresetsForTests(testServerPresets());
    }
    void TearDown() override
    {
        // The keyring entries are not files of the app folder, so cleaning that folder would not
        // remove them.
        users.forget();
        AccountStore::resetForTests(nullptr);
        cleanAppFolder();
    }
    // A mailbox of its own; its keyring entries go when the test ends.
    TestUser newUser() { return users.create(); }

    template <typename T>
    T finish(QCoro::Task<T> task)
    {
        // Starts the task and runs the event loop until it is done, for at most 60 seconds. A task
        // that ends without a value gives T{}, which is false for the renewals.
        auto outcome = start(std::move(task));
        EXPECT_TRUE(spinUntil([&] { return outcome->done(); }, 60s));
        if constexpr (!std::is_void_v<T>)
            return outcome->value.value_or(T{});
    }

    void addWithPassword(const QString &email, const QString &password, MailProvider provider = MailProvider::custom)
    {
        // The name and both hosts are left empty, so the display name comes from the address and
        // the servers from the presets.
        finish(store.addAccount(email, QString(), password, provider, QString(), QString(), MailIncomingProtocol::imap));
    }

    // The sign-in the store makes for the account, tried on a fresh connection.
    std::optional<QString> connectsWithStoredSecret(const MailAccount &account)
    {
        // Two steps, as the store itself would sign in: get the secret, then connect with it. The
        // result is nullopt when both work, otherwise the sentence of the step that failed.
        auto auth = start(store.resolveAuth(account));
        EXPECT_TRUE(spinUntil([&] { return auth->done(); }, 30s));
        // Without this return, the call below would read a value that a failed resolveAuth never
        // produced.
        if (auth->error)
            return auth->error->errorDescription();
        auto test = start(store.imap().testConnection(account, *auth->value));
        EXPECT_TRUE(spinUntil([&] { return test->done(); }, 60s));
        return test->error ? std::optional(test->error->errorDescription()) : std::nullopt;
    }

    MailStore store{nullptr};

private:
    ServerUsers users;
};

TEST_F(MailStoreAccountsIntegration, APasswordAddInDemoModeConnectsStoresAndEndsDemoMode)
{
    const TestUser user = newUser();
    store.enableDemoMode();
    ASSERT_TRUE(store.usingDemo());
    store.setShowAddAccount(true);
    // Typed with a capital: the record keeps the address lower-cased and the name as typed.
    const QString typed = user.address.left(1).toUpper() + user.address.mid(1);

    addWithPassword(typed, user.password);
    // The banner is printed on failure, since that is where the store puts the reason an add was
    // refused.
    ASSERT_EQ(store.accounts().size(), 1) << store.errorMessage().value_or(QString()).toStdString();
    const MailAccount account = store.accounts().first();
    EXPECT_EQ(account.email, user.address);
    EXPECT_EQ(account.displayName, typed.section(QLatin1Char('@'), 0, 0));
    EXPECT_EQ(account.authMethod, MailAuthMethod::appPassword);
    EXPECT_EQ(store.selectedAccountId(), std::optional(account.id));
    EXPECT_EQ(store.selectedFolder(), MailFolder::inbox);
    EXPECT_FALSE(store.showAddAccount());
    EXPECT_EQ(store.errorMessage(), std::nullopt);

    EXPECT_FALSE(store.usingDemo());
    EXPECT_FALSE(SettingsStore::loadDemoOptIn());
    // The key has to exist although it reads as false: leaving demo mode stores an explicit no,
    // and the line above alone could not tell that from a default.
    EXPECT_TRUE(UserDefaults::standard().contains(QStringLiteral("tavixmail.demoOptIn")));
    // Filtering out demo mail must not change the count, which means none is left in the store.
    EXPECT_THAT(DemoMailData::withoutDemoMail(store.messages()), testing::SizeIs(store.messages().size()));
    // The demo mail never reached the file, and the file now says so.
    EXPECT_TRUE(spinUntil([] { return QFile::exists(storePath(QStringLiteral("messages.json"))); }));
    EXPECT_THAT(MessageCache::loadState().messages, IsEmpty());

    // The password belongs in the keyring and nowhere else, so the search through the app's files
    // has to come back empty.
    EXPECT_THAT(KeychainHelper::secret(passwordKey(user.address)), Optional(user.password));
    EXPECT_THAT(filesContaining(user.password), IsEmpty());
    // A reset stands in for a restart: load() then has to find the account in what was saved.
    AccountStore::resetForTests(nullptr);
    EXPECT_THAT(AccountStore::load(), ElementsAre(account));

    // The same address again, in other letters: refused without waiting for any connection.
    auto again = start(store.addAccount(QStringLiteral(" ") + user.address.toUpper(), QString(), user.password,
                                        MailProvider::custom, QString(), QString(), MailIncomingProtocol::imap));
    // Checked without running the event loop, so the refusal has to come before the task first
    // waits. The leading space and the capitals must be removed before the address is compared.
    EXPECT_TRUE(again->done());
    EXPECT_EQ(store.errorMessage(), AccountSetup::alreadyConnectedSentence);
    EXPECT_EQ(store.accounts().size(), 1);
}

TEST_F(MailStoreAccountsIntegration, AWrongPasswordAddsNothingAndSaysWhy)
{
    const TestUser user = newUser();
    store.setShowAddAccount(true);
    // Putting a prefix before the real password makes it certain to be wrong, whatever password
    // the user was given.
    const auto tested = finish(store.testAccount(user.address, QString(), QStringLiteral("not-") + user.password,
                                                 MailProvider::custom, QString(), QString(), MailIncomingProtocol::imap));
    // Built by the same function the store's error comes from, so a change of wording does not
    // break the test.
    const QString sentence =
        MailClientError::authenticationFailed(MailProvider::custom, MailAuthMethod::appPassword).errorDescription();
    EXPECT_EQ(tested, std::optional(sentence));

    addWithPassword(user.address, QStringLiteral("not-") + user.password);
    EXPECT_EQ(store.errorMessage(), std::optional(sentence));
    EXPECT_THAT(store.accounts(), IsEmpty());
    // The sheet stays open for another try, and neither the account file nor a keyring entry may
    // exist after the refusal.
    EXPECT_TRUE(store.showAddAccount());
    EXPECT_FALSE(QFile::exists(AppSupport::filePath(QStringLiteral("accounts.json"))));
    EXPECT_EQ(KeychainHelper::secret(passwordKey(user.address)), std::nullopt);
}

TEST_F(MailStoreAccountsIntegration, TheTestAndTheAddSignInToTheOutgoingServerToo)
{
    const TestUser user = newUser();
    store.setShowAddAccount(true);
    const QString host = servers().host;
    // Listening without a port number lets the system choose a free one. The probe is closed when
    // the lambda returns, so nothing listens at that port afterwards.
    const quint16 closed = [] {
        QTcpServer probe;
        EXPECT_TRUE(probe.listen(QHostAddress::LocalHost));
        return probe.serverPort();
    }();
    // The calls below take an SMTP host but no SMTP port, so the port is changed in the presets,
    // with everything else left as the test servers need it.
    const auto presetsWithSMTPPort = [](quint16 port) {
        return [port](MailProvider provider) {
            AccountSetup::ProviderPresets presets = testServerPresets()(provider);
            presets.smtpPort = port;
            return presets;
        };
    };
    // A row without a sentence is one where the check is expected to succeed.
    struct Case {
        const char *name;
        QString smtpHost;
        quint16 smtpPort;
        std::optional<QString> sentence;
    };
    // The .invalid domain is reserved and never resolves, so the last row fails at the name lookup
    // and not at the connection.
    const QList<Case> cases{
        {"both servers sign in", host, servers().submission, std::nullopt},
        {"nothing listens at the SMTP port", host, closed,
         QStringLiteral("The outgoing server ") + host + u':' + QString::number(closed) + QStringLiteral(" refused the connection.")},
        {"the SMTP host does not exist", QStringLiteral("smtp.nowhere.invalid"), servers().submission,
         QStringLiteral("The outgoing server smtp.nowhere.invalid:") + QString::number(servers().submission)
             + QStringLiteral(" could not be found. Check the server name and your internet connection.")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        store.setAccountPresetsForTests(presetsWithSMTPPort(c.smtpPort));
        EXPECT_EQ(finish(store.testAccount(user.address, QString(), user.password, MailProvider::custom, host, c.smtpHost,
                                           MailIncomingProtocol::imap)),
                  c.sentence);
        // The good row is tested but not added. An added account would make the later rows, which
        // use the same address, fail as already connected.
        if (!c.sentence)
            continue;
        // The add runs the same check and stores nothing when it fails.
        finish(store.addAccount(user.address, QString(), user.password, MailProvider::custom, host, c.smtpHost,
                                MailIncomingProtocol::imap));
        EXPECT_EQ(store.errorMessage(), c.sentence);
        EXPECT_THAT(store.accounts(), IsEmpty());
        EXPECT_TRUE(store.showAddAccount());
        EXPECT_EQ(KeychainHelper::secret(passwordKey(user.address)), std::nullopt);
    }
}

TEST_F(MailStoreAccountsIntegration, AnOtherIMAPAccountWhoseServerOffersOnly465KeepsThatPort)
{
    // The providers' own ports: 993 for IMAP, and 587 then 465 for a custom server's SMTP. The test
    // Postfix offers implicit TLS on 465 and nothing on 587, as such a server does.
    store.setAccountPresetsForTests(nullptr);
    const TestUser user = newUser();
    store.setShowAddAccount(true);
    EXPECT_EQ(finish(store.testAccount(user.address, QString(), user.password, MailProvider::custom, servers().host,
                                       servers().host, MailIncomingProtocol::imap)),
              std::nullopt);
    finish(store.addAccount(user.address, QString(), user.password, MailProvider::custom, servers().host, servers().host,
                            MailIncomingProtocol::imap));
    ASSERT_EQ(store.accounts().size(), 1) << store.errorMessage().value_or(QString()).toStdString();
    // The port that worked has to be written into the record; the check after the reset shows that
    // it was also saved.
    EXPECT_EQ(store.accounts().first().smtpPort, 465);
    AccountStore::resetForTests(nullptr);
    ASSERT_EQ(AccountStore::load().size(), 1);
    EXPECT_EQ(AccountStore::load().first().smtpPort, 465);
    store.syncEngine().stopIdleWatchers();
    store.syncEngine().stopAutoSync();
}

TEST_F(MailStoreAccountsIntegration, AKeychainThatRefusesThePasswordFailsTheAddAndKeepsItsSentence)
{
    const TestUser user = newUser();
    // The fake takes the keyring's place because its refusal can be switched on and off within the
    // test.
    FakeAccountSecrets locked;
    locked.refuseAll = true;
    AccountStore::resetForTests(&locked);
    store.setShowAddAccount(true);

    addWithPassword(user.address, user.password);
    // The caller reads a banner left when the add returns as its failure.
    EXPECT_EQ(store.errorMessage(), QStringLiteral("Couldn't save the secret: the system keychain is locked."));
    // The failed add has to be undone completely: no account, no selection, no sync running and,
    // after the reset below, nothing on disk.
    EXPECT_THAT(store.accounts(), IsEmpty());
    EXPECT_TRUE(store.showAddAccount());
    EXPECT_EQ(store.selectedAccountId(), std::nullopt);
    EXPECT_FALSE(store.isSyncing());
    AccountStore::resetForTests(&locked);
    EXPECT_THAT(AccountStore::load(), IsEmpty()) << "the next start would find an account without its secret";

    // Once the keychain takes it, the same add goes through.
    locked.refuseAll = false;
    addWithPassword(user.address, user.password);
    ASSERT_EQ(store.accounts().size(), 1) << store.errorMessage().value_or(QString()).toStdString();
    EXPECT_FALSE(store.showAddAccount());
    // Read from the fake's own map, since KeychainHelper looks in the real keyring, which this
    // test does not use.
    EXPECT_EQ(locked.values.value(passwordKey(user.address)), user.password);
    // Nothing may reach these secrets once the test has ended.
    store.syncEngine().stopIdleWatchers();
    AccountStore::resetForTests(nullptr);
}

TEST_F(MailStoreAccountsIntegration, APop3AccountIsTestedWithAPop3SignIn)
{
    const TestUser user = newUser();
    finish(store.addAccount(user.address, QStringLiteral("Pop"), user.password, MailProvider::custom, QString(), QString(),
                            MailIncomingProtocol::pop3));
    ASSERT_EQ(store.accounts().size(), 1) << store.errorMessage().value_or(QString()).toStdString();
    EXPECT_TRUE(store.accounts().first().isPOP3());
    // The incoming port is kept in imapPort whatever the protocol, so a POP3 account has its POP3
    // port there.
    EXPECT_EQ(store.accounts().first().imapPort, servers().pop3s);
}

// Runs the same sign-in test once for each provider, on top of the plain account fixture.
class MailStoreSignInIntegration : public MailStoreAccountsIntegration,
                                   public testing::WithParamInterface<MailProvider> {
protected:
    QCoro::Task<void> addWithSignIn(const QString &name)
    {
        // The suite is instantiated with Gmail and Outlook alone, so whatever is not Gmail takes
        // the Outlook call.
        return GetParam() == MailProvider::gmail ? store.addGmailAccountWithOAuth(name)
                                                 : store.addOutlookAccountWithOAuth(name, QString());
    }
    // The fake authorization server listens on the port where Dovecot asks about tokens, so a
    // token it issued is accepted at sign-in.
    OAuthTestEnvironment environment{FakeOAuthServer::introspectionPort};
};

TEST_P(MailStoreSignInIntegration, ANewAddressIsAddedOnceDovecotTookItsToken)
{
    const TestUser user = newUser();
    // No address is typed in this flow; it comes from the ID token. The capitals show that it is
    // lower-cased before it is stored.
    environment.server.setIDTokenClaims({{QStringLiteral("email"), user.address.toUpper()}});
    // A name of spaces counts as no name, so the part before the @ is used instead.
    finish(addWithSignIn(QStringLiteral("  ")));
    ASSERT_EQ(store.accounts().size(), 1) << store.errorMessage().value_or(QString()).toStdString();
    const MailAccount account = store.accounts().first();
    EXPECT_EQ(account.email, user.address);
    EXPECT_EQ(account.displayName, user.address.section(QLatin1Char('@'), 0, 0));
    EXPECT_EQ(account.provider, GetParam());
    EXPECT_EQ(account.authMethod, MailAuthMethod::oauth);
    EXPECT_EQ(store.selectedAccountId(), std::optional(account.id));
    // Dovecot asked the authorization server about the token of the connection test.
    EXPECT_FALSE(environment.server.requests(QStringLiteral("/introspect")).isEmpty());

    const std::optional<QString> stored = KeychainHelper::secret(tokensKey(user.address));
    ASSERT_TRUE(stored.has_value());
    // The stored token must be the one issued last, not just any token.
    EXPECT_EQ(OAuthTokenSet::fromJson(json::parseObject(stored->toUtf8())).accessToken,
              environment.server.issuedAccessTokens().last());
    // An account that signs in with tokens must have no password entry.
    EXPECT_EQ(KeychainHelper::secret(passwordKey(user.address)), std::nullopt);
    EXPECT_EQ(connectsWithStoredSecret(account), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(BothProviders, MailStoreSignInIntegration,
                         testing::Values(MailProvider::gmail, MailProvider::outlook),
                         [](const auto &info) { return std::string(info.param == MailProvider::gmail ? "Google" : "Microsoft"); });

class MailStoreGoogleIntegration : public MailStoreAccountsIntegration {
protected:
    // The test server has no mailbox marked \\All, so the sync after a Google sign-in cannot find the
    // Gmail archive and says so; any other sentence is a real problem.
    static bool onlyTheArchiveIsMissing(const std::optional<QString> &banner)
    {
        // No banner at all passes too, so the check holds whether or not the sync has reported
        // yet.
        return !banner || banner->startsWith(QStringLiteral("Could not refresh archive."));
    }

    OAuthTestEnvironment environment{FakeOAuthServer::introspectionPort};
};

TEST_F(MailStoreGoogleIntegration, SigningInForAPasswordAccountConvertsItAtTheProvidersServers)
{
    const TestUser user = newUser();
    addWithPassword(user.address, user.password);
    ASSERT_EQ(store.accounts().size(), 1) << store.errorMessage().value_or(QString()).toStdString();
    // A name and a colour of the user's own, set before the conversion to show that it keeps them.
    // The name handed to the sign-in below must not replace them.
    store.updateAccountDisplayName(store.accounts().first().id, QStringLiteral("Mine"));
    store.setAccountColor(store.accounts().first().id, 4);
    const MailAccount before = store.accounts().first();

    environment.server.setIDTokenClaims({{QStringLiteral("email"), user.address}});
    finish(store.addGmailAccountWithOAuth(QStringLiteral("Ignored")));
    ASSERT_EQ(store.accounts().size(), 1);
    const MailAccount after = store.accounts().first();
    EXPECT_TRUE(onlyTheArchiveIsMissing(store.errorMessage())) << store.errorMessage().value_or(QString()).toStdString();
    // The same id means the account was converted in place and not removed and added again, so
    // whatever refers to it stays valid.
    EXPECT_EQ(std::tuple(after.id, after.email, after.displayName, after.colorIndex),
              std::tuple(before.id, before.email, QStringLiteral("Mine"), qint64(4)));
    EXPECT_EQ(after.provider, MailProvider::gmail);
    EXPECT_EQ(after.authMethod, MailAuthMethod::oauth);
    // The secrets change places: the password goes and the tokens come, so the account never keeps
    // both.
    EXPECT_EQ(KeychainHelper::secret(passwordKey(user.address)), std::nullopt);
    EXPECT_TRUE(KeychainHelper::secret(tokensKey(user.address)).has_value());
    AccountStore::resetForTests(nullptr);
    EXPECT_THAT(AccountStore::load(), ElementsAre(after));
    EXPECT_EQ(connectsWithStoredSecret(after), std::nullopt);
}

TEST_F(MailStoreGoogleIntegration, RenewalStoresFreshTokensAndAPasswordEndsTheSignIn)
{
    const TestUser user = newUser();
    environment.server.setIDTokenClaims({{QStringLiteral("email"), user.address}});
    finish(store.addGmailAccountWithOAuth(QString()));
    ASSERT_EQ(store.accounts().size(), 1) << store.errorMessage().value_or(QString()).toStdString();
    const QUuid id = store.accounts().first().id;

    // False only for the missing archive the sync reports (checked below).
    finish(store.reconnectGmailOAuth(id));
    EXPECT_TRUE(onlyTheArchiveIsMissing(store.errorMessage())) << store.errorMessage().value_or(QString()).toStdString();
    const std::optional<QString> stored = KeychainHelper::secret(tokensKey(user.address));
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(OAuthTokenSet::fromJson(json::parseObject(stored->toUtf8())).accessToken,
              environment.server.issuedAccessTokens().last());
    // One token from the add and one from the renewal. A third would mean that some connection had
    // fetched a new token although the stored one was still good.
    EXPECT_EQ(environment.server.issuedAccessTokens().size(), 2);

    // A password given in the settings: the account signs in with it from now on.
    store.updateAccountPassword(id, QStringLiteral("  ") + user.password + QStringLiteral("\n"));
    const MailAccount account = store.accounts().first();
    EXPECT_EQ(account.authMethod, MailAuthMethod::appPassword);
    EXPECT_EQ(KeychainHelper::secret(tokensKey(user.address)), std::nullopt);
    EXPECT_THAT(KeychainHelper::secret(passwordKey(user.address)), Optional(user.password));
    // The store's own watch and syncs go quiet first: the count is of this connection alone.
    store.syncEngine().stopAutoSync();
    store.syncEngine().stopIdleWatchers();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !store.isSyncing(); }, 30000));
    // If the count is the same after the connection below, Dovecot checked no token and the
    // account signed in with its password.
    const qsizetype introspections = environment.server.requests(QStringLiteral("/introspect")).size();
    EXPECT_EQ(connectsWithStoredSecret(account), std::nullopt);
    EXPECT_EQ(environment.server.requests(QStringLiteral("/introspect")).size(), introspections);
}

TEST_F(MailStoreGoogleIntegration, AMicrosoftRenewalStoresFreshTokensAndRefusesAnotherAddress)
{
    const TestUser user = newUser();
    environment.server.setIDTokenClaims({{QStringLiteral("email"), user.address}});
    finish(store.addOutlookAccountWithOAuth(QString(), QString()));
    ASSERT_EQ(store.accounts().size(), 1) << store.errorMessage().value_or(QString()).toStdString();
    const MailAccount account = store.accounts().first();
    ASSERT_EQ(account.provider, MailProvider::outlook);

    // Success is demanded outright here; the missing archive is excused in the Google tests alone.
    EXPECT_TRUE(finish(store.reconnectOutlookOAuth(account.id))) << store.errorMessage().value_or(QString()).toStdString();
    EXPECT_EQ(environment.server.issuedAccessTokens().size(), 2);
    const std::optional<QString> stored = KeychainHelper::secret(tokensKey(user.address));
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(OAuthTokenSet::fromJson(json::parseObject(stored->toUtf8())).accessToken,
              environment.server.issuedAccessTokens().last());
    // A renewal changes the tokens and nothing in the account's record.
    EXPECT_THAT(store.accounts(), ElementsAre(account));
    EXPECT_EQ(connectsWithStoredSecret(account), std::nullopt);

    // Another Microsoft address: refused with a sentence naming Microsoft, and nothing stored.
    environment.server.setIDTokenClaims({{QStringLiteral("email"), QStringLiteral("Someone.Else@Outlook.test")}});
    EXPECT_FALSE(finish(store.reconnectOutlookOAuth(account.id)));
    // The address from the ID token is shown lower-cased, although the claim above has capitals.
    EXPECT_EQ(store.errorMessage(), QStringLiteral("Signed in as someone.else@outlook.test, but this account is ")
                                        + user.address + QStringLiteral(". Sign in with the matching Microsoft account."));
    // Index 1 is the token of the successful renewal. The refused sign-in may have been issued one
    // of its own, so last() would not be the right comparison here.
    EXPECT_EQ(OAuthTokenSet::fromJson(json::parseObject(KeychainHelper::secret(tokensKey(user.address))->toUtf8())).accessToken,
              environment.server.issuedAccessTokens()[1]);
    EXPECT_THAT(store.accounts(), ElementsAre(account));
}

TEST_F(MailStoreGoogleIntegration, ARenewalWhoseTokensTheKeychainRefusesIsNoSuccess)
{
    const TestUser user = newUser();
    FakeAccountSecrets locked;
    // The fake accepts the first sign-in's tokens and refuses from the moment refuseAll is set, so
    // only the renewal meets a locked keychain.
    AccountStore::resetForTests(&locked);
    environment.server.setIDTokenClaims({{QStringLiteral("email"), user.address}});
    finish(store.addOutlookAccountWithOAuth(QString(), QString()));
    ASSERT_EQ(store.accounts().size(), 1) << store.errorMessage().value_or(QString()).toStdString();

    locked.refuseAll = true;
    EXPECT_FALSE(finish(store.reconnectOutlookOAuth(store.accounts().first().id)));
    EXPECT_EQ(store.errorMessage(), QStringLiteral("Couldn't save the secret: the system keychain is locked."));
    // The fake is a local variable, so the watchers are stopped and the account store lets go of
    // it before the test returns.
    store.syncEngine().stopIdleWatchers();
    AccountStore::resetForTests(nullptr);
}

TEST_F(MailStoreAccountsIntegration, RemovalLeavesNoFileKeyOrKeychainEntryOfTheAccount)
{
    const TestUser user = newUser();
    const TestUser other = newUser();
    addWithPassword(user.address, user.password);
    addWithPassword(other.address, other.password);
    ASSERT_EQ(store.accounts().size(), 2) << store.errorMessage().value_or(QString()).toStdString();
    // Accounts stay in the order they were added: "gone" belongs to the first user and "kept" to
    // the second, whose password is checked at the end.
    const MailAccount gone = store.accounts().first();
    const MailAccount kept = store.accounts().last();

    // Builds one message whose id, subject and sender all lead back to its owner, so a leftover in
    // any file can be found by searching for the address or the id. A mindful message has an id of
    // its own form, and its uid goes unused.
    const auto mail = [](const MailAccount &owner, MailFolder folder, qint64 uid) {
        MailMessage m;
        m.id = folder == MailFolder::mindful ? QStringLiteral("mindful-") + json::uuidString(owner.id)
                                             : StoredMessageRef::makeId(owner.id, folder, uid);
        m.accountId = owner.id;
        m.folder = folder;
        m.subject = QStringLiteral("Mail of ") + owner.email;
        m.fromEmail = owner.email;
        m.attachments = {MailAttachment{.id = QStringLiteral("part-2"), .filename = QStringLiteral("a.pdf")}};
        m.hasAttachments = true;
        return m;
    };
    // Entries 0 and 1 belong to the account to be removed and entry 2 to the one that stays; the
    // checks below rely on these positions.
    const QList<MailMessage> all{mail(gone, MailFolder::inbox, 1), mail(gone, MailFolder::mindful, 0),
                                 mail(kept, MailFolder::inbox, 1)};
    store.setMessages(all);
    store.persistCachedMessages();
    ASSERT_TRUE(MindfulStore::save(all));
    // All three attachments have the same id, so only the message id keeps them apart, and
    // removing two must not touch the third.
    for (const MailMessage &m : all)
        AttachmentStore::save(m.id, m.attachments.first(), "%PDF");
    const OutboxItem waiting{.id = QUuid::createUuid(), .accountId = gone.id, .to = gone.email, .subject = gone.email};
    OutboxStore::add(waiting);
    store.setOutbox({waiting});
    store.actionEngine().enqueueMutation(MailMutationKind::Seen{true}, all.first().id);
    // Both waits make sure the data is really on disk before the removal. Otherwise the later
    // searches could find nothing simply because nothing had been written yet.
    ASSERT_TRUE(spinUntil([] { return !MutationQueueStore::load().isEmpty(); }));
    ASSERT_TRUE(spinUntil(
        [&] { return readFile(storePath(QStringLiteral("messages.json"))).contains(json::uuidString(gone.id).toUtf8()); }));

    store.deleteAccount(gone.id);

    EXPECT_THAT(store.accounts(), ElementsAre(kept));
    // The lists in memory must be empty as soon as deleteAccount returns, while the files are
    // given time below.
    EXPECT_THAT(store.actionEngine().pendingMutations(), IsEmpty());
    EXPECT_THAT(store.outbox(), IsEmpty());
    // The files may be rewritten a little later, so the search is repeated until neither the
    // address nor the id turns up. On failure the names of the files that still hold them are
    // printed.
    EXPECT_TRUE(spinUntil([&] {
        return filesContaining(gone.email).isEmpty() && filesContaining(json::uuidString(gone.id)).isEmpty();
    })) << (filesContaining(gone.email) + filesContaining(json::uuidString(gone.id))).join(QLatin1Char(' ')).toStdString();
    EXPECT_FALSE(AttachmentStore::fileExists(all[0].id, QStringLiteral("part-2")));
    EXPECT_FALSE(AttachmentStore::fileExists(all[1].id, QStringLiteral("part-2")));
    EXPECT_TRUE(AttachmentStore::fileExists(all[2].id, QStringLiteral("part-2")));
    // The counterpart to the empty searches: the same search still finds the account that stays,
    // so removal did not simply wipe everything.
    EXPECT_FALSE(filesContaining(kept.email).isEmpty());
    EXPECT_EQ(KeychainHelper::secret(passwordKey(gone.email)), std::nullopt);
    // This account never had tokens, but removal has to leave neither kind of entry behind.
    EXPECT_EQ(KeychainHelper::secret(tokensKey(gone.email)), std::nullopt);
    EXPECT_THAT(KeychainHelper::secret(passwordKey(kept.email)), Optional(other.password));
    AccountStore::resetForTests(nullptr);
    EXPECT_THAT(AccountStore::load(), ElementsAre(kept));
}

} // namespace

} // namespace mail_store_accounts_integration_test
