#pragma once

// Lists of records in their stored form, one compact JSON array, whether they are kept in a file
// of their own or as data under one user-defaults key. A list decodes whole or not at all.

#include "core/base/StoredJson.h"
#include "platform/UserDefaults.h"

#include <QByteArray>
#include <QJsonArray>
#include <QList>
#include <QString>

#include <optional>

namespace tavix::storedRecords {

// T provides `static T fromJson(const QJsonValue &)` (throwing StoredFormError) and `toJson()`.
template <typename T>
std::optional<QList<T>> decode(const QByteArray &bytes)
{
    try {
        QList<T> records;
        for (const QJsonValue &value : json::parseArray(bytes))
            records.append(T::fromJson(value));
        return records;
    } catch (const StoredFormError &) {
        return std::nullopt;
    }
}

template <typename T>
QJsonArray toArray(const QList<T> &records)
{
    QJsonArray array;
    for (const T &record : records)
        array.append(record.toJson());
    return array;
}

template <typename T>
QByteArray encode(const QList<T> &records)
{
    return json::compact(toArray(records));
}

// A missing value, a value that is not data, or data that does not decode whole reads as an empty
// list; the next save replaces it.
template <typename T>
QList<T> load(const QString &key)
{
    const auto data = UserDefaults::standard().dataValue(key);
    if (!data)
        return {};
    return decode<T>(*data).value_or(QList<T>());
}

template <typename T>
void save(const QString &key, const QList<T> &records)
{
    UserDefaults::standard().set(key, encode(records));
}

} // namespace tavix::storedRecords
