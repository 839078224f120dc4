/*
 * Converts mail bodies between HTML and plain text and prepares HTML for display. The display path
 * picks the HTML source, tightens editor paragraphs, cuts quoted history unless it is wanted,
 * links bare URLs and finally fills in inline images. The work is done with regular expressions
 * and substring searches on the text, not on a parsed tree, so the order of steps matters: each
 * one sees the output of the one before it.
 */
#include "core/HTMLText.h"

#include "core/HTMLEntities.h"
#include "core/InlineImages.h"
#include "core/TextSemantics.h"

#include <QStringList>

#include <array>

namespace tavix::MIMEParser {
namespace {

// Tag names match in either case, and a dot also matches line breaks, so a style or script block
// may span many lines. Patterns compiled without these options carry (?is) themselves.
constexpr Regex::Options kMatchOptions = Regex::Option::CaseInsensitive | Regex::Option::DotMatchesAll;
constexpr qsizetype kDetectionWindow = 4096;
constexpr qsizetype kOutlookLookBack = 500;
constexpr qsizetype kOutlookLookAhead = 2500;

Regex pattern(QStringView source)
{
    return Regex::compile(source, kMatchOptions);
}

QString trimmed(QStringView text)
{
    return text::trimmedWhitespaceAndNewlines(text);
}

// Returns a view into the caller's text, valid only as long as that text lives. For an all-blank
// line the first loop runs to the end and the result is empty.
QStringView trimmedSpacesAndTabs(QStringView text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && (text[start] == u' ' || text[start] == u'\t'))
        ++start;
    while (end > start && (text[end - 1] == u' ' || text[end - 1] == u'\t'))
        --end;
    return text.sliced(start, end - start);
}

QString withoutTags(const QString &html)
{
    static const Regex kTag = pattern(u"<[^>]+>");
    return kTag.replaceAll(html, u"");
}

// The HTML a message carries: its HTML body, else a text body that is really HTML.
std::optional<QString> htmlSource(const MailMessage &message)
{
    // An empty HTML body is passed over, so the text body still gets its chance.
    if (message.bodyHTML && !message.bodyHTML->isEmpty())
        return message.bodyHTML;
    if (message.bodyText && looksLikeHTML(*message.bodyText))
        return message.bodyText;
    return std::nullopt;
}

// Capture 1 of each match is the style and capture 2 the content. Neighbouring blank paragraphs
// shrink to the first of them, so A, blank, blank, B comes out as A, blank, B. The kept blank
// holds "&nbsp;" because an empty paragraph without margins would have no height.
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

// Compiles the pattern on every call; the functions here with fixed patterns keep static ones
// instead.
QString replacingMatches(const QString &text, QStringView source, QStringView replacementTemplate)
{
    return pattern(source).replaceAll(text, replacementTemplate);
}

bool looksLikeHTML(QStringView text)
{
    // Grapheme clusters are never longer than their UTF-16 units, so a short text is its own prefix.
    const QStringView window = text.size() <= kDetectionWindow
                                   ? text
                                   : text.first(text::graphemePrefixLength(text, kDetectionWindow));
    const QString lower = text::lowercased(window);
    // Opening tags are matched as plain prefixes, so attributes may follow. A text whose only tags
    // are "<p>" or "<b>" does not count as HTML, nor does one whose first listed tag comes after
    // the window.
    for (QStringView tag : {u"<html", u"<body", u"<table", u"<div", u"<img"}) {
        if (lower.contains(tag))
            return true;
    }
    return false;
}

// Turns each whitespace run into one space, as a browser does, except inside pre blocks. There
// line breaks become "<br>" so that they outlive later collapsing: "a\n b<pre>x\ny</pre>" gives "a
// b<pre>x<br>y</pre>".
QString collapsingSourceWhitespace(const QString &html)
{
    static const Regex kPre = Regex::compile(uR"((?is)<pre\b[^>]*>.*?</pre>)");
    static const Regex kWhitespace = pattern(u"[ \t\r\n\f]+");
    if (!kPre.isValid())
        return kWhitespace.replaceAll(html, u" ");

    QString result;
    result.reserve(html.size());
    qsizetype copied = 0;
    for (const Regex::Match &pre : kPre.allMatches(html)) {
        result += kWhitespace.replaceAll(QStringView(html).sliced(copied, pre.start - copied), u" ");
        QString block = pre.captured(0);
        // The pair goes first; replacing "\n" alone first would leave a stray "\r" before each
        // break.
        block.replace(QStringLiteral("\r\n"), QStringLiteral("<br>"));
        block.replace(u'\n', QStringLiteral("<br>"));
        result += block;
        copied = pre.end;
    }
    // The rest after the last pre block, or the whole text when there is none.
    result += kWhitespace.replaceAll(QStringView(html).sliced(copied), u" ");
    return result;
}

QString htmlToPlainText(const QString &html)
{
    static const std::array<Regex, 4> kInvisibleBlocks{
        pattern(uR"((?is)<style[^>]*>.*?</style>)"),
        pattern(uR"((?is)<script[^>]*>.*?</script>)"),
        pattern(uR"((?is)<!--.*?-->)"),
        pattern(uR"((?is)<head[^>]*>.*?</head>)"),
    };
    static const Regex kBreak = pattern(uR"((?i)<br\s*/?>)");
    static const Regex kBlockEnd = pattern(uR"((?i)</(p|div|tr|li|h[1-6])>)");
    static const Regex kRule = pattern(uR"((?i)<hr\s*/?>)");
    static const Regex kTag = pattern(u"<[^>]+>");
    static const Regex kSpaces = pattern(u"[ \t\f\r]+");
    static const Regex kManyNewlines = pattern(u"\n{3,}");

    QString text = html;
    // These blocks go with their content before tags are stripped, or style rules and script code
    // would show up as text.
    for (const Regex &block : kInvisibleBlocks)
        text = block.replaceAll(text, u"\n");
    // Source line breaks must turn into spaces before breaks and block ends add real newlines,
    // which this step would otherwise swallow. "<p>a\nb</p><p>c</p>" ends up as "a b" and "c" on
    // two lines.
    text = collapsingSourceWhitespace(text);
    text = kBreak.replaceAll(text, u"\n");
    text = kBlockEnd.replaceAll(text, u"\n");
    text = kRule.replaceAll(text, u"\n\u2014\u2014\u2014\n");
    text = kTag.replaceAll(text, u" ");
    // Entities last, so an escaped tag such as "&lt;b&gt;" stays visible text.
    text = decodeHTMLEntities(text);
    text = kSpaces.replaceAll(text, u" ");
    text = kManyNewlines.replaceAll(text, u"\n\n");

    QStringList lines;
    bool previousEmpty = false;
    for (QStringView line : QStringView(text).split(u'\n')) {
        const QStringView kept = trimmedSpacesAndTabs(line);
        // The newline pattern above misses blank lines that hold spaces. Trimming first and then
        // skipping repeats turns "a\n \n \nb" into "a\n\nb".
        if (kept.isEmpty() && previousEmpty)
            continue;
        previousEmpty = kept.isEmpty();
        lines.append(kept.toString());
    }
    return trimmed(lines.join(u'\n'));
}

QString htmlFromPlainText(const QString &text)
{
    static const Regex kManyNewlines = pattern(u"\n{3,}");
    QString html = text;
    html.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    html.replace(u'\r', u'\n');
    html = kManyNewlines.replaceAll(html, u"\n\n");
    // The ampersand comes first, or the "&lt;" made next would be escaped again to "&amp;lt;". The
    // "<br>" tags are added last so that their own brackets stay markup.
    html.replace(u'&', QStringLiteral("&amp;"));
    html.replace(u'<', QStringLiteral("&lt;"));
    html.replace(u'>', QStringLiteral("&gt;"));
    html.replace(u'\n', QStringLiteral("<br>"));
    return autolinkBareURLs(html);
}

// Cuts from the div whose border-top rule introduces a quoted message header. A rule counts only
// with a "<div" in the 500 units before it and both "from:" and "sent:" in the 2500 after it;
// otherwise the search moves on to the next rule.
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
        // Takes the nearest div before the rule, as an offset within the window. For a rule at
        // 1200 the window starts at 700, so a div at 450 means a cut at 1150.
        const qsizetype div = text.sliced(windowStart, found - windowStart).lastIndexOf(u"<div", -1, Qt::CaseInsensitive);
        if (div >= 0) {
            const qsizetype afterStart = found + kMarker.size();
            const QStringView after = text.sliced(afterStart, std::min(kOutlookLookAhead, text.size() - afterStart));
            if (after.contains(u"from:", Qt::CaseInsensitive) && after.contains(u"sent:", Qt::CaseInsensitive))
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
    // When only tags or whitespace precede the attribution, cutting would leave nothing to read,
    // so the text comes back whole.
    return trimmed(withoutTags(before)).isEmpty() ? html : before;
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
    // These two cutters drop everything from their match to the end. The patterns below take out
    // single blocks and keep what follows, such as an answer typed under a quote. The result may
    // be empty, which displayHTMLBody checks for.
    QString result = cuttingReplyAttribution(cuttingOutlookReply(html));
    for (const Regex &block : kQuotedBlocks)
        result = block.replaceAll(result, u"");
    return trimmed(result);
}

bool editorParagraphIsBlank(const QString &content)
{
    static const Regex kSpaceEntities = pattern(u"&nbsp;|&#160;|&#xa0;");
    // Tested before the tags are stripped, since a paragraph holding just an image has no text but
    // is not blank.
    if (content.contains(u"<img", Qt::CaseInsensitive))
        return false;
    QString text = kSpaceEntities.replaceAll(withoutTags(content), u"");
    text.remove(QChar(0x00A0));
    return trimmed(text).isEmpty();
}

// Keeps only the indent: "margin:0 0 1em 0;margin-left:40px;" becomes
// "margin:0;margin-left:40px;".
QString editorParagraphStyle(const QString &style)
{
    static const Regex kLeftMargin = pattern(uR"(margin-left:\d+px;)");
    const auto leftMargin = kLeftMargin.firstMatch(style);
    return u"margin:0;" + (leftMargin ? leftMargin->captured(0) : QString());
}

QString tightenEditorParagraphs(const QString &html)
{
    // Matches only paragraphs whose whole style is one of these margin forms, so other paragraphs
    // pass through unchanged.
    static const Regex kEditorParagraph = Regex::compile(
        uR"~((?is)<p style="(margin:0(?: 0 1em 0)?;?(?:margin-left:\d+px;)?)">([\s\S]*?)</p>)~");
    const QList<Regex::Match> matches = kEditorParagraph.allMatches(html);
    if (matches.isEmpty())
        return html;

    const QStringView text(html);
    QString result;
    result.reserve(html.size());
    qsizetype copied = 0;
    for (qsizetype first = 0; first < matches.size();) {
        qsizetype last = first;
        // Extends the run while nothing but whitespace separates the paragraphs. Other text or
        // tags end it, so blank paragraphs on either side of them are not merged.
        while (last + 1 < matches.size()) {
            const qsizetype gapStart = matches[last].end;
            if (!trimmed(text.sliced(gapStart, matches[last + 1].start - gapStart)).isEmpty())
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

std::optional<QString> displayHTMLBody(const MailMessage &message, bool includeQuotedContent)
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
    html = autolinkBareURLs(html);
    return htmlWithInlineImages(html, {}, message.attachments, message.id);
}

// Takes the source without tightening, cutting or linking, so a quote keeps the full history.
std::optional<QString> quotedHTMLContent(const MailMessage &message)
{
    const std::optional<QString> source = htmlSource(message);
    if (!source)
        return std::nullopt;
    return htmlWithInlineImages(*source, {}, message.attachments, message.id);
}

} // namespace tavix::MIMEParser
