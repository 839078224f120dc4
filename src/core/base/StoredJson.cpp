/*
 * Turns stored JSON into typed values and back, and reports bad input by throwing StoredFormError.
 * Bytes pass through parseDocument to an object or array, a Reader wraps the object, and its
 * methods look a key up and hand the value to an `expect…` helper that checks type and content
 * before converting. Required readers fetch through present(), while optional ones test isAbsent
 * first and share the same helpers, so both apply equal checks. Writer goes the other way,
 * collecting converted values in a QJsonObject.
 */
#include "core/base/StoredJson.h"

#include "core/base/Tokens.h"

#include <QJsonParseError>

namespace tavix {

// The arguments are moved into the members, so m_what is built from the members; this relies on
// m_key and m_problem being declared before m_what. Key "age" with problem "missing" gives "age:
// missing"; an empty key leaves the problem alone.
StoredFormError::StoredFormError(QString key, QString problem)
    : m_key(std::move(key)), m_problem(std::move(problem)),
      m_what((m_key.isEmpty() ? m_problem : m_key + QStringLiteral(": ") + m_problem).toUtf8())
{
}

namespace json {

QString uuidString(const QUuid &uuid)
{
    // QUuid's own text is lower case; writing the digits directly spares that string and its
    // upper-cased copy, for a call every message id makes.
    static constexpr char16_t hexDigits[] = u"0123456789ABCDEF";
    // The buffer starts uninitialized, so all 36 places must be written: 8 + 4 + 4 + 4 + 12 digits
    // and four dashes.
    QString text(36, Qt::Uninitialized);
    QChar *out = text.data();
    const auto put = [&out](quint64 value, int digits) {
        // Highest digit first: for 4 digits the shift runs 12, 8, 4, 0, which also keeps leading
        // zeros.
        for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
            *out++ = QChar(hexDigits[(value >> shift) & 0xF]);
    };
    put(uuid.data1, 8);
    *out++ = u'-';
    put(uuid.data2, 4);
    *out++ = u'-';
    put(uuid.data3, 4);
    *out++ = u'-';
    // The fourth group joins two bytes, so 0xA1 and 0x2B become 0xA12B and print as "A12B".
    put((quint64(uuid.data4[0]) << 8) | uuid.data4[1], 4);
    *out++ = u'-';
    // The last six bytes are gathered into one 48-bit number, first byte highest, to print as 12
    // digits.
    quint64 node = 0;
    for (int i = 2; i < 8; ++i)
        node = (node << 8) | uuid.data4[i];
    put(node, 12);
    return text;
}

std::optional<QUuid> parseUuid(QStringView text)
{
    // Also turns away the 38-character form in braces, which QUuid::fromString would accept.
    if (text.size() != 36)
        return std::nullopt;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? c != u'-' : !hexDigitValue(c))
            return std::nullopt;
    }
    const QUuid uuid = QUuid::fromString(text);
    // fromString answers a failure with the null UUID, so a null result counts only when the text
    // really spells it out.
    if (uuid.isNull() && text != QLatin1String("00000000-0000-0000-0000-000000000000"))
        return std::nullopt;
    return uuid;
}

QJsonDocument parseDocument(const QByteArray &bytes)
{
    QJsonParseError error{};
    QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    // The error is checked here because fromJson itself only returns a null document on bad
    // syntax. The key stays empty since the fault belongs to the whole text.
    if (error.error != QJsonParseError::NoError)
        throw StoredFormError(QString(), QStringLiteral("malformed JSON at offset %1: %2")
                                             .arg(error.offset)
                                             .arg(error.errorString()));
    return document;
}

QJsonObject parseObject(const QByteArray &bytes)
{
    const QJsonDocument document = parseDocument(bytes);
    // Valid JSON can still hold an array here, and object() would quietly turn that into an empty
    // object.
    if (!document.isObject())
        throw StoredFormError(QString(), QStringLiteral("expected an object at the top level"));
    return document.object();
}

QJsonArray parseArray(const QByteArray &bytes)
{
    const QJsonDocument document = parseDocument(bytes);
    if (!document.isArray())
        throw StoredFormError(QString(), QStringLiteral("expected an array at the top level"));
    return document.array();
}

QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QByteArray compact(const QJsonArray &array)
{
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

// Words the found type for error messages, article included, to follow "expected a string, found
// ".
static QString typeName(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Null:
        return QStringLiteral("null");
    case QJsonValue::Bool:
        return QStringLiteral("a boolean");
    case QJsonValue::Double:
        return QStringLiteral("a number");
    case QJsonValue::String:
        return QStringLiteral("a string");
    case QJsonValue::Array:
        return QStringLiteral("an array");
    case QJsonValue::Object:
        return QStringLiteral("an object");
    // A value that is not there at all falls out of the switch and reads as "nothing".
    case QJsonValue::Undefined:
        break;
    }
    return QStringLiteral("nothing");
}

