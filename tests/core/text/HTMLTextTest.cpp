/*
 * Checks the conversion between HTML and plain text, the removal of quoted history, the tidying of
 * editor paragraphs and the choice of the HTML shown for a message. Most tests are tables of an
 * input and its expected output. A second part rebuilds the plain-text, whitespace and detection
 * passes from regular expressions and simple searches, and wants the same result from both on
 * chosen texts and on mail fixtures. A change to one of those passes therefore has to be made in
 * its reference here too.
 */
#include "core/text/HTMLText.h"

#include "core/store/AttachmentStore.h"
#include "core/text/HTMLEntities.h"
#include "core/mime/MIMEParser.h"
#include "core/base/TextSemantics.h"
#include "TestSupport.h"

#include <gmock/gmock.h>

#include <QDir>
#include <QStringList>

namespace html_text_test {

using namespace tavix;
using namespace tavix::HTMLEntities;
using namespace tavix::HTMLText;
using namespace tavix::InlineImages;

namespace {

// Shared by the tables that compare one input with one written-down result. Both texts are UTF-8.
struct TextCase {
    const char *name;
    const char *input;
    const char *expected;
};

void PrintTo(const TextCase &c, std::ostream *os)
{
    *os << c.name;
}

// Results are compared as std::string so that a failure prints readable text.
std::string str(const QString &text)
{
    return text.toStdString();
}

// Keeps a missing value apart from an empty one: std::nullopt does not equal "", so a test can
// tell "no HTML" from "empty HTML".
std::optional<std::string> str(const std::optional<QString> &text)
{
    return text ? std::optional(text->toStdString()) : std::nullopt;
}

auto caseName = [](const auto &info) { return std::string(info.param.name); };

} // namespace

TEST(HTMLText, LooksLikeHTMLOnlyForDocumentTagsNearTheStart)
{
    EXPECT_TRUE(looksLikeHTML(u"<DIV>hello"));
    EXPECT_TRUE(looksLikeHTML(u"text then <Img src=x>"));
    // Paragraphs and line breaks alone do not make a text count as HTML.
    EXPECT_FALSE(looksLikeHTML(u"<p>hello</p><br>"));
    EXPECT_FALSE(looksLikeHTML(u""));
    // "<table" is six characters long, so after 4090 others it ends exactly at the limit of 4096.
    // One more x in the next check cuts it to "<tabl", which no longer matches.
    EXPECT_TRUE(looksLikeHTML(QString(QString(4090, u'x') + "<table>")));
    EXPECT_FALSE(looksLikeHTML(QString(QString(4091, u'x') + "<table>")));
    // Characters, not UTF-16 units: 4000 emoji are 8000 units but leave room for the tag.
    QString emoji;
    // If the limit counted UTF-16 units, the window would end after 2048 emoji and never reach the
    // tag.
    for (int i = 0; i < 4000; ++i)
        emoji += QString::fromUtf8("\xF0\x9F\x98\x80");
    EXPECT_TRUE(looksLikeHTML(QString(emoji + "<div>")));
}

class HTMLToPlainText : public testing::TestWithParam<TextCase> {};

TEST_P(HTMLToPlainText, GivesReadableText)
{
    EXPECT_EQ(str(htmlToPlainText(QString::fromUtf8(GetParam().input))), GetParam().expected);
}

// Tags must be removed before entities are decoded: in the other order "&lt;b&gt;" would turn into
// a tag and vanish instead of showing as <b>. Four breaks in a row give four line feeds, which are
// cut to two, so one empty line remains. A line feed in the source is just a space, except inside
// pre.
INSTANTIATE_TEST_SUITE_P(
    Table, HTMLToPlainText,
    testing::Values(
        TextCase{"paragraphs", "<p>a</p><p>b</p>", "a\nb"},
        TextCase{"atMostOneEmptyLine", "x<br><br><br><br>y", "x\n\ny"},
        TextCase{"rule", "a<hr>b", "a\n\u2014\u2014\u2014\nb"},
        TextCase{"invisibleBlocks",
                 "<html><head><title>T</title></head><body><style>p{color:red}</style><script>x()</script>"
                 "<!-- hidden -->shown</body></html>",
                 "shown"},
        TextCase{"escapedTagStaysText", "&lt;b&gt; &amp; co", "<b> & co"},
        TextCase{"preKeepsLineBreaks", "<pre>a  b\nc</pre>", "a b\nc"},
        TextCase{"sourceNewlineIsASpace", "a\nb", "a b"},
        TextCase{"tagsBecomeSpaces", "<b>bold</b><i>it</i>", "bold it"},
        TextCase{"tableRowsAndItems", "<table><tr><td>1</td><td>2</td></tr><tr><td>3</td></tr></table><ul><li>x</li><li>y</li></ul>",
                 "1 2\n3\nx\ny"},
        TextCase{"linesTrimmed", "<div>  a  </div><div>\tb</div>", "a\nb"},
        TextCase{"nbspEntity", "a&nbsp;&nbsp;b", "a b"},
        TextCase{"empty", "", ""}),
    caseName);

TEST(HTMLText, CollapsingSourceWhitespaceKeepsPre)
{
    // Outside pre each run of blanks becomes one space. Inside, each line break turns into a br
    // tag, with \r\n counting as one, so later steps that squeeze whitespace cannot lose the line.
    // The double space in the block is left alone here.
    EXPECT_EQ(str(collapsingSourceWhitespace("x \n\t y<pre>a  b\nc\r\nd</pre> \n z")), "x y<pre>a  b<br>c<br>d</pre> z");
    // Each block ends at its own closing tag. The opening tag keeps its letter case and
    // attributes.
    EXPECT_EQ(str(collapsingSourceWhitespace("<PRE class=q>1\n2</PRE><pre>3\n4</pre>")),
              "<PRE class=q>1<br>2</PRE><pre>3<br>4</pre>");
    // Without a closing tag there is no pre block, so the line feed is treated like other source
    // whitespace.
    EXPECT_EQ(str(collapsingSourceWhitespace("<pre>never\nclosed")), "<pre>never closed");
}

class HTMLFromPlainText : public testing::TestWithParam<TextCase> {};

TEST_P(HTMLFromPlainText, EscapesAndLinks)
{
    EXPECT_EQ(str(htmlFromPlainText(QString::fromUtf8(GetParam().input))), GetParam().expected);
}

// Three line breaks are cut to two br tags. The full stop after the address stays outside the
// link, and the ampersand is escaped both in the href and in the visible text. Markup typed into
// plain text comes out as visible characters; an address inside it is still linked and ends before
// the quote mark.
INSTANTIATE_TEST_SUITE_P(
    Table, HTMLFromPlainText,
    testing::Values(TextCase{"newlinesAndEscapes", "a\r\n\r\n\r\nb <c>", "a<br><br>b &lt;c&gt;"},
                    TextCase{"loneCarriageReturn", "a\rb", "a<br>b"},
                    TextCase{"quotesNotEscaped", "\"q\" & 'a'", "\"q\" &amp; 'a'"},
                    TextCase{"link", "see https://x.org/?a=1&b=2.",
                             "see <a href=\"https://x.org/?a=1&amp;b=2\">https://x.org/?a=1&amp;b=2</a>."},
                    TextCase{"markupInTextIsNotLive", "<a href=\"http://evil\">x</a>",
                             "&lt;a href=\"<a href=\"http://evil\">http://evil</a>\"&gt;x&lt;/a&gt;"}),
    caseName);

class StripQuotedHTML : public testing::TestWithParam<TextCase> {};

TEST_P(StripQuotedHTML, CutsTheHistory)
{
    EXPECT_EQ(str(stripQuotedHTML(QString::fromUtf8(GetParam().input))), GetParam().expected);
}

// A div with a top border counts as an Outlook header only when it holds both "From:" and "Sent:".
// An attribution at the very start is removed by itself, without the text after it, since nothing
// stands before it that could be the reply. A quote ends at the first closing tag, so in the
// nested case "3</blockquote>" is left over. A message that is all quote gives an empty string,
// and displayHTMLBody must cope with that.
INSTANTIATE_TEST_SUITE_P(
    Table, StripQuotedHTML,
    testing::Values(
        TextCase{"outlookHeader",
                 "<p>Thanks</p><div style=\"border:none;border-top:solid #E1E1E1 1.0pt\"><p><b>From:</b> Ann<br><b>Sent:</b> "
                 "Monday</p></div><p>old</p>",
                 "<p>Thanks</p>"},
        TextCase{"borderTopWithoutSent", "<p>Hi</p><div style=\"border-top:1px\">From: Ann</div>",
                 "<p>Hi</p><div style=\"border-top:1px\">From: Ann</div>"},
        TextCase{"attribution", "<div>Sure.</div><div>On Mon, Ann &lt;a@x&gt; wrote:<br></div><div>old</div>",
                 "<div>Sure.</div>"},
        TextCase{"attributionAtStartCutsNothingItself", "<p>On Monday Ann wrote:</p><p>text</p>", "<p>text</p>"},
        TextCase{"blockquote", "<p>Yes</p><blockquote>old <b>x</b></blockquote>", "<p>Yes</p>"},
        TextCase{"gmailQuote", "<div dir=ltr>New</div><div class=\"gmail_quote\">old</div>", "<div dir=ltr>New</div>"},
        TextCase{"outlookReplyDiv", "<p>New</p><div id=\"divRplyFwdMsg\" dir=ltr>old</div>", "<p>New</p>"},
        TextCase{"forwardedParagraph", "<p>FYI</p><p>---------- Forwarded message ---------<br>From: x</p>",
                 "<p>FYI</p>"},
        TextCase{"nestedQuoteCutAtFirstClose", "<p>a</p><blockquote>1<blockquote>2</blockquote>3</blockquote>",
                 "<p>a</p>3</blockquote>"},
        TextCase{"onlyQuoted", "  <blockquote>all old</blockquote>  ", ""}),
    caseName);

// HTML replies as mail clients write them: the quote goes only when nothing of the writer's
// follows it.
INSTANTIATE_TEST_SUITE_P(
    ReplyShapes, StripQuotedHTML,
    testing::Values(
        TextCase{"gmailTopPosted",
                 "<div dir=\"ltr\">Works for me.</div><br><div class=\"gmail_quote\"><div dir=\"ltr\" class=\"gmail_attr\">"
                 "On Tue, Ann &lt;ann@example.test&gt; wrote:<br></div><blockquote class=\"gmail_quote\">Shall we meet?"
                 "<div class=\"gmail_quote\"><blockquote>Older</blockquote></div>Rest of it</blockquote></div>",
                 "<div dir=\"ltr\">Works for me.</div><br><div class=\"gmail_quote\">"},
        TextCase{"newTextAfterABlockquote",
                 "<p>Hi Ann,</p><div>On Tue, Ann wrote:</div><blockquote type=\"cite\">Shall we meet?</blockquote>"
                 "<p>Yes, at noon.</p>",
                 "<p>Hi Ann,</p><div>On Tue, Ann wrote:</div><blockquote type=\"cite\">Shall we meet?</blockquote>"
                 "<p>Yes, at noon.</p>"},
        TextCase{"gmailBottomPosted",
                 "<div class=\"gmail_quote\"><div class=\"gmail_attr\">On Tue, Ann wrote:</div><blockquote>Shall we meet?"
                 "</blockquote></div><div>Yes, at noon.</div>",
                 "<div class=\"gmail_quote\"><div class=\"gmail_attr\">On Tue, Ann wrote:</div><blockquote>Shall we meet?"
                 "</blockquote></div><div>Yes, at noon.</div>"},
        TextCase{"inlineAnswersKeepTheirQuotesButNotTheUnansweredRest",
                 "<p>Hi</p><blockquote>Room?</blockquote><p>B12.</p><blockquote>Thanks, Ann</blockquote>",
                 "<p>Hi</p><blockquote>Room?</blockquote><p>B12.</p>"},
        TextCase{"signatureAfterAQuote",
                 "<p>Agreed.</p><blockquote>Ship it?</blockquote><p>-- <br>Bo Example</p>", "<p>Agreed.</p><p>-- <br>Bo Example</p>"},
        TextCase{"gmailSignatureAfterAQuote",
                 "<div>Agreed.</div><blockquote>Ship it?</blockquote><div class=\"gmail_signature\">Bo</div>",
                 "<div>Agreed.</div><div class=\"gmail_signature\">Bo</div>"},
        TextCase{"attributionFollowedByTheWritersAnswer",
                 "<p>Hi</p><p>Ann wrote:</p><blockquote>Room?</blockquote><p>B12.</p>",
                 "<p>Hi</p><p>Ann wrote:</p><blockquote>Room?</blockquote><p>B12.</p>"},
        TextCase{"ownReplyWithThePlainOriginal",
                 "<p>Thanks!</p><p>\u2014<br>Bob Example wrote:</p><pre>The earlier text</pre>", "<p>Thanks!</p>"},
        TextCase{"outlookBottomPostedHeaderStaysWithItsAnswer",
                 "<p>Hi</p><div style=\"border-top:solid 1pt\"><b>From:</b> Ann<br><b>Sent:</b> Tue</div><blockquote>Room?"
                 "</blockquote><p>B12.</p>",
                 "<p>Hi</p><div style=\"border-top:solid 1pt\"><b>From:</b> Ann<br><b>Sent:</b> Tue</div><blockquote>Room?"
                 "</blockquote><p>B12.</p>"}),
    caseName);

TEST(HTMLText, ReplyAttributionNeedsTextBeforeIt)
{
    const QString atStart = "<p>Ann wrote:</p><p>x</p>";
    // With nothing in front of the attribution, cutting there would leave an empty message, so the
    // text comes back unchanged.
    EXPECT_EQ(cuttingReplyAttribution(atStart), atStart);
    // Tags and line breaks in front do not count as text of the writer.
    const QString afterTagsOnly = "<div><br></div><p>Ann wrote:</p>";
    EXPECT_EQ(cuttingReplyAttribution(afterTagsOnly), afterTagsOnly);
    // Two letters are enough. The cut starts at the opening p tag, so the dash line, the name and
    // all that follows go together.
    EXPECT_EQ(str(cuttingReplyAttribution("Hi<p>\u2014<br>Ann wrote:</p>rest")), "Hi");
}

class TightenEditorParagraphs : public testing::TestWithParam<TextCase> {};

TEST_P(TightenEditorParagraphs, ZeroesMarginsAndBlankRuns)
{
    EXPECT_EQ(str(tightenEditorParagraphs(QString::fromUtf8(GetParam().input))), GetParam().expected);
}

// Paragraphs whose style starts with one of the two margins the table uses, "margin:0;" or
// "margin:0 0 1em 0;", are brought to "margin:0;", and further style such as the left margin is
// kept. A run of blank ones shrinks to one that holds &nbsp;, since a paragraph with nothing in it
// would take up no height. Blank means empty, a space, U+00A0, &nbsp; or a br tag, but not an
// image. Text between two blank paragraphs ends the run. "margin:0 auto" does not match.
INSTANTIATE_TEST_SUITE_P(
    Table, TightenEditorParagraphs,
    testing::Values(
        TextCase{"threeBlanksBecomeOne",
                 "<p style=\"margin:0;\"><br></p>\n<p style=\"margin:0;\">&nbsp;</p><p style=\"margin:0;\">\u00A0</p>",
                 "<p style=\"margin:0;\">&nbsp;</p>"},
        TextCase{"markdownMarginsAndLeftMargin",
                 "<p style=\"margin:0 0 1em 0;\">a</p><p style=\"margin:0 0 1em 0;margin-left:40px;\">b</p>",
                 "<p style=\"margin:0;\">a</p><p style=\"margin:0;margin-left:40px;\">b</p>"},
        TextCase{"imageIsNotBlank",
                 "<p style=\"margin:0;\"><img src=x></p><p style=\"margin:0;\"> </p><p style=\"margin:0;\"><IMG src=y></p>",
                 "<p style=\"margin:0;\"><img src=x></p><p style=\"margin:0;\">&nbsp;</p><p style=\"margin:0;\"><IMG src=y></p>"},
        TextCase{"textBetweenStartsANewRun",
                 "<p style=\"margin:0;\"></p>x<p style=\"margin:0;\"></p><p style=\"margin:0;\">y</p>",
                 "<p style=\"margin:0;\">&nbsp;</p>x<p style=\"margin:0;\">&nbsp;</p><p style=\"margin:0;\">y</p>"},
        TextCase{"otherParagraphsUntouched", "<p>a</p><p style=\"color:red\"></p>", "<p>a</p><p style=\"color:red\"></p>"},
        TextCase{"anyLetterCaseAfterOtherParagraphs",
                 "<p style=\"margin:0 auto\">a</p><P STYLE=\"margin:0 0 1em 0;\">b</P><p style=\"margin:0;\">c</p>",
                 "<p style=\"margin:0 auto\">a</p><p style=\"margin:0;\">b</p><p style=\"margin:0;\">c</p>"}),
    caseName);

TEST(HTMLText, DisplayHTMLBodyChoosesItsSource)
{
    // An empty bodyHTML counts as none, so the plain body is looked at next. It is used only if it
    // looks like HTML; otherwise the result is std::nullopt.
    EXPECT_EQ(displayHTMLBody(MailMessage{.bodyHTML = "", .bodyText = "plain text"}, true), std::nullopt);
    EXPECT_EQ(displayHTMLBody(MailMessage{.bodyText = "plain text"}, false), std::nullopt);
    // Here the plain body holds a div tag and is taken as HTML. The bare address in it is not
    // turned into a link.
    EXPECT_EQ(str(displayHTMLBody(MailMessage{.bodyHTML = "", .bodyText = "<div>Hi www.x.org</div>"}, true)),
              "<div>Hi www.x.org</div>");
    EXPECT_EQ(str(quotedHTMLContent(MailMessage{.bodyText = "<div>www.x.org</div>"})), "<div>www.x.org</div>");
    EXPECT_EQ(quotedHTMLContent(MailMessage{.bodyText = "plain"}), std::nullopt);
}

TEST(HTMLText, DisplayHTMLBodyHidesQuotesUnlessThatLeavesNothing)
{
    // Holds two blank paragraphs before the quote, so both results below also show that the
    // tidying joins them into one, whether the quote is hidden or not.
    const MailMessage reply{.bodyHTML = "<p style=\"margin:0;\">Yes</p><p style=\"margin:0;\"></p>"
                                        "<p style=\"margin:0;\"></p><blockquote>old</blockquote>"};
    EXPECT_EQ(str(displayHTMLBody(reply, false)), "<p style=\"margin:0;\">Yes</p><p style=\"margin:0;\">&nbsp;</p>");
    EXPECT_EQ(str(displayHTMLBody(reply, true)),
              "<p style=\"margin:0;\">Yes</p><p style=\"margin:0;\">&nbsp;</p><blockquote>old</blockquote>");
    const MailMessage onlyQuote{.bodyHTML = "<blockquote><p style=\"margin:0;\"></p><p style=\"margin:0;\"></p></blockquote>"};
    // The second argument asks for the quote to be hidden, but that would leave nothing, so the
    // whole body is shown. It is still tidied: two blank paragraphs become one.
    EXPECT_EQ(str(displayHTMLBody(onlyQuote, false)), "<blockquote><p style=\"margin:0;\">&nbsp;</p></blockquote>");
}

TEST(HTMLText, QuotedAndDisplayedHTMLInlineTheStoredImagesOfTheMessage)
{
    // These bytes only have to come back unchanged in base64; nothing here reads them as a
    // picture.
    const QByteArray png = QByteArray::fromHex("89504E470D0A1A0A");
    // The two names serve different lookups: contentId is what "cid:logo" in the HTML refers to,
    // while id is the name the bytes are stored under.
    const MailAttachment logo{.id = "logo-file", .mimeType = "image/png", .isInline = true, .contentId = "logo"};
    const MailMessage message{.id = "html-text-inline", .bodyHTML = "<img src=\"cid:logo\">", .attachments = {logo}};
    // Returns empty bytes when the store has no such attachment, and the image link then stays as
    // it was. The lambda refers to the message above, so it must not outlive it.
    const SavedAttachmentBytes saved = [&](const MailAttachment &attachment) {
        return AttachmentStore::load(message.id, attachment.id).value_or(QByteArray());
    };
    EXPECT_EQ(str(quotedHTMLContent(message, saved)), "<img src=\"cid:logo\">"); // not downloaded yet

    // The save has to come after the check above, which needs the store to lack this image. The
    // message itself does not change in between, so the different result comes from the store
    // alone.
    AttachmentStore::save(message.id, logo, png);
    const std::string inlined = "<img src=\"data:image/png;base64," + png.toBase64().toStdString() + "\">";
    EXPECT_EQ(str(quotedHTMLContent(message, saved)), inlined);
    EXPECT_EQ(str(displayHTMLBody(message, false, saved)), inlined);
}

namespace {

// The patterns htmlToPlainText and collapsingSourceWhitespace apply, as a chain of replaceAll
// calls; the hand-written passes must give the same text. ICU folds case fully, so the texts
// below put characters outside ASCII where a case-insensitive pattern reads letters.
Regex htmlPattern(QStringView source)
{
    // Sets both options for each pattern, also for those without inline flags. The dot has to
    // match line feeds because style, script, comment and head blocks can span lines.
    return Regex::compile(source, Regex::Option::CaseInsensitive | Regex::Option::DotMatchesAll);
}

QString patternSourceWhitespace(const QString &html)
{
    // The word boundary keeps tags that merely begin with "pre" out, and the lazy match ends each
    // block at the nearest closing tag.
    static const Regex pre = Regex::compile(uR"((?is)<pre\b[^>]*>.*?</pre>)");
    static const Regex whitespace = htmlPattern(u"[ \t\r\n\f]+");
    QString result;
    // End of the last block taken over. The text between this point and the next block is
    // squeezed; the block itself is not.
    qsizetype copied = 0;
    for (const Regex::Match &match : pre.allMatches(html)) {
        result += whitespace.replaceAll(QStringView(html).sliced(copied, match.start - copied), u" ");
        QString block = match.captured(0);
        // Must come before the replacement of single line feeds, or each \r\n would leave a stray
        // \r in front of its br tag.
        block.replace(QStringLiteral("\r\n"), QStringLiteral("<br>"));
        block.replace(u'\n', QStringLiteral("<br>"));
        result += block;
        copied = match.end;
    }
    // The rest after the last block, or the whole text when there is no pre.
    result += whitespace.replaceAll(QStringView(html).sliced(copied), u" ");
    return result;
}

QString patternPlainText(const QString &html)
{
    QString text = html;
    // These blocks go first, so that tags and text inside them never reach the later steps. Each
    // leaves a line feed, which the next step squeezes: "a<!-- <p>x</p> -->b" becomes "a b".
    for (const QStringView block : {uR"((?is)<style[^>]*>.*?</style>)", uR"((?is)<script[^>]*>.*?</script>)",
                                    uR"((?is)<!--.*?-->)", uR"((?is)<head[^>]*>.*?</head>)"})
        text = htmlPattern(block).replaceAll(text, u"\n");
    // Has to run before the tags below are replaced. From then on line feeds stand for real line
    // breaks, and squeezing them would join the lines.
    text = patternSourceWhitespace(text);
    text = htmlPattern(uR"((?i)<br\s*/?>)").replaceAll(text, u"\n");
    text = htmlPattern(uR"((?i)</(p|div|tr|li|h[1-6])>)").replaceAll(text, u"\n");
    // Needs to run before the general tag pattern, which would turn the rule into a space.
    text = htmlPattern(uR"((?i)<hr\s*/?>)").replaceAll(text, u"\n\u2014\u2014\u2014\n");
    // At least one character is needed between the brackets, so "<>" stays, as does a tag that is
    // never closed.
    text = htmlPattern(u"<[^>]+>").replaceAll(text, u" ");
    text = decodeHTMLEntities(text);
    // Runs after the decoding because entities can add spaces: "a&nbsp;&nbsp;b" ends as "a b".
    // Line feeds are left out of the set on purpose.
    text = htmlPattern(u"[ \t\f\r]+").replaceAll(text, u" ");
    text = htmlPattern(u"\n{3,}").replaceAll(text, u"\n\n");
    QStringList lines;
    // The pattern above sees just line feeds that touch. In "c \n \n \n d" spaces lie between
    // them, so the lines are trimmed first and the second empty one is then skipped, which leaves
    // a single empty line.
    bool previousEmpty = false;
    for (QStringView kept : QStringView(text).split(u'\n')) {
        // Only spaces and tabs are trimmed, so a line holding just U+00A0 does not count as empty.
        while (!kept.isEmpty() && (kept.front() == u' ' || kept.front() == u'\t'))
            kept = kept.sliced(1);
        while (!kept.isEmpty() && (kept.back() == u' ' || kept.back() == u'\t'))
            kept.chop(1);
        if (kept.isEmpty() && previousEmpty)
            continue;
        previousEmpty = kept.isEmpty();
        lines.append(kept.toString());
    }
    return text::trimmedWhitespaceAndNewlines(lines.join(u'\n'));
}

bool patternLooksLikeHTML(QStringView text)
{
    // The limit is 4096 characters as a reader sees them. A text of at most 4096 units cannot hold
    // more characters than that, so counting is needed just for longer ones.
    const QStringView window = text.size() <= 4096 ? text : text.first(text::graphemePrefixLength(text, 4096));
    const QString lower = text::lowercased(window);
    for (const QStringView tag : {u"<html", u"<body", u"<table", u"<div", u"<img"}) {
        if (lower.contains(tag))
            return true;
    }
    return false;
}

// Has no expected text, as the patterns supply it. The HTML ends at its first null.
struct PatternCase {
    const char *name;
    const char16_t *html;
};

void PrintTo(const PatternCase &c, std::ostream *os)
{
    *os << c.name;
}

// Runs the three passes on one text. The checks do not stop each other, so one run shows which of
// them disagree.
void expectSameAsPatterns(const QString &html)
{
    EXPECT_EQ(str(htmlToPlainText(html)), str(patternPlainText(html)));
    EXPECT_EQ(str(collapsingSourceWhitespace(html)), str(patternSourceWhitespace(html)));
    EXPECT_EQ(looksLikeHTML(html), patternLooksLikeHTML(html));
}

} // namespace

class HTMLPatternPasses : public testing::TestWithParam<PatternCase> {};

TEST_P(HTMLPatternPasses, GiveWhatThePatternsGive)
{
    expectSameAsPatterns(QString::fromUtf16(GetParam().html));
}

// U+017F folds to s, U+FB06 to st and U+212A to k, so a pass that lowers just ASCII letters would
// miss these tags. The order of steps matters too: in "a<hr</p>>b" the block end becomes a line
// feed first, which leaves "<hr", a line feed and ">", and that now counts as a rule. In the same
// way "<a <br> b>" ends up as one tag with a line feed inside and becomes a space.
INSTANTIATE_TEST_SUITE_P(
    Table, HTMLPatternPasses,
    testing::Values(
        PatternCase{"longSOpensAStyleBlock", u"a<\u017Ftyle>hidden</style>b"},
        PatternCase{"ligatureOpensAStyleBlock", u"a<\uFB06yle>hidden</style>b<\uFB06>"},
        PatternCase{"upperCaseInvisibleBlocks",
                    u"<HEAD><TITLE>t</TITLE></HEAD><STYLE>p{}</STYLE><SCRIPT>x()</SCRIPT><!-- c -->Body"},
        PatternCase{"headerIsNoHeadBlock", u"<header>kept</header> and <head>gone</head>"},
        PatternCase{"unclosedBlocks", u"a<!-- <p>x</p> -->b<!--open<script>x<p>y"},
        PatternCase{"breaksWithWhiteSpace",
                    u"a<br>b<BR/>c<br \t/>d<br\u00A0/>e<br\u2028>f<br\u000B>g<br\u001C>h<br/ >i"},
        PatternCase{"ruleTakesTheLineFeedOfABlockEnd", u"a<hr</p>>b<hr<br>>c<HR />d<hr\n\n/>e"},
        PatternCase{"tagAroundABreak", u"x<a <br> b>y</p<br>>z"},
        PatternCase{"unclosedAndEmptyTags", u"a<>b<<i>c< d <e"},
        PatternCase{"blockEnds", u"<p>a</p ><div>b</DIV><h6>c</H6></h7></h0><li>d</LI><tr>e</tr></td>"},
        PatternCase{"dottedCapitalIAfterSlash", u"<li>x</l\u0130>y</p>z</\u0130>"},
        PatternCase{"kelvinSign", u"<\u212Abd>x</\u212A>y<\u212A"},
        PatternCase{"nonAsciiAfterOpeners", u"<\u00E9>x<\u00E9br>y</\u00E9>z<b\u00E9>"},
        PatternCase{"preKeepsLines", u"a  b\n<pre>x\n  y\r\nz</pre>  c\n\nd<PRE class=q>1\n2</PRE><pr\u00E9>3\n4"},
        PatternCase{"entitiesAfterTags", u"&lt;b&gt;bold&lt;/b&gt; &amp;amp; &#38;#x41; &nbsp;x"},
        PatternCase{"runsOfSpacesAndLines", u"a \t\f\r b\n\n\n\n c \n \n \n d\r\n\r\n\r\n\r\ne \u00A0 f\u3000g"},
        PatternCase{"lineRunsAtBothEndsAndBetween",
                    u"<br><br><br> <br>a<br><br>\t<br> <br><br>b<br>\u00A0<br><br><br>c</p></div><br><br>"},
        PatternCase{"documentTagsForDetection", u"<IMG src=x><\u0130mg><Table"},
        PatternCase{"empty", u""}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(HTMLPatternPasses, GiveWhatThePatternsGiveOverTheMessageFixtures)
{
    const QStringList files = QDir(test::fixturePath(QStringLiteral("mime"))).entryList({QStringLiteral("*.eml")});
    // Stops the test when no fixture is found; the loop would otherwise compare nothing and still
    // pass.
    ASSERT_FALSE(files.isEmpty());
    for (const QString &file : files) {
        SCOPED_TRACE(file.toStdString());
        const QByteArray raw = test::readFixture(QStringLiteral("mime/") + file);
        const ParsedEmail parsed = MIMEParser::parse(raw);
        // The whole message source goes in as well, headers and encoded parts included, as a text
        // with stray brackets and line ends that is not shaped like HTML.
        expectSameAsPatterns(QString::fromUtf8(raw));
        // A message without this part is compared as empty text, so fixtures of each kind go
        // through the same three calls.
        expectSameAsPatterns(parsed.htmlBody.value_or(QString()));
        expectSameAsPatterns(parsed.textBody.value_or(QString()));
    }
}

} // namespace html_text_test
