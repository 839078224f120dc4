#include "core/text/HTMLText.h"

#include "core/text/HTMLEntities.h"
#include "core/text/InlineImages.h"
#include "core/text/QuotedTail.h"
#include "core/base/TextScan.h"
#include "core/base/TextSemantics.h"
#include "core/base/Tokens.h"

#include <QStringList>

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <cstdint>
#include <string_view>
#include <tuple>
#include <utility>

namespace tavix::HTMLText {

using TextScan::indexWhere;
using TextScan::laneMask;

namespace {

constexpr Regex::Options kMatchOptions = Regex::Option::CaseInsensitive | Regex::Option::DotMatchesAll;
constexpr qsizetype kDetectionWindow = 4096;
constexpr qsizetype kOutlookLookBack = 500;
constexpr qsizetype kOutlookLookAhead = 2500;

Regex pattern(QStringView source)
{
    return Regex::compile(source, kMatchOptions);
}

// The hand-written passes below do what the case-insensitive patterns beside them do. ICU folds
// case fully (U+017F "long s" and the ligature U+FB06 both match "st" of "style"), so where a
// letter of the pattern meets a character outside ASCII, the pattern itself is asked.
enum class Fit { no, yes, unsure };

// Whether `word` (ASCII, lower case) stands at `at` in any ASCII letter case. No character outside
// ASCII folds to a digit or punctuation.
Fit asciiWordAt(QStringView text, qsizetype at, std::u16string_view word)
{
    for (qsizetype k = 0; k < qsizetype(word.size()); ++k) {
        if (at + k >= text.size())
            return Fit::no;
        const char16_t c = text[at + k].unicode();
        if (c >= 0x80)
            return isAsciiLetter(word[k]) ? Fit::unsure : Fit::no;
        if (asciiLowercase(c) != word[k])
            return Fit::no;
    }
    return Fit::yes;
}

// False proves that no "<" of the text opens `name`, so a pattern starting "<name" finds nothing.
bool mayOpenTag(QStringView text, std::u16string_view name)
{
    for (qsizetype at = text.indexOf(u'<'); at >= 0; at = text.indexOf(u'<', at + 1)) {
        if (asciiWordAt(text, at + 1, name) != Fit::no)
            return true;
    }
    return false;
}

// mayOpenTag for several names in one scan, bit i for names[i].
template <size_t N>
std::bitset<N> mayOpenTags(QStringView text, const std::array<std::u16string_view, N> &names)
{
    std::bitset<N> open;
    for (qsizetype at = text.indexOf(u'<'); at >= 0 && !open.all(); at = text.indexOf(u'<', at + 1)) {
        // An ASCII unit after the "<" that starts none of the names (the "/" of every end tag, say)
        // rules them all out at once.
        if (at + 1 < text.size() && text[at + 1].unicode() < 0x80) {
            const char16_t first = asciiLowercase(text[at + 1].unicode());
            if (std::none_of(names.begin(), names.end(), [first](std::u16string_view name) { return name[0] == first; }))
                continue;
        }
        for (size_t i = 0; i < N; ++i) {
            if (!open[i] && asciiWordAt(text, at + 1, names[i]) != Fit::no)
                open[i] = true;
        }
    }
    return open;
}

struct TagMatch {
    Fit fit = Fit::no;
    qsizetype end = 0;
    QStringView replacement;
};

// Every match that starts at a "<" replaced, left to right; nothing when `matchAt` was unsure.
template <typename MatchAt>
std::optional<QString> replacedAtOpeners(const QString &text, MatchAt matchAt)
{
    const QStringView view(text);
    QString result;
    qsizetype copied = 0;
    for (qsizetype at = view.indexOf(u'<'); at >= 0;) {
        const TagMatch match = matchAt(view, at);
        if (match.fit == Fit::unsure)
            return std::nullopt;
        if (match.fit == Fit::no) {
            at = view.indexOf(u'<', at + 1);
            continue;
        }
        if (copied == 0)
            result.reserve(text.size());
        result += view.sliced(copied, at - copied);
        result += match.replacement;
        copied = match.end;
        at = view.indexOf(u'<', copied);
    }
    if (copied == 0)
        return text;
    result += view.sliced(copied);
    return result;
}

// `pattern`, whose matches all start at a "<", replaced through `matchAt` where it is sure.
template <typename MatchAt>
QString replacingAtOpeners(const QString &text, MatchAt matchAt, const Regex &pattern, QStringView replacement)
{
    if (std::optional<QString> replaced = replacedAtOpeners(text, matchAt))
        return std::move(*replaced);
    return pattern.replaceAll(text, replacement);
}

// "<br\s*/?>" and "<hr\s*/?>": "\s" is ICU's, the White_Space property.
TagMatch emptyElementAt(QStringView text, qsizetype at, std::u16string_view name, QStringView replacement)
{
    const Fit fit = asciiWordAt(text, at + 1, name);
    if (fit != Fit::yes)
        return {fit, 0, {}};
    qsizetype i = at + 1 + qsizetype(name.size());
    while (i < text.size() && u_isUWhiteSpace(text[i].unicode()))
        ++i;
    if (i < text.size() && text[i] == u'/')
        ++i;
    if (i < text.size() && text[i] == u'>')
        return {Fit::yes, i + 1, replacement};
    return {};
}

// "</(p|div|tr|li|h[1-6])>".
TagMatch blockEndAt(QStringView text, qsizetype at)
{
    static constexpr std::array<std::u16string_view, 10> kEnds{u"/p>",  u"/div>", u"/tr>", u"/li>", u"/h1>",
                                                               u"/h2>", u"/h3>",  u"/h4>", u"/h5>", u"/h6>"};
    bool unsure = false;
    for (const std::u16string_view end : kEnds) {
        const Fit fit = asciiWordAt(text, at + 1, end);
        if (fit == Fit::yes)
            return {Fit::yes, at + 1 + qsizetype(end.size()), u"\n"};
        unsure = unsure || fit == Fit::unsure;
    }
    return {unsure ? Fit::unsure : Fit::no, 0, {}};
}

// "<[^>]+>" replaced: a "<" opens a tag that ends at the next ">", unless that ">" follows at once.
QString replacingTags(const QString &text, QStringView replacement)
{
    const QStringView view(text);
    QString result;
    qsizetype copied = 0;
    qsizetype at = view.indexOf(u'<');
    while (at >= 0) {
        const qsizetype close = view.indexOf(u'>', at + 1);
        if (close < 0)
            break; // no later "<" has a ">" after it either
        if (close == at + 1) {
            at = view.indexOf(u'<', at + 1);
            continue;
        }
        if (copied == 0)
            result.reserve(text.size());
        result += view.sliced(copied, at - copied);
        result += replacement;
        copied = close + 1;
        at = view.indexOf(u'<', copied);
    }
    if (copied == 0)
        return text;
    result += view.sliced(copied);
    return result;
}

QString withoutTags(const QString &html)
{
    return replacingTags(html, u"");
}

// "[ \t\r\n\f]" and "[ \t\f\r]" as lane masks, with a cheaper test that every member passes.
struct SourceWhitespace {
    char16_t operator()(char16_t c) const
    {
        return laneMask(c == u' ') | laneMask(c == u'\t') | laneMask(c == u'\r') | laneMask(c == u'\n')
            | laneMask(c == u'\f');
    }
    static char16_t mayBe(char16_t c) { return laneMask(c <= u' '); }
};
struct LineSpaces {
    char16_t operator()(char16_t c) const
    {
        return laneMask(c == u' ') | laneMask(c == u'\t') | laneMask(c == u'\f') | laneMask(c == u'\r');
    }
    static char16_t mayBe(char16_t c) { return laneMask(c <= u' ') & laneMask(c != u'\n'); }
};

// Where the first run of `inRun` characters from `from` starts that is more than one plain
// space; -1 when every such run is a single space already.
template <typename InRun>
qsizetype nextRunToCollapse(QStringView text, qsizetype from, InRun inRun)
{
    // The vector scan finds places where such a run may start; each is then checked.
    const auto mayStart = [](const char16_t *at) {
        return char16_t(InRun::mayBe(at[0]) & (laneMask(at[0] != u' ') | InRun::mayBe(at[1])));
    };
    const char16_t *units = text.utf16();
    for (qsizetype at = indexWhere(text, from, mayStart, 1); at >= 0; at = indexWhere(text, at + 1, mayStart, 1)) {
        if (inRun(units[at]) && (units[at] != u' ' || inRun(units[at + 1])))
            return at;
    }
    // The last character has no next one to look at.
    if (from >= text.size())
        return -1;
    const char16_t last = text.back().unicode();
    return inRun(last) && last != u' ' ? text.size() - 1 : -1;
}

// Copies the text to `out` with every run of `inRun` characters as one space, as "[...]+"
// replaced by " "; gives the end of what it wrote.
template <typename InRun>
char16_t *copyCollapsingRuns(QStringView text, InRun inRun, char16_t *out)
{
    const char16_t *units = text.utf16();
    qsizetype copied = 0;
    for (qsizetype start = nextRunToCollapse(text, 0, inRun); start >= 0;
         start = nextRunToCollapse(text, copied, inRun)) {
        out = std::copy(units + copied, units + start, out);
        *out++ = u' ';
        copied = start + 1;
        while (copied < text.size() && inRun(units[copied]))
            ++copied;
    }
    return std::copy(units + copied, units + text.size(), out);
}

template <typename InRun>
void appendCollapsingRuns(QString &result, QStringView text, InRun inRun)
{
    const qsizetype before = result.size();
    result.resize(before + text.size());
    char16_t *const begin = reinterpret_cast<char16_t *>(result.data());
    result.resize(copyCollapsingRuns(text, inRun, begin + before) - begin);
}

template <typename InRun>
QString collapsingRuns(const QString &text, InRun inRun)
{
    const qsizetype start = nextRunToCollapse(text, 0, inRun);
    if (start < 0)
        return text;
    QString result = text.first(start);
    appendCollapsingRuns(result, QStringView(text).sliced(start), inRun);
    return result;
}

// collapsingSourceWhitespace, told whether a "<" may open <pre>.
QString collapsingSourceWhitespace(const QString &html, bool mayHoldPre)
{
    static const Regex kPre = Regex::compile(uR"((?is)<pre\b[^>]*>.*?</pre>)");
    if (!kPre.isValid() || !mayHoldPre)
        return collapsingRuns(html, SourceWhitespace{});

    QString result;
    result.reserve(html.size());
    qsizetype copied = 0;
    for (const Regex::Match &pre : kPre.allMatches(html)) {
        appendCollapsingRuns(result, QStringView(html).sliced(copied, pre.start - copied), SourceWhitespace{});
        QString block = pre.captured(0);
        block.replace(QStringLiteral("\r\n"), QStringLiteral("<br>"));
        block.replace(u'\n', QStringLiteral("<br>"));
        result += block;
        copied = pre.end;
    }
    appendCollapsingRuns(result, QStringView(html).sliced(copied), SourceWhitespace{});
    return result;
}

// The HTML a message carries: its HTML body, else a text body that is really HTML.
std::optional<QString> htmlSource(const MailMessage &message)
{
    if (message.bodyHTML && !message.bodyHTML.isEmpty())
        return message.bodyHTML;
    if (message.bodyText && looksLikeHTML(*message.bodyText))
        return message.bodyText;
    return std::nullopt;
}

QString renderedEditorRun(const QList<Regex::Match> &run)
{
    QString result;
    bool previousBlank = false;
    for (const Regex::Match &match : run) {
        const QString content = match.captured(2);
        const bool blank = editorParagraphIsBlank(content);
        if (blank && previousBlank)
            continue;
        result += u"<p style=\"" + editorParagraphStyle(match.captured(1)) + u"\">"
                  + (blank ? QStringLiteral("&nbsp;") : content) + u"</p>";
        previousBlank = blank;
    }
    return result;
}

} // namespace

QString replacingMatches(const QString &text, QStringView source, QStringView replacementTemplate)
{
    return pattern(source).replaceAll(text, replacementTemplate);
}

bool looksLikeHTML(QStringView text)
{
    static constexpr std::array<std::u16string_view, 5> kTags{u"html", u"body", u"table", u"div", u"img"};
    // ASCII lowercases letter for letter, so a tag found in ASCII within the first 4096 units is
    // inside the window, and no tag at all means none; only the rest needs the full mapping.
    bool settled = true;
    for (qsizetype at = text.indexOf(u'<'); at >= 0 && settled; at = text.indexOf(u'<', at + 1)) {
        for (const std::u16string_view tag : kTags) {
            const Fit fit = asciiWordAt(text, at + 1, tag);
            if (fit == Fit::yes && at + 1 + qsizetype(tag.size()) <= kDetectionWindow)
                return true;
            if (fit != Fit::no)
                settled = false;
        }
    }
    if (settled)
        return false;

    // Grapheme clusters are never longer than their UTF-16 units, so a short text is its own prefix.
    const QStringView window = text.size() <= kDetectionWindow
                                   ? text
                                   : text.first(text::graphemePrefixLength(text, kDetectionWindow));
    const QString lower = text::lowercased(window);
    for (QStringView tag : {u"<html", u"<body", u"<table", u"<div", u"<img"}) {
        if (lower.contains(tag))
            return true;
    }
    return false;
}

QString collapsingSourceWhitespace(const QString &html)
{
    return collapsingSourceWhitespace(html, mayOpenTag(html, u"pre"));
}


QString htmlToPlainText(const QString &html)
{
    // The four invisible blocks, then <pre> and <hr>.
    static constexpr std::array<std::u16string_view, 6> kOpeners{u"style", u"script", u"!--", u"head", u"pre", u"hr"};
    static const std::array<Regex, 4> kInvisibleBlocks{
        pattern(uR"((?is)<style[^>]*>.*?</style>)"),
        pattern(uR"((?is)<script[^>]*>.*?</script>)"),
        pattern(uR"((?is)<!--.*?-->)"),
        pattern(uR"((?is)<head[^>]*>.*?</head>)"),
    };
    static const Regex kBreak = pattern(uR"((?i)<br\s*/?>)");
    static const Regex kBlockEnd = pattern(uR"((?i)</(p|div|tr|li|h[1-6])>)");
    static const Regex kRule = pattern(uR"((?i)<hr\s*/?>)");
    static constexpr QStringView kRuleText = u"\n\u2014\u2014\u2014\n";

    // Each step is the pattern's replaceAll in the same order; the hand-written ones hand back to
    // the pattern when unsure. No step puts a name after a "<" that had none (blocks become "\n",
    // white space stays white space, <pre> line ends become <br>), so the openers seen in the
    // source bound those of every later text.
    QString text = html;
    const auto openers = mayOpenTags(text, kOpeners);
    for (size_t i = 0; i < kInvisibleBlocks.size(); ++i) {
        if (openers[i])
            text = kInvisibleBlocks[i].replaceAll(text, u"\n");
    }
    text = collapsingSourceWhitespace(text, openers[4]);
    // Line breaks and block ends never overlap and their "\n" makes neither, so one scan does
    // both. A rule comes after them: its "\s*" may take such a "\n".
    const auto lineEndAt = [](QStringView view, qsizetype at) {
        return at + 1 < view.size() && view[at + 1] == u'/' ? blockEndAt(view, at)
                                                             : emptyElementAt(view, at, u"br", u"\n");
    };
    if (std::optional<QString> replaced = replacedAtOpeners(text, lineEndAt)) {
        text = std::move(*replaced);
    } else {
        const auto breakAt = [](QStringView view, qsizetype at) { return emptyElementAt(view, at, u"br", u"\n"); };
        text = replacingAtOpeners(text, breakAt, kBreak, u"\n");
        text = replacingAtOpeners(text, blockEndAt, kBlockEnd, u"\n");
    }
    const auto ruleAt = [](QStringView view, qsizetype at) { return emptyElementAt(view, at, u"hr", kRuleText); };
    if (openers[5])
        text = replacingAtOpeners(text, ruleAt, kRule, kRuleText);
    text = replacingTags(text, u" ");
    // Entities last, so an escaped tag such as "&lt;b&gt;" stays visible text.
    text = HTMLEntities::decodeHTMLEntities(text);
    text = collapsingRuns(text, LineSpaces{});

    // Lines trimmed of spaces and tabs, no two empty ones in a row: that also leaves no run of three
    // or more line breaks. Written straight into a buffer the text's size, which they never outgrow.
    QString lines(text.size(), Qt::Uninitialized);
    char16_t *const begin = reinterpret_cast<char16_t *>(lines.data());
    char16_t *out = begin;
    bool previousEmpty = false;
    bool first = true;
    const char16_t *const units = reinterpret_cast<const char16_t *>(text.constData());
    const qsizetype size = text.size();
    for (qsizetype start = 0; start <= size;) {
        qsizetype end = text.indexOf(u'\n', start);
        if (end < 0)
            end = size;
        qsizetype keptStart = start;
        qsizetype keptEnd = end;
        while (keptStart < keptEnd && isSpaceOrTab(QChar(units[keptStart])))
            ++keptStart;
        while (keptEnd > keptStart && isSpaceOrTab(QChar(units[keptEnd - 1])))
            --keptEnd;
        start = end + 1;
        const bool empty = keptStart == keptEnd;
        if (empty && previousEmpty)
            continue;
        previousEmpty = empty;
        if (!first)
            *out++ = u'\n';
        out = std::copy(units + keptStart, units + keptEnd, out);
        first = false;
    }
    lines.truncate(out - begin);
    return text::trimmedWhitespaceAndNewlines(lines);
}

QString htmlFromPlainText(const QString &text)
{
    static const Regex kManyNewlines = pattern(u"\n{3,}");
    QString html = text;
    html.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    html.replace(u'\r', u'\n');
    html = kManyNewlines.replaceAll(html, u"\n\n");
    html.replace(u'&', QStringLiteral("&amp;"));
    html.replace(u'<', QStringLiteral("&lt;"));
    html.replace(u'>', QStringLiteral("&gt;"));
    html = InlineImages::linkifyText(html);
    html.replace(u'\n', QStringLiteral("<br>"));
    return html;
}

namespace {

// Whether everything of the HTML from `at` on is quoted history, read as the plain cutting reads it.
bool quotedTailFrom(QStringView html, qsizetype at)
{
    return QuotedTail::isQuotedTail(QuotedTail::htmlReadingTextFrom(html, at));
}

} // namespace

QString cuttingOutlookReply(const QString &html)
{
    const QStringView text(html);
    static constexpr QStringView kMarker = u"border-top";
    qsizetype from = 0;
    while (true) {
        const qsizetype found = text.indexOf(kMarker, from, Qt::CaseInsensitive);
        if (found < 0)
            return html;
        const qsizetype windowStart = std::max<qsizetype>(0, found - kOutlookLookBack);
        const qsizetype div = text.sliced(windowStart, found - windowStart).lastIndexOf(u"<div", -1, Qt::CaseInsensitive);
        if (div >= 0) {
            const qsizetype afterStart = found + kMarker.size();
            const QStringView after = text.sliced(afterStart, std::min(kOutlookLookAhead, text.size() - afterStart));
            if (after.contains(u"from:", Qt::CaseInsensitive) && after.contains(u"sent:", Qt::CaseInsensitive)
                && quotedTailFrom(html, windowStart + div))
                return html.first(windowStart + div);
        }
        from = found + kMarker.size();
    }
}

QString cuttingReplyAttribution(const QString &html)
{
    static const Regex kAttribution = Regex::compile(
        uR"((?is)<(p|div)\b[^>]*>\s*(?:—|--)?\s*(?:<br\s*/?>\s*)?[^<]{0,200}?\bwrote:\s*(?:<br\s*/?>\s*)?</\1>)");
    const auto match = kAttribution.firstMatch(html);
    if (!match || match->start < 1)
        return html;
    const QString before = html.first(match->start);
    if (text::trimmedWhitespaceAndNewlines(withoutTags(before)).isEmpty() || !quotedTailFrom(html, match->start))
        return html;
    return before;
}

QString stripQuotedHTML(const QString &html)
{
    static const std::array<Regex, 8> kQuotedBlocks{
        pattern(uR"((?is)<blockquote[^>]*>.*?</blockquote>)"),
        pattern(uR"((?is)<div[^>]*class="[^"]*gmail_quote[^"]*"[^>]*>.*?</div>)"),
        pattern(uR"((?is)<div[^>]*class="[^"]*gmail_extra[^"]*"[^>]*>.*?</div>)"),
        pattern(uR"((?is)<div[^>]*id="[^"]*divRplyFwdMsg[^"]*"[^>]*>.*?</div>)"),
        pattern(uR"((?is)<p[^>]*>\s*(—|--)?\s*(<br\s*/?>)?\s*[^<]{0,300}?\bwrote:\s*</p>)"),
        pattern(uR"((?is)<div[^>]*>\s*(—|--)?\s*(<br\s*/?>)?\s*On\b[^<]{0,300}?\bwrote:\s*</div>)"),
        pattern(uR"((?is)<p[^>]*>\s*-+\s*Forwarded message\s*-+.*?</p>)"),
        pattern(uR"((?is)<div[^>]*>\s*-+\s*Forwarded message\s*-+.*?</div>)"),
    };
    QString result = cuttingReplyAttribution(cuttingOutlookReply(html));
    // Quotes and attributions go only where nothing of the writer's follows them (a reply written
    // below or between the quotes keeps them, so its answers keep their context); the lines that
    // announce a forward go wherever they stand, as they hide nothing the writer wrote.
    constexpr std::size_t kForwardLines = 6;
    for (std::size_t index = 0; index < kQuotedBlocks.size(); ++index) {
        const Regex &block = kQuotedBlocks[index];
        if (index >= kForwardLines) {
            result = block.replaceAll(result, u"");
            continue;
        }
        // From the last one back: writer's text after a quote is after every earlier one too, so
        // the first that is no tail ends the search.
        const QList<Regex::Match> matches = block.allMatches(result);
        for (qsizetype m = matches.size() - 1; m >= 0; --m) {
            if (!quotedTailFrom(result, matches[m].start))
                break;
            result.remove(matches[m].start, matches[m].end - matches[m].start);
        }
    }
    return text::trimmedWhitespaceAndNewlines(result);
}

bool editorParagraphIsBlank(const QString &content)
{
    static const Regex kSpaceEntities = pattern(u"&nbsp;|&#160;|&#xa0;");
    if (content.contains(u"<img", Qt::CaseInsensitive))
        return false;
    QString text = kSpaceEntities.replaceAll(withoutTags(content), u"");
    text.remove(QChar(0x00A0));
    return text::trimmedWhitespaceAndNewlines(text).isEmpty();
}

QString editorParagraphStyle(const QString &style)
{
    static const Regex kLeftMargin = pattern(uR"(margin-left:\d+px;)");
    const auto leftMargin = kLeftMargin.firstMatch(style);
    return u"margin:0;" + (leftMargin ? leftMargin->captured(0) : QString());
}

QString tightenEditorParagraphs(const QString &html)
{
    static const Regex kEditorParagraph = Regex::compile(
        uR"~((?is)<p style="(margin:0(?: 0 1em 0)?;?(?:margin-left:\d+px;)?)">(.*?)</p>)~");
    // Every match starts at "<p " in ASCII letters; the pattern only runs from there, which spares
    // a case-folding scan of a whole newsletter that holds no such paragraph.
    const auto nextOpener = [&html](qsizetype from) {
        for (qsizetype at = html.indexOf(u'<', from); at >= 0; at = html.indexOf(u'<', at + 1)) {
            if (at + 2 < html.size() && (html[at + 1] == u'p' || html[at + 1] == u'P') && html[at + 2] == u' ')
                return at;
        }
        return qsizetype(-1);
    };
    QList<Regex::Match> matches;
    for (qsizetype from = 0;;) {
        const qsizetype candidate = nextOpener(from);
        if (candidate < 0)
            break;
        const std::optional<Regex::Match> match = kEditorParagraph.firstMatch(html, candidate);
        if (!match)
            break;
        matches.append(*match);
        from = match->end;
    }
    if (matches.isEmpty())
        return html;

    const QStringView text(html);
    QString result;
    result.reserve(html.size());
    qsizetype copied = 0;
    for (qsizetype first = 0; first < matches.size();) {
        qsizetype last = first;
        while (last + 1 < matches.size()) {
            const qsizetype gapStart = matches[last].end;
            const QStringView gap = text.sliced(gapStart, matches[last + 1].start - gapStart);
            if (!text::trimmedWhitespaceAndNewlinesView(gap).isEmpty())
                break;
            ++last;
        }
        result += text.sliced(copied, matches[first].start - copied);
        result += renderedEditorRun(matches.mid(first, last - first + 1));
        copied = matches[last].end;
        first = last + 1;
    }
    result += text.sliced(copied);
    return result;
}

std::optional<QString> displayHTMLBody(const MailMessage &message, bool includeQuotedContent,
                                       const SavedAttachmentBytes &saved)
{
    const std::optional<QString> source = htmlSource(message);
    if (!source)
        return std::nullopt;
    QString html = tightenEditorParagraphs(*source);
    if (!includeQuotedContent) {
        // A reply that is nothing but quotation would otherwise show an empty page.
        QString stripped = stripQuotedHTML(html);
        if (!stripped.isEmpty())
            html = std::move(stripped);
    }
    return InlineImages::htmlWithInlineImages(html, {}, message.attachments, saved);
}

std::optional<QString> quotedHTMLContent(const MailMessage &message, const SavedAttachmentBytes &saved)
{
    const std::optional<QString> source = htmlSource(message);
    if (!source)
        return std::nullopt;
    return InlineImages::htmlWithInlineImages(*source, {}, message.attachments, saved);
}

} // namespace tavix::HTMLText