// `what` takes the place of the key in the error, as the value itself carries no name.
Reader Reader::of(const QJsonValue &value, const QString &what)
{
    if (!value.isObject())
        throw StoredFormError(what, QStringLiteral("expected an object, found ") + typeName(value));
    return Reader(value.toObject());
}

// Never returns. The helpers below depend on that: they dereference or convert a value right after
// a failed check would have called this.
void Reader::fail(const QString &key, const QString &problem) const
{
    throw StoredFormError(key, problem);
}

// QJsonObject::value() gives Undefined for a key it does not hold, so a missing key and a stored
// null meet here.
static bool isAbsent(const QJsonValue &value)
{
    return value.isUndefined() || value.isNull();
}

bool Reader::has(const QString &key) const
{
    return !isAbsent(m_object.value(key));
}

QJsonValue Reader::present(const QString &key) const
{
    const QJsonValue value = m_object.value(key);
    // Tested apart from null, though isAbsent joins the two, so that the message tells which one
    // it was.
    if (value.isUndefined())
        fail(key, QStringLiteral("missing"));
    if (value.isNull())
        fail(key, QStringLiteral("null where a value is required"));
    return value;
}

namespace {

// The value comes separately from the reader, which serves only to fail. That lets toStringList
// check array elements under the key of their list.
QString expectString(const Reader &reader, const QString &key, const QJsonValue &value)
{
    if (!value.isString())
        reader.fail(key, QStringLiteral("expected a string, found ") + typeName(value));
    return value.toString();
}

bool expectBool(const Reader &reader, const QString &key, const QJsonValue &value)
{
    if (!value.isBool())
        reader.fail(key, QStringLiteral("expected a boolean, found ") + typeName(value));
    return value.toBool();
}

// JSON has a single number type, so a stored 3 passes as well and reads as 3.0.
double expectDouble(const Reader &reader, const QString &key, const QJsonValue &value)
{
    if (!value.isDouble())
        reader.fail(key, QStringLiteral("expected a number, found ") + typeName(value));
    return value.toDouble();
}

qint64 expectInteger(const Reader &reader, const QString &key, const QJsonValue &value, qint64 min, qint64 max)
{
    if (!value.isDouble())
        reader.fail(key, QStringLiteral("expected a whole number, found ") + typeName(value));
    // toInteger() falls back to its argument for fractions and numbers beyond 64 bits: asking with
    // two different fall-backs tells a real value from the fall-back.
    const qint64 a = value.toInteger(0);
    const qint64 b = value.toInteger(1);
    // For 2.5, a is 0 and b is 1, so it fails; a stored 1 gives 1 both times and passes. This must
    // come before the range test, where the fall-back 0 could look valid.
    if (a != b)
        reader.fail(key, QStringLiteral("%1 is not a whole number in range").arg(value.toDouble()));
    // Both bounds are allowed: with 0 to 10, 10 passes and 11 throws.
    if (a < min || a > max)
        reader.fail(key, QStringLiteral("%1 is outside %2 to %3").arg(a).arg(min).arg(max));
    return a;
}

QUuid expectUuid(const Reader &reader, const QString &key, const QJsonValue &value)
{
    const QString text = expectString(reader, key, value);
    const auto uuid = parseUuid(text);
    if (!uuid)
        reader.fail(key, QStringLiteral("\"%1\" is not a UUID").arg(text));
    return *uuid;
}

QByteArray expectData(const Reader &reader, const QString &key, const QJsonValue &value)
{
    const QString text = expectString(reader, key, value);
    auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // The decoder tolerates missing padding, so the length test demands it: "QQ" is refused,
    // "QQ==" accepted. An empty string passes and gives empty data.
    if (!decoded || text.size() % 4 != 0)
        reader.fail(key, QStringLiteral("not Base64 data"));
    return *decoded;
}

} // namespace

QString Reader::requiredString(const QString &key) const { return expectString(*this, key, present(key)); }
// Looks the key up directly, because present() would throw on an absent one. The other optional
// readers follow the same pattern.
std::optional<QString> Reader::optionalString(const QString &key) const
{
    const QJsonValue value = m_object.value(key);
    return isAbsent(value) ? std::nullopt : std::optional(expectString(*this, key, value));
}
// The fallback replaces only an absent value: a stored empty string is kept, and a number under
// the key still throws.
QString Reader::stringOr(const QString &key, const QString &fallback) const
{
    return optionalString(key).value_or(fallback);
}

