#include "services/workspace/NotesController.h"

#include "core/richtext/NoteRichText.h"
#include "core/base/TextSemantics.h"

#include <QFile>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace tavix {

namespace {

std::unique_ptr<NotesController> &sharedSlot()
{
    static std::unique_ptr<NotesController> controller;
    return controller;
}

bool isNoteLineBreak(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029;
}

bool isNoteLineSpace(QChar c)
{
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

QString trimmedNoteLine(QStringView line)
{
    qsizetype start = 0;
    qsizetype end = line.size();
    while (start < end && isNoteLineSpace(line[start]))
        ++start;
    while (end > start && isNoteLineSpace(line[end - 1]))
        --end;
    return line.sliced(start, end - start).toString();
}

} // namespace

NotesController::NotesController(QObject *parent)
    : QObject(parent)
    , m_writer(std::make_unique<QThreadPool>())
{
    m_writer->setMaxThreadCount(1);
    m_writer->setExpiryTimeout(-1);
    m_folders = NotesStore::loadFolders();
    std::stable_sort(m_folders.begin(), m_folders.end(),
                     [](const NoteFolder &a, const NoteFolder &b) { return a.createdAt < b.createdAt; });
    m_notes = NotesStore::loadNotes();
    m_loadProblem = NotesStore::loadProblem();
}

NotesController::~NotesController()
{
    waitForWrites();
}

NotesController &NotesController::shared()
{
    std::unique_ptr<NotesController> &slot = sharedSlot();
    if (!slot)
        slot = std::make_unique<NotesController>();
    return *slot;
}

void NotesController::resetShared()
{
    sharedSlot().reset();
}

bool NotesController::notesLocked() const
{
    return NotesStore::refusedOverwrite();
}

void NotesController::setSelectedFolderID(std::optional<QUuid> id)
{
    if (m_selectedFolderID == id)
        return;
    m_selectedFolderID = id;
    Q_EMIT changed();
}

void NotesController::setSelectedNoteID(std::optional<QUuid> id)
{
    if (m_selectedNoteID == id)
        return;
    m_selectedNoteID = id;
    Q_EMIT changed();
}

void NotesController::setRenamingFolderID(std::optional<QUuid> id)
{
    if (m_renamingFolderID == id)
        return;
    m_renamingFolderID = id;
    Q_EMIT changed();
}

void NotesController::present()
{
    const QList<TavixNote> visible = visibleNotes();
    const bool shown = m_selectedNoteID && std::any_of(visible.cbegin(), visible.cend(), [this](const TavixNote &n) {
                           return n.id == *m_selectedNoteID;
                       });
    if (!shown)
        m_selectedNoteID = visible.isEmpty() ? std::nullopt : std::optional<QUuid>(visible.first().id);
    const bool was = m_presented;
    m_presented = true;
    Q_EMIT changed();
    if (!was)
        Q_EMIT presentedChanged(true);
}

void NotesController::close()
{
    if (!m_presented)
        return;
    m_presented = false;
    Q_EMIT changed();
    Q_EMIT presentedChanged(false);
}

QList<TavixNote> NotesController::visibleNotes() const
{
    QList<TavixNote> visible;
    for (const TavixNote &note : m_notes) {
        if (!m_selectedFolderID || note.folderID == m_selectedFolderID)
            visible.append(note);
    }
    std::stable_sort(visible.begin(), visible.end(),
                     [](const TavixNote &a, const TavixNote &b) { return a.updatedAt > b.updatedAt; });
    return visible;
}

std::optional<TavixNote> NotesController::selectedNote() const
{
    if (!m_selectedNoteID)
        return std::nullopt;
    for (const TavixNote &note : m_notes) {
        if (note.id == *m_selectedNoteID)
            return note;
    }
    return std::nullopt;
}

QString NotesController::folderName(const std::optional<QUuid> &id) const
{
    if (id) {
        for (const NoteFolder &folder : m_folders) {
            if (folder.id == *id)
                return folder.name;
        }
    }
    return QStringLiteral("All Notes");
}

qsizetype NotesController::noteCount(const std::optional<QUuid> &id) const
{
    if (!id)
        return m_notes.size();
    return std::count_if(m_notes.cbegin(), m_notes.cend(), [&id](const TavixNote &n) { return n.folderID == id; });
}

void NotesController::addFolder()
{
    if (notesLocked())
        return;
    const auto taken = [this](const QString &name) {
        return std::any_of(m_folders.cbegin(), m_folders.cend(), [&name](const NoteFolder &f) { return f.name == name; });
    };
    QString name = QStringLiteral("New Folder");
    for (int n = 2; taken(name); ++n)
        name = QStringLiteral("New Folder %1").arg(n);
    const NoteFolder folder{QUuid::createUuid(), name, Date::now()};
    m_folders.append(folder);
    persist();
    m_selectedFolderID = folder.id;
    Q_EMIT changed();
}

void NotesController::beginRenaming(const QUuid &id)
{
    setRenamingFolderID(id);
}

void NotesController::renameFolder(const QUuid &id, const QString &name)
{
    if (notesLocked())
        return;
    const QString trimmed = name.trimmed();
    auto folder = std::find_if(m_folders.begin(), m_folders.end(), [&id](const NoteFolder &f) { return f.id == id; });
    if (folder == m_folders.end())
        return;
    if (!trimmed.isEmpty())
        folder->name = trimmed;
    m_renamingFolderID = std::nullopt;
    persist();
    Q_EMIT changed();
}

void NotesController::deleteFolder(const QUuid &id)
{
    if (notesLocked())
        return;
    for (TavixNote &note : m_notes) {
        if (note.folderID == id)
            note.folderID = std::nullopt;
    }
    m_folders.removeIf([&id](const NoteFolder &f) { return f.id == id; });
    if (m_selectedFolderID == id)
        m_selectedFolderID = std::nullopt;
    if (m_renamingFolderID == id)
        m_renamingFolderID = std::nullopt;
    persist();
    Q_EMIT changed();
}

TavixNote NotesController::placeholderNote(const QString &title) const
{
    const Date now = Date::now();
    return TavixNote{QUuid::createUuid(), std::nullopt, title, QString(), now, now, std::nullopt, std::nullopt};
}

TavixNote NotesController::newNote()
{
    if (notesLocked())
        return m_notes.isEmpty() ? placeholderNote(QString()) : m_notes.first();
    const Date now = Date::now();
    const TavixNote note{QUuid::createUuid(), m_selectedFolderID, QString(), QString(), now, now, std::nullopt,
                         std::nullopt};
    m_notes.prepend(note);
    m_selectedNoteID = note.id;
    persist();
    Q_EMIT changed();
    return note;
}

void NotesController::deleteNote(const QUuid &id)
{
    if (notesLocked())
        return;
    // After any text of the note still on its way, so that nothing writes the file back; later
    // text of it (its editor's last commit) is dropped by updateContent.
    m_deletedNotes.insert(id);
    m_contentWrites.insert(id, enqueueWrite([id] { NotesStore::deleteContent(id); }));
    m_notes.removeIf([&id](const TavixNote &n) { return n.id == id; });
    if (m_selectedNoteID == id) {
        const QList<TavixNote> visible = visibleNotes();
        m_selectedNoteID = visible.isEmpty() ? std::nullopt : std::optional<QUuid>(visible.first().id);
    }
    persist();
    Q_EMIT changed();
}

void NotesController::moveNote(const QUuid &id, const std::optional<QUuid> &folder)
{
    if (notesLocked())
        return;
    auto note = std::find_if(m_notes.begin(), m_notes.end(), [&id](const TavixNote &n) { return n.id == id; });
    if (note == m_notes.end())
        return;
    note->folderID = folder;
    note->updatedAt = Date::now();
    persist();
    Q_EMIT changed();
}

std::pair<QString, QString> NotesController::titleAndSnippet(const QString &plainText)
{
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= plainText.size(); ++i) {
        if (i == plainText.size() || isNoteLineBreak(plainText[i])) {
            const QString line = trimmedNoteLine(QStringView(plainText).sliced(start, i - start));
            if (!line.isEmpty())
                lines.append(line);
            start = i + 1;
        }
    }
    if (lines.isEmpty())
        return {};
    const QString title = text::graphemePrefix(lines.first(), 80);
    lines.removeFirst();
    return {title, text::graphemePrefix(lines.join(u' '), 140)};
}

