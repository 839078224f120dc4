#include "FakeOAuthServer.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QUrlQuery>

#include <chrono>
#include <deque>
#include <stdexcept>

namespace tavix::test {

namespace {

struct QueuedReply {
    int status;
    QByteArray body;
    QByteArray contentType;
};

// What the authorization request promised, kept so the token request can be held to the same
// values.
struct Grant {
    QString challenge;
    QString redirectURI;
    QString clientID;
    QString scope;
};

QMap<QString, QString> decodedPairs(const QString &encoded)
{
    // A name that occurs twice keeps its last value. QUrlQuery does not read a plus sign as a
    // space, so a space has to arrive as %20.
    QMap<QString, QString> pairs;
    const QUrlQuery query(encoded);
    for (const auto &[name, value] : query.queryItems(QUrl::FullyDecoded))
        pairs.insert(name, value);
    return pairs;
}

QByteArray base64Url(const QByteArray &bytes)
{
    // PKCE challenges and JWT parts both use the URL-safe alphabet without padding.
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 302:
        return "Found";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 404:
        return "Not Found";
    // Queued replies may carry other statuses, such as 503; clients go by the number, so a filler
    // phrase will do.
    default:
        return "Status";
    }
}

} // namespace

// Shared by the server thread and the test's thread, so access needs the mutex. handle() takes it
// once for the whole request; the endpoint methods run with it held and must not lock it again,
// since std::mutex is not recursive.
struct FakeOAuthServer::State {
    mutable std::mutex mutex;
    Redirect redirect = Redirect::code;
    QJsonObject idTokenClaims{{QStringLiteral("email"), QStringLiteral("user@example.test")}};
    std::deque<QueuedReply> queued;
    QMap<QString, Grant> grants;           // by authorization code, single use
    QMap<QString, QString> refreshTokens;  // refresh token to address
    QMap<QString, QString> activeTokens;   // access token to address
    // Only tokens handed out by the token endpoint, in order; those added by a test are not
    // listed.
    QStringList issued;
    QList<OAuthServerRequest> requests;
    // Mistakes in the client's protocol, kept so a test can notice them even if the client hides
    // the error reply. An unknown code or refresh token is not entered here.
    QStringList failures;
    // Numbers codes and tokens alike, so a first sign-in gets code-1, then access-2 and refresh-2.
    int counter = 0;

    struct Reply {
        int status = 200;
        QByteArray body;
        QByteArray contentType = "application/json";
        QByteArray location;
    };

    Reply handle(const OAuthServerRequest &request);
    Reply authorize(const OAuthServerRequest &request);
    Reply token(const OAuthServerRequest &request);
    Reply introspect(const OAuthServerRequest &request);
};

namespace {

using Reply = FakeOAuthServer::State::Reply;

Reply json(int status, const QJsonObject &object)
{
    return Reply{status, QJsonDocument(object).toJson(QJsonDocument::Compact), "application/json", {}};
}

Reply oauthError(const QString &code, const QString &description)
{
    return json(400, {{QStringLiteral("error"), code}, {QStringLiteral("error_description"), description}});
}

} // namespace

Reply FakeOAuthServer::State::handle(const OAuthServerRequest &request)
{
    std::lock_guard lock(mutex);
    // Recorded before dispatch, so requests that end in an error or a 404 are listed too.
    requests.append(request);
    if (request.method == "GET" && request.path == QLatin1String("/authorize"))
        return authorize(request);
    if (request.method == "POST" && request.path == QLatin1String("/token"))
        return token(request);
    if (request.method == "POST" && request.path == QLatin1String("/introspect"))
        return introspect(request);
    return json(404, {{QStringLiteral("error"), QStringLiteral("not_found")}});
}

