#include "services/mcp/TavixMailMCPHTTPServer.h"

#include "platform/Clock.h"
#include "platform/KeychainWatcher.h"
#include "services/base/FeatureSettings.h"
#include "services/base/OwnerGuard.h"
#include "services/mcp/MCPBridge.h"
#include "services/mcp/MCPHTTPRequest.h"
#include "services/mcp/TavixMailMCP.h"
#include "services/mcp/TavixMailMCPHandler.h"

#include <QHostAddress>
#include <QLoggingCategory>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>

#include <sys/resource.h>
#include <sys/socket.h>

namespace tavix {

namespace {

Q_LOGGING_CATEGORY(mcpHttpLog, "tavixmail.mcp.http")

using MCPHTTPRequest::Head;
using MCPHTTPRequest::HeadScan;

const QByteArray jsonType = QByteArrayLiteral("application/json");
const QByteArray plainType = QByteArrayLiteral("text/plain");

// Out of descriptors, Qt stops accepting; it is asked again after this pause, not in a busy loop.
constexpr std::chrono::milliseconds acceptRetryDelay{200};
constexpr int acceptsPerTurn = 4;
constexpr int listenBacklog = 1024;

// A refused request's body, up to this much, is read and dropped for at most this long, so that
// closing the connection does not reset it before the client has read the reply.
constexpr qint64 discardLimit = MCPHTTPRequest::bodyLimit;
constexpr std::chrono::milliseconds discardWindow{2000};

bool isLoopbackPeer(const QHostAddress &peer)
{
    return peer.isEqual(QHostAddress(QHostAddress::LocalHost), QHostAddress::ConvertV4MappedToIPv4)
        || peer == QHostAddress(QHostAddress::LocalHostIPv6);
}

quint64 descriptorLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return std::numeric_limits<quint64>::max();
    return limit.rlim_cur;
}

struct Answer {
    int status = 200;
    QByteArray contentType;
    QByteArray body;
};

// The answer to a request whose header block is in, or nothing when it is an authorised POST whose
// body is to be read. Nothing of the body has been kept yet.
std::optional<Answer> route(const Head &head)
{
    switch (MCPHTTPRequest::checkHost(head)) {
    case MCPHTTPRequest::HostCheck::malformed:
        return Answer{400, plainType, QByteArrayLiteral("bad request")};
    case MCPHTTPRequest::HostCheck::foreign:
        return Answer{403, plainType, QByteArrayLiteral("forbidden")};
    case MCPHTTPRequest::HostCheck::loopback:
        break;
    }
    if (!MCPHTTPRequest::originAllowed(head))
        return Answer{403, plainType, QByteArrayLiteral("forbidden")};
    if (head.path == "/health" || head.path == "/mcp/health")
        return Answer{200, jsonType, QByteArrayLiteral("{\"ok\":true}")};
    if (head.path != "/mcp" && head.path != "/")
        return Answer{404, plainType, QByteArrayLiteral("not found")};
    // A client that opens an event stream learns that this server offers none.
    if (head.method == "GET" && MCPHTTPRequest::wantsEventStream(head))
        return Answer{405, plainType, QByteArrayLiteral("method not allowed")};
    if (head.method == "GET" || head.method == "HEAD")
        return Answer{200, jsonType, QByteArrayLiteral("{\"name\":\"tavix-mail\",\"transport\":\"streamable-http\"}")};
    if (head.method != "POST")
        return Answer{405, plainType, QByteArrayLiteral("method not allowed")};
    // The token held in memory: a request, however wrong its token, costs no keychain read.
    const std::optional<QString> token = FeatureSettings::knownMcpToken();
    if (!token)
        return Answer{503, plainType, QByteArrayLiteral("mcp token unavailable")};
    const QByteArray expected = "Bearer " + token->toUtf8();
    if (!MCPHTTPRequest::sameSecret(head.headers.value("authorization"), expected))
        return Answer{401, plainType, QByteArrayLiteral("unauthorized")};
    if (!FeatureSettings::mcpEnabled())
        return Answer{503, plainType, QByteArrayLiteral("mcp disabled")};
    if (MCPHTTPRequest::hasTransferCoding(head))
        return Answer{411, plainType, QByteArrayLiteral("length required")};
    if (!head.contentLength)
        return Answer{400, plainType, QByteArrayLiteral("bad content length")};
    if (*head.contentLength > MCPHTTPRequest::bodyLimit)
        return Answer{413, plainType, QByteArrayLiteral("request too large")};
    return std::nullopt;
}

} // namespace

