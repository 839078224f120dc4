#include "platform/FileError.h"

#include <QFileInfo>

#include <cstring>

namespace tavix {

FileError::FileError(QString path, QString reason)
    : m_path(std::move(path)), m_reason(std::move(reason)), m_what(sentence().toUtf8())
{
}

FileError FileError::fromErrno(const QString &path, int errorNumber)
{
    char buffer[256] = {};
    // The GNU strerror_r returns the message, which may or may not be the buffer.
    const char *message = strerror_r(errorNumber, buffer, sizeof buffer);
    return FileError(path, QString::fromLocal8Bit(message));
}

QString FileError::sentence() const
{
    return QStringLiteral("Couldn't save “%1”: %2.").arg(QFileInfo(m_path).fileName(), m_reason);
}

} // namespace tavix
