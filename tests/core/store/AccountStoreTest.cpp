// The account file and the in-memory secrets, with the keychain replaced by a map; the real
// keychain is exercised in tests/integration/AccountStoreKeychainTest.cpp.
#include "core/store/AccountStore.h"

#include "FakeAccountSecrets.h"

#include "core/base/StoredJson.h"
#include "platform/AppSupport.h"
#include "platform/KeychainHelper.h"
#include "platform/UserDefaults.h"

#include <gmock/gmock.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QSet>

namespace account_store_test {

namespace AccountStore = tavix::AccountStore;
namespace AppSupport = tavix::AppSupport;
namespace json = tavix::json;
using tavix::AccountSecrets;
using tavix::Date;
using tavix::OAuthTokenSet;
using tavix::KeychainError;
using tavix::MailAccount;
using tavix::MailAuthMethod;
using tavix::MailProvider;
using tavix::UserDefaults;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::Optional;
using testing::Pair;
using testing::UnorderedElementsAre;

namespace {

const QUuid adaId = QUuid::fromString(QStringLiteral("6F1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D"));
const QUuid bobId = QUuid::fromString(QStringLiteral("11111111-2222-4333-8444-555555555555"));
// In the older-forms test this ID belongs to a secret without an account. Elsewhere it serves as
// one more distinct ID.
const QUuid orphanId = QUuid::fromString(QStringLiteral("99999999-8888-4777-8666-555555555555"));
const QString unreadableSentence = QStringLiteral("Couldn't read saved accounts. The accounts file was left unchanged.");
// An older account list lives under this key in the user defaults. The tests check that the store
// reads it but leaves it unchanged.
const QString legacyAccountsKey = QStringLiteral("tavixmail.accounts");

using FakeSecrets = tavix::test::FakeAccountSecrets;

// Accounts are built by MailAccount::make, so fields not given here get its values. The repair
// test relies on that when it compares a mended account with a fresh one.
MailAccount account(const QUuid &id, const QString &email, MailProvider provider = MailProvider::gmail,
                    MailAuthMethod method = MailAuthMethod::appPassword)
{
    return MailAccount::make({.id = id, .email = email, .displayName = QStringLiteral("Mail"), .provider = provider,
                              .authMethod = method});
}

// The expiry is fixed, so two calls with the same arguments compare equal. Pass an empty email to
// get a token set whose address the store has to fill in.
OAuthTokenSet tokens(const QString &email, const QString &access = QStringLiteral("access-1"))
{
    return OAuthTokenSet{.accessToken = access,
                             .refreshToken = QStringLiteral("refresh-1"),
                             .expiry = Date::fromReferenceSeconds(760000000),
                             .email = email,
                             .scope = QStringLiteral("https://mail.google.com/")};
}

// Used both to write input files and to state the expected file, so the comparison rests on the
// accounts' own JSON form.
QJsonArray accountArray(const QList<MailAccount> &accounts)
{
    QJsonArray array;
    for (const MailAccount &each : accounts)
        array.append(each.toJson());
    return array;
}

// AccountStore is reached through free functions whose state outlives a single test. The fixture
// therefore gives each test an empty directory, no older account list and a store that works on
// the fake secrets.
class AccountStoreTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Leftovers go first, so the freshly reset store can't pick up another test's files.
        clean();
        AccountStore::resetForTests(&secrets);
    }
    void TearDown() override
    {
        // The store was handed the address of a member, so it is detached while that member still
        // exists.
        AccountStore::resetForTests(nullptr);
        clean();
    }