// One accepted socket from its first byte to its one reply. Owns the socket; deletes itself once
// the socket has closed, and leaves the server's list then.
class TavixMailMCPHTTPServer::Connection : public QObject {
public:
    enum class Phase { head, body, answering, discarding };

    Connection(TavixMailMCPHTTPServer &server, QTcpSocket *socket)
        : m_server(server), m_socket(socket), m_accepted(Clock::shared().now())
    {
        m_socket->setParent(this);
        // Bounds what one read can take in; the request limits bound the rest.
        m_socket->setReadBufferSize(65536);
        connect(m_socket, &QTcpSocket::readyRead, this, [this] { read(); });
        connect(m_socket, &QTcpSocket::disconnected, this, [this] { finish(); });
        m_place = m_server.m_connections.insert(m_server.m_connections.end(), this);
    }

    // A client usually sends its request with the connection: read what is there already, so that
    // a request complete on arrival is never idle.
    void readArrived()
    {
        // A socket that waited for its place may hold its bytes already, their readyRead long gone.
        if (m_socket->bytesAvailable() > 0)
            read();
        else
            (void)m_socket->waitForReadyRead(0); // emits readyRead when bytes were there
    }
    ~Connection() override
    {
        m_server.m_connections.erase(m_place);
        m_server.releaseBody(m_reserved);
        m_server.placeFreed();
    }

    Phase phase() const { return m_phase; }
    bool isOpen() const { return !m_finished; }
    Clock::Instant accepted() const { return m_accepted; }
    // Waiting for its header block, or dropping a refused body: nothing of it was granted yet.
    bool isIdle() const { return !m_finished && (m_phase == Phase::head || m_phase == Phase::discarding); }
    bool isWaitingForHead() const { return !m_finished && m_phase == Phase::head; }

    // Past the limit: the request is not read, and the client learns why instead of finding its
    // connection closed. What it has sent is taken in first, so that closing does not reset the
    // connection ahead of the answer. False when its request turned out to be complete already.
    bool turnAway()
    {
        readArrived();
        if (!isWaitingForHead())
            return false;
        (void)m_socket->readAll();
        m_received.clear();
        m_discard = 0;
        send({503, plainType, QByteArrayLiteral("server busy")});
        return true;
    }

    void send(const Answer &answer, bool headOnly = false)
    {
        m_socket->write(MCPHTTPRequest::reply(answer.status, answer.contentType, answer.body, headOnly));
        if (m_discard <= 0 || m_discard > discardLimit) {
            m_phase = Phase::answering;
            m_socket->disconnectFromHost();
            return;
        }
        // The client may still be sending the body it announced. Closing with its bytes unread would
        // reset the connection, and the reset can overtake the reply: the reply ends our side at
        // once, and what still comes is read and dropped for a moment before the connection closes.
        m_phase = Phase::discarding;
        endWritingOnceFlushed();
        QTimer::singleShot(discardWindow, this, [this] {
            if (m_phase == Phase::discarding) {
                m_phase = Phase::answering;
                m_socket->disconnectFromHost();
            }
        });
        discard();
    }
    void sendAuthorisedReply(const Answer &answer)
    {
        m_phase = Phase::answering;
        m_socket->write(MCPHTTPRequest::reply(answer.status, answer.contentType, answer.body));
        m_socket->disconnectFromHost();
    }

    void close()
    {
        m_phase = Phase::answering;
        m_socket->abort();
        finish();
    }

private:
    void finish()
    {
        if (m_finished)
            return;
        m_finished = true;
        deleteLater();
    }

    void read()
    {
        switch (m_phase) {
        case Phase::head:
            readHead();
            break;
        case Phase::body:
            readBody();
            break;
        case Phase::discarding:
            discard();
            break;
        case Phase::answering:
            break;
        }
    }

