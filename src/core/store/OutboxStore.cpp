#include "core/store/OutboxStore.h"

#include "core/base/RecordComparison.h"
#include "core/base/StoredJson.h"
#include "platform/AppSupport.h"
#include "platform/FileError.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QSet>

#include <mutex>

#include <algorithm>

namespace tavix {

OutboxAttachment OutboxAttachment::from(const ComposeAttachment &attachment)
{
    return OutboxAttachment{attachment.filename, attachment.mimeType, attachment.data};
}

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
    return writer.object();
}

OutboxItem OutboxItem::fromJson(const QJsonValue &value)
{
    const json::Reader reader = json::Reader::of(value, QStringLiteral("item"));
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
    return "Outbox error";
}

// Attachment bytes are not kept inside "outbox.json": each lies in a file of its own in the folder
// "outbox-attachments" beside it, written once and named in the item's entry with its size, so
// rewriting the list never re-encodes megabytes of Base64 and changing an item never decodes them.
// Lists written with the bytes inline as Base64 are still read; the next write moves them out.
namespace OutboxStore {

namespace {

// Every operation holds it: a send rewrites the file from a worker while the main thread may
// change another item.
std::mutex fileMutex;
bool refusing = false;
// Items whose removal after sending could not be written: sent, so never to be sent again.
QSet<QUuid> sentIds;

QString filePath()
{
    return AppSupport::filePath(QStringLiteral("outbox.json"));
}

QString attachmentFolder()
{
    return AppSupport::filePath(QStringLiteral("outbox-attachments"));
}

QString attachmentPath(const QString &name)
{
    return attachmentFolder() + u'/' + name;
}

// The file of an item's attachment: fixed by the item's id and the attachment's place, since an
// item's attachments never change once it is made (every send makes a new item). So an item
// written again, or sent again from the store's copy, finds its files already there.
QString attachmentFileName(const QUuid &itemId, qsizetype index)
{
    return json::uuidString(itemId) + u'-' + QString::number(index);
}

QList<OutboxItem> withoutSent(QList<OutboxItem> items)
{
    items.removeIf([](const OutboxItem &item) { return sentIds.contains(item.id); });
    return items;
}

// One attachment entry of the file: the bytes inline as Base64 (the earlier form), or the name and
// size of the file holding them, whose bytes are left on disk. Only the name the store gives that
// attachment is taken, so nothing in the list can point elsewhere, and the file must be there with
// that size.
OutboxAttachment storedAttachment(const QJsonValue &value, const QString &expectedFile)
{
    const json::Reader reader = json::Reader::of(value, QStringLiteral("attachment"));
    if (reader.has(QStringLiteral("data")))
        return OutboxAttachment::fromJson(value);
    const QString name = reader.requiredString(QStringLiteral("file"));
    const double size = reader.requiredDouble(QStringLiteral("size"));
    if (name != expectedFile)
        throw StoredFormError(QStringLiteral("file"), QStringLiteral("is not the name of this attachment's file"));
    const QFileInfo info(attachmentPath(name));
    if (!info.isFile() || double(info.size()) != size)
        throw StoredFormError(QStringLiteral("file"), QStringLiteral("names a file that is missing or of another size"));
    return OutboxAttachment{reader.requiredString(QStringLiteral("filename")),
                            reader.requiredString(QStringLiteral("mimeType")), QByteArray()};
}

// An item of the file. `onDisk` says, per attachment, whether its bytes were left in its file.
OutboxItem storedItem(const QJsonValue &value, QList<bool> &onDisk)
{
    QJsonObject object = json::Reader::of(value, QStringLiteral("item")).object();
    const QJsonValue attachments = object.value(QStringLiteral("attachments"));
    if (!attachments.isArray())
        throw StoredFormError(QStringLiteral("attachments"), QStringLiteral("is not a list"));
    object.insert(QStringLiteral("attachments"), QJsonArray());
    OutboxItem item = OutboxItem::fromJson(object);
    for (const QJsonValue &attachment : attachments.toArray()) {
        item.attachments.append(storedAttachment(attachment, attachmentFileName(item.id, item.attachments.size())));
        onDisk.append(!attachment.toObject().contains(QStringLiteral("data")));
    }
    return item;
}

// The item's entry in the file. An attachment whose file is missing gets it written; one already
// there is kept as it is. Throws FileError.
QJsonObject storedEntry(const OutboxItem &item)
{
    QJsonArray entries;
    for (qsizetype index = 0; index < item.attachments.size(); ++index) {
        const OutboxAttachment &attachment = item.attachments[index];
        const QString name = attachmentFileName(item.id, index);
        const QString path = attachmentPath(name);
        if (!QFileInfo::exists(path)) {
            AppSupport::ensureOwnerOnlyFolder(attachmentFolder());
            AppSupport::writeProtectedFile(attachment.data, path);
        }
        entries.append(json::Writer()
                           .set(QStringLiteral("filename"), attachment.filename)
                           .set(QStringLiteral("mimeType"), attachment.mimeType)
                           .set(QStringLiteral("file"), name)
                           .set(QStringLiteral("size"), QFileInfo(path).size())
                           .object());
    }
    OutboxItem shell = item;
    shell.attachments.clear();
    QJsonObject entry = shell.toJson();
    entry.insert(QStringLiteral("attachments"), entries);
    return entry;
}

// Attachment files no item of the list names any longer: those of sent and cancelled items, and
// any a failed write left behind.
void removeUnlistedFiles(const QList<OutboxItem> &items)
{
    QSet<QString> listed;
    for (const OutboxItem &item : items)
        for (qsizetype index = 0; index < item.attachments.size(); ++index)
            listed.insert(attachmentFileName(item.id, index));
    QDir folder(attachmentFolder());
    for (const QString &name : folder.entryList(QDir::Files | QDir::Hidden | QDir::System))
        if (!listed.contains(name))
            folder.remove(name);
}

// The items in file order, the bytes of attachments kept in files left on disk (`onDisk` says
// which), sent items included; or nothing (with refusing set when the file exists) on any failure.
std::optional<QList<OutboxItem>> readAll(QList<QList<bool>> &onDisk)
{
    const AppSupport::FileContents contents = AppSupport::readFile(filePath());
    if (!contents.exists) {
        refusing = false;
        return QList<OutboxItem>();
    }
    std::optional<QList<OutboxItem>> items;
    if (contents.bytes) {
        try {
            items.emplace();
            onDisk.clear();
            for (const QJsonValue &value : json::parseArray(*contents.bytes)) {
                QList<bool> itemOnDisk;
                items->append(storedItem(value, itemOnDisk));
                onDisk.append(itemOnDisk);
            }
        } catch (const StoredFormError &) {
            items.reset();
        }
    }
    refusing = !items;
    return items;
}

// The items in file order without the sent ones, attachment bytes left on disk.
std::optional<QList<OutboxItem>> read()
{
    QList<QList<bool>> onDisk;
    auto items = readAll(onDisk);
    return items ? std::optional(withoutSent(std::move(*items))) : std::nullopt;
}

// The items with every attachment's bytes; nothing when one of them cannot be read.
std::optional<QList<OutboxItem>> readWithBytes()
{
    QList<QList<bool>> onDisk;
    auto items = readAll(onDisk);
    if (!items)
        return std::nullopt;
    for (qsizetype i = 0; i < items->size(); ++i) {
        OutboxItem &item = (*items)[i];
        for (qsizetype index = 0; index < item.attachments.size(); ++index) {
            if (!onDisk[i][index])
                continue;
            AppSupport::FileContents contents = AppSupport::readFile(attachmentPath(attachmentFileName(item.id, index)));
            if (!contents.bytes) {
                // Writing the list back would lose that message.
                refusing = true;
                return std::nullopt;
            }
            item.attachments[index].data = std::move(*contents.bytes);
        }
    }
    return withoutSent(std::move(*items));
}

// Writes the list, with a file for each attachment that has none yet.
void saveLocked(const QList<OutboxItem> &items)
{
    if (refusing)
        throw OutboxStoreError(OutboxStoreError::Case::unreadable);
    const QList<OutboxItem> kept = withoutSent(items);
    try {
        QJsonArray array;
        for (const OutboxItem &item : kept)
            array.append(storedEntry(item));
        AppSupport::writeProtected(json::compact(array), filePath());
    } catch (const FileError &) {
        throw OutboxStoreError(OutboxStoreError::Case::writeFailed);
    }
    removeUnlistedFiles(kept);
}

// False when the write failed; the previous file stays.
bool saveKeepingPrevious(const QList<OutboxItem> &items)
{
    try {
        saveLocked(items);
        return true;
    } catch (const OutboxStoreError &) {
        return false;
    }
}

} // namespace

QList<OutboxItem> load()
{
    const std::lock_guard lock(fileMutex);
    QList<OutboxItem> items = readWithBytes().value_or(QList<OutboxItem>());
    std::stable_sort(items.begin(), items.end(),
                     [](const OutboxItem &a, const OutboxItem &b) { return a.sendAt < b.sendAt; });
    return items;
}

void save(const QList<OutboxItem> &items)
{
    const std::lock_guard lock(fileMutex);
    saveLocked(items);
}

void add(const OutboxItem &item)
{
    const std::lock_guard lock(fileMutex);
    auto items = read();
    if (!items)
        throw OutboxStoreError(OutboxStoreError::Case::unreadable);
    items->append(item);
    saveLocked(*items);
}

bool update(const OutboxItem &item)
{
    const std::lock_guard lock(fileMutex);
    if (refusing || sentIds.contains(item.id))
        return false;
    auto items = read();
    if (!items)
        return false;
    auto existing = std::find_if(items->begin(), items->end(), [&](const OutboxItem &stored) { return stored.id == item.id; });
    if (existing == items->end())
        return false;
    *existing = item;
    return saveKeepingPrevious(*items);
}

bool markSending(const QUuid &id, OutboxState expected)
{
    const std::lock_guard lock(fileMutex);
    if (refusing)
        return false;
    auto items = read();
    if (!items)
        return false;
    auto existing = std::find_if(items->begin(), items->end(), [&](const OutboxItem &stored) { return stored.id == id; });
    if (existing == items->end() || existing->state != expected)
        return false;
    existing->state = OutboxState::sending;
    return saveKeepingPrevious(*items);
}

bool remove(const QUuid &id)
{
    const std::lock_guard lock(fileMutex);
    bool written = false;
    if (!refusing) {
        if (auto items = read()) {
            items->removeIf([&](const OutboxItem &item) { return item.id == id; });
            written = saveKeepingPrevious(*items);
        }
    }
    if (!written)
        sentIds.insert(id);
    return written;
}

bool refusedOverwrite()
{
    const std::lock_guard lock(fileMutex);
    return refusing;
}

} // namespace OutboxStore
} // namespace tavix
