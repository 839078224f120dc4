#pragma once

// What Google and Microsoft sign-in share: each provider's endpoints, scopes and client settings,
// the sign-in errors with the sentences the user sees, the reading of the address in an ID token,
// and which servers may ever receive an account's access token.

#include "core/base/Date.h"
#include "core/model/MailAccount.h"

#include <QByteArray>
#include <QException>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

namespace tavix {

enum class OAuthProvider { google, microsoft };

// A failed sign-in or token request of one provider. The description is the complete sentence for
// the user: the case's fixed sentence, followed by the detail text where the case carries one.
class OAuthError : public QException {
public:
    enum class Case {
        listenerFailed,
        authorizationFailed,
        tokenExchangeFailed,
        browserOpenFailed,
        userCancelled,
        missingRefreshToken,
        missingEmail,
    };

    OAuthProvider provider() const { return m_provider; }
    Case errorCase() const { return m_case; }
    // The detail of listenerFailed, authorizationFailed and tokenExchangeFailed; empty otherwise.
    const QString &detail() const { return m_detail; }
    QString errorDescription() const;

    // Throws the provider's own error type. The loopback listener's failures are Google's for
    // both providers, so listenerFailed is always thrown as a GoogleOAuthError.
    [[noreturn]] static void throwError(OAuthProvider provider, Case errorCase, QString detail = {});

    const char *what() const noexcept override { return m_what.constData(); }
    OAuthError *clone() const override { return new OAuthError(*this); }
    void raise() const override { throw *this; }

    friend bool operator==(const OAuthError &a, const OAuthError &b)
    {
        return a.m_provider == b.m_provider && a.m_case == b.m_case && a.m_detail == b.m_detail;
    }

protected:
    OAuthError(OAuthProvider provider, Case errorCase, QString detail);

private:
    OAuthProvider m_provider;
    Case m_case;
    QString m_detail;
    QByteArray m_what;
};

class GoogleOAuthError final : public OAuthError {
public:
    static GoogleOAuthError listenerFailed(QString detail) { return {Case::listenerFailed, std::move(detail)}; }
    static GoogleOAuthError authorizationFailed(QString detail) { return {Case::authorizationFailed, std::move(detail)}; }
    static GoogleOAuthError tokenExchangeFailed(QString detail) { return {Case::tokenExchangeFailed, std::move(detail)}; }
    static GoogleOAuthError browserOpenFailed() { return {Case::browserOpenFailed, {}}; }
    static GoogleOAuthError userCancelled() { return {Case::userCancelled, {}}; }
    static GoogleOAuthError missingRefreshToken() { return {Case::missingRefreshToken, {}}; }
    static GoogleOAuthError missingEmail() { return {Case::missingEmail, {}}; }

    GoogleOAuthError *clone() const override { return new GoogleOAuthError(*this); }
    void raise() const override { throw *this; }

private:
    friend class OAuthError;
    GoogleOAuthError(Case errorCase, QString detail) : OAuthError(OAuthProvider::google, errorCase, std::move(detail)) {}
};

// Microsoft's sign-in has no listener failure of its own (the listener reports Google's).
class MicrosoftOAuthError final : public OAuthError {
public:
    static MicrosoftOAuthError authorizationFailed(QString detail) { return {Case::authorizationFailed, std::move(detail)}; }
    static MicrosoftOAuthError tokenExchangeFailed(QString detail) { return {Case::tokenExchangeFailed, std::move(detail)}; }
    static MicrosoftOAuthError browserOpenFailed() { return {Case::browserOpenFailed, {}}; }
    static MicrosoftOAuthError userCancelled() { return {Case::userCancelled, {}}; }
    static MicrosoftOAuthError missingRefreshToken() { return {Case::missingRefreshToken, {}}; }
    static MicrosoftOAuthError missingEmail() { return {Case::missingEmail, {}}; }

    MicrosoftOAuthError *clone() const override { return new MicrosoftOAuthError(*this); }
    void raise() const override { throw *this; }

private:
    friend class OAuthError;
    MicrosoftOAuthError(Case errorCase, QString detail)
        : OAuthError(OAuthProvider::microsoft, errorCase, std::move(detail))
    {
    }
};

struct OAuthEndpoints {
    QUrl authorization;
    QUrl token;
};

// The client values a build carries: empty unless whoever registered the application with the
// providers configured them (CMake cache options), so a default build acts as a public client.
struct OAuthBuildSettings {
    QString googleClientID;
    QString googleClientSecret;
    QString microsoftClientID;
};

namespace OAuthProviderSettings {

OAuthEndpoints endpoints(OAuthProvider provider);
// The requested scopes, one space between items.
QString scope(OAuthProvider provider);
// The client identifier of the provider, read from the secrets store at every use.
QString clientID(OAuthProvider provider);
// The address in an ID token's payload by the provider's rules; the signature is not checked,
// since the token comes straight from the token endpoint over TLS.
std::optional<QString> emailFromIDToken(OAuthProvider provider, const QString &idToken);

// The provider that issues and refreshes the tokens of an OAuth account: Google for Gmail,
// Microsoft for Outlook, none for any other mail service.
std::optional<OAuthProvider> tokenIssuer(MailProvider provider);
// Whether a session may send an access token of an account of this mail service to this host:
// only to the service's own IMAP, POP3 and SMTP servers, so a token never reaches a third party.
bool mayReceiveAccessToken(MailProvider provider, const QString &host);
// Called by every XOAUTH2 sign-in before the token is written: throws MailClientError (protocolError)
// naming the host when the token may not go there.
void requireTokenRecipient(MailProvider provider, const QString &host);

// The current time for token lifetimes, and secure random bytes (none when the system could not
// produce them).
Date now();
std::optional<QByteArray> randomBytes(qsizetype count);

} // namespace OAuthProviderSettings

namespace GoogleOAuth {

// The stored "google.oauth.clientID" trimmed, else the build's identifier.
QString clientID();
// The stored "google.oauth.clientSecret" trimmed, else the build's secret; none when neither is
// set, and Google sign-in then runs as a public client with PKCE alone.
std::optional<QString> clientSecret();
// Stores the trimmed secret, or removes the stored one when the text is absent or blank. A
// failure of the keychain is ignored.
void setClientSecret(const std::optional<QString> &secret);
QString embeddedClientSecret();
bool hasEmbeddedSecret();
bool hasUsableSecret();

} // namespace GoogleOAuth

namespace MicrosoftOAuth {

// The stored "microsoft.oauth.clientID" trimmed, else the build's identifier. Microsoft sign-in
// never uses a client secret.
QString clientID();

} // namespace MicrosoftOAuth

// Tests only: stand-ins for the providers' servers (plain http only on a loopback host), the
// random source, the clock, the build's client values and the secrets store, plus extra hosts
// allowed to receive tokens (a local test server).
struct OAuthTestOverrides {
    std::optional<OAuthEndpoints> googleEndpoints;
    std::optional<OAuthEndpoints> microsoftEndpoints;
    std::function<std::optional<QByteArray>(qsizetype count)> randomBytes;
    std::function<Date()> now;
    std::optional<OAuthBuildSettings> buildSettings;
    std::function<std::optional<QString>(const QString &name)> readSecret;
    std::function<void(const QString &name, const QString &value)> saveSecret;
    std::function<void(const QString &name)> deleteSecret;
    QStringList tokenHosts;
};

namespace OAuthProviderSettings {
void setTestOverrides(OAuthTestOverrides overrides);
void clearTestOverrides();
} // namespace OAuthProviderSettings

} // namespace tavix
