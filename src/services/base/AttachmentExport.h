#pragma once

#include "core/model/MailModels.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <chrono>
#include <optional>

// Attachment bytes turned into real files that another program can open: the file-name rules, the
// exports into the user's private export folder, the mark set on an exported file before it is
// handed on, and the tests of which files can be previewed. No state: any thread, synchronous.
//
// The export folder lives in the user's cache folder, owner-only (0700), never in the shared
// temporary folder, where another user could read a mail's attachment or plant a file under its
// name. Every export gets a folder of its own and is written whole and atomically, owner-only
// (0600); removeStaleExports() clears what earlier runs left behind.
namespace tavix::AttachmentExport {

// Sub-folders of exportRoot(): one folder per message holding one folder per attachment, and one
// folder per compose attachment.
inline const QString messageFolderPrefix = QStringLiteral("TavixMailAttachments/");
inline const QString composePreviewFolderPrefix = QStringLiteral("TavixMailComposePreview/");
// The freedesktop.org attribute naming the program that made a file: a file manager can tell an
// exported mail attachment from the user's own files by it.
inline const QByteArray downloadMarkAttribute = QByteArrayLiteral("user.xdg.publisher");
inline const QByteArray downloadMarkValue = QByteArrayLiteral("Tavix Mail");
// Exports older than this are removed at start-up: long enough for a viewer opened yesterday
// evening, short enough that a mailbox's attachments do not pile up on disk.
inline constexpr std::chrono::seconds staleExportAge = std::chrono::hours(24);
// The longest file name, in bytes of its UTF-8 form, that the usual Linux file systems take.
inline constexpr qsizetype maxNameBytes = 255;

// The private folder all exports go under (created on demand, not by computing it).
QString exportRoot();

// The name without the invisible characters that change how it reads: direction overrides and
// marks (a right-to-left override makes "invoice\u202Efdp.desktop" read as a PDF) and zero-width
// characters. Everything else stays. Names are shown this way, and files are written this way.
QString withoutInvisibleControls(const QString &name);
// A name safe to use as one path component: the invisible characters above are removed, "/", "\"
// and ":" become "_", so do control characters (NUL among them); white space is trimmed from both
// ends; an empty result, "." or ".." becomes
// "attachment"; a name longer than maxNameBytes is shortened, keeping its extension. Leading dots,
// other punctuation and non-ASCII letters stay.
QString sanitize(const QString &filename);
// A file URL in the folder whose name no file or folder uses yet: the sanitised name, else the
// name with " (1)", " (2)", … before its extension. Only tests for existence; creates nothing.
QUrl uniqueURL(const QString &folder, const QString &filename);

// Copies a received attachment's stored bytes into its own export folder. Nothing (and nothing
// written) when its bytes are not stored or the file cannot be written.
std::optional<QUrl> materialize(const QString &messageId, const MailAttachment &attachment);
// The same export from bytes already in hand (fetched, say): written into the attachment's own
// folder, replacing an earlier export of it. Nothing when the file cannot be written.
std::optional<QUrl> materializeBytes(const QString &messageId, const QString &attachmentId, const QString &filename,
                                     const QByteArray &data);
// Copies the bytes of a compose attachment into the folder named by its id; a second preview of the
// same attachment reuses that folder and replaces the file. Nothing for empty data or a failed write.
std::optional<QUrl> materializeComposePreview(const QUuid &id, const QString &filename, const QByteArray &data);
// Sets the download mark on the file. The caller opens the file either way; the answer says whether
// the mark was set (a file system without user attributes refuses it).
bool quarantine(const QUrl &file);

// Office and text documents that the document previewers show; never PDFs or images.
bool canQuickLook(const QString &filename, const QString &mimeType);
// Whether any preview applies: a document, a PDF or an image.
bool canPreview(const QString &filename, const QString &mimeType);

// Removes exported files not modified for maxAge, then the folders left empty. Walks the export
// tree, so it belongs off the main thread. Never fails.
void removeStaleExports(std::chrono::seconds maxAge = staleExportAge,
                        const QDateTime &now = QDateTime::currentDateTimeUtc());

} // namespace tavix::AttachmentExport
