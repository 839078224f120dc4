#include "core/text/MojibakeRepair.h"

#include "core/text/MIMECharsets.h"
#include "core/text/MIMEDates.h"
#include "core/base/Regex.h"
#include "core/base/TextScan.h"
#include "core/base/TextSemantics.h"
#include "core/base/Tokens.h"

#include <unicode/uchar.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>

namespace tavix::MojibakeRepair {
namespace {

constexpr char16_t kLatinSmallAWithCircumflex = 0x00E2; // "â": lead E2 read as Latin-1
constexpr char16_t kLatinCapitalAWithTilde = 0x00C3;    // "Ã": lead C3
constexpr char16_t kLatinCapitalAWithCircumflex = 0x00C2; // "Â": lead C2

bool isContinuation(uint8_t byte)
{
    return byte >= 0x80 && byte <= 0xBF;
}

// A text whose every unit is at most U+00FF, one byte per character; nothing otherwise.
std::optional<QByteArray> byteView(QStringView text)
{
    QByteArray bytes(text.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i].unicode();
        if (unit > 0xFF)
            return std::nullopt;
        bytes[i] = static_cast<char>(unit);
    }
    return bytes;
}

// The bytes of Windows-1252 0x80 to 0x9F; the five the code page leaves undefined stand for the
// C1 controls of the same value, so encoding never loses a character.
constexpr std::array<char16_t, 32> kWindows1252High{
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

std::optional<QByteArray> encodeWindows1252(QStringView text)
{
    QByteArray bytes(text.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i].unicode();
        if (unit < 0x80 || (unit >= 0xA0 && unit <= 0xFF)) {
            bytes[i] = static_cast<char>(unit);
            continue;
        }
        qsizetype found = -1;
        for (qsizetype k = 0; k < qsizetype(kWindows1252High.size()); ++k) {
            if (kWindows1252High[k] == unit) {
                found = k;
                break;
            }
        }
        if (found < 0)
            return std::nullopt;
        bytes[i] = static_cast<char>(0x80 + found);
    }
    return bytes;
}

int letterCount(QStringView text)
{
    int count = 0;
    for (const char32_t scalar : text.toUcs4()) {
        if (U_GET_GC_MASK(scalar) & (U_GC_L_MASK | U_GC_M_MASK))
            ++count;
    }
    return count;
}

// Depth-first over the candidate high halves of the lost bytes, first missing byte outermost.
std::optional<QByteArray> fillMissing(QByteArray sequence, const std::array<qsizetype, 2> &missing, int missingCount,
                                      int index)
{
    if (index == missingCount) {
        const auto text = MIMECharsets::decodeUTF8Bytes(sequence);
        if (!text)
            return std::nullopt;
        const QList<uint> scalars = text->toUcs4();
        if (scalars.size() == 1 && isEmojiOrSymbolScalar(scalars.front()))
            return sequence;
        return std::nullopt;
    }
    const qsizetype at = missing[index];
    const uint8_t lowBits = static_cast<uint8_t>(sequence[at]) & 0x0F;
    for (const uint8_t high : {0x90, 0x80, 0xA0, 0xB0}) {
        sequence[at] = static_cast<char>(high | lowBits);
        if (auto filled = fillMissing(sequence, missing, missingCount, index + 1))
            return filled;
    }
    return std::nullopt;
}

// UTF-8, or UTF-8 without a sequence cut off at the end (a lead byte and fewer continuation
// bytes than it announces). Dropping any other final bytes would eat a real last character:
// "Prix en €" is "Prix en " plus 0x80 in Windows-1252, and must not become "Prix en".
std::optional<QString> utf8DroppingCutSequence(const QByteArray &bytes)
{
    if (const auto whole = MIMECharsets::decodeUTF8Bytes(bytes))
        return whole;
    const qsizetype size = bytes.size();
    for (qsizetype dropped = 1; dropped <= 3 && dropped < size; ++dropped) {
        const qsizetype start = size - dropped;
        if (utf8LeadLength(static_cast<uint8_t>(bytes[start])) <= dropped)
            continue;
        bool continuations = true;
        for (qsizetype i = start + 1; i < size; ++i)
            continuations = continuations && isContinuation(static_cast<uint8_t>(bytes[i]));
        if (continuations)
            return MIMECharsets::decodeUTF8Bytes(QByteArrayView(bytes).first(start));
    }
    return std::nullopt;
}

} // namespace

