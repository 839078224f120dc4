#include "core/mime/AddressList.h"

#include "core/base/Tokens.h"

#include <QVarLengthArray>

namespace tavix::AddressList {

namespace {

constexpr qsizetype maxLocalPart = 64;  // RFC 5321 4.5.3.1.1
constexpr qsizetype maxDomain = 253;
constexpr qsizetype maxLabel = 63;

bool isSpace(QChar c)
{
    return c.isSpace();
}

bool isAtext(QChar c)
{
    return isAsciiLetterOrDigit(c) || QStringView(u"!#$%&'*+-/=?^_`{|}~").contains(c);
}

bool validDotAtom(QStringView text)
{
    if (text.isEmpty() || text.startsWith(u'.') || text.endsWith(u'.') || text.contains(u".."))
        return false;
    for (const QChar c : text)
        if (c != u'.' && !isAtext(c))
            return false;
    return true;
}

// A character a quoted local part may hold, bare or after a backslash: printable ASCII except the
// angle brackets, which would close the envelope's "<...>" early whatever the quoting.
bool isQuotable(char16_t u)
{
    return u >= 0x20 && u <= 0x7e && u != '<' && u != '>';
}

bool validQuotedLocal(QStringView text)
{
    if (text.size() < 2 || !text.startsWith(u'"') || !text.endsWith(u'"'))
        return false;
    for (qsizetype i = 1; i < text.size() - 1; ++i) {
        const char16_t u = text[i].unicode();
        if (!isQuotable(u) || u == '"')
            return false;
        if (u == '\\' && (++i >= text.size() - 1 || !isQuotable(text[i].unicode())))
            return false;
    }
    return true;
}

bool validDomain(QStringView domain)
{
    if (domain.isEmpty() || domain.size() > maxDomain)
        return false;
    qsizetype labels = 0;
    QStringView last;
    for (const QStringView label : domain.tokenize(u'.')) {
        if (label.isEmpty() || label.size() > maxLabel || label.startsWith(u'-') || label.endsWith(u'-'))
            return false;
        for (const QChar c : label)
            if (c != u'-' && !isAsciiLetterOrDigit(c))
                return false;
        ++labels;
        last = label;
    }
    if (labels < 2 || last.size() < 2)
        return false;
    // A numeric last label is an IP address or a typo, not a host name.
    for (const QChar c : last)
        if (!c.isDigit())
            return true;
    return false;
}

// Replaces comments outside quoted strings by a space; an unclosed one runs to the end. When
// asked, `firstComment` receives the first comment that is not blank, escapes undone and white
// space collapsed.
QString withoutComments(QStringView text, QString *firstComment = nullptr)
{
    // Without a "(" there is no comment, and every character is kept as it is.
    if (!text.contains(u'('))
        return text.toString();
    QString out;
    out.reserve(text.size());
    QString comment;
    const auto endComment = [&] {
        if (firstComment && firstComment->isEmpty())
            *firstComment = comment.simplified();
        comment.clear();
    };
    bool quoted = false;
    int depth = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (depth > 0) {
            if (c == u'\\') {
                if (++i < text.size() && firstComment)
                    comment.append(text[i]);
                continue;
            }
            if (c == u'(')
                ++depth;
            else if (c == u')' && --depth == 0) {
                out.append(u' ');
                endComment();
                continue;
            }
            if (firstComment)
                comment.append(c);
            continue;
        }
        if (quoted) {
            out.append(c);
            if (c == u'\\' && i + 1 < text.size())
                out.append(text[++i]);
            else if (c == u'"')
                quoted = false;
            continue;
        }
        if (c == u'(')
            depth = 1;
        else {
            if (c == u'"')
                quoted = true;
            out.append(c);
        }
    }
    if (depth > 0)
        endComment();
    return out;
}

// A display name: quoted strings unquoted, runs of white space made one space.
QString decodedPhrase(QStringView text)
{
    QString out;
    out.reserve(text.size());
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'"') {
            quoted = !quoted;
            continue;
        }
        if (quoted && c == u'\\' && i + 1 < text.size()) {
            out.append(text[++i]);
            continue;
        }
        out.append(isSpace(c) ? QChar(u' ') : c);
    }
    return out.simplified();
}

