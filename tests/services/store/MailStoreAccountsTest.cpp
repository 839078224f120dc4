// Account records made from the add-account entries, and the store's account maintenance with
// the secrets in memory and the stores' files in the test's own application folder.
#include "services/state/AccountSetup.h"
#include "services/actions/ActionEngine.h"
#include "services/store/MailStore.h"

#include "AppFolderFiles.h"
#include "FakeAccountSecrets.h"
#include "MessageIds.h"
#include "OAuthTestEnvironment.h"
#include "TaskOutcome.h"

#include "core/store/AccountStore.h"
#include "core/store/AttachmentStore.h"
#include "core/store/DemoMailData.h"
#include "core/store/MessageCache.h"
#include "core/store/MindfulStore.h"
#include "core/store/MutationQueueStore.h"
#include "core/store/OutboxStore.h"
#include "core/store/SettingsStore.h"
#include "platform/UserDefaults.h"

#include <gmock/gmock.h>

#include <QDir>
#include <QSignalSpy>
#include <QTest>

namespace mail_store_accounts_test {

using namespace tavix;
using namespace tavix::test;
using testing::ElementsAre;
using testing::IsEmpty;

namespace {

// Serves as both the store's current time and the date of the test messages, so results do not
// depend on when the tests run.
const Date now = Date::fromReferenceSeconds(800000000);
// Cleared around each test, since saved settings outlive the fixture.
const QString demoOptInKey = QStringLiteral("tavixmail.demoOptIn");

// --- New account records, pure ----------------------------------------------------------------

struct PasswordAccountCase {
    const char *name;
    AccountSetup::PasswordEntry entry;
    MailAccount expected; // id and colour are not compared
};

// GoogleTest finds this by argument type, so it must stay in the namespace of the struct. Without
// it, a failure would print the raw bytes of the row.
void PrintTo(const PasswordAccountCase &row, std::ostream *out)
{
    *out << row.name;
}

class PasswordAccountRecord : public testing::TestWithParam<PasswordAccountCase> {};

TEST_P(PasswordAccountRecord, FollowsTheEntriesAndTheProvidersPresets)
{
    const PasswordAccountCase &row = GetParam();
    MailAccount made = AccountSetup::passwordAccount(row.entry, 3, AccountSetup::standardPresets(row.entry.provider));
    // The generated id and the passed colour are checked here, before they are overwritten with
    // the expected record's. After that, one comparison covers the rest of the record.
    EXPECT_FALSE(made.id.isNull());
    EXPECT_EQ(made.colorIndex, 3);
    EXPECT_EQ(made.authMethod, MailAuthMethod::appPassword);
    made.id = row.expected.id;
    made.colorIndex = row.expected.colorIndex;
    EXPECT_EQ(made, row.expected);
}

// Leaves authMethod at the default of MailAccount, so the whole-record comparison relies on that
// default being an app password.
MailAccount expected(const char *email, const char *name, MailProvider provider, const char *imapHost, quint16 imapPort,
                     const char *smtpHost, quint16 smtpPort, MailIncomingProtocol protocol = MailIncomingProtocol::imap)
{
    MailAccount account;
    account.email = QString::fromUtf8(email);
    account.displayName = QString::fromUtf8(name);
    account.provider = provider;
    account.imapHost = QString::fromUtf8(imapHost);
    account.imapPort = imapPort;
    account.smtpHost = QString::fromUtf8(smtpHost);
    account.smtpPort = smtpPort;
    account.incomingProtocol = protocol;
    return account;
}

// The fields are filled by position, so their order must match PasswordEntry. Empty hosts stand
// for fields the user left blank.
AccountSetup::PasswordEntry entry(const char *email, const char *name, MailProvider provider, const char *imapHost = "",
                                  const char *smtpHost = "", MailIncomingProtocol protocol = MailIncomingProtocol::imap)
{
    return {QString::fromUtf8(email), QString::fromUtf8(name), QStringLiteral("secret"), provider,
            QString::fromUtf8(imapHost), QString::fromUtf8(smtpHost), protocol};
}

INSTANTIATE_TEST_SUITE_P(
    Entries, PasswordAccountRecord,
    testing::Values(
        PasswordAccountCase{"EmptyNameTakesTheTypedLocalPart", entry("Ada.Lovelace@Gmail.com", "", MailProvider::gmail),
                            expected("ada.lovelace@gmail.com", "Ada.Lovelace", MailProvider::gmail, "imap.gmail.com", 993,
                                     "smtp.gmail.com", 465)},
        PasswordAccountCase{"NameAndAddressAreNotTrimmed", entry(" ada@example.org", "  Ada ", MailProvider::icloud),
                            expected(" ada@example.org", "  Ada ", MailProvider::icloud, "imap.mail.me.com", 993,
                                     "smtp.mail.me.com", 587)},
        PasswordAccountCase{"AddressWithoutAtSignIsTheName", entry("Ada", "", MailProvider::custom, "mail.x.org", "out.x.org"),
                            expected("ada", "Ada", MailProvider::custom, "mail.x.org", 993, "out.x.org", 587)},
        PasswordAccountCase{"CustomWithoutHostsKeepsThemEmpty", entry("a@x.org", "A", MailProvider::custom),
                            expected("a@x.org", "A", MailProvider::custom, "", 993, "", 587)},
        PasswordAccountCase{"EnteredHostsWinOverPresets", entry("a@yahoo.com", "A", MailProvider::yahoo, "in.example", "out.example"),
                            expected("a@yahoo.com", "A", MailProvider::yahoo, "in.example", 993, "out.example", 465)},
        PasswordAccountCase{"Pop3GetsItsPort", entry("a@x.org", "A", MailProvider::custom, "pop.x.org", "smtp.x.org",
                                                       MailIncomingProtocol::pop3),
                            expected("a@x.org", "A", MailProvider::custom, "pop.x.org", 995, "smtp.x.org", 587,
                                     MailIncomingProtocol::pop3)},
        PasswordAccountCase{"Pop3OfGmailKeepsItsSmtpPort", entry("a@gmail.com", "A", MailProvider::gmail, "", "",
                                                                   MailIncomingProtocol::pop3),
                            expected("a@gmail.com", "A", MailProvider::gmail, "imap.gmail.com", 995, "smtp.gmail.com", 465,
                                     MailIncomingProtocol::pop3)}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(SignInAccountRecord, UsesTheProvidersServersAndALowerCaseFallbackName)
{
    // Unlike a password entry, a sign-in address is trimmed as well as lower-cased. The name holds
    // only blanks, so it falls back to the local part of the cleaned address, giving "ada" and not
    // "Ada".
    const MailAccount google = AccountSetup::signInAccount(QStringLiteral(" Ada@Gmail.com\n"), QStringLiteral("  \n"),
                                                           MailProvider::gmail, 2, AccountSetup::standardPresets(MailProvider::gmail));
    EXPECT_EQ(google.email, QStringLiteral("ada@gmail.com"));
    EXPECT_EQ(google.displayName, QStringLiteral("ada"));
    EXPECT_EQ(google.authMethod, MailAuthMethod::oauth);
    EXPECT_EQ(google.incomingProtocol, MailIncomingProtocol::imap);
    EXPECT_EQ(google.colorIndex, 2);
    EXPECT_EQ(std::tuple(google.imapHost, google.imapPort, google.smtpHost, google.smtpPort),
              std::tuple(QStringLiteral("imap.gmail.com"), quint16(993), QStringLiteral("smtp.gmail.com"), quint16(465)));

    const MailAccount outlook = AccountSetup::signInAccount(QStringLiteral("bo@outlook.com"), QStringLiteral(" Bo Work "),
                                                            MailProvider::outlook, 0,
                                                            AccountSetup::standardPresets(MailProvider::outlook));
    // A real name is trimmed at its ends; its case and inner blank stay.
    EXPECT_EQ(outlook.displayName, QStringLiteral("Bo Work"));
    EXPECT_EQ(std::tuple(outlook.imapHost, outlook.smtpHost, outlook.smtpPort),
              std::tuple(QStringLiteral("outlook.office365.com"), QStringLiteral("smtp.office365.com"), quint16(587)));
}

TEST(SignInAccountRecord, ConversionMovesToTheProvidersServersAndKeepsIdentity)
{
    // The provider, protocol, hosts and ports all differ from the Gmail presets, so a value
    // carried over by mistake would show below. The colour 4 is there to be kept.
    MailAccount before = MailAccount::make({.id = QUuid::createUuid(), .email = QStringLiteral("a@gmail.com"),
                                            .displayName = QStringLiteral("Mine"), .provider = MailProvider::custom,
                                            .imapHost = QStringLiteral("evil.example"), .imapPort = 110,
                                            .smtpHost = QStringLiteral("evil.example"), .smtpPort = 25,
                                            .colorIndex = 4, .incomingProtocol = MailIncomingProtocol::pop3});
    const MailAccount after =
        AccountSetup::convertedToSignIn(before, MailProvider::gmail, AccountSetup::standardPresets(MailProvider::gmail));
    EXPECT_EQ(std::tuple(after.id, after.email, after.displayName, after.colorIndex),
              std::tuple(before.id, before.email, before.displayName, before.colorIndex));
    EXPECT_EQ(after.provider, MailProvider::gmail);
    EXPECT_EQ(after.authMethod, MailAuthMethod::oauth);
    EXPECT_EQ(after.incomingProtocol, MailIncomingProtocol::imap);
    EXPECT_EQ(std::tuple(after.imapHost, after.imapPort, after.smtpHost, after.smtpPort),
              std::tuple(QStringLiteral("imap.gmail.com"), quint16(993), QStringLiteral("smtp.gmail.com"), quint16(465)));
}

TEST(SignInAccountRecord, OutlookAddressTakesAnOverrideOnlyWithAnAtSign)
{
    // The override is trimmed and lower-cased before use. "team" has no at sign, so the signed-in
    // address is used instead, also in lower case.
    const QString signedIn = QStringLiteral("Me@Outlook.com");
    EXPECT_EQ(AccountSetup::outlookAddress(QStringLiteral(" Team@Work.Example "), signedIn), QStringLiteral("team@work.example"));
    EXPECT_EQ(AccountSetup::outlookAddress(QStringLiteral("team"), signedIn), QStringLiteral("me@outlook.com"));
    EXPECT_EQ(AccountSetup::outlookAddress(QString(), signedIn), QStringLiteral("me@outlook.com"));
}

TEST(SignInAccountRecord, AddressesMatchIgnoringCaseAndBlanks)
{
    const QList<MailAccount> accounts{MailAccount::make({.id = QUuid::createUuid(), .email = QStringLiteral("a@x.org")}),
                                      MailAccount::make({.id = QUuid::createUuid(), .email = QStringLiteral("b@x.org")})};
    // The result is a zero-based position in the list, so the second account gives 1. No match
    // gives an empty optional, not -1.
    EXPECT_EQ(AccountSetup::positionOfAddress(accounts, QStringLiteral(" B@X.org\n")), std::optional<qsizetype>(1));
    EXPECT_EQ(AccountSetup::positionOfAddress(accounts, QStringLiteral("c@x.org")), std::nullopt);
    // The first argument is the address that signed in and the second the account's own; both
    // appear in lower case.
    EXPECT_EQ(AccountSetup::mismatchSentence(QStringLiteral("Other@Gmail.com"), QStringLiteral("Me@Gmail.com")),
              QStringLiteral("Signed in as other@gmail.com, but this account is me@gmail.com. Sign in with the matching "
                             "Google account."));
}

// --- The store's account operations -------------------------------------------------------------

class MailStoreAccounts : public testing::Test {
protected:
    void SetUp() override
    {
        // The folder is emptied before the stores load, so they do not read files left by an
        // earlier test, such as the broken mindful.json written further down.
        clean();
        AccountStore::resetForTests(&secrets);
        MindfulStore::load();
        OutboxStore::load();
        ada = account(QStringLiteral("ada@example.org"), 0);
        bob = account(QStringLiteral("bob@example.org"), 1);
        // setPassword returns an error if it fails, so an empty result means success. The two
        // secrets differ so that a mix-up between accounts would show.
        ASSERT_FALSE(AccountStore::setPassword(QStringLiteral("ada-secret"), ada, {ada, bob}).has_value());
        ASSERT_FALSE(AccountStore::setPassword(QStringLiteral("bob-secret"), bob, {ada, bob}).has_value());
        store.setAccounts({ada, bob});
    }
    void TearDown() override
    {
        // The fake secrets belong to the fixture, so AccountStore must let go of them before the
        // fixture is destroyed.
        AccountStore::resetForTests(nullptr);
        clean();
    }
    static void clean()
    {
        // Deletes the whole application folder, so these tests must run with a folder of their
        // own.
        QDir(AppSupport::rootDirectory()).removeRecursively();
        UserDefaults::standard().remove(demoOptInKey);
    }
    static MailAccount account(const QString &email, qint64 colour)
    {
        return MailAccount::make({.id = QUuid::createUuid(), .email = email, .displayName = email.section('@', 0, 0),
                                  .provider = MailProvider::custom, .imapHost = QStringLiteral("127.0.0.1"),
                                  .imapPort = 1, .colorIndex = colour});
    }
    static MailMessage message(const QString &id, const MailAccount &owner, MailFolder folder = MailFolder::inbox)
    {
        MailMessage m;
        m.id = id;
        m.accountId = owner.id;
        m.folder = folder;
        // Subject and id are the same, which makes a message easy to recognise in a failure.
        m.subject = id;
        m.date = now;
        return m;
    }
    // Shows what was really saved, not what the store holds in memory. The same fake secrets are
    // passed again, so they survive the reset.
    QList<MailAccount> storedAccounts()
    {
        AccountStore::resetForTests(&secrets); // read the file, as a new process would
        return AccountStore::load();
    }

    // Declared before the store, so the secrets are still there while the store is destroyed.
    FakeAccountSecrets secrets;
    MailAccount ada, bob;
    MailStore store{nullptr, [] { return now; }};
};

TEST_F(MailStoreAccounts, ColourIndexWrapsIntoThePalette)
{
    // The palette has six colours and the result is never negative: 13 leaves 1, and -7 becomes 5,
    // where C++'s own remainder would give -1.
    const std::pair<qint64, qint64> cases[] = {{-1, 5}, {6, 0}, {13, 1}, {8, 2}, {-7, 5}};
    for (const auto &[given, stored] : cases) {
        store.setAccountColor(bob.id, given);
        EXPECT_EQ(store.accounts()[1].colorIndex, stored) << "given " << given;
    }
    // The last case, -7, is the one that must have reached the file.
    EXPECT_EQ(storedAccounts()[1].colorIndex, 5);
}

TEST_F(MailStoreAccounts, ChangesThatChangeNothingWriteNothing)
{
    // Watches for a change signal across the whole run of calls below, each of which has to end
    // without one.
    QSignalSpy changes(&store, &MailStore::accountsChanged);
    store.setAccountColor(ada.id, 6); // wraps to its current 0
    store.updateAccountDisplayName(ada.id, QStringLiteral(" \n\t "));
    // Trimmed, this is the name the account already has.
    store.updateAccountDisplayName(ada.id, QStringLiteral(" ada "));
    store.updateAccountPassword(ada.id, QStringLiteral("  \n"));
    // An id the store does not know must be ignored by each of these operations, without adding an
    // account or touching another one.
    const QUuid stranger = QUuid::createUuid();
    store.setAccountColor(stranger, 3);
    store.updateAccountDisplayName(stranger, QStringLiteral("X"));
    store.updateAccountPassword(stranger, QStringLiteral("x"));
    store.deleteAccount(stranger);
    EXPECT_EQ(changes.count(), 0);
    // The blank password did not replace the saved one.
    EXPECT_THAT(AccountStore::password(ada), testing::Optional(QStringLiteral("ada-secret")));
    EXPECT_EQ(store.accounts().size(), 2);
}

TEST_F(MailStoreAccounts, RenameStoresTheTrimmedName)
{
    // Blanks are removed only at the ends; those between the words stay.
    store.updateAccountDisplayName(ada.id, QStringLiteral("\n  Ada at Work \t"));
    EXPECT_EQ(store.accounts()[0].displayName, QStringLiteral("Ada at Work"));
    EXPECT_EQ(storedAccounts()[0].displayName, QStringLiteral("Ada at Work"));
}

TEST_F(MailStoreAccounts, APasswordTurnsAnOAuthAccountIntoAPasswordAccount)
{
    MailAccount oauth = account(QStringLiteral("carol@gmail.com"), 2);
    oauth.provider = MailProvider::gmail;
    oauth.authMethod = MailAuthMethod::oauth;
    const QList<MailAccount> all{ada, bob, oauth};
    // The tokens are saved before the store gets the account, so there is something for the
    // password change to remove.
    AccountStore::setOAuthTokens(OAuthTokenSet{.accessToken = QStringLiteral("access"), .refreshToken = QStringLiteral("refresh"),
                                               .expiry = now, .email = oauth.email, .scope = QStringLiteral("mail")},
                                 oauth, all);
    store.setAccounts(all);

    // The change has three parts: the tokens go, the password is saved under the account's
    // address, and the account record itself switches its method.
    store.updateAccountPassword(oauth.id, QStringLiteral(" abcd efgh \n"));
    EXPECT_EQ(store.accounts()[2].authMethod, MailAuthMethod::appPassword);
    EXPECT_EQ(AccountStore::oauthTokens(store.accounts()[2]), std::nullopt);
    // Checks the secrets directly, so a token entry left behind under its key would be noticed.
    EXPECT_THAT(secrets.values.keys(), testing::Not(testing::Contains(QStringLiteral("account.oauth.carol@gmail.com"))));
    // Gmail's app passwords are shown in groups: the blanks inside go too.
    EXPECT_EQ(secrets.values.value(QStringLiteral("account.password.carol@gmail.com")), QStringLiteral("abcdefgh"));
    // The new method must also be in the file, or the account would be an OAuth account without
    // tokens at the next start.
    EXPECT_EQ(storedAccounts()[2].authMethod, MailAuthMethod::appPassword);
}

TEST_F(MailStoreAccounts, ARefusedKeychainIsReported)
{
    secrets.refuseAll = true;
    store.updateAccountPassword(ada.id, QStringLiteral("new"));
    ASSERT_TRUE(store.errorMessage().has_value());
    // Matches one word only, so the rest of the sentence can change freely. The conversion gives
    // the matcher a type it can search.
    EXPECT_THAT(store.errorMessage()->toStdString(), testing::HasSubstr("keychain"));
}

TEST_F(MailStoreAccounts, RemovalTakesEverythingOfTheAccountAndNothingElse)
{
    // Each account gets one inbox message and one in the mindful folder, because the two kinds are
    // saved in different places.
    const QString adaInbox = QStringLiteral("ada-inbox"), adaCopy = QStringLiteral("ada-mindful"),
                  bobInbox = QStringLiteral("bob-inbox"), bobCopy = QStringLiteral("bob-mindful");
    MailMessage withFile = message(adaInbox, ada);
    withFile.attachments = {MailAttachment{.id = QStringLiteral("a1"), .filename = QStringLiteral("a.pdf")}};
    const QList<MailMessage> all{withFile, message(adaCopy, ada, MailFolder::mindful), message(bobInbox, bob),
                                 message(bobCopy, bob, MailFolder::mindful)};
    store.setMessages(all);
    MessageCache::save(all);
    ASSERT_TRUE(MindfulStore::save(all));
    // The same attachment is saved under both messages. Only the message id tells the files apart,
    // so a removal that went by attachment id would take bob's too.
    AttachmentStore::save(adaInbox, withFile.attachments[0], "bytes");
    AttachmentStore::save(bobInbox, withFile.attachments[0], "bytes");
    const auto outboxItem = [](const MailAccount &from) {
        return OutboxItem{.id = QUuid::createUuid(), .accountId = from.id, .to = QStringLiteral("x@y.org"), .sendAt = now,
                          .createdAt = now};
    };
    const OutboxItem adaOutbox = outboxItem(ada), bobOutbox = outboxItem(bob);
    // The items go both to the file and to the store, since the removal has to clean both.
    OutboxStore::save({adaOutbox, bobOutbox});
    store.setOutbox({adaOutbox, bobOutbox});
    store.actionEngine().setPendingMutations({MailMutation{QUuid::createUuid(), ada.id, adaInbox, MailMutationKind::Seen{true}, 0},
                               MailMutation{QUuid::createUuid(), bob.id, bobInbox, MailMutationKind::Seen{true}, 0}});
    // The account to be removed is also the selected one and the one whose settings are open, so
    // the removal has to deal with both references.
    store.setSelectedAccountId(ada.id);
    store.setAccountSettingsId(ada.id);

    store.deleteAccount(ada.id);

    EXPECT_THAT(idsOf(store.messages()), ElementsAre(bobInbox, bobCopy));
    EXPECT_THAT(store.accounts(), ElementsAre(bob));
    EXPECT_TRUE(store.removedAccountIds().contains(ada.id));
    // The selection moves to the remaining account instead of pointing to one that is gone.
    EXPECT_EQ(store.selectedAccountId(), std::optional(bob.id));
    EXPECT_EQ(store.accountSettingsId(), std::nullopt);
    EXPECT_FALSE(store.errorMessage().has_value());
    // These results are read right after the call, so the mindful file, the outbox, the accounts
    // and the secrets must be finished when deleteAccount returns.
    EXPECT_THAT(idsOf(MindfulStore::load()), ElementsAre(bobCopy));
    EXPECT_THAT(store.outbox(), ElementsAre(bobOutbox));
    EXPECT_THAT(OutboxStore::load(), ElementsAre(bobOutbox));
    // Stops the test here if the count is wrong, since the next line reads the first element.
    ASSERT_EQ(store.actionEngine().pendingMutations().size(), 1);
    EXPECT_EQ(store.actionEngine().pendingMutations()[0].accountId, bob.id);
    EXPECT_THAT(storedAccounts(), ElementsAre(bob));
    EXPECT_THAT(secrets.values.keys(), ElementsAre(QStringLiteral("account.password.bob@example.org")));
    // Attachment files, the message cache and the mutation queue are cleaned up later, so these
    // checks poll for up to 5 seconds.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !AttachmentStore::fileExists(adaInbox, QStringLiteral("a1")); }, 5000));
    // Checked once ada's file is gone, when a deletion that reached too far has had its chance to
    // do harm.
    EXPECT_TRUE(AttachmentStore::fileExists(bobInbox, QStringLiteral("a1")));
    // Only bob's inbox message is expected: the mindful copy is kept in its own store, not in the
    // cache.
    EXPECT_TRUE(QTest::qWaitFor([] { return idsOf(MessageCache::loadState().messages) == QStringList{QStringLiteral("bob-inbox")}; }, 5000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return MutationQueueStore::load().size() == 1; }, 5000));
    // value(0) gives a default mutation if the list is empty, so a failed wait above leads to a
    // failed comparison and not to a crash.
    EXPECT_EQ(MutationQueueStore::load().value(0).accountId, bob.id);
}

TEST_F(MailStoreAccounts, RemovingTheLastAccountEmptiesTheStoreUnlessDemoMailWasAskedFor)
{
    for (const bool optIn : {false, true}) {
        SCOPED_TRACE(optIn ? "demo opt-in" : "no opt-in");
        store.setAccounts({ada});
        // The second message belongs to bob, who is not among the accounts in this test. Removing
        // the last account must clear such mail too, not just the mail of the removed account.
        store.setMessages({message(QStringLiteral("a"), ada), message(QStringLiteral("orphan"), bob)});
        store.setSelectedAccountId(ada.id);
        // Written in both passes, so that each one states its own choice.
        UserDefaults::standard().set(demoOptInKey, optIn);

        store.deleteAccount(ada.id);
        EXPECT_TRUE(store.accounts().isEmpty());
        EXPECT_EQ(store.selectedAccountId(), std::nullopt);
        // The opt-in alone decides whether the store falls back to demo mode once no account is
        // left.
        EXPECT_EQ(store.usingDemo(), optIn);
        if (optIn) // the sync after the removal loads the demo mail
            EXPECT_TRUE(QTest::qWaitFor([&] { return store.messages().size() == DemoMailData::messages(now).size(); }, 5000));
        else
            EXPECT_THAT(store.messages(), IsEmpty());
        // Ends demo mode so that it does not carry over into the next pass, which uses the same
        // store.
        store.disableDemoMode();
    }
}

TEST_F(MailStoreAccounts, DemoModeKeepsAccountsAsTheyAre)
{
    // Removes the fixture's accounts first, so that the demo accounts are the ones on display.
    store.setAccounts({});
    store.enableDemoMode();
    const QList<MailMessage> demo = store.messages();
    const QUuid demoAccount = DemoMailData::accounts().first().id;
    // Both calls name an account that is on display, yet in demo mode they change neither the mail
    // nor the accounts, and no removal is recorded.
    store.deleteAccount(demoAccount);
    store.setAccountColor(demoAccount, 3);
    EXPECT_EQ(store.messages(), demo);
    EXPECT_THAT(store.removedAccountIds(), IsEmpty());
    EXPECT_EQ(store.displayAccounts(), DemoMailData::accounts());
}

TEST_F(MailStoreAccounts, AnUnwritableDavivovFileIsNamedAndTheAccountStillGoes)
{
    // The text is not valid JSON. Loading after writing it makes MindfulStore meet the unreadable
    // file before the removal tries to change it.
    writeFile(storePath(QStringLiteral("mindful.json")), "{not json");
    MindfulStore::load();
    store.setMessages({message(QStringLiteral("a"), ada, MailFolder::mindful), message(QStringLiteral("b"), bob)});
    store.deleteAccount(ada.id);
    // The error does not stop the removal: the sentence is shown, and the account and its messages
    // still leave the store.
    EXPECT_EQ(store.errorMessage(), MindfulStore::removeAccountFailedSentence);
    EXPECT_THAT(store.accounts(), ElementsAre(bob));
    EXPECT_THAT(idsOf(store.messages()), ElementsAre("b"));
    // The unreadable file must keep its exact bytes, since overwriting it would destroy whatever
    // could still be recovered from it.
    EXPECT_EQ(readFile(storePath(QStringLiteral("mindful.json"))), QByteArray("{not json"));
    // The sync the removal starts clears the banner once it begins, on a later turn.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !store.errorMessage().has_value(); }, 5000));
}

// --- Adds that end before any connection ---------------------------------------------------------

TEST_F(MailStoreAccounts, AnAddressAlreadyConnectedIsRefusedBeforeAnyConnection)
{
    for (const QString &typed : {QStringLiteral("ADA@Example.org"), QStringLiteral("ada@example.org")}) {
        // Clears the message of the previous pass, so that each spelling has to produce its own.
        store.setErrorMessage(std::nullopt);
        auto outcome = start(store.addAccount(typed, QString(), QStringLiteral("pw"), MailProvider::custom,
                                              QStringLiteral("127.0.0.1"), QString(), MailIncomingProtocol::imap));
        // Finished without waiting: no connection was attempted.
        EXPECT_TRUE(outcome->done());
        EXPECT_EQ(store.errorMessage(), AccountSetup::alreadyConnectedSentence);
        EXPECT_EQ(store.accounts().size(), 2);
    }
}

class MailStoreSignIn : public MailStoreAccounts {
protected:
    // Built after the base fixture's members but before SetUp runs, so the fake server is in place
    // before a test starts, and it is destroyed before the store.
    OAuthTestEnvironment environment;
};

TEST_F(MailStoreSignIn, DecliningInTheBrowserLeavesNoBanner)
{
    environment.server.setRedirect(FakeOAuthServer::Redirect::accessDenied);
    // An older message is planted so that the empty one afterwards shows two things: the sign-in
    // cleared it, and declining did not put up a new one.
    store.setErrorMessage(QStringLiteral("An older problem."));
    auto google = start(store.addGmailAccountWithOAuth(QString()));
    ASSERT_TRUE(spinUntil([&] { return google->done(); }, std::chrono::seconds(20)));
    EXPECT_EQ(store.errorMessage(), std::nullopt);

    store.setErrorMessage(QStringLiteral("An older problem."));
    auto microsoft = start(store.addOutlookAccountWithOAuth(QString(), QString()));
    ASSERT_TRUE(spinUntil([&] { return microsoft->done(); }, std::chrono::seconds(20)));
    EXPECT_EQ(store.errorMessage(), std::nullopt);

    // A declined renewal reports false and leaves the account list exactly as it was.
    auto renewal = start(store.reconnectGmailOAuth(ada.id));
    ASSERT_TRUE(spinUntil([&] { return renewal->done(); }, std::chrono::seconds(20)));
    EXPECT_EQ(renewal->value, std::optional(false));
    EXPECT_EQ(store.accounts(), (QList<MailAccount>{ada, bob}));
}

TEST_F(MailStoreSignIn, AnotherSignInErrorShowsItsSentence)
{
    environment.server.setRedirect(FakeOAuthServer::Redirect::otherError);
    auto google = start(store.addGmailAccountWithOAuth(QString()));
    ASSERT_TRUE(spinUntil([&] { return google->done(); }, std::chrono::seconds(20)));
    ASSERT_TRUE(store.errorMessage().has_value());
    // Only checks that there is some text, not its wording. No account may have been added either.
    EXPECT_FALSE(store.errorMessage()->isEmpty());
    EXPECT_EQ(store.accounts().size(), 2);
}

TEST_F(MailStoreSignIn, RenewingWithAnotherAddressNamesBothAndStoresNothing)
{
    // The sign-in itself succeeds, but for an address that is not ada's. The mixed case shows that
    // the address is lower-cased before it appears in the sentence.
    environment.server.setIDTokenClaims({{QStringLiteral("email"), QStringLiteral("Someone.Else@Gmail.com")}});
    auto renewal = start(store.reconnectGmailOAuth(ada.id));
    ASSERT_TRUE(spinUntil([&] { return renewal->done(); }, std::chrono::seconds(20)));
    EXPECT_EQ(renewal->value, std::optional(false));
    EXPECT_EQ(store.errorMessage(), AccountSetup::mismatchSentence(QStringLiteral("someone.else@gmail.com"), ada.email));
    EXPECT_EQ(store.accounts()[0], ada);
    // The tokens of the wrong address must not end up under ada's account.
    EXPECT_EQ(AccountStore::oauthTokens(ada), std::nullopt);

    // An unknown account is not signed in at all.
    auto unknown = start(store.reconnectGmailOAuth(QUuid::createUuid()));
    // Already finished without running the event loop, so there was no round trip through the
    // browser.
    EXPECT_TRUE(unknown->done());
    EXPECT_EQ(unknown->value, std::optional(false));
}

TEST_F(MailStoreSignIn, ARenewalOfAnAccountRemovedMeanwhileTouchesNoOther)
{
    // The address matches the account, so a mismatch cannot be what makes this renewal fail.
    environment.server.setIDTokenClaims({{QStringLiteral("email"), ada.email}});
    auto renewal = start(store.reconnectGmailOAuth(ada.id));
    // Removed while the sign-in is still under way. Bob then moves from position 1 to 0, where ada
    // was, so a renewal that had remembered a position instead of the id would write to his
    // account.
    store.deleteAccount(ada.id);
    ASSERT_TRUE(spinUntil([&] { return renewal->done(); }, std::chrono::seconds(20)));
    EXPECT_EQ(renewal->value, std::optional(false));
    EXPECT_THAT(store.accounts(), ElementsAre(bob));
    // Neither bob's record nor his secrets may have received the tokens meant for ada.
    EXPECT_EQ(AccountStore::oauthTokens(bob), std::nullopt);
}

} // namespace

} // namespace mail_store_accounts_test
