#include "core/text/MIMECharsets.h"

#include "core/base/Regex.h"
#include "core/base/TextScan.h"
#include "core/base/TextSemantics.h"
#include "core/base/Tokens.h"

#include <unicode/ucnv.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <array>
#include <cstring>
#include <vector>

namespace tavix::MIMECharsets {
namespace {

enum class Encoding { utf8, latin1, ascii, windows1252, named };

// The length of the valid multi-byte UTF-8 sequence at the start of `bytes` (its lead byte is not
// ASCII), with the scalar value it encodes; 0 when it is not one (RFC 3629: no overlong forms, no
// surrogates, nothing past U+10FFFF, nothing cut short).
int multiByteSequence(const uint8_t *bytes, qsizetype available, uint32_t &scalar)
{
    const uint8_t lead = bytes[0];
    int length;
    uint8_t low = 0x80;
    uint8_t high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        scalar = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        scalar = lead & 0x0F;
        if (lead == 0xE0)
            low = 0xA0; // overlong
        else if (lead == 0xED)
            high = 0x9F; // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        scalar = lead & 0x07;
        if (lead == 0xF0)
            low = 0x90; // overlong
        else if (lead == 0xF4)
            high = 0x8F; // beyond U+10FFFF
    } else {
        return 0;
    }
    if (available < length || bytes[1] < low || bytes[1] > high)
        return 0;
    scalar = (scalar << 6) | (bytes[1] & 0x3F);
    for (int k = 2; k < length; ++k) {
        if (bytes[k] < 0x80 || bytes[k] > 0xBF)
            return 0;
        scalar = (scalar << 6) | (bytes[k] & 0x3F);
    }
    return length;
}

// Position of the first byte that does not start a complete, valid UTF-8 sequence (RFC 3629);
// the size when every byte is valid.
qsizetype utf8InvalidOffset(QByteArrayView data)
{
    const auto *bytes = reinterpret_cast<const uint8_t *>(data.data());
    const qsizetype size = data.size();
    qsizetype i = 0;
    while (i < size) {
        // Mail text is mostly ASCII: skip it eight bytes at a time.
        while (i + 8 <= size) {
            uint64_t word;
            std::memcpy(&word, bytes + i, 8);
            if (word & 0x8080808080808080ULL)
                break;
            i += 8;
        }
        if (i >= size)
            break;
        if (bytes[i] < 0x80) {
            ++i;
            continue;
        }
        uint32_t scalar;
        const int length = multiByteSequence(bytes + i, size - i, scalar);
        if (!length)
            return i;
        i += length;
    }
    return size;
}

// Strict UTF-8 (as utf8InvalidOffset reads it) to UTF-16 in the same pass, so valid text is read
// once rather than checked and then converted. `out` needs a unit of room for every byte. Where the
// first invalid sequence starts, or the size when there is none; `written` counts the units made.
qsizetype utf8ToUtf16(const uint8_t *bytes, qsizetype size, char16_t *out, qsizetype &written)
{
    char16_t *write = out;
    qsizetype i = 0;
    const auto invalidAt = [&](qsizetype at) {
        written = write - out;
        return at;
    };
    while (i < size) {
#ifdef __SSE2__
        // ASCII sixteen bytes at a time. A block holding other bytes is widened whole as well:
        // fewer units were made than bytes read, so the room is there, and only its ASCII head counts.
        while (i + 16 <= size) {
            const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + i));
            const int high = _mm_movemask_epi8(block);
            const __m128i zero = _mm_setzero_si128();
            _mm_storeu_si128(reinterpret_cast<__m128i *>(write), _mm_unpacklo_epi8(block, zero));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(write + 8), _mm_unpackhi_epi8(block, zero));
            const int ascii = high ? __builtin_ctz(unsigned(high)) : 16;
            write += ascii;
            i += ascii;
            if (high)
                break;
        }
#endif
        if (i >= size)
            break;
        const uint8_t lead = bytes[i];
        if (lead < 0x80) {
            *write++ = lead;
            ++i;
            continue;
        }
        uint32_t scalar;
        const int length = multiByteSequence(bytes + i, size - i, scalar);
        if (!length)
            return invalidAt(i);
        if (scalar >= 0x10000) {
            *write++ = char16_t(0xD7C0 + (scalar >> 10));
            *write++ = char16_t(0xDC00 | (scalar & 0x3FF));
        } else {
            *write++ = char16_t(scalar);
        }
        i += length;
    }
    written = write - out;
    return size;
}

// Valid UTF-8 as text, read in one pass; nothing when the bytes are not valid UTF-8. A byte order
// mark at the start is dropped, as QString::fromUtf8 drops it.
std::optional<QString> validUTF8Text(QByteArrayView data)
{
    const auto *bytes = reinterpret_cast<const uint8_t *>(data.data());
    qsizetype size = data.size();
    if (size >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
        bytes += 3;
        size -= 3;
    }
    QString text(size, Qt::Uninitialized);
    qsizetype written = 0;
    if (utf8ToUtf16(bytes, size, reinterpret_cast<char16_t *>(text.data()), written) != size)
        return std::nullopt;
    text.truncate(written);
    return text;
}

