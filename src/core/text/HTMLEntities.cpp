/*
 * Turns HTML character references into the characters they name and drops characters that show
 * nothing. Text passes through the named references first, and the numeric pass then reads that
 * result. One predicate decides what is invisible for the scalar set, for numeric references and
 * for plain stripping, so the three agree. Patterns and tables are function statics, built on
 * first use and only read afterwards.
 */
#include "core/text/HTMLEntities.h"

#include "core/base/Regex.h"
#include "core/base/TextScan.h"
#include "core/base/Tokens.h"

#include <limits>

namespace tavix::HTMLEntities {
namespace {

// The lowest scalar here, U+00AD, is also the early-exit bound in stripInvisibleCharacters, and
// the set is filled only up to U+FFFF. A scalar added below or above those limits would be missed
// there.
bool isInvisible(char32_t scalar)
{
    switch (scalar) {
    case 0x00AD:
    case 0x034F:
    case 0x061C:
    case 0x180E:
    case 0x2007:
    case 0x200B:
    case 0x200C:
    case 0x200E:
    case 0x200F:
    case 0xFEFF:
        return true;
    default:
        return (scalar >= 0x202A && scalar <= 0x202E) || (scalar >= 0x2060 && scalar <= 0x2064)
            || (scalar >= 0x206A && scalar <= 0x206F);
    }
}

// The match unchanged, nothing for an invisible scalar, else the character.
QString characterFor(const Regex::Match &match, std::optional<uint64_t> value)
{
    // No value means readNumber met a digit outside ASCII or a number past its limit; the
    // reference then stays as written.
    if (!value)
        return match.captured(0);
    const uint64_t scalar = *value;
    // Surrogates and values past U+10FFFF are not scalars, so "&#55296;" (0xD800) stays as text.
    if (scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF))
        return match.captured(0);
    if (isInvisible(static_cast<char32_t>(scalar)))
        return QString();
    const char32_t character = static_cast<char32_t>(scalar);
    // Past U+FFFF this gives two UTF-16 units: "&#128512;" becomes the surrogate pair for U+1F600.
    return QString::fromUcs4(&character, 1);
}

// Only ASCII digits count ("\d" also matches other scripts' digits); nothing past `limit`.
std::optional<uint64_t> readNumber(QStringView digits, int base, uint64_t limit)
{
    uint64_t value = 0;
    for (const QChar c : digits) {
        const std::optional<uint8_t> digit = hexDigitValue(c);
        if (!digit || *digit >= base)
            return std::nullopt;
        // Tested before multiplying, so the sum cannot wrap. With base 16 and limit 0xFFFFFFFF,
        // value 0x0FFFFFFF and digit 15 just pass, since (limit - 15) / 16 is 0x0FFFFFFF; a ninth
        // significant digit is refused.
        if (value > (limit - *digit) / base)
            return std::nullopt;
        value = value * base + *digit;
    }
    return value;
}

} // namespace

const QSet<char32_t> &invisibleCharacterScalars()
{
    static const QSet<char32_t> scalars = [] {
        QSet<char32_t> set;
        for (char32_t scalar = 0; scalar <= 0xFFFF; ++scalar) {
            if (isInvisible(scalar))
                set.insert(scalar);
        }
        return set;
    }();
    return scalars;
}

bool isInvisibleCharacterScalar(char32_t scalar)
{
    return isInvisible(scalar);
}

