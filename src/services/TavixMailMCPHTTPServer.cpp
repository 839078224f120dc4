#include "services/TavixMailMCPHTTPServer.h"

#include "platform/Clock.h"
#include "services/FeatureSettings.h"
#include "services/MCPHTTPRequest.h"
#include "services/MailStore.h"
#include "services/OwnerGuard.h"
#include "services/TavixMailMCP.h"
#include "services/TavixMailMCPHandler.h"

#include <QHostAddress>
#include <QLoggingCategory>
#include <QTcpServer>
#include <QTcpSocket>

namespace tavix {

namespace {

Q_LOGGING_CATEGORY(mcpHttpLog, "tavixmail.mcp.http")

using MCPHTTPRequest::Request;
using MCPHTTPRequest::Scan;

const QByteArray jsonType = QByteArrayLiteral("application/json");
const QByteArray plainType = QByteArrayLiteral("text/plain");

bool isLoopbackPeer(const QHostAddress &peer)
{
    return peer.isEqual(QHostAddress(QHostAddress::LocalHost), QHostAddress::ConvertV4MappedToIPv4)
        || peer == QHostAddress(QHostAddress::LocalHostIPv6);
}

struct Answer {
    int status = 200;
    QByteArray contentType;
    QByteArray body;
};

// The answer to a request that needs no store; nothing for an authorised POST.
std::optional<Answer> route(const Request &request)
{
    const QByteArray host = request.headers.value("host");
    const QByteArray origin = request.headers.value("origin");
    // A missing or empty Host passes, but an Origin is checked whenever the header is present,
    // even with no value. This comes before the path is looked at, so it covers the health answers
    // too.
    if ((!host.isEmpty() && !MCPHTTPRequest::isLoopbackHost(host))
        || (request.headers.contains("origin") && !MCPHTTPRequest::isLoopbackOrigin(origin)))
        return Answer{403, plainType, QByteArrayLiteral("forbidden")};
    // Answered before the method, the token and the enabled setting are looked at, so a health
    // probe needs none of them.
    if (request.path == "/health" || request.path == "/mcp/health")
        return Answer{200, jsonType, QByteArrayLiteral("{\"ok\":true}")};
    if (request.path != "/mcp" && request.path != "/")
        return Answer{404, plainType, QByteArrayLiteral("not found")};
    if (request.method == "GET" || request.method == "HEAD")
        return Answer{200, jsonType, QByteArrayLiteral("{\"name\":\"tavix-mail\",\"transport\":\"streamable-http\"}")};
    if (request.method != "POST")
        return Answer{405, plainType, QByteArrayLiteral("method not allowed")};
    // The token is asked for on each POST and not kept here, so the listener need not restart when
    // it changes.
    const QByteArray expected = "Bearer " + FeatureSettings::mcpToken().toUtf8();
    if (!MCPHTTPRequest::sameSecret(request.headers.value("authorization"), expected))
        return Answer{401, plainType, QByteArrayLiteral("unauthorized")};
    // Comes after the token check, so a caller without the token gets 401 and does not learn that
    // the feature is off.
    if (!FeatureSettings::mcpEnabled())
        return Answer{503, plainType, QByteArrayLiteral("mcp disabled")};
    return std::nullopt;
}

} // namespace

// One accepted socket from its first byte to its one reply. Owns the socket; deletes itself once
// the socket has closed.
class TavixMailMCPHTTPServer::Connection : public QObject {
public:
    explicit Connection(QTcpSocket *socket) : m_socket(socket), m_lastActivity(Clock::shared().now())
    {
        // A socket from nextPendingConnection() is a child of the listener and would be destroyed
        // with it. Taking it over here lets an accepted connection survive stop() or a restart.
        m_socket->setParent(this);
        // Bounds what one read can take in; the request limits bound the rest.
        m_socket->setReadBufferSize(65536);
        connect(m_socket, &QTcpSocket::readyRead, this, [this] { read(); });
        // The signal comes from the socket, which this object owns, so deletion has to wait for
        // the event loop.
        connect(m_socket, &QTcpSocket::disconnected, this, [this] {
            m_finished = true;
            deleteLater();
        });
    }

    // Turns false once a whole request is in, not when its reply goes out, so the idle limit does
    // not cut off a slow handler.
    bool isReading() const { return !m_answered && !m_finished; }
    Clock::Instant lastActivity() const { return m_lastActivity; }

    void send(const Answer &answer, bool headOnly = false)
    {
        m_answered = true;
        m_socket->write(MCPHTTPRequest::reply(answer.status, answer.contentType, answer.body, headOnly));
        // Closes only after the pending bytes are written; the disconnected signal then deletes
        // this object.
        m_socket->disconnectFromHost();
    }

    void close()
    {
        m_answered = true;
        // Drops the socket without waiting for unsent data. This may emit disconnected and so
        // request deletion twice, which deleteLater() permits.
        m_socket->abort();
        deleteLater();
    }

private:
    void read()
    {
        // Bytes arriving after the first request are ignored, so a second request on the same
        // connection gets no answer.
        if (m_answered)
            return;
        // Any arriving bytes restart the idle period that closeWhenIdle() measures.
        m_lastActivity = Clock::shared().now();
        while (m_socket->bytesAvailable() > 0 && !m_answered) {
            m_received += m_socket->read(65536);
            const Scan scan = MCPHTTPRequest::scan(m_received);
            switch (scan.kind) {
            case Scan::Kind::incomplete:
                // Leaves only the switch; the loop then takes in whatever else has arrived, and
                // the next scan starts over from the first byte gathered.
                break;
            case Scan::Kind::tooLarge:
                send({413, plainType, QByteArrayLiteral("request too large")});
                return;
            case Scan::Kind::badLength:
                send({400, plainType, QByteArrayLiteral("bad content length")});
                return;
            case Scan::Kind::complete:
                respond(scan.request);
                return;
            }
        }
    }

