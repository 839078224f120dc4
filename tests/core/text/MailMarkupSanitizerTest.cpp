/*
 * Runs hostile and ordinary mail markup through the sanitizer and judges the result in two
 * independent ways: by exact comparison with an expected string, and by a scan with the markup
 * oracle, which returns a finding or nothing. Fixture files have no expected string, so they rely
 * on the oracle and a marker word, while the table cases compare the full output. Bare address
 * linking is a separate mode with a table of its own. The reading of URL schemes, NUL characters
 * and very large input are tested directly at the end.
 */
#include "core/text/MailMarkupSanitizer.h"

#include "MarkupOracle.h"
#include "TestSupport.h"

#include <gmock/gmock.h>

namespace mail_markup_sanitizer_test {

using namespace tavix;

namespace {

// The parameter is a file name, which the test appends to the hostile-mail fixture folder.
class HostileMailTest : public testing::TestWithParam<const char *> {};

// What may never reach the document, whatever the fixture: a tag that runs, frames or submits, an
// event handler, or a link the browser would run as script, by a reading of our own.
TEST_P(HostileMailTest, NothingThatRunsOrNavigatesSurvives)
{
    const QString input = QString::fromUtf8(test::readFixture(QStringLiteral("hostile-mail/") + GetParam()));
    // Both modes are tried because linking writes new anchors into the output, and those have to
    // pass the same scan as the sender's markup.
    for (const auto bareAddresses : {MailMarkupSanitizer::BareAddresses::asText, MailMarkupSanitizer::BareAddresses::linked}) {
        const QString output = MailMarkupSanitizer::sanitized(input, bareAddresses);
        // An empty optional means the scan found nothing; otherwise it holds a text about the
        // finding, which goes into the failure message.
        const std::optional<QString> forbidden = test::MarkupOracle::forbiddenIn(output);
        EXPECT_FALSE(forbidden) << forbidden.value_or(QString()).toStdString() << " in:\n" << output.toStdString();
        // Without this check a sanitizer that returned an empty string would pass. A new fixture
        // therefore needs the word KEEP somewhere that must survive, not inside an element that is
        // dropped with its contents.
        EXPECT_THAT(output.toStdString(), testing::HasSubstr("KEEP"));
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, HostileMailTest,
                         testing::Values("script-tags.html", "event-handlers.html", "meta-refresh.html", "base.html",
                                         "frames.html", "form.html", "javascript-links.html",
                                         "raw-text-smuggling.html"));

// Shared by three suites below. The description becomes the last part of the test name, so it must
// be unique within its table and consist of letters, digits or underscores, as GoogleTest
// requires. The expected text is the complete output, so quoting and escaping count too.
struct MarkupCase {
    const char *description;
    const char *input;
    const char *expected;
};

class SanitizedMarkupTest : public testing::TestWithParam<MarkupCase> {};

TEST_P(SanitizedMarkupTest, KeepsWhatDrawsAndRewritesTheRest)
{
    EXPECT_EQ(MailMarkupSanitizer::sanitized(QString::fromUtf8(GetParam().input)), QString::fromUtf8(GetParam().expected));
}

// A less-than sign that opens no tag is escaped where it stands: before a blank, before the 3, and
// the first of two in a row, while the second still opens the b tag. In commentCannotHideATag the
// first sign is escaped before the comment is removed, so it cannot join the following "img" into
// a new tag. A greater-than sign stays as it is in text but is escaped inside attribute values,
// which always come out in double quotes. A form tag goes but its input stays, whereas an unclosed
// script takes the rest of the mail with it.
INSTANTIATE_TEST_SUITE_P(
    Cases, SanitizedMarkupTest,
    testing::Values(
        MarkupCase{"plainMarkupIsRequoted", "<p class=a style='color:red'>Hi <b>there</b></p>",
                   "<p class=\"a\" style=\"color:red\">Hi <b>there</b></p>"},
        MarkupCase{"webLinksAndImagesStay",
                   "<a href=\"https://example.com/?a=1&amp;b=2\">x</a><img src=\"cid:logo@x\"><img src=\"data:image/png;base64,AA\">",
                   "<a href=\"https://example.com/?a=1&amp;b=2\">x</a><img src=\"cid:logo@x\"><img src=\"data:image/png;base64,AA\">"},
        MarkupCase{"mailtoAndAnchorsStay", "<a href=\"mailto:a@b.example\">m</a><a href=\"#top\">t</a>",
                   "<a href=\"mailto:a@b.example\">m</a><a href=\"#top\">t</a>"},
        MarkupCase{"strayLessThanIsEscaped", "a < b <3 and <<b>x</b>", "a &lt; b &lt;3 and &lt;<b>x</b>"},
        MarkupCase{"commentCannotHideATag", "<<!-- -->img src=x onerror=alert(1)>", "&lt;img src=x onerror=alert(1)>"},
        MarkupCase{"conditionalCommentsGo", "<!--[if mso]><p>outlook</p><![endif]-->ok", "ok"},
        MarkupCase{"styleEndInsideCommentStillChecked", "<style><!--</style><img src=x onerror=alert(1)>-->",
                   "<style></style><img src=\"x\">-->"},
        MarkupCase{"quotedGreaterThanStaysInValue", "<img alt=\"a>b\" src=\"x.png\">",
                   "<img alt=\"a&gt;b\" src=\"x.png\">"},
        MarkupCase{"quotesInSingleQuotedValueAreEscaped", "<p title='say \"hi\"'>q</p>", "<p title=\"say &quot;hi&quot;\">q</p>"},
        MarkupCase{"unfinishedTagAtEndIsDropped", "text<img src=x onerror=\"alert(1)", "text"},
        MarkupCase{"scriptWithoutEndDropsTheRest", "a<script>alert(1)<p>b</p>", "a"},
        MarkupCase{"endTagAttributesAreDropped", "<b>x</b title=\"<img onerror=alert(1)>\">", "<b>x</b>"},
        MarkupCase{"formKeepsItsFields", "<form action=\"https://evil.example/\"><input name=q></form>", "<input name=\"q\">"},
        MarkupCase{"oddTagNamesGoWithTheirEndTags", "<scr<script>x</scr<script>y", "xy"},
        MarkupCase{"oddAttributeNamesGo", "<p \"onclick\"=x a<b=1 ok=1>t</p>", "<p ok=\"1\">t</p>"}),
    [](const testing::TestParamInfo<MarkupCase> &info) { return std::string(info.param.description); });

// Markup hidden where the browser reads text, or text where it reads markup: each is read as the
// browser reads it, and what comes out must pass the independent reading in both of its ways.
class SmuggledMarkupTest : public testing::TestWithParam<MarkupCase> {};

TEST_P(SmuggledMarkupTest, ComesOutAsTheBrowserReadsItAndNothingForbiddenSurvives)
{
    const QString output = MailMarkupSanitizer::sanitized(QString::fromUtf8(GetParam().input));
    EXPECT_EQ(output, QString::fromUtf8(GetParam().expected));
    // Scanned in addition to the exact comparison, so that an expected string which is itself
    // unsafe cannot make a case pass.
    const std::optional<QString> forbidden = test::MarkupOracle::forbiddenIn(output);
    EXPECT_FALSE(forbidden) << forbidden.value_or(QString()).toStdString() << " in:\n" << output.toStdString();
}

// Raw text elements end at their first end tag, even one that looks quoted. In
// styleEndInAnAttribute the style therefore closes early, the img becomes a real tag and loses its
// handler, and the remaining quote is plain text. Inside a style a less-than sign becomes the CSS
// escape "\3c ", because character references are not decoded there; textarea and title do decode
// them and get "&lt;". An xmp becomes a pre, where references are decoded, so "&amp;" turns into
// "&amp;amp;" to look the same. Its first line break is doubled because a browser drops one
// directly after a pre tag.
INSTANTIATE_TEST_SUITE_P(
    Cases, SmuggledMarkupTest,
    testing::Values(
        MarkupCase{"styleEndInAnAttribute", "<style><p title=\"</style><img src=x onerror=alert(1)>\"></style>",
                   "<style>\\3c p title=\"</style><img src=\"x\">\"></style>"},
        MarkupCase{"styleEndInCapitalsWithSpace", "<style><a title=\"</STYLE ><script>alert(1)</script>\">",
                   "<style>\\3c a title=\"</style>\">"},
        MarkupCase{"styleEndAfterAComment",
                   "<style><!--</style><meta http-equiv=refresh content=\"0;url=https://evil.example/\">--></style>",
                   "<style></style>--></style>"},
        MarkupCase{"textareaEndInAnAttribute",
                   "<textarea><b title=\"</textarea><iframe src=https://evil.example/></iframe>\"></textarea>",
                   "<textarea>&lt;b title=\"</textarea>\"></textarea>"},
        MarkupCase{"titleEndInAnAttribute",
                   "<title><i title=\"</title><form target=_blank action=https://evil.example/><input type=password "
                   "name=p><button>Go</button></form>\"></title>",
                   "<title>&lt;i title=\"</title><input type=\"password\" name=\"p\"><button>Go</button>\"></title>"},
        MarkupCase{"xmpEndInAnAttribute", "<xmp><u title=\"</xmp><base href=https://evil.example/>\"></xmp>",
                   "<pre>&lt;u title=\"</pre>\">"},
        MarkupCase{"noscriptEndInAnAttribute",
                   "<noscript><p title=\"</noscript><object data=https://evil.example/></object>\"></noscript>", "\">"},
        MarkupCase{"styleReadAsMarkupInsideSVG", "<svg><style><img src=x onerror=alert(1)></style></svg>",
                   "<svg><style>\\3c img src=x onerror=alert(1)></style></svg>"},
        MarkupCase{"styleReadAsMarkupInsideMathML",
                   "<math><mtext><table><mglyph><style><img src=x onerror=alert(1)>",
                   "<math><mtext><table><mglyph><style>\\3c img src=x onerror=alert(1)></style>"},
        MarkupCase{"styleIgnoredInsideSelect", "<select><style></select><iframe src=https://evil.example/></style>",
                   "<select><style>\\3c /select>\\3c iframe src=https://evil.example/></style>"},
        MarkupCase{"cdataIsABogusCommentInHTML", "<svg><![CDATA[><img src=x onerror=alert(1)>]]></svg>",
                   "<svg><img src=\"x\">]]></svg>"},
        MarkupCase{"processingInstructionEndsAtTheFirstGreaterThan",
                   "<? x=\"><script>alert(1)</script>\">", "\">"},
        MarkupCase{"bogusEndTagEndsAtTheFirstGreaterThan", "</ x=\"><base href=https://evil.example/>\">", "\">"},
        MarkupCase{"commentEndsAtBangGreaterThan", "<!-- a --!><img src=x onerror=alert(1)> -->",
                   "<img src=\"x\"> -->"},
        MarkupCase{"nestedScriptInAnEscapeHidesItsEndTag",
                   "<script><!--<script></script><img src=x onerror=alert(1)>--></script>after", "after"},
        MarkupCase{"plaintextRunsToTheEnd", "<plaintext></plaintext><iframe src=https://evil.example/>",
                   "<pre>&lt;/plaintext>&lt;iframe src=https://evil.example/></pre>"},
        MarkupCase{"xmpKeepsItsFirstLineBreakAndItsText", "<xmp>\n<b>&amp;</b></xmp>",
                   "<pre>\n\n&lt;b>&amp;amp;&lt;/b></pre>"},
        MarkupCase{"unclosedStyleIsClosed", "<style>p { color: red }", "<style>p { color: red }</style>"},
        MarkupCase{"unclosedTextareaIsClosed", "<textarea><img src=x onerror=alert(1)>",
                   "<textarea>&lt;img src=x onerror=alert(1)></textarea>"},
        MarkupCase{"attributeValuesHoldNoAngleBrackets", "<p title=\"</textarea><img onerror=alert(1)>\">x</p>",
                   "<p title=\"&lt;/textarea&gt;&lt;img onerror=alert(1)&gt;\">x</p>"},
        MarkupCase{"onlyTheFirstOfARepeatedAttributeCounts",
                   "<a href=\"javascript:alert(1)\" HREF=\"https://example.com/\">x</a>", "<a>x</a>"},
        MarkupCase{"newsletterStyleStays",
                   "<style type=\"text/css\"><!-- .x > p { color: #333 } a[href^=\"https\"] { color: red } --></style>"
                   "<p class=\"x\">Hi</p>",
                   "<style type=\"text/css\"> .x > p { color: #333 } a[href^=\"https\"] { color: red } --></style>"
                   "<p class=\"x\">Hi</p>"},
        MarkupCase{"endTagOpenAtTheEndIsText", "a</", "a&lt;/"}),
    [](const testing::TestParamInfo<MarkupCase> &info) { return std::string(info.param.description); });

// The oracle above is only worth its verdicts if it finds what the browser would run.
TEST(MarkupOracleTest, FindsWhatSomeReadingOfTheMarkupWouldRun)
{
    // The oracle is stricter than a browser: a plain comment, a charset meta tag and an unclosed
    // style also count as findings, although they run nothing. The link cases hide the scheme in
    // ways a browser undoes: "&#106;" is the letter j, "&#x09;" is a tab that is skipped inside an
    // address, and "&colon;" is the colon.
    for (const char *unsafe :
         {"<style><p title=\"</style><img src=x onerror=alert(1)>\"></style>", "<svg><style><img onerror=x></style>",
          "<TEXTAREA>x</textarea ><iframe>", "<a href=\"&#106;avascript:x\">", "<a href=\"java&#x09;script:x\">",
          "<img srcset=\"a.png 1x, javascript:x 2x\">", "<p\nonclick=x>", "<style>p{}", "<!-- x -->", "<p title='x'",
          "<meta charset=utf-8>", "<a href=\"javascript&colon;x\">"})
        EXPECT_TRUE(test::MarkupOracle::forbiddenIn(QString::fromUtf8(unsafe))) << unsafe;
    // Guards against an oracle that objects to everything. A blank inside "java script:x" is not
    // skipped as a tab would be, so this is a relative address, and the greater-than sign in the
    // style is an ordinary CSS combinator.
    for (const char *safe : {"<p title=\"a&gt;b\">x &lt; y</p>", "<style>a > b { color: red }</style><b>x</b>",
                             "<a href=\"https://example.com/?a=1&amp;b=2\">x</a>", "<img src=\"data:image/png;base64,AA\">",
                             "<a href=\"java script:x\">relative</a>", "a</"})
        EXPECT_FALSE(test::MarkupOracle::forbiddenIn(QString::fromUtf8(safe))) << safe;
}

class BareAddressTest : public testing::TestWithParam<MarkupCase> {};

TEST_P(BareAddressTest, AreLinkedInTextOnly)
{
    // Linking has to be requested explicitly; the other tables call the sanitizer without this
    // argument.
    const QString output =
        MailMarkupSanitizer::sanitized(QString::fromUtf8(GetParam().input), MailMarkupSanitizer::BareAddresses::linked);
    EXPECT_EQ(output, QString::fromUtf8(GetParam().expected));
    // The anchors added by the sanitizer are scanned too, since their href is built from text the
    // sender wrote.
    EXPECT_FALSE(test::MarkupOracle::forbiddenIn(output));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BareAddressTest,
    testing::Values(
        MarkupCase{"noAddress", "<p>plain & simple</p>", "<p>plain & simple</p>"},
        MarkupCase{"wwwWithFullStop", "Visit www.example.com.",
                   R"(Visit <a href="https://www.example.com">www.example.com</a>.)"},
        MarkupCase{"insideTags", "<p>See https://example.com/a?b=1</p>",
                   R"(<p>See <a href="https://example.com/a?b=1">https://example.com/a?b=1</a></p>)"},
        MarkupCase{"unbalancedParenthesis", "(see http://x.org/page).",
                   R"((see <a href="http://x.org/page">http://x.org/page</a>).)"},
        MarkupCase{"balancedParenthesis", "http://en.wikipedia.org/wiki/Foo_(bar)",
                   R"~(<a href="http://en.wikipedia.org/wiki/Foo_(bar)">http://en.wikipedia.org/wiki/Foo_(bar)</a>)~"},
        MarkupCase{"ampersandNotEscapedTwice", "http://x.org/?a=1&amp;b=2",
                   R"(<a href="http://x.org/?a=1&amp;b=2">http://x.org/?a=1&amp;b=2</a>)"},
        MarkupCase{"bareAmpersandEscapedInHref", "http://x.org/?a=1&b=2",
                   R"(<a href="http://x.org/?a=1&amp;b=2">http://x.org/?a=1&b=2</a>)"},
        MarkupCase{"existingLink", R"(<a href="http://x.org">http://x.org</a> and www.y.org)",
                   R"(<a href="http://x.org">http://x.org</a> and <a href="https://www.y.org">www.y.org</a>)"},
        MarkupCase{"uppercaseAnchor", R"(<A HREF="http://x.org">http://x.org</A> www.y.org)",
                   R"(<A href="http://x.org">http://x.org</A> <a href="https://www.y.org">www.y.org</a>)"},
        MarkupCase{"styleSheetsAndScripts",
                   "<script>var u='http://x.org';</script><style>a{background:url(http://y.org)}</style>",
                   "<style>a{background:url(http://y.org)}</style>"},
        MarkupCase{"textareaAndTitle", "<textarea>www.x.org</textarea><title>http://y.org</title>",
                   "<textarea>www.x.org</textarea><title>http://y.org</title>"},
        MarkupCase{"unterminatedAnchorProtectsTheRest", "<a href=x>http://x.org <b>www.y.org</b>",
                   R"(<a href="x">http://x.org <b>www.y.org</b>)"},
        MarkupCase{"attributeValuesAreNotLinked", R"(<img src="http://x.org/i.png"> http://x.org)",
                   R"(<img src="http://x.org/i.png"> <a href="http://x.org">http://x.org</a>)"},
        MarkupCase{"quotedGreaterThanKeepsItsAttribute",
                   R"(<img alt="a>www.x.org" src="https://x.org/i.png" title='b>c'> see www.y.org)",
                   R"(<img alt="a&gt;www.x.org" src="https://x.org/i.png" title="b&gt;c"> see <a href="https://www.y.org">www.y.org</a>)"},
        MarkupCase{"unterminatedTag", "www.x.org <img src=http://y.org", R"(<a href="https://www.x.org">www.x.org</a> )"},
        MarkupCase{"quotedInText", "\"http://x.org\"", R"("<a href="http://x.org">http://x.org</a>")"},
        MarkupCase{"anyLetterCaseAmongRunsWithoutAddresses", "<b>none</b> HTTP://X.org <i>x</i><i>WwW.y.org</i>",
                   R"(<b>none</b> <a href="HTTP://X.org">HTTP://X.org</a> <i>x</i><i><a href="https://WwW.y.org">WwW.y.org</a></i>)"},
        MarkupCase{"addressMustStartAWord", "xhttp://x.org \u00e9www.y.org _http://z.org www.w.org",
                   R"(xhttp://x.org éwww.y.org _http://z.org <a href="https://www.w.org">www.w.org</a>)"},
        MarkupCase{"senderTextNeverLeavesTheHref", "http://x.org/a&quot;onmouseover=alert(1) www.y.org/&lt;script&gt;",
                   R"~(<a href="http://x.org/a&amp;quot;onmouseover=alert(1)">http://x.org/a&quot;onmouseover=alert(1)</a> <a href="https://www.y.org/&amp;lt;script&amp;gt">www.y.org/&lt;script&gt</a>;)~"}),
    [](const testing::TestParamInfo<MarkupCase> &info) { return std::string(info.param.description); });

// An empty scheme stands for a relative address. A question mark is a separate answer, for values
// that are neither plainly relative nor start with a well-formed scheme.
struct SchemeCase {
    const char *value;
    const char *scheme;
};

class EffectiveSchemeTest : public testing::TestWithParam<SchemeCase> {};

TEST_P(EffectiveSchemeTest, ReadsTheSchemeAsTheBrowserWould)
{
    EXPECT_EQ(MailMarkupSanitizer::effectiveScheme(QString::fromUtf8(GetParam().value)), QString::fromUtf8(GetParam().scheme));
}

// In "/a:b" and "#x:y" the slash or hash comes before the colon, so there is no scheme. Leading
// blanks and control characters are skipped, and tabs and line breaks are removed, so
// "java\tscr\nipt:x" reads as javascript. A blank in the middle is kept and makes the name
// malformed, as does a leading digit in "1x:y". The "\x01" escape ends properly because the j
// after it is no hexadecimal digit; a letter from a to f there would be swallowed by it.
INSTANTIATE_TEST_SUITE_P(Cases, EffectiveSchemeTest,
                         testing::Values(SchemeCase{"https://example.com/", "https"}, SchemeCase{"HTTP://x", "http"},
                                         SchemeCase{"page.html", ""}, SchemeCase{"/a:b", ""}, SchemeCase{"#x:y", ""},
                                         SchemeCase{" \x01javascript:x", "javascript"},
                                         SchemeCase{"java\tscr\nipt:x", "javascript"},
                                         SchemeCase{"&#106;avascript:x", "javascript"},
                                         SchemeCase{"javascript&colon;x", "?"}, SchemeCase{"java script:x", "?"},
                                         SchemeCase{"1x:y", "?"}));

TEST(MailMarkupSanitizerTest, NullCharactersBecomeReplacementCharactersInTextAndValues)
{
    // Joined from pieces because a plain C string, as used in the tables, would end at the first
    // NUL. The three NULs stand in text before a tag, in an attribute value and in text inside the
    // element. The double quote in the single-quoted value must also come out escaped.
    const QString html = QStringLiteral("a") + QChar(0) + QStringLiteral("b<p title='x") + QChar(0)
                         + QStringLiteral("\"y'>") + QChar(0) + QStringLiteral("</p>");
    const QString expected = QStringLiteral("a") + QChar(0xFFFD) + QStringLiteral("b<p title=\"x") + QChar(0xFFFD)
                             + QStringLiteral("&quot;y\">") + QChar(0xFFFD) + QStringLiteral("</p>");
    EXPECT_EQ(MailMarkupSanitizer::sanitized(html), expected);
    // Read as U+FFFD, a NUL before a scheme is no blank the browser skips: the address is relative.
    const QString afterNull = QString(QChar(0)) + QStringLiteral("https://example.com/");
    EXPECT_EQ(MailMarkupSanitizer::effectiveScheme(afterNull), QStringLiteral("?"));
}

TEST(MailMarkupSanitizerTest, FiveMegabytesOfInlineImagesPassInOnePiece)
{
    QString markup = QStringLiteral("<p>KEEP</p>");
    // Each image carries 500 * 1024 = 512,000 characters of data, so ten of them make 5,120,000.
    // The attributes are already written the way the sanitizer writes them, in double quotes with
    // nothing to escape.
    const QString image = QStringLiteral("<img src=\"data:image/png;base64,") + QString(500 * 1024, u'A')
                          + QStringLiteral("\" width=\"600\" height=\"400\">");
    for (int i = 0; i < 10; ++i)
        markup += image;
    const QString output = MailMarkupSanitizer::sanitized(markup);
    // Since the input is already in output form, equality proves that nothing was cut, dropped or
    // reordered at this size.
    EXPECT_EQ(output, markup);
}

} // namespace

} // namespace mail_markup_sanitizer_test