int utf8LeadLength(uint8_t byte)
{
    if (byte >= 0xC0 && byte <= 0xDF)
        return 2;
    if (byte >= 0xE0 && byte <= 0xEF)
        return 3;
    if (byte >= 0xF0 && byte <= 0xF7)
        return 4;
    return 0;
}

bool isEmojiOrSymbolScalar(char32_t scalar)
{
    switch (scalar) {
    case 0x2013:
    case 0x2014:
    case 0x2018:
    case 0x2019:
    case 0x201C:
    case 0x201D:
    case 0x2022:
    case 0x2026:
    case 0x20AC:
    case 0x2122:
        return true;
    default:
        break;
    }
    return (scalar >= 0x2190 && scalar <= 0x2BFF) || (scalar >= 0xFE00 && scalar <= 0xFE0F)
        || (scalar >= 0x1F000 && scalar <= 0x1FAFF);
}

bool textLooksMangled(QStringView text)
{
    // One pass over the text, eight units a compare: any unit it looks for is past ASCII, so an
    // ASCII text needs no separate check first, and a long body with a few dashes or accents is
    // read whole at memory speed.
    const char16_t *units = text.utf16();
    const qsizetype size = text.size();
    qsizetype i = 0;
#ifdef __SSE2__
    const __m128i smallAWithCircumflex = _mm_set1_epi16(short(kLatinSmallAWithCircumflex));
    const __m128i capitalAWithTilde = _mm_set1_epi16(short(kLatinCapitalAWithTilde));
    const __m128i capitalAWithCircumflex = _mm_set1_epi16(short(kLatinCapitalAWithCircumflex));
    // U+0080..U+009F: the unit less 0x80 below 0x20, compared as signed with the sign bit flipped.
    const __m128i c1Offset = _mm_set1_epi16(short(0x80 + 0x8000));
    const __m128i c1Limit = _mm_set1_epi16(short(0x20 - 0x8000));
    for (; i + 8 <= size; i += 8) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i *>(units + i));
        const __m128i c1 = _mm_cmplt_epi16(_mm_sub_epi16(block, c1Offset), c1Limit);
        const __m128i found = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi16(block, smallAWithCircumflex), _mm_cmpeq_epi16(block, capitalAWithTilde)),
            _mm_or_si128(_mm_cmpeq_epi16(block, capitalAWithCircumflex), c1));
        if (_mm_movemask_epi8(found))
            return true;
    }
#endif
    for (; i < size; ++i) {
        const char16_t unit = units[i];
        if (unit == kLatinSmallAWithCircumflex || unit == kLatinCapitalAWithTilde || unit == kLatinCapitalAWithCircumflex
            || char16_t(unit - 0x80) < 0x20)
            return true;
    }
    return false;
}

int mojibakeScore(QStringView text)
{
    static const Regex numericEntity = Regex::compile(u"&#\\d+;");
    static const Regex entityStart = Regex::compile(u"\\\\?&[#a-zA-Z]");
    int score = 0;
    for (const char16_t sign : {kLatinSmallAWithCircumflex, kLatinCapitalAWithTilde, kLatinCapitalAWithCircumflex,
                                char16_t(0x20AC), char16_t(0xFFFD)}) {
        if (text.contains(QChar(sign)))
            score += 3;
    }
    if (text.contains(QChar(0x0080)))
        score += 4;
    if (TextScan::containsPair(text, kLatinSmallAWithCircumflex, u'2'))
        score += 2;
    if (TextScan::containsPair(text, u' ', u'0'))
        score += 1;
    if (text.contains(u'&')) {
        if (numericEntity.contains(text))
            score += 2;
        if (entityStart.contains(text))
            score += 2;
    }
    return score;
}

