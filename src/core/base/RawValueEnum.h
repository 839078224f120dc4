#pragma once

// String enumerations: each case has one raw value, the text it is stored and compared under.
// An enumeration opts in by specialising RawValues with the table of its cases in declaration
// order; rawValue, fromRawValue, allCases, qHash and the JSON form then come from that one table.

#include "core/base/StoredJson.h"

#include <QHashFunctions>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringView>

#include <array>
#include <concepts>
#include <optional>
#include <utility>

namespace tavix {

template <typename E>
struct RawValues; // static constexpr std::array<std::pair<E, QStringView>, N> cases;

template <typename E>
concept RawValueEnum = std::is_enum_v<E> && requires { RawValues<E>::cases; };

template <RawValueEnum E>
QString rawValue(E value)
{
    for (const auto &[item, raw] : RawValues<E>::cases) {
        if (item == value)
            return raw.toString();
    }
    return QString(); // only for a value cast from an integer outside the enumeration
}

// Exact, case-sensitive match; any other text gives nothing.
template <RawValueEnum E>
std::optional<E> fromRawValue(QStringView raw)
{
    for (const auto &[item, text] : RawValues<E>::cases) {
        if (text == raw)
            return item;
    }
    return std::nullopt;
}

// Every case in declaration order, for enumerations that are offered in pickers and menus.
template <RawValueEnum E>
    requires RawValues<E>::listable
QList<E> allCases()
{
    QList<E> result;
    result.reserve(qsizetype(RawValues<E>::cases.size()));
    for (const auto &entry : RawValues<E>::cases)
        result.append(entry.first);
    return result;
}

// Hashed by raw value, as the records feed their enumerations into their hashes.
template <RawValueEnum E>
size_t qHash(E value, size_t seed = 0) noexcept
{
    for (const auto &[item, raw] : RawValues<E>::cases) {
        if (item == value)
            return ::qHash(raw, seed);
    }
    return seed;
}

template <RawValueEnum E>
QJsonValue toJson(E value)
{
    return QJsonValue(rawValue(value));
}

// Reads the single JSON string of an enumeration; anything else throws StoredFormError.
template <RawValueEnum E>
E enumFromJson(const QJsonValue &value)
{
    if (!value.isString())
        throw StoredFormError(QString(), QStringLiteral("expected a string"));
    if (auto parsed = fromRawValue<E>(value.toString()))
        return *parsed;
    throw StoredFormError(QString(), QStringLiteral("\"%1\" is not a known value").arg(value.toString()));
}

} // namespace tavix