    void readHead()
    {
        while (m_phase == Phase::head && m_socket->bytesAvailable() > 0) {
            const qsizetype before = m_received.size();
            m_received += m_socket->read(65536);
            const HeadScan scan = MCPHTTPRequest::scanHead(m_received, before - 3);
            switch (scan.kind) {
            case HeadScan::Kind::incomplete:
                break;
            case HeadScan::Kind::tooLarge:
                m_received.clear();
                send({413, plainType, QByteArrayLiteral("request too large")});
                return;
            case HeadScan::Kind::complete:
                respond(scan.head, scan.bodyStart);
                return;
            }
        }
    }

    void respond(const Head &head, qsizetype bodyStart)
    {
        const qint64 declared = head.contentLength.value_or(0);
        const qint64 arrived = m_received.size() - bodyStart;
        if (std::optional<Answer> answer = route(head)) {
            m_received.clear();
            m_discard = declared - arrived;
            send(*answer, head.method == "HEAD");
            return;
        }
        // An authorised POST: its body may now be read, within the budget shared by all.
        if (!m_server.reserveBody(declared)) {
            m_received.clear();
            m_discard = declared - arrived;
            send({503, plainType, QByteArrayLiteral("server busy")});
            return;
        }
        m_reserved = declared;
        m_length = declared;
        m_body = m_received.sliced(bodyStart, std::min<qint64>(arrived, declared));
        m_received.clear();
        m_phase = Phase::body;
        readBody();
    }

    void readBody()
    {
        while (m_body.size() < m_length && m_socket->bytesAvailable() > 0)
            m_body += m_socket->read(std::min<qint64>(65536, m_length - m_body.size()));
        if (m_body.size() < m_length)
            return;
        // Bytes past the length are ignored; the reply ends the connection.
        m_phase = Phase::answering;
        answerPost(QPointer<Connection>(this), std::exchange(m_body, QByteArray()), m_server.m_bridge);
    }

    void endWritingOnceFlushed()
    {
        m_socket->flush();
        if (m_socket->bytesToWrite() == 0) {
            ::shutdown(int(m_socket->socketDescriptor()), SHUT_WR);
            return;
        }
        connect(m_socket, &QTcpSocket::bytesWritten, this, [this] {
            if (m_phase == Phase::discarding && m_socket->bytesToWrite() == 0)
                ::shutdown(int(m_socket->socketDescriptor()), SHUT_WR);
        });
    }

    void discard()
    {
        char sink[65536];
        while (m_discard > 0 && m_socket->bytesAvailable() > 0)
            m_discard -= std::max<qint64>(0, m_socket->read(sink, std::min<qint64>(sizeof sink, m_discard)));
        if (m_discard <= 0) {
            m_phase = Phase::answering;
            m_socket->disconnectFromHost();
        }
    }

    TavixMailMCPHTTPServer &m_server;
    QTcpSocket *m_socket;
    std::list<Connection *>::iterator m_place;
    const Clock::Instant m_accepted;
    Phase m_phase = Phase::head;
    QByteArray m_received; // the header block so far, and what followed it in the same reads
    QByteArray m_body;
    qint64 m_length = 0;
    qint64 m_reserved = 0;
    qint64 m_discard = 0;
    bool m_finished = false;
};

TavixMailMCPHTTPServer::TavixMailMCPHTTPServer() : m_port(TavixMailMCP::port) {}

TavixMailMCPHTTPServer::~TavixMailMCPHTTPServer() = default;

TavixMailMCPHTTPServer &TavixMailMCPHTTPServer::shared()
{
    static TavixMailMCPHTTPServer *server = new TavixMailMCPHTTPServer();
    return *server;
}

void TavixMailMCPHTTPServer::setBridge(MCPBridge *bridge)
{
    m_bridge = bridge;
}

MCPBridge *TavixMailMCPHTTPServer::bridge() const
{
    return m_bridge;
}

int TavixMailMCPHTTPServer::connectionLimitFor(quint64 descriptorLimit)
{
    return int(std::clamp<quint64>(descriptorLimit / 8, 4, connectionCeiling));
}