std::optional<QByteArray> reconstructInterleavedSequence(QByteArrayView bytes, qsizetype start, int length)
{
    if (length < 2 || length > 4 || start < 0 || start + 2 * qsizetype(length) > bytes.size())
        return std::nullopt;
    const auto lead = static_cast<uint8_t>(bytes[start]);
    const auto leadDigit = hexDigitValue(static_cast<uint8_t>(bytes[start + 1]));
    if (!leadDigit || *leadDigit != (lead & 0x0F))
        return std::nullopt;

    QByteArray sequence(length, Qt::Uninitialized);
    sequence[0] = static_cast<char>(lead);
    std::array<qsizetype, 2> missing{};
    int missingCount = 0;
    for (int k = 1; k < length; ++k) {
        const auto byte = static_cast<uint8_t>(bytes[start + 2 * k]);
        const auto digit = hexDigitValue(static_cast<uint8_t>(bytes[start + 2 * k + 1]));
        if (!digit)
            return std::nullopt;
        if (isContinuation(byte) && (byte & 0x0F) == *digit) {
            sequence[k] = static_cast<char>(byte);
            continue;
        }
        if (missingCount == 2)
            return std::nullopt; // three lost bytes leave too much to guess
        missing[missingCount++] = k;
        sequence[k] = static_cast<char>(*digit); // the low half is known; the high half is guessed
    }
    if (missingCount == 0) {
        if (MIMECharsets::decodeUTF8Bytes(sequence))
            return sequence;
        return std::nullopt;
    }
    return fillMissing(sequence, missing, missingCount, 0);
}

QString repairInterleavedByteCorruption(const QString &text)
{
    // Only a text of byte-valued characters holding a UTF-8 lead byte (0xC0 or above) can change.
    const char16_t highest = TextScan::highestUnit(text);
    if (highest < 0xC0 || highest > 0xFF)
        return text;
    const auto bytes = byteView(text);
    if (!bytes)
        return text;
    const qsizetype size = bytes->size();
    QByteArray out;
    out.reserve(size);
    bool repaired = false;
    for (qsizetype i = 0; i < size;) {
        const int length = utf8LeadLength(static_cast<uint8_t>(bytes->at(i)));
        if (length > 0 && i + 2 * length <= size) {
            if (auto sequence = reconstructInterleavedSequence(*bytes, i, length)) {
                out.append(*sequence);
                repaired = true;
                i += 2 * length;
                continue;
            }
        }
        out.append(bytes->at(i));
        ++i;
    }
    if (!repaired)
        return text;
    return MIMECharsets::decodeUTF8Bytes(out).value_or(text);
}

void appendSplitUTF8Run(QByteArrayView run, QString &output)
{
    const qsizetype size = run.size();
    for (qsizetype i = 0; i < size;) {
        const auto byte = static_cast<uint8_t>(run[i]);
        if (byte < 0x80) {
            output.append(QChar(byte));
            ++i;
            continue;
        }
        // A no-break space whose second byte was turned into an ordinary space on the way.
        if ((byte == 0xC2 || byte == 0xC3) && i + 1 < size && run[i + 1] == ' ') {
            output.append(QChar(byte == 0xC2 ? char16_t(0x00A0) : char16_t(0x00E0)));
            i += 2;
            continue;
        }
        const int length = utf8LeadLength(byte);
        if (length == 0) {
            output.append(QChar(byte));
            ++i;
            continue;
        }
        if (i + length <= size) {
            const QByteArrayView sequence = run.sliced(i, length);
            bool continuations = true;
            for (int k = 1; k < length; ++k)
                continuations = continuations && isContinuation(static_cast<uint8_t>(sequence[k]));
            if (continuations) {
                if (const auto decoded = MIMECharsets::decodeUTF8Bytes(sequence)) {
                    output.append(*decoded);
                    i += length;
                    continue;
                }
            }
        }
        qsizetype following = 0;
        while (i + 1 + following < size && isContinuation(static_cast<uint8_t>(run[i + 1 + following])))
            ++following;
        if (following == 0) {
            output.append(QChar(byte));
            ++i;
        } else {
            i += 1 + following; // a broken sequence: its bytes carry no readable character
        }
    }
}

