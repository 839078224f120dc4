#include "core/mime/HeaderEncoder.h"

#include <QByteArray>
#include <QList>

#include <algorithm>

namespace tavix::HeaderEncoder {

namespace {

constexpr QStringView crlf = u"\r\n";
// "=?UTF-8?Q?" and "?=" around every encoded word.
constexpr qsizetype encodedWordFrame = 12;
// Below this much room on a line, an encoded word starts the next line instead of holding a
// character or two.
constexpr qsizetype smallestUsefulWord = encodedWordFrame + 12;
// RFC 5322 2.1.1's recommended line length, for the sections of an extended parameter.
constexpr qsizetype parameterLineWidth = 78;

// One element of a field's value, with the white space before it. A single space before an item is a
// place where the line may be folded; other white space stays as it is.
struct Item {
    QString before;
    QString text;        // written as it stands, or the text to encode
    bool encode = false;
    bool phrase = false; // encoded words of a display name, which the next encoded name word joins
};

qsizetype octets(QStringView text)
{
    qsizetype count = 0;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        count += u < 0x80 ? 1 : u < 0x800 ? 2 : QChar::isSurrogate(u) ? 2 : 3;
    }
    return count;
}

bool isSpaceOrTab(QChar c)
{
    return c == u' ' || c == u'\t';
}

bool isPrintableASCII(QStringView text, bool spaceAllowed)
{
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u > 0x7e || u < 0x20 || (u == 0x20 && !spaceAllowed))
            return false;
    }
    return true;
}

// Text a reader would take for anything but itself: not printable ASCII, or holding what starts an
// encoded word (which readers decode wherever they find one), or longer than a line can hold.
bool needsEncoding(QStringView word, bool spaceAllowed, qsizetype longestPlainWord)
{
    return !isPrintableASCII(word, spaceAllowed) || word.contains(u"=?") || octets(word) > longestPlainWord;
}

// The longest word that still fits on the field's first line after "Name: ".
qsizetype longestPlainWord(QStringView name)
{
    return maxLineOctets - octets(name) - 2;
}

// Characters that a Q-encoded word may hold as they are in every place one may appear (RFC 2047 5(3)).
bool isQLiteral(char byte)
{
    return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') || byte == '!'
        || byte == '*' || byte == '+' || byte == '-' || byte == '/';
}

qsizetype qLength(char byte)
{
    return isQLiteral(byte) || byte == ' ' ? 1 : 3;
}

qsizetype bLength(qsizetype bytes)
{
    return (bytes + 2) / 3 * 4;
}

QByteArray qPayload(const QByteArray &bytes)
{
    // "=XX" for all but the literals, and "_" for a space (RFC 2047 4.2).
    return bytes.toPercentEncoding("!*+/ ", "._~", '=').replace(' ', '_');
}

// The text split into whole characters, each as its UTF-8 bytes: an encoded word must never end
// inside a character (RFC 2047 5).
QList<QByteArray> characters(QStringView text)
{
    QList<QByteArray> chars;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const qsizetype length = text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate() ? 2 : 1;
        chars.append(text.sliced(i, length).toUtf8());
        i += length - 1;
    }
    return chars;
}

// Lays the items out after "Name: ", folding before a single space when the next element would pass
// the width.
class Folder {
public:
    Folder(QStringView name, qsizetype width) : m_width(width)
    {
        m_out = name.toString() + QStringLiteral(": ");
        m_line = octets(m_out);
    }

    void append(const Item &item)
    {
        if (item.encode)
            appendEncoded(item);
        else
            appendPlain(item.before, item.text);
    }

    QString finish() { return m_out + crlf; }

private:
    bool canFoldBefore(QStringView separator) const { return separator == u" " && m_lineHasWord; }

    void newLine()
    {
        m_out += crlf;
        m_line = 0;
        m_lineHasWord = false;
    }

    void appendPlain(QStringView separator, QStringView text)
    {
        const qsizetype length = octets(text);
        if (canFoldBefore(separator) && m_line + 1 + length > m_width)
            newLine();
        m_out += separator;
        m_out += text;
        m_line += octets(separator) + length;
        m_lineHasWord = m_lineHasWord || !text.isEmpty();
    }

