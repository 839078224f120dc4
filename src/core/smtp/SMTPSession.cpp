/*
 * Carries the transport half of an SMTP submission: it connects, sends bytes, gathers the server's
 * bytes into whole replies and turns failures into sentences for the user. Received bytes collect
 * in m_pending, completeReplyLength finds where the first reply ends, and readResponse cuts it off
 * and leaves the rest. The static helpers then work on the reply text alone and touch no
 * connection state. connect() has to succeed before reading, writing or startTLS, and startTLS
 * also needs an empty m_pending. close() puts the state back to unconnected, and both connect()
 * and the destructor go through it.
 */
#include "core/smtp/SMTPSession.h"

#include "core/model/MailClientError.h"
#include "core/base/TextSemantics.h"
#include "core/base/Tokens.h"

#include <algorithm>
#include <utility>

namespace tavix {

namespace {

using namespace std::chrono_literals;

// Upper size of one send. write() works out the time left before each piece, so a message of 600
// KiB goes out as 256, 256 and 88 KiB with the limit looked at three times.
constexpr qsizetype writePiece = 256 * 1024;

// Doubles as a marker: receive() reports a time-out with this sentence, and readResponse compares
// against it to recognise one. Both places must keep using the same constant.
const QString timedOutSending = QStringLiteral("SMTP server timed out while sending.");

MailClientError unreachable(const QString &host)
{
    return MailClientError::networkUnavailable(QStringLiteral("Can't reach ") + host
                                               + QStringLiteral(". Check your internet connection and try again."));
}

// Shared by connectFailure and mapped, so a failed handshake reads the same for implicit TLS and
// for STARTTLS.
MailClientError insecure(const QString &host, quint16 port)
{
    return MailClientError::protocolError(SMTPSession::serverName(host, port)
                                          + QStringLiteral(" could not set up a secure connection."));
}

// Transport failures of one wait: its own sentence for a time-out, "interrupted" for an abandoned
// connection, the server's name for a failed TLS upgrade, and the fixed connection sentence for
// the rest.
MailClientError mapped(const NetworkError &error, const QString &host, quint16 port, const QString &timedOut)
{
    switch (error.kind()) {
    case NetworkError::Kind::TimedOut:
        return MailClientError::networkUnavailable(timedOut);
    case NetworkError::Kind::Cancelled:
        return MailClientError::mapNetworkError(error, host);
    case NetworkError::Kind::TlsFailed:
        return insecure(host, port);
    default:
        return MailClientError::connectionFailed();
    }
}

// Tells the last line of a reply from a continuation: "250" and "250 OK" are final, "250-SIZE" is
// not, as a hyphen after the code announces another line. The size test comes first, so the
// indexing stays in range.
bool isFinalLine(QByteArrayView line)
{
    return line.size() >= 3 && isAsciiDigit(line[0]) && isAsciiDigit(line[1]) && isAsciiDigit(line[2])
        && (line.size() == 3 || line[3] == ' ');
}

} // namespace

SMTPSession::SMTPSession(MailConnection::Options options) : m_connection(std::move(options)) {}

SMTPSession::~SMTPSession()
{
    close();
}

QString SMTPSession::serverName(const QString &host, quint16 port)
{
    return QStringLiteral("The outgoing server ") + host + u':' + QString::number(port);
}

MailClientError SMTPSession::connectFailure(const NetworkError &error, const QString &host, quint16 port)
{
    // A refused port or an unknown name is no missing internet connection: the sentence says which
    // server and port, so a wrong entry can be told from an outage.
    switch (error.kind()) {
    case NetworkError::Kind::ConnectionRefused:
        return MailClientError::networkUnavailable(serverName(host, port) + QStringLiteral(" refused the connection."));
    case NetworkError::Kind::HostNotFound:
        return MailClientError::networkUnavailable(
            serverName(host, port) + QStringLiteral(" could not be found. Check the server name and your internet connection."));
    case NetworkError::Kind::TimedOut:
        return MailClientError::networkUnavailable(serverName(host, port) + QStringLiteral(" did not answer in time."));
    case NetworkError::Kind::NetworkDown:
        return unreachable(host);
    case NetworkError::Kind::TlsFailed:
        return insecure(host, port);
    case NetworkError::Kind::Cancelled:
        return MailClientError::mapNetworkError(error, host);
    default:
        return MailClientError::connectionFailed();
    }
}

void SMTPSession::connect(const QString &host, quint16 port, bool implicitTLS)
{
    // Bytes and scan position of an earlier connection must not leak into the new dialogue.
    close();
    m_host = host;
    m_port = port;
    if (host.trimmed().isEmpty())
        throw MailClientError::networkUnavailable(QStringLiteral("No SMTP server is configured for this account."));
    try {
        m_connection.connectToHost(host, port,
                                   implicitTLS ? MailConnection::TlsMode::Implicit : MailConnection::TlsMode::StartTls,
                                   connectLimit);
        // Set only once connectToHost has returned; until then receive(), write() and startTLS()
        // refuse to run.
        m_connected = true;
    } catch (const NetworkError &error) {
        close();
        throw connectFailure(error, host, port);
    }
}

QByteArray SMTPSession::receive(qsizetype maxBytes, Clock::Duration timeout)
{
    if (!m_connected)
        throw MailClientError::connectionFailed();
    try {
        return m_connection.receive(timeout, maxBytes);
    } catch (const NetworkError &error) {
        // An orderly end of the connection is no exception at this level: the empty array stands
        // for it, and readResponse gives it a sentence of its own.
        if (error.kind() == NetworkError::Kind::ConnectionClosed)
            return {};
        throw mapped(error, m_host, m_port, timedOutSending);
    }
}

QString SMTPSession::readResponse(Clock::Duration timeout)
{
    // One deadline covers the whole reply, so a server that trickles single bytes can't renew the
    // limit with each of them.
    const Clock::Instant deadline = Clock::shared().now() + timeout;
    for (;;) {
        // Looked at before the size and time checks, so a reply already buffered is returned
        // without touching the network, even when it arrived together with the one before it.
        if (const qsizetype length = completeReplyLength(m_pending, m_scanned); length > 0) {
            const QString reply = QString::fromUtf8(m_pending.left(length));
            m_pending.remove(0, length);
            m_scanned = 0;
            return reply;
        }
        if (m_pending.size() > maxReplyBytes)
            throw MailClientError::protocolError(QStringLiteral("SMTP server sent a reply that is too long."));
        const Clock::Duration left = deadline - Clock::shared().now();
        if (left <= Clock::Duration::zero())
            throw MailClientError::networkUnavailable(m_pending.isEmpty()
                                                          ? timedOutSending
                                                          : QStringLiteral("SMTP server sent an incomplete response."));
        QByteArray chunk;
        try {
            // The wait is never shorter than 100 ms, so the last read can run slightly past the
            // deadline. The loop then still takes a reply which that read completed before it
            // checks the time again.
            chunk = receive(receiveChunk, std::max<Clock::Duration>(left, 100ms));
        } catch (const MailClientError &error) {
            // A time-out with part of a reply in hand gets a different sentence from plain
            // silence. Any other failure passes through unchanged.
            if (error.errorCase() == MailClientError::Case::networkUnavailable && error.sentence() == timedOutSending
                && !m_pending.isEmpty())
                throw MailClientError::networkUnavailable(QStringLiteral("SMTP server sent an incomplete response."));
            throw;
        }
        if (chunk.isEmpty())
            throw MailClientError::networkUnavailable(QStringLiteral("SMTP server stopped responding while sending."));
        m_pending += chunk;
    }
}

void SMTPSession::write(QByteArrayView bytes)
{
    if (!m_connected)
        throw MailClientError::connectionFailed();
    // The limit spans all pieces together, not each one. Empty input never enters the loop and
    // sends nothing.
    const Clock::Instant deadline = Clock::shared().now() + writeLimit;
    try {
        for (qsizetype at = 0; at < bytes.size(); at += writePiece) {
            const Clock::Duration left = deadline - Clock::shared().now();
            if (left <= Clock::Duration::zero())
                throw MailClientError::networkUnavailable(timedOutSending);
            m_connection.send(bytes.sliced(at, std::min(writePiece, bytes.size() - at)), left);
        }
    } catch (const NetworkError &error) {
        throw mapped(error, m_host, m_port, timedOutSending);
    }
}

void SMTPSession::write(const QString &text)
{
    write(QByteArrayView(text.toUtf8()));
}

void SMTPSession::startTLS(const QString &serverName)
{
    if (!m_connected || !m_connection.isOpen())
        throw MailClientError::connectionFailed();
    // What followed the go-ahead in the same read arrived in clear; it must not pass for TLS data.
    if (!m_pending.isEmpty()) {
        close();
        throw MailClientError::connectionFailed();
    }
    try {
        m_connection.startTls(serverName, startTLSLimit);
    } catch (const NetworkError &error) {
        throw mapped(error, m_host, m_port, QStringLiteral("STARTTLS negotiation timed out."));
    }
    // A return without an exception is not taken as proof of encryption; sign-in data may follow
    // on this connection, so its state is asked for as well.
    if (!m_connection.isEncrypted())
        throw MailClientError::connectionFailed();
}

void SMTPSession::close()
{
    m_connection.close();
    m_connected = false;
    m_pending.clear();
    m_scanned = 0;
}

bool SMTPSession::isEncrypted() const
{
    return m_connection.isEncrypted();
}

// Walks line by line from `scanned` and stops at the first final line. With "250-a\r\n250 o"
// buffered, the first line moves `scanned` to 7 and the result is 0; once "k\r\n" arrives, the
// search resumes at 7 and returns 15.
qsizetype SMTPSession::completeReplyLength(QByteArrayView bytes, qsizetype &scanned)
{
    for (;;) {
        const qsizetype end = bytes.indexOf('\n', scanned);
        if (end < 0)
            return 0;
        QByteArrayView line = bytes.sliced(scanned, end - scanned);
        if (line.endsWith('\r'))
            line.chop(1);
        // Moved past the line feed before the line is judged, so on a final line it is also the
        // length of the reply, line end included.
        scanned = end + 1;
        // Leading white space is tolerated as the code is read after trimming.
        while (!line.isEmpty() && (line.front() == ' ' || line.front() == '\t'))
            line = line.sliced(1);
        if (isFinalLine(line))
            return scanned;
    }
}

std::optional<QString> SMTPSession::finalResponseLine(QStringView reply)
{
    std::optional<QString> last;
    for (QStringView piece : reply.split(u'\n')) {
        while (!piece.isEmpty() && (piece.front() == u'\r' || piece.front() == u'\n'))
            piece = piece.mid(1);
        while (!piece.isEmpty() && (piece.back() == u'\r' || piece.back() == u'\n'))
            piece.chop(1);
        if (!piece.isEmpty())
            last = piece.toString();
    }
    return last;
}

bool SMTPSession::responseComplete(QStringView reply)
{
    // Without this, "250 O" cut off in mid-line would pass as a finished reply.
    if (!reply.endsWith(u'\n'))
        return false;
    const auto line = finalResponseLine(reply);
    return line && line->size() >= 3 && isAsciiDigit(line->at(0)) && isAsciiDigit(line->at(1))
        && isAsciiDigit(line->at(2)) && (line->size() == 3 || line->at(3) == u' ');
}

// Looks at the first three characters after trimming and at nothing behind them. Text that is
// shorter or doesn't start with three digits has no code, which requireSuccess treats as a
// failure.
std::optional<int> SMTPSession::responseCode(QStringView reply)
{
    const QString trimmed = text::trimmedWhitespaceAndNewlines(reply);
    if (trimmed.size() < 3)
        return std::nullopt;
    for (int i = 0; i < 3; ++i)
        if (!isAsciiDigit(trimmed[i]))
            return std::nullopt;
    return QStringView(trimmed).left(3).toInt();
}

QString SMTPSession::sanitize(QStringView reply)
{
    QStringList lines;
    for (const QStringView piece : reply.split(u'\n')) {
        QString line = text::trimmedWhitespaceAndNewlines(piece);
        if (line.isEmpty())
            continue;
        // Drops the code and its separator from each line, so "535-Bad login\r\n535 Try again\r\n"
        // becomes "Bad login Try again". A line without that prefix is kept whole.
        if (line.size() >= 4 && isAsciiDigit(line[0]) && isAsciiDigit(line[1]) && isAsciiDigit(line[2])
            && (line[3] == u'-' || line[3] == u' ')) {
            line = line.mid(4);
            while (!line.isEmpty() && (line.front() == u' ' || line.front() == u'\t'))
                line.remove(0, 1);
            while (!line.isEmpty() && (line.back() == u' ' || line.back() == u'\t'))
                line.chop(1);
        }
        lines.append(line);
    }
    // Every run of white space becomes one space, and none is left at either end.
    const QString sentence = lines.join(u' ').simplified();
    return sentence.isEmpty() ? QStringLiteral("SMTP command failed.") : sentence;
}

void SMTPSession::requireSuccess(QStringView reply, const QString &host)
{
    Q_UNUSED(host); // the sentence is the server's own; the host changes nothing
    const auto code = responseCode(reply);
    // The 3xx codes have to pass too: SMTP answers 334 in the middle of a sign-in and 354 to DATA,
    // both meaning that the client should go on.
    if (code && *code >= 200 && *code <= 399)
        return;
    throw MailClientError::protocolError(sanitize(reply));
}

bool SMTPSession::advertises(QStringView ehloReply, QStringView keyword)
{
    bool greeting = true;
    for (const QStringView raw : ehloReply.split(u'\n')) {
        const QStringView line = text::trimmedWhitespaceAndNewlinesView(raw);
        if (line.isEmpty())
            continue;
        // exchange() returns true for the first non-empty line alone, so a host name that happens
        // to equal a keyword is not taken for an extension.
        if (std::exchange(greeting, false))
            continue; // "250-host says hello": the server's name, not an extension
        // Skips the code and separator, then compares up to the first space: "250-SIZE 1000"
        // matches SIZE, whereas "250-SIZEX" does not. A line of four characters or fewer leaves no
        // word to match.
        const QStringView words = line.size() > 4 ? line.sliced(4) : QStringView();
        const qsizetype space = words.indexOf(u' ');
        if ((space < 0 ? words : words.first(space)).compare(keyword, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

} // namespace tavix
