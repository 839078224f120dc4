#pragma once

// The one loopback server through which local AI clients reach the mail store: HTTP/1.1 on
// 127.0.0.1, one request per connection, a bearer token on every POST. Start-up hands it the
// store and starts or stops it by the user's setting. Main thread: reading is event-driven, and
// an authorised POST is answered by the JSON-RPC handler on the same thread as the store.

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

class QTcpServer;
class QTcpSocket;

namespace tavix {

class MailStore;

class TavixMailMCPHTTPServer : public QObject {
    Q_OBJECT

public:
    static TavixMailMCPHTTPServer &shared();
    ~TavixMailMCPHTTPServer() override;

    // A connection that has not completed its request by then is closed.
    static constexpr std::chrono::seconds idleLimit{30};

    // Held weakly: the server never keeps the store alive.
    void setStore(MailStore *store) { m_store = store; }
    MailStore *store() const { return m_store; }

    // (Re)starts the listener; an old one is closed first. A failure to listen is logged and kept
    // in startProblem().
    void start();
    // Closes the listener; connections already accepted finish their request.
    void stop();
    bool isStarted() const;
    // Why the last start could not listen (the port is taken, say); nothing otherwise.
    const std::optional<QString> &startProblem() const { return m_startProblem; }

    // The port start() binds: the fixed MCP port unless a test picks another (0: any free one).
    void setPort(quint16 port) { m_port = port; }
    // The port listened on; 0 while stopped.
    quint16 listeningPort() const;

Q_SIGNALS:
    // Started, stopped, or failed to start.
    void stateChanged();

private:
    class Connection;

    TavixMailMCPHTTPServer();
    void accept();
    static QCoro::Task<void> answerPost(QPointer<Connection> connection, QByteArray body, QPointer<MailStore> store);
    static QCoro::Task<void> closeWhenIdle(QPointer<Connection> connection);

    QPointer<MailStore> m_store;
    std::unique_ptr<QTcpServer> m_listener;
    std::optional<QString> m_startProblem;
    quint16 m_port;
};

} // namespace tavix
