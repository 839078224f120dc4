#include "core/store/AttachmentStore.h"

#include "core/model/AttachmentLimits.h"
#include "platform/AppSupport.h"
#include "platform/FileError.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <functional>

namespace tavix::AttachmentStore {

namespace {

bool isUsableId(const QString &id)
{
    return !id.isEmpty() && id != QLatin1String(".") && id != QLatin1String("..");
}

// Letters, marks and digits of any script stay; every other character becomes the percent-encoding
// of its UTF-8 bytes, so "/", "." and "_" (the flat layout's separator) never appear unencoded.
QString safeFilename(const QString &id)
{
    static const char hex[] = "0123456789ABCDEF";
    QString encoded;
    encoded.reserve(id.size());
    for (const char32_t character : id.toUcs4()) {
        if (QChar::isLetterOrNumber(character) || QChar::isMark(character)) {
            encoded.append(QString::fromUcs4(&character, 1));
            continue;
        }
        for (const char byte : QString::fromUcs4(&character, 1).toUtf8()) {
            encoded.append(QLatin1Char('%'));
            encoded.append(QLatin1Char(hex[(uchar(byte) >> 4) & 0xF]));
            encoded.append(QLatin1Char(hex[uchar(byte) & 0xF]));
        }
    }
    return encoded;
}

QString root()
{
    AppSupport::ensureDirectory();
    const QString path = AppSupport::filePath(QStringLiteral("attachments"));
    try {
        AppSupport::ensureOwnerOnlyFolder(path);
    } catch (const FileError &) {
        // A save then fails with the system's reason; reads and removals find nothing.
    }
    return path;
}

// A path one or two names below the root, checked again after it is built so that nothing is ever
// written or removed outside the attachments folder.
std::optional<QString> under(const QString &rootPath, const QStringList &names)
{
    QString path = rootPath;
    for (const QString &name : names) {
        if (name.isEmpty() || name.contains(QLatin1Char('/')) || name == QLatin1String(".") || name == QLatin1String(".."))
            return std::nullopt;
        path += QLatin1Char('/') + name;
    }
    if (QDir::cleanPath(path) != path || !path.startsWith(rootPath + QLatin1Char('/')))
        return std::nullopt;
    return path;
}

std::optional<QString> messageDirectory(const QString &rootPath, const QString &messageId)
{
    if (!isUsableId(messageId))
        return std::nullopt;
    return under(rootPath, {safeFilename(messageId)});
}

std::optional<QString> nestedFile(const QString &rootPath, const QString &messageId, const QString &attachmentId)
{
    if (!isUsableId(messageId) || !isUsableId(attachmentId))
        return std::nullopt;
    return under(rootPath, {safeFilename(messageId), safeFilename(attachmentId)});
}

std::optional<QString> legacyFlatFile(const QString &rootPath, const QString &messageId, const QString &attachmentId)
{
    if (!isUsableId(messageId) || !isUsableId(attachmentId))
        return std::nullopt;
    return under(rootPath, {safeFilename(messageId) + QLatin1Char('_') + safeFilename(attachmentId)});
}

// The nested file when it exists, else the flat one, whether or not that exists.
std::optional<QString> existingFile(const QString &messageId, const QString &attachmentId)
{
    const QString rootPath = root();
    const auto nested = nestedFile(rootPath, messageId, attachmentId);
    if (nested && QFileInfo(*nested).isFile())
        return nested;
    return legacyFlatFile(rootPath, messageId, attachmentId);
}

// Writes the bytes `bytesOf` gives for each attachment, in order, into the message's folder,
// which is looked through for abandoned writes once for all of them: a message of thousands of
// parts would otherwise have its folder read once per part. An attachment without bytes, or whose
// file cannot be written, is skipped.
void storeEach(const QString &messageId, const QList<MailAttachment> &attachments,
               const std::function<std::optional<QByteArray>(const MailAttachment &)> &bytesOf)
{
    if (attachments.isEmpty())
        return;
    const QString rootPath = root();
    const auto folder = messageDirectory(rootPath, messageId);
    if (!folder)
        return;
    try {
        AppSupport::ensureOwnerOnlyFolder(*folder);
    } catch (const FileError &) {
        return;
    }
    AppSupport::removeAbandonedWrites(*folder);
    for (const MailAttachment &attachment : attachments) {
        const auto file = nestedFile(rootPath, messageId, attachment.id);
        if (!file)
            continue;
        const std::optional<QByteArray> bytes = bytesOf(attachment);
        if (!bytes)
            continue;
        try {
            AppSupport::writeProtectedFileInTidiedFolder(bytes->left(AttachmentLimits::perFileCap), *file);
        } catch (const std::exception &) {
            // The attachment's row finds no file and loads it on demand.
        }
    }
}

} // namespace

void save(const QString &messageId, const MailAttachment &attachment, const QByteArray &data)
{
    const QString rootPath = root();
    const auto folder = messageDirectory(rootPath, messageId);
    const auto file = nestedFile(rootPath, messageId, attachment.id);
    if (!folder || !file)
        throw FileError(rootPath, QStringLiteral("the message or attachment has no usable id"));

    AppSupport::ensureOwnerOnlyFolder(*folder);
    AppSupport::writeProtected(data.left(AttachmentLimits::perFileCap), *file);
}

std::optional<QByteArray> load(const QString &messageId, const QString &attachmentId)
{
    const auto path = existingFile(messageId, attachmentId);
    if (!path)
        return std::nullopt;
    return AppSupport::readFile(*path).bytes;
}

bool fileExists(const QString &messageId, const QString &attachmentId)
{
    const auto path = existingFile(messageId, attachmentId);
    return path && QFileInfo(*path).isFile();
}

void copy(const QString &fromMessageId, const QString &toMessageId, const MailAttachment &attachment)
{
    const auto data = load(fromMessageId, attachment.id);
    if (!data)
        return;
    try {
        save(toMessageId, attachment, *data);
    } catch (const FileError &) {
        // A copy that cannot be made leaves the attachment to be downloaded again.
    }
}

void saveAll(const QString &messageId, const QList<MailAttachment> &attachments,
             const QHash<QString, QByteArray> &data)
{
    storeEach(messageId, attachments, [&data](const MailAttachment &attachment) -> std::optional<QByteArray> {
        const auto found = data.constFind(attachment.id);
        return found == data.cend() ? std::nullopt : std::optional(*found);
    });
}

void copyAll(const QString &fromMessageId, const QString &toMessageId, const QList<MailAttachment> &attachments)
{
    storeEach(toMessageId, attachments,
              [&fromMessageId](const MailAttachment &attachment) { return load(fromMessageId, attachment.id); });
}

void deleteAttachment(const QString &messageId, const QString &attachmentId)
{
    const QString rootPath = root();
    if (const auto nested = nestedFile(rootPath, messageId, attachmentId))
        QFile::remove(*nested);
    if (const auto flat = legacyFlatFile(rootPath, messageId, attachmentId))
        QFile::remove(*flat);
}

void deleteAll(const QString &messageId)
{
    if (const auto folder = messageDirectory(root(), messageId))
        QDir(*folder).removeRecursively();
}

void removeAbandonedWrites()
{
    const QString rootPath = AppSupport::filePath(QStringLiteral("attachments"));
    if (!QFileInfo(rootPath).isDir())
        return;
    AppSupport::removeAbandonedWrites(rootPath);
    QDirIterator folders(rootPath, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    while (folders.hasNext())
        AppSupport::removeAbandonedWrites(folders.next());
}

bool clearAll()
{
    AppSupport::ensureDirectory();
    const QString path = AppSupport::filePath(QStringLiteral("attachments"));
    const QFileInfo found(path);
    // removeRecursively would follow a link and empty the folder it points to.
    if (found.isSymLink() || (found.exists() && !found.isDir()))
        QFile::remove(path);
    else if (found.isDir())
        QDir(path).removeRecursively();
    try {
        AppSupport::ensureOwnerOnlyFolder(path);
    } catch (const FileError &) {
        return false;
    }
    const QFileInfo left(path);
    return left.isDir() && !left.isSymLink() &&
           QDir(path).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
}

} // namespace tavix::AttachmentStore