void NotesController::refreshNote(const QUuid &id, const QString &plainText)
{
    auto note = std::find_if(m_notes.begin(), m_notes.end(), [&id](const TavixNote &n) { return n.id == id; });
    if (note == m_notes.end())
        return;
    std::tie(note->title, note->snippet) = titleAndSnippet(plainText);
    note->updatedAt = Date::now();
    persist();
    Q_EMIT changed();
}

void NotesController::updateContent(const QUuid &id, const QByteArray &rtfd, const QString &plainText)
{
    if (notesLocked() || m_deletedNotes.contains(id))
        return;
    writeContent(id, [rtfd] { return rtfd; });
    refreshNote(id, plainText);
}

void NotesController::updateContent(const QUuid &id, std::shared_ptr<QTextDocument> document, const QString &plainText)
{
    if (notesLocked() || !document || m_deletedNotes.contains(id))
        return;
    writeContent(id, [document] { return NoteRichText::write(*document); });
    refreshNote(id, plainText);
}

void NotesController::writeContent(const QUuid &id, std::function<QByteArray()> bytes)
{
    m_contentWrites.insert(id, enqueueWrite([id, bytes = std::move(bytes)] {
                               const QByteArray content = bytes();
                               if (!content.isEmpty())
                                   NotesStore::saveContent(content, id);
                           }));
}

