#pragma once

#include "platform/Clock.h"
#include "platform/NetworkError.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QSslCertificate>
#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

class QSslSocket;

namespace tavix {

// How long each kind of wait may take, measured on Clock::shared(). IMAP keeps these defaults;
// POP3, SMTP and IDLE pass their own, per connection or per call.
struct MailConnectionLimits {
    Clock::Duration connect = std::chrono::seconds(30); // resolving, TCP and an implicit TLS handshake
    Clock::Duration send = std::chrono::seconds(20);
    Clock::Duration receive = std::chrono::seconds(20);
    Clock::Duration startTls = std::chrono::seconds(30);
    qsizetype chunkSize = 262'144; // most bytes one receive() returns
};

struct MailConnectionOptions {
    MailConnectionLimits limits;
    // Authorities to trust instead of the default configuration's. Verification stays on either way.
    std::optional<QList<QSslCertificate>> trustedCertificates;
};

// One TCP connection to a mail server, TLS from the first byte or upgraded in place by STARTTLS,
// used in blocking mode by one worker thread. It knows bytes, not protocols: the IMAP, POP3 and
// SMTP sessions frame their own dialogue on top.
//
// Every failure throws NetworkError and closes the connection, since a dialogue that lost a wait
// is out of step. Certificates are always verified against the host name.
//
// Threads: the socket is made by connectToHost() on the calling thread and must be used, closed and
// destroyed there (QSslSocket is not thread-safe). Only abandon() may be called from elsewhere.
class MailConnection {
public:
    using Limits = MailConnectionLimits;
    using Options = MailConnectionOptions;
    enum class TlsMode {
        Implicit, // TLS from the first byte (IMAP 993, SMTP 465, POP3S)
        StartTls, // plain until the protocol asks the server and calls startTls()
    };

    explicit MailConnection(Options options = {});
    ~MailConnection();
    MailConnection(const MailConnection &) = delete;
    MailConnection &operator=(const MailConnection &) = delete;

    // A limit of Clock::Duration::max() waits without one; abandon() still ends the wait.
    void connectToHost(const QString &host, quint16 port, TlsMode mode,
                       std::optional<Clock::Duration> limit = std::nullopt);
    // Returns once every byte has left for the network.
    void send(QByteArrayView bytes, std::optional<Clock::Duration> limit = std::nullopt);
    // Returns at least one byte and at most maxBytes (the chunk size by default) as soon as any have
    // arrived; bytes beyond that stay for the next call. A stop request seen before any byte has
    // arrived ends the wait within a slice with no bytes, the connection left as it was.
    QByteArray receive(std::optional<Clock::Duration> limit = std::nullopt,
                       std::optional<qsizetype> maxBytes = std::nullopt, std::stop_token stop = {});
    // Upgrades the open plain connection once the server has accepted STARTTLS. Bytes that arrived
    // unread before the handshake fail it: nothing sent in clear may pose as part of the secure session.
    void startTls(const QString &serverName, std::optional<Clock::Duration> limit = std::nullopt);

    // Safe from any thread: the pending or next wait ends within a slice with Cancelled, and so does
    // every later call.
    void abandon();
    // Set by abandon(). Work that runs long between waits, such as reading a large reply, looks at it
    // too, since only the waits end by themselves.
    const std::atomic<bool> &abandonedFlag() const { return m_abandoned; }
    void close();

    bool isOpen() const;
    bool isEncrypted() const;
    QString peerHost() const { return m_host; }
    const Limits &limits() const { return m_options.limits; }

private:
    QSslSocket &openSocket(const char *operation);
    void waitUntil(Clock::Instant deadline, const QString &timedOut, const std::function<bool()> &done,
                   const std::function<void(int)> &waitSlice);
    void throwIfAbandoned();
    [[noreturn]] void fail(const NetworkError &error);
    [[noreturn]] void failLost();

    Options m_options;
    QString m_host;
    quint16 m_port = 0;
    std::unique_ptr<QSslSocket> m_socket;
    std::optional<NetworkError> m_failure; // the first real socket error, as Qt reported it
    bool m_connected = false;              // past connecting, where waits are sliced
    std::atomic<bool> m_abandoned{false};
};

} // namespace tavix
