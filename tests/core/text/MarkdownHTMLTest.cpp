/*
 * Checks the small Markdown dialect that is turned into HTML fragments with inline styles. A table
 * compares whole fragments, covering how lines are grouped into paragraphs and lists and how
 * inline markers and escaping work. The two functions that recognise item prefixes are then called
 * directly, since they tell apart cases that look alike in the rendered result.
 */
#include "core/text/MarkdownHTML.h"

#include <gmock/gmock.h>

namespace markdown_html_test {

using namespace tavix;

namespace {

// These expand to string literals, so that the compiler joins them with the text next to them in
// the table. A changed style in the renderer has to be repeated here exactly.
#define P "<p style=\"margin:0 0 1em 0;\">"
#define UL "<ul style=\"margin:0 0 1em 1.2em;padding:0;\">"
#define OL "<ol style=\"margin:0 0 1em 1.2em;padding:0;\">"

struct RenderCase {
    const char *name;
    const char *input;
    const char *expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// RenderCase; otherwise failures would not show the case by its name.
void PrintTo(const RenderCase &c, std::ostream *os)
{
    *os << c.name;
}

} // namespace

class MarkdownRender : public testing::TestWithParam<RenderCase> {};

TEST_P(MarkdownRender, GivesTheFragment)
{
    EXPECT_EQ(MarkdownHTML::render(QString::fromUtf8(GetParam().input)).toStdString(), GetParam().expected);
}

// The typed number is not carried over: "3. three" starts a list without a start value. A line
// without a prefix ends the list, so "- a", "b", "- c" gives two lists around a paragraph. Bold
// markers are still applied inside code.
INSTANTIATE_TEST_SUITE_P(
    Table, MarkdownRender,
    testing::Values(
        RenderCase{"empty", "", "<p>&nbsp;</p>"},
        RenderCase{"blankLines", "\n  \n\t\n", "<p>&nbsp;</p>"},
        RenderCase{"hardLineBreak", "a\nb", P "a<br>b</p>"},
        RenderCase{"twoParagraphs", "a\n\nb", P "a</p>" P "b</p>"},
        RenderCase{"lineKeptAsTyped", "  a  \nb", P "  a  <br>b</p>"},
        RenderCase{"bulletsThenNumbered", "- one\n- two\n1. three",
                   UL "<li>one</li><li>two</li></ul>" OL "<li>three</li></ol>"},
        RenderCase{"numbersCountFromOne", "3. three\n4. four", OL "<li>three</li><li>four</li></ol>"},
        RenderCase{"allThreeBullets", "- a\n* b\n\u2022 c", UL "<li>a</li><li>b</li><li>c</li></ul>"},
        RenderCase{"indentedBullet", "  - indented", UL "<li>indented</li></ul>"},
        RenderCase{"noSpaceNoBullet", "-item", P "-item</p>"},
        RenderCase{"lineAfterListStartsParagraph", "- a\nb\n- c",
                   UL "<li>a</li></ul>" P "b</p>" UL "<li>c</li></ul>"},
        RenderCase{"paragraphThenList", "intro\n- a", P "intro</p>" UL "<li>a</li></ul>"},
        RenderCase{"emptyItem", "- ", P "- </p>"},
        RenderCase{"decimalIsNoItem", "1.5 kg", P "1.5 kg</p>"},
        RenderCase{"letterIsNoItem", "A1. x", P "A1. x</p>"},
        RenderCase{"unicodeDigits", "\u0663. three", OL "<li>three</li></ol>"},
        RenderCase{"typedHTMLEscaped", "Say <hi> & go", P "Say &lt;hi&gt; &amp; go</p>"},
        RenderCase{"linkAddressEscaped", "[text](http://x.org/?a=1&b=\"2\")",
                   P "<a href=\"http://x.org/?a=1&amp;b=&quot;2&quot;\">text</a></p>"},
        RenderCase{"inlineMarkup", "**bold** and *it* and _it_ and `code`",
                   P "<strong>bold</strong> and <em>it</em> and <em>it</em> and <code>code</code></p>"},
        RenderCase{"underscoreBold", "__b__", P "<strong>b</strong></p>"},
        RenderCase{"snakeCaseStays", "snake_case_name", P "snake_case_name</p>"},
        RenderCase{"markersInsideCode", "`**x**`", P "<code><strong>x</strong></code></p>"},
        RenderCase{"carriageReturnStays", "a\r\nb", P "a\r<br>b</p>"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(MarkdownHTML, ItemPrefixes)
{
    // No value means the line has no item prefix, while an empty string means a prefix with
    // nothing after it. The blank decides: "1. " is an empty item, "1." is none. Even so, render
    // shows a lone "- " as a paragraph.
    EXPECT_EQ(MarkdownHTML::bulletContent(u"* x"), QStringLiteral("x"));
    EXPECT_EQ(MarkdownHTML::bulletContent(u"- "), QString());
    EXPECT_EQ(MarkdownHTML::bulletContent(u"+ x"), std::nullopt);
    EXPECT_EQ(MarkdownHTML::numberedContent(u"12. Buy milk"), QStringLiteral("Buy milk"));
    EXPECT_EQ(MarkdownHTML::numberedContent(u"1. "), QString());
    EXPECT_EQ(MarkdownHTML::numberedContent(u"1."), std::nullopt);
    EXPECT_EQ(MarkdownHTML::numberedContent(u". x"), std::nullopt);
}

} // namespace markdown_html_test