    void appendEncoded(const Item &item)
    {
        const QList<QByteArray> chars = characters(item.text);
        qsizetype qTotal = 0;
        qsizetype bytes = 0;
        for (const QByteArray &character : chars) {
            bytes += character.size();
            for (const char byte : character)
                qTotal += qLength(byte);
        }
        const bool useQ = qTotal <= bLength(bytes);

        QString separator = item.before;
        qsizetype next = 0;
        while (next < chars.size()) {
            if (canFoldBefore(separator) && m_width - m_line - 1 < smallestUsefulWord)
                newLine();
            qsizetype room = std::min(maxEncodedWord, m_width - m_line - octets(separator));
            if (room < smallestUsefulWord)
                room = maxEncodedWord; // nowhere to fold: an overlong line beats a broken word

            QByteArray word;
            qsizetype length = encodedWordFrame;
            for (; next < chars.size(); ++next) {
                qsizetype grown = 0;
                if (useQ) {
                    grown = length;
                    for (const char byte : chars[next])
                        grown += qLength(byte);
                } else {
                    grown = encodedWordFrame + bLength(word.size() + chars[next].size());
                }
                if (grown > room && !word.isEmpty())
                    break;
                word += chars[next];
                length = grown;
            }
            const QByteArray encoded = useQ ? "=?UTF-8?Q?" + qPayload(word) + "?=" : "=?UTF-8?B?" + word.toBase64() + "?=";
            m_out += separator;
            m_out += QString::fromLatin1(encoded);
            m_line += octets(separator) + encoded.size();
            m_lineHasWord = true;
            // Readers drop the white space between adjacent encoded words, so any fold point will do.
            separator = QStringLiteral(" ");
        }
    }

    qsizetype m_width;
    QString m_out;
    qsizetype m_line = 0;
    bool m_lineHasWord = false;
};

QString folded(QStringView name, const QList<Item> &items)
{
    const bool encoded = std::any_of(items.cbegin(), items.cend(), [](const Item &item) { return item.encode; });
    Folder folder(name, encoded ? encodedLineWidth : maxLineOctets);
    for (const Item &item : items)
        folder.append(item);
    return folder.finish();
}

// The index of the quote that closes the quoted string opening at `open`; -1 when none does.
qsizetype closingQuote(QStringView text, qsizetype open)
{
    for (qsizetype i = open + 1; i < text.size(); ++i) {
        if (text[i] == u'\\')
            ++i;
        else if (text[i] == u'"')
            return i;
    }
    return -1;
}

// The index of the parenthesis that closes the comment opening at `open`, nested ones counted.
qsizetype closingParenthesis(QStringView text, qsizetype open)
{
    int depth = 0;
    for (qsizetype i = open; i < text.size(); ++i) {
        if (text[i] == u'\\')
            ++i;
        else if (text[i] == u'(')
            ++depth;
        else if (text[i] == u')' && --depth == 0)
            return i;
    }
    return -1;
}

// Backslash escapes removed (RFC 5322 3.2.1).
QString unescaped(QStringView text)
{
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'\\' && i + 1 < text.size())
            ++i;
        out += text[i];
    }
    return out;
}

bool endsAtom(QChar c)
{
    return isSpaceOrTab(c) || QStringView(u"\"()<>,;:").contains(c);
}

enum class Encoding { phrases, never };