// Index of `wanted` outside quoted strings, from `from`; -1 when there is none.
qsizetype indexOutsideQuotes(QStringView text, QChar wanted, qsizetype from = 0)
{
    bool quoted = false;
    for (qsizetype i = from; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted && c == u'\\') {
            ++i;
            continue;
        }
        if (c == u'"')
            quoted = !quoted;
        else if (!quoted && c == wanted)
            return i;
    }
    return -1;
}

// Words separated by white space outside quoted strings.
QList<QStringView> wordsOutsideQuotes(QStringView text)
{
    QList<QStringView> words;
    qsizetype start = -1;
    bool quoted = false;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        const bool end = i == text.size();
        const QChar c = end ? QChar(u' ') : text[i];
        if (!end && quoted) {
            if (c == u'\\')
                ++i;
            else if (c == u'"')
                quoted = false;
            continue;
        }
        if (isSpace(c)) {
            if (start >= 0)
                words.append(text.mid(start, i - start));
            start = -1;
            continue;
        }
        if (start < 0)
            start = i;
        if (c == u'"')
            quoted = true;
    }
    return words;
}

// One entry between separators: "Name <addr>", "<addr>", "addr", or bare addresses side by side.
void parseEntry(QStringView raw, Parsed &result)
{
    const QString entry = withoutComments(raw).trimmed();
    if (entry.isEmpty())
        return;
    const auto refuse = [&] { result.invalidEntries.append(raw.trimmed().toString()); };

    const qsizetype open = indexOutsideQuotes(entry, u'<');
    if (open >= 0) {
        const qsizetype close = entry.indexOf(u'>', open + 1);
        if (close < 0 || !entry.mid(close + 1).trimmed().isEmpty()) {
            refuse();
            return;
        }
        const auto address = validAddress(QStringView(entry).mid(open + 1, close - open - 1));
        if (!address) {
            refuse();
            return;
        }
        result.mailboxes.append({decodedPhrase(QStringView(entry).left(open)), *address});
        return;
    }

    QList<Mailbox> found;
    for (const QStringView word : wordsOutsideQuotes(entry)) {
        const auto address = validAddress(word);
        if (!address) {
            refuse();
            return;
        }
        found.append({QString(), *address});
    }
    result.mailboxes.append(found);
}

// Calls `take` with each entry between separators, a view into `text`; a group's name is left
// out of its first entry.
template <typename Take>
void forEachEntry(QStringView text, Take take)
{
    qsizetype start = 0;
    bool quoted = false;
    bool angle = false;
    bool group = false;
    int depth = 0;
    const auto flushBefore = [&](qsizetype end) {
        take(text.sliced(start, end - start));
        start = end + 1;
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (depth > 0 || quoted) {
            if (c == u'\\' && i + 1 < text.size())
                ++i;
            else if (quoted && c == u'"')
                quoted = false;
            else if (!quoted && c == u'(')
                ++depth;
            else if (!quoted && c == u')')
                --depth;
            continue;
        }
        switch (c.unicode()) {
        case u'"':
            quoted = true;
            break;
        case u'(':
            depth = 1;
            break;
        case u'<':
            angle = true;
            break;
        case u'>':
            angle = false;
            break;
        case u',':
        case u'\n':
        case u'\r':
            if (!angle)
                flushBefore(i);
            break;
        case u';':
            if (angle)
                break;
            flushBefore(i);
            group = false; // ends a group; between plain entries it is a separator like a comma
            break;
        case u':':
            // "Name:" before any address starts a group; a colon elsewhere is part of the entry.
            if (angle || group || text.sliced(start, i - start).contains(u'@'))
                break;
            group = true;
            start = i + 1;
            break;
        default:
            break;
        }
    }
    take(text.sliced(start));
}

