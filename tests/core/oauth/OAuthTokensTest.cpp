/*
 * Runs the OAuth token code against a fake token endpoint and checks both what it sends and what
 * it makes of the reply. The fixture pins the clock and holds the server; a test queues replies,
 * runs a refresh or a code exchange to its end, then compares the returned token set, the error
 * sentence or the recorded /token requests. A reply has to be queued before the call that consumes
 * it, in the order the requests go out. A few plain tests call the error and form helpers
 * directly, and the final one points Google at a closed port instead of the fake server.
 */
#include "core/oauth/OAuthTokens.h"

#include "core/oauth/GoogleOAuth.h"
#include "core/model/MailClientError.h"
#include "core/oauth/MicrosoftOAuth.h"
#include "FakeOAuthServer.h"
#include "OAuthTestEnvironment.h"

#include <gmock/gmock.h>

#include <QJsonDocument>

namespace o_auth_tokens_test {

using namespace tavix;
using test::OAuthTestEnvironment;
using test::runToEnd;
using testing::HasSubstr;
using testing::Not;

namespace {

// The clock stands still at this moment, so an expiry can be compared for exact equality with
// fixedNow plus the lifetime, with no tolerance for the time a test takes.
const Date fixedNow = Date::fromReferenceSeconds(750'000'000);

// Builds the record a refresh starts from. A negative secondsLeft gives a token that has already
// expired. The "old-" values and the stored address and scope differ from what the replies carry,
// so a test can tell a kept field from a replaced one.
OAuthTokenSet storedTokens(double secondsLeft)
{
    OAuthTokenSet tokens;
    tokens.accessToken = QStringLiteral("old-access");
    tokens.refreshToken = QStringLiteral("old-refresh");
    tokens.expiry = fixedNow.addingSeconds(secondsLeft);
    tokens.email = QStringLiteral("user@example.test");
    tokens.scope = QStringLiteral("granted scope");
    return tokens;
}

QByteArray jsonBytes(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Turns the result of an action into text, so that one string comparison covers success, an OAuth
// failure and a mail failure. The prefix on the second kind matters: without it, a test could not
// tell which of the two types was thrown when the sentences agree. An exception of another type
// passes through and fails the test.
std::string sentenceOf(const std::function<void()> &action)
{
    try {
        action();
    } catch (const OAuthError &error) {
        return error.errorDescription().toStdString();
    } catch (const MailClientError &error) {
        return "MailClientError: " + error.errorDescription().toStdString();
    }
    return "no error";
}

// Googletest builds a new fixture for each test, so queued replies and recorded requests start
// empty. The clock is set in the constructor, before a test body can ask for a token.
class OAuthTokensTest : public testing::Test {
protected:
    OAuthTokensTest() { environment.shared().now = fixedNow; }

    OAuthTestEnvironment environment;
};

} // namespace

// ---- When a refresh happens --------------------------------------------------------------------

namespace {
// One row of the expiry table: how long the stored token still has, and whether asking for a valid
// token must then go to the server.
struct ExpiryCase {
    const char *name;
    double secondsLeft;
    bool refreshes;
};

// Googletest finds this overload by argument lookup, so it has to stay in the namespace of the
// struct. It makes a failure show the row's name instead of a dump of its bytes.
void PrintTo(const ExpiryCase &c, std::ostream *os)
{
    *os << c.name;
}

} // namespace

class AccessTokenExpiry : public OAuthTokensTest, public testing::WithParamInterface<ExpiryCase> {};

// A token counts as expired once 60 seconds or fewer remain: 61 left returns the stored record, 60
// left refreshes. Both providers are run on the same row because the margin has to be the same for
// each.
TEST_P(AccessTokenExpiry, RefreshesFromSixtySecondsBeforeExpiry)
{
    const ExpiryCase &c = GetParam();
    // Queued even for rows that must not refresh. Should such a row contact the server by mistake,
    // it would get a good reply and then fail on the comparison and on the request count.
    environment.server.queueTokenReply(200, jsonBytes({{QStringLiteral("access_token"), QStringLiteral("fresh")},
                                                      {QStringLiteral("expires_in"), 3599}}));
    const OAuthTokenSet stored = storedTokens(c.secondsLeft);
    EXPECT_EQ(isExpired(stored, fixedNow), c.refreshes);

    for (const OAuthProvider provider : {OAuthProvider::google, OAuthProvider::microsoft}) {
        // The stored record is passed afresh for the second provider, so the first refresh does
        // not spare the second one.
        const OAuthTokenSet result = runToEnd(OAuthTokens::validAccessToken(provider, stored));
        if (c.refreshes) {
            EXPECT_EQ(result.accessToken, QStringLiteral("fresh"));
            EXPECT_EQ(result.expiry, fixedNow.addingSeconds(3599));
            // The first reply has been used up, so the next provider needs its own. The one queued
            // after the second provider is left over, which does no harm because the final check
            // counts requests and not replies.
            environment.server.queueTokenReply(200, jsonBytes({{QStringLiteral("access_token"), QStringLiteral("fresh")},
                                                              {QStringLiteral("expires_in"), 3599}}));
        } else {
            // The whole record is compared, so an unexpired token must come back with no field
            // touched.
            EXPECT_EQ(result, stored);
        }
    }
    // One request per provider makes two in a refreshing row. A row with time left must leave the
    // endpoint alone.
    EXPECT_EQ(environment.server.requests(QStringLiteral("/token")).size(), c.refreshes ? 2 : 0);
}

// The rows sit on both sides of the 60 second limit and also far from it. The last argument turns
// the row's name into the test's suffix, so names must be unique and hold just letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Table, AccessTokenExpiry,
                         testing::Values(ExpiryCase{"sixtyOneSecondsLeft", 61, false},
                                         ExpiryCase{"anHourLeft", 3600, false},
                                         ExpiryCase{"sixtySecondsLeft", 60, true},
                                         ExpiryCase{"fiveSecondsLeft", 5, true},
                                         ExpiryCase{"alreadyExpired", -300, true}),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- What a refresh keeps ----------------------------------------------------------------------

namespace {
// One refresh reply with the refresh token and the lifetime in seconds that must result from it.
// The access token is "new-access" in every row, so it needs no field here.
struct RefreshReplyCase {
    const char *name;
    QJsonObject reply;
    QString refreshToken;
    double lifetime;
};

void PrintTo(const RefreshReplyCase &c, std::ostream *os)
{
    *os << c.name;
}

} // namespace

class RefreshReply : public OAuthTokensTest, public testing::WithParamInterface<RefreshReplyCase> {};

// Calls refresh directly, without the expiry check. The address and scope are expected to be the
// stored ones whatever the reply says, which the row with another scope and another ID token puts
// to the test.
TEST_P(RefreshReply, ReplacesTheAccessTokenAndKeepsAddressAndScope)
{
    const RefreshReplyCase &c = GetParam();
    environment.server.queueTokenReply(200, jsonBytes(c.reply));
    const OAuthTokenSet refreshed = runToEnd(GoogleOAuth::refresh(storedTokens(-1)));
    EXPECT_EQ(refreshed.accessToken, QStringLiteral("new-access"));
    EXPECT_EQ(refreshed.refreshToken, c.refreshToken);
    EXPECT_EQ(refreshed.expiry, fixedNow.addingSeconds(c.lifetime));
    EXPECT_EQ(refreshed.email, QStringLiteral("user@example.test"));
    EXPECT_EQ(refreshed.scope, QStringLiteral("granted scope"));
}

// A missing lifetime falls back to 3600 seconds, and so does one sent as text: "120" is not
// converted, so the expiry is an hour away and not two minutes. A reply without a refresh token
// keeps the old one, since the account could not be refreshed again if it were dropped; a reply
// with one replaces it.
INSTANTIATE_TEST_SUITE_P(
    Table, RefreshReply,
    testing::Values(
        RefreshReplyCase{"noLifetimeMeansAnHour", {{QStringLiteral("access_token"), QStringLiteral("new-access")}},
                         QStringLiteral("old-refresh"), 3600},
        RefreshReplyCase{"lifetimeTaken",
                         {{QStringLiteral("access_token"), QStringLiteral("new-access")}, {QStringLiteral("expires_in"), 3599}},
                         QStringLiteral("old-refresh"), 3599},
        RefreshReplyCase{"textLifetimeIgnored",
                         {{QStringLiteral("access_token"), QStringLiteral("new-access")},
                          {QStringLiteral("expires_in"), QStringLiteral("120")}},
                         QStringLiteral("old-refresh"), 3600},
        RefreshReplyCase{"newRefreshTokenReplaces",
                         {{QStringLiteral("access_token"), QStringLiteral("new-access")},
                          {QStringLiteral("refresh_token"), QStringLiteral("rotated")},
                          {QStringLiteral("scope"), QStringLiteral("other scope")},
                          {QStringLiteral("id_token"), test::unsignedJwt({{QStringLiteral("email"), QStringLiteral("x@y.z")}})}},
                         QStringLiteral("rotated"), 3600}),
    [](const auto &info) { return std::string(info.param.name); });

// Just one reply is queued, for the exchange. The refresh that follows finds the queue empty, so
// the server judges the refresh token itself and rejects one it did not issue.
TEST_F(OAuthTokensTest, RefreshAgainstTheServerUsesTheRefreshGrant)
{
    // A full sign-in's tokens first, then a refresh the server checks against what it issued.
    environment.server.queueTokenReply(
        200, jsonBytes({{QStringLiteral("access_token"), QStringLiteral("a")},
                        {QStringLiteral("refresh_token"), QStringLiteral("unknown-to-server")},
                        {QStringLiteral("id_token"), test::unsignedJwt({{QStringLiteral("email"), QStringLiteral("u@x.test")}})}}));
    const OAuthTokenSet first = runToEnd(OAuthTokens::exchangeCode(OAuthProvider::google, QStringLiteral("c"),
                                                                       QStringLiteral("v"), QStringLiteral("r")));
    // The code and the description of the server's error are joined by a colon and placed after
    // the provider's general sentence.
    EXPECT_EQ(sentenceOf([&] { runToEnd(GoogleOAuth::refresh(first)); }),
              "Could not complete Google sign-in. invalid_grant: Token has been expired or revoked.");
}

// ---- The code exchange -------------------------------------------------------------------------

namespace {
// One reply to a code exchange, given as status and raw bytes so that a row can also hold a body
// that is not JSON.
struct ExchangeCase {
    const char *name;
    OAuthProvider provider;
    int status;
    QByteArray body;
    std::string outcome; // the sentence, or "email|scope" of the record
};

void PrintTo(const ExchangeCase &c, std::ostream *os)
{
    *os << c.name;
}

} // namespace

class CodeExchange : public OAuthTokensTest, public testing::WithParamInterface<ExchangeCase> {};

// Success and failure share one expected string. A failing exchange throws before the outcome is
// assigned, so an empty outcome means that the sentence is the result to compare.
TEST_P(CodeExchange, ReadsTheReplyOrGivesTheSentence)
{
    const ExchangeCase &c = GetParam();
    // A body that starts with an angle bracket is served as HTML, the way a gateway's error page
    // would arrive; the others are served as JSON.
    environment.server.queueTokenReply(c.status, c.body, c.body.startsWith('<') ? "text/html" : "application/json");
    std::string outcome;
    const std::string failure = sentenceOf([&] {
        const OAuthTokenSet tokens = runToEnd(OAuthTokens::exchangeCode(
            c.provider, QStringLiteral("code"), QStringLiteral("verifier"), QStringLiteral("http://127.0.0.1:1")));
        // The separator keeps this text from being empty even if address and scope both were, so a
        // success cannot be mistaken for a failure below.
        outcome = QString(tokens.email + QLatin1Char('|') + tokens.scope).toStdString();
        // No row of the table sends a lifetime, so each successful exchange must fall back to an
        // hour.
        EXPECT_EQ(tokens.expiry, fixedNow.addingSeconds(3600));
    });
    EXPECT_EQ(outcome.empty() ? failure : outcome, c.outcome);
}

namespace {

// Takes the members as pairs so that a row can mix ready-made values such as the ID token with
// plain strings. A name given twice keeps its last value.
QByteArray exchangeReply(std::initializer_list<std::pair<QString, QJsonValue>> members)
{
    QJsonObject object;
    for (const auto &[name, value] : members)
        object.insert(name, value);
    return jsonBytes(object);
}

// Mixed case on purpose: the expected outcomes hold the address in lower case, so they fail if the
// claim is copied as it stands.
const QString idToken = test::unsignedJwt({{QStringLiteral("email"), QStringLiteral("Person@Example.TEST")}});
// The scope recorded for Google when the reply names none, since the record then falls back to
// what was requested.
const char *googleScope = "https://mail.google.com/ openid email profile";

} // namespace

// The order of the checks shows in the rows. The status comes first: a 500 fails even with an
// access token in its body. A 200 without an access token is an error too, and a missing refresh
// token is reported although the ID token is readable. An absent ID token and one that is a single
// piece give the same sentence. A body without a usable error code yields "unknown_error". The
// client secret hint follows the server's text for Google, while Microsoft gets the same text
// without it.
INSTANTIATE_TEST_SUITE_P(
    Table, CodeExchange,
    testing::Values(
        ExchangeCase{"lowerCasedAddressAndRequestedScope", OAuthProvider::google, 200,
                     exchangeReply({{QStringLiteral("access_token"), QStringLiteral("a")},
                                    {QStringLiteral("refresh_token"), QStringLiteral("r")},
                                    {QStringLiteral("id_token"), idToken}}),
                     std::string("person@example.test|") + googleScope},
        ExchangeCase{"grantedScopeKept", OAuthProvider::microsoft, 200,
                     exchangeReply({{QStringLiteral("access_token"), QStringLiteral("a")},
                                    {QStringLiteral("refresh_token"), QStringLiteral("r")},
                                    {QStringLiteral("id_token"), idToken},
                                    {QStringLiteral("scope"), QStringLiteral("IMAP.AccessAsUser.All")}}),
                     "person@example.test|IMAP.AccessAsUser.All"},
        ExchangeCase{"noRefreshTokenEvenWithIDToken", OAuthProvider::google, 200,
                     exchangeReply({{QStringLiteral("access_token"), QStringLiteral("a")}, {QStringLiteral("id_token"), idToken}}),
                     "Google did not return a refresh token. Remove app access at myaccount.google.com/permissions and "
                     "try again."},
        ExchangeCase{"microsoftNoRefreshToken", OAuthProvider::microsoft, 200,
                     exchangeReply({{QStringLiteral("access_token"), QStringLiteral("a")}, {QStringLiteral("id_token"), idToken}}),
                     "Microsoft did not return a refresh token. Try signing in again."},
        ExchangeCase{"noIDToken", OAuthProvider::google, 200,
                     exchangeReply({{QStringLiteral("access_token"), QStringLiteral("a")},
                                    {QStringLiteral("refresh_token"), QStringLiteral("r")}}),
                     "Could not read the Google account email address."},
        ExchangeCase{"onePieceIDToken", OAuthProvider::microsoft, 200,
                     exchangeReply({{QStringLiteral("access_token"), QStringLiteral("a")},
                                    {QStringLiteral("refresh_token"), QStringLiteral("r")},
                                    {QStringLiteral("id_token"), QStringLiteral("justonepiece")}}),
                     "Could not read the Microsoft account email address."},
        ExchangeCase{"successWithoutAccessToken", OAuthProvider::google, 200,
                     exchangeReply({{QStringLiteral("refresh_token"), QStringLiteral("r")}}),
                     "Could not complete Google sign-in. unknown_error"},
        ExchangeCase{"errorWithDescription", OAuthProvider::google, 400,
                     exchangeReply({{QStringLiteral("error"), QStringLiteral("invalid_grant")},
                                    {QStringLiteral("error_description"), QStringLiteral("Bad Request")}}),
                     "Could not complete Google sign-in. invalid_grant: Bad Request"},
        ExchangeCase{"errorCodeOnly", OAuthProvider::microsoft, 401,
                     exchangeReply({{QStringLiteral("error"), QStringLiteral("invalid_client")}}),
                     "Could not complete Microsoft sign-in. invalid_client"},
        ExchangeCase{"htmlErrorPage", OAuthProvider::google, 400, "<html><body>Bad gateway</body></html>",
                     "Could not complete Google sign-in. unknown_error"},
        ExchangeCase{"serverErrorWithTokenStillFails", OAuthProvider::google, 500,
                     exchangeReply({{QStringLiteral("access_token"), QStringLiteral("a")}}),
                     "Could not complete Google sign-in. unknown_error"},
        ExchangeCase{"googleClientSecretHint", OAuthProvider::google, 400,
                     exchangeReply({{QStringLiteral("error"), QStringLiteral("invalid_request")},
                                    {QStringLiteral("error_description"), QStringLiteral("client_secret is missing.")}}),
                     "Could not complete Google sign-in. invalid_request: client_secret is missing.\n\nThis Google "
                     "OAuth client requires a Client Secret. In Google Cloud Console \u2192 APIs & Services \u2192 "
                     "Credentials \u2192 your OAuth client, copy the Client Secret, then paste it in Settings \u2192 "
                     "Google OAuth (or below on the sign-in screen) and try again."},
        ExchangeCase{"microsoftNeverHinted", OAuthProvider::microsoft, 400,
                     exchangeReply({{QStringLiteral("error"), QStringLiteral("invalid_request")},
                                    {QStringLiteral("error_description"), QStringLiteral("client_secret is missing.")}}),
                     "Could not complete Microsoft sign-in. invalid_request: client_secret is missing."}),
    [](const auto &info) { return std::string(info.param.name); });

// The hint depends on the description mentioning client_secret in whatever case, not on the error
// code: the code here is invalid_client, while the exchange table reaches the hint with
// invalid_request. For Microsoft the text is compared in full, so an added hint would fail.
TEST(OAuthTokenError, ClientSecretHintIgnoresCase)
{
    for (const char *mention : {"CLIENT_SECRET", "Client_Secret", "client_secret"}) {
        const QJsonObject reply{{QStringLiteral("error"), QStringLiteral("invalid_client")},
                                {QStringLiteral("error_description"), QString::fromLatin1(mention)}};
        EXPECT_THAT(OAuthTokens::tokenError(OAuthProvider::google, reply).toStdString(),
                    HasSubstr("\n\nThis Google OAuth client requires a Client Secret."))
            << mention;
        EXPECT_EQ(OAuthTokens::tokenError(OAuthProvider::microsoft, reply),
                  QStringLiteral("invalid_client: ") + QString::fromLatin1(mention));
    }
    // An error code that is a number and not a string is treated as if there were none.
    EXPECT_EQ(OAuthTokens::tokenError(OAuthProvider::google, {{QStringLiteral("error"), 5}}), QStringLiteral("unknown_error"));
}

// ---- The form ----------------------------------------------------------------------------------

TEST(OAuthTokenForm, EncodesEverythingButLettersDigitsAndFourMarks)
{
    // The values cover each kind of character. A space becomes %20 and not a plus sign, a real
    // plus becomes %2B, and the separators = and & are escaped so that they cannot split a value.
    // The marks - . _ ~ stay, as does the accented letter, while the percent sign after it becomes
    // %25. Names are encoded like values, and the pairs keep their order.
    const OAuthTokens::Form form{{QStringLiteral("code"), QStringLiteral("a b+c/d=e&f")},
                                 {QStringLiteral("keep"), QStringLiteral("AZaz09-._~")},
                                 {QStringLiteral("uri"), QStringLiteral("http://127.0.0.1:5/")},
                                 {QStringLiteral("na me"), QStringLiteral("\u00e9%")}};
    EXPECT_EQ(OAuthTokens::encodeForm(form),
              QStringLiteral("code=a%20b%2Bc%2Fd%3De%26f&keep=AZaz09-._~&uri=http%3A%2F%2F127.0.0.1%3A5%2F&na%20me=\u00e9%25"));
}

// The first request goes out before a secret is configured and the second after, so the two forms
// show the difference. Both are compared as whole maps: a client_secret field in the exchange,
// even an empty one, would fail.
TEST_F(OAuthTokensTest, GoogleFormsCarryTheClientSecretOnlyWhenOneIsConfigured)
{
    const QByteArray reply = exchangeReply({{QStringLiteral("access_token"), QStringLiteral("a")},
                                            {QStringLiteral("refresh_token"), QStringLiteral("r")},
                                            {QStringLiteral("id_token"), idToken}});
    environment.server.queueTokenReply(200, reply);
    environment.server.queueTokenReply(200, reply);
    runToEnd(OAuthTokens::exchangeCode(OAuthProvider::google, QStringLiteral("the code"), QStringLiteral("verifier"),
                                       QStringLiteral("http://127.0.0.1:4242")));
    // Stored with a space at both ends. The form is expected to carry it trimmed, as pasted text
    // often brings such spaces along.
    environment.shared().secrets.insert(QStringLiteral("google.oauth.clientSecret"), QStringLiteral(" GOCSPX-1 "));
    runToEnd(GoogleOAuth::refresh(storedTokens(0)));

    const auto requests = environment.server.requests(QStringLiteral("/token"));
    // Fatal on purpose, because the lines below index into the list.
    ASSERT_EQ(requests.size(), 2);
    const QMap<QString, QString> exchange{{QStringLiteral("client_id"), QStringLiteral("google-client.apps.example")},
                                          {QStringLiteral("code"), QStringLiteral("the code")},
                                          {QStringLiteral("code_verifier"), QStringLiteral("verifier")},
                                          {QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
                                          {QStringLiteral("redirect_uri"), QStringLiteral("http://127.0.0.1:4242")}};
    EXPECT_EQ(requests.at(0).form, exchange);
    const QMap<QString, QString> refresh{{QStringLiteral("client_id"), QStringLiteral("google-client.apps.example")},
                                         {QStringLiteral("refresh_token"), QStringLiteral("old-refresh")},
                                         {QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
                                         {QStringLiteral("client_secret"), QStringLiteral("GOCSPX-1")}};
    EXPECT_EQ(requests.at(1).form, refresh);
    EXPECT_EQ(requests.at(1).headers.value("content-type"), "application/x-www-form-urlencoded");
    // The client identifies itself in the form, so no authorization header may be sent as well.
    EXPECT_FALSE(requests.at(1).headers.contains("authorization"));
}

// Both the exchange and the refresh must name the scope, unlike the Google forms, which have no
// such field.
TEST_F(OAuthTokensTest, MicrosoftFormsAlwaysCarryTheScopeAndNeverASecret)
{
    // A Google secret is configured here so that leaking it into a Microsoft form would be
    // noticed.
    environment.shared().secrets.insert(QStringLiteral("google.oauth.clientSecret"), QStringLiteral("GOCSPX-1"));
    environment.server.queueTokenReply(200, exchangeReply({{QStringLiteral("access_token"), QStringLiteral("a")},
                                                           {QStringLiteral("refresh_token"), QStringLiteral("r")},
                                                           {QStringLiteral("id_token"), idToken}}));
    // The refresh reply has just an access token, which is enough because the other fields come
    // from the stored record.
    environment.server.queueTokenReply(200, exchangeReply({{QStringLiteral("access_token"), QStringLiteral("b")}}));
    runToEnd(OAuthTokens::exchangeCode(OAuthProvider::microsoft, QStringLiteral("c"), QStringLiteral("v"),
                                       QStringLiteral("http://localhost:4242")));
    runToEnd(MicrosoftOAuth::refresh(storedTokens(0)));

    const QString scope = OAuthProviderSettings::scope(OAuthProvider::microsoft);
    for (const auto &request : environment.server.requests(QStringLiteral("/token"))) {
        EXPECT_EQ(request.form.value(QStringLiteral("scope")), scope);
        EXPECT_EQ(request.form.value(QStringLiteral("client_id")), QStringLiteral("microsoft-client-id"));
        EXPECT_FALSE(request.form.contains(QStringLiteral("client_secret")));
    }
}

// ---- Which provider, and without a network -----------------------------------------------------

TEST_F(OAuthTokensTest, AccountsRefreshOnlyAtTheirOwnProvider)
{
    // The token has expired, so a refresh would be due, but these two providers have no token
    // endpoint to go to. The call must fail as an authentication error before a request is made,
    // which the empty request list confirms.
    EXPECT_EQ(sentenceOf([&] { runToEnd(OAuthTokens::validAccessTokenFor(MailProvider::icloud, storedTokens(-1))); }),
              "MailClientError: " + MailClientError::authenticationMessage(MailProvider::icloud, MailAuthMethod::oauth).toStdString());
    EXPECT_THROW(runToEnd(OAuthTokens::validAccessTokenFor(MailProvider::custom, storedTokens(-1))), MailClientError);
    EXPECT_TRUE(environment.server.requests(QStringLiteral("/token")).isEmpty());

    environment.server.queueTokenReply(200, exchangeReply({{QStringLiteral("access_token"), QStringLiteral("g")}}));
    environment.server.queueTokenReply(200, exchangeReply({{QStringLiteral("access_token"), QStringLiteral("m")}}));
    // The mail provider picks the OAuth provider. The client id in each form proves that Gmail
    // went to Google and Outlook to Microsoft, as both use the same fake server.
    runToEnd(OAuthTokens::validAccessTokenFor(MailProvider::gmail, storedTokens(-1)));
    runToEnd(OAuthTokens::validAccessTokenFor(MailProvider::outlook, storedTokens(-1)));
    const auto requests = environment.server.requests(QStringLiteral("/token"));
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(requests.at(0).form.value(QStringLiteral("client_id")), QStringLiteral("google-client.apps.example"));
    EXPECT_EQ(requests.at(1).form.value(QStringLiteral("client_id")), QStringLiteral("microsoft-client-id"));
}

// A refused connection has to surface as a mail error that can be retried, and not as an OAuth
// error, which would read as a failed sign-in. It uses no fixture, because it needs an endpoint
// that does not answer.
TEST(OAuthTokensOffline, AnUnreachableTokenEndpointIsNetworkUnavailable)
{
    OAuthTestOverrides overrides;
    // Port 1 on loopback: nothing listens, so the connection is refused at once.
    overrides.googleEndpoints = OAuthEndpoints{QUrl(QStringLiteral("http://127.0.0.1:1/authorize")),
                                               QUrl(QStringLiteral("http://127.0.0.1:1/token"))};
    overrides.buildSettings = OAuthTestEnvironment::defaultBuild();
    // Reports that no secret is stored, so the test does not depend on what the machine holds.
    overrides.readSecret = [](const QString &) { return std::optional<QString>(); };
    OAuthProviderSettings::setTestOverrides(overrides);
    try {
        runToEnd(GoogleOAuth::validAccessToken(storedTokens(-1)));
        // Records the failure without leaving the function, so the overrides below are still
        // cleared.
        ADD_FAILURE() << "the refresh succeeded";
    } catch (const MailClientError &error) {
        EXPECT_EQ(error.errorCase(), MailClientError::Case::networkUnavailable);
        EXPECT_EQ(error.errorDescription(), QStringLiteral("Can't reach 127.0.0.1. Check your internet connection and try again."));
        EXPECT_TRUE(error.isRetryable());
    }
    // The overrides are set through a static call and outlive this test unless they are cleared
    // here.
    OAuthProviderSettings::clearTestOverrides();
}

} // namespace o_auth_tokens_test
