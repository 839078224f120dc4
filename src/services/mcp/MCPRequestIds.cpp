/*
 * Cuts the id of a JSON-RPC message out of its text as the exact bytes written there. skipSpace,
 * skipString and skipValue each take a position and return the next one, and objectId, batchIds
 * and leadingId walk a body with them. TopLevelIdScanner makes the same walk as a state machine,
 * since its bytes arrive in pieces. namesId decides for all of them which key counts. leadingId
 * and the scanner accept a value only through isIdValue, while objectId and batchIds return
 * whatever value stands there, even null.
 */
#include "services/mcp/MCPRequestIds.h"

#include <QJsonArray>
#include <QJsonDocument>

// For objectId() and batchIds() the body was parsed as JSON before, so the scan only has to find
// where each value ends; leadingId() checks what it returns. No recursion: nesting depth costs
// nothing.

namespace tavix::MCPRequestIds {
namespace {

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

qsizetype skipSpace(QByteArrayView text, qsizetype at)
{
    while (at < text.size() && isSpace(text[at]))
        ++at;
    return at;
}

// `at` is on the opening quote; returns the position after the closing one.
qsizetype skipString(QByteArrayView text, qsizetype at)
{
    // A backslash also skips the byte after it, so an escaped quote does not end the string. Text
    // that stops inside the string gives its size, or size + 1 when a backslash comes last, which
    // is why leadingId compares positions with >= and not ==.
    for (++at; at < text.size(); ++at) {
        if (text[at] == '\\')
            ++at;
        else if (text[at] == '"')
            return at + 1;
    }
    return at;
}

qsizetype skipValue(QByteArrayView text, qsizetype at)
{
    if (at >= text.size())
        return at;
    if (text[at] == '"')
        return skipString(text, at);
    if (text[at] == '{' || text[at] == '[') {
        // Braces and brackets share one counter. Strings are jumped whole, so the bracket inside
        // ["]"] leaves the depth at 1 and only the last one brings it to 0.
        qsizetype depth = 0;
        while (at < text.size()) {
            const char c = text[at];
            if (c == '"') {
                at = skipString(text, at);
                continue;
            }
            if (c == '{' || c == '[')
                ++depth;
            else if ((c == '}' || c == ']') && --depth == 0)
                return at + 1;
            ++at;
        }
        return at;
    }
    while (at < text.size() && !isSpace(text[at]) && text[at] != ',' && text[at] != '}' && text[at] != ']')
        ++at;
    return at;
}

// A key written with escapes ("\u0069d") still names "id".
bool namesId(QByteArrayView key)
{
    if (key == "\"id\"")
        return true;
    if (!key.contains('\\'))
        return false;
    const QJsonDocument decoded = QJsonDocument::fromJson("[" + key.toByteArray() + "]");
    return decoded.array().at(0).toString() == u"id";
}

// `at` is on the object's "{".
std::optional<QByteArray> idOfObjectAt(QByteArrayView text, qsizetype at)
{
    std::optional<QByteArray> id;
    at = skipSpace(text, at + 1);
    while (at < text.size() && text[at] == '"') {
        const qsizetype keyEnd = skipString(text, at);
        const QByteArrayView key = text.sliced(at, keyEnd - at);
        // The inner skipSpace stops on the colon, + 1 steps over it and the outer one finds the
        // value, the 7 in {"id" : 7}. This relies on the body having been parsed.
        const qsizetype valueStart = skipSpace(text, skipSpace(text, keyEnd) + 1);
        const qsizetype valueEnd = skipValue(text, valueStart);
        if (namesId(key))
            id = text.sliced(valueStart, valueEnd - valueStart).toByteArray();
        at = skipSpace(text, valueEnd);
        if (at < text.size() && text[at] == ',')
            at = skipSpace(text, at + 1);
    }
    return id;
}

// A complete string or number: a value that can name a request.
bool isIdValue(QByteArrayView value)
{
    // Empty text becomes [] with no element and is refused, a cut word such as tru fails to parse,
    // and true or null parse but are neither string nor number.
    QJsonParseError error{};
    const QJsonDocument wrapped = QJsonDocument::fromJson("[" + value.toByteArray() + "]", &error);
    if (error.error != QJsonParseError::NoError || wrapped.array().size() != 1)
        return false;
    const QJsonValue id = wrapped.array().at(0);
    return id.isString() || id.isDouble();
}

// A key of at most this many bytes can still spell "id", even with every letter escaped.
constexpr qsizetype longestIdKey = 16;

} // namespace

void TopLevelIdScanner::feed(QByteArrayView bytes)
{
    for (const char c : bytes) {
        // All state lives in members, so a piece may end anywhere, even between a backslash and
        // the byte it escapes.
        if (m_phase == Phase::done)
            return;
        step(c);
    }
}

std::optional<QByteArray> TopLevelIdScanner::id() const
{
    return m_id;
}

bool TopLevelIdScanner::finished() const
{
    return m_phase == Phase::done;
}

void TopLevelIdScanner::keepValue()
{
    if (!m_keyIsId)
        return;
    // Assigns in both cases: a later id that is too long, or is true or null, clears an earlier
    // good one.
    m_id = !m_valueTooLong && isIdValue(m_value) ? std::optional(m_value) : std::nullopt;
}

void TopLevelIdScanner::step(char c)
{
    switch (m_phase) {
    case Phase::before:
        if (!isSpace(c))
            m_phase = c == '{' ? Phase::key : Phase::done;
        return;
    case Phase::key:
        if (c == '"') {
            m_key = QByteArrayLiteral("\"");
            m_keyTooLong = false;
            m_phase = Phase::inKey;
        } else if (!isSpace(c)) {
            m_phase = Phase::done; // "}" closes the object; anything else is no object member
        }
        return;
    case Phase::inKey:
        if (m_key.size() < longestIdKey + 2)
            m_key.append(c);
        else
            m_keyTooLong = true;
        if (m_escape) {
            m_escape = false;
        } else if (c == '\\') {
            m_escape = true;
        } else if (c == '"') {
            m_keyIsId = !m_keyTooLong && namesId(m_key);
            m_phase = Phase::colon;
        }
        return;
    case Phase::colon:
        if (c == ':')
            m_phase = Phase::value;
        else if (!isSpace(c))
            m_phase = Phase::done;
        return;
    case Phase::value:
        if (isSpace(c))
            return;
        m_value.clear();
        m_valueTooLong = false;
        if (c == '"') {
            m_phase = m_keyIsId ? Phase::idString : Phase::skippedString;
            m_value.append(c);
        } else if (c == '{' || c == '[') {
            // Nested values never reach keepValue, so an id that is an object or array clears the
            // earlier one here.
            if (m_keyIsId)
                m_id.reset();
            m_depth = 1;
            m_phase = Phase::nested;
        } else {
            m_value.append(c);
            m_phase = Phase::scalar;
        }
        return;
    case Phase::skippedString:
    case Phase::idString:
        if (m_phase == Phase::idString) {
            // The opening quote is already in m_value, so idLimit counts the quotes too. Past it
            // bytes are dropped, but the scan still runs to the closing quote to stay in step.
            if (m_value.size() < idLimit)
                m_value.append(c);
            else
                m_valueTooLong = true;
        }
        if (m_escape) {
            m_escape = false;
        } else if (c == '\\') {
            m_escape = true;
        } else if (c == '"') {
            keepValue();
            m_phase = Phase::afterValue;
        }
        return;
    case Phase::scalar:
        if (isSpace(c) || c == ',' || c == '}') {
            keepValue();
            m_phase = Phase::afterValue;
            // The byte that ends a scalar also belongs to what follows, so it is stepped again in
            // afterValue: in {"id":12} the last brace first stores 12 and then closes the object.
            // This goes one call deep.
            step(c);
        } else if (m_value.size() < idLimit) {
            m_value.append(c);
        } else {
            m_valueTooLong = true;
        }
        return;
    case Phase::nested:
        if (m_inString) {
            if (m_escape)
                m_escape = false;
            else if (c == '\\')
                m_escape = true;
            else if (c == '"')
                m_inString = false;
        } else if (c == '"') {
            m_inString = true;
        } else if (c == '{' || c == '[') {
            ++m_depth;
        } else if ((c == '}' || c == ']') && --m_depth == 0) {
            m_phase = Phase::afterValue;
        }
        return;
    case Phase::afterValue:
        if (c == ',')
            m_phase = Phase::key;
        else if (!isSpace(c))
            m_phase = Phase::done;
        return;
    case Phase::done:
        return;
    }
}

std::optional<QByteArray> leadingId(QByteArrayView prefix)
{
    qsizetype at = skipSpace(prefix, 0);
    if (at >= prefix.size() || prefix[at] != '{')
        return std::nullopt;
    at = skipSpace(prefix, at + 1);
    while (at < prefix.size() && prefix[at] == '"') {
        const qsizetype keyEnd = skipString(prefix, at);
        const qsizetype colon = skipSpace(prefix, keyEnd);
        if (colon >= prefix.size() || prefix[colon] != ':')
            return std::nullopt;
        const qsizetype valueStart = skipSpace(prefix, colon + 1);
        // At least one byte must follow the value: {"id":12 gives nothing, since a 3 could come
        // next, while {"id":12, gives 12.
        const qsizetype valueEnd = skipValue(prefix, valueStart);
        // A value that runs to the end of what is there may go on past it.
        if (valueEnd >= prefix.size())
            return std::nullopt;
        if (namesId(prefix.sliced(at, keyEnd - at))) {
            const QByteArrayView value = prefix.sliced(valueStart, valueEnd - valueStart);
            // The first id settles it, whereas objectId takes the last.
            return isIdValue(value) ? std::optional(value.toByteArray()) : std::nullopt;
        }
        at = skipSpace(prefix, valueEnd);
        if (at >= prefix.size() || prefix[at] != ',')
            return std::nullopt;
        at = skipSpace(prefix, at + 1);
    }
    return std::nullopt;
}

std::optional<QByteArray> objectId(QByteArrayView body)
{
    const qsizetype at = skipSpace(body, 0);
    if (at >= body.size() || body[at] != '{')
        return std::nullopt;
    return idOfObjectAt(body, at);
}

QList<std::optional<QByteArray>> batchIds(QByteArrayView body)
{
    QList<std::optional<QByteArray>> ids;
    qsizetype at = skipSpace(body, 0);
    if (at >= body.size() || body[at] != '[')
        return ids;
    at = skipSpace(body, at + 1);
    while (at < body.size() && body[at] != ']') {
        // One entry per element keeps the positions aligned: [{"id":1},5] gives 1 and then
        // nothing. skipValue starts again from the element's first byte, because idOfObjectAt does
        // not report where the object ends.
        ids.append(body[at] == '{' ? idOfObjectAt(body, at) : std::nullopt);
        at = skipSpace(body, skipValue(body, at));
        if (at < body.size() && body[at] == ',')
            at = skipSpace(body, at + 1);
    }
    return ids;
}

} // namespace tavix::MCPRequestIds
