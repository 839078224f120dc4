#pragma once

#include <QHash>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>

#include <utility>

namespace tavix::test {

// The vault's bridge on loopback: canned replies by path, and every request it got as
// "PATH" or "PATH auth=VALUE".
class FakeVaultBridge {
public:
    FakeVaultBridge()
    {
        m_server.listen(QHostAddress::LocalHost);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { serve(socket); });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    quint16 port() const { return m_server.serverPort(); }
    void reply(const QString &path, int status, const QByteArray &body) { m_replies[path] = {status, body}; }
    QStringList takeRequests() { return std::exchange(m_requests, {}); }

private:
    void serve(QTcpSocket *socket)
    {
        QByteArray &buffer = m_buffers[socket];
        buffer += socket->readAll();
        if (!buffer.contains("\r\n\r\n"))
            return;
        const QList<QByteArray> lines = buffer.left(buffer.indexOf("\r\n\r\n")).split('\n');
        m_buffers.remove(socket);
        const QString path = QString::fromUtf8(lines.first().split(' ').value(1));
        QString record = path;
        for (const QByteArray &line : lines) {
            if (line.toLower().startsWith("authorization:"))
                record += QStringLiteral(" auth=") + QString::fromUtf8(line.mid(14).trimmed());
        }
        m_requests.append(record);
        const auto [status, body] = m_replies.value(path, {404, QByteArray("{}")});
        socket->write("HTTP/1.1 " + QByteArray::number(status) + " X\r\nContent-Type: application/json\r\nContent-Length: "
                      + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
        socket->disconnectFromHost();
    }

    QTcpServer m_server;
    QHash<QString, std::pair<int, QByteArray>> m_replies;
    QHash<QTcpSocket *, QByteArray> m_buffers;
    QStringList m_requests;
};

} // namespace tavix::test
