/*
 * Converts follow-up reminders to JSON and back, compares and hashes them, and loads or saves the
 * whole list under one key. toJson and fromJson are two halves of one stored form, so their key
 * names must agree. Equality and hashing cover the same ten fields and have to change together.
 * The subject normaliser is independent of storage.
 */
#include "core/store/FollowUpStore.h"

#include "core/base/RecordComparison.h"
#include "core/base/StoredJson.h"
#include "core/base/TextSemantics.h"
#include "core/base/Tokens.h"
#include "core/store/StoredRecords.h"

namespace tavix {

namespace {

const QString followUpsKey = QStringLiteral("tavixmail.followups");

} // namespace

QString FollowUpItem::normalizedSubject(const QString &subject)
{
    QString text = trimmedSpacesAndTabs(text::lowercased(subject)).toString();
    // Passes repeat until one strips nothing, so prefixes may come in any order. "Fw: Re: Hi"
    // starts as "fw: re: hi"; the first pass removes "fw:", the second "re:", and the third finds
    // nothing and leaves "hi".
    for (bool removed = true; removed;) {
        removed = false;
        for (const QLatin1String prefix : {QLatin1String("re:"), QLatin1String("fwd:"), QLatin1String("fw:")}) {
            if (text.startsWith(prefix)) {
                // Trimming again brings the next prefix to the front, where startsWith can see it.
                // A subject made only of prefixes ends up empty.
                text = trimmedSpacesAndTabs(text.sliced(prefix.size())).toString();
                removed = true;
            }
        }
    }
    return text;
}

QJsonObject FollowUpItem::toJson() const
{
    json::Writer writer;
    writer.set(QStringLiteral("id"), id)
        .set(QStringLiteral("messageId"), messageId)
        .set(QStringLiteral("accountId"), accountId)
        .set(QStringLiteral("subject"), subject)
        .set(QStringLiteral("sender"), sender)
        .setOptional(QStringLiteral("threadMessageId"), threadMessageId)
        .set(QStringLiteral("dueDate"), dueDate)
        .set(QStringLiteral("createdAt"), createdAt)
        .setOptional(QStringLiteral("isSentNudge"), isSentNudge)
        .setOptional(QStringLiteral("recipients"), recipients);
    return writer.object();
}

FollowUpItem FollowUpItem::fromJson(const QJsonValue &value)
{
    const json::Reader reader = json::Reader::of(value, QStringLiteral("follow-up"));
    // Presence of the key decides: without it the field is nullopt, not an empty list, and
    // equality tells the two apart.
    const QString recipientsKey = QStringLiteral("recipients");
    return FollowUpItem{
        .id = reader.requiredUuid(QStringLiteral("id")),
        .messageId = reader.requiredString(QStringLiteral("messageId")),
        .accountId = reader.requiredUuid(QStringLiteral("accountId")),
        .subject = reader.requiredString(QStringLiteral("subject")),
        .sender = reader.requiredString(QStringLiteral("sender")),
        .threadMessageId = reader.optionalString(QStringLiteral("threadMessageId")),
        .dueDate = reader.requiredDate(QStringLiteral("dueDate")),
        .createdAt = reader.requiredDate(QStringLiteral("createdAt")),
        .isSentNudge = reader.optionalBool(QStringLiteral("isSentNudge")),
        .recipients = reader.has(recipientsKey) ? std::optional(reader.requiredStringList(recipientsKey)) : std::nullopt,
    };
}

bool operator==(const FollowUpItem &a, const FollowUpItem &b)
{
    // Both sides must agree on having recipients before the lists are dereferenced, so the last
    // line needs to test only a.
    return a.id == b.id && record::sameText(a.messageId, b.messageId) && a.accountId == b.accountId
           && record::sameText(a.subject, b.subject) && record::sameText(a.sender, b.sender)
           && record::sameText(a.threadMessageId, b.threadMessageId) && a.dueDate == b.dueDate
           && a.createdAt == b.createdAt && a.isSentNudge == b.isSentNudge
           && a.recipients.has_value() == b.recipients.has_value()
           && (!a.recipients || record::sameText(*a.recipients, *b.recipients));
}

size_t qHash(const FollowUpItem &item, size_t seed)
{
    // Equal items must hash alike, so a field may be added here only if operator== compares it
    // too.
    return record::Hasher(seed)
        .add(item.id)
        .add(item.messageId)
        .add(item.accountId)
        .add(item.subject)
        .add(item.sender)
        .add(item.threadMessageId)
        .add(item.dueDate)
        .add(item.createdAt)
        .add(item.isSentNudge)
        .add(item.recipients)
        .result();
}

namespace FollowUpStore {

QList<FollowUpItem> load()
{
    return storedRecords::load<FollowUpItem>(followUpsKey);
}

void save(const QList<FollowUpItem> &items)
{
    // The list passed in is the complete new content; a reminder left out of it is gone after the
    // save.
    storedRecords::save(followUpsKey, items);
}

} // namespace FollowUpStore
} // namespace tavix
