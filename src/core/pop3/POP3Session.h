#pragma once

#include "platform/Clock.h"
#include "platform/MailConnection.h"

#include <QByteArray>
#include <QByteArrayView>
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
    // What one reply may buffer before it is refused: RFC 1939 status lines are short, and a
    // message within the attachment budget stays well under the multi-line cap even in Base64.
    static constexpr qsizetype maxStatusLineBytes = 64 * 1024;
    static constexpr qsizetype maxMultilineBytes = 64 * 1024 * 1024;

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
    // ".", without the line end of its last line, dot-stuffing undone.
    QByteArray readMultiline(Clock::Duration timeout);
    void close();
    // The host of the last connect().
    const QString &host() const { return m_host; }

    // RFC 1939 byte-stuffing undone: a line that begins with ".." loses one dot.
    static QByteArray unstuff(QByteArrayView data);

private:
    QByteArray receive(Clock::Duration timeout);

    MailConnection m_connection;
    QString m_host;
    bool m_connected = false; // between a successful connect() and close()
    QByteArray m_inbuf;     // received, not yet consumed by a read
    qsizetype m_scanned = 0; // bytes of m_inbuf already searched for the reply's end
};

} // namespace tavix