bool isPlausibleSplitRepair(QStringView before, QStringView after)
{
    if (mojibakeScore(after) < mojibakeScore(before))
        return true;
    return text::graphemeCount(after) < text::graphemeCount(before) && letterCount(after) >= letterCount(before);
}

QString repairSplitUTF8Mojibake(const QString &text)
{
    if (!textLooksMangled(text))
        return text;
    QString output;
    output.reserve(text.size());
    QByteArray run;
    for (const QChar c : text) {
        const char16_t unit = c.unicode();
        if (unit <= 0xFF) {
            run.append(static_cast<char>(unit));
            continue;
        }
        appendSplitUTF8Run(run, output);
        run.clear();
        output.append(c); // surrogate halves pass one after the other, the pair intact
    }
    appendSplitUTF8Run(run, output);
    if (output == text)
        return text;

    // A quoted-printable escape cut off at the end of a length-limited preview.
    static const Regex cutEscape = Regex::compile(u"=[0-9A-Fa-f]{0,2}$");
    if (const auto tail = cutEscape.firstMatch(output)) {
        const QString cut = text::trimmedWhitespaceAndNewlines(QStringView(output).first(tail->start));
        if (!cut.isEmpty())
            output = cut;
    }
    return isPlausibleSplitRepair(text, output) ? output : text;
}

bool isPlausibleMojibakeRepair(QStringView before, QStringView after)
{
    return !after.isEmpty() && mojibakeScore(after) < mojibakeScore(before);
}

QString repairMojibakeIterative(const QString &text, int maxPasses)
{
    QString current = text;
    for (int pass = 0; pass < maxPasses; ++pass) {
        // A score of zero cannot fall, so no re-reading could be accepted.
        if (mojibakeScore(current) == 0)
            break;
        bool accepted = false;
        for (const auto &encode : {encodeWindows1252, byteView}) {
            const auto bytes = encode(current);
            if (!bytes)
                continue;
            const auto reread = utf8DroppingCutSequence(*bytes);
            if (!reread || *reread == current)
                continue;
            if (isPlausibleMojibakeRepair(current, *reread)) {
                current = *reread;
                accepted = true;
                break;
            }
        }
        if (!accepted)
            break;
    }
    return current;
}

