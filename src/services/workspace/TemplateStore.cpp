#include "services/workspace/TemplateStore.h"

#include "core/base/RecordComparison.h"
#include "core/base/StoredJson.h"

namespace tavix {

QJsonObject MailTemplate::toJson() const
{
    return json::Writer()
        .set(QStringLiteral("id"), id)
        .set(QStringLiteral("name"), name)
        .set(QStringLiteral("subject"), subject)
        .set(QStringLiteral("body"), body)
        .object();
}

MailTemplate MailTemplate::fromJson(const QJsonValue &value)
{
    const json::Reader reader = json::Reader::of(value, QStringLiteral("template"));
    return MailTemplate{reader.requiredUuid(QStringLiteral("id")), reader.requiredString(QStringLiteral("name")),
                        reader.requiredString(QStringLiteral("subject")), reader.requiredString(QStringLiteral("body"))};
}

bool operator==(const MailTemplate &a, const MailTemplate &b)
{
    return a.id == b.id && record::sameText(a.name, b.name) && record::sameText(a.subject, b.subject)
           && record::sameText(a.body, b.body);
}

size_t qHash(const MailTemplate &mailTemplate, size_t seed)
{
    return record::Hasher(seed)
        .add(mailTemplate.id)
        .add(mailTemplate.name)
        .add(mailTemplate.subject)
        .add(mailTemplate.body)
        .result();
}

} // namespace tavix
