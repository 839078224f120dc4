#include "services/base/AttachmentExport.h"

#include "core/base/TextSemantics.h"
#include "core/store/AttachmentStore.h"
#include "platform/AppSupport.h"
#include "platform/FileError.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>

#include <algorithm>

#include <sys/xattr.h>

namespace tavix::AttachmentExport {

namespace {

const QString fallbackName = QStringLiteral("attachment");
// An "extension" longer than this is part of the name rather than a kind of file, so shortening
// an over-long name may cut into it.
constexpr qsizetype longestKeptExtension = 32;

// The extension as a path's last component reads it: after the last dot, except a name's leading
// dot, which starts a hidden name rather than an extension.
struct NameParts {
    QString base;
    QString extension; // without its dot; may be empty
};

NameParts splitName(const QString &name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0 || dot == name.size() - 1)
        return {name, QString()};
    return {name.left(dot), name.mid(dot + 1)};
}

qsizetype utf8Length(const QString &text)
{
    return text.toUtf8().size();
}

// The longest start of the text, whole characters only, whose UTF-8 form fits the byte budget.
QString cutToBytes(const QString &text, qsizetype budget)
{
    qsizetype used = 0;
    qsizetype end = 0;
    while (end < text.size()) {
        const bool pair = text.at(end).isHighSurrogate() && end + 1 < text.size() && text.at(end + 1).isLowSurrogate();
        const qsizetype units = pair ? 2 : 1;
        const qsizetype bytes = utf8Length(text.mid(end, units));
        if (used + bytes > budget)
            break;
        used += bytes;
        end += units;
    }
    return text.left(end);
}

// The base shortened so that base + tail fits one path component.
QString fitName(const QString &base, const QString &tail)
{
    const qsizetype budget = maxNameBytes - utf8Length(tail);
    return (budget > 0 ? cutToBytes(base, budget) : QString()) + tail;
}

// One path component named by an id that comes from elsewhere (a server's message id, a stored
// attachment id): every byte other than letters, digits, "-", "_" and "~" is percent-encoded, dots
// too, so no id can name "..", a hidden file or another folder, and two ids never share a folder.
QString idFolderName(const QString &id)
{
    const QByteArray encoded = id.toUtf8().toPercentEncoding(QByteArray(), QByteArrayLiteral("."));
    if (encoded.isEmpty())
        return QStringLiteral("_");
    if (encoded.size() > maxNameBytes)
        return QString::fromLatin1(QCryptographicHash::hash(id.toUtf8(), QCryptographicHash::Sha256).toHex());
    return QString::fromLatin1(encoded);
}

bool existsAt(const QString &path)
{
    const QFileInfo info(path);
    // A dangling link counts as taken: writing through it would create its target elsewhere.
    return info.exists() || info.isSymLink();
}

// Makes each folder of the chain owner-only, outermost first, so a folder is never open to others
// even for a moment. Nothing when the root is unknown or a folder cannot be made.
std::optional<QString> ownerOnlyFolder(const QStringList &components)
{
    QString path = exportRoot();
    if (path.isEmpty())
        return std::nullopt;
    try {
        AppSupport::ensureOwnerOnlyFolder(path);
        for (const QString &component : components) {
            path += QLatin1Char('/') + component;
            AppSupport::ensureOwnerOnlyFolder(path);
        }
    } catch (const FileError &) {
        return std::nullopt;
    }
    return path;
}

std::optional<QUrl> writeExport(const QStringList &folders, const QString &filename, const QByteArray &data)
{
    const auto folder = ownerOnlyFolder(folders);
    if (!folder)
        return std::nullopt;
    const QString target = *folder + QLatin1Char('/') + sanitize(filename);
    try {
        AppSupport::writeProtectedFile(data, target);
    } catch (const FileError &) {
        return std::nullopt;
    }
    return QUrl::fromLocalFile(target);
}

QString folderOf(const QString &prefix)
{
    QString name = prefix;
    if (name.endsWith(QLatin1Char('/')))
        name.chop(1);
    return name;
}

} // namespace