std::optional<QString> nonEmpty(QString text)
{
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

std::optional<QString> decodeASCII(QByteArrayView data)
{
    for (const char byte : data) {
        if (static_cast<uint8_t>(byte) > 0x7F)
            return std::nullopt;
    }
    return nonEmpty(QString::fromLatin1(data));
}

// Opening a converter loads its tables; each thread keeps the few it has used and resets them
// before every use. Unknown labels are remembered too, as null, so they are not looked up again.
class ConverterCache {
public:
    ~ConverterCache() { clear(); }

    UConverter *converter(const QByteArray &name)
    {
        for (const Entry &entry : m_entries) {
            if (entry.name == name) {
                if (entry.converter)
                    ucnv_reset(entry.converter);
                return entry.converter;
            }
        }
        // Labels come from senders; the bound keeps a flood of distinct ones from piling up.
        if (m_entries.size() >= 32)
            clear();
        UErrorCode status = U_ZERO_ERROR;
        UConverter *opened = ucnv_open(name.constData(), &status);
        if (U_FAILURE(status)) {
            if (opened)
                ucnv_close(opened);
            opened = nullptr;
        }
        if (opened) {
            // Bytes that do not fit the encoding are an error, not a silent U+FFFD.
            ucnv_setToUCallBack(opened, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
            if (U_FAILURE(status)) {
                ucnv_close(opened);
                opened = nullptr;
            }
        }
        m_entries.push_back({name, opened});
        return opened;
    }

private:
    struct Entry {
        QByteArray name;
        UConverter *converter;
    };

    void clear()
    {
        for (const Entry &entry : m_entries) {
            if (entry.converter)
                ucnv_close(entry.converter);
        }
        m_entries.clear();
    }

    std::vector<Entry> m_entries;
};

UConverter *converterFor(const QByteArray &name)
{
    thread_local ConverterCache cache;
    return cache.converter(name);
}

std::optional<QString> decodeWithConverter(UConverter *converter, QByteArrayView data)
{
    // One UTF-16 unit per byte covers nearly every charset; grow when one needs more.
    QString text(data.size() + 16, Qt::Uninitialized);
    auto *start = reinterpret_cast<UChar *>(text.data());
    UChar *target = start;
    UChar *targetLimit = start + text.size();
    const char *source = data.data();
    const char *sourceLimit = source + data.size();
    for (;;) {
        UErrorCode status = U_ZERO_ERROR;
        ucnv_toUnicode(converter, &target, targetLimit, &source, sourceLimit, nullptr, true, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            const qsizetype written = target - start;
            text.resize(text.size() * 2);
            start = reinterpret_cast<UChar *>(text.data());
            target = start + written;
            targetLimit = start + text.size();
            continue;
        }
        if (U_FAILURE(status))
            return std::nullopt;
        break;
    }
    text.resize(target - start);
    return nonEmpty(std::move(text));
}

// Labels some senders use for a narrower charset while writing its common superset; decoding
// with the superset reads every valid byte of the narrow one the same.
const char *supersetName(const QByteArray &label)
{
    static const std::array<std::pair<const char *, const char *>, 9> supersets{{
        {"gb2312", "gb18030"},
        {"gb_2312-80", "gb18030"},
        {"csgb2312", "gb18030"},
        {"gbk", "gb18030"},
        {"x-gbk", "gb18030"},
        {"euc-kr", "windows-949"},
        {"cseuckr", "windows-949"},
        {"ks_c_5601-1987", "windows-949"},
        {"ks_c_5601-1989", "windows-949"},
    }};
    for (const auto &[narrow, wide] : supersets) {
        if (label == narrow)
            return wide;
    }
    return nullptr;
}

// A charset name as ICU may take it: short, printable ASCII, and without the "," that would add
// converter options. An empty name would open the process's default converter.
bool isPlausibleCharsetName(QStringView label)
{
    if (label.isEmpty() || label.size() > 64)
        return false;
    for (const QChar c : label) {
        const char16_t u = c.unicode();
        const bool allowed = (u >= u'a' && u <= u'z') || isAsciiDigit(u) || u == u'-' || u == u'_'
            || u == u'.' || u == u':' || u == u'+' || u == u'(' || u == u')';
        if (!allowed)
            return false;
    }
    return true;
}

std::optional<QString> decodeAs(Encoding encoding, UConverter *named, QByteArrayView data)
{
    switch (encoding) {
    case Encoding::utf8:
        return utf8DecodeTrimmingTruncatedTail(data);
    case Encoding::latin1:
        return nonEmpty(QString::fromLatin1(data));
    case Encoding::ascii:
        return decodeASCII(data);
    case Encoding::windows1252:
        if (UConverter *converter = converterFor(QByteArrayLiteral("windows-1252")))
            return decodeWithConverter(converter, data);
        return std::nullopt;
    case Encoding::named:
        return named ? decodeWithConverter(named, data) : std::nullopt;
    }
    return std::nullopt;
}

std::optional<QString> decodeCandidates(std::initializer_list<Encoding> candidates, UConverter *named,
                                        QByteArrayView data)
{
    for (const Encoding encoding : candidates) {
        if (auto text = decodeAs(encoding, named, data))
            return text;
    }
    return std::nullopt;
}

QString normalizedLabel(QStringView label)
{
    const QStringView trimmed = text::trimmedWhitespaceAndNewlinesView(label);
    // Labels are ASCII nearly always, and lower letter by letter without the full case mapping.
    if (TextScan::highestUnit(trimmed) < 0x80) {
        QString normalized(trimmed.size(), Qt::Uninitialized);
        QChar *out = normalized.data();
        for (const QChar c : trimmed) {
            if (c != u'"')
                *out++ = asciiLowercase(c);
        }
        normalized.truncate(out - normalized.constData());
        return normalized;
    }
    QString normalized = text::lowercased(trimmed);
    normalized.remove(u'"');
    return normalized;
}

} // namespace

std::optional<QString> stringFrom(QByteArrayView data, QStringView label)
{
    if (data.isEmpty())
        return std::nullopt;
    const QString name = normalizedLabel(label);
    if (name == u"utf-8" || name == u"utf8")
        return decodeCandidates({Encoding::utf8, Encoding::latin1}, nullptr, data);
    if (name == u"iso-8859-1" || name == u"latin1" || name == u"latin-1")
        return decodeCandidates({Encoding::latin1, Encoding::windows1252, Encoding::utf8}, nullptr, data);
    if (name == u"us-ascii" || name == u"ascii")
        return decodeCandidates({Encoding::ascii, Encoding::utf8, Encoding::latin1}, nullptr, data);

    UConverter *converter = nullptr;
    if (isPlausibleCharsetName(name)) {
        const QByteArray ascii = name.toLatin1();
        const char *superset = supersetName(ascii);
        converter = converterFor(superset ? QByteArray(superset) : ascii);
    }
    if (!converter)
        return decodeCandidates({Encoding::utf8, Encoding::latin1, Encoding::windows1252}, nullptr, data);

    // Aliases of the three encodings read above keep their own, more forgiving readers.
    UErrorCode status = U_ZERO_ERROR;
    const char *canonical = ucnv_getName(converter, &status);
    Encoding first = Encoding::named;
    if (U_SUCCESS(status) && canonical) {
        if (std::strcmp(canonical, "UTF-8") == 0)
            first = Encoding::utf8;
        else if (std::strcmp(canonical, "ISO-8859-1") == 0)
            first = Encoding::latin1;
        else if (std::strcmp(canonical, "US-ASCII") == 0)
            first = Encoding::ascii;
    }
    return decodeCandidates({first, Encoding::utf8, Encoding::latin1}, converter, data);
}

std::optional<QString> stringFrom(QByteArrayView data)
{
    return stringFrom(data, u"utf-8");
}

std::optional<QString> decodeUTF8Bytes(QByteArrayView data)
{
    if (auto text = validUTF8Text(data))
        return nonEmpty(std::move(*text));
    return std::nullopt;
}

std::optional<QString> utf8DecodeTrimmingTruncatedTail(QByteArrayView data)
{
    if (auto text = validUTF8Text(data))
        return nonEmpty(std::move(*text));
    const qsizetype invalidAt = utf8InvalidOffset(data);
    // Everything before the first bad sequence is whole characters; a shorter prefix can only be
    // valid when it ends at or before that sequence.
    for (qsizetype dropped = 1; dropped <= 3 && dropped < data.size(); ++dropped) {
        const QByteArrayView prefix = data.first(data.size() - dropped);
        if (prefix.size() <= invalidAt && utf8InvalidOffset(prefix) == prefix.size())
            return nonEmpty(QString::fromUtf8(prefix));
    }
    return std::nullopt;
}

QByteArray decodeQuotedPrintableData(QByteArrayView data)
{
    QByteArray out(data.size(), Qt::Uninitialized);
    char *write = out.data();
    const char *bytes = data.data();
    const qsizetype size = data.size();
    qsizetype i = 0;
    while (i < size) {
        // Everything up to the next "=" stays as it is.
        const void *escape = std::memchr(bytes + i, '=', size_t(size - i));
        const qsizetype at = escape ? static_cast<const char *>(escape) - bytes : size;
        std::memcpy(write, bytes + i, size_t(at - i));
        write += at - i;
        if (at + 1 >= size)
            break; // the end, or a final "=" that ends the data
        const char next = bytes[at + 1];
        if (next == '\r') {
            i = at + ((at + 2 < size && bytes[at + 2] == '\n') ? 3 : 2);
            continue;
        }
        if (next == '\n') {
            i = at + 2;
            continue;
        }
        if (at + 2 < size) {
            const auto high = hexDigitValue(static_cast<uint8_t>(next));
            const auto low = hexDigitValue(static_cast<uint8_t>(bytes[at + 2]));
            if (high && low) {
                *write++ = static_cast<char>(*high * 16 + *low);
                i = at + 3;
                continue;
            }
        }
        *write++ = '=';
        i = at + 1;
    }
    out.truncate(write - out.data());
    return out;
}

QString decodeQuotedPrintable(const QString &text)
{
    const QByteArray decoded = decodeQuotedPrintableData(text.toUtf8());
    if (auto result = stringFrom(decoded))
        return *result;
    return text;
}

QString decodeOrphanQuotedPrintable(const QString &text)
{
    if (!text.contains(u'='))
        return text;
    static const Regex escape = Regex::compile(u"=[0-9A-Fa-f]{2}");
    if (!escape.contains(text))
        return text;
    return decodeQuotedPrintable(text);
}

namespace {

// Six bits of each Base64 character; -1 for bytes outside the alphabet, -2 for "=".
const std::array<int8_t, 256> &base64Sextets()
{
    static const std::array<int8_t, 256> sextets = [] {
        std::array<int8_t, 256> table{};
        table.fill(-1);
        const char *alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (int8_t value = 0; value < 64; ++value)
            table[static_cast<uint8_t>(alphabet[value])] = value;
        table['='] = -2;
        return table;
    }();
    return sextets;
}

// Whole groups of four alphabet characters from `i` on, three bytes each; where the first group
// that is not whole starts.
inline qsizetype decodeWholeGroups(const uint8_t *bytes, qsizetype i, qsizetype size, char *&write)
{
    const std::array<int8_t, 256> &sextets = base64Sextets();
    while (i + 4 <= size) {
        const int8_t a = sextets[bytes[i]];
        const int8_t b = sextets[bytes[i + 1]];
        const int8_t c = sextets[bytes[i + 2]];
        const int8_t d = sextets[bytes[i + 3]];
        if ((a | b | c | d) < 0)
            break;
        const uint32_t quad = (uint32_t(a) << 18) | (uint32_t(b) << 12) | (uint32_t(c) << 6) | uint32_t(d);
        write[0] = static_cast<char>(quad >> 16);
        write[1] = static_cast<char>(quad >> 8);
        write[2] = static_cast<char>(quad);
        write += 3;
        i += 4;
    }
    return i;
}

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#define TAVIX_BASE64_SSSE3 1

// Whole groups of four Base64 characters in one block of 16, with SSSE3 (the method of Muła and
// Lemire: the characters' two nibbles look up whether each is valid and what to add to it for its
// six bits, then two multiply-adds pack the bits): how many of the block's four groups come before
// its first character outside the alphabet, 3 bytes each. Stores 16 bytes for at most 12.
__attribute__((target("ssse3"))) inline int decodeBlock16(const uint8_t *bytes, char *write)
{
    const __m128i validLow = _mm_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A,
                                           0x1B, 0x1B, 0x1B, 0x1A);
    const __m128i validHigh = _mm_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10,
                                            0x10, 0x10, 0x10, 0x10, 0x10);
    const __m128i shifts = _mm_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m128i slash = _mm_set1_epi8(0x2F);
    const __m128i byteOrder = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    const __m128i characters = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes));
    // The high nibble's bit 5 carries a bit of the next byte; the look-ups read only bits 0-3 and 7,
    // and the sum below carries upwards only.
    const __m128i high = _mm_and_si128(_mm_srli_epi32(characters, 4), slash);
    const __m128i low = _mm_and_si128(characters, slash);
    const __m128i invalid = _mm_and_si128(_mm_shuffle_epi8(validLow, low), _mm_shuffle_epi8(validHigh, high));
    const int foreign = ~_mm_movemask_epi8(_mm_cmpeq_epi8(invalid, _mm_setzero_si128())) & 0xFFFF;
    const __m128i shift = _mm_shuffle_epi8(shifts, _mm_add_epi8(_mm_cmpeq_epi8(characters, slash), high));
    const __m128i sextets = _mm_add_epi8(characters, shift);
    const __m128i pairs = _mm_maddubs_epi16(sextets, _mm_set1_epi32(0x01400140));
    const __m128i groups = _mm_madd_epi16(pairs, _mm_set1_epi32(0x00011000));
    // Each group of four is packed on its own, so the groups before the first foreign character
    // are right even when the block holds one (a line's end, say).
    _mm_storeu_si128(reinterpret_cast<__m128i *>(write), _mm_shuffle_epi8(groups, byteOrder));
    return foreign ? __builtin_ctz(unsigned(foreign)) / 4 : 4;
}