void TavixMailMCPHTTPServer::start()
{
    const quint16 previousPort = listeningPort();
    m_listener.reset();
    if (previousPort != 0)
        TavixMailMCP::removeDiscoveryFile(previousPort);
    // A file a killed run left names this port and the real token: should the port now be someone
    // else's, or the token not be had, clients must not be sent there on its word.
    TavixMailMCP::removeStaleDiscoveryFile();
    m_connectionLimit = connectionLimitFor(descriptorLimit());
    m_waitingForPlace = false;
    auto listener = std::make_unique<QTcpServer>();
    // Room for a burst of clients to wait while every place is taken (the system may allow less).
    listener->setListenBacklogSize(listenBacklog);
    if (!listener->listen(QHostAddress(QHostAddress::LocalHost), m_port)) {
        m_startProblem = listener->errorString();
        m_tokenProblem.reset();
        m_keychainWatcher.reset();
        qCWarning(mcpHttpLog).noquote() << "mcp http failed to start:" << *m_startProblem;
        Q_EMIT stateChanged();
        return;
    }
    connect(listener.get(), &QTcpServer::newConnection, this, &TavixMailMCPHTTPServer::accept);
    connect(listener.get(), &QTcpServer::acceptError, this, &TavixMailMCPHTTPServer::acceptFailed);
    m_listener = std::move(listener);
    m_startProblem.reset();
    qCInfo(mcpHttpLog).noquote() << "mcp http listening on" << TavixMailMCP::httpURL(listeningPort());
    fetchToken();
    Q_EMIT stateChanged();
}

void TavixMailMCPHTTPServer::fetchToken()
{
    if (!m_listener)
        return;
    if (const std::optional<QString> token = FeatureSettings::mcpToken()) {
        // Called from the watcher's own signal: it goes once that has returned.
        if (m_keychainWatcher)
            m_keychainWatcher.release()->deleteLater();
        const bool changed = m_tokenProblem.has_value();
        m_tokenProblem.reset();
        // Clients find the server, at the port it really holds, only once it can let them in.
        TavixMailMCP::writeDiscoveryFile(listeningPort(), *token);
        if (changed)
            Q_EMIT stateChanged();
        return;
    }
    const QString problem = FeatureSettings::mcpTokenProblem().value_or(
        QStringLiteral("Tavix Mail couldn't read the MCP access token. MCP clients are refused until it can be read."));
    if (m_tokenProblem != problem) {
        qCWarning(mcpHttpLog).noquote() << "mcp http has no token:" << problem;
        m_tokenProblem = problem;
        Q_EMIT stateChanged();
    }
    if (!m_keychainWatcher) {
        m_keychainWatcher = std::make_unique<KeychainWatcher>();
        connect(m_keychainWatcher.get(), &KeychainWatcher::changed, this, &TavixMailMCPHTTPServer::fetchToken);
    }
}

void TavixMailMCPHTTPServer::rewriteDiscoveryFile()
{
    if (!m_listener)
        return;
    if (const std::optional<QString> token = FeatureSettings::knownMcpToken())
        TavixMailMCP::writeDiscoveryFile(listeningPort(), *token);
}

