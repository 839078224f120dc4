#pragma once

// The notes pane's shared state and the only writer of notes: the folders and notes in memory, the
// selected folder and note, the folder being renamed and the load problem to show. Every change
// lands in memory at once; the files follow on one writer thread in the order of the changes, so a
// large note never stalls the window while it is encoded and written.
//
// While notes.json was unreadable at start the controller is locked: nothing changes and nothing
// is written for the rest of the run, and the pane shows the load problem instead.
//
// Main thread only, apart from the writer, which only ever touches the files.

#include "services/workspace/NotesStore.h"

#include <QFuture>
#include <QHash>
#include <QList>
#include <QSet>
#include <QObject>
#include <QString>
#include <QUuid>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class QTextDocument;
class QThreadPool;

namespace tavix {

class NotesController : public QObject {
    Q_OBJECT
public:
    // Loads the folders and notes from the store; the lock is decided here for good.
    explicit NotesController(QObject *parent = nullptr);
    ~NotesController() override;

    // Made on first use; lives until the process ends.
    static NotesController &shared();
    // Replaces the shared controller by a fresh one that loads the store again (tests, as if the
    // application had started anew). The old one finishes its writes first.
    static void resetShared();

    bool isPresented() const { return m_presented; }
    const QList<NoteFolder> &folders() const { return m_folders; }
    const QList<TavixNote> &notes() const { return m_notes; }
    std::optional<QUuid> selectedFolderID() const { return m_selectedFolderID; }
    std::optional<QUuid> selectedNoteID() const { return m_selectedNoteID; }
    std::optional<QUuid> renamingFolderID() const { return m_renamingFolderID; }
    std::optional<QString> loadProblem() const { return m_loadProblem; }
    // True while nothing may change: the notes file could not be read at start.
    bool notesLocked() const;

    void setSelectedFolderID(std::optional<QUuid> id);
    void setSelectedNoteID(std::optional<QUuid> id);
    void setRenamingFolderID(std::optional<QUuid> id);

    // Shows the pane, keeping the selected note when it is visible, else picking the first one.
    void present();
    void close();

    // The notes of the selected folder (all notes for none), newest change first.
    QList<TavixNote> visibleNotes() const;
    std::optional<TavixNote> selectedNote() const;
    // "All Notes" for none or an unknown folder.
    QString folderName(const std::optional<QUuid> &id) const;
    qsizetype noteCount(const std::optional<QUuid> &id) const;

    void addFolder();
    void beginRenaming(const QUuid &id);
    void renameFolder(const QUuid &id, const QString &name);
    void deleteFolder(const QUuid &id);
    TavixNote newNote();
    void deleteNote(const QUuid &id);
    void moveNote(const QUuid &id, const std::optional<QUuid> &folder);

    // Stores the editor's text: the content file gets the bytes (also for a note not listed), the
    // note its title, snippet and date. Text of a note deleted in this run is dropped: an editor
    // that goes away with the note commits its last edits after the delete, and the delete wins.
    void updateContent(const QUuid &id, const QByteArray &rtfd, const QString &plainText);
    // The same for a document the caller hands over (a copy it no longer touches): it is encoded
    // on the writer thread, so the window never waits for a large note.
    void updateContent(const QUuid &id, std::shared_ptr<QTextDocument> document, const QString &plainText);

    // A formatted note from a mail, selected and shown in the pane.
    TavixNote createNoteFromEmail(const QString &messageId, const QString &subject, const QString &sender,
                                  const QString &dateText, const QString &body);

    // Moves a note's damaged content file aside so that new text may replace it. False while
    // locked or when the file could not be moved.
    bool setAsideContent(const QUuid &id);

    // Reads a note's content, after any write of it still on its way.
    NotesStore::ContentLoad loadContent(const QUuid &id);
    // Blocks until every queued write has reached the files.
    void waitForWrites();
    // Whether a write is still queued or running; never waits.
    bool hasPendingWrites() const { return m_queuedWrites.load() > 0; }

    // Title and snippet of a note's plain text: the first non-blank line (at most 80 characters)
    // and the following ones joined by single spaces (at most 140).
    static std::pair<QString, QString> titleAndSnippet(const QString &plainText);

Q_SIGNALS:
    // Any published value changed.
    void changed();
    void presentedChanged(bool presented);

private:
    void persist();
    void writeContent(const QUuid &id, std::function<QByteArray()> bytes);
    QFuture<void> enqueueWrite(std::function<void()> work);
    void refreshNote(const QUuid &id, const QString &plainText);
    TavixNote placeholderNote(const QString &title) const;

    bool m_presented = false;
    QList<NoteFolder> m_folders;
    QList<TavixNote> m_notes;
    std::optional<QUuid> m_selectedFolderID;
    std::optional<QUuid> m_selectedNoteID;
    std::optional<QUuid> m_renamingFolderID;
    std::optional<QString> m_loadProblem;
    // One thread, so the files are written in the order the changes were made.
    std::unique_ptr<QThreadPool> m_writer;
    // Writes handed to the writer and not yet done. Asking the pool instead would join its idle
    // thread, which holds up the window until the writer is scheduled again.
    std::atomic<int> m_queuedWrites{0};
    QHash<QUuid, QFuture<void>> m_contentWrites;
    // Notes deleted since the start, whose text may no longer be written.
    QSet<QUuid> m_deletedNotes;
};

} // namespace tavix