// decodeBlock16 on 32 characters at once with AVX2, each 128-bit half as above; the halves' 12
// bytes are then moved together. Stores 32 bytes, 24 of them decoded; a bit for each character
// outside the alphabet.
__attribute__((target("avx2"), always_inline)) inline unsigned decodeBlock32Foreign(const uint8_t *bytes, char *write)
{
    const __m256i validLow = _mm256_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A,
                                              0x1B, 0x1B, 0x1B, 0x1A, 0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                                              0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
    const __m256i validHigh = _mm256_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10,
                                               0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x01, 0x02, 0x04, 0x08,
                                               0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
    const __m256i shifts = _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16, 19, 4,
                                            -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m256i slash = _mm256_set1_epi8(0x2F);
    const __m256i byteOrder = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2, 1, 0, 6, 5,
                                               4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    const __m256i characters = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(bytes));
    const __m256i high = _mm256_and_si256(_mm256_srli_epi32(characters, 4), slash);
    const __m256i low = _mm256_and_si256(characters, slash);
    const __m256i invalid =
        _mm256_and_si256(_mm256_shuffle_epi8(validLow, low), _mm256_shuffle_epi8(validHigh, high));
    const unsigned foreign = ~unsigned(_mm256_movemask_epi8(_mm256_cmpeq_epi8(invalid, _mm256_setzero_si256())));
    const __m256i shift =
        _mm256_shuffle_epi8(shifts, _mm256_add_epi8(_mm256_cmpeq_epi8(characters, slash), high));
    const __m256i sextets = _mm256_add_epi8(characters, shift);
    const __m256i pairs = _mm256_maddubs_epi16(sextets, _mm256_set1_epi32(0x01400140));
    const __m256i groups = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00011000));
    const __m256i packed = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(groups, byteOrder),
                                                       _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(write), packed);
    return foreign;
}

