/*
 * Obtains and renews OAuth access tokens through form POSTs to a provider's token endpoint.
 * exchangeCode() and refresh() each build a form, add a client secret for Google or a scope
 * otherwise, and hand it to postToken(), which returns the reply's JSON object or throws; they
 * then check the fields they need before filling a token record. validAccessTokenFor() finds the
 * issuer and passes on to validAccessToken(), which calls refresh() only for an expired record.
 * All requests share one network manager tied to the application's thread, so the coroutines must
 * run there. Nothing is stored here: the caller has to keep the returned record, because its
 * refresh token may be a new one.
 */
#include "core/oauth/OAuthTokens.h"

#include "core/model/MailClientError.h"
#include "core/base/TextSemantics.h"

#include <QCoreApplication>
#include <QCoroNetworkReply>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QThread>

#include <memory>

namespace tavix {
namespace {

constexpr int tokenRequestTimeoutMs = 30'000;
// Seconds assumed when a reply gives no numeric lifetime.
constexpr double defaultLifetimeSeconds = 3600;

// Begins with a blank line because tokenError() appends it directly to the provider's own message.
const QString clientSecretHint = QStringLiteral(
    "\n\nThis Google OAuth client requires a Client Secret. In Google Cloud Console \u2192 APIs & Services \u2192 "
    "Credentials \u2192 your OAuth client, copy the Client Secret, then paste it in Settings \u2192 Google OAuth (or "
    "below on the sign-in screen) and try again.");

QNetworkAccessManager &networkManager()
{
    // One manager, owned by the application object, used only on the main thread.
    static QPointer<QNetworkAccessManager> manager;
    Q_ASSERT(QThread::currentThread() == QCoreApplication::instance()->thread());
    // The QPointer turns null when the application object deletes the manager, so a later
    // application object gets a new manager instead of a dangling pointer.
    if (!manager)
        manager = new QNetworkAccessManager(QCoreApplication::instance());
    return *manager;
}

// The coroutine can resume from inside the reply's own finished signal, where a direct delete
// would destroy an object still in use further up the stack. deleteLater() waits for the event
// loop.
struct DeleteLater {
    void operator()(QObject *object) const { object->deleteLater(); }
};

// A reply error below 200 is the transport's (network or proxy); above it an HTTP status arrived.
bool isTransportFailure(QNetworkReply::NetworkError error)
{
    // An abort ends as OperationCanceledError, which is 5 and so counts as transport; postToken()
    // relies on this to recognise a stopped sign-in. An HTTP 403 gives ContentAccessDenied, 201,
    // and does not count.
    return error != QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied;
}

double lifetimeSeconds(const QJsonObject &reply)
{
    const QJsonValue expiresIn = reply.value(QLatin1String("expires_in"));
    // isDouble() accepts only a JSON number: 1800 gives 1800, while a missing field or the string
    // "1800" gives 3600.
    return expiresIn.isDouble() ? expiresIn.toDouble() : defaultLifetimeSeconds;
}

void appendEncoded(QString &out, QStringView text)
{
    static const char hex[] = "0123456789ABCDEF";
    // Going by code point keeps a surrogate pair together, so a character outside the basic plane
    // is encoded as one UTF-8 sequence.
    for (const char32_t codePoint : text.toUcs4()) {
        const bool unreserved = codePoint == U'-' || codePoint == U'.' || codePoint == U'_' || codePoint == U'~';
        if (unreserved || QChar::isLetterOrNumber(codePoint) || QChar::isMark(codePoint)) {
            out.append(QString::fromUcs4(&codePoint, 1));
            continue;
        }
        for (const char byte : QString::fromUcs4(&codePoint, 1).toUtf8()) {
            // char may be signed; without the cast a byte such as 0xE2 would be negative and index
            // outside the table. The euro sign, bytes E2 82 AC, becomes %E2%82%AC, and a slash,
            // 0x2F, gives digits 2 and 15, so %2F.
            const auto value = static_cast<unsigned char>(byte);
            out.append(QLatin1Char('%')).append(QLatin1Char(hex[value >> 4])).append(QLatin1Char(hex[value & 0xF]));
        }
    }
}

OAuthTokens::Form withClientSecret(OAuthTokens::Form form)
{
    // The secret is optional: without one the form goes out unchanged, and the provider's reply
    // decides.
    if (const std::optional<QString> secret = GoogleOAuth::clientSecret())
        form.append({QStringLiteral("client_secret"), *secret});
    return form;
}

} // namespace

bool isExpired(const OAuthTokenSet &tokens, Date now)
{
    // The margin leaves a token time to reach the mail server before it lapses. Stored expiries
    // are the full ones, so the margin is taken off only here.
    return now >= tokens.expiry.addingSeconds(-60);
}

namespace OAuthTokens {

QCoro::Task<OAuthTokenSet> validAccessToken(OAuthProvider provider, OAuthTokenSet tokens)
{
    if (!isExpired(tokens, OAuthProviderSettings::now()))
        co_return tokens;
    co_return co_await refresh(provider, std::move(tokens));
}

QCoro::Task<OAuthTokenSet> validAccessTokenFor(MailProvider provider, OAuthTokenSet tokens)
{
    const std::optional<OAuthProvider> issuer = OAuthProviderSettings::tokenIssuer(provider);
    if (!issuer)
        throw MailClientError::authenticationFailed(provider, MailAuthMethod::oauth);
    co_return co_await validAccessToken(*issuer, std::move(tokens));
}

QCoro::Task<OAuthTokenSet> refresh(OAuthProvider provider, OAuthTokenSet tokens)
{
    Form form{{QStringLiteral("client_id"), OAuthProviderSettings::clientID(provider)},
              {QStringLiteral("refresh_token"), tokens.refreshToken},
              {QStringLiteral("grant_type"), QStringLiteral("refresh_token")}};
    if (provider == OAuthProvider::google)
        form = withClientSecret(std::move(form));
    else
        form.append({QStringLiteral("scope"), OAuthProviderSettings::scope(provider)});

    // No stop token is passed, so a refresh ends only by its reply, an error or the time-out.
    const QJsonObject reply = co_await postToken(provider, std::move(form));
    const QJsonValue accessToken = reply.value(QLatin1String("access_token"));
    if (!accessToken.isString())
        OAuthError::throwError(provider, OAuthError::Case::tokenExchangeFailed, tokenError(provider, reply));

    // The record is moved only now because the form and the checks above needed it intact; fields
    // not assigned below carry over.
    OAuthTokenSet refreshed = std::move(tokens);
    refreshed.accessToken = accessToken.toString();
    // The clock is read after the reply has arrived, so the lifetime counts from its receipt.
    refreshed.expiry = OAuthProviderSettings::now().addingSeconds(lifetimeSeconds(reply));
    if (const QJsonValue refreshToken = reply.value(QLatin1String("refresh_token")); refreshToken.isString())
        refreshed.refreshToken = refreshToken.toString();
    co_return refreshed;
}

QCoro::Task<OAuthTokenSet> exchangeCode(OAuthProvider provider, QString code, QString verifier,
                                            QString redirectURI, std::stop_token stop)
{
    // The verifier must belong to the challenge sent with the authorization request, or the
    // provider refuses the code.
    Form form{{QStringLiteral("client_id"), OAuthProviderSettings::clientID(provider)},
              {QStringLiteral("code"), code},
              {QStringLiteral("code_verifier"), verifier},
              {QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
              {QStringLiteral("redirect_uri"), redirectURI}};
    if (provider == OAuthProvider::google)
        form = withClientSecret(std::move(form));
    else
        form.append({QStringLiteral("scope"), OAuthProviderSettings::scope(provider)});

    const QJsonObject reply = co_await postToken(provider, std::move(form), stop);
    const QJsonValue accessToken = reply.value(QLatin1String("access_token"));
    if (!accessToken.isString())
        OAuthError::throwError(provider, OAuthError::Case::tokenExchangeFailed, tokenError(provider, reply));
    const QJsonValue refreshToken = reply.value(QLatin1String("refresh_token"));
    // Unlike refresh(), there is no earlier refresh token to fall back on, so a reply without one
    // cannot make a usable record.
    if (!refreshToken.isString())
        OAuthError::throwError(provider, OAuthError::Case::missingRefreshToken);
    const double lifetime = lifetimeSeconds(reply);
    const QJsonValue idToken = reply.value(QLatin1String("id_token"));
    const QJsonValue grantedScope = reply.value(QLatin1String("scope"));

    // A missing ID token and one that yields no address end in the same missingEmail error.
    std::optional<QString> email;
    if (idToken.isString())
        email = OAuthProviderSettings::emailFromIDToken(provider, idToken.toString());
    if (!email)
        OAuthError::throwError(provider, OAuthError::Case::missingEmail);

    OAuthTokenSet tokens;
    tokens.accessToken = accessToken.toString();
    tokens.refreshToken = refreshToken.toString();
    tokens.expiry = OAuthProviderSettings::now().addingSeconds(lifetime);
    tokens.email = text::lowercased(*email);
    tokens.scope = grantedScope.isString() ? grantedScope.toString() : OAuthProviderSettings::scope(provider);
    co_return tokens;
}

QCoro::Task<QJsonObject> postToken(OAuthProvider provider, Form form, std::stop_token stop)
{
    const QUrl endpoint = OAuthProviderSettings::endpoints(provider).token;
    QNetworkRequest request(endpoint);
    request.setTransferTimeout(tokenRequestTimeoutMs);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));