bool Reader::requiredBool(const QString &key) const { return expectBool(*this, key, present(key)); }
std::optional<bool> Reader::optionalBool(const QString &key) const
{
    const QJsonValue value = m_object.value(key);
    return isAbsent(value) ? std::nullopt : std::optional(expectBool(*this, key, value));
}
// A stored false stays false even when the fallback is true.
bool Reader::boolOr(const QString &key, bool fallback) const { return optionalBool(key).value_or(fallback); }

qint64 Reader::requiredInteger(const QString &key, qint64 min, qint64 max) const
{
    return expectInteger(*this, key, present(key), min, max);
}
// The bounds apply only to a value that is there; an absent key is never measured against them.
std::optional<qint64> Reader::optionalInteger(const QString &key, qint64 min, qint64 max) const
{
    const QJsonValue value = m_object.value(key);
    return isAbsent(value) ? std::nullopt : std::optional(expectInteger(*this, key, value, min, max));
}

double Reader::requiredDouble(const QString &key) const { return expectDouble(*this, key, present(key)); }
std::optional<double> Reader::optionalDouble(const QString &key) const
{
    const QJsonValue value = m_object.value(key);
    return isAbsent(value) ? std::nullopt : std::optional(expectDouble(*this, key, value));
}

Date Reader::requiredDate(const QString &key) const { return Date::fromReferenceSeconds(requiredDouble(key)); }
// Goes through optionalDouble, so a date stored as text throws instead of counting as absent.
std::optional<Date> Reader::optionalDate(const QString &key) const
{
    const auto seconds = optionalDouble(key);
    return seconds ? std::optional(Date::fromReferenceSeconds(*seconds)) : std::nullopt;
}

QUuid Reader::requiredUuid(const QString &key) const { return expectUuid(*this, key, present(key)); }
// Malformed text throws rather than giving nullopt, so an empty result means only that the key was
// absent.
std::optional<QUuid> Reader::optionalUuid(const QString &key) const
{
    const QJsonValue value = m_object.value(key);
    return isAbsent(value) ? std::nullopt : std::optional(expectUuid(*this, key, value));
}

QByteArray Reader::requiredData(const QString &key) const { return expectData(*this, key, present(key)); }
std::optional<QByteArray> Reader::optionalData(const QString &key) const
{
    const QJsonValue value = m_object.value(key);
    return isAbsent(value) ? std::nullopt : std::optional(expectData(*this, key, value));
}

QJsonObject Reader::requiredObject(const QString &key) const
{
    const QJsonValue value = present(key);
    // Without this test toObject() would return an empty object for a wrong type and hide the
    // error.
    if (!value.isObject())
        fail(key, QStringLiteral("expected an object, found ") + typeName(value));
    return value.toObject();
}

QJsonArray Reader::requiredArray(const QString &key) const
{
    const QJsonValue value = present(key);
    if (!value.isArray())
        fail(key, QStringLiteral("expected an array, found ") + typeName(value));
    return value.toArray();
}

// Only absence gives the empty array; a value of another type, such as an object, still throws.
QJsonArray Reader::arrayOrEmpty(const QString &key) const
{
    const QJsonValue value = m_object.value(key);
    if (isAbsent(value))
        return QJsonArray();
    if (!value.isArray())
        fail(key, QStringLiteral("expected an array, found ") + typeName(value));
    return value.toArray();
}

// A null element throws, unlike a null key, which optional readers take as absent. The error names
// the list's key, not the element's position.
static QStringList toStringList(const Reader &reader, const QString &key, const QJsonArray &array)
{
    QStringList list;
    list.reserve(array.size());
    for (const QJsonValue &element : array)
        list.append(expectString(reader, key, element));
    return list;
}

QStringList Reader::requiredStringList(const QString &key) const { return toStringList(*this, key, requiredArray(key)); }
QStringList Reader::stringListOrEmpty(const QString &key) const { return toStringList(*this, key, arrayOrEmpty(key)); }

// Setting a key again replaces its value, and an Undefined value removes the key, as
// QJsonObject::insert does. Returns the writer so calls can be chained.
Writer &Writer::set(const QString &key, const QJsonValue &value)
{
    m_object.insert(key, value);
    return *this;
}

Writer &Writer::setData(const QString &key, const QByteArray &value)
{
    // Kept as Latin-1 all the way: a 25 MiB attachment would otherwise pass through a 66 MiB UTF-16 copy.
    const QByteArray base64 = value.toBase64();
    // The view borrows `base64`, which must live until the QJsonValue has been built from it.
    // toBase64() pads by default, giving the multiple of four that expectData insists on.
    return set(key, QJsonValue(QLatin1StringView(base64)));
}

// Needed beside setOptional, which would call set() and skip the Base64 step. Present but empty
// data is written as an empty string, so it reads back as empty, not absent.
Writer &Writer::setOptionalData(const QString &key, const std::optional<QByteArray> &value)
{
    if (value)
        setData(key, *value);
    return *this;
}

} // namespace json
} // namespace tavix