// decodeBlock32Foreign as how many of the block's eight groups come before its first character
// outside the alphabet, 3 bytes each.
__attribute__((target("avx2"))) inline int decodeBlock32(const uint8_t *bytes, char *write)
{
    const unsigned foreign = decodeBlock32Foreign(bytes, write);
    return foreign ? __builtin_ctz(foreign) / 4 : 8;
}

// Lines of `width` alphabet characters (a multiple of 4, at least 32) each ended by `lineEnd`, as
// long as they come, each decoded in whole blocks of 32 with the last block of a line overlapping
// the one before it and one check of the line for any character outside the alphabet. Where the
// first line that is not such a line starts; `write` needs 8 bytes of room past what the
// characters give.
__attribute__((target("avx2"))) qsizetype decodeEvenLinesAVX2(const uint8_t *bytes, qsizetype size, qsizetype width,
                                                              qsizetype lineEnd, char *&write)
{
    const size_t lastBlock = size_t(width) - 32;
    const size_t lastOut = lastBlock / 4 * 3;
    const size_t lineOut = size_t(width) / 4 * 3;
    const qsizetype stride = width + lineEnd;
    const uint8_t *line = bytes;
    const uint8_t *const end = bytes + size;
    char *out = write;
    while (end - line >= stride) {
        unsigned foreign = 0;
        const uint8_t *in = line;
        char *to = out;
        for (const uint8_t *stop = line + lastBlock; in < stop; in += 32, to += 24)
            foreign |= decodeBlock32Foreign(in, to);
        foreign |= decodeBlock32Foreign(line + lastBlock, out + lastOut);
        const bool ended = lineEnd == 1 ? line[width] == '\n' : line[width] == '\r' && line[width + 1] == '\n';
        // A line that is not whole is decoded again by the caller, over what was stored here.
        if (foreign || !ended)
            break;
        out += lineOut;
        line += stride;
    }
    write = out;
    return line - bytes;
}

