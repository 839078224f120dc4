#include "core/imap/IMAPClient.h"

#include "core/model/MailClientError.h"
#include "core/base/TextSemantics.h"
#include "platform/NetworkError.h"

#include <chrono>

namespace tavix {
namespace {

using namespace std::chrono_literals;

constexpr Clock::Duration connectLimit = 30s;
constexpr Clock::Duration sendLimit = 20s;
constexpr Clock::Duration receiveLimit = 20s;
// The upgrade is part of connecting; a peer that stalls the handshake must not hold an IDLE
// watcher, which runs outside the operation time limit, for ever.
constexpr Clock::Duration startTlsLimit = 30s;
constexpr qsizetype continuationWaitCeiling = 8191;

const QString connectTimedOut = QStringLiteral("Could not connect to the mail server (timed out).");
const QString syncTimedOut = QStringLiteral("Mail server timed out while syncing. Try again.");
const QString startTlsFailed = QStringLiteral("STARTTLS negotiation failed.");

enum class Wait { connect, transfer, startTls };

// The user's sentence for a failed wait of the transport. `host` names the server where the
// sentence may mention it.
MailClientError mapped(const NetworkError &error, Wait wait, const QString &host)
{
    switch (error.kind()) {
    case NetworkError::Kind::TimedOut:
        switch (wait) {
        case Wait::connect:
            return MailClientError::networkUnavailable(connectTimedOut);
        case Wait::transfer:
            return MailClientError::networkUnavailable(syncTimedOut);
        case Wait::startTls:
            return MailClientError::networkUnavailable(startTlsFailed);
        }
        break;
    case NetworkError::Kind::ConnectionClosed:
        return MailClientError::connectionFailed();
    case NetworkError::Kind::Cancelled:
        if (wait == Wait::connect)
            return MailClientError::connectionFailed();
        break;
    default:
        break;
    }
    return MailClientError::mapNetworkError(error, host);
}

} // namespace

IMAPClient::IMAPClient(MailConnection::Options options) : m_connection(std::move(options)) {}

IMAPClient::~IMAPClient() = default;

void IMAPClient::connect(const QString &host, quint16 port)
{
    m_tagCounter = 0;
    const QString trimmedHost = text::trimmedWhitespaceAndNewlines(host);
    if (trimmedHost.isEmpty())
        throw MailClientError::networkUnavailable(QStringLiteral("No IMAP server is configured for this account."));
    tearDownConnection();
    m_implicitTLS = port == 993;
    if (port == 0)
        throw MailClientError::connectionFailed();

    try {
        try {
            m_connection.connectToHost(trimmedHost, port,
                                       m_implicitTLS ? MailConnection::TlsMode::Implicit
                                                     : MailConnection::TlsMode::StartTls,
                                       connectLimit);
        } catch (const NetworkError &error) {
            throw mapped(error, Wait::connect, trimmedHost);
        }
        m_hasConnection = true;
        readGreeting();
        if (!m_implicitTLS)
            startTLSExchange(trimmedHost);
    } catch (...) {
        // A half-made session must not be usable: a later sign-in would go out in clear.
        tearDownConnection();
        throw;
    }
}

void IMAPClient::startTLSExchange(const QString &serverName)
{
    const QString tag = nextTag();
    const Reply reply = exchange(tag, IMAPWire::Command(u"STARTTLS"));
    if (reply.status != IMAPWire::Status::ok) {
        try {
            throwIfCommandFailed(reply.bytes, tag);
        } catch (const MailClientError &error) {
            if (error.errorCase() != MailClientError::Case::protocolError)
                throw;
            throw MailClientError::protocolError(
                QStringLiteral("The mail server refused STARTTLS, so no secure connection could be made. Server said: ")
                + error.sentence());
        }
    }
    // Bytes after the go-ahead came in clear, yet would be read as if they came over TLS.
    const qsizetype unexpected = reply.bytes.size() - reply.endOfEndingLine;
    if (unexpected > 0) {
        tearDownConnection();
        throw MailClientError::mapNetworkError(
            NetworkError(NetworkError::Kind::TlsFailed,
                         QStringLiteral("%1 sent %2 unexpected bytes before the TLS handshake")
                             .arg(serverName)
                             .arg(unexpected)),
            serverName);
    }
    startTLS(serverName);
}

void IMAPClient::startTLS(const QString &serverName)
{
    if (!m_hasConnection)
        throw MailClientError::connectionFailed();
    try {
        m_connection.startTls(serverName, startTlsLimit);
    } catch (const NetworkError &error) {
        m_hasConnection = false;
        throw mapped(error, Wait::startTls, serverName);
    }
    if (!m_connection.isEncrypted())
        throw MailClientError::networkUnavailable(startTlsFailed);
}

QString IMAPClient::command(const QString &text)
{
    return QString::fromUtf8(commandBinary(text));
}

QString IMAPClient::command(const IMAPWire::Command &command)
{
    return QString::fromUtf8(commandBinary(command));
}

QByteArray IMAPClient::commandBinary(const QString &text)
{
    return commandBinary(IMAPWire::Command(text));
}

QByteArray IMAPClient::commandBinary(const IMAPWire::Command &command)
{
    const QString tag = nextTag();
    Reply reply = exchange(tag, command);
    throwIfCommandFailed(reply.bytes, tag);
    return std::move(reply.bytes);
}

QString IMAPClient::readGreeting()
{
    return QString::fromUtf8(readReply(std::nullopt, false).bytes);
}

QString IMAPClient::nextTag()
{
    ++m_tagCounter;
    return QStringLiteral("A") + QString::asprintf("%03lld", static_cast<long long>(m_tagCounter));
}

void IMAPClient::tearDownConnection()
{
    m_connection.close();
    m_hasConnection = false;
}

void IMAPClient::abandon()
{
    m_connection.abandon();
}

void IMAPClient::setActiveAccount(MailProvider provider, MailAuthMethod authMethod)
{
    m_activeProvider = provider;
    m_activeAuthMethod = authMethod;
}

void IMAPClient::send(const QString &line)
{
    sendBytes(line.toUtf8(), sendLimit);
}

void IMAPClient::sendData(QByteArrayView bytes)
{
    sendBytes(bytes, Clock::Duration::max());
}

void IMAPClient::sendBytes(QByteArrayView bytes, std::optional<Clock::Duration> limit)
{
    if (!m_hasConnection)
        throw MailClientError::connectionFailed();
    try {
        m_connection.send(bytes, limit);
    } catch (const NetworkError &error) {
        m_hasConnection = false;
        throw mapped(error, Wait::transfer, QString());
    }
}

QByteArray IMAPClient::receiveChunk(Clock::Duration limit)
{
    if (!m_hasConnection)
        throw MailClientError::connectionFailed();
    try {
        return m_connection.receive(limit);
    } catch (const NetworkError &error) {
        m_hasConnection = false;
        throw mapped(error, Wait::transfer, QString());
    }
}

IMAPClient::Reply IMAPClient::readReply(const std::optional<QString> &tag, bool stopAtContinuation)
{
    IMAPWire::ReplyReader reader(tag ? std::optional<QByteArray>(tag->toUtf8()) : std::nullopt, stopAtContinuation);
    for (;;) {
        switch (reader.append(receiveChunk(receiveLimit))) {
        case IMAPWire::ReplyReader::State::reading:
            break;
        case IMAPWire::ReplyReader::State::tooLarge:
            throw MailClientError::protocolError(QStringLiteral("Message exceeds fetch size limit."));
        case IMAPWire::ReplyReader::State::complete:
        case IMAPWire::ReplyReader::State::continuation: {
            Reply reply{QByteArray(), reader.state(), reader.status(), reader.endOfEndingLine()};
            reply.bytes = reader.takeBytes();
            return reply;
        }
        }
    }
}

QByteArray IMAPClient::readUntilTagComplete(const std::optional<QString> &tag)
{
    return readReply(tag, false).bytes;
}

IMAPClient::Reply IMAPClient::exchange(const QString &tag, const IMAPWire::Command &command)
{
    const QList<QByteArray> pieces = command.pieces();
    sendBytes(QByteArray(tag.toUtf8() + ' ' + pieces.first()), sendLimit);
    for (qsizetype i = 1; i < pieces.size(); ++i) {
        Reply goAhead = readReply(tag, true);
        if (goAhead.end == IMAPWire::ReplyReader::State::complete)
            return goAhead; // refused before the literal; the caller judges the status
        sendData(pieces[i]);
    }
    return readReply(tag, false);
}

void IMAPClient::waitForContinuation()
{
    QByteArray buffer;
    for (;;) {
        buffer += receiveChunk(receiveLimit);
        const QString text = QString::fromUtf8(buffer);
        const QStringList lines = text.split(QStringLiteral("\r\n"));
        for (const QString &line : lines) {
            if (line.startsWith(u'+'))
                return;
        }
        if (text.contains(QLatin1String(" NO ")) || text.contains(QLatin1String(" BAD ")))
            throw MailClientError::protocolError(sanitizeProtocolError(text));
        if (buffer.size() > continuationWaitCeiling)
            throw MailClientError::protocolError(QStringLiteral("Server did not accept the draft upload."));
    }
}

} // namespace tavix
