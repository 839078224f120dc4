#include "services/workspace/MailPerson.h"

#include "core/base/RecordComparison.h"
#include "core/base/StoredJson.h"
#include "core/base/TextSemantics.h"
#include "core/text/MessageRowText.h"

namespace tavix {

QString MailPerson::listTitle() const
{
    const QString name = text::trimmedWhitespaceAndNewlines(displayName);
    return name.isEmpty() ? normalizedEmail : name;
}

QString MailPerson::initials() const
{
    return MessageRowText::initialsOf(listTitle());
}

QJsonObject MailPerson::toJson() const
{
    return json::Writer()
        .set(QStringLiteral("normalizedEmail"), normalizedEmail)
        .set(QStringLiteral("displayName"), displayName)
        .setOptional(QStringLiteral("accountId"), accountId)
        .set(QStringLiteral("source"), rawValue(source))
        .set(QStringLiteral("messageCount"), messageCount)
        .set(QStringLiteral("firstSeen"), firstSeen)
        .set(QStringLiteral("lastSeen"), lastSeen)
        .set(QStringLiteral("isNew"), isNew)
        .object();
}

MailPerson MailPerson::fromJson(const QJsonValue &value)
{
    const json::Reader reader = json::Reader::of(value, QStringLiteral("person"));
    return MailPerson{
        .normalizedEmail = reader.requiredString(QStringLiteral("normalizedEmail")),
        .displayName = reader.requiredString(QStringLiteral("displayName")),
        .accountId = reader.optionalUuid(QStringLiteral("accountId")),
        .source = reader.requiredEnum(QStringLiteral("source"),
                                      [](const QString &raw) { return fromRawValue<PersonSource>(raw); }),
        .messageCount = reader.requiredInteger(QStringLiteral("messageCount")),
        .firstSeen = reader.requiredDate(QStringLiteral("firstSeen")),
        .lastSeen = reader.requiredDate(QStringLiteral("lastSeen")),
        .isNew = reader.requiredBool(QStringLiteral("isNew")),
    };
}

bool operator==(const MailPerson &a, const MailPerson &b)
{
    return record::sameText(a.normalizedEmail, b.normalizedEmail) && record::sameText(a.displayName, b.displayName)
           && a.accountId == b.accountId && a.source == b.source && a.messageCount == b.messageCount
           && a.firstSeen == b.firstSeen && a.lastSeen == b.lastSeen && a.isNew == b.isNew;
}

size_t qHash(const MailPerson &person, size_t seed)
{
    return record::Hasher(seed)
        .add(person.normalizedEmail)
        .add(person.displayName)
        .add(person.accountId)
        .add(person.source)
        .add(person.messageCount)
        .add(person.firstSeen)
        .add(person.lastSeen)
        .add(person.isNew)
        .result();
}

} // namespace tavix
