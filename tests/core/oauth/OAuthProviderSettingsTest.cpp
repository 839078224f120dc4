/*
 * Pins the provider settings behind Google and Microsoft sign-in: the error sentences users read,
 * client IDs and secrets, the email lookup in ID tokens, and the hosts that may be sent an access
 * token. Larger sets of checks are tables, where a case struct holds one row, a TEST_P body runs
 * it and the row's name becomes the test's name. The settings are reached through static functions
 * over process-wide state, so tests that need stored secrets, built-in values or a local server
 * create an OAuthTestEnvironment first and keep it alive during the calls. Tests of the real
 * provider values depend on no overrides being in force.
 */
#include "core/oauth/OAuthProviderSettings.h"

#include "FakeOAuthServer.h"
#include "OAuthTestEnvironment.h"

#include <gmock/gmock.h>

namespace o_auth_provider_settings_test {

using namespace tavix;
using testing::Eq;
using testing::Optional;

namespace {

namespace {
// One error and the exact sentence expected from it. The error is held by value as OAuthError, so
// a row is checked through the common type, whichever provider's factory made it.
struct SentenceCase {
    const char *name;
    OAuthError error;
    const char *sentence;
};

// GoogleTest finds PrintTo by argument-dependent lookup, so it has to live in the same namespace
// as the struct. Without it, a failing row would be shown as raw bytes instead of its name. The
// other case structs below follow the same pattern.
void PrintTo(const SentenceCase &c, std::ostream *os)
{
    *os << c.name;
}

} // namespace

// Builds a three-part token in which just the middle part carries data, since the email lookup
// works from the claims. The prefix "header." is 7 characters long, and the emptyPiecesSkipped row
// depends on that when it cuts the prefix off with mid(7).
QString payloadOnlyToken(const QByteArray &json)
{
    // JWT parts use the URL-safe base64 alphabet and leave out trailing "=". Both options are
    // needed, or the decoder would be tested on input that real tokens don't contain.
    return QStringLiteral("header.") + QString::fromLatin1(json.toBase64(QByteArray::Base64UrlEncoding
                                                                        | QByteArray::OmitTrailingEquals))
        + QStringLiteral(".sig");
}

} // namespace

class OAuthErrorSentence : public testing::TestWithParam<SentenceCase> {};

// Reads the sentence both ways, so a handler that has nothing but what() reports the same text as
// one that calls errorDescription().
TEST_P(OAuthErrorSentence, IsTheUsersSentence)
{
    const SentenceCase &c = GetParam();
    EXPECT_EQ(c.error.errorDescription().toStdString(), c.sentence);
    // Both sides are C strings here; EXPECT_EQ would compare the pointers, not the characters.
    EXPECT_STREQ(c.error.what(), c.sentence);
}

// Where a factory takes a detail, the sentence is a fixed part, a space and the detail unchanged:
// authorizationFailed("invalid_scope") gives "Google denied the sign-in request. invalid_scope".
// The lambda at the end turns the row name into the test name, so a new row needs a unique name
// made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, OAuthErrorSentence,
    testing::Values(
        SentenceCase{"googleListener", GoogleOAuthError::listenerFailed(QStringLiteral("Could not reserve a local port.")),
                     "Could not start the local sign-in listener. Could not reserve a local port."},
        SentenceCase{"googleAuthorization", GoogleOAuthError::authorizationFailed(QStringLiteral("invalid_scope")),
                     "Google denied the sign-in request. invalid_scope"},
        SentenceCase{"googleExchange", GoogleOAuthError::tokenExchangeFailed(QStringLiteral("invalid_grant: Bad")),
                     "Could not complete Google sign-in. invalid_grant: Bad"},
        SentenceCase{"googleBrowser", GoogleOAuthError::browserOpenFailed(),
                     "Could not open the browser to sign in with Google."},
        SentenceCase{"googleCancelled", GoogleOAuthError::userCancelled(), "Google sign-in was cancelled."},
        SentenceCase{"googleRefreshToken", GoogleOAuthError::missingRefreshToken(),
                     "Google did not return a refresh token. Remove app access at myaccount.google.com/permissions "
                     "and try again."},
        SentenceCase{"googleEmail", GoogleOAuthError::missingEmail(), "Could not read the Google account email address."},
        SentenceCase{"microsoftAuthorization", MicrosoftOAuthError::authorizationFailed(QStringLiteral("AADSTS65001")),
                     "Microsoft denied the sign-in request. AADSTS65001"},
        SentenceCase{"microsoftExchange", MicrosoftOAuthError::tokenExchangeFailed(QStringLiteral("unknown_error")),
                     "Could not complete Microsoft sign-in. unknown_error"},
        SentenceCase{"microsoftBrowser", MicrosoftOAuthError::browserOpenFailed(),
                     "Could not open the browser to sign in with Microsoft."},
        SentenceCase{"microsoftCancelled", MicrosoftOAuthError::userCancelled(), "Microsoft sign-in was cancelled."},
        SentenceCase{"microsoftRefreshToken", MicrosoftOAuthError::missingRefreshToken(),
                     "Microsoft did not return a refresh token. Try signing in again."},
        SentenceCase{"microsoftEmail", MicrosoftOAuthError::missingEmail(),
                     "Could not read the Microsoft account email address."}),
    [](const auto &info) { return std::string(info.param.name); });

