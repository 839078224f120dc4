#pragma once

#include "platform/Clock.h"
#include "platform/MailConnection.h"

#include <QByteArray>
#include <QString>

namespace tavix {

// One blocking POP3 connection over implicit TLS for one download or connection test: status
// lines and dot-stuffed multi-line replies, each wait with its own limit. It runs on a worker
// thread, fails with MailClientError sentences and never judges a reply (POP3Client does).
class POP3Session {
public:
    static constexpr Clock::Duration connectLimit = std::chrono::seconds(45);
    static constexpr Clock::Duration writeLimit = std::chrono::seconds(60);
    static constexpr Clock::Duration shortestReceive = std::chrono::milliseconds(200);
    static constexpr qsizetype receiveChunk = 65'536;
    // RFC 1939 status lines are short; one that never ends must not grow the buffer without end.
    static constexpr qsizetype maxStatusLineBytes = 64 * 1024;

    // The data block of a multi-line reply, of which the caller kept at most a given size.
    struct Block {
        QByteArray data;
        qint64 size = 0; // the whole block's, kept or not

        bool cut() const { return size > data.size(); }
    };

    explicit POP3Session(MailConnection::Options options = {});
    ~POP3Session();
    POP3Session(const POP3Session &) = delete;
    POP3Session &operator=(const POP3Session &) = delete;

    // Closes any earlier connection first. Verification of the certificate is always on.
    void connect(const QString &host, quint16 port);
    // From any thread: the pending or next wait fails at once, and so does every later one.
    void abandon();
    // The next line without its CR LF; a line already buffered is returned even past the limit.
    QString readStatusLine(Clock::Duration timeout);
    // Sends one command line; the caller adds the CR LF.
    void write(const QString &line);
    // The data block of a multi-line reply whose status line was read: without the terminating
    // ".", without the line end of its last line, dot-stuffing undone. Only its first `keep` bytes
    // are held; the rest is read to the terminator and dropped as it arrives, so the next reply
    // is read in step however large the block.
    Block readMultiline(Clock::Duration timeout, qsizetype keep);
    void close();
    // The host of the last connect().
    const QString &host() const { return m_host; }

private:
    QByteArray receive(Clock::Duration timeout);

    MailConnection m_connection;
    QString m_host;
    bool m_connected = false; // between a successful connect() and close()
    QByteArray m_inbuf;      // received, not yet consumed by a read
    qsizetype m_scanned = 0; // bytes of m_inbuf already searched for the status line's end
};

} // namespace tavix
