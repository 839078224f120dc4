#include "core/store/SavedSearchStore.h"

#include "core/base/RecordComparison.h"
#include "core/base/StoredJson.h"
#include "core/store/StoredRecords.h"

namespace tavix {

QJsonObject SavedSearch::toJson() const
{
    return json::Writer()
        .set(QStringLiteral("id"), id)
        .set(QStringLiteral("name"), name)
        .set(QStringLiteral("query"), query)
        .object();
}

SavedSearch SavedSearch::fromJson(const QJsonValue &value)
{
    const json::Reader reader = json::Reader::of(value, QStringLiteral("saved search"));
    return SavedSearch{reader.requiredUuid(QStringLiteral("id")), reader.requiredString(QStringLiteral("name")),
                       reader.requiredString(QStringLiteral("query"))};
}

bool operator==(const SavedSearch &a, const SavedSearch &b)
{
    return a.id == b.id && record::sameText(a.name, b.name) && record::sameText(a.query, b.query);
}

size_t qHash(const SavedSearch &search, size_t seed)
{
    return record::Hasher(seed).add(search.id).add(search.name).add(search.query).result();
}

namespace SavedSearchStore {

namespace {
const QString savedSearchesKey = QStringLiteral("tavixmail.savedSearches");
}

QList<SavedSearch> load()
{
    return storedRecords::load<SavedSearch>(savedSearchesKey);
}

void save(const QList<SavedSearch> &searches)
{
    storedRecords::save(savedSearchesKey, searches);
}

} // namespace SavedSearchStore
} // namespace tavix
