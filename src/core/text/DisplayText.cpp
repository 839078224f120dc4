#include "core/text/DisplayText.h"

#include "core/text/HTMLEntities.h"
#include "core/text/HTMLText.h"
#include "core/text/MIMECharsets.h"
#include "core/text/MojibakeRepair.h"
#include "core/base/Regex.h"
#include "core/base/TextScan.h"
#include "core/base/TextSemantics.h"
#include "core/base/Tokens.h"

#include <algorithm>
#include <array>
#include <bit>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace tavix::DisplayText {

using TextScan::indexWhere;
using TextScan::laneMask;

namespace {

// The first of the invisible characters stripInvisibleCharacters removes, the soft hyphen.
constexpr char16_t kFirstInvisible = 0x00AD;

// The text without white space and line breaks at either end, shared rather than copied when
// there is none: most display texts arrive already trimmed.
QString trimmedShared(const QString &text)
{
    const QStringView trimmed = text::trimmedWhitespaceAndNewlinesView(text);
    return trimmed.size() == text.size() ? text : trimmed.toString();
}

// Line breaks followed by spaces or tabs, with those, become one space ("\n[ \t]+" to " ").
QString joiningContinuationLines(const QString &text)
{
    const QStringView view(text);
    const auto continuation = [](const char16_t *at) {
        return char16_t(laneMask(at[0] == u'\n') & (laneMask(at[1] == u' ') | laneMask(at[1] == u'\t')));
    };
    QString joined;
    qsizetype copied = 0;
    for (qsizetype at = indexWhere(view, 0, continuation, 1); at >= 0; at = indexWhere(view, at + 1, continuation, 1)) {
        qsizetype end = at + 1;
        while (end < view.size() && isSpaceOrTab(view[end]))
            ++end;
        if (copied == 0)
            joined.reserve(text.size());
        joined += view.sliced(copied, at - copied);
        joined += u' ';
        copied = end;
        at = end - 1;
    }
    if (copied == 0)
        return text;
    joined += view.sliced(copied);
    return joined;
}

QString unfoldHeaderLines(const QString &text)
{
    return trimmedShared(joiningContinuationLines(TextScan::withLineFeeds(text, true)));
}

// Runs of U+0020 become one; tabs and line breaks inside the text stay.
QString collapseWhitespace(const QString &text)
{
    const QStringView view(text);
    const qsizetype firstPair = TextScan::indexOfPair(view, u' ', u' ');
    if (firstPair < 0)
        return trimmedShared(text);
    QString collapsed(text.size(), Qt::Uninitialized);
    char16_t *const begin = reinterpret_cast<char16_t *>(collapsed.data());
    char16_t *out = std::copy_n(view.utf16(), firstPair + 1, begin);
    for (const QChar c : view.sliced(firstPair + 2)) {
        // The last character written is a space exactly when the previous one read was.
        const bool space = c == u' ';
        *out = c.unicode();
        out += !(space && out[-1] == u' ');
    }
    collapsed.resize(out - begin);
    return trimmedShared(collapsed);
}

QString stripEmbeddedNullBytes(QString text)
{
    text.remove(QChar(u'\0'));
    return text;
}

// Entity residue spam previews pad their text with, left over after the one decoding pass.
QString stripSpamPreviewEntities(QString text)
{
    if (!text.contains(u'&'))
        return text;
    static const std::array<Regex, 7> kPatterns{
        Regex::compile(u"(?i)&zwnj;"),   Regex::compile(uR"((?i)&zwnj\b)"),
        Regex::compile(u"(?i)&zwj;"),    Regex::compile(u"(?i)&zwsp;"),
        Regex::compile(u"(?i)&nbsp;"),   Regex::compile(u"(?i)&#[0-9]{1,5};"),
        Regex::compile(u"(?i)&#x[0-9a-f]{1,5};"),
    };
    for (const Regex &pattern : kPatterns)
        text = pattern.replaceAll(text, u"");
    return text;
}

// A preview cut off inside an entity ("Tom &am").
QString stripTrailingPartialEntities(const QString &text)
{
    static const Regex kPartialEntity = Regex::compile(u"&[a-zA-Z]{0,6}$");
    if (!text.contains(u'&'))
        return text;
    return kPartialEntity.replaceAll(text, u"");
}

bool isSurroundingQuotePair(QChar first, QChar last)
{
    static constexpr std::array<std::pair<char16_t, char16_t>, 4> kPairs{
        {{u'"', u'"'}, {u'\'', u'\''}, {u'\u201C', u'\u201D'}, {u'\u2018', u'\u2019'}}};
    for (const auto &[open, close] : kPairs) {
        if (first == open && last == close)
            return true;
    }
    return false;
}

// A unit past ASCII that every cleaning step leaves alone wherever it stands: not a C1 control,
// no-break space, soft hyphen or acute accent; not a lead the mojibake repairs start from ("Â",
// "Ã", "â", a UTF-8 lead byte before a hex digit, "€", U+FFFD); not a curly quote, which is
// straightened; not an invisible character; not a dash after a digit, which dates are read around.
bool isKeptAsIs(QStringView text, qsizetype at)
{
    const char16_t c = text[at].unicode();
    if (c <= 0x00A0)
        return false;
    if (c <= 0x00FF) {
        if (c == 0x00AD || c == 0x00B4 || c == 0x00C2 || c == 0x00C3 || c == 0x00E2)
            return false;
        return c < 0x00C0 || c > 0x00F7 || at + 1 == text.size() || !hexDigitValue(text[at + 1]);
    }
    switch (c) {
    case 0x2013:
    case 0x2014: {
        if (at == 0)
            return true;
        const char16_t before = text[at - 1].unicode();
        return !((before >= u'0' && before <= u'9') || before >= 0x80);
    }
    case 0x2018:
    case 0x2019:
    case 0x201C:
    case 0x201D:
    case 0x20AC:
    case 0xFFFD:
        return false;
    default:
        return !HTMLEntities::isInvisibleCharacterScalar(c);
    }
}

// Whether the unit at `at` is one the full cleaning leaves where it is, given its neighbours.
bool isCleanUnit(QStringView text, qsizetype at, bool body)
{
    const char16_t c = text[at].unicode();
    if (c >= 0x80)
        return isKeptAsIs(text, at);
    const char16_t next = at + 1 < text.size() ? text[at + 1].unicode() : 0;
    if (c < 0x20)
        return c == u'\n' && next != u' ' && next != u'\t';
    if (c == u' ')
        return next != u' ' && next != u'0';
    return c != u'=' && c != u'&' && c != u'\\' && !(body && c == u'<');
}

// True when the full cleaning would give the text back unchanged, found in one pass: no line
// break to join or carriage return, no control character, no space run or " 0" to repair, none
// of "=", "&" and "\\" (nor "<" in a body), no blank at either end, nothing past ASCII that a
// repair could touch, and in a header no quotes around the whole. Nearly every name, subject and
// plain preview is already like that.
bool isAlreadyClean(QStringView text, DisplayTextRole role)
{
    if (text.isEmpty() || text::isWhitespaceOrNewline(text.front()) || text::isWhitespaceOrNewline(text.back()))
        return false;
    if (role == DisplayTextRole::header && text.size() > 1 && isSurroundingQuotePair(text.front(), text.back()))
        return false;
    const bool body = role == DisplayTextRole::body;
    const char16_t *units = text.utf16();
    const qsizetype size = text.size();
    qsizetype i = 0;
#ifdef __SSE2__
    // Sixteen units at a time, each with the unit after it, narrowed to bytes: ASCII stays itself
    // and every other unit becomes a byte that is flagged (0x80 to 0xFF, or 0 for U+8000 and up).
    // Only flagged lanes are looked at one by one, and a unit past ASCII there is only a maybe.
    const auto bytes = [units](qsizetype at) {
        return _mm_packus_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(units + at)),
                                _mm_loadu_si128(reinterpret_cast<const __m128i *>(units + at + 8)));
    };
    const auto splat = [](char byte) { return _mm_set1_epi8(byte); };
    // Outside a body of unknown kind "<" is kept, so its place in the compare is taken by "=" a second time.
    const __m128i lessThan = body ? splat('<') : splat('=');
    for (; i + 17 <= size; i += 16) {
        const __m128i c = bytes(i);
        const __m128i next = bytes(i + 1);
        // Printable ASCII, U+0020 to U+007E, in one unsigned compare.
        const __m128i printable =
            _mm_cmpeq_epi8(_mm_subs_epu8(_mm_sub_epi8(c, splat(0x20)), splat(0x5E)), _mm_setzero_si128());
        const __m128i spaceRun = _mm_and_si128(_mm_cmpeq_epi8(c, splat(' ')),
                                               _mm_or_si128(_mm_cmpeq_epi8(next, splat(' ')), _mm_cmpeq_epi8(next, splat('0'))));
        const __m128i marks = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(c, splat('=')), _mm_cmpeq_epi8(c, splat('&'))),
                                           _mm_or_si128(_mm_cmpeq_epi8(c, splat('\\')), _mm_cmpeq_epi8(c, lessThan)));
        const __m128i kept = _mm_andnot_si128(_mm_or_si128(spaceRun, marks), printable);
        for (unsigned lanes = unsigned(_mm_movemask_epi8(kept)) ^ 0xFFFFu; lanes != 0; lanes &= lanes - 1) {
            if (!isCleanUnit(text, i + std::countr_zero(lanes), body))
                return false;
        }
    }
