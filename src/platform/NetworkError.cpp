#include "platform/NetworkError.h"

namespace tavix {

NetworkError::NetworkError(Kind kind, QString description, QAbstractSocket::SocketError socketError,
                           QList<QSslError> sslErrors)
    : m_kind(kind), m_description(std::move(description)), m_socketError(socketError),
      m_sslErrors(std::move(sslErrors)), m_what(m_description.toUtf8())
{
}

NetworkError::Kind NetworkError::kindFor(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::OperationError:
        return Kind::Cancelled;
    case QAbstractSocket::HostNotFoundError:
        return Kind::HostNotFound;
    case QAbstractSocket::NetworkError:
    case QAbstractSocket::TemporaryError:
        return Kind::NetworkDown;
    case QAbstractSocket::ConnectionRefusedError:
        return Kind::ConnectionRefused;
    case QAbstractSocket::SocketTimeoutError:
        return Kind::TimedOut;
    case QAbstractSocket::RemoteHostClosedError:
        return Kind::ConnectionClosed;
    case QAbstractSocket::SslHandshakeFailedError:
    case QAbstractSocket::SslInternalError:
    case QAbstractSocket::SslInvalidUserDataError:
        return Kind::TlsFailed;
    default:
        return Kind::Other;
    }
}

} // namespace tavix