// The type thrown follows the provider argument, except for listenerFailed, which gives a
// GoogleOAuthError even when Microsoft is passed. Code that catches by type must allow for that;
// the third check holds the exception in place.
TEST(OAuthError, ThrowErrorGivesTheProvidersTypeAndListenerFailuresAreGoogles)
{
    EXPECT_THROW(OAuthError::throwError(OAuthProvider::microsoft, OAuthError::Case::userCancelled), MicrosoftOAuthError);
    EXPECT_THROW(OAuthError::throwError(OAuthProvider::google, OAuthError::Case::missingEmail), GoogleOAuthError);
    EXPECT_THROW(OAuthError::throwError(OAuthProvider::microsoft, OAuthError::Case::listenerFailed, QStringLiteral("x")),
                 GoogleOAuthError);
}

// ---- Client settings ---------------------------------------------------------------------------

namespace {
// A row of the client ID lookup. An empty optional in stored means that no secret is inserted at
// all, while a blank string is inserted as it stands; both have to end at the built value.
struct ClientIDCase {
    const char *name;
    OAuthProvider provider;
    std::optional<QString> stored;
    QString built;
    QString expected;
};

void PrintTo(const ClientIDCase &c, std::ostream *os)
{
    *os << c.name;
}

} // namespace

class OAuthClientID : public testing::TestWithParam<ClientIDCase> {};

