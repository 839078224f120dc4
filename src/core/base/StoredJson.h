#pragma once

// The rules of every stored JSON form: dates as seconds since 2001-01-01 (a double, so a date reads
// back equal), UUIDs written upper-case and read in either case, optional keys omitted when absent
// and null read as absent, required keys and integer ranges enforced. A reader either produces the
// whole value or throws StoredFormError naming the key: a corrupt file is never half-read.

#include "core/base/Date.h"

#include <QByteArray>
#include <QException>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QUuid>

#include <concepts>
#include <limits>
#include <optional>

namespace tavix {

class StoredFormError : public QException {
public:
    StoredFormError(QString key, QString problem);

    const QString &key() const { return m_key; }
    const QString &problem() const { return m_problem; }

    const char *what() const noexcept override { return m_what.constData(); }
    StoredFormError *clone() const override { return new StoredFormError(*this); }
    void raise() const override { throw *this; }

private:
    QString m_key;
    QString m_problem;
    QByteArray m_what;
};

namespace json {

// The canonical 36-character form, upper-case.
QString uuidString(const QUuid &uuid);
// Accepts exactly the canonical 8-4-4-4-12 form with hexadecimal digits in either case (no braces).
std::optional<QUuid> parseUuid(QStringView text);

inline QJsonValue dateValue(Date date) { return QJsonValue(date.referenceSeconds()); }

// Whole-document parsing: any syntax error throws, naming no key.
QJsonDocument parseDocument(const QByteArray &bytes);
QJsonObject parseObject(const QByteArray &bytes);
QJsonArray parseArray(const QByteArray &bytes);
QByteArray compact(const QJsonObject &object);
QByteArray compact(const QJsonArray &array);

// Reads the keys of one stored object. Every `required…` throws StoredFormError when the key is
// missing, null or of the wrong type; every `optional…` treats missing and null alike as absent
// but still throws on a present value of the wrong type.
class Reader {
public:
    explicit Reader(QJsonObject object) : m_object(std::move(object)) {}
    // A reader for a JSON value that must be an object.
    static Reader of(const QJsonValue &value, const QString &what);

    const QJsonObject &object() const { return m_object; }
    bool has(const QString &key) const; // present and not null

    QString requiredString(const QString &key) const;
    std::optional<QString> optionalString(const QString &key) const;
    QString stringOr(const QString &key, const QString &fallback) const;

    bool requiredBool(const QString &key) const;
    std::optional<bool> optionalBool(const QString &key) const;
    bool boolOr(const QString &key, bool fallback) const;

    // A whole number within [min, max]; a fraction or an out-of-range number throws.
    qint64 requiredInteger(const QString &key, qint64 min = std::numeric_limits<qint64>::min(),
                           qint64 max = std::numeric_limits<qint64>::max()) const;
    std::optional<qint64> optionalInteger(const QString &key, qint64 min = std::numeric_limits<qint64>::min(),
                                          qint64 max = std::numeric_limits<qint64>::max()) const;

    double requiredDouble(const QString &key) const;
    std::optional<double> optionalDouble(const QString &key) const;

    Date requiredDate(const QString &key) const;
    std::optional<Date> optionalDate(const QString &key) const;

    QUuid requiredUuid(const QString &key) const;
    std::optional<QUuid> optionalUuid(const QString &key) const;

    QByteArray requiredData(const QString &key) const; // Base64
    std::optional<QByteArray> optionalData(const QString &key) const;

    QJsonObject requiredObject(const QString &key) const;
    QJsonArray requiredArray(const QString &key) const;
    // Missing or null reads as an empty array.
    QJsonArray arrayOrEmpty(const QString &key) const;

    QStringList requiredStringList(const QString &key) const;
    QStringList stringListOrEmpty(const QString &key) const;

    // A string enumeration read by its exact raw value through `parse` (returning std::optional).
    template <typename Parse>
    auto requiredEnum(const QString &key, Parse parse) const -> typename std::invoke_result_t<Parse, QString>::value_type
    {
        const QString raw = requiredString(key);
        if (auto value = parse(raw))
            return *value;
        throw StoredFormError(key, QStringLiteral("\"%1\" is not a known value").arg(raw));
    }
    template <typename Parse>
    auto optionalEnum(const QString &key, Parse parse) const -> std::invoke_result_t<Parse, QString>
    {
        const auto raw = optionalString(key);
        if (!raw)
            return std::nullopt;
        if (auto value = parse(*raw))
            return value;
        throw StoredFormError(key, QStringLiteral("\"%1\" is not a known value").arg(*raw));
    }

    // A list whose elements are each read by `read(const QJsonValue &)`; one bad element fails all.
    template <typename Read>
    auto requiredList(const QString &key, Read read) const
    {
        return readList(key, requiredArray(key), read);
    }
    template <typename Read>
    auto listOrEmpty(const QString &key, Read read) const
    {
        return readList(key, arrayOrEmpty(key), read);
    }

    [[noreturn]] void fail(const QString &key, const QString &problem) const;

private:
    QJsonValue present(const QString &key) const; // throws when missing or null
    template <typename Read>
    auto readList(const QString &key, const QJsonArray &array, Read read) const
    {
        QList<std::invoke_result_t<Read, QJsonValue>> result;
        result.reserve(array.size());
        for (const QJsonValue &element : array) {
            try {
                result.append(read(element));
            } catch (const StoredFormError &error) {
                throw StoredFormError(key + QLatin1Char('.') + error.key(), error.problem());
            }
        }
        return result;
    }

    QJsonObject m_object;
};

// Builds one stored object; `optional…` writers leave the key out when there is no value.
class Writer {
public:
    Writer &set(const QString &key, const QJsonValue &value);
    Writer &set(const QString &key, const QString &value) { return set(key, QJsonValue(value)); }
    Writer &set(const QString &key, const char *value) = delete;
    Writer &set(const QString &key, bool value) { return set(key, QJsonValue(value)); }
    Writer &set(const QString &key, qint64 value) { return set(key, QJsonValue(value)); }
    Writer &set(const QString &key, int value) { return set(key, QJsonValue(value)); }
    Writer &set(const QString &key, double value) { return set(key, QJsonValue(value)); }
    Writer &set(const QString &key, Date value) { return set(key, dateValue(value)); }
    Writer &set(const QString &key, const QUuid &value) { return set(key, QJsonValue(uuidString(value))); }
    Writer &set(const QString &key, const QStringList &value) { return set(key, QJsonValue(QJsonArray::fromStringList(value))); }
    Writer &setData(const QString &key, const QByteArray &value);

    template <typename T>
    Writer &setOptional(const QString &key, const std::optional<T> &value)
    {
        if (value)
            set(key, *value);
        return *this;
    }
    Writer &setOptionalData(const QString &key, const std::optional<QByteArray> &value);

    QJsonObject object() const { return m_object; }

private:
    QJsonObject m_object;
};

} // namespace json
} // namespace tavix
