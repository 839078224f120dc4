#include "core/oauth/LoopbackRedirectServer.h"

#include "core/base/Tokens.h"
#include "platform/Clock.h"

#include <QCoroAbstractSocket>
#include <QCoroSignal>
#include <QStringDecoder>
#include <QTcpSocket>
#include <QTimer>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tavix {
namespace {

constexpr int listenBacklog = 4;
constexpr int maxReadCalls = 8;
constexpr qint64 readChunk = 4096;
constexpr auto readPause = std::chrono::milliseconds(20);
// How long an answered connection may take to drain before it is dropped.
constexpr int answerDrainMs = 5000;

[[noreturn]] void listenerFailed(const QString &detail)
{
    throw GoogleOAuthError::listenerFailed(detail);
}

int openSocket(int family)
{
    const int fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd >= 0) {
        const int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    }
    return fd;
}

// The IPv4 socket, bound to the loopback address itself (never the wildcard) on a port the system
// chooses; throws with the detail of the step that failed.
int openIPv4(quint16 &port)
{
    const int fd = openSocket(AF_INET);
    if (fd < 0)
        listenerFailed(QStringLiteral("Could not create a local socket."));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        const int error = errno;
        ::close(fd);
        listenerFailed(QStringLiteral("Could not bind to 127.0.0.1 (%1).").arg(error));
    }
    if (::listen(fd, listenBacklog) != 0) {
        const int error = errno;
        ::close(fd);
        listenerFailed(QStringLiteral("Could not listen on the local port (%1).").arg(error));
    }
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    if (::getsockname(fd, reinterpret_cast<sockaddr *>(&bound), &length) != 0) {
        ::close(fd);
        listenerFailed(QStringLiteral("Could not read the local port."));
    }
    port = ntohs(bound.sin_port);
    if (port == 0) {
        ::close(fd);
        listenerFailed(QStringLiteral("Could not reserve a local port."));
    }
    return fd;
}

// The IPv6 loopback socket on the same port, or -1: the IPv4 socket alone serves then.
int openIPv6(quint16 port)
{
    const int fd = openSocket(AF_INET6);
    if (fd < 0)
        return -1;
    const int one = 1;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    address.sin6_port = htons(port);
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0
        || ::listen(fd, listenBacklog) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The request text, or empty when the bytes are not valid UTF-8.
QString decodedUtf8(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(bytes);
    return decoder.hasError() ? QString() : text;
}

bool headComplete(const QByteArray &bytes)
{
    return bytes.contains("\r\n\r\n") && !decodedUtf8(bytes).isNull();
}

// Percent-decoding that fails on a malformed escape or bytes that are not UTF-8.
std::optional<QString> percentDecoded(const QString &value)
{
    QByteArray bytes;
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value.at(i) != QLatin1Char('%')) {
            bytes.append(QStringView(value).mid(i, 1).toUtf8());
            continue;
        }
        if (i + 2 >= value.size())
            return std::nullopt;
        const std::optional<uint8_t> high = hexDigitValue(value.at(i + 1));
        const std::optional<uint8_t> low = hexDigitValue(value.at(i + 2));
        if (!high || !low)
            return std::nullopt;
        bytes.append(char(*high * 16 + *low));
        i += 2;
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString decoded = decoder(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return decoded;
}

} // namespace

LoopbackRedirectServer::LoopbackRedirectServer()
{
    quint16 port = 0;
    const int fd4 = openIPv4(port);
    // One connection at a time: the first one to arrive is the one that is served.
    m_server4.setMaxPendingConnections(1);
    if (!m_server4.setSocketDescriptor(fd4)) {
        ::close(fd4);
        listenerFailed(QStringLiteral("Could not listen on the local port (%1).").arg(int(m_server4.serverError())));
    }
    m_port = port;
    const int fd6 = openIPv6(port);
    if (fd6 >= 0) {
        m_server6.setMaxPendingConnections(1);
        m_hasIPv6 = m_server6.setSocketDescriptor(fd6);
        if (!m_hasIPv6)
            ::close(fd6);
    }
    // Until the wait starts, a browser that connects waits in the backlog.
    pauseAccepting();
    connect(&m_server4, &QTcpServer::newConnection, this, [this] { acceptOnce(m_server4); });
    connect(&m_server6, &QTcpServer::newConnection, this, [this] { acceptOnce(m_server6); });
}

LoopbackRedirectServer::~LoopbackRedirectServer()
{
    closeSockets();
}

QCoro::Task<RedirectQuery> LoopbackRedirectServer::waitForRedirect(std::chrono::milliseconds timeout)
{
    if (!m_outcome) {
        expireAfter(QPointer(this), timeout);
        startAccepting();
        co_await qCoro(this, &LoopbackRedirectServer::decided);
    }
    const Outcome outcome = *m_outcome;
    if (const auto *error = std::get_if<GoogleOAuthError>(&outcome))
        throw *error;
    co_return std::get<RedirectQuery>(outcome);
}

void LoopbackRedirectServer::stop()
{
    if (!m_finished)
        finish(GoogleOAuthError::userCancelled());
    closeSockets();
}

QCoro::Task<> LoopbackRedirectServer::expireAfter(QPointer<LoopbackRedirectServer> self, std::chrono::milliseconds timeout)
{
    co_await Clock::shared().sleep(timeout);
    // A listener that has been released neither answers nor times out; a decided one ignores it.
    if (self)
        self->finish(GoogleOAuthError::authorizationFailed(timeoutSentence));
}