Reply FakeOAuthServer::State::authorize(const OAuthServerRequest &request)
{
    const auto &q = request.query;
    const QString redirectURI = q.value(QStringLiteral("redirect_uri"));
    // The colon after the host demands an explicit port, as a client listening on a temporary
    // loopback port would send.
    const bool loopbackRedirect = redirectURI.startsWith(QLatin1String("http://127.0.0.1:"))
        || redirectURI.startsWith(QLatin1String("http://localhost:"));
    // The state parameter must be present but may be empty; the challenge and client id must have
    // a value.
    if (q.value(QStringLiteral("response_type")) != QLatin1String("code")
        || q.value(QStringLiteral("code_challenge_method")) != QLatin1String("S256")
        || q.value(QStringLiteral("code_challenge")).isEmpty() || q.value(QStringLiteral("client_id")).isEmpty()
        || !q.contains(QStringLiteral("state")) || !loopbackRedirect) {
        failures.append(QStringLiteral("malformed authorization request"));
        return oauthError(QStringLiteral("invalid_request"), QStringLiteral("malformed authorization request"));
    }

    const QString code = QStringLiteral("code-%1").arg(++counter);
    // The grant is stored whatever redirect is chosen below, so a code that never reaches the
    // client still exists and has used up a number.
    grants.insert(code, Grant{q.value(QStringLiteral("code_challenge")), redirectURI, q.value(QStringLiteral("client_id")),
                              q.value(QStringLiteral("scope"))});
    const QString state = q.value(QStringLiteral("state"));
    QList<std::pair<QString, QString>> items;
    switch (redirect) {
    case Redirect::code:
        items = {{QStringLiteral("code"), code}, {QStringLiteral("state"), state}};
        break;
    case Redirect::wrongState:
        items = {{QStringLiteral("code"), code}, {QStringLiteral("state"), QStringLiteral("forged-state")}};
        break;
    // Leaves the list empty, and the redirect URI then goes back exactly as the client sent it.
    case Redirect::noQuery:
        break;
    case Redirect::accessDenied:
        items = {{QStringLiteral("error"), QStringLiteral("access_denied")}, {QStringLiteral("state"), state}};
        break;
    case Redirect::otherError:
        items = {{QStringLiteral("error"), QStringLiteral("invalid_scope")},
                 {QStringLiteral("error_description"), QStringLiteral("The scope is not allowed.")},
                 {QStringLiteral("state"), state}};
        break;
    case Redirect::noCode:
        items = {{QStringLiteral("state"), state}};
        break;
    // The code sent along is a live one, so a client that overlooks the error could really redeem
    // it.
    case Redirect::errorAndCode:
        items = {{QStringLiteral("error"), QStringLiteral("server_error")},
                 {QStringLiteral("code"), code},
                 {QStringLiteral("state"), state}};
        break;
    }
    QUrl location(redirectURI);
    if (!items.isEmpty()) {
        QUrlQuery query;
        query.setQueryItems(items);
        // setQuery replaces any query the redirect URI already had.
        location.setQuery(query);
    }
    return Reply{302, {}, "text/plain", location.toEncoded()};
}

Reply FakeOAuthServer::State::token(const OAuthServerRequest &request)
{
    // A queued reply is sent before the form is looked at: nothing is checked, no grant is spent
    // and no token is issued. After a queued 503, a retry with the same code can therefore still
    // succeed.
    if (!queued.empty()) {
        QueuedReply next = queued.front();
        queued.pop_front();
        return Reply{next.status, next.body, next.contentType, {}};
    }
    const auto &form = request.form;
    if (request.headers.value("content-type") != "application/x-www-form-urlencoded") {
        failures.append(QStringLiteral("token request without a form content type"));
        return oauthError(QStringLiteral("invalid_request"), QStringLiteral("expected a form"));
    }
    const QString grantType = form.value(QStringLiteral("grant_type"));
    QString email;
    QString scope;
    if (grantType == QLatin1String("authorization_code")) {
        const auto grant = grants.find(form.value(QStringLiteral("code")));
        if (grant == grants.end())
            return oauthError(QStringLiteral("invalid_grant"), QStringLiteral("unknown or used code"));
        // Copied first, because erasing invalidates the iterator. The code is spent before the
        // checks below, so a failed verifier or a mismatch uses it up as well.
        const Grant issuedFor = *grant;
        grants.erase(grant);
        // Hashing the verifier must give the challenge stored at authorization, which shows that
        // both requests come from the same client.
        if (s256Challenge(form.value(QStringLiteral("code_verifier"))) != issuedFor.challenge) {
            failures.append(QStringLiteral("PKCE verifier does not match the challenge"));
            return oauthError(QStringLiteral("invalid_grant"), QStringLiteral("PKCE verification failed"));
        }
        if (form.value(QStringLiteral("redirect_uri")) != issuedFor.redirectURI
            || form.value(QStringLiteral("client_id")) != issuedFor.clientID) {
            failures.append(QStringLiteral("token request differs from the authorization request"));
            return oauthError(QStringLiteral("invalid_grant"), QStringLiteral("redirect_uri or client_id mismatch"));
        }
        email = idTokenClaims.value(QStringLiteral("email")).toString();
        // Some identity tokens name the user only in preferred_username. With neither claim the
        // address is empty, and tokens are issued all the same.
        if (email.isEmpty())
            email = idTokenClaims.value(QStringLiteral("preferred_username")).toString();
        scope = issuedFor.scope;
    } else if (grantType == QLatin1String("refresh_token")) {
        // Looked up but not removed, so a refresh token can be used repeatedly, and the reply to a
        // refresh carries no new one.
        const auto known = refreshTokens.constFind(form.value(QStringLiteral("refresh_token")));
        if (known == refreshTokens.cend())
            return oauthError(QStringLiteral("invalid_grant"), QStringLiteral("Token has been expired or revoked."));
        email = *known;
    } else {
        return oauthError(QStringLiteral("unsupported_grant_type"), grantType);
    }

    const int serial = ++counter;
    const QString accessToken = QStringLiteral("access-%1").arg(serial);
    // Introspection reports this address in lower case, whatever the case in the claims; the
    // refresh token keeps the original spelling.
    activeTokens.insert(accessToken, email.toLower());
    issued.append(accessToken);
    // The lifetime is only announced: nothing here makes an access token lapse.
    QJsonObject reply{{QStringLiteral("access_token"), accessToken},
                      {QStringLiteral("token_type"), QStringLiteral("Bearer")},
                      {QStringLiteral("expires_in"), 3599}};
    // Only a code exchange returns a refresh token, an id token and the scope. A refresh gets just
    // the access token, its type and its lifetime.
    if (grantType == QLatin1String("authorization_code")) {
        const QString refreshToken = QStringLiteral("refresh-%1").arg(serial);
        refreshTokens.insert(refreshToken, email);
        reply.insert(QStringLiteral("refresh_token"), refreshToken);
        reply.insert(QStringLiteral("id_token"), unsignedJwt(idTokenClaims));
        reply.insert(QStringLiteral("scope"), scope);
    }
    return json(200, reply);
}