// Keys must be lower case, because the lookup lowercases the name first. An empty value means the
// reference is removed.
const QHash<QString, QString> &namedHTMLEntityReplacements()
{
    static const QHash<QString, QString> table{
        {QStringLiteral("zwnj"), QString()},
        {QStringLiteral("zwj"), QString()},
        {QStringLiteral("zwsp"), QString()},
        {QStringLiteral("shy"), QString()},
        {QStringLiteral("nbsp"), QStringLiteral(" ")},
        {QStringLiteral("thinsp"), QStringLiteral(" ")},
        {QStringLiteral("ensp"), QStringLiteral(" ")},
        {QStringLiteral("emsp"), QStringLiteral(" ")},
        {QStringLiteral("amp"), QStringLiteral("&")},
        {QStringLiteral("lt"), QStringLiteral("<")},
        {QStringLiteral("gt"), QStringLiteral(">")},
        {QStringLiteral("quot"), QStringLiteral("\"")},
        {QStringLiteral("apos"), QStringLiteral("'")},
        {QStringLiteral("ndash"), QStringLiteral(u"\u2013")},
        {QStringLiteral("mdash"), QStringLiteral(u"\u2014")},
        {QStringLiteral("hellip"), QStringLiteral(u"\u2026")},
        {QStringLiteral("bull"), QStringLiteral(u"\u2022")},
        {QStringLiteral("rsquo"), QStringLiteral("'")},
        {QStringLiteral("lsquo"), QStringLiteral("'")},
        {QStringLiteral("rdquo"), QStringLiteral("\"")},
        {QStringLiteral("ldquo"), QStringLiteral("\"")},
    };
    return table;
}

QString decodeHTMLEntities(const QString &text)
{
    if (!text.contains(u'&'))
        return text;
    return decodeNumericHTMLEntities(decodeNamedHTMLEntities(text));
}

QString decodeNamedHTMLEntities(const QString &text)
{
    if (!text.contains(u'&'))
        return text;
    static const Regex named = Regex::compile(u"&([a-zA-Z][a-zA-Z0-9]*);");
    // One left-to-right pass over non-overlapping matches: a replacement is never read again,
    // so "&amp;lt;" becomes "&lt;".
    return named.replaceAll(text, [](const Regex::Match &match) {
        const QString name = match.captured(1).toLower(); // ASCII letters and digits only
        const auto &table = namedHTMLEntityReplacements();
        // Found by iterator, as an empty replacement such as that of "shy" must differ from a name
        // the table lacks.
        if (const auto found = table.constFind(name); found != table.constEnd())
            return found.value();
        if (name.startsWith(u"zw"))
            return QString();
        return match.captured(0);
    });
}

QString decodeNumericHTMLEntities(const QString &text)
{
    if (!TextScan::containsPair(text, u'&', u'#'))
        return text;
    static const Regex decimal = Regex::compile(u"&#(\\d+);");
    static const Regex hexadecimal = Regex::compile(u"&#x([0-9A-Fa-f]+);");
    const QString decimalDone = decimal.replaceAll(text, [](const Regex::Match &match) {
        // Both limits lie far above U+10FFFF, so they only prevent overflow; characterFor does the
        // real range check.
        return characterFor(match, readNumber(match.captured(1), 10, std::numeric_limits<int64_t>::max()));
    });
    return hexadecimal.replaceAll(decimalDone, [](const Regex::Match &match) {
        return characterFor(match, readNumber(match.captured(1), 16, std::numeric_limits<uint32_t>::max()));
    });
}

QString stripInvisibleCharacters(const QString &text)
{
    // Every invisible scalar lies in the BMP, so no surrogate half is ever removed.
    if (TextScan::highestUnit(text) < 0x00AD)
        return text;
    qsizetype first = 0;
    while (first < text.size() && !isInvisible(text[first].unicode()))
        ++first;
    // Returning the same string keeps its data shared, which the cleaning steps in DisplayText
    // compare to see that nothing changed.
    if (first == text.size())
        return text;
    QString result;
    result.reserve(text.size());
    result.append(QStringView(text).first(first));
    // The unit at `first` is known to be invisible, so copying resumes after it: in "a", U+200B,
    // "b", `first` is 1 and the loop starts at "b".
    for (qsizetype i = first + 1; i < text.size(); ++i) {
        if (!isInvisible(text[i].unicode()))
            result.append(text[i]);
    }
    return result;
}

} // namespace tavix::HTMLEntities
