#pragma once

// The notes of the workspace: "notes.json" in the application folder lists every folder and note,
// and the "Notes" folder beside it holds one rich-text file per note ("<NOTE-ID>.rtfd"), kept here
// as opaque bytes. A notes.json that is present but unreadable is never written over: from that
// load on, no note, folder or content file is written or removed until a later load succeeds.
// Main thread only; nothing throws and nothing is reported but the refusal.

#include "core/base/Date.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace tavix {

struct NoteFolder {
    QUuid id{};
    QString name{}; // not unique
    Date createdAt{};

    QJsonObject toJson() const;
    static NoteFolder fromJson(const QJsonValue &value); // throws StoredFormError

    friend bool operator==(const NoteFolder &a, const NoteFolder &b);
};

size_t qHash(const NoteFolder &folder, size_t seed = 0);

struct TavixNote {
    QUuid id{};                   // also names the content file
    std::optional<QUuid> folderID{}; // none: shown only under all notes
    QString title{};
    QString snippet{};
    Date createdAt{};
    Date updatedAt{};
    std::optional<QString> linkedMessageId{}; // the mail the note was made from
    std::optional<QString> linkedSubject{};

    // The title without surrounding white space, or "New Note" when nothing is left.
    QString displayTitle() const;

    QJsonObject toJson() const;
    static TavixNote fromJson(const QJsonValue &value); // throws StoredFormError

    friend bool operator==(const TavixNote &a, const TavixNote &b);
};

size_t qHash(const TavixNote &note, size_t seed = 0);

namespace NotesStore {

inline const QString unreadableSentence = QStringLiteral("Couldn't read saved notes. The notes file was left unchanged.");

// The folders or the notes of notes.json in stored order; empty when there is no file or it could
// not be read (see refusedOverwrite()). Every load reads the file afresh and settles the refusal.
QList<NoteFolder> loadFolders();
QList<TavixNote> loadNotes();
// Writes both lists whole; a failed write keeps the previous file.
void save(const QList<NoteFolder> &folders, const QList<TavixNote> &notes);

// The outcome of reading one note's content file; whether the bytes are valid rich text is for
// the caller to find out.
struct ContentLoad {
    enum class State { loaded, missing, unreadable };
    State state = State::missing;
    QByteArray bytes{}; // only when loaded

    friend bool operator==(const ContentLoad &, const ContentLoad &) = default;
};

// Writes the note's content file, except over an existing file that cannot be read.
void saveContent(const QByteArray &content, const QUuid &noteId);
// Removes the note's content file; a missing file is no failure.
void deleteContent(const QUuid &noteId);
ContentLoad loadContentState(const QUuid &noteId);
// Moves a content file the editor could not show out of the way, to "<NOTE-ID>.rtfd.bak" beside
// it (or ".bak2", ".bak3" ... when an older one is kept there), so that new text may take its place
// without losing what it held. True when there is no file there any more.
bool setAsideContent(const QUuid &noteId);

// True after a load found notes.json present but unreadable.
bool refusedOverwrite();
// unreadableSentence after such a load; nothing otherwise.
std::optional<QString> loadProblem();

// A folder used instead of the application folder (tests); nothing in the application sets it.
void setDirectoryOverride(const std::optional<QString> &directory);

} // namespace NotesStore
} // namespace tavix
