/*
 * Keeps compose drafts in one JSON file as a list of records, each an id and a Snapshot of the
 * draft. append captures a draft and adds it at the end, first rebuilds the earliest one, and
 * remove drops a record by its id; first leaves the file as it is. Each operation holds one lock
 * and reads the whole file afresh, and a change writes the whole list back. A file that exists but
 * can't be decoded sets a flag that blocks writing, so its contents are not replaced.
 */
#include "core/store/KeptDraftStore.h"

#include "core/base/RecordComparison.h"
#include "core/base/StoredJson.h"
#include "core/store/StoredRecords.h"
#include "platform/AppSupport.h"
#include "platform/FileError.h"

#include <QJsonArray>

#include <mutex>

namespace tavix::KeptDraftStore {

// Names compare as text through record::sameText, the content byte for byte.
bool operator==(const Snapshot::Attachment &a, const Snapshot::Attachment &b)
{
    return record::sameText(a.filename, b.filename) && record::sameText(a.mimeType, b.mimeType) && a.data == b.data;
}

// Attachments must match in order too, while offeredForwardFiles is a set and has none. A field
// added to Snapshot belongs here as well as in capture, composeDraft, toJson and fromJson, or it
// is lost or ignored on the way.
bool operator==(const Snapshot &a, const Snapshot &b)
{
    return a.accountId == b.accountId && record::sameText(a.fromAddressOverride, b.fromAddressOverride)
           && record::sameText(a.to, b.to) && record::sameText(a.cc, b.cc) && record::sameText(a.bcc, b.bcc)
           && record::sameText(a.subject, b.subject) && record::sameText(a.body, b.body)
           && record::sameText(a.richBodyHTML, b.richBodyHTML) && a.kind == b.kind && a.plainTextOnly == b.plainTextOnly
           && record::sameText(a.sourceDraftMessageId, b.sourceDraftMessageId) && a.attachments == b.attachments
           && a.signatureImageData == b.signatureImageData && a.referenceMessage == b.referenceMessage
           && a.offeredForwardFiles == b.offeredForwardFiles;
}

Snapshot Snapshot::capture(const ComposeDraft &draft)
{
    Snapshot snapshot{.accountId = draft.accountId,
                      .fromAddressOverride = draft.fromAddressOverride,
                      .to = draft.to,
                      .cc = draft.cc,
                      .bcc = draft.bcc,
                      .subject = draft.subject,
                      .body = draft.body,
                      .richBodyHTML = draft.richBodyHTML,
                      .kind = draft.kind,
                      .plainTextOnly = draft.plainTextOnly,
                      .sourceDraftMessageId = draft.sourceDraftMessageId,
                      .signatureImageData = draft.signatureImageData,
                      .referenceMessage = draft.referenceMessage,
                      .offeredForwardFiles = draft.offeredForwardFiles};
    // Only name, type and bytes are kept; an attachment's id is not part of the snapshot.
    for (const ComposeAttachment &attachment : draft.attachments)
        snapshot.attachments.append({attachment.filename, attachment.mimeType, attachment.data});
    return snapshot;
}

ComposeDraft Snapshot::composeDraft() const
{
    // Designated initialisers must follow the declaration order of the struct being built, which
    // is why the fields stand in a different order here than in capture.
    ComposeDraft draft{.accountId = accountId,
                       .fromAddressOverride = fromAddressOverride,
                       .to = to,
                       .cc = cc,
                       .bcc = bcc,
                       .subject = subject,
                       .body = body,
                       .richBodyHTML = richBodyHTML,
                       .kind = kind,
                       .referenceMessage = referenceMessage,
                       .plainTextOnly = plainTextOnly,
                       .signatureImageData = signatureImageData,
                       .sourceDraftMessageId = sourceDraftMessageId,
                       .offeredForwardFiles = offeredForwardFiles};
    // Each attachment gets a fresh id, so rebuilding the same snapshot twice gives attachments
    // with different ids but equal content.
    for (const Attachment &attachment : attachments)
        draft.attachments.append({QUuid::createUuid(), attachment.filename, attachment.mimeType, attachment.data});
    return draft;
}

QJsonObject Snapshot::toJson() const
{
    QJsonArray attachmentArray;
    for (const Attachment &attachment : attachments) {
        // JSON has no type for raw bytes, so the content goes through setData, and requiredData
        // reads it back in fromJson.
        attachmentArray.append(json::Writer()
                                   .set(QStringLiteral("filename"), attachment.filename)
                                   .set(QStringLiteral("mimeType"), attachment.mimeType)
                                   .setData(QStringLiteral("data"), attachment.data)
                                   .object());
    }
    json::Writer writer;
    writer.set(QStringLiteral("accountId"), accountId)
        .setOptional(QStringLiteral("fromAddressOverride"), fromAddressOverride)
        .set(QStringLiteral("to"), to)
        .set(QStringLiteral("cc"), cc)
        .set(QStringLiteral("bcc"), bcc)
        .set(QStringLiteral("subject"), subject)
        .set(QStringLiteral("body"), body)
        .set(QStringLiteral("richBodyHTML"), richBodyHTML)
        .set(QStringLiteral("kind"), rawValue(kind))
        .set(QStringLiteral("plainTextOnly"), plainTextOnly)
        .setOptional(QStringLiteral("sourceDraftMessageId"), sourceDraftMessageId)
        .set(QStringLiteral("attachments"), attachmentArray)
        .setOptionalData(QStringLiteral("signatureImageData"), signatureImageData);
    // Without a reference message the key is left out altogether, and fromJson takes its absence
    // as nullopt.
    if (referenceMessage)
        writer.set(QStringLiteral("referenceMessage"), referenceMessage->toJson());
    // An empty set writes no key and reads back as empty. The names are sorted because a QSet has
    // no fixed order: without that, the same draft could give different text from one run to the
    // next. A set of "b.pdf" and "a.pdf" is written as "a.pdf", "b.pdf".
    if (!offeredForwardFiles.isEmpty()) {
        QStringList offered(offeredForwardFiles.cbegin(), offeredForwardFiles.cend());
        offered.sort();
        writer.set(QStringLiteral("offeredForwardFiles"), offered);
    }
    return writer.object();
}

Snapshot Snapshot::fromJson(const QJsonValue &value)
{
    const json::Reader reader = json::Reader::of(value, QStringLiteral("draft"));
    const QString reference = QStringLiteral("referenceMessage");
    // Apart from the optional fields, referenceMessage and offeredForwardFiles, every key must be
    // present, so a new required field would make files already written unreadable.
    Snapshot snapshot{
        .accountId = reader.requiredUuid(QStringLiteral("accountId")),
        .fromAddressOverride = reader.optionalString(QStringLiteral("fromAddressOverride")),
        .to = reader.requiredString(QStringLiteral("to")),
        .cc = reader.requiredString(QStringLiteral("cc")),
        .bcc = reader.requiredString(QStringLiteral("bcc")),
        .subject = reader.requiredString(QStringLiteral("subject")),
        .body = reader.requiredString(QStringLiteral("body")),
        .richBodyHTML = reader.requiredString(QStringLiteral("richBodyHTML")),
        .kind = reader.requiredEnum(QStringLiteral("kind"), [](const QString &raw) { return fromRawValue<ComposeKind>(raw); }),
        .plainTextOnly = reader.requiredBool(QStringLiteral("plainTextOnly")),
        .sourceDraftMessageId = reader.optionalString(QStringLiteral("sourceDraftMessageId")),
        .attachments = reader.requiredList(QStringLiteral("attachments"),
                                           [](const QJsonValue &element) {
                                               const json::Reader attachment = json::Reader::of(element, QString());
                                               return Attachment{attachment.requiredString(QStringLiteral("filename")),
                                                                 attachment.requiredString(QStringLiteral("mimeType")),
                                                                 attachment.requiredData(QStringLiteral("data"))};
                                           }),
        .signatureImageData = reader.optionalData(QStringLiteral("signatureImageData")),
        .referenceMessage = reader.has(reference) ? std::optional(MailMessage::fromJson(reader.requiredObject(reference)))
                                                  : std::nullopt,
    };
    // The stored form is a list, so the set is built from it afterwards; a name listed twice
    // counts once.
    const QStringList offered = reader.stringListOrEmpty(QStringLiteral("offeredForwardFiles"));
    snapshot.offeredForwardFiles = QSet<QString>(offered.cbegin(), offered.cend());
    return snapshot;
}

QJsonObject Record::toJson() const
{
    // The id sits beside the draft, not inside it, so two records with identical drafts can still
    // be told apart and removed singly.
    return json::Writer().set(QStringLiteral("id"), id).set(QStringLiteral("draft"), draft.toJson()).object();
}

Record Record::fromJson(const QJsonValue &value)
{
    const json::Reader reader = json::Reader::of(value, QStringLiteral("record"));
    return Record{reader.requiredUuid(QStringLiteral("id")), Snapshot::fromJson(reader.requiredObject(QStringLiteral("draft")))};
}

namespace {

std::mutex lock; // held for the whole of every public operation
// Tells whether the latest load found a file it could not use. It is shared by all operations and
// may be touched only with the lock held.
bool refusedOverwrite = false;

QString filePath()
{
    return AppSupport::filePath(QStringLiteral("unsaved-drafts.json"));
}

// The caller must already hold the lock; std::mutex is not recursive, so taking it again here
// would be an error.
QList<Record> loadUnlocked()
{
    const AppSupport::FileContents contents = AppSupport::readFile(filePath());
    auto records = contents.bytes ? storedRecords::decode<Record>(*contents.bytes) : std::nullopt;
    // No file gives an empty list and a clear flag, a decodable one gives its records. A file that
    // exists but could not be read or decoded also gives an empty list, and only the flag tells it
    // from having no drafts.
    refusedOverwrite = contents.exists && !records;
    return records.value_or(QList<Record>());
}

// Needs a load just before it under the same lock, since the flag it obeys describes that load.
// False means nothing was saved, either because the file must not be replaced or because writing
// failed; exceptions other than FileError pass through.
bool writeUnlocked(const QList<Record> &records)
{
    if (refusedOverwrite)
        return false;
    try {
        AppSupport::writeProtected(storedRecords::encode(records), filePath());
        return true;
    } catch (const FileError &) {
        return false;
    }
}

} // namespace

std::optional<QUuid> append(const ComposeDraft &draft)
{
    std::lock_guard guard(lock);
    QList<Record> records = loadUnlocked();
    // Stopping here matters because the list is empty in this case, and writing it with the new
    // draft would wipe out the file's contents.
    if (refusedOverwrite)
        return std::nullopt;
    const Record added{QUuid::createUuid(), Snapshot::capture(draft)};
    records.append(added);
    // The id is handed out only once the file is written; on nullopt the draft exists nowhere but
    // with the caller.
    return writeUnlocked(records) ? std::optional(added.id) : std::nullopt;
}

std::optional<KeptDraft> first()
{
    std::lock_guard guard(lock);
    const QList<Record> records = loadUnlocked();
    if (records.isEmpty() || refusedOverwrite)
        return std::nullopt;
    // Records are added at the end, so the first is the one kept longest. The id returned is the
    // record's, the one remove expects.
    return KeptDraft{records.first().id, records.first().draft.composeDraft()};
}

void remove(const QUuid &id)
{
    std::lock_guard guard(lock);
    if (refusedOverwrite)
        return;
    QList<Record> records = loadUnlocked();
    // An unknown id removes nothing, and the unchanged list is written back all the same.
    records.removeIf([&](const Record &record) { return record.id == id; });
    // The result is not reported: if the write fails, the record stays in the file and first can
    // return it again.
    writeUnlocked(records);
}

} // namespace tavix::KeptDraftStore
