#pragma once

// Character classes and trims for text whose grammar is written over ASCII: protocol replies,
// header names and values, numbers, host names. Only ASCII characters belong to these classes;
// QChar::isDigit and QChar::isSpace follow Unicode and would let "٣" or U+00A0 through. White
// space in the Unicode sense is text::isWhitespaceOrNewline. Pure; any thread.

#include <QByteArrayView>
#include <QChar>
#include <QStringView>

#include <cstdint>
#include <optional>

namespace tavix {

// A `char` above 0x7F converts to a value above 0x7F (huge where char is signed), so it never
// passes for ASCII.
constexpr bool isAsciiDigit(char32_t c)
{
    return c >= U'0' && c <= U'9';
}
constexpr bool isAsciiDigit(QChar c)
{
    return isAsciiDigit(char32_t(c.unicode()));
}

constexpr bool isAsciiLetter(char32_t c)
{
    return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
}
constexpr bool isAsciiLetter(QChar c)
{
    return isAsciiLetter(char32_t(c.unicode()));
}

constexpr bool isAsciiLetterOrDigit(char32_t c)
{
    return isAsciiLetter(c) || isAsciiDigit(c);
}
constexpr bool isAsciiLetterOrDigit(QChar c)
{
    return isAsciiLetterOrDigit(char32_t(c.unicode()));
}

// "0"-"9", "A"-"F" and "a"-"f" give 0 to 15; anything else gives nothing.
constexpr std::optional<uint8_t> hexDigitValue(char32_t c)
{
    if (isAsciiDigit(c))
        return uint8_t(c - U'0');
    if (c >= U'A' && c <= U'F')
        return uint8_t(c - U'A' + 10);
    if (c >= U'a' && c <= U'f')
        return uint8_t(c - U'a' + 10);
    return std::nullopt;
}
constexpr std::optional<uint8_t> hexDigitValue(QChar c)
{
    return hexDigitValue(char32_t(c.unicode()));
}

// "A"-"Z" as "a"-"z" and every other character as it is: how keywords and names defined over
// ASCII compare without regard to case, with no locale and no Unicode folding.
template <typename Char>
constexpr Char asciiLowercase(Char c)
{
    return c >= Char('A') && c <= Char('Z') ? Char(c + ('a' - 'A')) : c;
}
constexpr QChar asciiLowercase(QChar c)
{
    return QChar(asciiLowercase(c.unicode()));
}

// The blanks that separate tokens on one line (RFC 5234 WSP): U+0020 and U+0009, not line breaks.
constexpr bool isSpaceOrTab(char32_t c)
{
    return c == U' ' || c == U'\t';
}
constexpr bool isSpaceOrTab(QChar c)
{
    return isSpaceOrTab(char32_t(c.unicode()));
}

// The text without the leading and trailing units for which `drop` holds.
template <typename View, typename Predicate>
View trimmedWhere(View text, Predicate drop)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && drop(text[start]))
        ++start;
    while (end > start && drop(text[end - 1]))
        --end;
    return text.sliced(start, end - start);
}

// The text without spaces and tabs at either end; line breaks and other white space stay. The
// result views the argument, so it must not outlive it.
inline QStringView trimmedSpacesAndTabs(QStringView text)
{
    return trimmedWhere(text, [](QChar c) { return isSpaceOrTab(c); });
}
inline QByteArrayView trimmedSpacesAndTabs(QByteArrayView text)
{
    return trimmedWhere(text, [](char c) { return isSpaceOrTab(char32_t(c)); });
}

// The text without any of `characters` at either end ("\"'" strips quotes of both kinds).
inline QStringView trimmedOfAny(QStringView text, QStringView characters)
{
    return trimmedWhere(text, [characters](QChar c) { return characters.contains(c); });
}

// The first non-empty piece of the text split at `separator`, as a view of the argument; empty
// when there is none. Split at "@": "a@b" gives "a", "@a@b" gives "a", "@" nothing.
inline QStringView firstNonEmptyPiece(QStringView text, QChar separator)
{
    for (qsizetype start = 0; start < text.size();) {
        qsizetype end = text.indexOf(separator, start);
        if (end < 0)
            end = text.size();
        if (end > start)
            return text.sliced(start, end - start);
        start = end + 1;
    }
    return {};
}

} // namespace tavix