    static void clean()
    {
        QDir(AppSupport::rootDirectory()).removeRecursively();
        // Covers the case where a plain file stands at the root path, which removing a directory
        // doesn't deal with.
        QFile::remove(AppSupport::rootDirectory());
        UserDefaults::standard().remove(legacyAccountsKey);
    }
    static QString path(const QString &name) { return AppSupport::rootDirectory() + QLatin1Char('/') + name; }
    static void place(const QString &name, const QByteArray &data)
    {
        // QFile::open doesn't create parent folders, and clean() has removed the root, so it is
        // made again here. The data is flushed when the file object goes out of scope, before the
        // caller asks the store to load.
        QDir().mkpath(AppSupport::rootDirectory());
        QFile file(path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(data);
    }
    // The extra members carry the older "passwords" or "oauthTokens" objects. "accounts" is
    // inserted last, so it would replace a member of that name among the extras.
    static void placeAccounts(const QList<MailAccount> &accounts, const QJsonObject &extraMembers = {})
    {
        QJsonObject object = extraMembers;
        object.insert(QStringLiteral("accounts"), accountArray(accounts));
        place(QStringLiteral("accounts.json"), json::compact(object));
    }
    // A missing file and an empty one both give empty bytes, so tests that care about the
    // difference ask QFile::exists.
    static QByteArray contents(const QString &name)
    {
        QFile file(path(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    static QJsonObject accountsFile() { return json::parseObject(contents(QStringLiteral("accounts.json"))); }
    // A later launch: the in-memory copies go, the keychain stays.
    void relaunch() { AccountStore::resetForTests(&secrets); }

    FakeSecrets secrets;
};

TEST_F(AccountStoreTest, AccountsRoundTripThroughAFileThatHoldsOnlyAccounts)
{
    // A first start without a file is not a problem: the list is empty, no message is set, and
    // loading alone creates no file.
    EXPECT_THAT(AccountStore::load(), IsEmpty());
    EXPECT_EQ(AccountStore::loadProblem(), std::nullopt);
    EXPECT_FALSE(AccountStore::refusedOverwrite());
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("accounts.json"))));

    const QList<MailAccount> accounts{account(adaId, QStringLiteral("ada@example.com")),
                                      account(bobId, QStringLiteral("bob@icloud.com"), MailProvider::icloud, MailAuthMethod::oauth)};
    // The password is set before the save so that the file check below would notice if it had been
    // written beside the accounts.
    AccountStore::setPassword(QStringLiteral("pw"), accounts[0], accounts);
    AccountStore::save(accounts);

    EXPECT_THAT(accountsFile().keys(), ElementsAre(QStringLiteral("accounts")));
    // In Qt's permission flags 0x0077 covers the group and other bits, so nobody but the owner may
    // read, write or execute the file.
    EXPECT_EQ(QFileInfo(path(QStringLiteral("accounts.json"))).permissions() & 0x0077, 0);
    relaunch();
    // The in-memory copies are gone by now, so the list has to come from the file and the password
    // from the fake keychain.
    EXPECT_EQ(AccountStore::load(), accounts);
    EXPECT_THAT(AccountStore::password(accounts[0]), Optional(QStringLiteral("pw")));
    EXPECT_EQ(AccountStore::loadProblem(), std::nullopt);
}

TEST_F(AccountStoreTest, AccountsDifferingOnlyInCaseOrSpacesLoadAsTheFirst)
{
    const MailAccount first = account(adaId, QStringLiteral("ada@example.com"));
    MailAccount second = account(bobId, QStringLiteral("ada@example.com"));
    // Assigned directly instead of passed to make, so the capitals, the space and the line break
    // are certain to reach the file.
    second.email = QStringLiteral(" ADA@Example.com\n");
    placeAccounts({first, second});

    EXPECT_THAT(AccountStore::load(), ElementsAre(first));
    EXPECT_EQ(accountsFile(), QJsonObject({{QStringLiteral("accounts"), accountArray({first})}}));
}

TEST_F(AccountStoreTest, PasswordsOfAnOlderFileMoveIntoTheKeychainOnce)
{
    const MailAccount ada = account(adaId, QStringLiteral("Ada@Example.com"));
    // Here the password is keyed by the account's ID; the provider cases below key it by address,
    // and both forms have to be understood.
    placeAccounts({ada}, {{QStringLiteral("passwords"), QJsonObject{{json::uuidString(adaId), QStringLiteral("abcd efgh")}}}});

    EXPECT_THAT(AccountStore::load(), ElementsAre(ada));
    EXPECT_THAT(AccountStore::password(ada), Optional(QStringLiteral("abcdefgh")));
    EXPECT_THAT(secrets.values.toStdMap(), ElementsAre(Pair(QStringLiteral("account.password.ada@example.com"), QStringLiteral("abcdefgh"))));
    EXPECT_THAT(accountsFile().keys(), ElementsAre(QStringLiteral("accounts")));

    // A secret the keychain already holds is not saved again on the next start.
    const int saves = secrets.saves;
    relaunch();
    EXPECT_THAT(AccountStore::load(), ElementsAre(ada));
    EXPECT_THAT(AccountStore::password(ada), Optional(QStringLiteral("abcdefgh")));
    EXPECT_EQ(secrets.saves, saves);
}

// The stored text is what the older file holds; the expected text must come back from the store
// and also be what the keychain received.
struct PasswordCase {
    MailProvider provider;
    QString stored;
    QString expected;
};

void PrintTo(const PasswordCase &row, std::ostream *out) { *out << tavix::rawValue(row.provider).toStdString(); }

// The parameter is added through WithParamInterface because AccountStoreTest is already a fixture,
// and its setup and helpers are needed here.
class AccountStorePasswordTest : public AccountStoreTest, public testing::WithParamInterface<PasswordCase> {};

TEST_P(AccountStorePasswordTest, PasswordsAreCleanedForTheirProvider)
{
    const MailAccount ada = account(adaId, QStringLiteral("ada@example.com"), GetParam().provider);
    placeAccounts({ada}, {{QStringLiteral("passwords"), QJsonObject{{QStringLiteral("ada@example.com"), GetParam().stored}}}});

    AccountStore::load();
    EXPECT_THAT(AccountStore::password(ada), Optional(GetParam().expected));
    EXPECT_EQ(secrets.values.value(QStringLiteral("account.password.ada@example.com")), GetParam().expected);
}

// Gmail passwords lose all whitespace, inner tabs and line breaks included. For iCloud just the
// ends are trimmed, so " abcd efgh ijkl \n" keeps its two inner spaces. A custom server's password
// may contain a space, which must survive.
INSTANTIATE_TEST_SUITE_P(
    Providers, AccountStorePasswordTest,
    testing::Values(PasswordCase{MailProvider::gmail, QStringLiteral(" abcd efgh\tijkl\nmnop "), QStringLiteral("abcdefghijklmnop")},
                    PasswordCase{MailProvider::icloud, QStringLiteral(" abcd efgh ijkl \n"), QStringLiteral("abcd efgh ijkl")},
                    PasswordCase{MailProvider::custom, QStringLiteral("pass word"), QStringLiteral("pass word")}));

TEST_F(AccountStoreTest, TokensAreKeptUnderTheirNormalisedAddress)
{
    const MailAccount ada = account(adaId, QStringLiteral("ada@example.com"), MailProvider::gmail, MailAuthMethod::oauth);
    const MailAccount bob = account(bobId, QStringLiteral("bob@example.com"));
    placeAccounts({ada, bob}, {{QStringLiteral("oauthTokens"),
                                QJsonObject{{QStringLiteral(" Ada@Example.COM "), tokens(QString()).toJson()},
                                            {QStringLiteral("bob@example.com"), tokens(QStringLiteral("bob@example.com")).toJson()}}}});

    AccountStore::load();
    EXPECT_THAT(AccountStore::oauthTokens(ada), Optional(tokens(QStringLiteral("ada@example.com"))));
    // A token of an app-password account is kept, not dropped.
    EXPECT_THAT(AccountStore::oauthTokens(bob), Optional(tokens(QStringLiteral("bob@example.com"))));
    // The keychain holds the token set as JSON text. Parsing it before comparing keeps the order
    // of its members from mattering.
    EXPECT_EQ(OAuthTokenSet::fromJson(json::parseObject(secrets.values.value(QStringLiteral("account.oauth.ada@example.com")).toUtf8())),
              tokens(QStringLiteral("ada@example.com")));
    EXPECT_THAT(accountsFile().keys(), ElementsAre(QStringLiteral("accounts")));
}

TEST_F(AccountStoreTest, CredentialsFollowTheSignInMethod)
{
    const MailAccount withEmptyPassword = account(adaId, QStringLiteral("ada@example.com"));
    const MailAccount oauthWithPassword = account(bobId, QStringLiteral("bob@example.com"), MailProvider::gmail, MailAuthMethod::oauth);
    const MailAccount oauthWithTokens = account(orphanId, QStringLiteral("cy@example.com"), MailProvider::gmail, MailAuthMethod::oauth);
    const MailAccount withNothing = account(QUuid::createUuid(), QStringLiteral("dee@example.com"));
    // An entry that exists but is empty still counts as a credential, unlike no entry at all,
    // which is the case of the account without anything.
    secrets.values.insert(QStringLiteral("account.password.ada@example.com"), QString());
    // This account signs in with OAuth, so a stored password doesn't give it usable credentials;
    // it would need tokens, as the next one has.
    secrets.values.insert(QStringLiteral("account.password.bob@example.com"), QStringLiteral("pw"));
    secrets.values.insert(QStringLiteral("account.oauth.cy@example.com"),
                          QString::fromUtf8(json::compact(tokens(QStringLiteral("cy@example.com")).toJson())));
    placeAccounts({withEmptyPassword, oauthWithPassword, oauthWithTokens, withNothing});

    AccountStore::load();
    EXPECT_TRUE(AccountStore::hasCredentials(withEmptyPassword));
    EXPECT_FALSE(AccountStore::hasCredentials(oauthWithPassword));
    EXPECT_TRUE(AccountStore::hasCredentials(oauthWithTokens));
    EXPECT_FALSE(AccountStore::hasCredentials(withNothing));
}

TEST_F(AccountStoreTest, EachSetterLeavesTheAccountOneSecret)
{
    const MailAccount ada = account(adaId, QStringLiteral("ada@example.com"), MailProvider::gmail, MailAuthMethod::oauth);
    const QList<MailAccount> accounts{ada};
    AccountStore::load();

    // The tokens arrive with another address and are stored under the account's own, so a token
    // set can't end up filed under someone else. An empty return value means there is nothing to
    // report.
    EXPECT_EQ(AccountStore::setOAuthTokens(tokens(QStringLiteral("someone@else.com")), ada, accounts), std::nullopt);
    EXPECT_THAT(AccountStore::oauthTokens(ada), Optional(tokens(QStringLiteral("ada@example.com"))));
    EXPECT_THAT(secrets.values.keys(), ElementsAre(QStringLiteral("account.oauth.ada@example.com")));

    // Setting a password removes the tokens from memory and keychain alike, even though the
    // account's method is OAuth. As a Gmail password, " new pass " is cleaned to "newpass".
    EXPECT_EQ(AccountStore::setPassword(QStringLiteral(" new pass "), ada, accounts), std::nullopt);
    EXPECT_THAT(AccountStore::password(ada), Optional(QStringLiteral("newpass")));
    EXPECT_EQ(AccountStore::oauthTokens(ada), std::nullopt);
    EXPECT_THAT(secrets.values.toStdMap(), ElementsAre(Pair(QStringLiteral("account.password.ada@example.com"), QStringLiteral("newpass"))));

    // The same exchange in the other direction: new tokens push the password out, leaving a single
    // keychain entry.
    AccountStore::setOAuthTokens(tokens(QString()), ada, accounts);
    EXPECT_EQ(AccountStore::password(ada), std::nullopt);
    EXPECT_THAT(secrets.values.keys(), ElementsAre(QStringLiteral("account.oauth.ada@example.com")));

    // This clears tokens as well as a password; here tokens are what the account holds. The list
    // passed along is what gets written, so the file ends up with an empty accounts array.
    AccountStore::deletePassword(ada, {});
    EXPECT_EQ(AccountStore::password(ada), std::nullopt);
    EXPECT_EQ(AccountStore::oauthTokens(ada), std::nullopt);
    EXPECT_THAT(secrets.values, IsEmpty());
    EXPECT_EQ(accountsFile(), QJsonObject({{QStringLiteral("accounts"), QJsonArray()}}));
}

TEST_F(AccountStoreTest, ARefusedSecretIsReportedAndLastsForTheRun)
{
    const MailAccount ada = account(adaId, QStringLiteral("ada@example.com"));
    AccountStore::load();
    // Refusal starts after the load, so the failure under test is that of the setter.
    secrets.refuseAll = true;

    EXPECT_THAT(AccountStore::setPassword(QStringLiteral("pw"), ada, {ada}),
                Optional(QStringLiteral("Couldn't save the secret: the system keychain is locked.")));
    // The password still works from memory, but with nothing in the keychain it would be gone
    // after a relaunch.
    EXPECT_THAT(AccountStore::password(ada), Optional(QStringLiteral("pw")));
    EXPECT_THAT(secrets.values, IsEmpty());
    // A refused secret must not fall back into the account file.
    EXPECT_THAT(accountsFile().keys(), ElementsAre(QStringLiteral("accounts")));
}

// The parameter is the raw content of the accounts file.
class AccountStoreUnreadableTest : public AccountStoreTest, public testing::WithParamInterface<const char *> {};

TEST_P(AccountStoreUnreadableTest, IsRefusedAndNeverWritten)
{
    const QByteArray damaged(GetParam());
    place(QStringLiteral("accounts.json"), damaged);
    const MailAccount ada = account(adaId, QStringLiteral("ada@example.com"));
    const QByteArray legacyAccounts = json::compact(accountArray({ada}));
    // A readable older list is offered next to the damaged file. It must not be loaded in its
    // place, since a damaged file is not the same as a missing one.
    UserDefaults::standard().set(legacyAccountsKey, legacyAccounts);

    EXPECT_THAT(AccountStore::load(), IsEmpty());
    EXPECT_TRUE(AccountStore::refusedOverwrite());
    EXPECT_THAT(AccountStore::loadProblem(), Optional(unreadableSentence));

    // From here on the ways of writing are tried in turn; after a refused load they may change
    // memory but nothing on disk.
    AccountStore::save({ada});
    // No message comes back because the keychain isn't asked at all, which the zero count of saves
    // below confirms.
    EXPECT_EQ(AccountStore::setPassword(QStringLiteral("pw"), ada, {ada}), std::nullopt);
    AccountStore::setOAuthTokens(tokens(QString()), ada, {ada});
    AccountStore::setPassword(QStringLiteral("pw2"), ada, {ada});
    // The new password serves this run, but nothing reaches the file or the keychain.
    EXPECT_THAT(AccountStore::password(ada), Optional(QStringLiteral("pw2")));
    EXPECT_EQ(contents(QStringLiteral("accounts.json")), damaged);
    EXPECT_THAT(secrets.values, IsEmpty());
    EXPECT_EQ(secrets.saves, 0);
    EXPECT_EQ(UserDefaults::standard().dataValue(legacyAccountsKey), legacyAccounts);
    // The later saves and setters must not clear or replace the message from the load.
    EXPECT_THAT(AccountStore::loadProblem(), Optional(unreadableSentence));
}

// The first rows are not a JSON object with an accounts array: empty, cut off, wrong top level,
// member absent, wrong type. In the last two the account list is fine but a secret is not, a
// number as password and a token set with just an access token, and that is enough to refuse the
// whole file.
INSTANTIATE_TEST_SUITE_P(
    DamagedFiles, AccountStoreUnreadableTest,
    testing::Values("", "{\"accounts\": [", "[]", "{}", "{\"accounts\": 3}",
                    // An account without its required fields.
                    "{\"accounts\": [{\"id\": \"6F1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D\", \"email\": \"ada@example.com\"}]}",
                    "{\"accounts\": [], \"passwords\": {\"ada@example.com\": 7}}",
                    "{\"accounts\": [], \"oauthTokens\": {\"ada@example.com\": {\"accessToken\": \"a\"}}}"));

TEST_F(AccountStoreTest, AccountsLoadRepairedAndTheFileHoldsTheRepairs)
{
    MailAccount broken = account(adaId, QStringLiteral("ada@example.com"));
    // A blank host and zero ports can't be used for a connection. They are set after make, so the
    // file really contains them and loading has to do the repair.
    broken.imapHost = QStringLiteral("  ");
    broken.imapPort = 0;
    broken.smtpPort = 0;
    placeAccounts({broken});

    const MailAccount repaired = account(adaId, QStringLiteral("ada@example.com"));
    EXPECT_THAT(AccountStore::load(), ElementsAre(repaired));
    // The repaired account is written back at load, without a separate save.
    EXPECT_EQ(accountsFile(), QJsonObject({{QStringLiteral("accounts"), accountArray({repaired})}}));
}

TEST_F(AccountStoreTest, OlderFormsMoveIntoTheKeychainAndTheFileOnce)
{
    const MailAccount ada = account(adaId, QStringLiteral("ada@example.com"));
    const MailAccount bob = account(bobId, QStringLiteral("bob@icloud.com"), MailProvider::icloud);
    const QByteArray legacyAccounts = json::compact(accountArray({ada, bob}));
    // Three older places are filled at once: the account list in the user defaults, passwords by
    // ID in credentials.json, and a password by ID among the keychain's legacy entries.
    UserDefaults::standard().set(legacyAccountsKey, legacyAccounts);
    place(QStringLiteral("credentials.json"),
          json::compact(QJsonObject{{json::uuidString(adaId), QStringLiteral("abcd efgh")},
                                    {json::uuidString(orphanId), QStringLiteral("orphaned")}}));
    secrets.legacy.insert(bobId, QStringLiteral(" bob pw "));

    // Asked before load() is called, so the password lookup has to bring in the accounts and older
    // secrets by itself.
    EXPECT_THAT(AccountStore::password(ada), Optional(QStringLiteral("abcdefgh")));
    EXPECT_THAT(AccountStore::load(), ElementsAre(ada, bob));
    EXPECT_THAT(AccountStore::password(bob), Optional(QStringLiteral("bob pw")));
    // The orphaned secret has no account and so no address to be named after. It is kept under its
    // ID instead of being dropped.
    EXPECT_THAT(secrets.values.keys(), UnorderedElementsAre(QStringLiteral("account.password.ada@example.com"),
                                                            QStringLiteral("account.password.bob@icloud.com"),
                                                            QStringLiteral("account.password.") + json::uuidString(orphanId)));
    EXPECT_EQ(accountsFile(), QJsonObject({{QStringLiteral("accounts"), accountArray({ada, bob})}}));
    // The credentials file goes once its secrets have moved, while the list in the user defaults
    // stays. The second launch must therefore not import that list again, which the unchanged
    // count of saves helps to show.
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("credentials.json"))));
    EXPECT_EQ(UserDefaults::standard().dataValue(legacyAccountsKey), legacyAccounts);

    const int saves = secrets.saves;
    relaunch();
    EXPECT_THAT(AccountStore::load(), ElementsAre(ada, bob));
    EXPECT_THAT(AccountStore::password(ada), Optional(QStringLiteral("abcdefgh")));
    EXPECT_EQ(secrets.saves, saves);
}

