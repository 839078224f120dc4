/*
 * Tests mail rules against messages, and keeps the rules and the ids already examined in the user
 * defaults. A rule's needle is trimmed and lower-cased, RuleTestTexts supplies the message's texts
 * lower-cased, and the two are then compared without further folding. A caller with several rules
 * for one message can share one RuleTestTexts among them. Examined ids are first cut down to the
 * limit and then written, as two steps that saveProcessed() joins.
 */
#include "core/store/RuleStore.h"
#include "core/store/RuleProcessedIds.h"

#include "core/base/RecordComparison.h"
#include "core/base/StoredJson.h"
#include "core/base/TextSemantics.h"
#include "core/store/StoredRecords.h"
#include "platform/UserDefaults.h"

#include <QStringList>

#include <algorithm>
#include <string_view>

namespace tavix {

QString label(RuleField field)
{
    switch (field) {
    case RuleField::sender:
        return QStringLiteral("From");
    case RuleField::subject:
        return QStringLiteral("Subject");
    case RuleField::recipient:
        return QStringLiteral("To");
    }
    return QString();
}

QString label(RuleOp op)
{
    switch (op) {
    case RuleOp::contains:
        return QStringLiteral("contains");
    case RuleOp::equals:
        return QStringLiteral("is exactly");
    }
    return QString();
}

// Each text is folded at its first request and reused afterwards, so a second rule on the same
// field costs no new folding. The reference points into this object's cache and must not outlive
// it.
const QString &RuleTestTexts::field(RuleField field)
{
    switch (field) {
    case RuleField::sender:
        // Name and address are joined with a space, so a contains rule can match either one, or
        // text running across both.
        if (!m_sender)
            m_sender = text::lowercased(QString(m_message.fromName + QLatin1Char(' ') + m_message.fromEmail));
        return *m_sender;
    case RuleField::subject:
        if (!m_subject)
            m_subject = text::lowercased(m_message.subject);
        return *m_subject;
    case RuleField::recipient:
        if (!m_recipient)
            m_recipient = text::lowercased(m_message.to);
        return *m_recipient;
    }
    static const QString none;
    return none;
}

const QString &RuleTestTexts::senderAddress()
{
    if (!m_senderAddress)
        m_senderAddress = text::lowercased(m_message.fromEmail);
    return *m_senderAddress;
}

// A value of "  News " gives "news"; one of blanks alone gives an empty needle, which matches
// nothing.
QString MailRule::needle() const
{
    return text::lowercased(text::trimmedWhitespaceAndNewlines(value));
}

bool MailRule::matches(const MailMessage &message) const
{
    RuleTestTexts texts(message);
    return matches(needle(), texts);
}

// The needle must come from needle(): the message texts are lower-cased, so one with capitals left
// in it would not be found.
bool MailRule::matches(const QString &needle, RuleTestTexts &texts) const
{
    // An empty string is found in every text, so without this check a blank contains rule would
    // match every message.
    if (needle.isEmpty())
        return false;
    switch (op) {
    case RuleOp::contains: {
        // Both sides are folded already, so this is a plain search of code units; QString's own
        // search costs more to set up than a search of a line as short as a sender takes.
        const QStringView haystack = texts.field(field);
        return std::u16string_view(haystack.utf16(), size_t(haystack.size()))
                   .find(std::u16string_view(QStringView(needle).utf16(), size_t(needle.size())))
            != std::u16string_view::npos;
    }
    case RuleOp::equals:
        // The sender text also holds the name, so an exact test uses the bare address instead; the
        // other fields are compared as whole texts.
        return field == RuleField::sender ? texts.senderAddress() == needle : texts.field(field) == needle;
    }
    return false;
}

QJsonObject MailRule::toJson() const
{
    json::Writer writer;
    writer.set(QStringLiteral("id"), id)
        .set(QStringLiteral("name"), name)
        .set(QStringLiteral("field"), rawValue(field))
        .set(QStringLiteral("op"), rawValue(op))
        .set(QStringLiteral("value"), value)
        .set(QStringLiteral("markRead"), markRead)
        .set(QStringLiteral("star"), star)
        .set(QStringLiteral("archive"), archive)
        .setOptional(QStringLiteral("bucketSubId"), bucketSubId)
        .set(QStringLiteral("enabled"), enabled);
    return writer.object();
}

// Reads the keys toJson() writes, so a renamed key must change in both. Only bucketSubId may be
// absent; nothing else gets a default.
MailRule MailRule::fromJson(const QJsonValue &value)
{
    const json::Reader reader = json::Reader::of(value, QStringLiteral("rule"));
    return MailRule{
        .id = reader.requiredUuid(QStringLiteral("id")),
        .name = reader.requiredString(QStringLiteral("name")),
        .field = reader.requiredEnum(QStringLiteral("field"), [](const QString &raw) { return fromRawValue<RuleField>(raw); }),
        .op = reader.requiredEnum(QStringLiteral("op"), [](const QString &raw) { return fromRawValue<RuleOp>(raw); }),
        .value = reader.requiredString(QStringLiteral("value")),
        .markRead = reader.requiredBool(QStringLiteral("markRead")),
        .star = reader.requiredBool(QStringLiteral("star")),
        .archive = reader.requiredBool(QStringLiteral("archive")),
        .bucketSubId = reader.optionalUuid(QStringLiteral("bucketSubId")),
        .enabled = reader.requiredBool(QStringLiteral("enabled")),
    };
}

bool operator==(const MailRule &a, const MailRule &b)
{
    return a.id == b.id && record::sameText(a.name, b.name) && a.field == b.field && a.op == b.op
           && record::sameText(a.value, b.value) && a.markRead == b.markRead && a.star == b.star && a.archive == b.archive
           && a.bucketSubId == b.bucketSubId && a.enabled == b.enabled;
}

// Covers the same fields as operator==, since equal rules must hash alike; a new field belongs in
// both.
size_t qHash(const MailRule &rule, size_t seed)
{
    return record::Hasher(seed)
        .add(rule.id)
        .add(rule.name)
        .add(rule.field)
        .add(rule.op)
        .add(rule.value)
        .add(rule.markRead)
        .add(rule.star)
        .add(rule.archive)
        .add(rule.bucketSubId)
        .add(rule.enabled)
        .result();
}

namespace RuleStore {

namespace {
const QString rulesKey = QStringLiteral("tavixmail.rules");
const QString processedKey = QStringLiteral("tavixmail.rulesProcessed");
} // namespace

QList<MailRule> load()
{
    return storedRecords::load<MailRule>(rulesKey);
}

void save(const QList<MailRule> &rules)
{
    storedRecords::save(rulesKey, rules);
}

QSet<QString> processedIds()
{
    const QStringList stored = UserDefaults::standard().stringArrayValue(processedKey).value_or(QStringList());
    return QSet<QString>(stored.begin(), stored.end());
}

// The preferred set only ranks: an id found there but not in `ids` is not added.
QStringList processedIdsToKeep(const QSet<QString> &ids, const QSet<QString> &preferred)
{
    QStringList kept(ids.begin(), ids.end());
    // Within the limit nothing is dropped, so the list keeps the set's own unspecified order.
    if (kept.size() <= maximumProcessedIds)
        return kept;
    // Sorted within each group so the same set always keeps the same ids. Each id is looked up in
    // `preferred` once, and only the ids kept are put in order.
    const auto preferredEnd = std::stable_partition(kept.begin(), kept.end(),
                                                    [&](const QString &id) { return preferred.contains(id); });
    const qsizetype preferredCount = preferredEnd - kept.begin();
    // With a limit of 6000 and 7000 ids, 6500 of them preferred, the 6000 lowest preferred ids
    // stay and all others go. With only 500 preferred, all 500 stay, followed by the lowest 5500
    // of the other 6500.
    if (preferredCount >= maximumProcessedIds) {
        std::partial_sort(kept.begin(), kept.begin() + maximumProcessedIds, preferredEnd);
    } else {
        std::sort(kept.begin(), preferredEnd);
        std::partial_sort(preferredEnd, kept.begin() + maximumProcessedIds, kept.end());
    }
    // Everything past the limit is the unsorted rest left by partial_sort, so the cut must come
    // after the sorting.
    kept.resize(maximumProcessedIds);
    return kept;
}

void saveKeptProcessedIds(const QStringList &kept)
{
    UserDefaults::standard().set(processedKey, kept);
}

void saveProcessed(const QSet<QString> &ids, const QSet<QString> &preferred)
{
    saveKeptProcessedIds(processedIdsToKeep(ids, preferred));
}

} // namespace RuleStore
} // namespace tavix
