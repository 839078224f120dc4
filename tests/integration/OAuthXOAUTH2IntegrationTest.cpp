// OAuth end to end: an account signs in through the fake authorization server and then into the
// real Dovecot with AUTHENTICATE XOAUTH2, Dovecot checking the access token by introspection at
// the same fake server (its oauth2 password database points at a fixed loopback port).
#include "core/oauth/GoogleOAuth.h"
#include "core/imap/IMAPClient.h"
#include "core/model/MailClientError.h"
#include "core/oauth/MicrosoftOAuth.h"
#include "core/oauth/OAuthProviderSettings.h"
#include "core/oauth/OAuthTokens.h"
#include "platform/KeychainHelper.h"
#include "FakeOAuthServer.h"
#include "OAuthTestEnvironment.h"
#include "TestMailServers.h"

#include <gmock/gmock.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>

namespace o_auth_xoauth2_integration_test {

using namespace tavix;
using namespace tavix::test;
using namespace std::chrono_literals;
using testing::HasSubstr;

namespace {

const char *providerName(MailProvider provider)
{
    return provider == MailProvider::gmail ? "Gmail" : "Outlook";
}

class OAuthXOAUTH2Session : public testing::Test {
protected:
    void SetUp() override { ASSERT_NO_THROW(TestMailServers::instance()) << "the test mail servers are not running"; }
    const TestMailServers &servers() { return TestMailServers::instance(); }

    MailAccount accountFor(const TestUser &user)
    {
        return MailAccount::make({.id = QUuid::createUuid(),
                                  .email = user.address,
                                  .provider = provider,
                                  .imapHost = servers().host,
                                  .imapPort = servers().imaps,
                                  .authMethod = MailAuthMethod::oauth});
    }

    // A fresh session signed in with the token, or the sign-in's failure.
    std::optional<MailClientError> signInToIMAP(const MailAccount &account, const QString &accessToken)
    {
        IMAPClient client;
        try {
            client.connect(account.resolvedIMAPHost(), account.imapPort);
            client.login(account, MailAuthSession::oauth(accessToken));
            EXPECT_THAT(client.command(QStringLiteral("SELECT INBOX")).toStdString(), HasSubstr("OK"));
            client.tearDownConnection();
        } catch (const MailClientError &error) {
            return error;
        }
        return std::nullopt;
    }

    MailProvider provider = MailProvider::gmail;
};

class OAuthXOAUTH2Integration : public OAuthXOAUTH2Session, public testing::WithParamInterface<MailProvider> {
protected:
    OAuthXOAUTH2Integration() { provider = GetParam(); }

    QCoro::Task<OAuthTokenSet> signIn()
    {
        return provider == MailProvider::gmail ? GoogleOAuth::signIn() : MicrosoftOAuth::signIn();
    }
};

} // namespace

TEST_P(OAuthXOAUTH2Integration, SignsInToIMAPWithTheTokensOfTheBrowserFlow)
{
    OAuthTestEnvironment environment(FakeOAuthServer::introspectionPort);
    const TestUser user = servers().createUser();
    // The provider's ID token names the address with capitals; the record and the sign-in do not.
    const QString shownAddress = user.address.left(1).toUpper() + user.address.mid(1);
    environment.server.setIDTokenClaims({{QStringLiteral("email"), shownAddress}});

    const OAuthTokenSet tokens = runToEnd(signIn(), 30s);
    EXPECT_EQ(tokens.email, user.address);
    EXPECT_THAT(environment.server.failures(), testing::IsEmpty());

    const MailAccount account = accountFor(user);
    // The test's own server counts as the provider's only through the test override.
    ASSERT_TRUE(OAuthProviderSettings::mayReceiveAccessToken(account.provider, account.resolvedIMAPHost()));
    EXPECT_EQ(signInToIMAP(account, tokens.accessToken), std::nullopt) << providerName(GetParam());
    EXPECT_EQ(environment.server.requests(QStringLiteral("/introspect")).size(), 1);

    // A refreshed token signs in just as well.
    environment.shared().now = tokens.expiry;
    const OAuthTokenSet refreshed = runToEnd(OAuthTokens::validAccessTokenFor(account.provider, tokens));
    ASSERT_NE(refreshed.accessToken, tokens.accessToken);
    EXPECT_EQ(signInToIMAP(account, refreshed.accessToken), std::nullopt);
}

// One refused attempt only: Dovecot slows every later sign-in from the address after failures.
TEST_F(OAuthXOAUTH2Session, AnotherAccountsTokenIsRefused)
{
    OAuthTestEnvironment environment(FakeOAuthServer::introspectionPort);
    const TestUser user = servers().createUser();
    environment.server.addActiveToken(QStringLiteral("someone-elses"), QStringLiteral("other@example.test"));
    const std::optional<MailClientError> failure = signInToIMAP(accountFor(user), QStringLiteral("someone-elses"));
    ASSERT_TRUE(failure.has_value());
    EXPECT_NE(failure->errorCase(), MailClientError::Case::networkUnavailable) << failure->errorDescription().toStdString();
    EXPECT_EQ(environment.server.requests(QStringLiteral("/introspect")).size(), 1);
}

INSTANTIATE_TEST_SUITE_P(BothProviders, OAuthXOAUTH2Integration, testing::Values(MailProvider::gmail, MailProvider::outlook),
                         [](const auto &info) { return std::string(providerName(info.param)); });

// The client settings as the real secrets store holds them. The names are the application's own,
// so this one test reads and writes all of them in sequence and leaves none behind.
TEST(OAuthClientSettingsKeychain, ReadsTrimsAndClearsTheStoredSettings)
{
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "no D-Bus session";
    ASSERT_TRUE(QDBusConnection::sessionBus().interface()->isServiceRegistered(QStringLiteral("org.freedesktop.secrets")))
        << "no Secret Service";
    const QString googleID = QStringLiteral("google.oauth.clientID");
    const QString microsoftID = QStringLiteral("microsoft.oauth.clientID");
    const QString googleSecret = QStringLiteral("google.oauth.clientSecret");
    OAuthTestOverrides overrides; // the real keychain, fixed build values
    overrides.buildSettings = OAuthBuildSettings{QStringLiteral("built-google"), QString(), QStringLiteral("built-microsoft")};
    OAuthProviderSettings::setTestOverrides(overrides);

    KeychainHelper::saveSecret(QStringLiteral("  stored-google.apps.example\n"), googleID);
    KeychainHelper::saveSecret(QStringLiteral("   "), microsoftID);
    EXPECT_EQ(GoogleOAuth::clientID(), QStringLiteral("stored-google.apps.example"));
    EXPECT_EQ(MicrosoftOAuth::clientID(), QStringLiteral("built-microsoft"));

    GoogleOAuth::setClientSecret(QStringLiteral(" GOCSPX-from-settings "));
    EXPECT_EQ(KeychainHelper::secret(googleSecret), std::optional(QStringLiteral("GOCSPX-from-settings")));
    EXPECT_TRUE(GoogleOAuth::hasUsableSecret());
    GoogleOAuth::setClientSecret(QStringLiteral("  "));
    EXPECT_EQ(KeychainHelper::secret(googleSecret), std::nullopt);
    EXPECT_FALSE(GoogleOAuth::hasUsableSecret());

    KeychainHelper::deleteSecret(googleID);
    KeychainHelper::deleteSecret(microsoftID);
    EXPECT_EQ(GoogleOAuth::clientID(), QStringLiteral("built-google"));
    OAuthProviderSettings::clearTestOverrides();
}

} // namespace o_auth_xoauth2_integration_test