QFuture<void> NotesController::enqueueWrite(std::function<void()> work)
{
    ++m_queuedWrites;
    return QtConcurrent::run(m_writer.get(), [this, work = std::move(work)] {
        work();
        --m_queuedWrites;
    });
}

TavixNote NotesController::createNoteFromEmail(const QString &messageId, const QString &subject, const QString &sender,
                                               const QString &dateText, const QString &body)
{
    if (notesLocked())
        return m_notes.isEmpty() ? placeholderNote(subject) : m_notes.first();
    const Date now = Date::now();
    TavixNote note{QUuid::createUuid(), m_selectedFolderID, QString(), QString(), now, now, messageId, subject};
    const QString heading = subject.isEmpty() ? QStringLiteral("Email note") : subject;

    auto document = std::make_shared<QTextDocument>();
    // Encoded and released on the writer thread.
    document->moveToThread(nullptr);
    QTextCursor cursor(document.get());
    QTextCharFormat headingFormat;
    headingFormat.setFontPointSize(17);
    headingFormat.setFontWeight(QFont::Bold);
    // The page of a note is always black on white, whatever the window's appearance.
    headingFormat.setForeground(QColor(Qt::black));
    cursor.insertText(heading + u'\n', headingFormat);
    QTextCharFormat detailsFormat;
    detailsFormat.setFontPointSize(12);
    detailsFormat.setForeground(QColor::fromRgbF(1.0 / 3, 1.0 / 3, 1.0 / 3));
    cursor.insertText(QStringLiteral("From ") + sender + QStringLiteral(" \u00B7 ") + dateText + QStringLiteral("\n\n"),
                      detailsFormat);
    QTextCharFormat bodyFormat;
    bodyFormat.setFontPointSize(15);
    bodyFormat.setForeground(QColor(Qt::black));
    cursor.insertText(body, bodyFormat);
    writeContent(note.id, [document] { return NoteRichText::write(*document); });

    note.title = heading;
    note.snippet = text::graphemePrefix(body, 140);
    m_notes.prepend(note);
    m_selectedNoteID = note.id;
    persist();
    present();
    return note;
}

bool NotesController::setAsideContent(const QUuid &id)
{
    if (notesLocked())
        return false;
    waitForWrites();
    return NotesStore::setAsideContent(id);
}

NotesStore::ContentLoad NotesController::loadContent(const QUuid &id)
{
    const auto pending = m_contentWrites.constFind(id);
    if (pending != m_contentWrites.cend()) {
        QFuture<void> write = *pending;
        write.waitForFinished();
        m_contentWrites.remove(id);
    }
    return NotesStore::loadContentState(id);
}

void NotesController::waitForWrites()
{
    m_writer->waitForDone();
    m_contentWrites.clear();
}

void NotesController::persist()
{
    if (notesLocked())
        return;
    enqueueWrite([folders = m_folders, notes = m_notes] { NotesStore::save(folders, notes); });
}

} // namespace tavix
