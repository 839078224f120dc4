#include "views/attachments/AttachmentPreviewCopy.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace tavix {

namespace {

constexpr QFileDevice::Permissions privateFolder =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
constexpr QFileDevice::Permissions privateFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
// Bytes of a name, well below the file systems' 255.
constexpr qsizetype longestName = 180;

// Makes `path` a private folder of ours: created when missing, never through a symbolic link.
bool ensurePrivateFolder(const QString &path)
{
    const QFileInfo info(path);
    if (info.isSymLink())
        return false;
    if (!info.exists() && !QDir().mkpath(path))
        return false;
    if (!QFileInfo(path).isDir())
        return false;
    return QFile::setPermissions(path, privateFolder);
}

} // namespace

QString previewCopyRoot()
{
    // The runtime folder is the user's own (0700) and is emptied at log-out.
    QString base = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (base.isEmpty())
        base = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    return QDir(base).filePath(QStringLiteral("TavixMailAttachments"));
}

QString previewCopyName(const QString &filename)
{
    QString name;
    name.reserve(filename.size());
    for (const QChar c : filename) {
        if (c == u'/' || c == u'\\')
            name.append(u'_');
        else if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format
                 || c.category() == QChar::Other_NotAssigned || c == QChar::LineSeparator
                 || c == QChar::ParagraphSeparator)
            continue;
        else
            name.append(c);
    }
    name = name.trimmed();
    // A leading dot would hide the file, and "." or ".." are not names at all.
    while (name.startsWith(u'.'))
        name.remove(0, 1);
    if (name.isEmpty())
        name = QStringLiteral("attachment");
    if (name.toUtf8().size() > longestName) {
        // Shortened from the front of the stem, keeping the extension that says what it is.
        const QString suffix = QFileInfo(name).suffix().left(16);
        QString stem = suffix.isEmpty() ? name : name.left(name.size() - suffix.size() - 1);
        const qsizetype room = longestName - (suffix.isEmpty() ? 0 : suffix.toUtf8().size() + 1);
        while (!stem.isEmpty() && stem.toUtf8().size() > room)
            stem.chop(stem.back().isLowSurrogate() && stem.size() > 1 ? 2 : 1);
        name = suffix.isEmpty() ? stem : stem + u'.' + suffix;
    }
    return name;
}

QString privatePreviewCopy(const QString &folderKey, const QString &filename, const QByteArray &data)
{
    const QString root = previewCopyRoot();
    if (!ensurePrivateFolder(root))
        return {};
    // The key is hashed: a message id may hold any character, and its folder's name must not.
    const QString key =
        QString::fromLatin1(QCryptographicHash::hash(folderKey.toUtf8(), QCryptographicHash::Sha256).toHex().left(32));
    const QString folder = QDir(root).filePath(key);
    if (!ensurePrivateFolder(folder))
        return {};
    const QString path = QDir(folder).filePath(previewCopyName(filename));
    if (QFileInfo(path).isSymLink() && !QFile::remove(path))
        return {};
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.setPermissions(privateFile);
    if (file.write(data) != data.size() || !file.commit())
        return {};
    // Whatever the umask gave the new file, it ends readable by the user alone and never runnable.
    if (!QFile::setPermissions(path, privateFile))
        return {};
    return path;
}

} // namespace tavix