Reply FakeOAuthServer::State::introspect(const OAuthServerRequest &request)
{
    const auto active = activeTokens.constFind(request.form.value(QStringLiteral("token")));
    // An unknown token is a normal answer with status 200 and active set to false, not an HTTP
    // error.
    if (active == activeTokens.cend())
        return json(200, {{QStringLiteral("active"), false}});
    return json(200, {{QStringLiteral("active"), true}, {QStringLiteral("email"), *active}});
}

namespace {

// Reads one request per connection and answers it with "Connection: close".
void serveConnection(QTcpSocket *socket, std::shared_ptr<FakeOAuthServer::State> state)
{
    // A request may arrive in several pieces, so the buffer outlives a single readyRead call; each
    // call appends and starts parsing again from the beginning.
    auto buffer = std::make_shared<QByteArray>();
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, state, buffer] {
        buffer->append(socket->readAll());
        const qsizetype headEnd = buffer->indexOf("\r\n\r\n");
        if (headEnd < 0)
            return;
        const QList<QByteArray> lines = buffer->left(headEnd).split('\n');
        OAuthServerRequest request;
        // value() yields an empty array for a missing part, so a malformed request line ends in a
        // 404 instead of an out-of-range access.
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        request.method = requestLine.value(0);
        const QUrl target(QString::fromUtf8(requestLine.value(1)));
        request.path = target.path();
        // The query is split while still encoded and decoded afterwards, so a %26 inside a value
        // does not start a new pair.
        request.query = decodedPairs(target.query(QUrl::FullyEncoded));
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines.at(i).indexOf(':');
            // Names are lowered because HTTP header names ignore case and the lookups use lower
            // case. Trimming also removes the carriage return left by splitting at the line feed.
            if (colon > 0)
                request.headers.insert(lines.at(i).left(colon).trimmed().toLower(), lines.at(i).mid(colon + 1).trimmed());
        }
        const qsizetype length = request.headers.value("content-length", "0").toLongLong();
        // Waits for the whole body. With the blank line at offset 120 and a length of 30, 154
        // bytes are needed: the head, four bytes of separator and the body.
        if (buffer->size() < headEnd + 4 + length)
            return;
        request.body = buffer->mid(headEnd + 4, length);
        if (request.headers.value("content-type").startsWith("application/x-www-form-urlencoded"))
            request.form = decodedPairs(QString::fromUtf8(request.body));
        // Emptied so that a later readyRead does not answer the same request twice.
        buffer->clear();

        const Reply reply = state->handle(request);
        QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n";
        if (!reply.location.isEmpty())
            head += "Location: " + reply.location + "\r\n";
        head += "Content-Type: " + reply.contentType + "\r\nContent-Length: " + QByteArray::number(reply.body.size())
            + "\r\nConnection: close\r\n\r\n";
        socket->write(head + reply.body);
        // Closes only after the pending reply has been written.
        socket->disconnectFromHost();
    });
    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
}

} // namespace

