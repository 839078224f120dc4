#include "platform/AppSupport.h"

#include "platform/FileError.h"
#include "platform/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStandardPaths>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavix::AppSupport {

namespace {

constexpr mode_t folderMode = 0700;
constexpr mode_t fileMode = 0600;
// The slice of a large file written back to the disk before the next is written.
constexpr qsizetype writebackChunk = 1 << 20;

QString dataDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}

QString legacyDirectory()
{
    return dataDirectory() + QStringLiteral("/Tavix Mail Zarivudi");
}

const QString migratedKey = QStringLiteral("tavixmail.legacyDataMigrated");

constexpr char temporaryPrefix[] = ".tavix-write-";
constexpr size_t temporaryNameLength = sizeof temporaryPrefix - 1 + 6; // mkostemp's six characters
constexpr time_t abandonedAfterSeconds = 60;

// A kill during a write leaves its temporary file behind, and nothing else would ever remove it.
// Age decides rather than ownership: a write in flight, on another thread here or in another
// process of the app, touched its file moments ago, while one untouched for a minute was
// abandoned. Should a write stall longer than that, its rename fails and the old file stays.
std::mutex scansLock;
QHash<QByteArray, qint64> scans; // under scansLock, by folder

void removeAbandonedTemporaries(const QByteArray &folder)
{
    DIR *directory = ::opendir(folder.constData());
    if (!directory)
        return;
    {
        const std::lock_guard lock(scansLock);
        ++scans[folder];
    }
    const int folderFd = ::dirfd(directory);
    const time_t now = std::time(nullptr);
    while (const dirent *entry = ::readdir(directory)) {
        if (std::strlen(entry->d_name) != temporaryNameLength
            || std::strncmp(entry->d_name, temporaryPrefix, sizeof temporaryPrefix - 1) != 0)
            continue;
        struct stat info {};
        if (::fstatat(folderFd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode)
            && now - info.st_mtim.tv_sec > abandonedAfterSeconds)
            ::unlinkat(folderFd, entry->d_name, 0);
    }
    ::closedir(directory);
}

// A temporary file beside the target that is removed again unless it was renamed into place.
class TemporaryFile {
public:
    // Unless the caller has just tidied the folder, what earlier writes abandoned there goes first.
    TemporaryFile(const QString &target, bool tidy) : m_target(target)
    {
        const QByteArray folder = QFile::encodeName(QFileInfo(target).absolutePath());
        if (tidy)
            removeAbandonedTemporaries(folder);
        m_path = folder + '/' + temporaryPrefix + "XXXXXX";
        // mkostemp creates the file exclusively with mode 0600, so no byte is ever readable by others.
        m_fd = ::mkostemp(m_path.data(), O_CLOEXEC);
        if (m_fd < 0)
            throw FileError::fromErrno(m_target, errno);
    }
    ~TemporaryFile()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        if (!m_renamed)
            ::unlink(m_path.constData());
    }
    TemporaryFile(const TemporaryFile &) = delete;
    TemporaryFile &operator=(const TemporaryFile &) = delete;

    void write(const QByteArray &data)
    {
        begin();
        append(data);
        finish();
    }

    void begin()
    {
        // A umask cannot widen mkostemp's mode, but an unusual one could narrow it below 0600.
        check(::fchmod(m_fd, fileMode));
    }

    void append(QByteArrayView data)
    {
        const char *cursor = data.data();
        qsizetype left = data.size();
        while (left > 0) {
            const ssize_t written = ::write(m_fd, cursor, size_t(std::min(left, writebackChunk)));
            if (written < 0) {
                if (errno == EINTR)
                    continue;
                check(-1);
            }
            cursor += written;
            left -= written;
            m_written += written;
            // A large file goes to the disk a slice at a time as it is written, so its final fsync
            // has little left to flush and another file's fsync (the change journal's, behind the
            // same filesystem commit) never waits behind megabytes of it. Only a hint: a failure
            // here changes nothing.
            if (m_written - m_flushedTo >= writebackChunk) {
                ::sync_file_range(m_fd, m_flushedTo, m_written - m_flushedTo,
                                  SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
                m_flushedTo = m_written;
            }
        }
    }

    void finish()
    {
        check(::fsync(m_fd));
        const int fd = m_fd;
        m_fd = -1;
        check(::close(fd));
    }

    void renameOverTarget()
    {
        check(::rename(m_path.constData(), QFile::encodeName(m_target).constData()));
        m_renamed = true;
    }

private:
    void check(int result) const
    {
        if (result != 0)
            throw FileError::fromErrno(m_target, errno);
    }

    QString m_target;
    QByteArray m_path;
    int m_fd = -1;
    bool m_renamed = false;
    off_t m_written = 0;
    off_t m_flushedTo = 0;
};

} // namespace