    void respond(const Request &request)
    {
        // Set here already, because a POST is answered later from a coroutine and until then
        // neither read() nor closeWhenIdle() may treat the connection as still reading.
        m_answered = true;
        m_received.clear();
        if (std::optional<Answer> answer = route(request)) {
            send(*answer, request.method == "HEAD");
            return;
        }
        TavixMailMCPHTTPServer &server = TavixMailMCPHTTPServer::shared();
        // Started without being awaited. Its parameters are taken by value, so they live in the
        // coroutine and not in this call.
        answerPost(QPointer<Connection>(this), request.body, server.m_store);
    }

    QTcpSocket *m_socket;
    QByteArray m_received;
    Clock::Instant m_lastActivity;
    bool m_answered = false;
    bool m_finished = false;
};

TavixMailMCPHTTPServer::TavixMailMCPHTTPServer() : m_port(TavixMailMCP::port) {}

TavixMailMCPHTTPServer::~TavixMailMCPHTTPServer() = default;

TavixMailMCPHTTPServer &TavixMailMCPHTTPServer::shared()
{
    // Created on first use and never deleted, so no destructor runs for it during program exit.
    static TavixMailMCPHTTPServer *server = new TavixMailMCPHTTPServer();
    return *server;
}

void TavixMailMCPHTTPServer::start()
{
    // The old listener has to release the port before the new one binds it. If binding then fails,
    // the server stays stopped.
    m_listener.reset();
    auto listener = std::make_unique<QTcpServer>();
    if (!listener->listen(QHostAddress(QHostAddress::LocalHost), m_port)) {
        m_startProblem = listener->errorString();
        qCWarning(mcpHttpLog).noquote() << "mcp http failed to start:" << *m_startProblem;
        Q_EMIT stateChanged();
        return;
    }
    connect(listener.get(), &QTcpServer::newConnection, this, &TavixMailMCPHTTPServer::accept);
    m_listener = std::move(listener);
    m_startProblem.reset();
    qCInfo(mcpHttpLog).noquote() << "mcp http listening on" << TavixMailMCP::httpURL(listeningPort());
    Q_EMIT stateChanged();
}

void TavixMailMCPHTTPServer::stop()
{
    // A stop with nothing to clear emits no signal. A failed start does count as something to
    // clear, so its problem text goes and observers hear of it.
    if (!m_listener && !m_startProblem)
        return;
    m_listener.reset();
    m_startProblem.reset();
    Q_EMIT stateChanged();
}

bool TavixMailMCPHTTPServer::isStarted() const
{
    return m_listener != nullptr;
}

quint16 TavixMailMCPHTTPServer::listeningPort() const
{
    return m_listener ? m_listener->serverPort() : 0;
}

void TavixMailMCPHTTPServer::accept()
{
    // One newConnection signal may stand for several waiting sockets, so the queue is drained.
    while (QTcpSocket *socket = m_listener ? m_listener->nextPendingConnection() : nullptr) {
        // Listening on 127.0.0.1 still admits peers bound to other loopback addresses.
        if (!isLoopbackPeer(socket->peerAddress())) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        auto *connection = new Connection(socket);
        closeWhenIdle(QPointer<Connection>(connection));
    }
}

QCoro::Task<void> TavixMailMCPHTTPServer::answerPost(QPointer<Connection> connection, QByteArray body,
                                                     QPointer<MailStore> store)
{
    if (!connection)
        co_return;
    std::optional<QByteArray> reply;
    try {
        // With no store the handler is not called, and the check after the wait turns that into a
        // 503.
        if (store)
            reply = co_await TavixMailMCPHandler::handle(std::move(body), *store);
    } catch (const OwnerGoneError &) {
        // The store went away while the request ran: answered as if it had not been there.
    }
    // The client may have hung up while the handler ran, and the Connection is then gone.
    if (!connection)
        co_return;
    // Tested again after the wait, so a store that vanished meanwhile gives 503 even if the
    // handler had produced a reply.
    if (!store) {
        connection->send({503, plainType, QByteArrayLiteral("mail store not ready")});
        co_return;
    }
    // When no reply is due, as for a notification, the client still gets status 200 with an empty
    // JSON object.
    connection->send({200, jsonType, reply.value_or(QByteArrayLiteral("{}"))});
}

QCoro::Task<void> TavixMailMCPHTTPServer::closeWhenIdle(QPointer<Connection> connection)
{
    while (connection && connection->isReading()) {
        const Clock::Instant due = connection->lastActivity() + idleLimit;
        const Clock::Instant now = Clock::shared().now();
        if (now >= due) {
            connection->close();
            co_return;
        }
        // Sleeps just until the current deadline and then looks again. With the last bytes at
        // second 20, the wake-up at second 30 finds the deadline moved to 50 and sleeps 20 seconds
        // more.
        co_await Clock::shared().sleep(due - now);
    }
}

} // namespace tavix