// The six bits of the characters 0-63 and 64-127, 0x80 for those outside the alphabet: the two
// halves of the table one byte permute looks 64 characters up in.
struct alignas(64) Base64Halves {
    std::array<uint8_t, 64> low{};
    std::array<uint8_t, 64> high{};
    std::array<uint8_t, 64> packOrder{};
};
constexpr Base64Halves base64Halves()
{
    Base64Halves halves;
    for (int c = 0; c < 64; ++c) {
        halves.low[c] = c == '+' ? 62 : c == '/' ? 63 : c >= '0' && c <= '9' ? uint8_t(c - '0' + 52) : 0x80;
        const int up = c + 64;
        halves.high[c] = up >= 'A' && up <= 'Z' ? uint8_t(up - 'A') : up >= 'a' && up <= 'z' ? uint8_t(up - 'a' + 26) : 0x80;
    }
    // Each group's three bytes sit at the bottom of its 32-bit lane, lowest first.
    for (int group = 0; group < 16; ++group) {
        for (int k = 0; k < 3; ++k)
            halves.packOrder[group * 3 + k] = uint8_t(group * 4 + 2 - k);
    }
    return halves;
}
constexpr Base64Halves kBase64Halves = base64Halves();

// 64 characters at once with a byte permute over the 128-character table: every group of the
// block decoded, 48 bytes, stored as 64. A bit for each character outside the alphabet (a byte
// above 0x7F has its own high bit, one outside the table's alphabet the table's).
__attribute__((target("avx512f,avx512bw,avx512vbmi"), always_inline)) inline uint64_t
decodeBlock64Foreign(const uint8_t *bytes, char *write)
{
    const __m512i low = _mm512_load_si512(kBase64Halves.low.data());
    const __m512i high = _mm512_load_si512(kBase64Halves.high.data());
    const __m512i packOrder = _mm512_load_si512(kBase64Halves.packOrder.data());
    const __m512i characters = _mm512_loadu_si512(bytes);
    const __m512i sextets = _mm512_permutex2var_epi8(low, characters, high);
    const uint64_t foreign = _mm512_movepi8_mask(_mm512_or_si512(characters, sextets));
    const __m512i pairs = _mm512_maddubs_epi16(sextets, _mm512_set1_epi32(0x01400140));
    const __m512i groups = _mm512_madd_epi16(pairs, _mm512_set1_epi32(0x00011000));
    _mm512_storeu_si512(write, _mm512_permutexvar_epi8(packOrder, groups));
    return foreign;
}

