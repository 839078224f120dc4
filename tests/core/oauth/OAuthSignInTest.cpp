/*
 * Runs complete Google and Microsoft sign-ins against a fake authorization server and checks the
 * tokens, or the sentence and provider of the error. A sign-in builds an authorization URL, opens
 * it in the environment's browser, waits on a loopback listener for the redirect, judges the
 * redirect's query and then exchanges the code for tokens. The environment supplies the server,
 * browser, clock value and random source, so a test has to change their behaviour before it starts
 * the sign-in. Failure tests also check how far the flow got: whether the browser opened, whether
 * tokens were requested and whether the listener is closed.
 */
#include "core/oauth/OAuthSignIn.h"

#include "core/oauth/GoogleOAuth.h"
#include "core/model/MailClientError.h"
#include "core/oauth/MicrosoftOAuth.h"
#include "FakeOAuthServer.h"
#include "OAuthTestEnvironment.h"
#include "platform/Clock.h"

#include <gmock/gmock.h>

#include <QRegularExpression>
#include <QTcpSocket>
#include <QUrlQuery>

namespace o_auth_sign_in_test {

using namespace tavix;
using namespace std::chrono_literals;
using test::FakeOAuthServer;
using test::OAuthTestEnvironment;
using test::runToEnd;
using test::spinUntil;
using testing::IsEmpty;

namespace {

using Redirect = FakeOAuthServer::Redirect;

// Picks the provider's entry point so that one test body can serve both. The default stop token
// has no source and can therefore never request a stop.
QCoro::Task<OAuthTokenSet> signIn(OAuthProvider provider, std::stop_token stop = {})
{
    return provider == OAuthProvider::google ? GoogleOAuth::signIn(std::move(stop)) : MicrosoftOAuth::signIn(std::move(stop));
}

// Runs a sign-in to its end and turns the outcome into text, so a test compares one string.
// Success gives "no error", and a MailClientError gets a prefix so that it can't pass for an
// OAuthError with the same words. thrownBy is written for an OAuthError alone and otherwise stays
// empty, which makes a later comparison with the provider fail.
std::string sentenceOf(QCoro::Task<OAuthTokenSet> task, std::optional<OAuthProvider> *thrownBy = nullptr)
{
    try {
        runToEnd(std::move(task), 30s);
    } catch (const OAuthError &error) {
        if (thrownBy)
            *thrownBy = error.provider();
        return error.errorDescription().toStdString();
    } catch (const MailClientError &error) {
        return "MailClientError: " + error.errorDescription().toStdString();
    }
    return "no error";
}

// Whether anything still listens on the loopback port.
bool listening(quint16 port)
{
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, port);
    return probe.waitForConnected(2000);
}

quint16 redirectPort(const QUrl &authorizationURL)
{
    return quint16(QUrl(QUrlQuery(authorizationURL).queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded)).port());
}

const char *providerName(OAuthProvider provider)
{
    return provider == OAuthProvider::google ? "Google" : "Microsoft";
}

} // namespace

// ---- PKCE and the authorization request --------------------------------------------------------

// RFC 7636 appendix B.
TEST(OAuthPKCE, ChallengeOfTheRfc7636Example)
{
    EXPECT_EQ(OAuthSignIn::codeChallenge(QStringLiteral("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk")),
              QStringLiteral("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"));
    // The three bytes split into the 6-bit values 62, 63, 63, 62. Standard base64 would write
    // "+//+"; the URL-safe alphabet uses "-" and "_" instead.
    EXPECT_EQ(OAuthSignIn::base64URLEncoded(QByteArray("\xfb\xff\xfe", 3)), QStringLiteral("-__-"));
    // Two bytes fill three characters, and the "=" that would pad them to four is left out.
    EXPECT_EQ(OAuthSignIn::base64URLEncoded(QByteArray("ab")), QStringLiteral("YWI"));
}