QString exportRoot()
{
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (cache.isEmpty())
        return QString();
    return cache + QLatin1Char('/') + QFileInfo(AppSupport::rootDirectory()).fileName();
}

QString withoutInvisibleControls(const QString &name)
{
    const auto invisible = [](char16_t c) {
        return c == 0x061C || c == 0x180E || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E)
               || (c >= 0x2060 && c <= 0x2064) || (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
    };
    QString kept;
    kept.reserve(name.size());
    for (const QChar c : name) {
        if (!invisible(c.unicode()))
            kept.append(c);
    }
    return kept;
}

QString sanitize(const QString &filename)
{
    QString name;
    name.reserve(filename.size());
    // Removed before trimming: a zero-width character after "run.sh " would keep the space, and
    // with it a name whose kind the desktop reads differently from what this program judged.
    for (const QChar c : withoutInvisibleControls(filename)) {
        const bool separator = c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char(':');
        name.append(separator ? QLatin1Char('_') : c);
    }
    name = name.trimmed();
    // What trimming left inside: NUL ends a path for the system, and other control characters
    // make a name that cannot be typed or shown.
    for (QChar &c : name) {
        if (c.category() == QChar::Other_Control)
            c = QLatin1Char('_');
    }
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return fallbackName;
    if (utf8Length(name) <= maxNameBytes)
        return name;
    const NameParts parts = splitName(name);
    if (parts.extension.isEmpty() || parts.extension.size() > longestKeptExtension)
        return fitName(name, QString());
    return fitName(parts.base, QLatin1Char('.') + parts.extension);
}

QUrl uniqueURL(const QString &folder, const QString &filename)
{
    const QString name = sanitize(filename);
    const NameParts parts = splitName(name);
    const QString directory = QDir(folder).absolutePath() + QLatin1Char('/');
    QString candidate = directory + name;
    for (qint64 n = 1; existsAt(candidate); ++n) {
        QString tail = QStringLiteral(" (") + QString::number(n) + QLatin1Char(')');
        if (!parts.extension.isEmpty())
            tail += QLatin1Char('.') + parts.extension;
        candidate = directory + fitName(parts.base, tail);
    }
    return QUrl::fromLocalFile(candidate);
}

std::optional<QUrl> materialize(const QString &messageId, const MailAttachment &attachment)
{
    const std::optional<QByteArray> bytes = AttachmentStore::load(messageId, attachment.id);
    if (!bytes)
        return std::nullopt;
    return materializeBytes(messageId, attachment.id, attachment.filename, *bytes);
}

std::optional<QUrl> materializeBytes(const QString &messageId, const QString &attachmentId, const QString &filename,
                                     const QByteArray &data)
{
    // A folder per attachment: two attachments of one message that share a name never overwrite
    // each other's file while a viewer may still have the first open.
    return writeExport({folderOf(messageFolderPrefix), idFolderName(messageId), idFolderName(attachmentId)}, filename,
                       data);
}

std::optional<QUrl> materializeComposePreview(const QUuid &id, const QString &filename, const QByteArray &data)
{
    if (data.isEmpty())
        return std::nullopt;
    const QString idText = id.toString(QUuid::WithoutBraces).toUpper();
    return writeExport({folderOf(composePreviewFolderPrefix), idText}, filename, data);
}

bool quarantine(const QUrl &file)
{
    const QByteArray path = QFile::encodeName(file.toLocalFile());
    if (path.isEmpty())
        return false;
    return ::setxattr(path.constData(), downloadMarkAttribute.constData(), downloadMarkValue.constData(),
                      size_t(downloadMarkValue.size()), 0)
        == 0;
}