#endif
    for (; i < size; ++i) {
        if (!isCleanUnit(text, i, body))
            return false;
    }
    return true;
}

} // namespace

QString repairPartialQuotedPrintableCorruption(const QString &text)
{
    static const Regex kTrigger = Regex::compile(uR"(\s0[A-Z0-9-])");
    static const Regex kEatenSpace = Regex::compile(u" 0(?![0-9])");
    if (!TextScan::containsPair(text, u' ', u'0') || !kTrigger.contains(text))
        return text;
    QString repaired = text;
    repaired.replace(QStringLiteral(",C 0"), QStringLiteral(", "));
    return collapseWhitespace(kEatenSpace.replaceAll(repaired, u" "));
}

QString stripSurroundingQuotes(const QString &text)
{
    QString result = trimmedShared(text);
    // The first character must be the quote alone, not a quote carrying a combining mark.
    while (result.size() > 1 && isSurroundingQuotePair(result.front(), result.back())
           && text::graphemePrefixLength(result, 1) == 1)
        result = text::trimmedWhitespaceAndNewlines(QStringView(result).sliced(1, result.size() - 2));
    return result;
}

namespace {

// The cleaning steps after unfolding, which is not repeated: unfolding "\n\n  x" leaves "\n x".
// With `shortcuts`, the steps end as soon as one gives text that is already clean.
QString cleanedUnfolded(QString result, DisplayTextRole role, bool shortcuts)
{
    if (result.isEmpty())
        return result;

    // Each step changes nothing without the character it starts from ("\\" for escaped entities,
    // "<" for HTML, "=" for encoded words and quoted-printable, "&" for entities, U+00AD and up
    // for invisible characters, anything past ASCII for mojibake), so the census of the text
    // tells which to skip. It is taken again whenever a step gave a different text, unless that
    // text is already clean (an encoded subject once decoded, usually): then no later step can
    // change it, and an empty census skips them all.
    TextScan::TextCensus census = TextScan::censusOf(result);
    bool clean = false;
    const auto step = [&](bool needed, const auto &transform) {
        if (!needed || clean)
            return;
        QString changed = transform(result);
        if (changed.constData() != result.constData() || changed.size() != result.size()) {
            clean = shortcuts && isAlreadyClean(changed, role);
            census = clean ? TextScan::TextCensus{} : TextScan::censusOf(changed);
        }
        result = std::move(changed);
    };
    if (role != DisplayTextRole::header) {
        step(census.backslash, [](QString text) {
            text.replace(QStringLiteral("\\&"), QStringLiteral("&"));
            text.replace(QStringLiteral("\\#"), QStringLiteral("#"));
            return text;
        });
        if (role == DisplayTextRole::body)
            step(census.lessThan && (HTMLText::looksLikeHTML(result) || result.contains(u'>')), HTMLText::htmlToPlainText);
    }
    step(census.equalsSign && TextScan::containsPair(result, u'=', u'?'), MIMECharsets::decodeRFC2047Words);
    step(census.equalsSign, MIMECharsets::decodeOrphanQuotedPrintable);
    step(true, repairPartialQuotedPrintableCorruption);
    step(census.ampersand, HTMLEntities::decodeHTMLEntities);
    step(census.nul, stripEmbeddedNullBytes);
    step(census.highest >= kFirstInvisible, HTMLEntities::stripInvisibleCharacters);
    step(census.highest >= 0x80, MojibakeRepair::repairDisplayText);
    step(census.highest >= kFirstInvisible, HTMLEntities::stripInvisibleCharacters);
    if (clean)
        return result;

    switch (role) {
    case DisplayTextRole::body:
    case DisplayTextRole::plainText:
        if (census.highest >= 0x00A0)
            result.replace(QChar(0x00A0), u' ');
        if (census.ampersand)
            result = stripTrailingPartialEntities(stripSpamPreviewEntities(std::move(result)));
        break;
    case DisplayTextRole::header:
        result = stripSurroundingQuotes(result);
        break;
    }
    return collapseWhitespace(result);
}

} // namespace

QString displayText(const QString &text, DisplayTextRole role)
{
    if (isAlreadyClean(text, role))
        return text;
    // Line ends from the wire ("\r\n") are often all there is to clean.
    QString unfolded = unfoldHeaderLines(text);
    if (unfolded.constData() != text.constData() && isAlreadyClean(unfolded, role))
        return unfolded;
    return cleanedUnfolded(std::move(unfolded), role, true);
}

QString fullDisplayText(const QString &text, DisplayTextRole role)
{
    return cleanedUnfolded(unfoldHeaderLines(text), role, false);
}

QString decodeHeaderValue(const QString &text)
{
    return displayText(text, DisplayTextRole::header);
}

} // namespace tavix::DisplayText
