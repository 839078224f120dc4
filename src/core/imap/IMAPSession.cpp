#include "core/imap/IMAPSession.h"

#include "core/model/MailClientError.h"
#include "core/base/TextSemantics.h"
#include "platform/NetworkError.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>

namespace tavix {
namespace {

using namespace std::chrono_literals;

constexpr Clock::Duration connectLimit = 30s;
constexpr Clock::Duration sendLimit = 20s;
constexpr Clock::Duration receiveLimit = 20s;
// The upgrade is part of connecting; a peer that stalls the handshake must not hold an IDLE
// watcher, which runs outside the operation time limit, for ever.
constexpr Clock::Duration startTlsLimit = 30s;

const QString connectTimedOut = QStringLiteral("Could not connect to the mail server (timed out).");
const QString syncTimedOut = QStringLiteral("Mail server timed out while syncing. Try again.");
const QString startTlsFailed = QStringLiteral("STARTTLS negotiation failed.");
const QString replyTooLarge = QStringLiteral("Message exceeds fetch size limit.");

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

IMAPSession::IMAPSession(MailConnection::Options options) : m_connection(std::move(options)) {}

IMAPSession::~IMAPSession() = default;

void IMAPSession::connect(const QString &host, quint16 port)
{
    m_tagCounter = 0;
    const QString trimmedHost = text::trimmedWhitespaceAndNewlines(host);
    if (trimmedHost.isEmpty())
        throw MailClientError::networkUnavailable(QStringLiteral("No IMAP server is configured for this account."));
    close();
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
        m_open = true;
        readReply(std::nullopt, false);
        if (!m_implicitTLS)
            startTLS(trimmedHost);
    } catch (...) {
        // A half-made session must not be usable: a later sign-in would go out in clear.
        close();
        throw;
    }
}

void IMAPSession::startTLS(const QString &serverName)
{
    const QString tag = nextTag();
    const Reply reply = exchange(tag, IMAPWire::Command(u"STARTTLS").pieces());
    if (const auto refusal = IMAPWire::taggedFailureLine(reply.bytes, tag.toUtf8()))
        throw MailClientError::protocolError(
            QStringLiteral("The mail server refused STARTTLS, so no secure connection could be made. Server said: ")
            + text::trimmedWhitespaceAndNewlines(*refusal));
    // Bytes after the go-ahead came in clear, yet would be read as if they came over TLS.
    const qsizetype unexpected = reply.bytes.size() - reply.endOfEndingLine;
    if (unexpected > 0)
        throw MailClientError::mapNetworkError(
            NetworkError(NetworkError::Kind::TlsFailed,
                         QStringLiteral("%1 sent %2 unexpected bytes before the TLS handshake")
                             .arg(serverName)
                             .arg(unexpected)),
            serverName);
    try {
        m_connection.startTls(serverName, startTlsLimit);
    } catch (const NetworkError &error) {
        m_open = false;
        throw mapped(error, Wait::startTls, serverName);
    }
    if (!m_connection.isEncrypted())
        throw MailClientError::networkUnavailable(startTlsFailed);
}

QString IMAPSession::nextTag()
{
    ++m_tagCounter;
    return QStringLiteral("A") + QString::asprintf("%03lld", static_cast<long long>(m_tagCounter));
}

void IMAPSession::close()
{
    m_connection.close();
    m_open = false;
}

void IMAPSession::abandon()
{
    m_connection.abandon();
}

void IMAPSession::send(QByteArrayView bytes, std::optional<Clock::Duration> limit)
{
    if (!m_open)
        throw MailClientError::connectionFailed();
    try {
        m_connection.send(bytes, limit);
    } catch (const NetworkError &error) {
        m_open = false;
        throw mapped(error, Wait::transfer, QString());
    }
}

QByteArray IMAPSession::receive(Clock::Duration limit, std::stop_token stop)
{
    if (!m_open)
        throw MailClientError::connectionFailed();
    try {
        return m_connection.receive(limit, std::nullopt, std::move(stop));
    } catch (const NetworkError &error) {
        m_open = false;
        throw mapped(error, Wait::transfer, QString());
    }
}

IMAPSession::Reply IMAPSession::readReply(const std::optional<QString> &tag, bool stopAtContinuation,
                                          const ReplyWait &wait, const PipelinedRead *pipelined)
{
    // The reader scans each chunk once, so a server trickling bytes costs time in proportion to
    // what it sends, however long it keeps it up.
    IMAPWire::ReplyReader reader(tag ? std::optional<QByteArray>(tag->toUtf8()) : std::nullopt, stopAtContinuation,
                                 wait.ceiling);
    Clock &clock = Clock::shared();
    const std::optional<Clock::Instant> deadline =
        wait.limit ? std::optional<Clock::Instant>(clock.now() + *wait.limit) : std::nullopt;
    // What the previous reply of a pipeline read past its end is this reply's beginning.
    QByteArray chunk = pipelined ? std::exchange(*pipelined->carry, QByteArray()) : QByteArray();
    qsizetype streamed = 0;
    // A stop asked for before the wait still lets in the first chunk: what a server sends at once
    // (a change that came with the completion, say) is not lost.
    do {
        if (chunk.isEmpty()) {
            Clock::Duration limit = receiveLimit;
            if (deadline) {
                const Clock::Duration left = *deadline - clock.now();
                // A server that keeps talking without ending the reply is as stuck as a silent one.
                if (left <= Clock::Duration::zero()) {
                    m_open = false;
                    throw MailClientError::networkUnavailable(syncTimedOut);
                }
                limit = std::min(limit, left);
            }
            chunk = receive(limit);
        }
        const IMAPWire::ReplyReader::State state = reader.append(std::exchange(chunk, QByteArray()));
        if (pipelined && pipelined->onResponses && reader.responsesEnd() > streamed) {
            (*pipelined->onResponses)(QByteArrayView(reader.bytes()).sliced(streamed, reader.responsesEnd() - streamed));
            streamed = reader.responsesEnd();
        }
        switch (state) {
        case IMAPWire::ReplyReader::State::reading:
            break;
        case IMAPWire::ReplyReader::State::tooLarge:
            throw MailClientError::protocolError(wait.overflow.isEmpty() ? replyTooLarge : wait.overflow);
        case IMAPWire::ReplyReader::State::complete:
        case IMAPWire::ReplyReader::State::continuation: {
            Reply reply{QByteArray(), reader.state(), reader.status(), reader.endOfEndingLine()};
            reply.bytes = reader.takeBytes();
            if (pipelined) {
                *pipelined->carry = reply.bytes.sliced(reply.endOfEndingLine);
                reply.bytes.truncate(reply.endOfEndingLine);
            }
            return reply;
        }
        }
    } while (!wait.stop.stop_requested());
    Reply unfinished;
    unfinished.bytes = reader.takeBytes();
    return unfinished;
}

IMAPSession::Reply IMAPSession::exchange(const QString &tag, const QList<QByteArray> &pieces,
                                         const ReplyWait &goAheadWait,
                                         const std::function<void(const Reply &)> &onGoAhead,
                                         const ReplyWait &completionWait)
{
    send(QByteArray(tag.toUtf8() + ' ' + pieces.first()), sendLimit);
    for (qsizetype i = 1; i < pieces.size(); ++i) {
        Reply goAhead = readReply(tag, true, goAheadWait);
        if (goAhead.end != IMAPWire::ReplyReader::State::continuation)
            return goAhead;
        if (onGoAhead)
            onGoAhead(goAhead);
        // A literal's contents (a whole message, say) may take longer than a command line.
        send(pieces[i], Clock::Duration::max());
    }
    return readReply(tag, false, completionWait);
}

void IMAPSession::pipeline(const QList<QString> &tags, const QList<QByteArray> &lines,
                           const std::function<void(qsizetype, QByteArrayView)> &onResponses,
                           const std::function<void(qsizetype, Reply &&)> &onReply)
{
    if (tags.isEmpty())
        return;
    QByteArray commands;
    for (qsizetype i = 0; i < tags.size(); ++i)
        commands += tags[i].toUtf8() + ' ' + lines[i];
    send(commands, sendLimit);
    // What the caller refuses must not leave the later replies unread: the next command would read
    // them as its own. So the first exception waits until every reply is in.
    std::exception_ptr refused;
    const auto guarded = [&refused](const std::function<void()> &handle) {
        if (refused)
            return;
        try {
            handle();
        } catch (...) {
            refused = std::current_exception();
        }
    };
    QByteArray carry;
    for (qsizetype i = 0; i < tags.size(); ++i) {
        const std::function<void(QByteArrayView)> responses = [&](QByteArrayView bytes) {
            guarded([&] { onResponses(i, bytes); });
        };
        const PipelinedRead read{&carry, &responses};
        // Each reply may bring the data of every command still open, each as much as one reply may.
        const ReplyWait wait{.ceiling = IMAPWire::replyCeiling * (tags.size() - i)};
        Reply reply = readReply(tags[i], false, wait, &read);
        if (i + 1 == tags.size())
            reply.bytes += std::exchange(carry, QByteArray());
        guarded([&] { onReply(i, std::move(reply)); });
    }
    if (refused)
        std::rethrow_exception(refused);
}

} // namespace tavix
