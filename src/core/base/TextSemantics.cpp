#include "core/base/TextSemantics.h"

#include "core/base/TextScan.h"
#include "core/base/Tokens.h"

#include <QHashFunctions>

#include <cstring>

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utext.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>

namespace tavix::text {
namespace {

const UChar *units(QStringView text)
{
    return reinterpret_cast<const UChar *>(text.utf16());
}

// ICU measures strings in int32_t; anything longer is left alone rather than misread.
bool fitsIcu(QStringView text)
{
    return text.size() <= std::numeric_limits<int32_t>::max();
}

// A read-only alias of the QString's buffer: no copy.
icu::UnicodeString alias(QStringView text)
{
    return icu::UnicodeString(false, units(text), static_cast<int32_t>(text.size()));
}

QString toQString(const icu::UnicodeString &text)
{
    return QString(reinterpret_cast<const QChar *>(text.getBuffer()), text.length());
}

// Creating a break iterator loads its rules; one per thread is kept and re-aimed at each text.
icu::BreakIterator *characterIterator(QStringView text)
{
    thread_local std::unique_ptr<icu::BreakIterator> iterator;
    UErrorCode status = U_ZERO_ERROR;
    if (!iterator) {
        iterator.reset(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status) || !iterator) {
            iterator.reset();
            return nullptr;
        }
    }
    UText source = UTEXT_INITIALIZER;
    utext_openUChars(&source, units(text), static_cast<int64_t>(text.size()), &status);
    iterator->setText(&source, status); // keeps a shallow clone of `source`
    utext_close(&source);
    return U_SUCCESS(status) ? iterator.get() : nullptr;
}

// Below U+0300 no character extends another, so clusters are single units except CR LF. The
// dashes, quotes, bullets and ellipsis of U+2010-U+2027, the marks of U+2030-U+205E and the
// currency signs of U+20A0-U+20BF, which everyday prose holds, neither extend nor are extended by
// any character of this set either.
bool isSimpleText(QStringView text)
{
    for (QChar c : text) {
        const char16_t unit = c.unicode();
        if (unit < 0x0300)
            continue;
        if ((unit >= 0x2010 && unit <= 0x2027) || (unit >= 0x2030 && unit <= 0x205E) || (unit >= 0x20A0 && unit <= 0x20BF))
            continue;
        return false;
    }
    return true;
}

// Canonical caseless form: NFD(fold(NFD(text))), so that folding sees decomposed letters.
QString icuCaselessKey(QStringView text)
{
    const QString decomposed = canonicalKey(text);
    return canonicalKey(caseFolded(decomposed));
}

const icu::Normalizer2 *nfd()
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2 *normalizer = icu::Normalizer2::getNFDInstance(status);
    return U_SUCCESS(status) ? normalizer : nullptr;
}

using CaseMapper = int32_t (*)(UChar *, int32_t, const UChar *, int32_t, UErrorCode *);

// Runs one of ICU's full case mappings straight into a QString, growing it once if the mapping
// lengthens the text ("ß" → "SS").
QString mapCase(QStringView text, CaseMapper mapper)
{
    if (text.isEmpty() || !fitsIcu(text))
        return text.toString();
    const auto length = static_cast<int32_t>(text.size());
    QString result(text.size(), Qt::Uninitialized);
    UErrorCode status = U_ZERO_ERROR;
    int32_t needed = mapper(reinterpret_cast<UChar *>(result.data()), length, units(text), length, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        result.resize(needed);
        status = U_ZERO_ERROR;
        needed = mapper(reinterpret_cast<UChar *>(result.data()), needed, units(text), length, &status);
    }
    if (U_FAILURE(status))
        return text.toString();
    result.resize(needed);
    return result;
}

int32_t toLowerRoot(UChar *dest, int32_t capacity, const UChar *src, int32_t length, UErrorCode *status)
{
    return u_strToLower(dest, capacity, src, length, "", status);
}

int32_t toUpperRoot(UChar *dest, int32_t capacity, const UChar *src, int32_t length, UErrorCode *status)
{
    return u_strToUpper(dest, capacity, src, length, "", status);
}

int32_t foldDefault(UChar *dest, int32_t capacity, const UChar *src, int32_t length, UErrorCode *status)
{
    return u_strFoldCase(dest, capacity, src, length, U_FOLD_CASE_DEFAULT, status);
}

// What folding and grapheme breaking need to know of one UTF-16 unit. A unit is plain when its
// grapheme break class is Other, Extend, Control, CR or LF; where every unit is plain, the Hangul,
// Indic, emoji and regional-indicator rules cannot apply and a boundary depends only on the units
// either side of it. Surrogates are never plain.
enum UnitFlag : std::uint8_t {
    breakOther = 0,
    breakExtend = 1,
    breakControl = 2,
    breakCR = 3,
    breakLF = 4,
    breakSpecial = 5,
    breakMask = 7,
    // A starter without decomposition whose case folding is itself: its caseless key is itself,
    // whatever stands around it.
    foldsToItself = 8,
};