    const std::unique_ptr<QNetworkReply, DeleteLater> reply(networkManager().post(request, encodeForm(form).toUtf8()));
    // A stop may be requested from any thread; the abort itself runs on the reply's own thread.
    const std::stop_callback abortOnStop(stop, [target = reply.get()] {
        QMetaObject::invokeMethod(target, &QNetworkReply::abort, Qt::QueuedConnection);
    });
    co_await qCoro(reply.get()).waitForFinished();

    if (isTransportFailure(reply->error())) {
        // A time-out and an abort give the same network error; only the stop token tells them
        // apart. A reply that finished before the abort took effect is still used.
        if (stop.stop_requested())
            OAuthError::throwError(provider, OAuthError::Case::userCancelled);
        throw MailClientError::networkUnavailable(QStringLiteral("Can't reach ") + endpoint.host()
                                                  + QStringLiteral(". Check your internet connection and try again."));
    }

    const QJsonDocument document = QJsonDocument::fromJson(reply->readAll());
    const QJsonObject object = document.isObject() ? document.object() : QJsonObject();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid() && (status.toInt() < 200 || status.toInt() > 299))
        OAuthError::throwError(provider, OAuthError::Case::tokenExchangeFailed, tokenError(provider, object));
    co_return object;
}

QString encodeForm(const Form &form)
{
    QString body;
    for (const auto &[name, value] : form) {
        // Each pair adds at least its "=", so the body is empty only before the first one. The
        // pairs ("a b", "c/d") and ("e", "f") give "a%20b=c%2Fd&e=f".
        if (!body.isEmpty())
            body.append(QLatin1Char('&'));
        appendEncoded(body, name);
        body.append(QLatin1Char('='));
        appendEncoded(body, value);
    }
    return body;
}

QString tokenError(OAuthProvider provider, const QJsonObject &reply)
{
    const QJsonValue code = reply.value(QLatin1String("error"));
    const QJsonValue description = reply.value(QLatin1String("error_description"));
    QString text = code.isString() ? code.toString() : QStringLiteral("unknown_error");
    if (description.isString())
        text += QStringLiteral(": ") + description.toString();
    // The search covers code and description together, in a lower-cased copy, so the message keeps
    // its own case. "invalid_request" with "client_secret is missing." gets the hint.
    if (provider == OAuthProvider::google && text::lowercased(text).contains(QLatin1String("client_secret")))
        text += clientSecretHint;
    return text;
}

} // namespace OAuthTokens
} // namespace tavix
