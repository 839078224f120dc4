#pragma once

#include "core/model/MailModels.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <optional>

// The bytes of received, demo and copied attachments: one file per attachment under
// "attachments" in the application folder, in a folder per message. Every folder is owner-only
// (0700); a wider one left by an earlier version is narrowed on use. File and folder names are
// the ids percent-encoded byte by byte except for letters, marks and digits, so an id can never
// name a path elsewhere; empty, "." and ".." ids are refused. No state: any thread. An older flat
// layout (one file per attachment directly in "attachments") is still read and removed.
namespace tavix::AttachmentStore {

// Writes at most the first AttachmentLimits::perFileCap bytes, atomically, owner-only, into an
// owner-only folder of the message. Throws FileError.
void save(const QString &messageId, const MailAttachment &attachment, const QByteArray &data);
// The bytes, or nothing when no file can be read.
std::optional<QByteArray> load(const QString &messageId, const QString &attachmentId);
bool fileExists(const QString &messageId, const QString &attachmentId);
// Saves, in order, each attachment whose bytes `data` holds under its id, as save() does, with the
// message's folder tidied once for all of them, so saving a message's parts costs time in
// proportion to their number. A part that cannot be saved is skipped. Never fails.
void saveAll(const QString &messageId, const QList<MailAttachment> &attachments, const QHash<QString, QByteArray> &data);
// Copies one stored file to another message; an attachment without a file is skipped. Never fails.
void copy(const QString &fromMessageId, const QString &toMessageId, const MailAttachment &attachment);
// The same for each, the target's folder tidied once for all of them.
void copyAll(const QString &fromMessageId, const QString &toMessageId, const QList<MailAttachment> &attachments);
// Removes the attachment's file in both layouts. Never fails.
void deleteAttachment(const QString &messageId, const QString &attachmentId);
// Removes the message's folder with all its files; files of the flat layout stay. Never fails.
void deleteAll(const QString &messageId);
// Removes what saves killed mid-write left in every message's folder (see
// AppSupport::removeAbandonedWrites): a save tidies only the folder it writes, and most message
// folders are never written again. Walks the whole tree, so it belongs off the main thread. Never
// fails.
void removeAbandonedWrites();
// Removes every stored attachment file and leaves an empty owner-only "attachments" folder. A
// symbolic link in the folder's place is removed as a link: what it points to is never touched.
// True when an empty folder is what is left. Walks the whole tree.
bool clearAll();

} // namespace tavix::AttachmentStore