const std::array<std::uint8_t, 0x10000> &unitFlags()
{
    static const std::array<std::uint8_t, 0x10000> flags = [] {
        std::array<std::uint8_t, 0x10000> built{};
        const icu::Normalizer2 *normalizer = nfd();
        for (std::uint32_t value = 0; value < 0x10000; ++value) {
            const auto unit = static_cast<char16_t>(value);
            std::uint8_t flag = breakSpecial;
            if (!QChar::isSurrogate(unit)) {
                switch (u_getIntPropertyValue(unit, UCHAR_GRAPHEME_CLUSTER_BREAK)) {
                case U_GCB_OTHER:
                    // Indic consonants join across a virama in newer break rules.
                    flag = unit >= 0x0900 && unit < 0x0E00 ? breakSpecial : breakOther;
                    break;
                case U_GCB_EXTEND:
                    flag = breakExtend;
                    break;
                case U_GCB_CONTROL:
                    flag = breakControl;
                    break;
                case U_GCB_CR:
                    flag = breakCR;
                    break;
                case U_GCB_LF:
                    flag = breakLF;
                    break;
                default:
                    break;
                }
            }
            if (flag != breakSpecial && u_getCombiningClass(unit) == 0) {
                UChar folded[4];
                UErrorCode status = U_ZERO_ERROR;
                const int32_t length = u_strFoldCase(folded, 4, &unit, 1, U_FOLD_CASE_DEFAULT, &status);
                icu::UnicodeString decomposition;
                const bool decomposes = !normalizer || normalizer->getDecomposition(unit, decomposition);
                if (U_SUCCESS(status) && length == 1 && folded[0] == unit && !decomposes)
                    flag |= foldsToItself;
            }
            built[value] = flag;
        }
        return built;
    }();
    return flags;
}

// The grapheme rules for plain units: CR LF stays together, controls break on both sides, and
// an extending unit joins what it follows.
bool isPlainBoundary(char16_t beforeUnit, char16_t afterUnit)
{
    const auto &flags = unitFlags();
    const int before = flags[beforeUnit] & breakMask;
    const int after = flags[afterUnit] & breakMask;
    if (before == breakCR && after == breakLF)
        return false;
    if (before != breakOther && before != breakExtend)
        return true;
    return after != breakExtend;
}

bool isPlainBoundary(QStringView key, qsizetype position)
{
    if (position <= 0 || position >= key.size())
        return true;
    return isPlainBoundary(key[position - 1].unicode(), key[position].unicode());
}

// The character of a UTF-8 text without surrogates that starts at `position`, as its one unit.
char16_t utf8UnitAt(QByteArrayView text, qsizetype position)
{
    const auto byte = [&](qsizetype i) { return char16_t(uchar(text[i])); };
    const char16_t lead = byte(position);
    if (lead < 0x80)
        return lead;
    if (lead < 0xE0)
        return char16_t(((lead & 0x1F) << 6) | (byte(position + 1) & 0x3F));
    return char16_t(((lead & 0x0F) << 12) | ((byte(position + 1) & 0x3F) << 6) | (byte(position + 2) & 0x3F));
}

bool isPlainBoundary(QByteArrayView utf8Key, qsizetype position)
{
    if (position <= 0 || position >= utf8Key.size())
        return true;
    qsizetype before = position - 1;
    while (before > 0 && (uchar(utf8Key[before]) & 0xC0) == 0x80)
        --before;
    return isPlainBoundary(utf8UnitAt(utf8Key, before), utf8UnitAt(utf8Key, position));
}

// The caseless key of each unit below U+0300, for folding texts without ICU. Such a unit is a
// starter whose key starts with a starter, so the key of a text of such units (and of units that
// fold to themselves) is the keys of its units one after the other; a unit for which that is not
// shown gets no entry and sends its text to ICU.
constexpr char16_t kFoldTableLimit = 0x0300;
constexpr qsizetype kMaxFoldedUnits = 3;

struct FoldEntry {
    std::array<char16_t, kMaxFoldedUnits> units{};
    std::uint8_t length = 0; // 0: no entry
};

const std::array<FoldEntry, kFoldTableLimit> &foldTable()
{
    static const std::array<FoldEntry, kFoldTableLimit> table = [] {
        std::array<FoldEntry, kFoldTableLimit> built{};
        for (char16_t unit = 0; unit < kFoldTableLimit; ++unit) {
            const QString key = icuCaselessKey(QStringView(&unit, 1));
            if (key.isEmpty() || key.size() > kMaxFoldedUnits || u_getCombiningClass(unit) != 0
                || u_getCombiningClass(key[0].unicode()) != 0 || key[0].isSurrogate())
                continue;
            if (!hasPlainBreaks(key))
                continue;
            FoldEntry &entry = built[unit];
            for (qsizetype i = 0; i < key.size(); ++i)
                entry.units[std::size_t(i)] = key[i].unicode();
            entry.length = std::uint8_t(key.size());
        }
        return built;
    }();
    return table;
}