// The argument counts random bytes, not characters. 64 bytes are 512 bits, which take 86
// characters of 6 bits; 32 bytes are 256 bits and take 43. The challenge is a SHA-256 hash of 32
// bytes, so it has 43 as well, whatever the verifier's length.
TEST(OAuthPKCE, VerifierStateAndChallengeAreUrlSafeOfTheRightLength)
{
    const QRegularExpression urlSafe(QStringLiteral("^[A-Za-z0-9_-]+$"));
    const auto verifier = OAuthSignIn::randomURLSafeString(64);
    const auto state = OAuthSignIn::randomURLSafeString(32);
    // The result is optional because the random source can fail. ASSERT stops the test here, as
    // the lines below dereference both values.
    ASSERT_TRUE(verifier && state);
    EXPECT_EQ(verifier->size(), 86);
    EXPECT_EQ(state->size(), 43);
    EXPECT_EQ(OAuthSignIn::codeChallenge(*verifier).size(), 43);
    for (const QString &value : {*verifier, *state, OAuthSignIn::codeChallenge(*verifier)})
        EXPECT_TRUE(urlSafe.match(value).hasMatch()) << value.toStdString();
    EXPECT_NE(OAuthSignIn::randomURLSafeString(32), state);
}

// Compares the whole encoded URL, so the order of the items and their escaping are fixed too:
// spaces become %20 while ":" and "/" stay readable. access_type=offline asks Google for a refresh
// token, and prompt=consent makes it issue one again to a user who agreed before.
TEST(OAuthAuthorizationURL, GoogleSendsTheNineItemsInOrder)
{
    const QUrl url = OAuthSignIn::authorizationURL(OAuthProvider::google, QStringLiteral("id.apps.example"),
                                                   OAuthSignIn::redirectURI(OAuthProvider::google, 53682),
                                                   QStringLiteral("st"), QStringLiteral("ch"));
    EXPECT_EQ(url.toString(QUrl::FullyEncoded).toStdString(),
              "https://accounts.google.com/o/oauth2/v2/auth?client_id=id.apps.example"
              "&redirect_uri=http://127.0.0.1:53682&response_type=code"
              "&scope=https://mail.google.com/%20openid%20email%20profile&state=st&code_challenge=ch"
              "&code_challenge_method=S256&access_type=offline&prompt=consent%20select_account");
}

TEST(OAuthAuthorizationURL, MicrosoftSendsTheNineItemsInOrder)
{
    const QUrl url = OAuthSignIn::authorizationURL(OAuthProvider::microsoft, QStringLiteral("0000-1111"),
                                                   OAuthSignIn::redirectURI(OAuthProvider::microsoft, 4000),
                                                   QStringLiteral("st"), QStringLiteral("ch"));
    EXPECT_EQ(url.toString(QUrl::FullyEncoded).toStdString(),
              "https://login.microsoftonline.com/common/oauth2/v2.0/authorize?client_id=0000-1111"
              "&redirect_uri=http://localhost:4000&response_type=code&response_mode=query"
              "&scope=https://outlook.office.com/IMAP.AccessAsUser.All%20https://outlook.office.com/SMTP.Send"
              "%20offline_access%20openid%20email%20profile&state=st&code_challenge=ch&code_challenge_method=S256"
              "&prompt=select_account");
}

// ---- Whole sign-ins against the fake authorization server --------------------------------------

class OAuthSignInFlow : public testing::TestWithParam<OAuthProvider> {
protected:
    // GoogleTest builds a new fixture for each test, so server records, browser history and stored
    // secrets start fresh every time.
    OAuthTestEnvironment environment;
};

