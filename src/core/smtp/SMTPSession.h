#pragma once

#include "platform/Clock.h"
#include "core/model/MailClientError.h"
#include "platform/MailConnection.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <optional>

namespace tavix {

// One blocking SMTP connection for one submission: TLS from the first byte or upgraded by
// STARTTLS, one complete reply read at a time, each wait with its own limit. It runs on a worker
// thread and fails with MailClientError sentences; it judges replies but drives no dialogue
// (SMTPClient does).
class SMTPSession {
public:
    static constexpr Clock::Duration connectLimit = std::chrono::seconds(45);
    static constexpr Clock::Duration writeLimit = std::chrono::seconds(120);
    static constexpr Clock::Duration startTLSLimit = std::chrono::seconds(45);
    static constexpr qsizetype receiveChunk = 4096;
    // A server that never ends its reply must not grow the buffer without end.
    static constexpr qsizetype maxReplyBytes = 1 << 20;

    explicit SMTPSession(MailConnection::Options options = {});
    ~SMTPSession();
    SMTPSession(const SMTPSession &) = delete;
    SMTPSession &operator=(const SMTPSession &) = delete;

    // Replaces any earlier connection. Failures name the server and port: "The outgoing server
    // smtp.example.test:587 refused the connection." and its companions for an unknown name, a
    // time-out and a failed TLS handshake (connectFailure); a lost network gives "Can't reach
    // <host>. ..."; an empty host says that none is configured.
    void connect(const QString &host, quint16 port, bool implicitTLS);
    // "The outgoing server host:port", the start of every sentence that names the server.
    static QString serverName(const QString &host, quint16 port);
    // The user's sentence for a connection to host:port that failed as `error` says.
    static MailClientError connectFailure(const NetworkError &error, const QString &host, quint16 port);
    // The next whole reply, every line with its line end, as received. Bytes after the reply stay
    // for the next call, and a reply counts as complete only once its last line has ended, so a
    // reply split anywhere reads the same.
    QString readResponse(Clock::Duration timeout);
    // The whole of `bytes` within 120 seconds, sent in pieces so a large message is never copied
    // whole into the socket's buffers.
    void write(QByteArrayView bytes);
    void write(const QString &text);
    // Switches the plain connection to TLS after the server accepted STARTTLS. Bytes that came
    // after the go-ahead fail it: they were not protected by TLS.
    void startTLS(const QString &serverName);
    void close();
    bool isEncrypted() const;

    // One read of 1 to maxBytes bytes; empty when the server closed the connection.
    QByteArray receive(qsizetype maxBytes, Clock::Duration timeout);

    // Reply texts.
    // The last non-empty line, CR and LF stripped.
    static std::optional<QString> finalResponseLine(QStringView reply);
    // True when the text ends with a complete final line: three digits, then a space or the line end.
    static bool responseComplete(QStringView reply);
    // The code of the reply's first line.
    static std::optional<int> responseCode(QStringView reply);
    // The reply as one sentence for the user: codes dropped, white space collapsed.
    static QString sanitize(QStringView reply);
    // Codes 200 to 399 pass; anything else throws protocolError with the sanitised reply.
    static void requireSuccess(QStringView reply, const QString &host);
    // Whether an EHLO reply lists the extension `keyword`: the first word of a line after the
    // greeting line, compared without case (RFC 5321 4.1.1.1).
    static bool advertises(QStringView ehloReply, QStringView keyword);

    // Framing: the length of the first complete reply at the start of `bytes`, or 0 when it has not
    // all arrived. `scanned` keeps how far complete lines were already looked at, so each byte is
    // examined once however the reply is split; reset it to 0 after taking a reply.
    static qsizetype completeReplyLength(QByteArrayView bytes, qsizetype &scanned);

private:
    MailConnection m_connection;
    QString m_host;
    quint16 m_port = 0;
    bool m_connected = false; // between a successful connect() and close()
    QByteArray m_pending; // received and not yet returned as a reply
    qsizetype m_scanned = 0;
};

} // namespace tavix