QString applyKnownMojibakeReplacements(const QString &text)
{
    // Entries 7 to 10 are the curly quote and dashes whose UTF-8 bytes E2 80 9C/9F/91/92 these
    // really are; the smart-punctuation step straightens the quote afterwards.
    static const std::array<std::pair<QString, QString>, 29> replacements{{
        {QStringLiteral(u"\u00E2\u20AC\u201D"), QStringLiteral(u"\u2014")},
        {QStringLiteral(u"\u00E2\u20AC\u201C"), QStringLiteral(u"\u2013")},
        {QStringLiteral(u"\u00E2\u20AC\u00A6"), QStringLiteral(u"\u2026")},
        {QStringLiteral(u"\u00E2\u20AC\u00A2"), QStringLiteral(u"\u2022")},
        {QStringLiteral(u"\u00E2\u20AC\u2122"), QStringLiteral(u"'")},
        {QStringLiteral(u"\u00E2\u20AC\u02DC"), QStringLiteral(u"'")},
        {QStringLiteral(u"\u00E2\u20AC\u0153"), QStringLiteral(u"\u201C")},
        {QStringLiteral(u"\u00E2\u20AC\u0178"), QStringLiteral(u"\u201F")},
        {QStringLiteral(u"\u00E2\u20AC\u2018"), QStringLiteral(u"\u2011")},
        {QStringLiteral(u"\u00E2\u20AC\u2019"), QStringLiteral(u"\u2012")},
        {QStringLiteral(u"\u00E28099"), QStringLiteral(u"'")},
        {QStringLiteral(u"\u00E2209"), QStringLiteral(u"'")},
        {QStringLiteral(u"\u00E22019"), QStringLiteral(u"'")},
        {QStringLiteral(u"\u00E22018"), QStringLiteral(u"'")},
        {QStringLiteral(u"\u00E22013"), QStringLiteral(u"\u2013")},
        {QStringLiteral(u"\u00E22014"), QStringLiteral(u"\u2014")},
        {QStringLiteral(u"\u00C3\u00A9"), QStringLiteral(u"\u00E9")},
        {QStringLiteral(u"\u00C3\u00A8"), QStringLiteral(u"\u00E8")},
        {QStringLiteral(u"\u00C3\u00BC"), QStringLiteral(u"\u00FC")},
        {QStringLiteral(u"\u00C3\u00B6"), QStringLiteral(u"\u00F6")},
        {QStringLiteral(u"\u00C3\u00A4"), QStringLiteral(u"\u00E4")},
        {QStringLiteral(u"\u00C3\u00B1"), QStringLiteral(u"\u00F1")},
        {QStringLiteral(u"\u00C3\u00A7"), QStringLiteral(u"\u00E7")},
        {QStringLiteral(u"\u00C3 "), QStringLiteral(u"\u00E0")},
        {QStringLiteral(u"\u00C3\u00A1"), QStringLiteral(u"\u00E1")},
        {QStringLiteral(u"\u00C3\u00AD"), QStringLiteral(u"\u00ED")},
        {QStringLiteral(u"\u00C3\u00B3"), QStringLiteral(u"\u00F3")},
        {QStringLiteral(u"\u00C3\u00BA"), QStringLiteral(u"\u00FA")},
        {QStringLiteral(u"\u00B4"), QStringLiteral(u"'")},
    }};
    // Every entry starts with "â", "Ã" or "´".
    if (!text.contains(QChar(0x00E2)) && !text.contains(QChar(0x00C3)) && !text.contains(QChar(0x00B4)))
        return text;
    QString result = text;
    for (const auto &[damaged, repaired] : replacements)
        result.replace(damaged, repaired);
    return result;
}

QString normalizeSmartPunctuation(const QString &text)
{
    // The curly quotes, and the Windows-1252 bytes of them read as C1 controls.
    const auto straight = [](char16_t c) -> char16_t {
        switch (c) {
        case 0x2018:
        case 0x2019:
        case 0x0091:
        case 0x0092:
            return u'\'';
        case 0x201C:
        case 0x201D:
        case 0x0093:
        case 0x0094:
            return u'"';
        default:
            return 0;
        }
    };
    const auto first = std::find_if(text.cbegin(), text.cend(), [&](QChar c) { return straight(c.unicode()) != 0; });
    if (first == text.cend())
        return text;
    QString result = text;
    for (auto it = result.begin() + (first - text.cbegin()); it != result.end(); ++it) {
        if (const char16_t replacement = straight(it->unicode()))
            *it = replacement;
    }
    return result;
}

QString repairDisplayText(const QString &text)
{
    // Every repair starts from a character outside ASCII (a damaged date from "\u00E2" or a dash);
    // re-reading ASCII as UTF-8 gives the same text.
    if (TextScan::highestUnit(text) < 0x80)
        return text;
    QString result = MIMEDates::repairCorruptedDatePatterns(text);
    result = repairInterleavedByteCorruption(result);
    result = repairSplitUTF8Mojibake(result);
    result = repairMojibakeIterative(result, 4);
    result = applyKnownMojibakeReplacements(result);
    result = normalizeSmartPunctuation(result);
    return MIMEDates::repairCorruptedDatePatterns(result);
}

} // namespace tavix::MojibakeRepair
