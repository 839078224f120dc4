#include "services/workspace/SnippetStore.h"

#include "core/base/RecordComparison.h"
#include "core/base/StoredJson.h"
#include "core/store/StoredRecords.h"
#include "platform/UserDefaults.h"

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

// Nothing when the key holds something that is not a whole list of snippets.
std::optional<QList<MailSnippet>> stored()
{
    if (!UserDefaults::standard().contains(snippetsKey))
        return QList<MailSnippet>();
    const auto data = UserDefaults::standard().dataValue(snippetsKey);
    if (!data)
        return std::nullopt;
    return storedRecords::decode<MailSnippet>(*data);
}

} // namespace

QList<MailSnippet> load()
{
    return stored().value_or(QList<MailSnippet>());
}

bool save(const QList<MailSnippet> &snippets)
{
    if (!stored())
        return false;
    storedRecords::save(snippetsKey, snippets);
    return true;
}

std::optional<QString> loadProblem()
{
    if (stored())
        return std::nullopt;
    return unreadableSentence;
}

} // namespace SnippetStore
} // namespace tavix
