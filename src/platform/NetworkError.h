#pragma once

#include <QAbstractSocket>
#include <QException>
#include <QList>
#include <QSslError>
#include <QString>

namespace tavix {

// A failure of the transport below the mail protocols (resolving, connecting, TLS, sending,
// receiving), with what Qt reported. The protocol layers turn it into the user's sentence; it
// derives from QException so it crosses from a worker thread to the awaiting coroutine intact.
class NetworkError : public QException {
public:
    enum class Kind {
        Cancelled,         // the connection was abandoned on purpose
        HostNotFound,      // the name does not resolve
        NetworkDown,       // no network, or the connection was lost under us
        ConnectionRefused, // nothing listens there
        TimedOut,          // a connect, send or receive wait ran out
        ConnectionClosed,  // the peer closed the connection
        TlsFailed,         // the handshake failed or the certificate was not trusted
        Other,
    };

    NetworkError(Kind kind, QString description,
                 QAbstractSocket::SocketError socketError = QAbstractSocket::UnknownSocketError,
                 QList<QSslError> sslErrors = {});

    Kind kind() const { return m_kind; }
    // Qt's own wording of the failure, for the log and for the last-resort sentence.
    const QString &description() const { return m_description; }
    QAbstractSocket::SocketError socketError() const { return m_socketError; }
    const QList<QSslError> &sslErrors() const { return m_sslErrors; }

    // The kind that a socket error of Qt's stands for.
    static Kind kindFor(QAbstractSocket::SocketError error);

    const char *what() const noexcept override { return m_what.constData(); }
    NetworkError *clone() const override { return new NetworkError(*this); }
    void raise() const override { throw *this; }

private:
    Kind m_kind;
    QString m_description;
    QAbstractSocket::SocketError m_socketError;
    QList<QSslError> m_sslErrors;
    QByteArray m_what;
};

} // namespace tavix
