#pragma once

// Equality and hashing of stored records. Strings compare as canonical equivalents ("é" precomposed
// equals "e" + U+0301), so hashes go through the canonical form too and equal records hash alike.
// Fields are fed in declaration order; an optional as a presence marker and then its value, a list
// as its count and then its elements, an enumeration as its raw value.

#include "core/base/Date.h"
#include "core/base/RawValueEnum.h"
#include "core/base/TextSemantics.h"

#include <QByteArray>
#include <QHashFunctions>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace tavix::record {

inline bool sameText(const QString &a, const QString &b)
{
    return text::canonicallyEqual(a, b);
}

inline bool sameText(const std::optional<QString> &a, const std::optional<QString> &b)
{
    return a.has_value() == b.has_value() && (!a || text::canonicallyEqual(*a, *b));
}

inline bool sameText(const QStringList &a, const QStringList &b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (!text::canonicallyEqual(a[i], b[i]))
            return false;
    }
    return true;
}

class Hasher {
public:
    explicit Hasher(size_t seed) : m_hash(seed) {}

    Hasher &add(const QString &text) { return mix(text::canonicalHash(text)); }
    Hasher &add(bool value) { return mix(::qHash(value)); }
    Hasher &add(qint64 value) { return mix(::qHash(value)); }
    Hasher &add(Date value) { return mix(tavix::qHash(value)); }
    Hasher &add(const QUuid &value) { return mix(::qHash(value)); }
    Hasher &add(const QByteArray &value) { return mix(::qHash(value)); }
    template <RawValueEnum E>
    Hasher &add(E value)
    {
        return add(rawValue(value));
    }
    template <typename T>
    Hasher &add(const std::optional<T> &value)
    {
        add(value.has_value());
        return value ? add(*value) : *this;
    }
    template <typename T>
    Hasher &add(const QList<T> &list)
    {
        add(qint64(list.size()));
        for (const T &element : list)
            addElement(element);
        return *this;
    }

    size_t result() const { return m_hash; }

private:
    template <typename T>
    void addElement(const T &element)
    {
        if constexpr (std::is_same_v<T, QString>)
            add(element);
        else
            mix(qHash(element, 0));
    }

    Hasher &mix(size_t value)
    {
        m_hash ^= value + 0x9e3779b97f4a7c15ULL + (m_hash << 6) + (m_hash >> 2);
        return *this;
    }

    size_t m_hash;
};

} // namespace tavix::record
