#pragma once

// Named queries of the search language, kept as JSON data under "tavixmail.savedSearches". An
// unset or undecodable value reads as none and is replaced by the next save. Main thread only.

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QUuid>

namespace tavix {

struct SavedSearch {
    QUuid id{};
    QString name{};  // the title in the sidebar
    QString query{}; // as typed into the search field

    QJsonObject toJson() const;
    static SavedSearch fromJson(const QJsonValue &value); // throws StoredFormError

    friend bool operator==(const SavedSearch &a, const SavedSearch &b);
};

size_t qHash(const SavedSearch &search, size_t seed = 0);

namespace SavedSearchStore {
QList<SavedSearch> load();
void save(const QList<SavedSearch> &searches);
} // namespace SavedSearchStore

} // namespace tavix