QString rootDirectory()
{
    return dataDirectory() + QStringLiteral("/Tavix Mail Zarivudi zOREL");
}

QString filePath(const QString &name)
{
    return rootDirectory() + QLatin1Char('/') + name;
}

void ensureDirectory()
{
    try {
        ensureOwnerOnlyFolder(rootDirectory());
    } catch (const FileError &) {
        // The next write into the folder fails with the system's own reason.
    }
}

void ensureOwnerOnlyFolder(const QString &path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    // Made with its final mode, so the folder is never briefly open to others.
    const QByteArray name = QFile::encodeName(path);
    if (::mkdir(name.constData(), folderMode) != 0 && errno != EEXIST)
        throw FileError::fromErrno(path, errno);
    if (::chmod(name.constData(), folderMode) != 0)
        throw FileError::fromErrno(path, errno);
}

void checkWritable()
{
    const QString folder = rootDirectory();
    ensureOwnerOnlyFolder(folder);
    // Named as a write's temporary file, so one that a kill left behind is cleared like theirs.
    QByteArray probe = QFile::encodeName(folder) + '/' + temporaryPrefix + "XXXXXX";
    const int fd = ::mkostemp(probe.data(), O_CLOEXEC);
    if (fd < 0)
        throw FileError::fromErrno(folder, errno);
    // A full disk still makes an empty file: only a byte written shows whether a file would fit.
    ssize_t written = 0;
    do {
        written = ::write(fd, "", 1);
    } while (written < 0 && errno == EINTR);
    const int writeError = written == 1 ? 0 : written < 0 ? errno : ENOSPC;
    ::close(fd);
    ::unlink(probe.constData());
    if (writeError != 0)
        throw FileError::fromErrno(folder, writeError);
}

void writeProtected(const QByteArray &data, const QString &path)
{
    ensureDirectory();
    writeProtectedFile(data, path);
}

void writeProtectedInPieces(const QString &path, const std::function<void(const PieceSink &)> &produce)
{
    ensureDirectory();
    TemporaryFile temporary(path, true);
    temporary.begin();
    produce([&temporary](QByteArrayView piece) { temporary.append(piece); });
    temporary.finish();
    temporary.renameOverTarget();
    if (::chmod(QFile::encodeName(path).constData(), fileMode) != 0)
        throw FileError::fromErrno(path, errno);
}

void removeAbandonedWrites(const QString &folder)
{
    removeAbandonedTemporaries(QFile::encodeName(QFileInfo(folder).absoluteFilePath()));
}

namespace {

void writeWhole(const QByteArray &data, const QString &path, bool tidy)
{
    TemporaryFile temporary(path, tidy);
    temporary.write(data);
    temporary.renameOverTarget();
    if (::chmod(QFile::encodeName(path).constData(), fileMode) != 0)
        throw FileError::fromErrno(path, errno);
}

} // namespace

void writeProtectedFile(const QByteArray &data, const QString &path)
{
    writeWhole(data, path, true);
}

void writeProtectedFileInTidiedFolder(const QByteArray &data, const QString &path)
{
    writeWhole(data, path, false);
}

qint64 abandonedWriteScans()
{
    const std::lock_guard lock(scansLock);
    qint64 total = 0;
    for (const qint64 count : std::as_const(scans))
        total += count;
    return total;
}

qint64 abandonedWriteScans(const QString &folder)
{
    const std::lock_guard lock(scansLock);
    return scans.value(QFile::encodeName(QFileInfo(folder).absoluteFilePath()));
}

FileContents readFile(const QString &path)
{
    FileContents contents;
    contents.exists = QFileInfo::exists(path);
    if (!contents.exists)
        return contents;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        contents.problem = file.errorString();
        return contents;
    }
    QByteArray bytes = file.readAll();
    if (file.error() == QFileDevice::NoError)
        contents.bytes = std::move(bytes);
    else
        contents.problem = file.errorString();
    return contents;
}

void migrateLegacyDataIfNeeded()
{
    ensureDirectory();
    UserDefaults &defaults = UserDefaults::standard();
    if (defaults.boolValue(migratedKey))
        return;
    const QString source = legacyDirectory() + QStringLiteral("/messages.json");
    const QString target = filePath(QStringLiteral("messages.json"));
    if (!QFileInfo::exists(target)) {
        // Copied through a protected write, so the mail in it is owner-only here as well.
        if (const auto content = readFile(source).bytes) {
            try {
                writeProtected(*content, target);
            } catch (const FileError &) {
                // The message cache then starts empty, as on a fresh installation.
            }
        }
    }
    defaults.set(migratedKey, true);
}

} // namespace tavix::AppSupport