// A growing buffer per thread, so folding a text allocates nothing once it has grown.
struct FoldBuffer {
    std::unique_ptr<char16_t[]> units;
    qsizetype capacity = 0;

    char16_t *reserve(qsizetype size)
    {
        if (size > capacity) {
            capacity = std::max(size, capacity * 2);
            units = std::make_unique<char16_t[]>(std::size_t(capacity));
        }
        return units.get();
    }
};

// The caseless key of a text written into the thread's buffer through the tables; nothing when
// the text has a unit they do not cover.
std::optional<QStringView> tableKey(QStringView text)
{
    thread_local FoldBuffer buffer;
    const auto &table = foldTable();
    const auto &flags = unitFlags();
    char16_t *const begin = buffer.reserve(text.size() * kMaxFoldedUnits);
    char16_t *out = begin;
    for (const QChar character : text) {
        const char16_t unit = character.unicode();
        if (unit < 0x80) {
            *out++ = unit >= u'A' && unit <= u'Z' ? char16_t(unit + 32) : unit;
            continue;
        }
        if (unit >= kFoldTableLimit) {
            if (!(flags[unit] & foldsToItself))
                return std::nullopt;
            *out++ = unit;
            continue;
        }
        const FoldEntry &entry = table[unit];
        if (entry.length == 0)
            return std::nullopt;
        for (std::uint8_t i = 0; i < entry.length; ++i)
            *out++ = entry.units[i];
    }
    return QStringView(begin, out - begin);
}

} // namespace

QString caselessKey(QStringView text)
{
    if (const std::optional<QStringView> key = tableKey(text))
        return key->toString();
    return icuCaselessKey(text);
}

bool hasPlainBreaks(QStringView key)
{
    const auto &flags = unitFlags();
    for (const QChar c : key) {
        if ((flags[c.unicode()] & breakMask) == breakSpecial)
            return false;
    }
    return true;
}

CaselessNeedle::CaselessNeedle(QStringView needle)
    : m_key(caselessKey(needle))
    , m_empty(needle.isEmpty())
{
    m_hasSurrogate = std::any_of(m_key.cbegin(), m_key.cend(), [](QChar c) { return c.isSurrogate(); });
    if (!m_hasSurrogate)
        m_utf8Key = m_key.toUtf8();
}

namespace {

// The characters an address's local part is made of (RFC 5322 atext and the dot).
bool isLocalPartCharacter(QChar c)
{
    if (c.unicode() >= 0x80)
        return false;
    const char ascii = char(c.unicode());
    return (ascii >= 'a' && ascii <= 'z') || (ascii >= 'A' && ascii <= 'Z') || (ascii >= '0' && ascii <= '9')
           || (ascii != '\0' && std::strchr(".!#$%&'*+-/=?^_`{|}~", ascii) != nullptr);
}

} // namespace

CaselessNeedle CaselessNeedle::forSearchTerm(QStringView needle)
{
    CaselessNeedle made(needle);
    const qsizetype at = made.m_key.indexOf(u'@');
    made.m_startsAnAddress = at > 0 && isLocalPartCharacter(made.m_key.front());
    return made;
}

bool CaselessNeedle::foundIn(QStringView text) const
{
    if (m_empty)
        return true;
    // Most mail folds through the tables into the thread's buffer; anything else through ICU.
    if (const std::optional<QStringView> key = tableKey(text))
        return foundInKey(*key, true);
    const QString key = icuCaselessKey(text);
    return foundInKey(key, hasPlainBreaks(key));
}

bool CaselessNeedle::foundInKey(QStringView key, bool plainBreaks) const
{
    if (m_empty || m_key.isEmpty())
        return true;
    icu::BreakIterator *iterator = nullptr;
    auto isBoundary = [&](qsizetype position) {
        if (plainBreaks)
            return isPlainBoundary(key, position);
        if (position == 0 || position == key.size())
            return true;
        if (!iterator)
            iterator = characterIterator(key);
        return !iterator || iterator->isBoundary(static_cast<int32_t>(position));
    };
    const qsizetype length = m_key.size();
    for (qsizetype at = TextScan::indexOfText(key, m_key); at >= 0; at = TextScan::indexOfText(key, m_key, at + 1)) {
        const bool addressStart = !m_startsAnAddress || at == 0 || !isLocalPartCharacter(key[at - 1]);
        if (addressStart && isBoundary(at) && isBoundary(at + length))
            return true;
    }
    return false;
}

