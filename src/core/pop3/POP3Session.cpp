/*
 * Carries one POP3 dialogue over a TLS connection and turns transport errors into MailClientError.
 * connect() has to succeed before write() or a read that needs more data, which otherwise throw.
 * readStatusLine() and readMultiline() share the buffer m_inbuf, so bytes that arrive beyond the
 * end of one reply wait there for the next read. Each read has a single deadline for the whole
 * reply, however many chunks it takes.
 */
#include "core/pop3/POP3Session.h"

#include "core/model/MailClientError.h"
#include "core/pop3/POP3Wire.h"

#include <algorithm>

namespace tavix {

namespace {

const QString stoppedResponding = QStringLiteral("POP3 server stopped responding.");

MailClientError closedByServer()
{
    return MailClientError::networkUnavailable(QStringLiteral("POP3 connection closed."));
}

} // namespace

POP3Session::POP3Session(MailConnection::Options options) : m_connection(std::move(options)) {}

POP3Session::~POP3Session()
{
    // Closes without a QUIT; sending one is left to the caller.
    close();
}

void POP3Session::connect(const QString &host, quint16 port)
{
    // Drops what an earlier connection left in the buffer, which would otherwise be read as the
    // new server's greeting.
    close();
    m_host = host;
    try {
        m_connection.connectToHost(host, port, MailConnection::TlsMode::Implicit, connectLimit);
        m_connected = true;
    } catch (const NetworkError &error) {
        close();
        switch (error.kind()) {
        case NetworkError::Kind::TimedOut:
        case NetworkError::Kind::HostNotFound:
        case NetworkError::Kind::NetworkDown:
        case NetworkError::Kind::ConnectionRefused:
            throw MailClientError::networkUnavailable(QStringLiteral("Can't reach ") + host
                                                      + QStringLiteral(". Check your internet connection and try again."));
        // Kept apart from the group above so that a cancelled attempt is not reported as an
        // unreachable server.
        case NetworkError::Kind::Cancelled:
            throw MailClientError::mapNetworkError(error, host);
        default:
            throw MailClientError::connectionFailed();
        }
    }
}

QByteArray POP3Session::receive(Clock::Duration timeout)
{
    if (!m_connected)
        throw MailClientError::connectionFailed();
    try {
        // The floor means that a wait begun just before a deadline can run slightly past it.
        return m_connection.receive(std::max(timeout, shortestReceive), receiveChunk);
    } catch (const NetworkError &error) {
        switch (error.kind()) {
        case NetworkError::Kind::ConnectionClosed:
            throw closedByServer();
        case NetworkError::Kind::TimedOut:
            throw MailClientError::networkUnavailable(stoppedResponding);
        case NetworkError::Kind::Cancelled:
            throw MailClientError::mapNetworkError(error, m_host);
        default:
            throw MailClientError::connectionFailed();
        }
    }
}

QString POP3Session::readStatusLine(Clock::Duration timeout)
{
    const Clock::Instant deadline = Clock::shared().now() + timeout;
    for (;;) {
        if (const qsizetype end = POP3Wire::lineEnd(m_inbuf, m_scanned); end >= 0) {
            const QString line = QString::fromUtf8(m_inbuf.first(end));
            // For "+OK ready" and its CRLF, the end is 9 and 11 bytes go: the line and its two
            // terminator bytes.
            m_inbuf.remove(0, end + 2);
            // The scan position counts from the start of the buffer, which has just moved.
            m_scanned = 0;
            return line;
        }
        // Tested only while no line end is found, so it bounds what a server can pile up without
        // finishing its line.
        if (m_inbuf.size() > maxStatusLineBytes)
            throw MailClientError::protocolError(QStringLiteral("POP3 server sent a reply line that is too long."));
        // Only the time left is passed on, so a server sending a byte now and then cannot stretch
        // the limit.
        const Clock::Duration left = deadline - Clock::shared().now();
        if (left <= Clock::Duration::zero())
            throw MailClientError::networkUnavailable(stoppedResponding);
        const QByteArray chunk = receive(left);
        if (chunk.isEmpty())
            throw closedByServer();
        m_inbuf += chunk;
    }
}

POP3Session::Block POP3Session::readMultiline(Clock::Duration timeout, qsizetype keep)
{
    const Clock::Instant deadline = Clock::shared().now() + timeout;
    POP3Wire::BlockReader reader(keep);
    // Feeds before receiving, because the block, or even all of it, may have arrived together with
    // the status line.
    for (;;) {
        // The reader takes all but a possible start of the terminator, so the buffer stays small.
        m_inbuf.remove(0, reader.feed(m_inbuf));
        m_scanned = 0;
        if (reader.finished())
            return {reader.takeData(), reader.blockSize()};
        const Clock::Duration left = deadline - Clock::shared().now();
        if (left <= Clock::Duration::zero())
            throw MailClientError::networkUnavailable(QStringLiteral("POP3 download timed out."));
        const QByteArray chunk = receive(left);
        if (chunk.isEmpty())
            throw closedByServer();
        m_inbuf += chunk;
    }
}

void POP3Session::write(const QString &line)
{
    if (!m_connected)
        throw MailClientError::connectionFailed();
    const QByteArray bytes = line.toUtf8();
    try {
        m_connection.send(bytes, writeLimit);
    } catch (const NetworkError &error) {
        if (error.kind() == NetworkError::Kind::TimedOut)
            throw MailClientError::networkUnavailable(QStringLiteral("POP3 server timed out while sending."));
        if (error.kind() == NetworkError::Kind::Cancelled)
            throw MailClientError::mapNetworkError(error, m_host);
        throw MailClientError::connectionFailed();
    }
}

void POP3Session::close()
{
    m_connection.close();
    // Makes later writes and receives fail at once until connect() succeeds again.
    m_connected = false;
    m_inbuf.clear();
    m_scanned = 0;
}

void POP3Session::abandon()
{
    // Touches the connection alone: it is called from other threads, while the buffer and flags
    // belong to the reading thread and have no lock.
    m_connection.abandon();
}

} // namespace tavix