// decodeEvenLinesAVX2 for lines of at least 64 characters, in blocks of 64; `write` needs 16 bytes
// of room past what the characters give.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) qsizetype
decodeEvenLinesVBMI(const uint8_t *bytes, qsizetype size, qsizetype width, qsizetype lineEnd, char *&write)
{
    const size_t lastBlock = size_t(width) - 64;
    const size_t lastOut = lastBlock / 4 * 3;
    const size_t lineOut = size_t(width) / 4 * 3;
    const qsizetype stride = width + lineEnd;
    const uint8_t *line = bytes;
    const uint8_t *const end = bytes + size;
    char *out = write;
    while (end - line >= stride) {
        uint64_t foreign = 0;
        const uint8_t *in = line;
        char *to = out;
        for (const uint8_t *stop = line + lastBlock; in < stop; in += 64, to += 48)
            foreign |= decodeBlock64Foreign(in, to);
        foreign |= decodeBlock64Foreign(line + lastBlock, out + lastOut);
        const bool ended = lineEnd == 1 ? line[width] == '\n' : line[width] == '\r' && line[width + 1] == '\n';
        if (foreign || !ended)
            break;
        out += lineOut;
        line += stride;
    }
    write = out;
    return line - bytes;
}

bool hasVBMI()
{
    static const bool has = __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512bw");
    return has;
}

// decodeWholeGroups over the lines of a Base64 body a block at a time, going on past line ends
// that fall between groups. `write` needs 4 bytes of room past what the characters give.
__attribute__((target("ssse3"))) qsizetype decodeBase64Lines(const uint8_t *bytes, qsizetype size, char *&write)
{
    qsizetype i = 0;
    for (;;) {
        while (i + 16 <= size) {
            const int whole = decodeBlock16(bytes + i, write);
            write += whole * 3;
            i += whole * 4;
            if (whole < 4)
                break;
        }
        i = decodeWholeGroups(bytes, i, size, write);
        if (i < size && bytes[i] == '\n')
            i += 1;
        else if (i + 1 < size && bytes[i] == '\r' && bytes[i + 1] == '\n')
            i += 2;
        else
            return i;
    }
}

// The same with AVX2, 32 characters a block while a line has them, then 16, and lines of one width
// after the first as whole lines; `write` needs 16 bytes of room past what the characters give.
__attribute__((target("avx2"))) qsizetype decodeBase64LinesAVX2(const uint8_t *bytes, qsizetype size, char *&write)
{
    qsizetype i = 0;
    for (;;) {
        const qsizetype lineStart = i;
        int whole = 8;
        while (whole == 8 && i + 32 <= size) {
            whole = decodeBlock32(bytes + i, write);
            write += whole * 3;
            i += whole * 4;
        }
        if (whole == 8) {
            while (i + 16 <= size) {
                whole = decodeBlock16(bytes + i, write);
                write += whole * 3;
                i += whole * 4;
                if (whole < 4)
                    break;
            }
        }
        i = decodeWholeGroups(bytes, i, size, write);
        qsizetype lineEnd = 0;
        if (i < size && bytes[i] == '\n')
            lineEnd = 1;
        else if (i + 1 < size && bytes[i] == '\r' && bytes[i + 1] == '\n')
            lineEnd = 2;
        else
            return i;
        // A body's lines are nearly always of one width: the line just read gives it for those after.
        const qsizetype width = i - lineStart;
        i += lineEnd;
        if (width >= 64 && hasVBMI())
            i += decodeEvenLinesVBMI(bytes + i, size - i, width, lineEnd, write);
        else if (width >= 32)
            i += decodeEvenLinesAVX2(bytes + i, size - i, width, lineEnd, write);
    }
}

bool hasAVX2()
{
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

bool hasSSSE3()
{
    static const bool has = __builtin_cpu_supports("ssse3");
    return has;
}
#endif

} // namespace

