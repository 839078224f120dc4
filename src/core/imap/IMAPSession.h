#pragma once

#include "core/imap/IMAPWire.h"
#include "platform/Clock.h"
#include "platform/MailConnection.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <atomic>
#include <functional>
#include <optional>
#include <stop_token>

namespace tavix {

// A reply as it arrived, unjudged, and how its reading ended.
struct IMAPReply {
    QByteArray bytes;
    IMAPWire::ReplyReader::State end = IMAPWire::ReplyReader::State::reading;
    std::optional<IMAPWire::Status> status;
    qsizetype endOfEndingLine = 0;
};

// How far a reply may grow, the sentence when it grows past that (empty: the fetch size limit
// sentence), a request that ends the wait between chunks, leaving the reply unfinished, and how
// long the whole reply may take (none: each chunk has its own limit only). A reply that has not
// ended by then fails the wait as a time-out, and the connection with it.
struct IMAPReplyWait {
    qsizetype ceiling = IMAPWire::replyCeiling;
    QString overflow = {};
    std::stop_token stop = {};
    std::optional<Clock::Duration> limit = std::nullopt;
};

// One blocking IMAP connection: TLS from the first byte on port 993 and upgraded by STARTTLS on any
// other, tagged commands sent piece by piece with the server's go-ahead before each literal, and
// replies read whole up to their tagged status line under a size ceiling. It runs on a worker
// thread and fails with MailClientError sentences; it judges no reply but the one to STARTTLS
// (IMAPClient does). Only abandon() may be called from another thread.
class IMAPSession {
public:
    using Reply = IMAPReply;
    using ReplyWait = IMAPReplyWait;

    explicit IMAPSession(MailConnection::Options options = {});
    ~IMAPSession();
    IMAPSession(const IMAPSession &) = delete;
    IMAPSession &operator=(const IMAPSession &) = delete;

    // Connects to the trimmed host, reads the greeting (unjudged: after a "* BYE" the next exchange
    // fails) and, off port 993, upgrades with STARTTLS. Restarts the tags at A001. On any failure
    // the connection is closed.
    void connect(const QString &host, quint16 port);
    QString nextTag();
    // Sends a command under the tag piece by piece: each piece but the last ends with a request for
    // the server's go-ahead, which `onGoAhead` sees before the next piece leaves. The reply to the
    // whole command, read as `completionWait` says, or what came instead of a go-ahead: a refusal,
    // or the end `goAheadWait` asked for. A stop request ends a wait once it has read a chunk.
    Reply exchange(const QString &tag, const QList<QByteArray> &pieces, const ReplyWait &goAheadWait = {},
                   const std::function<void(const Reply &)> &onGoAhead = {}, const ReplyWait &completionWait = {});
    // Sends several commands of one line each (no literals), `tags[i]` before `lines[i]`, in one
    // write, then reads their replies in order: the server answers them back to back instead of
    // idling a round trip between them. Untagged responses go to `onResponses` as soon as each is
    // whole, with the index of the reply being read (a server may send the data of later commands
    // before an earlier one completes); each reply, once its tagged line is in, goes to `onReply`.
    // Bytes after a reply's tagged line begin the next reply; those after the last stay with it,
    // as exchange() keeps them. Every reply is read even when a handler throws; the first
    // exception is rethrown then.
    void pipeline(const QList<QString> &tags, const QList<QByteArray> &lines,
                  const std::function<void(qsizetype, QByteArrayView)> &onResponses,
                  const std::function<void(qsizetype, Reply &&)> &onReply);
    // At least one byte and at most one chunk, within the given limit; no bytes once `stop` is
    // requested before any came (see MailConnection::receive).
    QByteArray receive(Clock::Duration limit, std::stop_token stop = {});
    // Safe at any time and more than once.
    void close();
    // From any thread: the pending or next wait fails at once.
    void abandon();
    // Set by abandon(), for the readers of long replies, which only look between lines and records.
    const std::atomic<bool> &abandonedFlag() const { return m_connection.abandonedFlag(); }

    qint64 tagCounter() const { return m_tagCounter; }
    bool implicitTLS() const { return m_implicitTLS; }
    bool isOpen() const { return m_open; }
    QString peerHost() const { return m_connection.peerHost(); }

private:
    void send(QByteArrayView bytes, std::optional<Clock::Duration> limit);
    // How a reply of a pipeline is read: `carry` holds what the previous reply read past its end,
    // and takes what this one reads past its own; `onResponses` sees each stretch of whole untagged
    // responses as it arrives.
    struct PipelinedRead {
        QByteArray *carry;
        const std::function<void(QByteArrayView)> *onResponses;
    };
    Reply readReply(const std::optional<QString> &tag, bool stopAtContinuation, const ReplyWait &wait = {},
                    const PipelinedRead *pipelined = nullptr);
    void startTLS(const QString &serverName);

    MailConnection m_connection;
    bool m_open = false;
    qint64 m_tagCounter = 0;
    bool m_implicitTLS = true;
};

} // namespace tavix
