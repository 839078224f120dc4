/*
 * Runs a browser sign-in from start to finish: it creates the random verifier and state, starts a
 * loopback listener, opens the provider's page, waits for the redirect and trades the returned
 * code for tokens. The order matters, because the listener's port is part of the redirect address
 * and must be known before the URL is built. State ties the redirect to this request, while the
 * verifier stays local until the exchange and only its hash goes through the browser. Failures
 * leave as the provider's OAuthError, except that listener failures are Google's.
 */
#include "core/oauth/OAuthSignIn.h"

#include "core/oauth/OAuthTokens.h"
#include "platform/BrowserOpener.h"

#include <QCryptographicHash>
#include <QUrlQuery>

#include <memory>

namespace tavix::OAuthSignIn {
namespace {

// 64 bytes encode to 86 characters, within the 43 to 128 that PKCE allows for a verifier; the 32
// bytes of the state give 43.
constexpr qsizetype verifierBytes = 64;
constexpr qsizetype stateBytes = 32;

// The listener is stopped on every way out of a sign-in, and released only after the event that
// resumed the sign-in (perhaps its own signal) has returned.
struct StopAndRelease {
    // stop() closes the listener at once, while deleteLater() postpones the deletion to the event
    // loop. Deleting directly could destroy the object while its own signal is still being
    // delivered.
    void operator()(LoopbackRedirectServer *listener) const
    {
        listener->stop();
        listener->deleteLater();
    }
};

// Being noreturn, it lets callers use a value right after the check that guards it, with no else
// branch.
[[noreturn]] void fail(OAuthProvider provider, OAuthError::Case errorCase, QString detail = {})
{
    OAuthError::throwError(provider, errorCase, std::move(detail));
}

} // namespace

// The bytes FB FF are "+/8=" in standard base64 and "-_8" here, which needs no escaping in a URL.
QString base64URLEncoded(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

std::optional<QString> randomURLSafeString(qsizetype count)
{
    const std::optional<QByteArray> bytes = OAuthProviderSettings::randomBytes(count);
    // A source that delivers fewer bytes than asked counts as a failure, so a shortened secret is
    // never used.
    if (!bytes || bytes->size() != count)
        return std::nullopt;
    return base64URLEncoded(*bytes);
}

QString codeChallenge(const QString &verifier)
{
    return base64URLEncoded(QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256));
}

QString redirectURI(OAuthProvider provider, quint16 port)
{
    const QString host = provider == OAuthProvider::google ? QStringLiteral("http://127.0.0.1:")
                                                           : QStringLiteral("http://localhost:");
    return host + QString::number(port);
}

QUrl authorizationURL(OAuthProvider provider, const QString &clientID, const QString &redirectURI, const QString &state,
                      const QString &challenge)
{
    QList<std::pair<QString, QString>> items{{QStringLiteral("client_id"), clientID},
                                             {QStringLiteral("redirect_uri"), redirectURI},
                                             {QStringLiteral("response_type"), QStringLiteral("code")}};
    const QString scope = OAuthProviderSettings::scope(provider);
    // access_type=offline asks Google for a refresh token, and the consent prompt makes it issue
    // one again to a user who agreed earlier. Microsoft relies on its scope for this, so choosing
    // an account is enough.
    if (provider == OAuthProvider::google) {
        items += {{QStringLiteral("scope"), scope},
                  {QStringLiteral("state"), state},
                  {QStringLiteral("code_challenge"), challenge},
                  {QStringLiteral("code_challenge_method"), QStringLiteral("S256")},
                  {QStringLiteral("access_type"), QStringLiteral("offline")},
                  {QStringLiteral("prompt"), QStringLiteral("consent select_account")}};
    } else {
        items += {{QStringLiteral("response_mode"), QStringLiteral("query")},
                  {QStringLiteral("scope"), scope},
                  {QStringLiteral("state"), state},
                  {QStringLiteral("code_challenge"), challenge},
                  {QStringLiteral("code_challenge_method"), QStringLiteral("S256")},
                  {QStringLiteral("prompt"), QStringLiteral("select_account")}};
    }
    QUrlQuery query;
    query.setQueryItems(items);
    QUrl url = OAuthProviderSettings::endpoints(provider).authorization;
    // Replaces any query the endpoint URL already carried.
    url.setQuery(query);
    return url;
}

QString evaluateRedirect(OAuthProvider provider, const RedirectQuery &query, const QString &state)
{
    // State is checked before anything else, so neither an error nor a code from an unrelated
    // request is acted on.
    const auto receivedState = query.constFind(QStringLiteral("state"));
    if (receivedState == query.cend() || *receivedState != state)
        fail(provider, OAuthError::Case::authorizationFailed, QStringLiteral("Sign-in response did not match the request."));
    if (const auto error = query.constFind(QStringLiteral("error")); error != query.cend()) {
        if (*error == QLatin1String("access_denied"))
            fail(provider, OAuthError::Case::userCancelled);
        // Microsoft's description is preferred for the message when present; Google's error code
        // is shown as it is.
        const auto description = query.constFind(QStringLiteral("error_description"));
        if (provider == OAuthProvider::microsoft && description != query.cend())
            fail(provider, OAuthError::Case::authorizationFailed, *description);
        fail(provider, OAuthError::Case::authorizationFailed, *error);
    }
    const auto code = query.constFind(QStringLiteral("code"));
    if (code == query.cend())
        fail(provider, OAuthError::Case::authorizationFailed, QStringLiteral("No authorization code was returned."));
    return *code;
}

QCoro::Task<OAuthTokenSet> signIn(OAuthProvider provider, std::stop_token stop)
{
    const std::optional<QString> verifier = randomURLSafeString(verifierBytes);
    const std::optional<QString> state = randomURLSafeString(stateBytes);
    if (!verifier || !state)
        fail(provider, OAuthError::Case::tokenExchangeFailed,
             QStringLiteral("The system could not provide secure random numbers."));
    const QString challenge = codeChallenge(*verifier);

    // Declared before the stop callback and therefore destroyed after it. The callback's
    // destructor waits for a call running on another thread, so the pointer it captured stays
    // valid.
    const std::unique_ptr<LoopbackRedirectServer, StopAndRelease> listener(new LoopbackRedirectServer);
    const std::stop_callback cancelOnStop(stop, [target = listener.get()] {
        // Queued because the stop may be requested from any thread, while the listener must be
        // stopped on its own.
        QMetaObject::invokeMethod(target, &LoopbackRedirectServer::stop, Qt::QueuedConnection);
    });

    const QString redirect = redirectURI(provider, listener->port());
    // Read once and kept, so the identifier checked below is the one placed in the URL.
    const QString clientID = OAuthProviderSettings::clientID(provider);
    const QUrl url = authorizationURL(provider, clientID, redirect, *state, challenge);
    // Without a client identifier the provider could only show an error page and the user would
    // wait out the whole time limit.
    if (clientID.isEmpty() || !url.isValid())
        fail(provider, OAuthError::Case::authorizationFailed, QStringLiteral("Invalid authorization URL."));
    if (!BrowserOpener::open(url))
        fail(provider, OAuthError::Case::browserOpenFailed);

    RedirectQuery query;
    try {
        query = co_await listener->waitForRedirect(redirectWait);
    } catch (const GoogleOAuthError &error) {
        // The listener speaks Google's errors; a Microsoft sign-in reports its time-out and its
        // cancellation as its own.
        if (provider == OAuthProvider::microsoft && error.errorCase() != OAuthError::Case::listenerFailed)
            fail(provider, error.errorCase(), error.detail());
        // Rethrows the original object, so a Google error or a listener failure keeps its type and
        // detail.
        throw;
    }
    const QString code = evaluateRedirect(provider, query, *state);
    // The exchange must repeat the exact redirect address of the authorization request, and the
    // verifier must match the challenge sent there, or the provider refuses the code. Passing stop
    // on lets a cancellation reach this step too.
    co_return co_await OAuthTokens::exchangeCode(provider, code, *verifier, redirect, stop);
}

} // namespace tavix::OAuthSignIn
