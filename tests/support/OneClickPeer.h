#pragma once

// An HTTPS peer on loopback for one-click unsubscribe requests, presenting the test certificate:
// each request is answered with the next scripted head (status line and headers), or "200 OK" once
// the script is used up, and what arrived on each connection is recorded.

#include "TestCertificate.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QSslSocket>
#include <QString>
#include <QTcpServer>
#include <QUrl>

namespace tavix::test {

class OneClickPeer : public QTcpServer {
public:
    explicit OneClickPeer(const QHostAddress &address = QHostAddress::LocalHost) { listen(address, 0); }
    QList<QByteArray> received;
    QList<QByteArray> answers;

    QUrl url(const QString &pathAndQuery) const
    {
        return QUrl(QStringLiteral("https://localhost:%1%2").arg(serverPort()).arg(pathAndQuery));
    }

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto *socket = new QSslSocket(this);
        socket->setSocketDescriptor(descriptor);
        socket->setLocalCertificate(TestCertificate::shared().certificate);
        socket->setPrivateKey(TestCertificate::shared().key);
        const qsizetype slot = received.size();
        received.append(QByteArray());
        connect(socket, &QSslSocket::readyRead, socket, [this, socket, slot] {
            received[slot] += socket->readAll();
            const QByteArray &request = received[slot];
            // The head, then the one-click body "List-Unsubscribe=One-Click" (26 bytes).
            const qsizetype headEnd = request.indexOf("\r\n\r\n");
            if (headEnd < 0 || request.size() < headEnd + 4 + 26)
                return;
            const QByteArray head = answers.isEmpty() ? QByteArray("HTTP/1.1 200 OK") : answers.takeFirst();
            socket->write(head + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            socket->disconnectFromHost();
        });
        socket->startServerEncryption();
    }
};

} // namespace tavix::test
