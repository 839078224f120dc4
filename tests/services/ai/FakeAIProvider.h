#pragma once

// An AI service on loopback for the client's tests: a plain HTTP/1.1 responder on 127.0.0.1 port 0
// that records every request and answers each path from its own queue of scripted replies (or
// not at all, to let the client's time limit end the request). It runs on the test's thread, whose
// event loop the client's requests also run on.

#include <QByteArray>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QQueue>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <optional>

namespace tavix::test {

struct AIRequest {
    QByteArray method;
    QString path;
    QMap<QByteArray, QByteArray> headers; // names lower-cased
    QByteArray body;

    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
};

struct AIReply {
    int status = 200;
    QByteArray body;
    bool stall = false; // read the request and never answer
    QByteArray extraHead{}; // further header lines, each ending in CR LF
    int delayMs = 0; // how long the answer waits once the request is read

    static AIReply json(const QJsonObject &object, int status = 200)
    {
        return {status, QJsonDocument(object).toJson(QJsonDocument::Compact), false, {}};
    }
    // A chat-completions answer whose first choice says `content`.
    static AIReply chat(const QString &content)
    {
        return json(QJsonObject{
            {QStringLiteral("choices"),
             QJsonArray{QJsonObject{{QStringLiteral("message"),
                                     QJsonObject{{QStringLiteral("role"), QStringLiteral("assistant")},
                                                 {QStringLiteral("content"), content}}}}}}});
    }
    // The same reply, held back for `ms` milliseconds of real time.
    AIReply slowed(int ms) const
    {
        AIReply later = *this;
        later.delayMs = ms;
        return later;
    }
    // A Messages answer whose only content block says `text`.
    static AIReply messages(const QString &text)
    {
        return json(QJsonObject{
            {QStringLiteral("content"),
             QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("text")}, {QStringLiteral("text"), text}}}}});
    }
};

class FakeAIProvider {
public:
    FakeAIProvider()
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection())
                serve(socket);
        });
    }
    ~FakeAIProvider()
    {
        for (const QPointer<QTcpSocket> &socket : std::as_const(m_open))
            if (socket)
                socket->abort();
    }
    FakeAIProvider(const FakeAIProvider &) = delete;
    FakeAIProvider &operator=(const FakeAIProvider &) = delete;

    bool isListening() const { return m_server.isListening(); }
    QUrl url(const QString &path) const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path));
    }

    // The next request for `path` gets this reply; a path with nothing queued gets 404.
    void queue(const QString &path, AIReply reply) { m_replies[path].enqueue(std::move(reply)); }

    const QList<AIRequest> &requests() const { return m_requests; }
    QList<AIRequest> requests(const QString &path) const
    {
        QList<AIRequest> found;
        for (const AIRequest &request : m_requests)
            if (request.path == path)
                found.append(request);
        return found;
    }

private:
    void serve(QTcpSocket *socket)
    {
        m_open.append(socket);
        auto *buffer = new QByteArray;
        QObject::connect(socket, &QObject::destroyed, [buffer] { delete buffer; });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
            buffer->append(socket->readAll());
            const qsizetype headEnd = buffer->indexOf("\r\n\r\n");
            if (headEnd < 0)
                return;
            AIRequest request;
            const QList<QByteArray> lines = buffer->left(headEnd).split('\n');
            const QList<QByteArray> start = lines.value(0).trimmed().split(' ');
            request.method = start.value(0);
            request.path = QString::fromUtf8(start.value(1));
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const qsizetype colon = lines[i].indexOf(':');
                if (colon > 0)
                    request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
            }
            const qsizetype length = request.headers.value("content-length", "0").toLongLong();
            if (buffer->size() < headEnd + 4 + length)
                return;
            request.body = buffer->mid(headEnd + 4, length);
            buffer->clear();
            m_requests.append(request);
            QQueue<AIReply> &replies = m_replies[request.path];
            const AIReply reply = replies.isEmpty() ? AIReply{404, QByteArrayLiteral("no reply queued"), false, {}}
                                                    : replies.dequeue();
            if (reply.stall)
                return;
            if (reply.delayMs > 0) {
                AIReply now = reply;
                now.delayMs = 0;
                QTimer::singleShot(reply.delayMs, socket, [socket, now] { answer(socket, now); });
                return;
            }
            answer(socket, reply);
        });
    }

    static void answer(QTcpSocket *socket, const AIReply &reply)
    {
        {
            socket->write("HTTP/1.1 " + QByteArray::number(reply.status) + " Scripted\r\nContent-Type: "
                          "application/json\r\nContent-Length: "
                          + QByteArray::number(reply.body.size()) + "\r\nConnection: close\r\n" + reply.extraHead + "\r\n"
                          + reply.body);
            socket->disconnectFromHost();
        }
    }

    QTcpServer m_server;
    QHash<QString, QQueue<AIReply>> m_replies;
    QList<AIRequest> m_requests;
    QList<QPointer<QTcpSocket>> m_open;
};

} // namespace tavix::test
