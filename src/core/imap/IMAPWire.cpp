#include "core/imap/IMAPWire.h"

#include "core/base/DecimalInteger.h"
#include "core/base/Tokens.h"
#include "core/model/MailClientError.h"

#include <algorithm>
#include <limits>

namespace tavix::IMAPWire {
namespace {

// Digits only, no sign and no leading zero (but "0" itself), within the signed 64-bit range.
std::optional<qint64> plainDecimal(QByteArrayView digits)
{
    if (digits.size() > 1 && digits.front() == '0')
        return std::nullopt;
    return parseDecimalDigits(digits);
}

bool startsWithIgnoringCase(QByteArrayView text, QByteArrayView prefix)
{
    return text.size() >= prefix.size() && text.first(prefix.size()).compare(prefix, Qt::CaseInsensitive) == 0;
}

bool isAscii(QByteArrayView bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

} // namespace

std::optional<qint64> literalByteCount(QByteArrayView line)
{
    const QByteArrayView trimmed = trimmedSpacesAndTabs(line);
    if (!trimmed.endsWith('}'))
        return std::nullopt;
    const qsizetype open = trimmed.lastIndexOf('{');
    if (open < 0)
        return std::nullopt;
    QByteArrayView count = trimmed.sliced(open + 1, trimmed.size() - open - 2);
    if (count.endsWith('+'))
        count.chop(1);
    return plainDecimal(count);
}

std::optional<QByteArrayView> LineScanner::nextLine(QByteArrayView bytes)
{
    for (;;) {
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
        if (const std::optional<qint64> count = literalByteCount(line)) {
            // A count beyond anything that can arrive only keeps the reply incomplete.
            const qsizetype room = std::numeric_limits<qsizetype>::max() - after;
            m_next = *count > room ? std::numeric_limits<qsizetype>::max() : after + qsizetype(*count);
            m_searchFrom = m_next;
            continue;
        }
        m_next = after;
        m_searchFrom = after;
        return line;
    }
}

bool scanCompleteLines(QByteArrayView reply, const std::function<bool(QByteArrayView line)> &handle)
{
    LineScanner scanner;
    while (const std::optional<QByteArrayView> line = scanner.nextLine(reply)) {
        if (!handle(*line))
            return true;
    }
    return scanner.position() == reply.size();
}

std::optional<Status> taggedStatus(QByteArrayView line, QByteArrayView tag)
{
    if (tag.isEmpty() || !line.startsWith(tag))
        return std::nullopt;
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

bool taggedStatusPresent(QByteArrayView reply, std::optional<QByteArrayView> tag)
{
    bool found = false;
    scanCompleteLines(reply, [&](QByteArrayView line) {
        found = tag ? taggedStatus(line, *tag).has_value() : isGreetingLine(line);
        return !found;
    });
    return found;
}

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

ReplyReader::State ReplyReader::append(QByteArrayView chunk)
{
    if (m_state != State::reading)
        return m_state;
    m_bytes.append(chunk);
    while (const std::optional<QByteArrayView> line = m_scanner.nextLine(m_bytes)) {
        if (m_tag) {
            m_status = taggedStatus(*line, *m_tag);
            if (m_status)
                m_state = State::complete;
        } else if (isGreetingLine(*line)) {
            m_state = State::complete;
        }
        if (m_state == State::reading && m_stopAtContinuation && isContinuationLine(*line))
            m_state = State::continuation;
        if (m_state != State::reading) {
            m_endingLineStart = line->data() - m_bytes.constData();
            m_endingLineEnd = m_scanner.position();
            return m_state;
        }
    }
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

bool isSendable(QStringView text)
{
    return std::none_of(text.begin(), text.end(),
                        [](QChar c) { return c == u'\r' || c == u'\n' || c == QChar(u'\0'); });
}

QString escape(QStringView text)
{
    QString escaped = text.toString();
    escaped.replace(u'\\', QStringLiteral("\\\\"));
    escaped.replace(u'"', QStringLiteral("\\\""));
    return escaped;
}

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
        m_pieces.append(utf8);
    }
    return *this;
}

QList<QByteArray> Command::pieces() const
{
    QList<QByteArray> pieces = m_pieces;
    pieces.last() += "\r\n";
    return pieces;
}

} // namespace tavix::IMAPWire