TEST_P(OAuthSignInFlow, SignsInThroughTheBrowserAndRefreshes)
{
    const OAuthProvider provider = GetParam();
    // The claims go into the ID token issued during the exchange, so they must be set before the
    // sign-in starts. Each provider gets a claim that its own email lookup reads.
    environment.server.setIDTokenClaims(provider == OAuthProvider::google
                                            ? QJsonObject{{QStringLiteral("email"), QStringLiteral("Ann.Lee@Gmail.test")}}
                                            : QJsonObject{{QStringLiteral("preferred_username"), QStringLiteral("Ann@Outlook.test")}});
    // Taken before the sign-in so that the expiry check below is a true lower bound, however long
    // the flow takes; 3599 is one second short of an hour.
    const Date before = Date::now();
    const OAuthTokenSet tokens = runToEnd(signIn(provider), 30s);

    EXPECT_THAT(environment.server.failures(), IsEmpty());
    EXPECT_EQ(tokens.email, provider == OAuthProvider::google ? QStringLiteral("ann.lee@gmail.test") : QStringLiteral("ann@outlook.test"));
    EXPECT_EQ(tokens.accessToken, environment.server.issuedAccessTokens().value(0));
    EXPECT_FALSE(tokens.refreshToken.isEmpty());
    EXPECT_EQ(tokens.scope, OAuthProviderSettings::scope(provider));
    EXPECT_GE(tokens.expiry, before.addingSeconds(3599));

    // The browser saw the provider's page, then the listener's.
    ASSERT_EQ(environment.browser.opened.size(), 1);
    const auto authorization = environment.server.requests(QStringLiteral("/authorize"));
    ASSERT_EQ(authorization.size(), 1);
    const QString redirect = authorization.at(0).query.value(QStringLiteral("redirect_uri"));
    EXPECT_TRUE(redirect.startsWith(provider == OAuthProvider::google ? QLatin1String("http://127.0.0.1:")
                                                                      : QLatin1String("http://localhost:")));
    // OAuth requires the exchange to repeat the redirect URI of the authorization request,
    // including the port chosen for this sign-in.
    EXPECT_EQ(environment.server.requests(QStringLiteral("/token")).value(0).form.value(QStringLiteral("redirect_uri")), redirect);
    // The tokens can be ready before the browser has finished reading the listener's page, so the
    // test has to wait for it.
    EXPECT_TRUE(spinUntil([&] { return !environment.browser.pages.isEmpty(); }));
    const QByteArray page = LoopbackRedirectServer::response(true);
    // response(true) is a complete HTTP response, while the browser records the body. The body
    // begins 4 bytes after the start of the blank line "\r\n\r\n".
    EXPECT_EQ(environment.browser.pages.value(0), page.mid(page.indexOf("\r\n\r\n") + 4));
    EXPECT_FALSE(listening(redirectPort(environment.browser.opened.at(0))));

    // An hour later the server refreshes the token it issued.
    environment.shared().now = tokens.expiry.addingSeconds(-30);
    // The time is now 30 seconds before expiry. The token hasn't run out yet, but it must already
    // be renewed, so that it doesn't expire while a caller is using it. The refresh token and
    // email carry over unchanged.
    const OAuthTokenSet refreshed = runToEnd(provider == OAuthProvider::google
                                                     ? GoogleOAuth::validAccessToken(tokens)
                                                     : MicrosoftOAuth::validAccessToken(tokens));
    EXPECT_EQ(refreshed.accessToken, environment.server.issuedAccessTokens().value(1));
    EXPECT_NE(refreshed.accessToken, tokens.accessToken);
    EXPECT_EQ(refreshed.refreshToken, tokens.refreshToken);
    EXPECT_EQ(refreshed.email, tokens.email);
    EXPECT_THAT(environment.server.failures(), IsEmpty());
}

TEST_P(OAuthSignInFlow, WithoutAClientIdentifierTheBrowserIsNeverOpened)
{
    OAuthBuildSettings none;
    // The sign-in is expected to run with this environment's empty build settings and not with the
    // fixture's, which is why the browser check below reads this one.
    OAuthTestEnvironment unconfigured(0, none);
    EXPECT_EQ(sentenceOf(signIn(GetParam())),
              std::string(providerName(GetParam())) + " denied the sign-in request. Invalid authorization URL.");
    EXPECT_TRUE(unconfigured.browser.opened.isEmpty());
}

TEST_P(OAuthSignInFlow, ABrowserThatCannotOpenFails)
{
    environment.shared().browserOpens = false;
    EXPECT_EQ(sentenceOf(signIn(GetParam())),
              std::string("Could not open the browser to sign in with ") + providerName(GetParam()) + ".");
}

