#include "services/workspace/NotesStore.h"

#include "core/base/RecordComparison.h"
#include "core/base/StoredJson.h"
#include "core/base/TextSemantics.h"
#include "core/store/ProtectedStoreFile.h"
#include "core/store/StoredRecords.h"
#include "platform/FileError.h"

#include <QFile>

namespace tavix {

QJsonObject NoteFolder::toJson() const
{
    return json::Writer()
        .set(QStringLiteral("id"), id)
        .set(QStringLiteral("name"), name)
        .set(QStringLiteral("createdAt"), createdAt)
        .object();
}

NoteFolder NoteFolder::fromJson(const QJsonValue &value)
{
    const json::Reader reader = json::Reader::of(value, QStringLiteral("folder"));
    return NoteFolder{reader.requiredUuid(QStringLiteral("id")), reader.requiredString(QStringLiteral("name")),
                      reader.requiredDate(QStringLiteral("createdAt"))};
}

bool operator==(const NoteFolder &a, const NoteFolder &b)
{
    return a.id == b.id && record::sameText(a.name, b.name) && a.createdAt == b.createdAt;
}

size_t qHash(const NoteFolder &folder, size_t seed)
{
    return record::Hasher(seed).add(folder.id).add(folder.name).add(folder.createdAt).result();
}

QString TavixNote::displayTitle() const
{
    const QString trimmed = text::trimmedWhitespaceAndNewlines(title);
    return trimmed.isEmpty() ? QStringLiteral("New Note") : trimmed;
}

QJsonObject TavixNote::toJson() const
{
    return json::Writer()
        .set(QStringLiteral("id"), id)
        .setOptional(QStringLiteral("folderID"), folderID)
        .set(QStringLiteral("title"), title)
        .set(QStringLiteral("snippet"), snippet)
        .set(QStringLiteral("createdAt"), createdAt)
        .set(QStringLiteral("updatedAt"), updatedAt)
        .setOptional(QStringLiteral("linkedMessageId"), linkedMessageId)
        .setOptional(QStringLiteral("linkedSubject"), linkedSubject)
        .object();
}

TavixNote TavixNote::fromJson(const QJsonValue &value)
{
    const json::Reader reader = json::Reader::of(value, QStringLiteral("note"));
    return TavixNote{
        .id = reader.requiredUuid(QStringLiteral("id")),
        .folderID = reader.optionalUuid(QStringLiteral("folderID")),
        .title = reader.requiredString(QStringLiteral("title")),
        .snippet = reader.requiredString(QStringLiteral("snippet")),
        .createdAt = reader.requiredDate(QStringLiteral("createdAt")),
        .updatedAt = reader.requiredDate(QStringLiteral("updatedAt")),
        .linkedMessageId = reader.optionalString(QStringLiteral("linkedMessageId")),
        .linkedSubject = reader.optionalString(QStringLiteral("linkedSubject")),
    };
}

bool operator==(const TavixNote &a, const TavixNote &b)
{
    return a.id == b.id && a.folderID == b.folderID && record::sameText(a.title, b.title)
           && record::sameText(a.snippet, b.snippet) && a.createdAt == b.createdAt && a.updatedAt == b.updatedAt
           && record::sameText(a.linkedMessageId, b.linkedMessageId) && record::sameText(a.linkedSubject, b.linkedSubject);
}

size_t qHash(const TavixNote &note, size_t seed)
{
    return record::Hasher(seed)
        .add(note.id)
        .add(note.folderID)
        .add(note.title)
        .add(note.snippet)
        .add(note.createdAt)
        .add(note.updatedAt)
        .add(note.linkedMessageId)
        .add(note.linkedSubject)
        .result();
}

namespace NotesStore {

namespace {

struct Payload {
    QList<NoteFolder> folders;
    QList<TavixNote> notes;
};

std::optional<QString> directoryOverride;

ProtectedStoreFile &notesFile()
{
    static ProtectedStoreFile file(unreadableSentence);
    return file;
}

QString baseDirectory()
{
    if (directoryOverride)
        return *directoryOverride;
    AppSupport::ensureDirectory();
    return AppSupport::rootDirectory();
}

QString metadataPath()
{
    return baseDirectory() + QStringLiteral("/notes.json");
}

// Made afresh whenever asked for, so a folder removed while the app runs comes back.
QString contentDirectory()
{
    const QString folder = baseDirectory() + QStringLiteral("/Notes");
    try {
        AppSupport::ensureOwnerOnlyFolder(folder);
    } catch (const FileError &) {
        // The file operation that follows fails in its own way.
    }
    return folder;
}

QString contentPath(const QUuid &noteId)
{
    return contentDirectory() + QLatin1Char('/') + json::uuidString(noteId) + QStringLiteral(".rtfd");
}

// Both lists or nothing: one bad folder or note makes the whole file unreadable.
std::optional<Payload> decodePayload(const QByteArray &bytes)
{
    try {
        const json::Reader reader(json::parseObject(bytes));
        return Payload{reader.requiredList(QStringLiteral("folders"), &NoteFolder::fromJson),
                       reader.requiredList(QStringLiteral("notes"), &TavixNote::fromJson)};
    } catch (const StoredFormError &) {
        return std::nullopt;
    }
}

std::optional<Payload> load()
{
    return notesFile().load(metadataPath(), &decodePayload);
}

} // namespace

QList<NoteFolder> loadFolders()
{
    const auto payload = load();
    return payload ? payload->folders : QList<NoteFolder>();
}

QList<TavixNote> loadNotes()
{
    const auto payload = load();
    return payload ? payload->notes : QList<TavixNote>();
}

void save(const QList<NoteFolder> &folders, const QList<TavixNote> &notes)
{
    const QJsonObject payload{{QStringLiteral("folders"), storedRecords::toArray(folders)},
                              {QStringLiteral("notes"), storedRecords::toArray(notes)}};
    notesFile().write(json::compact(payload), metadataPath());
}

void saveContent(const QByteArray &content, const QUuid &noteId)
{
    if (notesFile().refusedOverwrite())
        return;
    const QString path = contentPath(noteId);
    // Read only to prove it readable: a file that cannot be read may still hold the user's text.
    const AppSupport::FileContents existing = AppSupport::readFile(path);
    if (existing.exists && !existing.bytes)
        return;
    notesFile().write(content, path);
}

void deleteContent(const QUuid &noteId)
{
    if (notesFile().refusedOverwrite())
        return;
    QFile::remove(contentPath(noteId));
}

bool setAsideContent(const QUuid &noteId)
{
    if (notesFile().refusedOverwrite())
        return false;
    const QString path = contentPath(noteId);
    if (!QFile::exists(path))
        return true;
    QString kept = path + QStringLiteral(".bak");
    for (int n = 2; QFile::exists(kept); ++n)
        kept = path + QStringLiteral(".bak%1").arg(n);
    return QFile::rename(path, kept);
}

ContentLoad loadContentState(const QUuid &noteId)
{
    AppSupport::FileContents file = AppSupport::readFile(contentPath(noteId));
    if (file.bytes)
        return ContentLoad{ContentLoad::State::loaded, std::move(*file.bytes)};
    return ContentLoad{file.exists ? ContentLoad::State::unreadable : ContentLoad::State::missing};
}

bool refusedOverwrite()
{
    return notesFile().refusedOverwrite();
}

std::optional<QString> loadProblem()
{
    return notesFile().loadProblem();
}

void setDirectoryOverride(const std::optional<QString> &directory)
{
    directoryOverride = directory;
}

} // namespace NotesStore
} // namespace tavix
