/*
 * Supplies what a sign-in needs to know about its provider, the errors it can end with, and the
 * decision on which hosts may receive an access token. A client value is looked up in the secrets
 * store first and in the build's macros second, and an installed test override can replace either
 * source. Overrides sit behind a mutex and are fetched anew by the functions that honour them, so
 * a change takes effect on the next call. Google's and Microsoft's differences are settled by
 * branching on the provider, with errors thrown as the matching subclass.
 */
#include "core/oauth/OAuthProviderSettings.h"

#include "core/model/MailClientError.h"
#include "core/base/TextSemantics.h"
#include "platform/KeychainHelper.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>

#include <memory>
#include <mutex>

// The build's client values (CMake cache options); empty in a default build.
#ifndef TAVIX_GOOGLE_OAUTH_CLIENT_ID
#define TAVIX_GOOGLE_OAUTH_CLIENT_ID ""
#endif
#ifndef TAVIX_GOOGLE_OAUTH_CLIENT_SECRET
#define TAVIX_GOOGLE_OAUTH_CLIENT_SECRET ""
#endif
#ifndef TAVIX_MICROSOFT_OAUTH_CLIENT_ID
#define TAVIX_MICROSOFT_OAUTH_CLIENT_ID ""
#endif

namespace tavix {
namespace {

// Values are filed in the secrets store under these names, so a renamed key would no longer find
// what was saved under the old one.
const QString googleClientIDKey = QStringLiteral("google.oauth.clientID");
const QString googleClientSecretKey = QStringLiteral("google.oauth.clientSecret");
const QString microsoftClientIDKey = QStringLiteral("microsoft.oauth.clientID");

// The Google account page that lists the applications with access to the account.
const QString googlePermissionsPage = QStringLiteral("myaccount.google.com/permissions");

std::mutex overridesMutex;
// Null means that no overrides are installed. The set is const and is swapped as a whole, so a
// reader never sees one half changed.
std::shared_ptr<const OAuthTestOverrides> installedOverrides;

// Returns a shared copy, which keeps the set alive for the caller even if it is replaced or
// cleared meanwhile. The lock ends with this call, so a hook runs without it and may itself call
// functions that take it.
std::shared_ptr<const OAuthTestOverrides> overrides()
{
    std::lock_guard lock(overridesMutex);
    return installedOverrides;
}

bool isLoopbackHost(const QString &host)
{
    // QHostAddress parses literal addresses and resolves no names, so "localhost" needs a test of
    // its own.
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

// A stand-in endpoint may drop TLS only when it stays on this machine.
bool acceptableTestEndpoint(const QUrl &url)
{
    if (!url.isValid())
        return false;
    if (url.scheme() == QLatin1String("https"))
        return true;
    return url.scheme() == QLatin1String("http") && isLoopbackHost(url.host());
}

// An absent pair is acceptable because the real endpoints then stay in use. With a pair present,
// one unacceptable URL rejects both.
bool acceptableTestEndpoints(const std::optional<OAuthEndpoints> &endpoints)
{
    return !endpoints || (acceptableTestEndpoint(endpoints->authorization) && acceptableTestEndpoint(endpoints->token));
}

OAuthBuildSettings buildSettings()
{
    if (const auto installed = overrides(); installed && installed->buildSettings)
        return *installed->buildSettings;
    return OAuthBuildSettings{QStringLiteral(TAVIX_GOOGLE_OAUTH_CLIENT_ID), QStringLiteral(TAVIX_GOOGLE_OAUTH_CLIENT_SECRET),
                              QStringLiteral(TAVIX_MICROSOFT_OAUTH_CLIENT_ID)};
}

// An installed hook has the final word: when it returns nothing, the keychain is not asked.
std::optional<QString> readSecret(const QString &name)
{
    if (const auto installed = overrides(); installed && installed->readSecret)
        return installed->readSecret(name);
    return KeychainHelper::secret(name);
}

// A stored value counts only when something is left after trimming.
std::optional<QString> storedSetting(const QString &name)
{
    const std::optional<QString> stored = readSecret(name);
    if (!stored)
        return std::nullopt;
    QString trimmed = text::trimmedWhitespaceAndNewlines(*stored);
    // Blank text counts as absent, so the callers fall back to the build's value instead of using
    // an empty one.
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

// Decodes the middle part of a "header.payload.signature" token. Too few parts, bad base64 or JSON
// that is not an object all give nullopt.
std::optional<QJsonObject> idTokenPayload(const QString &idToken)
{
    const QStringList pieces = idToken.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    if (pieces.size() < 2)
        return std::nullopt;
    QByteArray payload = pieces.at(1).toUtf8();
    // Tokens use the base64url alphabet without padding. Both are turned into standard base64 for
    // the strict decoding below: a payload of 10 characters gets two "=" and becomes 12 long.
    payload.replace('-', '+').replace('_', '/');
    while (payload.size() % 4 != 0)
        payload.append('=');
    const QByteArray::FromBase64Result decoded =
        QByteArray::fromBase64Encoding(payload, QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    // Malformed JSON yields a null document, which fails the isObject() test too.
    const QJsonDocument document = QJsonDocument::fromJson(*decoded);
    if (!document.isObject())
        return std::nullopt;
    return document.object();
}

} // namespace

// ---- Errors ------------------------------------------------------------------------------------

OAuthError::OAuthError(OAuthProvider provider, Case errorCase, QString detail)
    : m_provider(provider), m_case(errorCase), m_detail(std::move(detail))
{
    // Built in the body because errorDescription() reads the members initialised above. Keeping
    // the bytes in a member lets what() return a pointer that lives as long as the exception.
    m_what = errorDescription().toUtf8();
}

QString OAuthError::errorDescription() const
{
    const bool google = m_provider == OAuthProvider::google;
    switch (m_case) {
    // This sentence names no provider, since the failure is thrown as Google's during a Microsoft
    // sign-in as well.
    case Case::listenerFailed:
        return QStringLiteral("Could not start the local sign-in listener. ") + m_detail;
    case Case::authorizationFailed:
        return (google ? QStringLiteral("Google denied the sign-in request. ")
                       : QStringLiteral("Microsoft denied the sign-in request. "))
            + m_detail;
    case Case::tokenExchangeFailed:
        return (google ? QStringLiteral("Could not complete Google sign-in. ")
                       : QStringLiteral("Could not complete Microsoft sign-in. "))
            + m_detail;
    case Case::browserOpenFailed:
        return google ? QStringLiteral("Could not open the browser to sign in with Google.")
                      : QStringLiteral("Could not open the browser to sign in with Microsoft.");
    case Case::userCancelled:
        return google ? QStringLiteral("Google sign-in was cancelled.") : QStringLiteral("Microsoft sign-in was cancelled.");
    case Case::missingRefreshToken:
        return google ? QStringLiteral("Google did not return a refresh token. Remove app access at ")
                + googlePermissionsPage + QStringLiteral(" and try again.")
                      : QStringLiteral("Microsoft did not return a refresh token. Try signing in again.");
    case Case::missingEmail:
        return google ? QStringLiteral("Could not read the Google account email address.")
                      : QStringLiteral("Could not read the Microsoft account email address.");
    }
    // Reached only with a value outside the enumeration. Leaving out a default lets the compiler
    // warn when a new case has no sentence.
    return m_detail;
}

void OAuthError::throwError(OAuthProvider provider, Case errorCase, QString detail)
{
    // The subclass constructor sets the provider, so a listener failure during a Microsoft sign-in
    // reports provider() as google. Catch handlers that compare the provider must allow for this.
    if (provider == OAuthProvider::microsoft && errorCase != Case::listenerFailed)
        throw MicrosoftOAuthError(errorCase, std::move(detail));
    throw GoogleOAuthError(errorCase, std::move(detail));
}

// ---- Provider settings -------------------------------------------------------------------------

namespace OAuthProviderSettings {

OAuthEndpoints endpoints(OAuthProvider provider)
{
    // Each provider is replaced separately: with only googleEndpoints set, Microsoft still gets
    // its real URLs.
    if (const auto installed = overrides()) {
        const auto &replaced = provider == OAuthProvider::google ? installed->googleEndpoints : installed->microsoftEndpoints;
        if (replaced)
            return *replaced;
    }
    static const OAuthEndpoints google{QUrl(QStringLiteral("https://accounts.google.com/o/oauth2/v2/auth")),
                                       QUrl(QStringLiteral("https://oauth2.googleapis.com/token"))};
    static const OAuthEndpoints microsoft{
        QUrl(QStringLiteral("https://login.microsoftonline.com/common/oauth2/v2.0/authorize")),
        QUrl(QStringLiteral("https://login.microsoftonline.com/common/oauth2/v2.0/token"))};
    return provider == OAuthProvider::google ? google : microsoft;
}

QString scope(OAuthProvider provider)
{
    switch (provider) {
    case OAuthProvider::google:
        return QStringLiteral("https://mail.google.com/ openid email profile");
    // The offline_access scope is how Microsoft is asked for a refresh token; Google is asked
    // through access_type in the authorization URL instead.
    case OAuthProvider::microsoft:
        return QStringLiteral("https://outlook.office.com/IMAP.AccessAsUser.All https://outlook.office.com/SMTP.Send "
                              "offline_access openid email profile");
    }
    return {};
}

QString clientID(OAuthProvider provider)
{
    return provider == OAuthProvider::google ? GoogleOAuth::clientID() : MicrosoftOAuth::clientID();
}

std::optional<QString> emailFromIDToken(OAuthProvider provider, const QString &idToken)
{
    const std::optional<QJsonObject> payload = idTokenPayload(idToken);
    if (!payload)
        return std::nullopt;
    // Google's email claim is taken as it stands, provided it is a string.
    if (provider == OAuthProvider::google) {
        const QJsonValue email = payload->value(QLatin1String("email"));
        return email.isString() ? std::optional(email.toString()) : std::nullopt;
    }
    for (const char *claim : {"email", "preferred_username", "upn"}) {
        const QJsonValue value = payload->value(QLatin1String(claim));
        if (value.isString() && value.toString().contains(QLatin1Char('@')))
            return value.toString();
    }
    return std::nullopt;
}

std::optional<OAuthProvider> tokenIssuer(MailProvider provider)
{
    switch (provider) {
    case MailProvider::gmail:
        return OAuthProvider::google;
    case MailProvider::outlook:
        return OAuthProvider::microsoft;
    // These are listed instead of a default, so that the compiler can point out a new mail service
    // that nobody has decided on.
    case MailProvider::icloud:
    case MailProvider::yahoo:
    case MailProvider::custom:
        break;
    }
    return std::nullopt;
}

bool mayReceiveAccessToken(MailProvider provider, const QString &host)
{
    // Host names ignore case, and the lists below are lower-case, so " IMAP.Gmail.com " is
    // compared as "imap.gmail.com".
    const QString wanted = text::lowercased(text::trimmedWhitespaceAndNewlines(host));
    if (wanted.isEmpty())
        return false;
    // The extra hosts apply only to services that have a token issuer; an iCloud, Yahoo or custom
    // account is refused even for a listed host.
    if (const auto installed = overrides(); installed && tokenIssuer(provider)
        && installed->tokenHosts.contains(wanted, Qt::CaseInsensitive))
        return true;
    static const QStringList googleHosts{QStringLiteral("imap.gmail.com"), QStringLiteral("pop.gmail.com"),
                                         QStringLiteral("smtp.gmail.com")};
    static const QStringList microsoftHosts{QStringLiteral("outlook.office365.com"), QStringLiteral("outlook.office.com"),
                                            QStringLiteral("smtp.office365.com"),
                                            QStringLiteral("smtp-mail.outlook.com")};
    // The whole name must match, not its ending: "imap.gmail.com.example.org" is refused, and so
    // is a Google host for an Outlook account.
    switch (provider) {
    case MailProvider::gmail:
        return googleHosts.contains(wanted);
    case MailProvider::outlook:
        return microsoftHosts.contains(wanted);
    case MailProvider::icloud:
    case MailProvider::yahoo:
    case MailProvider::custom:
        break;
    }
    return false;
}

void requireTokenRecipient(MailProvider provider, const QString &host)
{
    // The host is trimmed for the message but keeps its case, so the user recognises what was
    // typed in the settings.
    if (!mayReceiveAccessToken(provider, host))
        throw MailClientError::protocolError(
            QStringLiteral("This account's sign-in can only be sent to its provider's own mail servers, not to ")
            + text::trimmedWhitespaceAndNewlines(host) + QStringLiteral(". Check the account's server settings."));
}

// Token lifetimes must be measured with this clock and not with Date::now() directly, or a test's
// clock would have no effect on them.
Date now()
{
    if (const auto installed = overrides(); installed && installed->now)
        return installed->now();
    return Date::now();
}

std::optional<QByteArray> randomBytes(qsizetype count)
{
    if (const auto installed = overrides(); installed && installed->randomBytes)
        return installed->randomBytes(count);
    // The buffer can start uninitialised because generate() overwrites every byte from begin to
    // end.
    QByteArray bytes(count, Qt::Uninitialized);
    // The system generator reads the kernel's source (getrandom); it does not fall back to a
    // seeded sequence.
    QRandomGenerator::system()->generate(bytes.begin(), bytes.end());
    return bytes;
}

void setTestOverrides(OAuthTestOverrides replacement)
{
    // An unacceptable pair is dropped silently and the provider's real endpoints stay in force, so
    // a test with a mistyped URL would address the real server.
    if (!acceptableTestEndpoints(replacement.googleEndpoints))
        replacement.googleEndpoints.reset();
    if (!acceptableTestEndpoints(replacement.microsoftEndpoints))
        replacement.microsoftEndpoints.reset();
    for (QString &host : replacement.tokenHosts)
        host = text::lowercased(host);
    // The set is completed before the lock is taken and must not change afterwards, since readers
    // share it without locking. It replaces the previous set entirely; nothing is merged.
    auto shared = std::make_shared<const OAuthTestOverrides>(std::move(replacement));
    std::lock_guard lock(overridesMutex);
    installedOverrides = std::move(shared);
}

void clearTestOverrides()
{
    // A caller that already fetched the set keeps using its own copy until it lets go of it.
    std::lock_guard lock(overridesMutex);
    installedOverrides.reset();
}

} // namespace OAuthProviderSettings

// ---- Client settings ---------------------------------------------------------------------------

namespace GoogleOAuth {

QString clientID()
{
    // The store is read on every call with no caching, so a changed identifier applies to the next
    // request.
    if (auto stored = storedSetting(googleClientIDKey))
        return *stored;
    return text::trimmedWhitespaceAndNewlines(buildSettings().googleClientID);
}

// Returns nullopt, never an empty string, so a caller can tell from has_value() alone whether
// there is a secret to send.
std::optional<QString> clientSecret()
{
    if (auto stored = storedSetting(googleClientSecretKey))
        return stored;
    QString embedded = embeddedClientSecret();
    if (embedded.isEmpty())
        return std::nullopt;
    return embedded;
}

void setClientSecret(const std::optional<QString> &secret)
{
    const QString trimmed = secret ? text::trimmedWhitespaceAndNewlines(*secret) : QString();
    // Fetched once, so the whole call works with the same set of overrides.
    const auto installed = overrides();
    // Removing the stored secret does not necessarily leave Google without one: clientSecret()
    // then falls back to the build's.
    if (trimmed.isEmpty()) {
        if (installed && installed->deleteSecret)
            installed->deleteSecret(googleClientSecretKey);
        else
            KeychainHelper::deleteSecret(googleClientSecretKey);
        return;
    }
    try {
        // The argument order differs: the hook takes the name first, KeychainHelper::saveSecret()
        // the value first. Both are strings, so a swap would compile.
        if (installed && installed->saveSecret)
            installed->saveSecret(googleClientSecretKey, trimmed);
        else
            KeychainHelper::saveSecret(trimmed, googleClientSecretKey);
    } catch (const KeychainError &) {
        // The settings form shows whether a secret is usable; a refused save simply leaves none.
    }
}

QString embeddedClientSecret()
{
    return text::trimmedWhitespaceAndNewlines(buildSettings().googleClientSecret);
}

// Looks at the build's value alone, whereas hasUsableSecret() also counts a stored one.
bool hasEmbeddedSecret()
{
    return !embeddedClientSecret().isEmpty();
}

bool hasUsableSecret()
{
    return clientSecret().has_value();
}

} // namespace GoogleOAuth

namespace MicrosoftOAuth {

QString clientID()
{
    if (auto stored = storedSetting(microsoftClientIDKey))
        return *stored;
    return text::trimmedWhitespaceAndNewlines(buildSettings().microsoftClientID);
}

} // namespace MicrosoftOAuth

} // namespace tavix
