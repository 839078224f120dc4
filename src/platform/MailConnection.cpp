#include "platform/MailConnection.h"

#include <QEventLoop>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTimer>

#include <algorithm>

namespace tavix {

namespace {

using namespace std::chrono_literals;

// Real time per socket wait between looks at the abandon flag and the clock: short enough that
// abandon() ends a wait promptly, long enough not to spin.
constexpr std::chrono::milliseconds maxSlice = 50ms;

Clock::Instant deadlineAfter(Clock::Duration limit)
{
    const Clock::Instant now = Clock::shared().now();
    // Duration::max() means no limit; saturate instead of overflowing.
    return limit >= Clock::Instant::max() - now ? Clock::Instant::max() : now + limit;
}

QString secondsText(Clock::Duration limit)
{
    return QString::number(std::chrono::duration<double>(limit).count(), 'g', 4) + QStringLiteral(" s");
}

} // namespace

MailConnection::MailConnection(Options options) : m_options(std::move(options)) {}

MailConnection::~MailConnection()
{
    close();
}

void MailConnection::connectToHost(const QString &host, quint16 port, TlsMode mode,
                                   std::optional<Clock::Duration> limit)
{
    close();
    throwIfAbandoned();
    m_host = host.trimmed();
    m_port = port;
    m_failure.reset();
    const Clock::Duration connectLimit = limit.value_or(m_options.limits.connect);
    const Clock::Instant deadline = deadlineAfter(connectLimit);

    // Made before the socket, so this thread has an event dispatcher when the socket needs one.
    QEventLoop events;
    m_socket = std::make_unique<QSslSocket>();
    QSslSocket *socket = m_socket.get();

    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    if (m_options.trustedCertificates)
        tls.setCaCertificates(*m_options.trustedCertificates);
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    socket->setSslConfiguration(tls);
    socket->setPeerVerifyName(m_host);

    // Once connected, the sliced waits report the end of each slice as SocketTimeoutError; any other
    // error means the connection is lost, and the first one says why.
    m_connected = false;
    QObject::connect(socket, &QAbstractSocket::errorOccurred, socket, [this, socket](QAbstractSocket::SocketError error) {
        if (!m_failure && !(m_connected && error == QAbstractSocket::SocketTimeoutError))
            m_failure.emplace(NetworkError::kindFor(error), socket->errorString(), error, socket->sslHandshakeErrors());
    });

    // Resolving and connecting progress only through this thread's events: a sliced
    // waitForConnected() would give up the attempt at the end of its first slice.
    QTimer slice;
    slice.setSingleShot(true);
    QObject::connect(&slice, &QTimer::timeout, &events, &QEventLoop::quit);
    QObject::connect(socket, &QAbstractSocket::stateChanged, &events, &QEventLoop::quit);
    QObject::connect(socket, &QSslSocket::encrypted, &events, &QEventLoop::quit);
    QObject::connect(socket, &QAbstractSocket::errorOccurred, &events, &QEventLoop::quit);

    if (mode == TlsMode::Implicit)
        socket->connectToHostEncrypted(m_host, port, m_host);
    else
        socket->connectToHost(m_host, port);

    waitUntil(
        deadline,
        QStringLiteral("Connecting to %1 port %2 timed out after %3").arg(m_host).arg(port).arg(secondsText(connectLimit)),
        [socket, mode] {
            return mode == TlsMode::Implicit ? socket->isEncrypted()
                                             : socket->state() == QAbstractSocket::ConnectedState;
        },
        [&](int ms) {
            slice.start(ms);
            events.exec();
        });
    m_connected = true;
}

void MailConnection::send(QByteArrayView bytes, std::optional<Clock::Duration> limit)
{
    QSslSocket &socket = openSocket("send to");
    const Clock::Duration sendLimit = limit.value_or(m_options.limits.send);
    const Clock::Instant deadline = deadlineAfter(sendLimit);
    if (socket.write(bytes.data(), bytes.size()) != bytes.size())
        failLost();
    // Hands the bytes to the system at once: the send waits, asleep on the clock, only while some
    // cannot leave yet.
    socket.flush();
    // Encrypted bytes wait in the inner socket's buffer, which bytesToWrite() does not count.
    waitUntil(
        deadline, QStringLiteral("Sending to %1 timed out after %2").arg(m_host, secondsText(sendLimit)),
        [&socket] { return socket.bytesToWrite() + socket.encryptedBytesToWrite() == 0; },
        [&socket](int ms) { socket.waitForBytesWritten(ms); });
}

QByteArray MailConnection::receive(std::optional<Clock::Duration> limit, std::optional<qsizetype> maxBytes,
                                   std::stop_token stop)
{
    QSslSocket &socket = openSocket("receive from");
    const Clock::Duration receiveLimit = limit.value_or(m_options.limits.receive);
    const qsizetype most = std::max<qsizetype>(1, maxBytes.value_or(m_options.limits.chunkSize));
    // Bytes that arrived before the peer closed are still delivered before ConnectionClosed.
    waitUntil(
        deadlineAfter(receiveLimit),
        QStringLiteral("No data from %1 within %2").arg(m_host, secondsText(receiveLimit)),
        [&socket, &stop] { return socket.bytesAvailable() > 0 || stop.stop_requested(); },
        [&socket](int ms) { socket.waitForReadyRead(ms); });
    // Stopped before any byte came: no bytes.
    return socket.read(std::min<qint64>(most, socket.bytesAvailable()));
}

void MailConnection::startTls(const QString &serverName, std::optional<Clock::Duration> limit)
{
    QSslSocket &socket = openSocket("start TLS with");
    if (socket.isEncrypted())
        fail(NetworkError(NetworkError::Kind::TlsFailed, QStringLiteral("The connection to %1 is already encrypted").arg(m_host)));
    const Clock::Duration tlsLimit = limit.value_or(m_options.limits.startTls);
    const Clock::Instant deadline = deadlineAfter(tlsLimit);

    // Take in whatever has already reached us: a man in the middle can append plain bytes to the
    // server's go-ahead, and they must not be read later as if they came over TLS.
    socket.waitForReadyRead(0);
    if (socket.bytesAvailable() > 0)
        fail(NetworkError(NetworkError::Kind::TlsFailed,
                          QStringLiteral("%1 sent %2 unexpected bytes before the TLS handshake")
                              .arg(m_host)
                              .arg(socket.bytesAvailable())));
    if (socket.state() != QAbstractSocket::ConnectedState)
        failLost();

    const QString name = serverName.trimmed();
    socket.setPeerVerifyName(name.isEmpty() ? m_host : name);
    socket.startClientEncryption();
    waitUntil(
        deadline, QStringLiteral("TLS negotiation with %1 timed out after %2").arg(m_host, secondsText(tlsLimit)),
        [&socket] { return socket.isEncrypted(); }, [&socket](int ms) { socket.waitForEncrypted(ms); });
}

void MailConnection::abandon()
{
    m_abandoned.store(true);
}

void MailConnection::close()
{
    if (!m_socket)
        return;
    // The protocols end their dialogue (LOGOUT, QUIT) before closing, so nothing is left to flush.
    m_socket->abort();
    m_socket.reset();
}

bool MailConnection::isOpen() const
{
    return m_socket && m_socket->state() == QAbstractSocket::ConnectedState;
}

bool MailConnection::isEncrypted() const
{
    return m_socket && m_socket->isEncrypted();
}

QSslSocket &MailConnection::openSocket(const char *operation)
{
    throwIfAbandoned();
    if (!m_socket)
        throw NetworkError(NetworkError::Kind::ConnectionClosed,
                           QStringLiteral("Cannot %1 %2: not connected")
                               .arg(QLatin1String(operation), m_host.isEmpty() ? QStringLiteral("the server") : m_host));
    return *m_socket;
}

void MailConnection::waitUntil(Clock::Instant deadline, const QString &timedOut, const std::function<bool()> &done,
                               const std::function<void(int)> &waitSlice)
{
    // Begun only once nothing is left to do but wait: a thread counted asleep on the clock has
    // taken its deadline and still waits for the peer.
    std::optional<Clock::Wait> wait;
    for (;;) {
        throwIfAbandoned();
        if (done())
            return;
        if (m_failure || m_socket->state() == QAbstractSocket::UnconnectedState)
            failLost();
        if (!wait)
            wait.emplace(Clock::shared(), deadline);
        const Clock::Duration left = wait->left();
        if (left <= Clock::Duration::zero())
            fail(NetworkError(NetworkError::Kind::TimedOut, timedOut, QAbstractSocket::SocketTimeoutError));
        // Real time, however fast a test clock runs: the socket cannot wait in virtual time.
        waitSlice(int(std::clamp<std::chrono::milliseconds>(std::chrono::ceil<std::chrono::milliseconds>(left), 1ms,
                                                             maxSlice)
                          .count()));
    }
}

void MailConnection::throwIfAbandoned()
{
    if (m_abandoned.load())
        fail(NetworkError(NetworkError::Kind::Cancelled,
                          QStringLiteral("The connection to %1 was abandoned")
                              .arg(m_host.isEmpty() ? QStringLiteral("the server") : m_host)));
}

void MailConnection::fail(const NetworkError &error)
{
    close();
    throw error;
}

void MailConnection::failLost()
{
    if (m_failure)
        fail(*m_failure);
    fail(NetworkError(NetworkError::Kind::ConnectionClosed, QStringLiteral("The connection to %1 was closed").arg(m_host),
                      QAbstractSocket::RemoteHostClosedError));
}

} // namespace tavix
