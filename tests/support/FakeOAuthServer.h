#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QNetworkAccessManager>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <mutex>
#include <optional>

class QThread;

namespace tavix::test {

// One HTTP request the fake authorization server received.
struct OAuthServerRequest {
    QByteArray method;
    QString path;
    QMap<QString, QString> query;     // of the target, decoded
    QMap<QString, QString> form;      // of an application/x-www-form-urlencoded body, decoded
    QMap<QByteArray, QByteArray> headers; // names lower-cased
    QByteArray body;
};

// An OAuth authorization server on loopback, playing Google's and Microsoft's part in sign-in
// tests, on a thread of its own so a test may block in a mail session meanwhile:
//  - GET /authorize checks the request like the providers do (response_type, S256, a loopback
//    redirect URI) and redirects the browser to the redirect URI with a code and the state;
//  - POST /token serves the authorization-code grant, verifying the PKCE proof (RFC 7636: the
//    SHA-256 of code_verifier, base64url, must equal the code_challenge), and the refresh grant;
//  - POST /introspect answers token introspection (RFC 7662) for Dovecot's oauth2 password
//    database: {"active": true, "email": ...} for an access token it issued.
class FakeOAuthServer {
public:
    // The fixed loopback port the test Dovecot's oauth2 password database asks for introspection.
    static constexpr quint16 introspectionPort = 11080;

    // What the authorize endpoint answers the next sign-ins with.
    enum class Redirect {
        code,            // code and the right state
        wrongState,      // code and another state
        noQuery,         // the redirect URI without any parameter
        accessDenied,    // error=access_denied and the state
        otherError,      // error=invalid_scope, error_description and the state
        noCode,          // only the state
        errorAndCode,    // error=server_error, a code and the state
    };

    // Port 0 picks a free port; a fixed port busy with another test is waited for (up to 60 s).
    explicit FakeOAuthServer(quint16 port = 0);
    ~FakeOAuthServer();
    FakeOAuthServer(const FakeOAuthServer &) = delete;
    FakeOAuthServer &operator=(const FakeOAuthServer &) = delete;

    quint16 port() const { return m_port; }
    QUrl url(const QString &path) const;
    QUrl authorizeUrl() const { return url(QStringLiteral("/authorize")); }
    QUrl tokenUrl() const { return url(QStringLiteral("/token")); }

    void setRedirect(Redirect redirect);
    // The claims of the ID token the code grant returns (default: {"email": "user@example.test"}).
    void setIDTokenClaims(const QJsonObject &claims);
    // Replies the token endpoint gives before its own behaviour, first in first out.
    void queueTokenReply(int status, const QByteArray &body, const QByteArray &contentType = "application/json");
    // Makes an access token known to introspection (as if this server had issued it).
    void addActiveToken(const QString &accessToken, const QString &email);

    QList<OAuthServerRequest> requests(const QString &path = {}) const;
    // The access tokens issued so far, in order.
    QStringList issuedAccessTokens() const;
    // Checks that failed (a wrong PKCE verifier, a redirect URI or client that differs from the
    // authorization request, a malformed request); empty when every client kept to the protocol.
    QStringList failures() const;

    struct State;

private:
    std::shared_ptr<State> m_state;
    std::unique_ptr<QThread> m_thread;
    quint16 m_port = 0;
};

// The user's browser in sign-in tests: "opens" a URL by fetching it and following redirects, as a
// browser would after the user consented, so the authorization server's redirect reaches the
// sign-in's loopback listener. Lives on the test's main thread.
class FakeBrowser {
public:
    // `navigate` false only records the URL (a user who never finishes).
    bool open(const QUrl &url, bool navigate = true);

    QList<QUrl> opened;
    // The body of the last page each navigation ended on.
    QList<QByteArray> pages;

private:
    QNetworkAccessManager m_network;
};

// The base64url text (no padding) of SHA-256 over the verifier: the S256 challenge, computed here
// independently of the code under test.
QString s256Challenge(const QString &verifier);
// An unsigned JWT carrying the claims, shaped like the providers' ID tokens.
QString unsignedJwt(const QJsonObject &claims);

} // namespace tavix::test
