#include "core/base/TextSemantics.h"

#include "core/base/Tokens.h"

#include <QHashFunctions>

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utext.h>

#include <limits>
#include <memory>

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

// Below U+0300 no character extends another, so clusters are single units except CR LF.
bool isSimpleText(QStringView text)
{
    for (QChar c : text) {
        if (c.unicode() >= 0x0300)
            return false;
    }
    return true;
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

// Canonical caseless form: NFD(fold(NFD(text))), so that folding sees decomposed letters.
QString caselessKey(QStringView text)
{
    const QString decomposed = canonicalKey(text);
    return canonicalKey(caseFolded(decomposed));
}

} // namespace

qsizetype graphemePrefixLength(QStringView text, qsizetype count)
{
    if (count <= 0)
        return 0;
    if (isSimpleText(text)) {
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
    if (needle.isEmpty())
        return true;
    const QString haystack = caselessKey(text);
    const QString wanted = caselessKey(needle);
    const bool simple = isSimpleText(haystack);
    icu::BreakIterator *iterator = nullptr;
    auto isBoundary = [&](qsizetype position) {
        if (position == 0 || position == haystack.size())
            return true;
        if (simple)
            return !(haystack[position - 1] == u'\r' && haystack[position] == u'\n');
        return !iterator || iterator->isBoundary(static_cast<int32_t>(position));
    };
    for (qsizetype at = haystack.indexOf(wanted); at >= 0; at = haystack.indexOf(wanted, at + 1)) {
        if (!simple && !iterator)
            iterator = characterIterator(haystack);
        if (isBoundary(at) && isBoundary(at + wanted.size()))
            return true;
    }
    return false;
}

} // namespace tavix::text
