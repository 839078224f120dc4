/*
 * Checks attachment sizes and MIME types and words the messages that go with them. The validators
 * share one convention: an empty optional means the size passes, and a string is the refusal to
 * show. Their sentences and the cap notes take their numbers from the header's constants, so text
 * and limit cannot drift apart. The type checks build on one another, with the image set feeding
 * the common set and that set feeding isAllowed().
 */
#include "core/model/AttachmentLimits.h"

#include "core/base/TextSemantics.h"

#include <QFileInfo>
#include <QLocale>
#include <QMimeDatabase>

namespace tavix::AttachmentLimits {

namespace {

const QString genericData = QStringLiteral("application/octet-stream");

} // namespace

const QSet<QString> &imageMimeTypes()
{
    // Built on the first call and kept for the whole run, so the returned reference stays valid;
    // C++ makes this initialisation thread-safe.
    static const QSet<QString> types{
        QStringLiteral("image/jpeg"), QStringLiteral("image/jpg"),  QStringLiteral("image/png"),
        QStringLiteral("image/gif"),  QStringLiteral("image/webp"), QStringLiteral("image/heic"),
        QStringLiteral("image/heif"), QStringLiteral("image/tiff"), QStringLiteral("image/bmp"),
        QStringLiteral("image/x-icon"),
    };
    return types;
}

const QSet<QString> &commonMimeTypes()
{
    static const QSet<QString> types = [] {
        // A copy, so adding the document types leaves the shared image set unchanged.
        QSet<QString> all = imageMimeTypes();
        all.unite({
            QStringLiteral("application/pdf"),
            QStringLiteral("text/plain"),
            QStringLiteral("text/html"),
            QStringLiteral("text/csv"),
            QStringLiteral("application/zip"),
            QStringLiteral("application/json"),
            QStringLiteral("application/msword"),
            QStringLiteral("application/vnd.openxmlformats-officedocument.wordprocessingml.document"),
            QStringLiteral("application/vnd.ms-excel"),
            QStringLiteral("application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"),
        });
        return all;
    }();
    return types;
}

QList<QMimeType> pickableTypes()
{
    static const char *const names[] = {
        "image/jpeg", "image/png",  "image/gif",       "image/webp",      "image/heic",
        "image/heif", "image/tiff", "image/bmp",       "application/pdf", "text/plain",
        "text/html",  "text/csv",   "application/zip", "application/json", "application/octet-stream",
    };
    const QMimeDatabase database;
    QList<QMimeType> types;
    for (const char *name : names) {
        // The lookup also resolves aliases, so two names may lead to the same type; the test below
        // drops such repeats as well as names the database does not know.
        const QMimeType type = database.mimeTypeForName(QString::fromLatin1(name));
        if (type.isValid() && !types.contains(type))
            types.append(type);
    }
    return types;
}

std::optional<QString> validateTotal(qint64 existing, qint64 adding)
{
    qint64 total = 0;
    // The sum is checked for overflow first, because a wrapped negative total would pass the cap;
    // an overflow counts as too large. With 20,000,000 bytes present, adding 6,214,400 gives
    // exactly 26,214,400 and passes, while one byte more is refused.
    if (!__builtin_add_overflow(existing, adding, &total) && total <= totalCap)
        return std::nullopt;
    return QStringLiteral("Attachments exceed ") + formattedSize(totalCap) + QStringLiteral(" total.");
}

std::optional<QString> validateFile(const QByteArray &data, const QString &filename)
{
    return validateFileSize(data.size(), filename);
}

std::optional<QString> validateFileSize(qint64 size, const QString &filename)
{
    if (size <= perFileCap)
        return std::nullopt;
    return filename + QStringLiteral(" exceeds ") + formattedSize(perFileCap) + QLatin1Char('.');
}

QString downloadCapNote()
{
    return QStringLiteral("\n\n[Message exceeded ") + formattedSize(messageDownloadCap)
        + QStringLiteral(" fetch limit — body or attachments may be incomplete.]");
}

QString partsCapNote()
{
    // The number is formatted once, with the locale's digits and grouping, and used twice in the
    // sentence.
    const QString cap = QLocale().toString(partsKeptCap);
    return QStringLiteral("\n\n[Message exceeded ") + cap + QStringLiteral(" attachment limit — only the first ") + cap
        + QStringLiteral(" attachments were kept.]");
}

QString formattedSize(qint64 bytes)
{
    // SI units divide by powers of 1000 and one decimal is kept: 26,214,400 bytes is 26.2144
    // million, hence "26.2 MB" for a cap of 25 MiB.
    return QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
}

// The sets hold lower-case names, so the input is lowered before the lookup. The whole string must
// match, so a type with parameters such as "text/plain; charset=utf-8" is not found.
// "application/octet-stream", the fallback of mimeType(), gives false here.
bool isAllowed(const QString &mimeType)
{
    const QString type = text::lowercased(mimeType);
    return commonMimeTypes().contains(type) || type.startsWith(QLatin1String("image/"));
}

QString mimeType(const QString &filePath)
{
    // Only what follows the last dot counts: "backup.tar.gz" is looked up as "gz".
    const QString suffix = QFileInfo(filePath).suffix();
    if (suffix.isEmpty())
        return genericData;
    // Only the extension decides: a bare name such as "README" would otherwise match by pattern.
    const QMimeType type = QMimeDatabase().mimeTypeForFile(QStringLiteral("file.") + suffix, QMimeDatabase::MatchExtension);
    // The database answers an unknown extension with its default type, so that case and an invalid
    // result both end in the generic type.
    return type.isValid() && !type.isDefault() ? type.name() : genericData;
}

} // namespace tavix::AttachmentLimits
