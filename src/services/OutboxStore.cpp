/*
 * Stores mail waiting to be sent as JSON in outbox.json and guards that file against loss and
 * double sending. Changes to single items take one lock, read the whole file, alter the list and
 * write it back. Two pieces of shared state steer this: refusing blocks writing over a file that
 * exists but could not be read, and sentIds hides items that were sent but could not be removed
 * from disk. Both are used only with fileMutex held.
 */
#include "services/OutboxStore.h"

#include "core/base/RecordComparison.h"
#include "core/base/StoredJson.h"
#include "core/store/StoredRecords.h"
#include "platform/AppSupport.h"
#include "platform/FileError.h"

#include <QJsonArray>
#include <QSet>

#include <mutex>

#include <algorithm>

namespace tavix {

// Copies only name, type and data; the composer's id for the attachment is not stored.
OutboxAttachment OutboxAttachment::from(const ComposeAttachment &attachment)
{
    return OutboxAttachment{attachment.filename, attachment.mimeType, attachment.data};
}

// Makes a new id on each call, so converting the same attachment twice gives two distinct compose
// attachments.
ComposeAttachment OutboxAttachment::composeAttachment() const
{
    return ComposeAttachment{QUuid::createUuid(), filename, mimeType, data};
}

QJsonObject OutboxAttachment::toJson() const
{
    return json::Writer()
        .set(QStringLiteral("filename"), filename)
        .set(QStringLiteral("mimeType"), mimeType)
        .setData(QStringLiteral("data"), data)
        .object();
}

// The keys must stay in step with toJson, or files already written no longer decode.
OutboxAttachment OutboxAttachment::fromJson(const QJsonValue &value)
{
    const json::Reader reader = json::Reader::of(value, QStringLiteral("attachment"));
    return OutboxAttachment{reader.requiredString(QStringLiteral("filename")),
                            reader.requiredString(QStringLiteral("mimeType")),
                            reader.requiredData(QStringLiteral("data"))};
}

bool operator==(const OutboxAttachment &a, const OutboxAttachment &b)
{
    return record::sameText(a.filename, b.filename) && record::sameText(a.mimeType, b.mimeType) && a.data == b.data;
}

// Takes the same fields as operator==; a field added to one belongs in the other, so that equal
// attachments keep equal hashes.
size_t qHash(const OutboxAttachment &attachment, size_t seed)
{
    return record::Hasher(seed).add(attachment.filename).add(attachment.mimeType).add(attachment.data).result();
}

QJsonObject OutboxItem::toJson() const
{
    QJsonArray attachmentArray;
    for (const OutboxAttachment &attachment : attachments)
        attachmentArray.append(attachment.toJson());
    json::Writer writer;
    writer.set(QStringLiteral("id"), id)
        .set(QStringLiteral("accountId"), accountId)
        .set(QStringLiteral("to"), to)
        .set(QStringLiteral("cc"), cc)
        .set(QStringLiteral("bcc"), bcc)
        .set(QStringLiteral("subject"), subject)
        .set(QStringLiteral("plainBody"), plainBody)
        .setOptional(QStringLiteral("htmlBody"), htmlBody)
        .set(QStringLiteral("attachments"), attachmentArray)
        .set(QStringLiteral("sendAt"), sendAt)
        .set(QStringLiteral("createdAt"), createdAt)
        .set(QStringLiteral("state"), rawValue(state))
        .setOptional(QStringLiteral("lastError"), lastError)
        .setOptional(QStringLiteral("inReplyTo"), inReplyTo)
        .setOptional(QStringLiteral("references"), references)
        .setOptional(QStringLiteral("fromOverride"), fromOverride);
    // The keys written above are the file format, and fromJson reads back the same sixteen.
    return writer.object();
}

OutboxItem OutboxItem::fromJson(const QJsonValue &value)
{
    const json::Reader reader = json::Reader::of(value, QStringLiteral("item"));
    // Named once because it is used twice below: has tells an absent list from a present one, so
    // an empty list does not turn into nullopt.
    const QString references = QStringLiteral("references");
    return OutboxItem{
        .id = reader.requiredUuid(QStringLiteral("id")),
        .accountId = reader.requiredUuid(QStringLiteral("accountId")),
        .to = reader.requiredString(QStringLiteral("to")),
        .cc = reader.requiredString(QStringLiteral("cc")),
        .bcc = reader.requiredString(QStringLiteral("bcc")),
        .subject = reader.requiredString(QStringLiteral("subject")),
        .plainBody = reader.requiredString(QStringLiteral("plainBody")),
        .htmlBody = reader.optionalString(QStringLiteral("htmlBody")),
        .attachments = reader.requiredList(QStringLiteral("attachments"), &OutboxAttachment::fromJson),
        .sendAt = reader.requiredDate(QStringLiteral("sendAt")),
        .createdAt = reader.requiredDate(QStringLiteral("createdAt")),
        .state = reader.requiredEnum(QStringLiteral("state"), [](const QString &raw) { return fromRawValue<OutboxState>(raw); }),
        .lastError = reader.optionalString(QStringLiteral("lastError")),
        .inReplyTo = reader.optionalString(QStringLiteral("inReplyTo")),
        .references = reader.has(references) ? std::optional(reader.requiredStringList(references)) : std::nullopt,
        .fromOverride = reader.optionalString(QStringLiteral("fromOverride")),
    };
}

// Whether both items have references is compared before the lists are, which makes it valid to
// dereference b's list once a's is known to exist. A missing list and an empty one are therefore
// unequal.
bool operator==(const OutboxItem &a, const OutboxItem &b)
{
    return a.id == b.id && a.accountId == b.accountId && record::sameText(a.to, b.to) && record::sameText(a.cc, b.cc)
           && record::sameText(a.bcc, b.bcc) && record::sameText(a.subject, b.subject)
           && record::sameText(a.plainBody, b.plainBody) && record::sameText(a.htmlBody, b.htmlBody)
           && a.attachments == b.attachments && a.sendAt == b.sendAt && a.createdAt == b.createdAt && a.state == b.state
           && record::sameText(a.lastError, b.lastError) && record::sameText(a.inReplyTo, b.inReplyTo)
           && a.references.has_value() == b.references.has_value()
           && (!a.references || record::sameText(*a.references, *b.references))
           && record::sameText(a.fromOverride, b.fromOverride);
}

// Covers every field that operator== compares, attachments and references included; keep the two
// in step.
size_t qHash(const OutboxItem &item, size_t seed)
{
    return record::Hasher(seed)
        .add(item.id)
        .add(item.accountId)
        .add(item.to)
        .add(item.cc)
        .add(item.bcc)
        .add(item.subject)
        .add(item.plainBody)
        .add(item.htmlBody)
        .add(item.attachments)
        .add(item.sendAt)
        .add(item.createdAt)
        .add(item.state)
        .add(item.lastError)
        .add(item.inReplyTo)
        .add(item.references)
        .add(item.fromOverride)
        .result();
}

const char *OutboxStoreError::what() const noexcept
{
    switch (m_case) {
    case Case::unreadable:
        return "the Outbox file could not be read, so it is not written";
    case Case::writeFailed:
        return "the Outbox file could not be written";
    }
    // Reached only if m_case holds a value outside the enum.
    return "Outbox error";
}

namespace OutboxStore {

namespace {

// Every operation holds it: a send rewrites the file from a worker while the main thread may
// change another item.
std::mutex fileMutex;
// Set when the latest read found a file it could not read or decode, and cleared by a read that
// succeeds or finds no file. While it is set, saveLocked throws, so the file's contents are not
// replaced by an incomplete list.
bool refusing = false;
// Items whose removal after sending could not be written: sent, so never to be sent again.
QSet<QUuid> sentIds;

QString filePath()
{
    return AppSupport::filePath(QStringLiteral("outbox.json"));
}

// Applied on both sides: on reading, so that a sent item is never handed out again, and on
// writing, so that the next successful save also clears it from the disk. The caller holds
// fileMutex.
QList<OutboxItem> withoutSent(QList<OutboxItem> items)
{
    items.removeIf([](const OutboxItem &item) { return sentIds.contains(item.id); });
    return items;
}

// The items in file order, or nothing (with refusing set when the file exists) on any failure.
std::optional<QList<OutboxItem>> read()
{
    const AppSupport::FileContents contents = AppSupport::readFile(filePath());
    // A missing file is simply an empty Outbox and leaves nothing to protect, so an earlier
    // refusal ends here.
    if (!contents.exists) {
        refusing = false;
        return QList<OutboxItem>();
    }
    // Bytes that could not be read and bytes that do not decode both end as nullopt, and both
    // start the refusal.
    auto items = contents.bytes ? storedRecords::decode<OutboxItem>(*contents.bytes) : std::nullopt;
    refusing = !items;
    return items ? std::optional(withoutSent(std::move(*items))) : std::nullopt;
}

// The caller must already hold fileMutex; it is not recursive, so locking again here would be an
// error. The list replaces the whole file, so an item missing from it is gone.
void saveLocked(const QList<OutboxItem> &items)
{
    if (refusing)
        throw OutboxStoreError(OutboxStoreError::Case::unreadable);
    try {
        AppSupport::writeProtected(storedRecords::encode(withoutSent(items)), filePath());
    } catch (const FileError &) {
        // Callers handle only OutboxStoreError, so the platform's file error is translated here.
        throw OutboxStoreError(OutboxStoreError::Case::writeFailed);
    }
}

} // namespace

// An unreadable file gives an empty list, just as an empty Outbox does; refusedOverwrite tells the
// two apart.
QList<OutboxItem> load()
{
    const std::lock_guard lock(fileMutex);
    QList<OutboxItem> items = read().value_or(QList<OutboxItem>());
    // Stable, so items due at the same moment keep their file order. The order in the file itself
    // does not change.
    std::stable_sort(items.begin(), items.end(),
                     [](const OutboxItem &a, const OutboxItem &b) { return a.sendAt < b.sendAt; });
    return items;
}

// Writes without reading first, so the refusal it honours is the one left by the latest read.
// Throws when refused or when the write fails.
void save(const QList<OutboxItem> &items)
{
    const std::lock_guard lock(fileMutex);
    saveLocked(items);
}

// Reads even during a refusal, so a file that has become readable again is accepted. Throws if the
// item could not be stored, and does not look for an existing item with the same id.
void add(const OutboxItem &item)
{
    const std::lock_guard lock(fileMutex);
    auto items = read();
    if (!items)
        throw OutboxStoreError(OutboxStoreError::Case::unreadable);
    items->append(item);
    saveLocked(*items);
}

// Replaces the item with the same id in place, or appends it when there is none. True means that
// the file was written.
bool update(const OutboxItem &item)
{
    const std::lock_guard lock(fileMutex);
    // An item already sent must not come back through a late change of its state. A refusal is not
    // retried here; it lasts until load or add reads the file successfully.
    if (refusing || sentIds.contains(item.id))
        return false;
    auto items = read();
    if (!items)
        return false;
    auto existing = std::find_if(items->begin(), items->end(), [&](const OutboxItem &stored) { return stored.id == item.id; });
    if (existing != items->end())
        *existing = item;
    else
        items->append(item);
    try {
        saveLocked(*items);
        return true;
    } catch (const OutboxStoreError &) {
        return false; // the previous file stays
    }
}

// True means the file was rewritten, even if the id was not in it. On false the item may still be
// on disk, but it is remembered as sent and no later load returns it.
bool remove(const QUuid &id)
{
    const std::lock_guard lock(fileMutex);
    bool written = false;
    if (!refusing) {
        if (auto items = read()) {
            items->removeIf([&](const OutboxItem &item) { return item.id == id; });
            try {
                saveLocked(*items);
                written = true;
            } catch (const OutboxStoreError &) {
            }
        }
    }
    // Covers all three failures: a refusal, a failed read and a failed write. Without it, the item
    // left in the file would be loaded again and could be sent twice.
    if (!written)
        sentIds.insert(id);
    return written;
}

// Reports the flag as it stands and does not look at the file again.
bool refusedOverwrite()
{
    const std::lock_guard lock(fileMutex);
    return refusing;
}

} // namespace OutboxStore
} // namespace tavix
