#include "core/imap/IMAPResponseParsers.h"

#include "core/base/DecimalInteger.h"
#include "core/base/TextSemantics.h"

#include <algorithm>
#include <array>
#include <limits>

namespace tavix {
namespace {

bool isAsciiDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

bool isAsciiDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isSpaceOrTab(QChar c)
{
    return c == u' ' || c == u'\t';
}

QStringView trimmedSpacesAndTabs(QStringView text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isSpaceOrTab(text[start]))
        ++start;
    while (end > start && isSpaceOrTab(text[end - 1]))
        --end;
    return text.sliced(start, end - start);
}

// A run of ASCII digits as a count; nothing when it does not fit 64 bits.
std::optional<qint64> digitCount(QByteArrayView digits)
{
    qint64 value = 0;
    for (const char c : digits) {
        const int digit = c - '0';
        if (value > (std::numeric_limits<qint64>::max() - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

qsizetype skipWhile(QStringView text, qsizetype at, bool (*accept)(QChar))
{
    while (at < text.size() && accept(text[at]))
        ++at;
    return at;
}

bool isWhitespace(QChar c)
{
    return c.isSpace();
}

bool isNotWhitespace(QChar c)
{
    return !c.isSpace();
}

bool isDigitChar(QChar c)
{
    return isAsciiDigit(c);
}

// The digits of the first "[KEYWORD" + whitespace + digits + "]" in the text, any letter case.
std::optional<QStringView> responseCodeNumber(QStringView text, QStringView keyword)
{
    for (qsizetype at = 0; (at = text.indexOf(keyword, at, Qt::CaseInsensitive)) >= 0; ++at) {
        if (at == 0 || text[at - 1] != u'[')
            continue;
        const qsizetype spaceEnd = skipWhile(text, at + keyword.size(), isWhitespace);
        if (spaceEnd == at + keyword.size())
            continue;
        const qsizetype digitsEnd = skipWhile(text, spaceEnd, isDigitChar);
        if (digitsEnd == spaceEnd || digitsEnd >= text.size() || text[digitsEnd] != u']')
            continue;
        return text.sliced(spaceEnd, digitsEnd - spaceEnd);
    }
    return std::nullopt;
}

// Skips a quoted string starting at its opening quote; returns the position after it.
qsizetype skipQuoted(QByteArrayView text, qsizetype at)
{
    for (++at; at < text.size(); ++at) {
        if (text[at] == '\\')
            ++at;
        else if (text[at] == '"')
            return at + 1;
    }
    return text.size();
}

// Skips a parenthesised list starting at its "("; returns the position after its ")".
qsizetype skipList(QByteArrayView text, qsizetype at)
{
    int depth = 0;
    while (at < text.size()) {
        const char c = text[at];
        if (c == '"') {
            at = skipQuoted(text, at);
            continue;
        }
        if (c == '(')
            ++depth;
        else if (c == ')' && --depth == 0)
            return at + 1;
        ++at;
    }
    return at;
}

// Names each literal of a record by the item whose value holds it. `meta` is the record's text
// without literals; `cuts` are the offsets in it where the literals stood. Items are name and value
// in turn; a name such as "BODY[HEADER.FIELDS (DATE FROM)]<0>" may hold spaces and lists between
// its brackets.
QStringList literalItemNames(QByteArrayView meta, const QList<qsizetype> &cuts)
{
    QStringList names;
    names.reserve(cuts.size());
    qsizetype at = 0;
    while (names.size() < cuts.size()) {
        while (at < meta.size() && meta[at] == ' ')
            ++at;
        const qsizetype nameStart = at;
        const qsizetype nextCut = cuts[names.size()];
        int brackets = 0;
        while (at < meta.size() && at != nextCut) {
            const char c = meta[at];
            if (c == '[')
                ++brackets;
            else if (c == ']')
                brackets = std::max(0, brackets - 1);
            else if (brackets == 0 && (c == ' ' || c == '(' || c == '"'))
                break;
            ++at;
        }
        const QString name = QString::fromUtf8(meta.sliced(nameStart, at - nameStart));
        if (at < meta.size() && at != nextCut && meta[at] == ' ')
            ++at;
        // The value: a literal standing right here, a list, a quoted string or an atom.
        if (at != nextCut && at < meta.size()) {
            if (meta[at] == '(') {
                at = skipList(meta, at);
            } else if (meta[at] == '"') {
                at = skipQuoted(meta, at);
            } else {
                while (at < meta.size() && meta[at] != ' ' && at != nextCut)
                    ++at;
            }
        }
        while (names.size() < cuts.size() && cuts[names.size()] <= at)
            names.append(name);
        if (at >= meta.size() && names.size() < cuts.size()) {
            // Literals beyond the end of the text can only follow the last name.
            while (names.size() < cuts.size())
                names.append(name);
        }
    }
    return names;
}

} // namespace

std::optional<QByteArray> FetchRecord::literal(QStringView itemPrefix) const
{
    for (qsizetype i = 0; i < literals.size() && i < literalItems.size(); ++i) {
        if (literalItems[i].startsWith(itemPrefix, Qt::CaseInsensitive))
            return literals[i];
    }
    return std::nullopt;
}

namespace IMAPWire {

QList<qint64> parseUIDs(QStringView replyText)
{
    QList<qint64> uids;
    for (const QStringView rawLine : replyText.split(u"\r\n")) {
        const QStringView line = trimmedSpacesAndTabs(rawLine);
        if (!line.startsWith(u"* SEARCH", Qt::CaseInsensitive))
            continue;
        qsizetype at = 8;
        while (at < line.size()) {
            at = skipWhile(line, at, [](QChar c) { return isSpaceOrTab(c); });
            const qsizetype end = skipWhile(line, at, [](QChar c) { return !isSpaceOrTab(c); });
            if (end > at) {
                if (const std::optional<qint64> uid = parseDecimalInteger(line.sliced(at, end - at)))
                    uids.append(*uid);
            }
            at = end;
        }
    }
    return uids;
}

std::optional<qint64> parseUIDValue(QStringView meta)
{
    for (qsizetype at = 0; (at = meta.indexOf(u"UID ", at)) >= 0; ++at) {
        const qsizetype digits = at + 4;
        const qsizetype end = skipWhile(meta, digits, isDigitChar);
        if (end > digits)
            return parseDecimalInteger(meta.sliced(digits, end - digits));
    }
    return std::nullopt;
}

QList<FetchRecord> parseFetchRecords(QByteArrayView reply)
{
    QList<FetchRecord> records;
    const qsizetype size = reply.size();
    qsizetype at = 0;
    while ((at = reply.indexOf('(', at)) >= 0) {
        ++at;
        QByteArray meta;
        QList<QByteArray> literals;
        QList<qsizetype> cuts;
        int depth = 1;
        bool quoted = false;
        while (depth >= 1 && at < size) {
            const char c = reply[at];
            if (quoted) {
                if (c == '"') {
                    quoted = false;
                } else if (c == '\\') {
                    if (at + 1 >= size) {
                        meta += c;
                        at = size;
                        break;
                    }
                    meta += c;
                    ++at;
                    meta += reply[at];
                    ++at;
                    continue;
                }
                meta += c;
                ++at;
                continue;
            }
            if (c == '{') {
                qsizetype digitsEnd = at + 1;
                while (digitsEnd < size && isAsciiDigit(reply[digitsEnd]))
                    ++digitsEnd;
                const std::optional<qint64> count = digitsEnd > at + 1 && digitsEnd < size && reply[digitsEnd] == '}'
                    ? digitCount(reply.sliced(at + 1, digitsEnd - at - 1))
                    : std::nullopt;
                if (count) {
                    qsizetype start = digitsEnd + 1;
                    if (start + 1 < size && reply[start] == '\r' && reply[start + 1] == '\n')
                        start += 2;
                    const qsizetype length = std::min<qint64>(*count, size - start);
                    cuts.append(meta.size());
                    literals.append(reply.sliced(start, length).toByteArray());
                    at = start + length;
                    continue;
                }
            } else if (c == '"') {
                quoted = true;
            } else if (c == '(') {
                ++depth;
            } else if (c == ')') {
                if (--depth == 0) {
                    ++at;
                    break;
                }
            }
            meta += c;
            ++at;
        }
        FetchRecord record;
        record.literalItems = literalItemNames(meta, cuts);
        record.meta = QString::fromUtf8(meta);
        record.uid = parseUIDValue(record.meta);
        record.literals = std::move(literals);
        records.append(std::move(record));
    }
    return records;
}

AddressPair parseAddressRaw(QStringView value)
{
    const QString trimmed = text::trimmedWhitespaceAndNewlines(value);
    // The first "<", at least one character other than ">", then ">".
    for (qsizetype open = 0; (open = trimmed.indexOf(u'<', open)) >= 0; ++open) {
        const qsizetype close = trimmed.indexOf(u'>', open + 1);
        if (close < 0)
            break;
        if (close == open + 1)
            continue;
        const QString address =
            text::lowercased(text::trimmedWhitespaceAndNewlines(QStringView(trimmed).sliced(open + 1, close - open - 1)));
        const QString rest = trimmed.first(open) + QStringView(trimmed).sliced(close + 1);
        qsizetype start = 0;
        qsizetype end = rest.size();
        const auto isTrimmed = [](QChar c) { return c == u' ' || c == u'\t' || c == u'"'; };
        while (start < end && isTrimmed(rest[start]))
            ++start;
        while (end > start && isTrimmed(rest[end - 1]))
            --end;
        const QString name = rest.sliced(start, end - start);
        return AddressPair{name.isEmpty() ? address : name, address};
    }
    return AddressPair{trimmed, trimmed};
}

QList<QByteArray> extractLiterals(QByteArrayView reply)
{
    // Markers are ASCII, so finding them in the bytes is finding them in the decoded text.
    const QByteArrayView head = reply.first(std::min<qsizetype>(reply.size(), 65'536));
    QList<QByteArrayView> markers;
    for (qsizetype at = 0; at < head.size();) {
        if (head[at] != '{') {
            ++at;
            continue;
        }
        qsizetype end = at + 1;
        while (end < head.size() && isAsciiDigit(head[end]))
            ++end;
        if (end > at + 1 && end + 2 < head.size() && head[end] == '}' && head[end + 1] == '\r' && head[end + 2] == '\n') {
            markers.append(head.sliced(at, end + 3 - at));
            at = end + 3;
        } else {
            ++at;
        }
    }

    QList<QByteArray> literals;
    qsizetype searchFrom = 0;
    for (const QByteArrayView marker : markers) {
        const std::optional<qint64> count = digitCount(marker.sliced(1, marker.size() - 4));
        if (!count)
            continue;
        const qsizetype found = reply.indexOf(marker, searchFrom);
        if (found < 0)
            continue;
        const qsizetype start = found + marker.size();
        if (*count > reply.size() - start)
            continue;
        literals.append(reply.sliced(start, *count).toByteArray());
        searchFrom = start + *count;
    }
    return literals;
}

bool containsMailboxChange(QStringView text)
{
    static const std::array<QLatin1String, 4> words{QLatin1String("EXISTS"), QLatin1String("EXPUNGE"),
                                                    QLatin1String("RECENT"), QLatin1String("FETCH")};
    for (const QStringView line : text.split(u"\r\n")) {
        if (!line.startsWith(u"* "))
            continue;
        const QString upper = text::uppercased(line);
        if (std::any_of(words.begin(), words.end(), [&](QLatin1String word) { return upper.contains(word); }))
            return true;
    }
    return false;
}

std::optional<quint32> parseUIDValidity(QStringView replyText)
{
    const std::optional<QStringView> digits = responseCodeNumber(replyText, u"UIDVALIDITY");
    if (!digits)
        return std::nullopt;
    const std::optional<qint64> value = parseDecimalInteger(*digits);
    if (!value || *value > std::numeric_limits<quint32>::max())
        return std::nullopt;
    return static_cast<quint32>(*value);
}

std::optional<qint64> parseUIDNext(QStringView replyText)
{
    const std::optional<QStringView> digits = responseCodeNumber(replyText, u"UIDNEXT");
    return digits ? parseDecimalInteger(*digits) : std::nullopt;
}

std::optional<qint64> parseCopyUIDDestination(QStringView replyText)
{
    const QStringView keyword = u"COPYUID";
    for (qsizetype at = 0; (at = replyText.indexOf(keyword, at, Qt::CaseInsensitive)) >= 0; ++at) {
        if (at == 0 || replyText[at - 1] != u'[')
            continue;
        // Whitespace, validity digits, whitespace, source set, whitespace, destination set and "]".
        qsizetype p = at + keyword.size();
        qsizetype next = skipWhile(replyText, p, isWhitespace);
        if (next == p)
            continue;
        p = next;
        next = skipWhile(replyText, p, isDigitChar);
        if (next == p)
            continue;
        p = next;
        next = skipWhile(replyText, p, isWhitespace);
        if (next == p)
            continue;
        p = next;
        next = skipWhile(replyText, p, isNotWhitespace);
        if (next == p)
            continue;
        p = next;
        next = skipWhile(replyText, p, isWhitespace);
        if (next == p)
            continue;
        p = next;
        const qsizetype runEnd = skipWhile(replyText, p, isNotWhitespace);
        // The set is as long as it can be and still be followed by "]".
        const qsizetype close = replyText.sliced(p, runEnd - p).lastIndexOf(u']');
        if (close < 1)
            continue;
        for (const QStringView piece : replyText.sliced(p, close).split(u',')) {
            for (const QStringView part : piece.split(u':', Qt::SkipEmptyParts))
                return parseDecimalInteger(part);
        }
        return std::nullopt;
    }
    return std::nullopt;
}

MessageFlags flags(QStringView meta)
{
    const QString upper = text::uppercased(meta);
    QStringView list = upper;
    const qsizetype flagsAt = upper.indexOf(u"FLAGS");
    const qsizetype open = flagsAt < 0 ? -1 : upper.indexOf(u'(', flagsAt);
    const qsizetype close = open < 0 ? -1 : upper.indexOf(u')', open);
    if (close >= 0)
        list = QStringView(upper).sliced(open, close - open + 1);
    return MessageFlags{list.contains(u"\\SEEN"), list.contains(u"\\FLAGGED")};
}

bool isMissingUIDError(QStringView failureText)
{
    static const std::array<QLatin1String, 8> phrases{
        QLatin1String("no matching"),        QLatin1String("nonexistent"),
        QLatin1String("invalid messageset"), QLatin1String("invalid message set"),
        QLatin1String("the specified message set is invalid"),
        QLatin1String("expunged"),           QLatin1String("no such message"),
        QLatin1String("could not be found")};
    const QString lower = text::lowercased(failureText);
    return std::any_of(phrases.begin(), phrases.end(), [&](QLatin1String phrase) { return lower.contains(phrase); });
}

} // namespace IMAPWire
} // namespace tavix
