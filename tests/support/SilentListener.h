#pragma once

// A loopback listener that takes every connection and never says a word, so a client stays
// waiting on its greeting or answer for as long as a test needs; the test ends the wait by
// dropping the connections it holds.

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>

namespace tavix::test {

class SilentListener {
public:
    bool listen()
    {
        if (!m_server.listen(QHostAddress::LocalHost))
            return false;
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection())
                m_held.append(socket);
        });
        return true;
    }
    quint16 port() const { return m_server.serverPort(); }
    // Every connection taken so far, oldest first; the listener owns them.
    const QList<QTcpSocket *> &held() const { return m_held; }
    void dropAll()
    {
        for (QTcpSocket *socket : std::as_const(m_held))
            socket->abort();
    }

private:
    QTcpServer m_server;
    QList<QTcpSocket *> m_held;
};

} // namespace tavix::test