// One entry of a received field, as leniently as mail arrives: nothing is checked of the address.
std::optional<ReceivedMailbox> receivedEntry(QStringView entry)
{
    QString comment;
    const QString bare = withoutComments(entry, &comment).trimmed();
    // The first "<...>" with something inside; "Name <>" when every pair is empty.
    qsizetype open = -1;
    qsizetype close = -1;
    for (qsizetype at = indexOutsideQuotes(bare, u'<'); at >= 0; at = indexOutsideQuotes(bare, u'<', at + 1)) {
        const qsizetype end = bare.indexOf(u'>', at + 1);
        if (end < 0)
            break;
        const bool filled = !QStringView(bare).sliced(at + 1, end - at - 1).trimmed().isEmpty();
        if (open < 0 || filled) {
            open = at;
            close = end;
        }
        if (filled)
            break;
    }
    if (open >= 0) {
        const QString phrase = decodedPhrase(QString(bare.first(open) + u' ' + QStringView(bare).sliced(close + 1)));
        return ReceivedMailbox{phrase.isEmpty() ? comment : phrase,
                               QStringView(bare).sliced(open + 1, close - open - 1).trimmed().toString(), true};
    }
    const QList<QStringView> words = wordsOutsideQuotes(bare);
    if (words.size() != 1)
        return std::nullopt;
    return ReceivedMailbox{comment, words.front().toString(), false};
}

} // namespace

std::optional<QString> validAddress(QStringView text)
{
    const QStringView trimmed = text.trimmed();
    const qsizetype at = trimmed.lastIndexOf(u'@');
    if (at <= 0)
        return std::nullopt;
    const QStringView local = trimmed.left(at);
    const QStringView domain = trimmed.mid(at + 1);
    if (local.size() > maxLocalPart || !(validDotAtom(local) || validQuotedLocal(local)) || !validDomain(domain))
        return std::nullopt;
    return trimmed.toString();
}

Parsed parse(QStringView text)
{
    Parsed result;
    forEachEntry(text, [&](QStringView entry) { parseEntry(entry, result); });
    return result;
}

TypedEntries typedEntries(QStringView text)
{
    TypedEntries result;
    qsizetype pieces = 0;
    bool lastBlank = false;
    forEachEntry(text, [&](QStringView entry) {
        ++pieces;
        const QStringView trimmed = entry.trimmed();
        lastBlank = trimmed.isEmpty();
        if (!lastBlank)
            result.entries.append(trimmed.toString());
    });
    result.hasSeparator = pieces > 1;
    result.endsWithSeparator = result.hasSeparator && lastBlank;
    return result;
}

std::optional<ReceivedMailbox> receivedMailbox(QStringView text)
{
    // Nearly every sender field is one entry without comments: no list or copy is made for it.
    QVarLengthArray<QStringView, 4> entries;
    forEachEntry(text, [&](QStringView entry) { entries.append(entry); });
    for (qsizetype k = 0; k < entries.size(); ++k) {
        QString stripped;
        QStringView bare = entries[k];
        if (bare.contains(u'(')) {
            stripped = withoutComments(bare);
            bare = stripped;
        }
        if (indexOutsideQuotes(bare, u'<') >= 0) {
            // A comma in an unquoted display name ("Lovelace, Ada <ada@x.org>") splits it into
            // entries without an address; they are the start of this one's phrase.
            const QChar *first = entries.front().data();
            return receivedEntry(QStringView(first, entries[k].data() + entries[k].size()));
        }
        if (indexOutsideQuotes(bare, u'@') >= 0)
            return receivedEntry(entries[k]);
    }
    for (const QStringView entry : std::as_const(entries)) {
        if (!withoutComments(entry).trimmed().isEmpty())
            return receivedEntry(entry);
    }
    return std::nullopt;
}

} // namespace tavix::AddressList