// Verifier and state need random numbers before the URL can be built, so the failure comes before
// the browser opens. It is reported with the exchange sentence although no exchange took place.
TEST_P(OAuthSignInFlow, NoRandomNumbersNoSignIn)
{
    environment.shared().randomFails = true;
    EXPECT_EQ(sentenceOf(signIn(GetParam())), std::string("Could not complete ") + providerName(GetParam())
                                                  + " sign-in. The system could not provide secure random numbers.");
    EXPECT_TRUE(environment.browser.opened.isEmpty());
}

// The server's error and description are joined as "invalid_grant: Malformed auth code." and put
// after the fixed sentence. By then the redirect has arrived, and the listener has to be closed in
// spite of the failure.
TEST_P(OAuthSignInFlow, ATokenEndpointRefusalIsTheExchangeError)
{
    environment.server.queueTokenReply(400, R"({"error":"invalid_grant","error_description":"Malformed auth code."})");
    EXPECT_EQ(sentenceOf(signIn(GetParam())), std::string("Could not complete ") + providerName(GetParam())
                                                  + " sign-in. invalid_grant: Malformed auth code.");
    EXPECT_FALSE(listening(redirectPort(environment.browser.opened.value(0))));
}

TEST_P(OAuthSignInFlow, GivesUpAfterFourMinutesAsItsOwnProvider)
{
    TestClock clock;
    // The test clock has to be installed before the sign-in starts, or the timeout would be
    // measured on the real one.
    Clock::setShared(&clock);
    // The browser records the URL but doesn't follow it, so no redirect arrives and the timeout
    // alone can end the wait.
    environment.shared().navigate = false;
    QCoro::Task<OAuthTokenSet> running = signIn(GetParam());
    // Advancing helps only once the timeout is asleep on the clock; time moved before that would
    // not count towards it.
    EXPECT_TRUE(spinUntil([&] { return clock.sleepers() == 1; }));
    // Tests the limit from both sides: still waiting after 239 seconds, finished after 239 + 1 =
    // 240, which is four minutes.
    clock.advance(239s);
    EXPECT_FALSE(running.isReady());
    clock.advance(1s);
    std::optional<OAuthProvider> thrownBy;
    EXPECT_EQ(sentenceOf(std::move(running), &thrownBy),
              std::string(providerName(GetParam())) + " denied the sign-in request. Timed out waiting for sign-in. Please try again.");
    EXPECT_EQ(thrownBy, GetParam());
    // The clock is a local object, so the shared pointer must be reset before it goes out of
    // scope, and after the sign-in that uses it has ended.
    Clock::setShared(nullptr);
    EXPECT_FALSE(listening(redirectPort(environment.browser.opened.value(0))));
}

