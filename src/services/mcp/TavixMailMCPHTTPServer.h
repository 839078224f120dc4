#pragma once

// The one loopback server through which local AI clients reach the mail store: HTTP/1.1 on
// 127.0.0.1, one request per connection, a bearer token on every POST. Start-up hands it the
// store's MCP bridge and starts or stops it by the user's setting. Main thread: reading is
// event-driven, and an authorised POST is answered by the JSON-RPC handler on the same thread as
// the store.
//
// What a local process can make it hold is bounded: a few connections at a time (an idle one
// gives way to a newer one), a deadline for each request's header block and another for the
// whole request, however slowly its bytes come, no body kept before its header block has passed
// every check, and a budget for the bodies being read at once.

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <list>
#include <memory>
#include <optional>

class QTcpServer;
class QTcpSocket;

namespace tavix {

class KeychainWatcher;
class MCPBridge;

class TavixMailMCPHTTPServer : public QObject {
    Q_OBJECT

public:
    static TavixMailMCPHTTPServer &shared();
    ~TavixMailMCPHTTPServer() override;

    // Counted from the moment a connection is accepted: its header block must be in by the first,
    // the whole request by the second, or it is closed without a reply.
    static constexpr std::chrono::seconds headerDeadline{10};
    static constexpr std::chrono::seconds requestDeadline{30};
    // At most this many connections are open at once, fewer when the process may open few
    // descriptors (an eighth of its limit), so that the rest of the program always has its share.
    static constexpr int connectionCeiling = 64;
    static int connectionLimitFor(quint64 descriptorLimit);
    // The bodies of authorised requests being read at once stay within this many bytes together.
    static constexpr qint64 bodyBudget = 16 * 1024 * 1024;

    // Held weakly: the server never keeps the bridge, or the store that owns it, alive.
    void setBridge(MCPBridge *bridge);
    MCPBridge *bridge() const;

    // (Re)starts the listener; an old one is closed first, and a discovery file no running server
    // stands behind is removed. Once listening with a token, writes the discovery file with the
    // port it holds. A failure to listen is logged and kept in
    // startProblem(); a token that cannot be had in tokenProblem(), and it is fetched again when the
    // keychain changes (a keyring is unlocked, say).
    void start();
    // Closes the listener and removes the discovery file; connections already accepted finish their
    // request.
    void stop();
    bool isStarted() const;
    // Why the last start could not listen (the port is taken, say); nothing otherwise.
    const std::optional<QString> &startProblem() const { return m_startProblem; }
    // Why the listening server has no token, so that every client is refused; nothing otherwise.
    const std::optional<QString> &tokenProblem() const { return m_tokenProblem; }
    // Rewrites the discovery file while listening with a token (after a new token, say).
    void rewriteDiscoveryFile();

    // The port start() binds: the fixed MCP port unless a test picks another (0: any free one).
    void setPort(quint16 port) { m_port = port; }
    // The port listened on; 0 while stopped.
    quint16 listeningPort() const;

    // Connections open now, and the most that may be open.
    int openConnections() const;
    int connectionLimit() const { return m_connectionLimit; }

Q_SIGNALS:
    // Started, stopped, failed to start, or the token became available.
    void stateChanged();

private:
    class Connection;

    TavixMailMCPHTTPServer();
    void accept();
    void acceptFailed();
    // Answers "server busy" to the connection that has waited longest for its request, which then
    // closes and leaves its place to a newcomer; false when every open connection is being answered.
    bool turnAwayOldestIdle();
    // A connection has gone: accepting resumes if it waited for a free place.
    void placeFreed();
    void fetchToken();
    bool reserveBody(qint64 bytes);
    void releaseBody(qint64 bytes);
    static QCoro::Task<void> answerPost(QPointer<Connection> connection, QByteArray body, QPointer<MCPBridge> bridge);
    static QCoro::Task<void> enforceDeadlines(QPointer<Connection> connection);

    QPointer<MCPBridge> m_bridge;
    std::unique_ptr<QTcpServer> m_listener;
    std::unique_ptr<KeychainWatcher> m_keychainWatcher;
    std::optional<QString> m_startProblem;
    std::optional<QString> m_tokenProblem;
    std::list<Connection *> m_connections; // oldest first
    int m_connectionLimit = connectionCeiling;
    qint64 m_bodyBytes = 0;
    bool m_acceptRetryPending = false;
    bool m_acceptTurnPending = false;
    bool m_waitingForPlace = false; // at the limit: newcomers wait in the listen backlog
    bool m_acceptFailing = false; // logged once per run of failures
    quint16 m_port;
};

} // namespace tavix
