#include "services/assistant/OneClickUnsubscribe.h"

#include "core/model/UnsubscribeInfo.h"

#include <QDeadlineTimer>
#include <QHostInfo>
#include <QSslSocket>

namespace tavix::OneClickUnsubscribe {
namespace {

const QString unreachableSentence = QStringLiteral("The unsubscribe server could not be reached.");
const QString timeOutSentence = QStringLiteral("The unsubscribe server did not answer in time.");

bool isPublicIPv4(quint32 address)
{
    const quint32 first = address >> 24;
    const quint32 second = (address >> 16) & 0xFF;
    if (first == 0 || first == 10 || first == 127 || first >= 224)
        return false;
    if (first == 169 && second == 254)
        return false;
    if (first == 172 && second >= 16 && second <= 31)
        return false;
    if (first == 192 && second == 168)
        return false;
    if (first == 100 && second >= 64 && second <= 127) // shared address space of carrier NAT
        return false;
    return true;
}

QString failureOf(const QSslSocket &socket, const QDeadlineTimer &deadline)
{
    if (deadline.hasExpired())
        return timeOutSentence;
    const QString reason = socket.errorString();
    return reason.isEmpty() ? unreachableSentence : reason;
}

Outcome failed(QString error)
{
    return Outcome{Outcome::Kind::failed, -1, std::move(error)};
}

QByteArray requestHead(const QUrl &url)
{
    QByteArray target = url.path(QUrl::FullyEncoded).toLatin1();
    if (target.isEmpty())
        target = "/";
    if (url.hasQuery())
        target += '?' + url.query(QUrl::FullyEncoded).toLatin1();
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    if (host.contains(':'))
        host = '[' + host + ']';
    if (url.port() != -1 && url.port() != 443)
        host += ':' + QByteArray::number(url.port());
    return "POST " + target + " HTTP/1.1\r\nHost: " + host
        + "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: "
        + QByteArray::number(qsizetype(sizeof(body) - 1)) + "\r\nConnection: close\r\n\r\n";
}

// The status of "HTTP/1.x NNN ...", else -1.
int statusOf(const QByteArray &line)
{
    const QList<QByteArray> parts = line.trimmed().split(' ');
    if (parts.size() < 2 || !parts[0].startsWith("HTTP/") || parts[1].size() != 3)
        return -1;
    bool ok = false;
    const int status = parts[1].toInt(&ok);
    return ok ? status : -1;
}

} // namespace

bool isPublicAddress(const QHostAddress &address)
{
    if (address.isNull() || address.isLoopback() || address.isMulticast() || address.isBroadcast())
        return false;
    if (address.protocol() == QAbstractSocket::IPv4Protocol)
        return isPublicIPv4(address.toIPv4Address());
    if (address.protocol() != QAbstractSocket::IPv6Protocol)
        return false;
    const Q_IPV6ADDR bytes = address.toIPv6Address();
    // The unspecified address, IPv4-compatible and IPv4-mapped forms: all reach IPv4 hosts (or
    // none) by another road, so none is taken.
    bool leadingZeros = true;
    for (int i = 0; i < 10; ++i)
        leadingZeros = leadingZeros && bytes[i] == 0;
    if (leadingZeros)
        return false;
    if ((bytes[0] & 0xFE) == 0xFC) // unique local fc00::/7
        return false;
    if (bytes[0] == 0xFE && (bytes[1] & 0xC0) == 0x80) // link-local fe80::/10
        return false;
    if (bytes[0] == 0xFE && (bytes[1] & 0xC0) == 0xC0) // site-local fec0::/10
        return false;
    return true;
}

Outcome post(const QUrl &url)
{
    if (url.scheme().toLower() != QStringLiteral("https") || url.host().isEmpty())
        return Outcome{Outcome::Kind::notPublic, -1, {}};
    const QDeadlineTimer deadline{std::chrono::seconds{timeLimitSeconds}};
    const QString host = url.host();

    const QHostInfo lookup = QHostInfo::fromName(host);
    if (lookup.error() != QHostInfo::NoError || lookup.addresses().isEmpty())
        return failed(lookup.errorString().isEmpty() ? unreachableSentence : lookup.errorString());
    const bool testPeer = UnsubscribeInfo::isPublicHostForTests(host);
    for (const QHostAddress &address : lookup.addresses())
        if (!testPeer && !isPublicAddress(address))
            return Outcome{Outcome::Kind::notPublic, -1, {}};
    const QHostAddress target = lookup.addresses().constFirst();

    QSslSocket socket;
    // The vetted address is dialled, so no second lookup can lead elsewhere; the certificate must
    // still be the host's own.
    socket.setPeerVerifyName(host);
    socket.connectToHostEncrypted(target.toString(), quint16(url.port(443)));
    if (!socket.waitForEncrypted(int(deadline.remainingTime())))
        return failed(failureOf(socket, deadline));
    socket.write(requestHead(url));
    socket.write(body, qsizetype(sizeof(body) - 1));
    while (socket.bytesToWrite() > 0)
        if (!socket.waitForBytesWritten(int(deadline.remainingTime())))
            return failed(failureOf(socket, deadline));

    QByteArray received;
    while (!received.contains("\r\n")) {
        if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(int(deadline.remainingTime()))) {
            received += socket.readAll();
            if (received.contains('\n') || (!received.isEmpty() && socket.state() != QAbstractSocket::ConnectedState))
                break;
            return failed(failureOf(socket, deadline));
        }
        received += socket.readAll();
        if (received.size() > 8192)
            break;
    }
    socket.abort();
    return Outcome{Outcome::Kind::answered, statusOf(received.left(received.indexOf('\n'))), {}};
}

} // namespace tavix::OneClickUnsubscribe