namespace {

// Whole groups of four alphabet characters and the line ends between them from the start of
// `bytes`, the bulk of any Base64 body, in as wide blocks as the processor has; how many characters
// that was. `write` needs 16 bytes of room past what the characters give.
qsizetype decodeBase64Run(const uint8_t *bytes, qsizetype size, char *&write)
{
#ifdef TAVIX_BASE64_SSSE3
    static const bool wide = hasSSSE3();
    static const bool wider = hasAVX2();
    if (wider)
        return decodeBase64LinesAVX2(bytes, size, write);
    if (wide)
        return decodeBase64Lines(bytes, size, write);
#endif
    return decodeWholeGroups(bytes, 0, size, write);
}

// decodeBase64IgnoringUnknown of `data` written after the `written` bytes `out` holds already,
// which end with a whole group.
std::optional<QByteArray> decodeBase64After(QByteArray out, qsizetype written, QByteArrayView data)
{
    const std::array<int8_t, 256> &sextets = base64Sextets();
    // 16 bytes past the most the characters can give, for the wide stores of the block decoders.
    const qsizetype room = written + data.size() / 4 * 3 + 3 + 16;
    // reserve takes what is asked; resize alone would round the room up to a power of two.
    out.reserve(room);
    out.resize(room);
    char *write = out.data() + written;
    uint32_t group = 0;
    int count = 0;
    // A group of one character holds only six bits: no byte, and not a reading of Base64.
    auto closeGroup = [&]() {
        if (count == 1)
            return false;
        if (count == 2) {
            *write++ = static_cast<char>(group >> 4);
        } else if (count == 3) {
            *write++ = static_cast<char>(group >> 10);
            *write++ = static_cast<char>(group >> 2);
        }
        group = 0;
        count = 0;
        return true;
    };
    const auto *bytes = reinterpret_cast<const uint8_t *>(data.data());
    const qsizetype size = data.size();
    for (qsizetype i = 0; i < size; ++i) {
        if (count == 0) {
            i += decodeBase64Run(bytes + i, size - i, write);
            if (i >= size)
                break;
        }
        const int8_t value = sextets[bytes[i]];
        if (value >= 0) {
            group = (group << 6) | static_cast<uint32_t>(value);
            if (++count == 4) {
                *write++ = static_cast<char>(group >> 16);
                *write++ = static_cast<char>(group >> 8);
                *write++ = static_cast<char>(group);
                group = 0;
                count = 0;
            }
        } else if (value == -2 && !closeGroup()) {
            return std::nullopt;
        }
    }
    if (!closeGroup())
        return std::nullopt;
    out.truncate(write - out.data());
    return out;
}

} // namespace

std::optional<QByteArray> decodeBase64IgnoringUnknown(QByteArrayView data)
{
    return decodeBase64After(QByteArray(), 0, data);
}

Base64Lead decodeBase64Lead(QByteArrayView data)
{
    // The run's end is not known beforehand: room is made a piece at a time, each twice the last,
    // so a short body that many bytes follow does not take room for all of them.
    const auto *bytes = reinterpret_cast<const uint8_t *>(data.data());
    Base64Lead lead;
    qsizetype written = 0;
    qsizetype piece = 64 * 1024;
    while (lead.length < data.size()) {
        const qsizetype take = std::min(piece, data.size() - lead.length);
        lead.bytes.reserve(written + take / 4 * 3 + 3 + 16);
        lead.bytes.resize(written + take / 4 * 3 + 3 + 16);
        char *write = lead.bytes.data() + written;
        const qsizetype run = decodeBase64Run(bytes + lead.length, take, write);
        written = write - lead.bytes.data();
        lead.length += run;
        // A run cut only by the end of the piece (within its last group or line end) goes on in
        // the next; one that met a byte it cannot take ends here.
        if (run < take - 3 || take == data.size() - (lead.length - run))
            break;
        piece *= 2;
    }
    lead.bytes.truncate(written);
    return lead;
}

std::optional<QByteArray> decodeBase64IgnoringUnknown(Base64Lead lead, QByteArrayView rest)
{
    const qsizetype written = lead.bytes.size();
    std::optional<QByteArray> decoded = decodeBase64After(std::move(lead.bytes), written, rest);
    // Room made for a longer run than the body had is not kept with the bytes.
    if (decoded && decoded->capacity() > decoded->size() + decoded->size() / 8 + 64)
        decoded->squeeze();
    return decoded;
}

namespace {

// Whether "?=" is followed by white space and "=?" anywhere: what the pattern of
// collapseRFC2047Whitespace needs before it can match. QChar::isSpace takes in every character the
// pattern's "\s" takes.
bool mayHaveAdjacentEncodedWords(QStringView text)
{
    for (qsizetype end = TextScan::indexOfPair(text, u'?', u'='); end >= 0;
         end = TextScan::indexOfPair(text, u'?', u'=', end + 1)) {
        qsizetype at = end + 2;
        while (at < text.size() && text[at].isSpace())
            ++at;
        if (at > end + 2 && at + 1 < text.size() && text[at] == u'=' && text[at + 1] == u'?')
            return true;
    }
    return false;
}

} // namespace

