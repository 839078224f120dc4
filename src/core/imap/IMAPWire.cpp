/*
 * Frames IMAP replies into lines and literals, finds where a reply ends, and builds the pieces of
 * commands to send. LineScanner keeps just offsets into a buffer that its caller passes again on
 * each call: ReplyLines runs it over a reply held whole, ReplyReader over one that grows chunk by
 * chunk. Status lines are looked for in lines without a literal, so a message body that looks like
 * "A001 OK" doesn't end a reply. Tokens then reads within one line's text, moving a single
 * position forward.
 */
#include "core/imap/IMAPWire.h"

#include "core/base/DecimalInteger.h"
#include "core/base/Tokens.h"
#include "core/model/MailClientError.h"
#include "platform/NetworkError.h"

#include <QStringList>

#include <algorithm>

namespace tavix::IMAPWire {

std::optional<qint64> parseNumber(QByteArrayView digits)
{
    // "0" passes but "007" doesn't, so a line ending in "{007}" announces no literal and stays
    // plain text.
    if (digits.size() > 1 && digits.front() == '0')
        return std::nullopt;
    return parseDecimalDigits(digits);
}

namespace {

bool startsWithIgnoringCase(QByteArrayView text, QByteArrayView prefix)
{
    return text.size() >= prefix.size() && text.first(prefix.size()).compare(prefix, Qt::CaseInsensitive) == 0;
}

// A literal's announcement at the end of a line: where the line's text ends before it, and the
// byte count.
struct Announcement {
    qsizetype textEnd;
    qint64 count;
};

// "BODY[] {12}" gives textEnd 7 and count 12; a line without a well-formed marker at its end gives
// nothing.
std::optional<Announcement> announcement(QByteArrayView line)
{
    const QByteArrayView trimmed = trimmedSpacesAndTabs(line);
    if (!trimmed.endsWith('}'))
        return std::nullopt;
    const qsizetype open = trimmed.lastIndexOf('{');
    if (open < 0)
        return std::nullopt;
    QByteArrayView digits = trimmed.sliced(open + 1, trimmed.size() - open - 2);
    // "{12+}" is the form of a literal sent without waiting for a go-ahead; its count reads the
    // same.
    if (digits.endsWith('+'))
        digits.chop(1);
    const std::optional<qint64> count = parseNumber(digits);
    if (!count)
        return std::nullopt;
    // `open` counts from the trimmed text, while the scanner cuts the untrimmed line, so the
    // blanks trimmed in front are added back.
    return Announcement{trimmed.data() - line.data() + open, *count};
}

bool isAscii(QByteArrayView bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

} // namespace

void ReadLimits::throwIfAbandoned() const
{
    if (abandoned && abandoned->load(std::memory_order_relaxed))
        throw MailClientError::mapNetworkError(
            NetworkError(NetworkError::Kind::Cancelled, QStringLiteral("The reply was abandoned while it was read")),
            QString());
}

void ReadLimits::checkEntryCount(qsizetype entries) const
{
    // Exactly maxEntries still passes; the next one throws.
    if (entries > maxEntries)
        throw MailClientError::protocolError(
            QStringLiteral("The mail server sent far more in one reply than was asked for."));
}

// `bytes` must begin with the same bytes on each call and may only have grown, since the offsets
// kept here count from its start. "X {3}", CR LF, "abc)", CR LF comes out as "X " with literal
// "abc", then ")" as a line of its own. The views point into `bytes` and last no longer than it
// does.
std::optional<ReplyLine> LineScanner::nextLine(QByteArrayView bytes)
{
    if (!m_pending) {
        // The size is signed, so an empty buffer compares against -2 and ends here too.
        if (m_next > bytes.size() - 2)
            return std::nullopt;
        const qsizetype lineEnd = bytes.indexOf("\r\n", std::max(m_next, m_searchFrom));
        if (lineEnd < 0) {
            // The CR of a CR LF split between chunks may be the last byte.
            m_searchFrom = std::max(m_next, bytes.size() - 1);
            return std::nullopt;
        }
        const QByteArrayView line = bytes.sliced(m_next, lineEnd - m_next);
        const qsizetype after = lineEnd + 2;
        const std::optional<Announcement> literal = announcement(line);
        if (!literal) {
            m_next = after;
            m_searchFrom = after;
            return ReplyLine{line};
        }
        // Remembered across calls, so a literal arriving in many chunks doesn't have its
        // announcing line searched for and parsed again.
        m_pending = Pending{m_next, m_next + literal->textEnd, after, literal->count};
    }
    // A count beyond anything that can arrive only keeps the reply incomplete.
    if (m_pending->count > bytes.size() - m_pending->literalStart)
        return std::nullopt;
    // The count now fits in the bytes held, so the conversions and the sum below can't overflow;
    // the check above subtracts rather than adds for the same reason.
    const Pending pending = *m_pending;
    m_pending.reset();
    m_next = pending.literalStart + qsizetype(pending.count);
    m_searchFrom = m_next;
    return ReplyLine{bytes.sliced(pending.lineStart, pending.textEnd - pending.lineStart),
                     bytes.sliced(pending.literalStart, qsizetype(pending.count))};
}

// For use once no more bytes will come. A literal announced as {10} of which 4 bytes arrived is
// returned with those 4. The position then moves to the end, so a second call gives nothing.
std::optional<ReplyLine> LineScanner::remainder(QByteArrayView bytes)
{
    std::optional<ReplyLine> rest;
    if (m_pending) {
        rest = ReplyLine{bytes.sliced(m_pending->lineStart, m_pending->textEnd - m_pending->lineStart),
                         bytes.sliced(m_pending->literalStart), true};
    } else if (m_next < bytes.size()) {
        rest = ReplyLine{bytes.sliced(m_next), std::nullopt, true};
    }
    m_pending.reset();
    m_next = std::max(m_next, bytes.size());
    m_searchFrom = m_next;
    return rest;
}

ReplyLines::ReplyLines(QByteArrayView reply, const ReadLimits &limits) : m_reply(reply), m_limits(limits) {}

std::optional<ReplyLine> ReplyLines::next()
{
    if (m_done)
        return std::nullopt;
    // Checked once per line, so a literal of whatever size is a single step between two checks.
    m_limits.throwIfAbandoned();
    if (std::optional<ReplyLine> line = m_scanner.nextLine(m_reply))
        return line;
    m_done = true;
    return m_scanner.remainder(m_reply);
}

// True when the handler stopped the scan or the bytes ended exactly at a line's or literal's end;
// false when an unfinished tail is left. Lines that announce a literal are passed over.
bool scanCompleteLines(QByteArrayView reply, const std::function<bool(QByteArrayView line)> &handle)
{
    LineScanner scanner;
    while (const std::optional<ReplyLine> line = scanner.nextLine(reply)) {
        if (!line->literal && !handle(line->text))
            return true;
    }
    return !scanner.remainder(reply);
}

bool Tokens::take(char c)
{
    if (atEnd() || m_text[m_at] != c)
        return false;
    ++m_at;
    return true;
}

// Compares just the word's own length: "UID" is also taken from the front of "UIDNEXT", so what
// follows is the caller's to check. The position moves only on a match.
bool Tokens::takeWord(QByteArrayView word)
{
    if (m_text.size() - m_at < word.size() || m_text.sliced(m_at, word.size()).compare(word, Qt::CaseInsensitive) != 0)
        return false;
    m_at += word.size();
    return true;
}

void Tokens::skipSpaces()
{
    while (take(' ')) {
    }
}

// The stop character itself stays unread. Standing on one gives an empty view and no progress, so
// a loop over this must step past the stop itself.
QByteArrayView Tokens::takeUntil(QByteArrayView stops)
{
    // The stops are a handful of characters, compared in line: a search call per byte cost more
    // than the rest of reading a FETCH record's text.
    const auto isStop = [stops](char c) { return std::find(stops.begin(), stops.end(), c) != stops.end(); };
    const qsizetype start = m_at;
    while (!atEnd() && !isStop(m_text[m_at]))
        ++m_at;
    return m_text.sliced(start, m_at - start);
}

QByteArrayView Tokens::atom()
{
    // Square brackets aren't stops: "BODY[HEADER.FIELDS (DATE)]" yields "BODY[HEADER.FIELDS".
    return takeUntil(" ()\r\n");
}

// Nothing comes back in two cases: without an opening quote the position is unchanged, while an
// unclosed string has used up the text to its end.
std::optional<QByteArray> Tokens::quoted()
{
    if (!take('"'))
        return std::nullopt;
    QByteArray value;
    while (!atEnd()) {
        const char c = m_text[m_at++];
        if (c == '"')
            return value;
        if (c == '\\') {
            if (atEnd())
                break;
            value.append(m_text[m_at++]);
            continue;
        }
        value.append(c);
    }
    return std::nullopt;
}

void Tokens::skipQuoted()
{
    if (!take('"'))
        return;
    while (!atEnd()) {
        const char c = m_text[m_at++];
        if (c == '"')
            return;
        if (c == '\\' && !atEnd())
            ++m_at;
    }
}

// Expects to stand on the opening parenthesis. Quoted strings are stepped over whole, so a
// parenthesis inside one doesn't count: from ("a)" (b)) c it leaves " c". An unclosed list runs to
// the end.
void Tokens::skipList()
{
    qsizetype depth = 0;
    while (!atEnd()) {
        const char c = m_text[m_at];
        if (c == '"') {
            skipQuoted();
            continue;
        }
        ++m_at;
        if (c == '(')
            ++depth;
        else if (c == ')' && --depth <= 0)
            return;
    }
}

std::optional<Status> taggedStatus(QByteArrayView line, QByteArrayView tag)
{
    // An empty tag would otherwise match a line that merely starts with " OK".
    if (tag.isEmpty() || !line.startsWith(tag))
        return std::nullopt;
    // The status words carry their leading space, so tag "A1" doesn't match the line "A10 OK".
    const QByteArrayView rest = line.sliced(tag.size());
    if (startsWithIgnoringCase(rest, " OK"))
        return Status::ok;
    if (startsWithIgnoringCase(rest, " NO"))
        return Status::no;
    if (startsWithIgnoringCase(rest, " BAD"))
        return Status::bad;
    return std::nullopt;
}

bool isGreetingLine(QByteArrayView line)
{
    return startsWithIgnoringCase(line, "* OK") || startsWithIgnoringCase(line, "* PREAUTH")
        || startsWithIgnoringCase(line, "* BYE");
}

bool isContinuationLine(QByteArrayView line)
{
    return line.startsWith('+');
}

// Without a tag the line looked for is the server's greeting, which carries none.
bool taggedStatusPresent(QByteArrayView reply, std::optional<QByteArrayView> tag)
{
    bool found = false;
    scanCompleteLines(reply, [&](QByteArrayView line) {
        found = tag ? taggedStatus(line, *tag).has_value() : isGreetingLine(line);
        return !found;
    });
    return found;
}

// The first NO or BAD under the tag, returned as the whole line with its tag; an OK yields
// nothing.
std::optional<QString> taggedFailureLine(QByteArrayView reply, QByteArrayView tag)
{
    std::optional<QString> failure;
    scanCompleteLines(reply, [&](QByteArrayView line) {
        const std::optional<Status> status = taggedStatus(line, tag);
        if (status == Status::no || status == Status::bad)
            failure = QString::fromUtf8(line);
        return !failure;
    });
    return failure;
}

ReplyReader::ReplyReader(std::optional<QByteArray> tag, bool stopAtContinuation, qsizetype ceiling)
    : m_tag(std::move(tag)), m_stopAtContinuation(stopAtContinuation), m_ceiling(ceiling)
{
}

// Once the state has left `reading`, further chunks are dropped. Bytes that came after the ending
// line in the same chunk stay in the buffer, past the end offset recorded here.
ReplyReader::State ReplyReader::append(QByteArrayView chunk)
{
    if (m_state != State::reading)
        return m_state;
    m_bytes.append(chunk);
    while (const std::optional<ReplyLine> line = m_scanner.nextLine(m_bytes)) {
        // The response goes on after its literal, so m_responsesEnd must not advance here;
        // otherwise half a response would be handed on as whole.
        if (line->literal)
            continue;
        if (m_tag) {
            m_status = taggedStatus(line->text, *m_tag);
            if (m_status)
                m_state = State::complete;
        } else if (isGreetingLine(line->text)) {
            m_state = State::complete;
        }
        if (m_state == State::reading && m_stopAtContinuation && isContinuationLine(line->text))
            m_state = State::continuation;
        if (m_state != State::reading) {
            // Kept as offsets because a view would dangle if the buffer moved.
            m_endingLineStart = line->text.data() - m_bytes.constData();
            m_endingLineEnd = m_scanner.position();
            return m_state;
        }
        m_responsesEnd = m_scanner.position();
    }
    // Reached only when no ending line was found, so a reply that completes in the chunk crossing
    // the ceiling is still accepted.
    if (m_bytes.size() >= m_ceiling)
        m_state = State::tooLarge;
    return m_state;
}

QByteArrayView ReplyReader::endingLine() const
{
    if (m_state != State::complete && m_state != State::continuation)
        return {};
    // Without its CR LF.
    return QByteArrayView(m_bytes).sliced(m_endingLineStart, m_endingLineEnd - m_endingLineStart - 2);
}

// A line break inside an argument would end the command early, and the server would read the rest
// as another command.
bool isSendable(QStringView text)
{
    return std::none_of(text.begin(), text.end(),
                        [](QChar c) { return c == u'\r' || c == u'\n' || c == QChar(u'\0'); });
}

QString escape(QStringView text)
{
    QString escaped = text.toString();
    // Backslashes go first: in the other order, the backslash just put before a quote would itself
    // be doubled, and the quote would close the string.
    escaped.replace(u'\\', QStringLiteral("\\\\"));
    escaped.replace(u'"', QStringLiteral("\\\""));
    return escaped;
}

// Names the kind of value and not its content, so a password doesn't end up in the error text.
QString refusalSentence(Argument argument)
{
    const QString rest = QStringLiteral(" contains a line break or a null character, which cannot be sent to the "
                                        "mail server.");
    switch (argument) {
    case Argument::userName:
        return QStringLiteral("The email address") + rest;
    case Argument::password:
        return QStringLiteral("The password") + rest;
    case Argument::mailboxName:
        return QStringLiteral("The mailbox name") + rest;
    case Argument::text:
        break;
    }
    return QStringLiteral("The command") + rest;
}

Command::Command(QStringView words)
{
    if (!isSendable(words))
        throw MailClientError::protocolError(refusalSentence(Argument::text));
    m_pieces.last() = words.toUtf8();
}

Command &Command::atom(QStringView text)
{
    if (!isSendable(text))
        throw MailClientError::protocolError(refusalSentence(Argument::text));
    m_pieces.last() += ' ' + text.toUtf8();
    return *this;
}

// Empty text counts as ASCII and goes out as "". A literal's count is in UTF-8 bytes, not
// characters: "é" ends the current piece with {2}.
Command &Command::string(QStringView text, Argument argument)
{
    if (!isSendable(text))
        throw MailClientError::protocolError(refusalSentence(argument));
    const QByteArray utf8 = text.toUtf8();
    if (isAscii(utf8)) {
        m_pieces.last() += " \"" + escape(text).toLatin1() + '"';
    } else {
        // Quoted strings are 7-bit (RFC 3501 section 4.3); anything else must travel as a literal.
        m_pieces.last() += " {" + QByteArray::number(utf8.size()) + "}\r\n";
        // Later words are added to this new piece, so they follow the literal's bytes directly, as
        // the protocol expects.
        m_pieces.append(utf8);
    }
    return *this;
}

// Order and duplicates are kept, unlike in uidRanges.
QString uidList(const QList<qint64> &uids)
{
    QStringList numbers;
    numbers.reserve(uids.size());
    for (const qint64 uid : uids)
        numbers.append(QString::number(uid));
    return numbers.join(QLatin1Char(','));
}

// 5, 3, 4, 9, 3 becomes "3:5,9"; an empty list gives an empty string.
QString uidRanges(QList<qint64> uids)
{
    std::sort(uids.begin(), uids.end());
    uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
    QString set;
    for (qsizetype at = 0; at < uids.size();) {
        qsizetype end = at;
        // The values are strictly ascending here, so a larger one follows whenever 1 is added, and
        // the sum can't overflow.
        while (end + 1 < uids.size() && uids[end + 1] == uids[end] + 1)
            ++end;
        if (!set.isEmpty())
            set += QLatin1Char(',');
        set += QString::number(uids[at]);
        if (end > at)
            set += QLatin1Char(':') + QString::number(uids[end]);
        at = end + 1;
    }
    return set;
}

QList<QByteArray> Command::pieces() const
{
    // The closing CR LF goes on a copy, so the command can still be extended and asked for its
    // pieces again. After a final literal it follows the contents and isn't part of the announced
    // count.
    QList<QByteArray> pieces = m_pieces;
    pieces.last() += "\r\n";
    return pieces;
}

} // namespace tavix::IMAPWire
