#include "core/imap/IMAPResponseParsers.h"

#include "core/base/DecimalInteger.h"
#include "core/base/TextSemantics.h"
#include "core/base/Tokens.h"
#include "core/mime/AddressList.h"

#include <algorithm>
#include <array>
#include <limits>

namespace tavix {
namespace {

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

// The digits of the first "[KEYWORD" + whitespace + digits + "]" in the text, any letter case.
std::optional<QStringView> responseCodeNumber(QStringView text, QStringView keyword)
{
    for (qsizetype at = 0; (at = text.indexOf(keyword, at, Qt::CaseInsensitive)) >= 0; ++at) {
        if (at == 0 || text[at - 1] != u'[')
            continue;
        const qsizetype spaceEnd = skipWhile(text, at + keyword.size(), isWhitespace);
        if (spaceEnd == at + keyword.size())
            continue;
        const qsizetype digitsEnd = skipWhile(text, spaceEnd, isAsciiDigit);
        if (digitsEnd == spaceEnd || digitsEnd >= text.size() || text[digitsEnd] != u']')
            continue;
        return text.sliced(spaceEnd, digitsEnd - spaceEnd);
    }
    return std::nullopt;
}

// Names each literal of a record by the item whose value holds it. `meta` is the record's text
// without literals; `cuts` are the offsets in it where the literals stood. Items are name and value
// in turn; a name such as "BODY[HEADER.FIELDS (DATE FROM)]<0>" may hold spaces and lists between
// its brackets.
QStringList literalItemNames(QByteArrayView meta, const QList<qsizetype> &cuts)
{
    QStringList names;
    names.reserve(cuts.size());
    IMAPWire::Tokens tokens(meta);
    while (names.size() < cuts.size()) {
        tokens.skipSpaces();
        const qsizetype nameStart = tokens.position();
        const qsizetype nextCut = cuts[names.size()];
        int brackets = 0;
        while (!tokens.atEnd() && tokens.position() != nextCut) {
            const char c = tokens.peek();
            if (c == '[')
                ++brackets;
            else if (c == ']')
                brackets = std::max(0, brackets - 1);
            else if (brackets == 0 && (c == ' ' || c == '(' || c == '"'))
                break;
            tokens.skip();
        }
        const QString name = QString::fromUtf8(meta.sliced(nameStart, tokens.position() - nameStart));
        if (tokens.position() != nextCut)
            tokens.take(' ');
        // The value: a literal standing right here, a list, a quoted string or an atom.
        if (tokens.position() != nextCut) {
            if (tokens.peek() == '(') {
                tokens.skipList();
            } else if (tokens.peek() == '"') {
                tokens.skipQuoted();
            } else {
                while (!tokens.atEnd() && tokens.peek() != ' ' && tokens.position() != nextCut)
                    tokens.skip();
            }
        }
        // Literals beyond the end of the text can only follow the last name.
        while (names.size() < cuts.size() && (cuts[names.size()] <= tokens.position() || tokens.atEnd()))
            names.append(name);
    }
    return names;
}

// Hands each whole decimal number of every "* SEARCH" line (any letter case) to `take`, in order;
// other pieces, such as a modifier list, are skipped.
template<typename Take>
void forEachSearchedNumber(QByteArrayView reply, const IMAPWire::ReadLimits &limits, Take take)
{
    IMAPWire::ReplyLines lines(reply, limits);
    while (const std::optional<IMAPWire::ReplyLine> line = lines.next()) {
        IMAPWire::Tokens tokens(line->text);
        while (tokens.take(' ') || tokens.take('\t')) {
        }
        if (!tokens.takeWord("* SEARCH"))
            continue;
        while (!tokens.atEnd()) {
            const QByteArrayView piece = tokens.takeUntil(" \t");
            if (const std::optional<qint64> uid = IMAPWire::parseNumber(piece))
                take(*uid);
            tokens.skip();
        }
    }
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

QList<qint64> parseUIDs(QByteArrayView reply, const ReadLimits &limits)
{
    QList<qint64> uids;
    forEachSearchedNumber(reply, limits, [&uids](qint64 uid) { uids.append(uid); });
    return uids;
}

QList<qint64> parseUIDsAmong(QByteArrayView reply, const QSet<qint64> &asked, const ReadLimits &limits)
{
    QList<qint64> uids;
    QSet<qint64> listed;
    qsizetype entries = 0;
    forEachSearchedNumber(reply, limits, [&](qint64 uid) {
        limits.checkEntryCount(++entries);
        if (asked.contains(uid) && !listed.contains(uid)) {
            listed.insert(uid);
            uids.append(uid);
        }
    });
    return uids;
}

std::optional<qint64> parseUIDValue(QStringView meta)
{
    for (qsizetype at = 0; (at = meta.indexOf(u"UID ", at)) >= 0; ++at) {
        const qsizetype digits = at + 4;
        const qsizetype end = skipWhile(meta, digits, isAsciiDigit);
        if (end > digits)
            return parseDecimalInteger(meta.sliced(digits, end - digits));
    }
    return std::nullopt;
}

namespace {

// Hands each record to `take` as soon as its list closes, so a walk keeps only the records its
// caller keeps. `literalBytes` turns each literal's view of the reply into the record's bytes.
template <typename LiteralBytes, typename Take>
void forEachRecord(QByteArrayView reply, const ReadLimits &limits, LiteralBytes literalBytes, Take take)
{
    // The record being read: its text so far, its literals and where they stood in the text.
    struct Open {
        QByteArray meta;
        QList<QByteArray> literals;
        QList<qsizetype> cuts;
        qsizetype depth = 1;
    };
    std::optional<Open> open;
    qsizetype entries = 0;
    const auto close = [&] {
        limits.checkEntryCount(++entries);
        limits.throwIfAbandoned();
        FetchRecord record;
        record.literalItems = literalItemNames(open->meta, open->cuts);
        record.meta = QString::fromUtf8(open->meta);
        record.uid = parseUIDValue(record.meta);
        record.literals = std::move(open->literals);
        open.reset();
        take(std::move(record));
    };

    ReplyLines lines(reply, limits);
    while (const std::optional<ReplyLine> line = lines.next()) {
        const QByteArrayView text = line->text;
        Tokens tokens(text);
        // Where the part of the line that belongs to the open record starts: everything from there
        // to the record's closing parenthesis, or to the line's end, is its text.
        qsizetype segment = 0;
        while (!tokens.atEnd()) {
            if (!open) {
                const qsizetype list = text.indexOf('(', tokens.position());
                if (list < 0)
                    break;
                // Nothing is reserved for the text ahead: a line of a million empty lists would
                // reserve the rest of the line a million times.
                open.emplace();
                tokens = Tokens(text, list + 1);
                segment = list + 1;
                continue;
            }
            tokens.takeUntil("\"()");
            if (tokens.peek() == '"')
                tokens.skipQuoted();
            else if (tokens.take('('))
                ++open->depth;
            else if (tokens.take(')') && --open->depth == 0) {
                open->meta += text.sliced(segment, tokens.position() - 1 - segment);
                close();
                continue;
            }
        }
        if (!open)
            continue;
        open->meta += text.sliced(segment);
        if (line->literal) {
            limits.checkEntryCount(++entries);
            open->cuts.append(open->meta.size());
            open->literals.append(literalBytes(*line->literal));
        } else if (!line->cutShort) {
            // A list that runs on past its line keeps the line break in its text.
            open->meta += "\r\n";
        }
    }
    if (open)
        close();
}

QByteArray copiedLiteral(QByteArrayView literal)
{
    return literal.toByteArray();
}

// Every literal the reading hands out lies inside the reply's bytes.
QByteArray sharedLiteral(QByteArrayView literal)
{
    return QByteArray::fromRawData(literal.data(), literal.size());
}

} // namespace

QList<FetchRecord> parseFetchRecords(QByteArrayView reply, const ReadLimits &limits)
{
    QList<FetchRecord> records;
    forEachRecord(reply, limits, copiedLiteral, [&records](FetchRecord &&record) { records.append(std::move(record)); });
    return records;
}

QList<FetchRecord> parseFetchRecordsSharing(const QByteArray &reply, const ReadLimits &limits)
{
    QList<FetchRecord> records;
    forEachRecord(reply, limits, sharedLiteral, [&records](FetchRecord &&record) { records.append(std::move(record)); });
    return records;
}

void forEachFetchRecordSharing(const QByteArray &reply, const ReadLimits &limits,
                               const std::function<void(FetchRecord &&)> &take)
{
    forEachRecord(reply, limits, sharedLiteral, take);
}

std::optional<UnnamedLiterals> unnamedLiterals(QByteArrayView reply, const ReadLimits &limits)
{
    std::optional<QByteArrayView> shortest;
    std::optional<QByteArrayView> longest;
    qsizetype count = 0;
    ReplyLines lines(reply, limits);
    while (const std::optional<ReplyLine> line = lines.next()) {
        if (!line->literal || line->cutShort)
            continue;
        ++count;
        // The first of equally long ones, as the server sent them.
        if (!shortest || line->literal->size() < shortest->size())
            shortest = line->literal;
        if (!longest || line->literal->size() > longest->size())
            longest = line->literal;
    }
    if (!shortest)
        return std::nullopt;
    UnnamedLiterals found{shortest->toByteArray(), std::nullopt};
    if (count >= 2)
        found.longest = longest->toByteArray();
    return found;
}

AddressPair parseAddressRaw(QStringView value)
{
    const QString trimmed = text::trimmedWhitespaceAndNewlines(value);
    const auto mailbox = AddressList::receivedMailbox(trimmed);
    if (!mailbox)
        return AddressPair{trimmed, trimmed};
    const QString address = mailbox->angleBracketed ? text::lowercased(mailbox->address) : mailbox->address;
    return AddressPair{mailbox->displayName.isEmpty() ? address : mailbox->displayName, address};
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

std::optional<qint64> parseHighestModSeq(QStringView replyText)
{
    const std::optional<QStringView> digits = responseCodeNumber(replyText, u"HIGHESTMODSEQ");
    return digits ? parseDecimalInteger(*digits) : std::nullopt;
}

std::optional<QSet<QString>> parseCapabilities(QStringView replyText)
{
    for (const QStringView line : replyText.split(u"\r\n")) {
        QStringView names;
        if (line.startsWith(u"* CAPABILITY ", Qt::CaseInsensitive)) {
            names = line.sliced(13);
        } else {
            const qsizetype code = line.indexOf(u"[CAPABILITY ", 0, Qt::CaseInsensitive);
            if (code < 0)
                continue;
            const qsizetype end = line.indexOf(u']', code);
            if (end < 0)
                continue;
            names = line.sliced(code + 12, end - code - 12);
        }
        QSet<QString> capabilities;
        for (const QStringView name : names.split(u' ', Qt::SkipEmptyParts))
            capabilities.insert(text::uppercased(name));
        if (!capabilities.isEmpty())
            return capabilities;
    }
    return std::nullopt;
}

std::optional<qint64> parseCopyUIDDestination(QStringView replyText)
{
    const QStringView keyword = u"COPYUID";
    for (qsizetype at = 0; (at = replyText.indexOf(keyword, at, Qt::CaseInsensitive)) >= 0; ++at) {
        if (at == 0 || replyText[at - 1] != u'[')
            continue;
        // Whitespace, validity digits, whitespace, source set, whitespace, destination set and "]".
        qsizetype p = at + keyword.size();
        // Moves past a run of at least one character the test accepts.
        const auto step = [&](bool (*accepts)(QChar)) {
            const qsizetype next = skipWhile(replyText, p, accepts);
            const bool moved = next != p;
            p = next;
            return moved;
        };
        if (!step(isWhitespace) || !step(isAsciiDigit) || !step(isWhitespace) || !step(isNotWhitespace)
            || !step(isWhitespace))
            continue;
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
    static const std::array<QLatin1String, 10> phrases{
        QLatin1String("no matching"),        QLatin1String("nonexistent"),
        QLatin1String("invalid messageset"), QLatin1String("invalid message set"),
        QLatin1String("the specified message set is invalid"),
        QLatin1String("expunged"),           QLatin1String("no such message"),
        QLatin1String("could not be found"), QLatin1String("expungeissued"),
        QLatin1String("no longer exist")};
    const QString lower = text::lowercased(failureText);
    return std::any_of(phrases.begin(), phrases.end(), [&](QLatin1String phrase) { return lower.contains(phrase); });
}

} // namespace IMAPWire
} // namespace tavix
