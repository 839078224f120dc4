#pragma once

// A web site on the loopback interface for the browser's tests: each path answers with a fixed
// response (a page, a redirect), or never answers at all; every request is recorded.

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

namespace tavix::test {

class LocalSite : public QObject {
public:
    LocalSite()
    {
        m_server.listen(QHostAddress::LocalHost);
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                socket->setParent(this);
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { answer(socket); });
            }
        });
    }

    quint16 port() const { return m_server.serverPort(); }
    // The address of `path` under a host name that reaches this site ("localhost" or "127.0.0.1").
    QUrl url(const QString &path, const QString &host = QStringLiteral("localhost")) const
    {
        return QUrl(QStringLiteral("http://%1:%2%3").arg(host).arg(port()).arg(path));
    }

    void page(const QString &path, const QString &html)
    {
        m_responses.insert(path, "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                                     QByteArray::number(html.toUtf8().size()) + "\r\nConnection: close\r\n\r\n" +
                                     html.toUtf8());
    }
    void redirect(const QString &path, const QUrl &to)
    {
        m_responses.insert(path, "HTTP/1.1 302 Found\r\nLocation: " + to.toEncoded() +
                                     "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    }
    // Requests of `path` are read and never answered.
    void silent(const QString &path) { m_silent.append(path); }

    const QList<QString> &requested() const { return m_requested; }
    bool wasRequested(const QString &path) const { return m_requested.contains(path); }

private:
    void answer(QTcpSocket *socket)
    {
        QByteArray &buffer = m_buffers[socket];
        buffer += socket->readAll();
        if (!buffer.contains("\r\n\r\n"))
            return;
        const QList<QByteArray> requestLine = buffer.left(buffer.indexOf("\r\n")).split(' ');
        const QString path = requestLine.size() >= 2 ? QString::fromUtf8(requestLine.at(1)) : QString();
        m_buffers.remove(socket);
        m_requested.append(path);
        if (m_silent.contains(path))
            return;
        socket->write(m_responses.value(
            path, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"));
        socket->disconnectFromHost();
    }

    QTcpServer m_server;
    QHash<QString, QByteArray> m_responses;
    QList<QString> m_silent;
    QHash<QTcpSocket *, QByteArray> m_buffers;
    QList<QString> m_requested;
};

} // namespace tavix::test
