// The account store against the gnome-keyring of the private D-Bus session that scripts/test
// starts: account secrets end up in the keyring and in no file of ours. Addresses are unique per
// test, since parallel test programs share that keyring.
#include "core/store/AccountStore.h"

#include "core/base/StoredJson.h"
#include "platform/AppSupport.h"
#include "platform/KeychainHelper.h"
#include "platform/UserDefaults.h"

#include <gmock/gmock.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace account_store_keychain_test {

namespace AccountStore = tavix::AccountStore;
namespace AppSupport = tavix::AppSupport;
namespace KeychainHelper = tavix::KeychainHelper;
namespace json = tavix::json;
using tavix::Date;
using tavix::OAuthTokenSet;
using tavix::MailAccount;
using tavix::MailAuthMethod;
using tavix::MailProvider;
using tavix::UserDefaults;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::Optional;

namespace {

QString unique(const QString &prefix)
{
    return prefix + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// Every file under this test program's private XDG folders (data, configuration, cache, state)
// that holds the text; the keyring itself lives outside them.
QStringList filesContaining(const QString &text)
{
    const QString home = QFileInfo(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)).absolutePath();
    EXPECT_TRUE(UserDefaults::standard().filePath().startsWith(home));
    QStringList found;
    QDirIterator files(home, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        if (file.open(QIODevice::ReadOnly) && file.readAll().contains(text.toUtf8()))
            found.append(file.fileName());
    }
    return found;
}

class AccountStoreKeychainTest : public testing::Test {
protected:
    void SetUp() override
    {
        QDir(AppSupport::rootDirectory()).removeRecursively();
        AccountStore::resetForTests(nullptr);
    }
    void TearDown() override
    {
        for (const QString &name : std::as_const(m_names))
            KeychainHelper::deleteSecret(name);
        AccountStore::resetForTests(nullptr);
        QDir(AppSupport::rootDirectory()).removeRecursively();
    }

    // An account whose secrets this test removes from the keyring afterwards.
    MailAccount account(MailAuthMethod method, MailProvider provider = MailProvider::gmail)
    {
        const QString email = unique(QStringLiteral("user-")) + QStringLiteral("@example.com");
        m_names << QStringLiteral("account.password.") + email << QStringLiteral("account.oauth.") + email;
        return MailAccount::make({.id = QUuid::createUuid(), .email = email, .displayName = QStringLiteral("Mail"),
                                  .provider = provider, .authMethod = method});
    }
    void forget(const QString &secretName) { m_names << secretName; }

    static void place(const QString &name, const QByteArray &data)
    {
        AppSupport::ensureDirectory();
        QFile file(AppSupport::rootDirectory() + QLatin1Char('/') + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(data);
    }
    static QJsonObject accountsFile()
    {
        QFile file(AppSupport::rootDirectory() + QStringLiteral("/accounts.json"));
        return file.open(QIODevice::ReadOnly) ? json::parseObject(file.readAll()) : QJsonObject();
    }

private:
    QStringList m_names;
};

TEST_F(AccountStoreKeychainTest, SecretsOfOlderFilesMoveIntoTheKeyringAndNowhereElse)
{
    const MailAccount ada = account(MailAuthMethod::appPassword);
    const MailAccount bob = account(MailAuthMethod::oauth);
    const QString password = unique(QStringLiteral("password-"));
    const QString orphanPassword = unique(QStringLiteral("orphan-"));
    const QString orphanId = json::uuidString(QUuid::createUuid());
    forget(QStringLiteral("account.password.") + orphanId);
    const OAuthTokenSet tokens{.accessToken = unique(QStringLiteral("access-")),
                                   .refreshToken = unique(QStringLiteral("refresh-")),
                                   .expiry = Date::fromReferenceSeconds(760000000),
                                   .email = QString(),
                                   .scope = QStringLiteral("https://mail.google.com/")};
    place(QStringLiteral("accounts.json"),
          json::compact(QJsonObject{{QStringLiteral("accounts"), QJsonArray{ada.toJson(), bob.toJson()}},
                                    {QStringLiteral("passwords"), QJsonObject{{json::uuidString(ada.id), password}}},
                                    {QStringLiteral("oauthTokens"), QJsonObject{{bob.email, tokens.toJson()}}}}));
    place(QStringLiteral("credentials.json"), json::compact(QJsonObject{{orphanId, orphanPassword}}));

    EXPECT_THAT(AccountStore::load(), ElementsAre(ada, bob));
    EXPECT_EQ(AccountStore::loadProblem(), std::nullopt);
    EXPECT_THAT(KeychainHelper::secret(QStringLiteral("account.password.") + ada.email), Optional(password));
    EXPECT_THAT(KeychainHelper::secret(QStringLiteral("account.password.") + orphanId), Optional(orphanPassword));
    const auto storedTokens = KeychainHelper::secret(QStringLiteral("account.oauth.") + bob.email);
    ASSERT_TRUE(storedTokens.has_value());
    OAuthTokenSet expected = tokens;
    expected.email = bob.email;
    EXPECT_EQ(OAuthTokenSet::fromJson(json::parseObject(storedTokens->toUtf8())), expected);

    EXPECT_THAT(accountsFile().keys(), ElementsAre(QStringLiteral("accounts")));
    EXPECT_FALSE(QFile::exists(AppSupport::rootDirectory() + QStringLiteral("/credentials.json")));
    for (const QString &secret : {password, orphanPassword, tokens.accessToken, tokens.refreshToken})
        EXPECT_THAT(filesContaining(secret), IsEmpty());

    // The next launch signs in from the keyring alone.
    AccountStore::resetForTests(nullptr);
    EXPECT_THAT(AccountStore::load(), ElementsAre(ada, bob));
    EXPECT_THAT(AccountStore::password(ada), Optional(password));
    EXPECT_THAT(AccountStore::oauthTokens(bob), Optional(expected));
}

TEST_F(AccountStoreKeychainTest, SetAndForgottenSecretsReachTheKeyringOnly)
{
    const MailAccount ada = account(MailAuthMethod::appPassword, MailProvider::icloud);
    const QList<MailAccount> accounts{ada};
    const QString password = unique(QStringLiteral("pass word "));
    AccountStore::load();

    EXPECT_EQ(AccountStore::setPassword(password, ada, accounts), std::nullopt);
    EXPECT_THAT(KeychainHelper::secret(QStringLiteral("account.password.") + ada.email), Optional(password.trimmed()));
    EXPECT_THAT(filesContaining(password.trimmed()), IsEmpty());

    AccountStore::resetForTests(nullptr);
    EXPECT_THAT(AccountStore::load(), ElementsAre(ada));
    EXPECT_TRUE(AccountStore::hasCredentials(ada));
    EXPECT_THAT(AccountStore::password(ada), Optional(password.trimmed()));

    AccountStore::deletePassword(ada, {});
    EXPECT_EQ(KeychainHelper::secret(QStringLiteral("account.password.") + ada.email), std::nullopt);
    AccountStore::resetForTests(nullptr);
    EXPECT_THAT(AccountStore::load(), IsEmpty());
    EXPECT_FALSE(AccountStore::hasCredentials(ada));
}

} // namespace

} // namespace account_store_keychain_test