// Expects the stored secret, trimmed, to win if anything is left of it, and the built value
// otherwise. With "  stored-id \n" stored the result is "stored-id"; with "   " stored it is
// "built-id". With neither value the result is an empty string, not an error.
TEST_P(OAuthClientID, IsTheTrimmedStoredValueElseTheBuilds)
{
    const ClientIDCase &c = GetParam();
    OAuthBuildSettings build;
    // Both providers get the same built value, so a row needs one built column; the secret key
    // below is what ties the stored value to a provider.
    build.googleClientID = c.built;
    build.microsoftClientID = c.built;
    // The build settings are passed in at construction, so they have to be complete before this
    // line. Secrets, in contrast, can be added to the running environment afterwards.
    test::OAuthTestEnvironment environment(0, build);
    const QString key = c.provider == OAuthProvider::google ? QStringLiteral("google.oauth.clientID")
                                                            : QStringLiteral("microsoft.oauth.clientID");
    if (c.stored)
        environment.shared().secrets.insert(key, *c.stored);
    EXPECT_EQ(OAuthProviderSettings::clientID(c.provider), c.expected);
    // The provider classes must agree with the shared lookup, so that callers may use either
    // route.
    EXPECT_EQ(c.provider == OAuthProvider::google ? GoogleOAuth::clientID() : MicrosoftOAuth::clientID(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, OAuthClientID,
    testing::Values(
        ClientIDCase{"googleStoredTrimmed", OAuthProvider::google, QStringLiteral("  stored-id \n"),
                     QStringLiteral("built-id"), QStringLiteral("stored-id")},
        ClientIDCase{"googleBlankStoredFallsBack", OAuthProvider::google, QStringLiteral("   "),
                     QStringLiteral("built-id"), QStringLiteral("built-id")},
        ClientIDCase{"googleNothingStored", OAuthProvider::google, std::nullopt, QStringLiteral("built-id"),
                     QStringLiteral("built-id")},
        ClientIDCase{"googleNeither", OAuthProvider::google, std::nullopt, QString(), QString()},
        ClientIDCase{"microsoftStoredTrimmed", OAuthProvider::microsoft, QStringLiteral("\tms-id "),
                     QStringLiteral("built-id"), QStringLiteral("ms-id")},
        ClientIDCase{"microsoftBlankStoredFallsBack", OAuthProvider::microsoft, QStringLiteral("\n"),
                     QStringLiteral("built-id"), QStringLiteral("built-id")}),
    [](const auto &info) { return std::string(info.param.name); });

// A missing secret is reported as nullopt rather than as an empty string, and both query functions
// then answer false.
TEST(GoogleClientSecret, IsNoneWithoutAStoredOrBuiltSecret)
{
    test::OAuthTestEnvironment environment;
    EXPECT_EQ(GoogleOAuth::clientSecret(), std::nullopt);
    EXPECT_FALSE(GoogleOAuth::hasUsableSecret());
    EXPECT_FALSE(GoogleOAuth::hasEmbeddedSecret());
}

// Walks one environment through three states: built secret alone, stored secret over it, then a
// blank stored value. The surrounding spaces of " built-secret " are dropped on reading, just as
// they are for a stored one.
TEST(GoogleClientSecret, StoredSecretWinsOverTheBuildsAndBlankFallsBack)
{
    OAuthBuildSettings build = test::OAuthTestEnvironment::defaultBuild();
    build.googleClientSecret = QStringLiteral(" built-secret ");
    test::OAuthTestEnvironment environment(0, build);
    EXPECT_TRUE(GoogleOAuth::hasEmbeddedSecret());
    EXPECT_EQ(GoogleOAuth::embeddedClientSecret(), QStringLiteral("built-secret"));
    EXPECT_THAT(GoogleOAuth::clientSecret(), Optional(QStringLiteral("built-secret")));

    // The secret changes while the environment is alive and the next call has to see it, so
    // clientSecret() must not keep an earlier answer.
    environment.shared().secrets.insert(QStringLiteral("google.oauth.clientSecret"), QStringLiteral(" stored "));
    EXPECT_THAT(GoogleOAuth::clientSecret(), Optional(QStringLiteral("stored")));
    // This insert replaces " stored " under the same key. Two spaces trim to nothing, so the
    // lookup goes on to "built-secret".
    environment.shared().secrets.insert(QStringLiteral("google.oauth.clientSecret"), QStringLiteral("  "));
    EXPECT_THAT(GoogleOAuth::clientSecret(), Optional(QStringLiteral("built-secret")));
    EXPECT_TRUE(GoogleOAuth::hasUsableSecret());
}

// Checks the store itself as well as the getter: trimming happens before writing, and a blank
// value deletes the entry instead of leaving an empty one behind.
TEST(GoogleClientSecret, SettingStoresTheTrimmedTextAndBlankOrNoneRemovesIt)
{
    test::OAuthTestEnvironment environment;
    const QString key = QStringLiteral("google.oauth.clientSecret");
    GoogleOAuth::setClientSecret(QStringLiteral("  GOCSPX-secret\n"));
    EXPECT_EQ(environment.shared().secrets.value(key), QStringLiteral("GOCSPX-secret"));
    EXPECT_TRUE(GoogleOAuth::hasUsableSecret());

    GoogleOAuth::setClientSecret(QStringLiteral("   "));
    EXPECT_FALSE(environment.shared().secrets.contains(key));

    // Something has to be stored again first, as the blank value above already removed the entry
    // and nullopt would have nothing left to remove.
    GoogleOAuth::setClientSecret(QStringLiteral("again"));
    GoogleOAuth::setClientSecret(std::nullopt);
    EXPECT_FALSE(environment.shared().secrets.contains(key));
    EXPECT_FALSE(GoogleOAuth::hasUsableSecret());
}

// ---- ID tokens ---------------------------------------------------------------------------------

namespace {
// A row of the email lookup. An empty expected value means that the token yields no address, which
// the lookup reports as nullopt and not by throwing.
struct IDTokenCase {
    const char *name;
    OAuthProvider provider;
    QString token;
    std::optional<QString> expected;
};

void PrintTo(const IDTokenCase &c, std::ostream *os)
{
    *os << c.name;
}

} // namespace

class EmailFromIDToken : public testing::TestWithParam<IDTokenCase> {};

TEST_P(EmailFromIDToken, FollowsTheProvidersClaims)
{
    const IDTokenCase &c = GetParam();
    EXPECT_EQ(OAuthProviderSettings::emailFromIDToken(c.provider, c.token), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, EmailFromIDToken,
    testing::Values(
        // 17 bytes of payload: base64 needs two "=" of padding, which the token leaves out.
        IDTokenCase{"twoPaddingCharacters", OAuthProvider::google, payloadOnlyToken(R"({"email":"a@b.c"})"),
                    QStringLiteral("a@b.c")},
        IDTokenCase{"googleAnyString", OAuthProvider::google, payloadOnlyToken(R"({"email":"Not-An-Address"})"),
                    QStringLiteral("Not-An-Address")},
        IDTokenCase{"googleOnlyEmailClaim", OAuthProvider::google,
                    payloadOnlyToken(R"({"preferred_username":"u@example.test"})"), std::nullopt},
        IDTokenCase{"googleEmailNotString", OAuthProvider::google, payloadOnlyToken(R"({"email":42})"), std::nullopt},
        IDTokenCase{"onePiece", OAuthProvider::google, QStringLiteral("eyJlbWFpbCI6ImFAYi5jIn0"), std::nullopt},
        IDTokenCase{"emptyPiecesSkipped", OAuthProvider::google,
                    QStringLiteral("..") + payloadOnlyToken(R"({"email":"a@b.c"})").mid(7), std::nullopt},
        IDTokenCase{"payloadNotBase64", OAuthProvider::google, QStringLiteral("h.***.s"), std::nullopt},
        IDTokenCase{"payloadNotObject", OAuthProvider::google, payloadOnlyToken(R"(["a@b.c"])"), std::nullopt},
        IDTokenCase{"microsoftEmailWithoutAtFallsToPreferred", OAuthProvider::microsoft,
                    payloadOnlyToken(R"({"email":"nobody","preferred_username":"Pat@Contoso.example"})"),
                    QStringLiteral("Pat@Contoso.example")},
        IDTokenCase{"microsoftUpnLast", OAuthProvider::microsoft,
                    payloadOnlyToken(R"({"preferred_username":"pat","upn":"pat@contoso.example"})"),
                    QStringLiteral("pat@contoso.example")},
        IDTokenCase{"microsoftEmailFirst", OAuthProvider::microsoft,
                    payloadOnlyToken(R"({"email":"e@x.example","preferred_username":"p@x.example"})"),
                    QStringLiteral("e@x.example")},
        IDTokenCase{"microsoftNoAddress", OAuthProvider::microsoft,
                    payloadOnlyToken(R"({"email":"x","preferred_username":"y","upn":7})"), std::nullopt}),
    [](const auto &info) { return std::string(info.param.name); });

// Ties the lookup to the tokens that test::unsignedJwt makes, as the sign-in tests depend on the
// two agreeing. The capitals in the address must survive this step.
TEST(EmailFromIDToken, ReadsTheTestServersTokens)
{
    const QString token = test::unsignedJwt({{QStringLiteral("email"), QStringLiteral("Someone@Example.test")}});
    EXPECT_THAT(OAuthProviderSettings::emailFromIDToken(OAuthProvider::google, token),
                Optional(QStringLiteral("Someone@Example.test")));
}

// ---- Where tokens may go -----------------------------------------------------------------------

namespace {
// A row pairing an account's mail provider with a host. Both matter: the same host can be right
// for one provider and wrong for another.
struct TokenHostCase {
    const char *name;
    MailProvider provider;
    const char *host;
    bool allowed;
};

void PrintTo(const TokenHostCase &c, std::ostream *os)
{
    *os << c.name;
}

} // namespace

class MayReceiveAccessToken : public testing::TestWithParam<TokenHostCase> {};

TEST_P(MayReceiveAccessToken, OnlyTheProvidersOwnMailServers)
{
    const TokenHostCase &c = GetParam();
    EXPECT_EQ(OAuthProviderSettings::mayReceiveAccessToken(c.provider, QString::fromUtf8(c.host)), c.allowed);
}

// The host is trimmed and compared without regard to case, so " SMTP.Gmail.com\n" passes, but the
// whole name has to match: imap.gmail.com with further labels after it is refused. A custom
// account is refused even for imap.gmail.com, because the answer depends on the provider too. The
// loopback row holds just while no test overrides are installed, so a test that sets them has to
// clear them.
INSTANTIATE_TEST_SUITE_P(
    Table, MayReceiveAccessToken,
    testing::Values(TokenHostCase{"gmailImap", MailProvider::gmail, "imap.gmail.com", true},
                    TokenHostCase{"gmailSmtpSpacedUpper", MailProvider::gmail, " SMTP.Gmail.com\n", true},
                    TokenHostCase{"gmailPop", MailProvider::gmail, "pop.gmail.com", true},
                    TokenHostCase{"gmailToMicrosoft", MailProvider::gmail, "outlook.office365.com", false},
                    TokenHostCase{"gmailLookalike", MailProvider::gmail, "imap.gmail.com.attacker.example", false},
                    TokenHostCase{"gmailCustomHost", MailProvider::gmail, "mail.example.com", false},
                    TokenHostCase{"gmailEmpty", MailProvider::gmail, "", false},
                    TokenHostCase{"outlookImap", MailProvider::outlook, "outlook.office365.com", true},
                    TokenHostCase{"outlookSmtp", MailProvider::outlook, "smtp.office365.com", true},
                    TokenHostCase{"outlookToGoogle", MailProvider::outlook, "smtp.gmail.com", false},
                    TokenHostCase{"icloud", MailProvider::icloud, "imap.mail.me.com", false},
                    TokenHostCase{"custom", MailProvider::custom, "imap.gmail.com", false},
                    TokenHostCase{"loopbackWithoutTestOverride", MailProvider::gmail, "127.0.0.1", false}),
    [](const auto &info) { return std::string(info.param.name); });

// Providers without OAuth sign-in here give nullopt, which is also why their rows in the host
// table are all refused.
TEST(OAuthProviderSettings, TokensAreIssuedOnlyByTheAccountsOwnProvider)
{
    EXPECT_THAT(OAuthProviderSettings::tokenIssuer(MailProvider::gmail), Optional(OAuthProvider::google));
    EXPECT_THAT(OAuthProviderSettings::tokenIssuer(MailProvider::outlook), Optional(OAuthProvider::microsoft));
    for (MailProvider other : {MailProvider::icloud, MailProvider::yahoo, MailProvider::custom})
        EXPECT_EQ(OAuthProviderSettings::tokenIssuer(other), std::nullopt);
}

// Spells the values out instead of reusing constants, so an accidental change to an endpoint or
// scope fails here. Scopes form one space-separated string; Microsoft's needs offline_access to
// obtain a refresh token, while Google is asked for one in the authorization URL.
TEST(OAuthProviderSettings, EndpointsAndScopesOfTheRealProviders)
{
    const OAuthEndpoints google = OAuthProviderSettings::endpoints(OAuthProvider::google);
    EXPECT_EQ(google.authorization, QUrl(QStringLiteral("https://accounts.google.com/o/oauth2/v2/auth")));
    EXPECT_EQ(google.token, QUrl(QStringLiteral("https://oauth2.googleapis.com/token")));
    const OAuthEndpoints microsoft = OAuthProviderSettings::endpoints(OAuthProvider::microsoft);
    EXPECT_EQ(microsoft.authorization,
              QUrl(QStringLiteral("https://login.microsoftonline.com/common/oauth2/v2.0/authorize")));
    EXPECT_EQ(microsoft.token, QUrl(QStringLiteral("https://login.microsoftonline.com/common/oauth2/v2.0/token")));
    EXPECT_EQ(OAuthProviderSettings::scope(OAuthProvider::google), "https://mail.google.com/ openid email profile");
    EXPECT_EQ(OAuthProviderSettings::scope(OAuthProvider::microsoft),
              "https://outlook.office.com/IMAP.AccessAsUser.All https://outlook.office.com/SMTP.Send offline_access "
              "openid email profile");
}

// Overrides are judged per provider. Google's plain http address on another host is ignored and
// the real https endpoint stays; Microsoft's pair, on localhost and [::1], is taken as given
// although it sits in the same set of overrides.
TEST(OAuthProviderSettings, StandInEndpointsWithoutTlsMustStayOnThisMachine)
{
    OAuthTestOverrides overrides;
    overrides.googleEndpoints = OAuthEndpoints{QUrl(QStringLiteral("http://auth.example.com/authorize")),
                                               QUrl(QStringLiteral("http://auth.example.com/token"))};
    overrides.microsoftEndpoints = OAuthEndpoints{QUrl(QStringLiteral("http://localhost:8080/authorize")),
                                                  QUrl(QStringLiteral("http://[::1]:8080/token"))};
    OAuthProviderSettings::setTestOverrides(overrides);
    EXPECT_EQ(OAuthProviderSettings::endpoints(OAuthProvider::google).token.scheme(), QStringLiteral("https"));
    EXPECT_EQ(OAuthProviderSettings::endpoints(OAuthProvider::microsoft).token, QUrl(QStringLiteral("http://[::1]:8080/token")));
    // The overrides are process-wide and would leak into later tests. The checks above are EXPECT
    // and not ASSERT, so a failure there still reaches this call.
    OAuthProviderSettings::clearTestOverrides();
    EXPECT_EQ(OAuthProviderSettings::endpoints(OAuthProvider::microsoft).token.scheme(), QStringLiteral("https"));
}

TEST(OAuthProviderSettings, ATestServerReceivesTokensOnlyOfAccountsWithAnIssuer)
{
    test::OAuthTestEnvironment environment;
    EXPECT_TRUE(OAuthProviderSettings::mayReceiveAccessToken(MailProvider::gmail, QStringLiteral("127.0.0.1")));
    EXPECT_TRUE(OAuthProviderSettings::mayReceiveAccessToken(MailProvider::outlook, QStringLiteral("127.0.0.1")));
    EXPECT_FALSE(OAuthProviderSettings::mayReceiveAccessToken(MailProvider::icloud, QStringLiteral("127.0.0.1")));
    EXPECT_FALSE(OAuthProviderSettings::mayReceiveAccessToken(MailProvider::gmail, QStringLiteral("127.0.0.2")));
}

} // namespace o_auth_provider_settings_test