QString collapseRFC2047Whitespace(const QString &text)
{
    if (!mayHaveAdjacentEncodedWords(text))
        return text;
    static const Regex between = Regex::compile(
        u"(\\=\\?[^?]+\\?[bBqQ]\\?[^?]*\\?\\=)\\s+(?=\\=\\?[^?]+\\?[bBqQ]\\?[^?]*\\?\\=)");
    QString current = text;
    for (int round = 0; round < 16; ++round) {
        QString next = between.replaceAll(current, u"$1");
        if (next == current)
            break;
        current = std::move(next);
    }
    return current;
}

QString decodeRFC2047Q(QStringView payload, QStringView label)
{
    // Hex digits, "_" and "=" are ASCII, so walking the UTF-8 bytes keeps stray non-ASCII text
    // inside a Q word as its own UTF-8 bytes.
    const QByteArray bytes = payload.toUtf8();
    QByteArray buffer;
    buffer.reserve(bytes.size());
    const qsizetype size = bytes.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char c = bytes[i];
        if (c == '_') {
            buffer.append(' ');
            continue;
        }
        const auto high = (c == '=' && i + 2 < size) ? hexDigitValue(static_cast<uint8_t>(bytes[i + 1])) : std::nullopt;
        const auto low = high ? hexDigitValue(static_cast<uint8_t>(bytes[i + 2])) : std::nullopt;
        if (high && low) {
            buffer.append(static_cast<char>(*high * 16 + *low));
            i += 2;
        } else {
            buffer.append(c);
        }
    }
    if (auto text = stringFrom(buffer, label))
        return *text;
    return payload.toString();
}

namespace {

// One encoded word, "=?charset?B?payload?=" or with Q: a charset of at least one character and a
// payload, neither holding "?".
struct EncodedWord {
    QStringView charset;
    char16_t kind; // 'b' or 'q'
    QStringView payload;
    qsizetype end; // just past the closing "?="
};

// The encoded word whose "=?" is at `at`, if one starts there.
std::optional<EncodedWord> encodedWordAt(QStringView text, qsizetype at)
{
    const qsizetype charsetStart = at + 2;
    const qsizetype charsetEnd = text.indexOf(u'?', charsetStart);
    if (charsetEnd <= charsetStart || charsetEnd + 2 >= text.size() || text[charsetEnd + 2] != u'?')
        return std::nullopt;
    const char16_t kind = text[charsetEnd + 1].unicode();
    if (kind != u'b' && kind != u'B' && kind != u'q' && kind != u'Q')
        return std::nullopt;
    const qsizetype payloadStart = charsetEnd + 3;
    const qsizetype payloadEnd = text.indexOf(u'?', payloadStart);
    if (payloadEnd < 0 || payloadEnd + 1 >= text.size() || text[payloadEnd + 1] != u'=')
        return std::nullopt;
    return EncodedWord{text.sliced(charsetStart, charsetEnd - charsetStart), char16_t(kind | 0x20),
                       text.sliced(payloadStart, payloadEnd - payloadStart), payloadEnd + 2};
}

QString decodedWord(const EncodedWord &word)
{
    if (word.kind == u'q')
        return decodeRFC2047Q(word.payload, word.charset);
    const auto bytes = decodeBase64IgnoringUnknown(word.payload.toLatin1());
    if (!bytes)
        return word.payload.toString();
    return stringFrom(*bytes, word.charset).value_or(word.payload.toString());
}

} // namespace

QString decodeRFC2047WordsPass(const QString &text)
{
    // Words are found left to right in the text as it came, each search going on after the last
    // word; an "=?" that starts no word is passed by one character.
    QString rebuilt;
    qsizetype copied = 0;
    bool replaced = false;
    for (qsizetype at = TextScan::indexOfPair(text, u'=', u'?'); at >= 0;) {
        const auto word = encodedWordAt(text, at);
        if (!word) {
            at = TextScan::indexOfPair(text, u'=', u'?', at + 1);
            continue;
        }
        if (!replaced)
            rebuilt.reserve(text.size());
        replaced = true;
        rebuilt += QStringView(text).sliced(copied, at - copied);
        rebuilt += decodedWord(*word);
        copied = word->end;
        at = TextScan::indexOfPair(text, u'=', u'?', copied);
    }
    if (!replaced)
        return text::trimmedWhitespaceAndNewlines(text);
    rebuilt += QStringView(text).sliced(copied);
    return text::trimmedWhitespaceAndNewlines(rebuilt);
}

QString decodeRFC2047Words(const QString &text)
{
    QString current = collapseRFC2047Whitespace(text);
    for (int pass = 0; pass < 8; ++pass) {
        QString next = decodeRFC2047WordsPass(current);
        if (next == current)
            break;
        current = std::move(next);
        // A pass over trimmed text without "=?" would give it back unchanged.
        if (!TextScan::containsPair(current, u'=', u'?'))
            break;
    }
    return current;
}

} // namespace tavix::MIMECharsets