FakeOAuthServer::FakeOAuthServer(quint16 port) : m_state(std::make_shared<State>()), m_thread(std::make_unique<QThread>())
{
    m_thread->setObjectName(QStringLiteral("FakeOAuthServer"));
    m_thread->start();
    // The server must be created in the thread that runs its event loop, so the work is posted to
    // an object living there. The blocking call also keeps the captured references valid and has
    // the port ready when the constructor goes on.
    auto *context = new QObject;
    context->moveToThread(m_thread.get());
    QString error;
    QMetaObject::invokeMethod(
        context,
        [this, context, port, &error] {
            auto *server = new QTcpServer(context);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (!server->listen(QHostAddress::LocalHost, port)) {
                // A fixed port may still be held by someone else, so that error alone is retried,
                // every 100 ms for up to 60 seconds. Port 0 asks for any free port, so its failure
                // is final.
                if (port == 0 || server->serverError() != QAbstractSocket::AddressInUseError
                    || std::chrono::steady_clock::now() > deadline) {
                    error = server->errorString();
                    return;
                }
                QThread::msleep(100);
            }
            m_port = server->serverPort();
            // The handler holds its own reference to the state, so it does not depend on the
            // FakeOAuthServer object while serving.
            QObject::connect(server, &QTcpServer::newConnection, server, [server, state = m_state] {
                while (QTcpSocket *socket = server->nextPendingConnection())
                    serveConnection(socket, state);
            });
        },
        Qt::BlockingQueuedConnection);
    if (m_port == 0) {
        // Deleted in its own thread while the event loop still runs; after quit() the blocking
        // call would never return.
        QMetaObject::invokeMethod(context, [context] { delete context; }, Qt::BlockingQueuedConnection);
        m_thread->quit();
        m_thread->wait();
        throw std::runtime_error("fake OAuth server could not listen: " + error.toStdString());
    }
    // On shutdown the context goes with the thread and takes the server, its child, along,
    // together with the sockets the server owns.
    QObject::connect(m_thread.get(), &QThread::finished, context, &QObject::deleteLater);
}

FakeOAuthServer::~FakeOAuthServer()
{
    m_thread->quit();
    // A QThread must not be destroyed while it runs, so the destructor waits for the loop to end.
    m_thread->wait();
}

QUrl FakeOAuthServer::url(const QString &path) const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path));
}

void FakeOAuthServer::setRedirect(Redirect redirect)
{
    std::lock_guard lock(m_state->mutex);
    m_state->redirect = redirect;
}

void FakeOAuthServer::setIDTokenClaims(const QJsonObject &claims)
{
    std::lock_guard lock(m_state->mutex);
    // Replaces the whole set, so claims left out are gone. The address tied to tokens from later
    // code exchanges changes too.
    m_state->idTokenClaims = claims;
}

void FakeOAuthServer::queueTokenReply(int status, const QByteArray &body, const QByteArray &contentType)
{
    std::lock_guard lock(m_state->mutex);
    // Each entry answers one token request, in the order queued; afterwards the endpoint works
    // normally again.
    m_state->queued.push_back({status, body, contentType});
}

void FakeOAuthServer::addActiveToken(const QString &accessToken, const QString &email)
{
    std::lock_guard lock(m_state->mutex);
    // Stored as given, without the lowering that issued tokens get.
    m_state->activeTokens.insert(accessToken, email);
}

QList<OAuthServerRequest> FakeOAuthServer::requests(const QString &path) const
{
    std::lock_guard lock(m_state->mutex);
    // An empty path selects all requests. The result is a copy, so the caller can go through it
    // while the server keeps recording.
    if (path.isEmpty())
        return m_state->requests;
    QList<OAuthServerRequest> matching;
    for (const OAuthServerRequest &request : m_state->requests) {
        if (request.path == path)
            matching.append(request);
    }
    return matching;
}

QStringList FakeOAuthServer::issuedAccessTokens() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->issued;
}

QStringList FakeOAuthServer::failures() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->failures;
}

bool FakeBrowser::open(const QUrl &url, bool navigate)
{
    // Noted even when the page is not fetched, so a test can take the URL and play the user
    // itself.
    opened.append(url);
    if (!navigate)
        return true;
    QNetworkRequest request(url);
    // Follows the 302 to the client's own listener, but would refuse a step from https down to
    // http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply *reply = m_network.get(request);
    // The fetch runs in the background and needs the caller's event loop; open() returns before
    // the page is there. A failed fetch also adds an entry, holding whatever body came.
    QObject::connect(reply, &QNetworkReply::finished, reply, [this, reply] {
        pages.append(reply->readAll());
        reply->deleteLater();
    });
    return true;
}

QString s256Challenge(const QString &verifier)
{
    // The S256 method hashes the verifier's text and encodes the raw digest, not its hex form; 32
    // bytes become 43 characters.
    return QString::fromLatin1(base64Url(QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256)));
}

QString unsignedJwt(const QJsonObject &claims)
{
    const QByteArray header = base64Url(R"({"alg":"none","typ":"JWT"})");
    const QByteArray payload = base64Url(QJsonDocument(claims).toJson(QJsonDocument::Compact));
    // The last part is a fixed word, there only to give the token its three dot-separated parts; a
    // client that verifies signatures would reject it.
    return QString::fromLatin1(header + '.' + payload + ".signature");
}

} // namespace tavix::test
