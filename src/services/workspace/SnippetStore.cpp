#include "services/workspace/SnippetStore.h"

#include "core/base/RecordComparison.h"
#include "core/base/StoredJson.h"
#include "core/store/StoredRecords.h"

namespace tavix {

QJsonObject MailSnippet::toJson() const
{
    return json::Writer()
        .set(QStringLiteral("id"), id)
        .set(QStringLiteral("title"), title)
        .set(QStringLiteral("body"), body)
        .object();
}

MailSnippet MailSnippet::fromJson(const QJsonValue &value)
{
    const json::Reader reader = json::Reader::of(value, QStringLiteral("snippet"));
    return MailSnippet{reader.requiredUuid(QStringLiteral("id")), reader.requiredString(QStringLiteral("title")),
                       reader.requiredString(QStringLiteral("body"))};
}

bool operator==(const MailSnippet &a, const MailSnippet &b)
{
    return a.id == b.id && record::sameText(a.title, b.title) && record::sameText(a.body, b.body);
}

size_t qHash(const MailSnippet &snippet, size_t seed)
{
    return record::Hasher(seed).add(snippet.id).add(snippet.title).add(snippet.body).result();
}

namespace SnippetStore {

namespace {
const QString snippetsKey = QStringLiteral("tavixmail.snippets");
}

QList<MailSnippet> load()
{
    return storedRecords::load<MailSnippet>(snippetsKey);
}

void save(const QList<MailSnippet> &snippets)
{
    storedRecords::save(snippetsKey, snippets);
}

} // namespace SnippetStore
} // namespace tavix