bool CaselessNeedle::foundInUtf8Key(QByteArrayView key) const
{
    if (m_empty || m_key.isEmpty())
        return true;
    // The key holds no surrogate, so a needle with one is never in it.
    if (m_hasSurrogate)
        return false;
    // Both texts are whole characters in UTF-8, so every place the needle's bytes are found
    // starts a character, as a place found among UTF-16 units would.
    const std::string_view haystack(key.data(), std::size_t(key.size()));
    const std::string_view needle(m_utf8Key.constData(), std::size_t(m_utf8Key.size()));
    const qsizetype length = m_utf8Key.size();
    for (std::size_t found = haystack.find(needle); found != std::string_view::npos;
         found = haystack.find(needle, found + 1)) {
        const auto at = qsizetype(found);
        const bool addressStart = !m_startsAnAddress || at == 0 || !isLocalPartCharacter(QChar(uchar(key[at - 1])));
        if (addressStart && isPlainBoundary(key, at) && isPlainBoundary(key, at + length))
            return true;
    }
    return false;
}

qsizetype graphemePrefixLength(QStringView text, qsizetype count)
{
    if (count <= 0)
        return 0;
    // The walk below reads at most 2 * count + 1 units, and a boundary depends only on the units
    // on either side of it, so a long text whose start is simple is walked without reading the rest.
    const qsizetype window = count < text.size() / 2 ? 2 * count + 2 : text.size();
    if (isSimpleText(text.first(window))) {
        qsizetype position = 0;
        for (; count > 0 && position < text.size(); --count) {
            const bool crlf = text[position] == u'\r' && position + 1 < text.size() && text[position + 1] == u'\n';
            position += crlf ? 2 : 1;
        }
        return position;
    }
    icu::BreakIterator *iterator = characterIterator(text);
    if (!iterator)
        return std::min(count, text.size());
    iterator->first();
    int32_t boundary = 0;
    for (; count > 0; --count) {
        const int32_t next = iterator->next();
        if (next == icu::BreakIterator::DONE)
            break;
        boundary = next;
    }
    return boundary;
}

qsizetype graphemeCount(QStringView text)
{
    if (isSimpleText(text)) {
        qsizetype count = text.size();
        for (qsizetype i = 0; i + 1 < text.size(); ++i) {
            if (text[i] == u'\r' && text[i + 1] == u'\n')
                --count;
        }
        return count;
    }
    icu::BreakIterator *iterator = characterIterator(text);
    if (!iterator)
        return text.size();
    qsizetype count = 0;
    iterator->first();
    while (iterator->next() != icu::BreakIterator::DONE)
        ++count;
    return count;
}

QString graphemePrefix(QStringView text, qsizetype count)
{
    return text.first(graphemePrefixLength(text, count)).toString();
}

QString canonicalKey(QStringView text)
{
    const icu::Normalizer2 *normalizer = nfd();
    if (!normalizer || !fitsIcu(text))
        return text.toString();
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString source = alias(text);
    if (normalizer->isNormalized(source, status) && U_SUCCESS(status))
        return text.toString();
    status = U_ZERO_ERROR;
    const icu::UnicodeString normalized = normalizer->normalize(source, status);
    return U_SUCCESS(status) ? toQString(normalized) : text.toString();
}

bool canonicallyEqual(QStringView a, QStringView b)
{
    return a == b || canonicalKey(a) == canonicalKey(b);
}

size_t canonicalHash(QStringView text, size_t seed)
{
    return qHash(QStringView(canonicalKey(text)), seed);
}

bool isWhitespaceOrNewline(char32_t codePoint)
{
    return u_isUWhiteSpace(static_cast<UChar32>(codePoint));
}

bool isWhitespaceOrNewline(QChar character)
{
    // Every White_Space character lies in the BMP, so a lone surrogate is never one.
    return u_isUWhiteSpace(character.unicode());
}

QStringView trimmedWhitespaceAndNewlinesView(QStringView text)
{
    return trimmedWhere(text, [](QChar c) { return isWhitespaceOrNewline(c); });
}

QString trimmedWhitespaceAndNewlines(QStringView text)
{
    return trimmedWhitespaceAndNewlinesView(text).toString();
}

QString lowercased(QStringView text)
{
    return mapCase(text, toLowerRoot);
}

QString uppercased(QStringView text)
{
    return mapCase(text, toUpperRoot);
}

QString caseFolded(QStringView text)
{
    return mapCase(text, foldDefault);
}

bool caseInsensitiveEqual(QStringView a, QStringView b)
{
    return a == b || caselessKey(a) == caselessKey(b);
}

bool caseInsensitiveContains(QStringView text, QStringView needle)
{
    return CaselessNeedle(needle).foundIn(text);
}

} // namespace tavix::text
