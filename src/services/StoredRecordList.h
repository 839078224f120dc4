#pragma once

// Record lists kept as JSON data (a compact array) under one user-defaults key. A missing value,
// a value that is not data, or data that does not decode whole reads as an empty list; the next
// save replaces it.

#include "core/base/StoredJson.h"
#include "platform/UserDefaults.h"

#include <QJsonArray>
#include <QList>
#include <QString>

namespace tavix::storedRecords {

// T provides `static T fromJson(const QJsonValue &)` (throwing StoredFormError) and `toJson()`.
template <typename T>
QList<T> load(const QString &key)
{
    const auto data = UserDefaults::standard().dataValue(key);
    if (!data)
        return {};
    try {
        QList<T> records;
        for (const QJsonValue &value : json::parseArray(*data))
            records.append(T::fromJson(value));
        return records;
    } catch (const StoredFormError &) {
        return {};
    }
}

template <typename T>
void save(const QString &key, const QList<T> &records)
{
    QJsonArray array;
    for (const T &record : records)
        array.append(record.toJson());
    UserDefaults::standard().set(key, json::compact(array));
}

} // namespace tavix::storedRecords