void TavixMailMCPHTTPServer::stop()
{
    if (!m_listener && !m_startProblem)
        return;
    if (m_listener)
        TavixMailMCP::removeDiscoveryFile(listeningPort());
    m_listener.reset();
    m_waitingForPlace = false;
    m_keychainWatcher.reset();
    m_startProblem.reset();
    m_tokenProblem.reset();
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

int TavixMailMCPHTTPServer::openConnections() const
{
    return int(std::count_if(m_connections.begin(), m_connections.end(),
                             [](const Connection *connection) { return connection->isOpen(); }));
}

bool TavixMailMCPHTTPServer::turnAwayOldestIdle()
{
    // A copy: reading what a connection has sent may finish it.
    const std::vector<QPointer<Connection>> waiting(m_connections.begin(), m_connections.end());
    for (const QPointer<Connection> &connection : waiting) {
        if (connection && connection->isWaitingForHead() && connection->turnAway())
            return true;
    }
    return false;
}

void TavixMailMCPHTTPServer::placeFreed()
{
    if (!m_waitingForPlace || !m_listener || openConnections() >= m_connectionLimit)
        return;
    m_waitingForPlace = false;
    m_listener->resumeAccepting();
    if (!m_acceptTurnPending) {
        m_acceptTurnPending = true;
        QTimer::singleShot(0, this, [this] {
            m_acceptTurnPending = false;
            accept();
        });
    }
}

void TavixMailMCPHTTPServer::accept()
{
    // A few at a time, each turn of the event loop: in between, the connections already accepted
    // read what their clients sent, so a burst of newcomers cannot push out a request that has just
    // come in.
    for (int taken = 0; taken < acceptsPerTurn; ++taken) {
        if (!m_listener || !m_listener->hasPendingConnections())
            return;
        // At the limit a newcomer is never closed unanswered: the connection that has waited
        // longest for its request is answered "server busy" and gives its place up, and until a
        // place is free the newcomers wait in the listen backlog.
        if (openConnections() >= m_connectionLimit) {
            turnAwayOldestIdle();
            if (openConnections() >= m_connectionLimit) {
                m_waitingForPlace = true;
                m_listener->pauseAccepting();
                return;
            }
        }
        QTcpSocket *socket = m_listener->nextPendingConnection();
        if (!socket)
            return;
        // Listening on 127.0.0.1 still admits peers bound to other loopback addresses.
        if (!isLoopbackPeer(socket->peerAddress())) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        m_acceptFailing = false;
        auto *connection = new Connection(*this, socket);
        enforceDeadlines(QPointer<Connection>(connection));
        connection->readArrived();
    }
    if (m_listener && m_listener->hasPendingConnections() && !m_acceptTurnPending) {
        m_acceptTurnPending = true;
        QTimer::singleShot(0, this, [this] {
            m_acceptTurnPending = false;
            accept();
        });
    }
}

void TavixMailMCPHTTPServer::acceptFailed()
{
    // Most likely the process is out of descriptors, which the connection limit keeps this server
    // from causing. Qt has paused accepting; it resumes after a pause rather than spinning on the
    // connection still waiting, and nothing already accepted is given up for it.
    if (m_acceptRetryPending)
        return;
    if (!m_acceptFailing)
        qCWarning(mcpHttpLog).noquote() << "mcp http could not accept a connection:"
                                        << (m_listener ? m_listener->errorString() : QString());
    m_acceptFailing = true;
    m_acceptRetryPending = true;
    QTimer::singleShot(acceptRetryDelay, this, [this] {
        m_acceptRetryPending = false;
        if (m_listener)
            m_listener->resumeAccepting();
    });
}

bool TavixMailMCPHTTPServer::reserveBody(qint64 bytes)
{
    if (bytes > bodyBudget - m_bodyBytes)
        return false;
    m_bodyBytes += bytes;
    return true;
}

void TavixMailMCPHTTPServer::releaseBody(qint64 bytes)
{
    m_bodyBytes -= bytes;
}

QCoro::Task<void> TavixMailMCPHTTPServer::answerPost(QPointer<Connection> connection, QByteArray body,
                                                     QPointer<MCPBridge> bridge)
{
    if (!connection)
        co_return;
    TavixMailMCPHandler::Answer reply;
    try {
        if (bridge)
            reply = co_await TavixMailMCPHandler::answer(std::move(body), *bridge);
    } catch (const OwnerGoneError &) {
        // The store went away while the request ran: answered as if it had not been there.
    }
    if (!connection)
        co_return;
    if (!bridge) {
        connection->sendAuthorisedReply({503, plainType, QByteArrayLiteral("mail store not ready")});
        co_return;
    }
    if (reply.onlyNotifications) {
        connection->sendAuthorisedReply({202, jsonType, QByteArray()});
        co_return;
    }
    connection->sendAuthorisedReply({200, jsonType, reply.body.value_or(QByteArrayLiteral("{}"))});
}

QCoro::Task<void> TavixMailMCPHTTPServer::enforceDeadlines(QPointer<Connection> connection)
{
    // Counted from the accept, whatever arrives meanwhile: a byte now and then buys no time.
    const Clock::Instant accepted = connection->accepted();
    co_await Clock::shared().sleep(headerDeadline);
    if (connection && connection->phase() == Connection::Phase::head) {
        connection->close();
        co_return;
    }
    const Clock::Instant now = Clock::shared().now();
    if (connection && accepted + requestDeadline > now)
        co_await Clock::shared().sleep(accepted + requestDeadline - now);
    if (connection && (connection->phase() == Connection::Phase::body || connection->phase() == Connection::Phase::discarding))
        connection->close();
}

} // namespace tavix
