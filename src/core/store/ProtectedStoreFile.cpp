/*
 * Holds the one refusal check that both forms of write pass through, using the flag each load sets
 * afresh.
 */
#include "core/store/ProtectedStoreFile.h"

#include "platform/FileError.h"

namespace tavix {

QString ProtectedStoreFile::applicationFile(const QString &name)
{
    AppSupport::ensureDirectory();
    return AppSupport::filePath(name);
}

bool ProtectedStoreFile::write(const QByteArray &bytes, const QString &path)
{
    // A refusal and a caught FileError both come back as false; refusedOverwrite() tells a caller
    // which it was.
    try {
        return writeReportingFailure(bytes, path);
    } catch (const FileError &) {
        return false;
    }
}

bool ProtectedStoreFile::writeReportingFailure(const QByteArray &bytes, const QString &path)
{
    if (m_refusing)
        return false;
    AppSupport::writeProtected(bytes, path);
    return true;
}

std::optional<QString> ProtectedStoreFile::loadProblem() const
{
    return m_refusing ? std::optional(m_unreadableSentence) : std::nullopt;
}

} // namespace tavix