// A stop request ends in the same sentence as a cancellation by the user, under the provider that
// was asked. No redirect came, so there is no code and no token request may be made.
TEST_P(OAuthSignInFlow, StoppingTheSignInCancelsItAndClosesTheListener)
{
    environment.shared().navigate = false;
    std::stop_source stop;
    QCoro::Task<OAuthTokenSet> running = signIn(GetParam(), stop.get_token());
    // The sign-in waits for the redirect once the browser was sent to the provider.
    ASSERT_TRUE(spinUntil([&] { return !environment.browser.opened.isEmpty(); }));
    stop.request_stop();
    std::optional<OAuthProvider> thrownBy;
    EXPECT_EQ(sentenceOf(std::move(running), &thrownBy), std::string(providerName(GetParam())) + " sign-in was cancelled.");
    EXPECT_EQ(thrownBy, GetParam());
    EXPECT_FALSE(listening(redirectPort(environment.browser.opened.value(0))));
    EXPECT_TRUE(environment.server.requests(QStringLiteral("/token")).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(BothProviders, OAuthSignInFlow, testing::Values(OAuthProvider::google, OAuthProvider::microsoft),
                         [](const auto &info) { return std::string(providerName(info.param)); });

// ---- What the redirect says --------------------------------------------------------------------

namespace {
// One kind of redirect from the fake server and the sentence it has to end in.
struct RedirectCase {
    const char *name;
    OAuthProvider provider;
    Redirect redirect;
    const char *sentence;
};

void PrintTo(const RedirectCase &c, std::ostream *os)
{
    *os << c.name;
}

} // namespace

class OAuthRedirectOutcome : public testing::TestWithParam<RedirectCase> {};

// Each of these redirects must be rejected before the exchange, so the server may not see a token
// request, and the listener must be closed all the same.
TEST_P(OAuthRedirectOutcome, GivesTheSentenceAndNeverAsksForTokens)
{
    const RedirectCase &c = GetParam();
    OAuthTestEnvironment environment;
    environment.server.setRedirect(c.redirect);
    std::optional<OAuthProvider> thrownBy;
    EXPECT_EQ(sentenceOf(signIn(c.provider), &thrownBy), c.sentence);
    EXPECT_EQ(thrownBy, c.provider);
    EXPECT_TRUE(environment.server.requests(QStringLiteral("/token")).isEmpty());
    EXPECT_FALSE(listening(redirectPort(environment.browser.opened.value(0))));
}

// A redirect without a query counts as a state mismatch, not as a missing code. access_denied is
// treated as the user cancelling. For the same otherError redirect Google's sentence shows the
// code, invalid_scope, and Microsoft's shows the description. An error outranks a code that
// arrives with it.
INSTANTIATE_TEST_SUITE_P(
    Table, OAuthRedirectOutcome,
    testing::Values(
        RedirectCase{"googleWrongState", OAuthProvider::google, Redirect::wrongState,
                     "Google denied the sign-in request. Sign-in response did not match the request."},
        RedirectCase{"microsoftWrongState", OAuthProvider::microsoft, Redirect::wrongState,
                     "Microsoft denied the sign-in request. Sign-in response did not match the request."},
        RedirectCase{"googleNoQuery", OAuthProvider::google, Redirect::noQuery,
                     "Google denied the sign-in request. Sign-in response did not match the request."},
        RedirectCase{"googleUserCancelled", OAuthProvider::google, Redirect::accessDenied, "Google sign-in was cancelled."},
        RedirectCase{"microsoftUserCancelled", OAuthProvider::microsoft, Redirect::accessDenied,
                     "Microsoft sign-in was cancelled."},
        RedirectCase{"googleOtherErrorGivesTheCode", OAuthProvider::google, Redirect::otherError,
                     "Google denied the sign-in request. invalid_scope"},
        RedirectCase{"microsoftOtherErrorGivesTheDescription", OAuthProvider::microsoft, Redirect::otherError,
                     "Microsoft denied the sign-in request. The scope is not allowed."},
        RedirectCase{"googleNoCode", OAuthProvider::google, Redirect::noCode,
                     "Google denied the sign-in request. No authorization code was returned."},
        RedirectCase{"microsoftErrorWinsOverCode", OAuthProvider::microsoft, Redirect::errorAndCode,
                     "Microsoft denied the sign-in request. server_error"}),
    [](const auto &info) { return std::string(info.param.name); });

// A code that is present but empty is returned as it is, leaving the refusal to the token
// endpoint; an absent code is an error, as the googleNoCode row shows. The empty query in the
// second check has no state to match "s", so it throws.
TEST(OAuthRedirectEvaluation, AnEmptyCodeStillGoesToTheExchange)
{
    const RedirectQuery query{{QStringLiteral("state"), QStringLiteral("s")}, {QStringLiteral("code"), QString()}};
    EXPECT_EQ(OAuthSignIn::evaluateRedirect(OAuthProvider::google, query, QStringLiteral("s")), QString());
    EXPECT_THROW(OAuthSignIn::evaluateRedirect(OAuthProvider::google, {}, QStringLiteral("s")), GoogleOAuthError);
}

} // namespace o_auth_sign_in_test