TEST_F(AccountStoreTest, OlderSecretsStayWhereTheyAreUntilTheKeychainTakesThem)
{
    const MailAccount ada = account(adaId, QStringLiteral("ada@example.com"));
    const MailAccount bob = account(bobId, QStringLiteral("bob@example.com"));
    placeAccounts({ada, bob}, {{QStringLiteral("passwords"), QJsonObject{{QStringLiteral("ada@example.com"), QStringLiteral("pw")}}}});
    // Both files are captured byte for byte before the store runs, so that even a rewrite with the
    // same meaning would be noticed.
    const QByteArray olderFile = contents(QStringLiteral("accounts.json"));
    const QByteArray credentials = json::compact(QJsonObject{{json::uuidString(bobId), QStringLiteral("bob-pw")}});
    place(QStringLiteral("credentials.json"), credentials);
    // Set before the first load, because the move into the keychain is attempted there.
    secrets.refuseAll = true;

    EXPECT_THAT(AccountStore::load(), ElementsAre(ada, bob));
    EXPECT_THAT(AccountStore::password(ada), Optional(QStringLiteral("pw")));
    // While the keychain refuses, these files hold the only lasting copies of the passwords, so
    // removing or rewriting either would lose them at the next launch.
    EXPECT_EQ(contents(QStringLiteral("accounts.json")), olderFile);
    EXPECT_EQ(contents(QStringLiteral("credentials.json")), credentials);

    // Once the keychain works, the next launch finishes the move.
    secrets.refuseAll = false;
    relaunch();
    EXPECT_THAT(AccountStore::load(), ElementsAre(ada, bob));
    EXPECT_THAT(AccountStore::password(bob), Optional(QStringLiteral("bob-pw")));
    EXPECT_THAT(accountsFile().keys(), ElementsAre(QStringLiteral("accounts")));
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("credentials.json"))));
    // One secret came from the accounts file and one from credentials.json, so both sources have
    // been moved.
    EXPECT_EQ(secrets.values.size(), 2);
}

TEST_F(AccountStoreTest, AFailedWriteKeepsThePreviousFileAndSaysSo)
{
    const MailAccount ada = account(adaId, QStringLiteral("ada@example.com"));
    // A folder where the file should be: the atomic rename onto it fails.
    ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("accounts.json"))));

    AccountStore::save({ada});
    // save() is called without looking at a result, so the failure is read from loadProblem(),
    // with a sentence different from the one for an unreadable file.
    EXPECT_THAT(AccountStore::loadProblem(), Optional(QStringLiteral("Couldn't save accounts. The previous accounts file was left unchanged.")));
    // What stood at the path before the failed save must still be there, here the folder.
    EXPECT_TRUE(QFileInfo(path(QStringLiteral("accounts.json"))).isDir());
}

} // namespace

} // namespace account_store_test
