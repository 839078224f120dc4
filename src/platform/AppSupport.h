#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <functional>
#include <optional>

// The one folder that holds every file of the application, and the one way whole files are
// written into it and read back. Paths are absolute local file paths. Every operation may be
// called from any thread; none keeps state.
namespace tavix::AppSupport {

// The user's data folder (XDG_DATA_HOME) plus "Tavix Mail Zarivudi zOREL"; computed anew on every
// call, creating nothing.
QString rootDirectory();
// The file of that name in the application folder; computing it creates nothing.
QString filePath(const QString &name);

// Creates the application folder with any missing parents and makes it owner-only (0700). Never
// fails: a problem surfaces at the caller's next read or write.
void ensureDirectory();
// Creates the folder with any missing parents, owner-only from its first moment, and narrows an
// existing one to 0700. Throws FileError when the folder cannot be made or narrowed.
void ensureOwnerOnlyFolder(const QString &path);
// Makes the application folder as ensureDirectory() does, then makes a file of one byte in it and
// removes it again, so that a folder nothing can be saved in (read-only, full) is known before the
// first store writes into it. Throws FileError naming the folder when it cannot be made or written.
void checkWritable();

// Writes a whole file so that a reader sees the old content or the new, never a mix, and only the
// owner can read it (0600, set before the first byte is written). On failure throws FileError and
// leaves any old file as it was. Temporary files that earlier writes into the same folder left
// behind (the process was killed mid-write) and that nothing has touched for a minute are removed.
void writeProtected(const QByteArray &data, const QString &path);
// The same write of a file made in pieces, so that a large one is never whole in memory: `produce`
// hands each piece in order to the sink it is given. A FileError thrown by the sink, or anything
// `produce` throws, leaves the old file as it was.
using PieceSink = std::function<void(QByteArrayView)>;
void writeProtectedInPieces(const QString &path, const std::function<void(const PieceSink &)> &produce);
// Removes from one folder the temporary files that writes into it left behind and that nothing has
// touched for a minute, as a write does before it starts. Never fails.
void removeAbandonedWrites(const QString &folder);
// The same write into a folder the caller has prepared, leaving the application folder alone (for
// files kept elsewhere, such as the user defaults in the configuration folder).
void writeProtectedFile(const QByteArray &data, const QString &path);
// The same write, as one of many into a folder whose abandoned writes the caller has just removed
// (removeAbandonedWrites): a folder of thousands of files is then looked through once for all of
// them, not once for each.
void writeProtectedFileInTidiedFolder(const QByteArray &data, const QString &path);
// How many times the folder has been looked through for abandoned writes since the process began,
// by removeAbandonedWrites and by the writes: what writing many files into one folder costs shows
// in it. Counted per folder, so the writes other threads make elsewhere never show in it.
qint64 abandonedWriteScans(const QString &folder);
// The same over every folder.
qint64 abandonedWriteScans();

// A whole file as a store reads it. A missing file and one that is there but cannot be read are
// told apart, so that a store can refuse to write over what it could not read.
struct FileContents {
    bool exists = false;             // anything at all is at the path, a folder included
    std::optional<QByteArray> bytes; // nothing when the file is missing or could not be read
    QString problem;                 // the system's description when it is there but unreadable
};
FileContents readFile(const QString &path);

// Carries "messages.json" over from the folder of earlier versions, once per user account (the
// user default "tavixmail.legacyDataMigrated" remembers it): copied only when the application
// folder has none; the old folder is never changed. Never fails.
void migrateLegacyDataIfNeeded();

} // namespace tavix::AppSupport