bool canQuickLook(const QString &filename, const QString &mimeType)
{
    static const QSet<QString> quickLookExtensions{
        QStringLiteral("doc"),   QStringLiteral("docx"), QStringLiteral("docm"),    QStringLiteral("dot"),
        QStringLiteral("dotx"),  QStringLiteral("xls"),  QStringLiteral("xlsx"),    QStringLiteral("xlsm"),
        QStringLiteral("xlt"),   QStringLiteral("xltx"), QStringLiteral("csv"),     QStringLiteral("tsv"),
        QStringLiteral("ppt"),   QStringLiteral("pptx"), QStringLiteral("pptm"),    QStringLiteral("pps"),
        QStringLiteral("ppsx"),  QStringLiteral("pages"), QStringLiteral("numbers"), QStringLiteral("key"),
        QStringLiteral("rtf"),   QStringLiteral("txt"),  QStringLiteral("odt"),     QStringLiteral("ods"),
        QStringLiteral("odp"),
    };
    static const QStringList quickLookMIMEHints{
        QStringLiteral("msword"),         QStringLiteral("wordprocessingml"), QStringLiteral("ms-excel"),
        QStringLiteral("spreadsheetml"),  QStringLiteral("ms-powerpoint"),    QStringLiteral("presentationml"),
        QStringLiteral("text/csv"),       QStringLiteral("text/plain"),       QStringLiteral("text/rtf"),
        QStringLiteral("application/rtf"), QStringLiteral("opendocument"),    QStringLiteral("apple.pages"),
        QStringLiteral("apple.numbers"),  QStringLiteral("apple.keynote"),
    };
    const QString name = text::lowercased(filename);
    const QString type = text::lowercased(mimeType);
    if (type.contains(QLatin1String("pdf")) || name.endsWith(QLatin1String(".pdf")))
        return false;
    if (quickLookExtensions.contains(splitName(name).extension))
        return true;
    return std::any_of(quickLookMIMEHints.cbegin(), quickLookMIMEHints.cend(),
                       [&type](const QString &hint) { return type.contains(hint); });
}

bool canPreview(const QString &filename, const QString &mimeType)
{
    static const QSet<QString> imageExtensions{
        QStringLiteral("png"),  QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("gif"), QStringLiteral("heic"),
        QStringLiteral("tif"),  QStringLiteral("tiff"), QStringLiteral("webp"), QStringLiteral("bmp"),
    };
    if (canQuickLook(filename, mimeType))
        return true;
    const QString name = text::lowercased(filename);
    const QString type = text::lowercased(mimeType);
    if (type.contains(QLatin1String("pdf")) || name.endsWith(QLatin1String(".pdf")))
        return true;
    if (type.startsWith(QLatin1String("image/")))
        return true;
    return imageExtensions.contains(splitName(name).extension);
}

void removeStaleExports(std::chrono::seconds maxAge, const QDateTime &now)
{
    const QString root = exportRoot();
    if (root.isEmpty())
        return;
    const QDateTime cutoff = now.addSecs(-qint64(maxAge.count()));
    for (const QString &prefix : {messageFolderPrefix, composePreviewFolderPrefix}) {
        const QString top = root + QLatin1Char('/') + folderOf(prefix);
        if (!QFileInfo(top).isDir())
            continue;
        // Folders are judged by their times before anything is removed: removing an old file
        // touches its folder, while a folder an export has just made must stay.
        QList<QString> staleFolders;
        QDirIterator folders(top, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (folders.hasNext()) {
            const QFileInfo info = folders.nextFileInfo();
            if (!info.isSymLink() && info.lastModified().toUTC() < cutoff)
                staleFolders.append(info.filePath());
        }
        QDirIterator files(top, QDir::Files | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                           QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QFileInfo info = files.nextFileInfo();
            if (info.isSymLink() || info.lastModified().toUTC() < cutoff)
                QFile::remove(info.filePath());
        }
        // Deepest first, so a message's folder goes after its attachments' folders.
        std::sort(staleFolders.begin(), staleFolders.end(),
                  [](const QString &a, const QString &b) { return a.size() > b.size(); });
        for (const QString &folder : std::as_const(staleFolders))
            QDir().rmdir(folder);
    }
}

} // namespace tavix::AttachmentExport