void LoopbackRedirectServer::startAccepting()
{
    if (m_closed || m_finished)
        return;
    m_server4.resumeAccepting();
    if (m_hasIPv6)
        m_server6.resumeAccepting();
}

void LoopbackRedirectServer::pauseAccepting()
{
    m_server4.pauseAccepting();
    if (m_hasIPv6)
        m_server6.pauseAccepting();
}

void LoopbackRedirectServer::acceptOnce(QTcpServer &server)
{
    if (m_serving || m_finished)
        return;
    QTcpSocket *socket = server.nextPendingConnection();
    if (!socket)
        return;
    m_serving = true;
    pauseAccepting();
    // The answer must be able to drain after the listener is gone.
    socket->setParent(nullptr);
    serve(QPointer(this), socket);
}

QCoro::Task<> LoopbackRedirectServer::serve(QPointer<LoopbackRedirectServer> self, QTcpSocket *socket)
{
    // At most eight reads or pauses: a browser sends its request head at once, and a connection
    // that sends nothing is given up after about 160 ms. The body is never read.
    QByteArray received;
    for (int call = 0; call < maxReadCalls; ++call) {
        if (socket->bytesAvailable() > 0) {
            received += socket->read(readChunk);
            if (headComplete(received))
                break;
            continue;
        }
        if (socket->state() != QAbstractSocket::ConnectedState)
            break;
        co_await qCoro(socket).waitForReadyRead(readPause);
    }

    const RedirectQuery query = parseQuery(decodedUtf8(received));
    const bool success = query.contains(QStringLiteral("code")) || query.contains(QStringLiteral("error"));
    socket->write(response(success));
    QObject::connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
    QTimer::singleShot(answerDrainMs, socket, [socket] {
        socket->abort();
        socket->deleteLater();
    });
    socket->disconnectFromHost();
    if (socket->state() == QAbstractSocket::UnconnectedState)
        socket->deleteLater();

    if (self)
        self->finish(query);
}

void LoopbackRedirectServer::finish(Outcome outcome)
{
    if (m_finished)
        return;
    m_finished = true;
    m_outcome = std::move(outcome);
    pauseAccepting();
    // Queued, so the waiting sign-in never resumes (and perhaps destroys this listener) inside
    // the call that decided.
    QMetaObject::invokeMethod(this, [this] { Q_EMIT decided(); }, Qt::QueuedConnection);
}

void LoopbackRedirectServer::closeSockets()
{
    if (m_closed)
        return;
    m_closed = true;
    m_server4.close();
    m_server6.close();
}

RedirectQuery LoopbackRedirectServer::parseQuery(const QString &request)
{
    const QStringList lines = request.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    if (lines.isEmpty())
        return {};
    const QStringList parts = lines.first().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (parts.size() < 2)
        return {};
    const QString &target = parts.at(1);
    const qsizetype question = target.indexOf(QLatin1Char('?'));
    if (question < 0)
        return {};

    RedirectQuery query;
    const QStringList pairs = target.mid(question + 1).split(QLatin1Char('&'), Qt::SkipEmptyParts);
    for (const QString &pair : pairs) {
        const qsizetype equals = pair.indexOf(QLatin1Char('='));
        QStringList pieces = equals < 0 ? QStringList{pair} : QStringList{pair.left(equals), pair.mid(equals + 1)};
        pieces.removeAll(QString());
        if (pieces.isEmpty())
            continue;
        // "=value" has no key before the "=": its text becomes the key, with the empty value.
        const QString &key = pieces.at(0);
        const QString raw = pieces.size() > 1 ? pieces.at(1) : QString();
        query.insert(key, percentDecoded(raw).value_or(raw));
    }
    return query;
}

QByteArray LoopbackRedirectServer::response(bool success)
{
    const QString heading = success ? QStringLiteral("Signed in") : QStringLiteral("Sign-in finished");
    const QString paragraph = success
        ? QStringLiteral("You're signed in to Tavix Mail. You can close this tab and return to the app.")
        : QStringLiteral("You can close this tab and return to Tavix Mail.");
    const QString page = QStringLiteral("<!doctype html><html><head><meta charset=\"utf-8\"><title>") + heading
        + QStringLiteral("</title>\n"
                         "<style>body{font-family:-apple-system,system-ui,Cantarell,\"Noto Sans\",Ubuntu,sans-serif;background:#0b1220;color:#e6eefc;\n"
                         "display:flex;align-items:center;justify-content:center;height:100vh;margin:0}\n"
                         ".card{text-align:center;padding:40px 48px;background:#131c2e;border-radius:16px;\n"
                         "box-shadow:0 12px 40px rgba(0,0,0,.4)}h1{font-size:20px;margin:0 0 8px}p{color:#9fb3d1;"
                         "margin:0}</style>\n"
                         "</head><body><div class=\"card\"><h1>")
        + heading + QStringLiteral("</h1><p>") + paragraph + QStringLiteral("</p></div></body></html>");
    const QByteArray body = page.toUtf8();
    const QByteArray head = QByteArrayLiteral("HTTP/1.1 200 OK\r\n"
                                              "Content-Type: text/html; charset=utf-8\r\n"
                                              "Content-Length: ")
        + QByteArray::number(body.size()) + QByteArrayLiteral("\r\nConnection: close\r\n\r\n");
    return head + body;
}

} // namespace tavix
