#pragma once

// Raw access to files for tests that plant or inspect their bytes and modes: the stores' files in
// the application folder above all, and any other file a test needs as it stands.

#include "platform/AppSupport.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <gtest/gtest.h>

#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

namespace tavix::test {

// A file of that name in the application folder.
inline QString storePath(const QString &name)
{
    return AppSupport::rootDirectory() + QLatin1Char('/') + name;
}

// The file's bytes; empty when it is missing or unreadable.
inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Writes the bytes as they stand, making missing folders first; the application folder is made
// owner-only, as the application makes it.
inline void writeFile(const QString &path, const QByteArray &data)
{
    const QString folder = QFileInfo(path).absolutePath();
    const QString root = AppSupport::rootDirectory();
    if (folder == root || folder.startsWith(root + QLatin1Char('/')))
        AppSupport::ensureDirectory();
    QDir().mkpath(folder);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(data);
}

// A store's file, or a folder left where it should be.
inline void removeStoreFile(const QString &path)
{
    QFile::remove(path);
    QDir(path).removeRecursively();
}

// The permission bits of the file or folder; 0 when it is missing.
inline mode_t permissionsOf(const QString &path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// Stands for a file whose last write was `secondsAgo` before now.
inline void age(const QString &path, int secondsAgo)
{
    const timespec then{std::time(nullptr) - secondsAgo, 0};
    const timespec times[2] = {then, then};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// While alive, every write of a byte to a file fails (EFBIG) and reads still work, even as root.
class FileWritesFail {
public:
    FileWritesFail()
    {
        m_previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &m_previous);
        rlimit none = m_previous;
        none.rlim_cur = 0;
        setrlimit(RLIMIT_FSIZE, &none);
    }
    ~FileWritesFail()
    {
        setrlimit(RLIMIT_FSIZE, &m_previous);
        std::signal(SIGXFSZ, m_previousHandler);
    }
    FileWritesFail(const FileWritesFail &) = delete;
    FileWritesFail &operator=(const FileWritesFail &) = delete;

private:
    rlimit m_previous{};
    void (*m_previousHandler)(int) = nullptr;
};

} // namespace tavix::test