// RFC 5322 structured text split into quoted strings, comments, angle-bracketed addresses,
// separators and atoms, each with the white space before it. With `phrases`, the display-name parts
// that need it are marked for encoding; an atom holding "@" is an address and is never marked.
QList<Item> structuredItems(QStringView text, Encoding encoding, qsizetype longestPlain)
{
    QList<Item> items;
    QString space;
    const auto plain = [&](QStringView token) {
        items.append({space, token.toString()});
        space.clear();
    };
    const auto phrase = [&](const QString &words) {
        if (!items.isEmpty() && items.last().phrase) {
            items.last().text += space + words;
        } else {
            items.append({space, words, true, true});
        }
        space.clear();
    };

    for (qsizetype i = 0; i < text.size();) {
        const QChar c = text[i];
        if (isSpaceOrTab(c)) {
            space += c;
            ++i;
            continue;
        }
        qsizetype end = -1;
        if (c == u'"' && (end = closingQuote(text, i)) > 0) {
            const QString content = unescaped(text.sliced(i + 1, end - i - 1));
            if (encoding == Encoding::phrases && needsEncoding(content, true, longestPlain))
                phrase(content);
            else
                plain(text.sliced(i, end + 1 - i));
        } else if (c == u'(' && (end = closingParenthesis(text, i)) > 0) {
            const QString content = unescaped(text.sliced(i + 1, end - i - 1));
            if (encoding == Encoding::phrases && needsEncoding(content, true, longestPlain)) {
                plain(u"(");
                items.append({QString(), content, true, false});
                plain(u")");
            } else {
                plain(text.sliced(i, end + 1 - i));
            }
        } else if (c == u'<') {
            // An encoded name runs up to white space, never straight into the address.
            if (space.isEmpty() && !items.isEmpty() && items.last().encode)
                space = QStringLiteral(" ");
            end = text.indexOf(u'>', i);
            if (end < 0)
                end = text.size() - 1;
            plain(text.sliced(i, end + 1 - i));
        } else if (endsAtom(c)) {
            // A separator, or a quote or parenthesis that nothing closes.
            end = i;
            plain(text.sliced(i, 1));
        } else {
            end = i;
            while (end + 1 < text.size() && !endsAtom(text[end + 1]))
                ++end;
            const QStringView atom = text.sliced(i, end + 1 - i);
            if (encoding == Encoding::phrases && !atom.contains(u'@') && needsEncoding(atom, false, longestPlain))
                phrase(atom.toString());
            else
                plain(atom);
        }
        i = end + 1;
    }
    if (!space.isEmpty())
        plain(u"");
    return items;
}

// Every byte outside RFC 2231's attribute characters as "%XX" (RFC 5987's attr-char set).
QString percentEncoded(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toPercentEncoding("!#$&+-.^_`|~", {}, '%'));
}

} // namespace

QString unstructuredField(QStringView name, QStringView text)
{
    const qsizetype longestPlain = longestPlainWord(name);
    QList<Item> items;
    QString space;
    for (qsizetype i = 0; i < text.size();) {
        if (isSpaceOrTab(text[i])) {
            space += text[i++];
            continue;
        }
        qsizetype end = i;
        while (end < text.size() && !isSpaceOrTab(text[end]))
            ++end;
        const QStringView word = text.sliced(i, end - i);
        if (!needsEncoding(word, false, longestPlain))
            items.append({space, word.toString()});
        else if (!items.isEmpty() && items.last().encode)
            items.last().text += space + word; // the space goes inside, or decoding would drop it
        else
            items.append({space, word.toString(), true});
        space.clear();
        i = end;
    }
    if (!space.isEmpty())
        items.append({space, QString()});
    return folded(name, items);
}

QString addressField(QStringView name, QStringView text)
{
    return folded(name, structuredItems(text, Encoding::phrases, longestPlainWord(name)));
}

QString structuredField(QStringView name, QStringView value)
{
    return folded(name, structuredItems(value, Encoding::never, longestPlainWord(name)));
}

QString parameterField(QStringView name, QStringView value, QStringView attribute, QStringView text)
{
    const QString start = name.toString() + QStringLiteral(": ") + value.toString() + u';';
    if (isPrintableASCII(text, true) && !text.contains(u'"') && !text.contains(u'\\')) {
        const QString line = start + u' ' + attribute.toString() + QStringLiteral("=\"") + text.toString() + u'"';
        if (octets(line) <= maxLineOctets)
            return line + crlf;
    }

    const QList<QByteArray> chars = characters(text);
    QString whole;
    for (const QByteArray &character : chars)
        whole += percentEncoded(character);
    const QString single = start + u' ' + attribute.toString() + QStringLiteral("*=utf-8''") + whole;
    if (single.size() <= parameterLineWidth)
        return single + crlf;

    // Numbered sections, each on a line of its own and each ending on a whole character.
    QString out = start;
    qsizetype next = 0;
    for (int section = 0; next < chars.size(); ++section) {
        QString line = u' ' + attribute.toString() + u'*' + QString::number(section) + u'*' + u'='
            + (section == 0 ? QStringLiteral("utf-8''") : QString());
        const qsizetype opening = line.size();
        for (; next < chars.size(); ++next) {
            const QString escaped = percentEncoded(chars[next]);
            if (line.size() > opening && line.size() + escaped.size() + 1 > parameterLineWidth)
                break;
            line += escaped;
        }
        out += crlf + line + (next < chars.size() ? QStringLiteral(";") : QString());
    }
    return out + crlf;
}

} // namespace tavix::HeaderEncoder
