#pragma once

#include <QByteArray>
#include <QList>
#include <QMimeType>
#include <QSet>
#include <QString>

#include <optional>

// The size caps of attachments with their sentences, and the kinds of files compose accepts and
// previews. Stateless; any thread.
namespace tavix::AttachmentLimits {

// 25 MiB. A file, or a message's attachments together, of exactly this size passes.
inline constexpr qint64 perFileCap = 26'214'400;
inline constexpr qint64 totalCap = 26'214'400;

// 12 MiB: the most of one downloaded message (IMAP or POP3) that is kept and parsed. Whatever lies
// beyond is dropped, and downloadCapNote() goes at the end of the message's body text.
inline constexpr qsizetype messageDownloadCap = 12'582'912;
// "\n\n[Message exceeded 12.6 MB fetch limit — body or attachments may be incomplete.]"
QString downloadCapNote();
// 500: the most attachments (inline images among them) one received message keeps, in message
// order. Those beyond are dropped, neither listed nor stored, and partsCapNote() goes at the end
// of the message's body text.
inline constexpr qsizetype partsKeptCap = 500;
// "\n\n[Message exceeded 500 attachment limit — only the first 500 attachments were kept.]"
QString partsCapNote();

// Lower-case MIME types of images that are previewed as such.
const QSet<QString> &imageMimeTypes();
// The image types plus documents, text, archives and office files compose accepts.
const QSet<QString> &commonMimeTypes();
// The kinds the attachment picker offers, in order, ending with any file; a kind the system's
// MIME database does not know is left out.
QList<QMimeType> pickableTypes();

// Nothing when the attachments fit together; else "Attachments exceed 26.2 MB total.".
std::optional<QString> validateTotal(qint64 existing, qint64 adding);
// Nothing when the file fits; else its name + " exceeds 26.2 MB.".
std::optional<QString> validateFile(const QByteArray &data, const QString &filename);
// The same test on a size alone, so a file on disk can be refused before it is read.
std::optional<QString> validateFileSize(qint64 size, const QString &filename);
// The byte count in decimal units in the user's locale ("26.2 MB" in English).
QString formattedSize(qint64 bytes);
// True for the common types and for any "image/" type, in any case.
bool isAllowed(const QString &mimeType);
// The MIME type the system associates with the file name's extension, else
// "application/octet-stream". Only the name is looked at, never the content.
QString mimeType(const QString &filePath);

} // namespace tavix::AttachmentLimits
