// The body's HTML fragment: what each kind of line and each format becomes, the list markers the
// controller toggles, and reading a fragment back against the plain body it was made with.
#include "views/compose/ComposeRichHTML.h"

#include <gmock/gmock.h>

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <functional>

namespace compose_rich_html_test {

using namespace tavix;
using testing::ElementsAre;

const QString p0 = QStringLiteral("<p style=\"margin:0;\">");
const QString spacer = QStringLiteral("<p style=\"margin:0;\">&nbsp;</p>");
const QString ul = QStringLiteral("<ul style=\"margin:0 0 1em 1.2em;padding:0;\">");
const QString ol = QStringLiteral("<ol style=\"margin:0 0 1em 1.2em;padding:0;\">");

QString para(const QString &content)
{
    return p0 + content + u"</p>";
}

// Applies a format change to the first occurrence of `words` in the document.
void format(QTextDocument &document, const QString &words, const std::function<void(QTextCharFormat &)> &change)
{
    const qsizetype at = document.toPlainText().indexOf(words);
    ASSERT_GE(at, 0) << words.toStdString();
    QTextCursor cursor(&document);
    cursor.setPosition(int(at));
    cursor.setPosition(int(at + words.size()), QTextCursor::KeepAnchor);
    QTextCharFormat modifier;
    change(modifier);
    cursor.mergeCharFormat(modifier);
}

void indent(QTextDocument &document, int blockNumber, double margin)
{
    QTextCursor cursor(document.findBlockByNumber(blockNumber));
    QTextBlockFormat modifier;
    modifier.setLeftMargin(margin);
    cursor.mergeBlockFormat(modifier);
}

const auto bold = [](QTextCharFormat &f) { f.setFontWeight(QFont::Bold); };
const auto italic = [](QTextCharFormat &f) { f.setFontItalic(true); };
const auto underline = [](QTextCharFormat &f) { f.setFontUnderline(true); };
const auto link = [](const QString &address) {
    return [address](QTextCharFormat &f) {
        f.setAnchor(true);
        f.setAnchorHref(address);
    };
};

struct TextCase {
    const char *name;
    QString text;
    QString html;
};

class PlainTextFragment : public testing::TestWithParam<TextCase> {};

TEST_P(PlainTextFragment, GivesTheBlocksOfEachLine)
{
    QTextDocument document;
    document.setPlainText(GetParam().text);
    EXPECT_EQ(ComposeRichHTML::fragment(document), GetParam().html);
    EXPECT_EQ(ComposeRichHTML::plainText(document), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, PlainTextFragment,
    testing::Values(
        TextCase{"empty", QString(), QString()},
        TextCase{"one_line", QStringLiteral("Hello"), para(QStringLiteral("Hello"))},
        TextCase{"two_lines", QStringLiteral("a\nb"), para(QStringLiteral("a")) + para(QStringLiteral("b"))},
        TextCase{"empty_lines_give_one_spacer", QStringLiteral("a\n\n\nb"),
                 para(QStringLiteral("a")) + spacer + para(QStringLiteral("b"))},
        TextCase{"empty_first_line", QStringLiteral("\na"), spacer + para(QStringLiteral("a"))},
        TextCase{"final_newline_adds_nothing", QStringLiteral("a\n"), para(QStringLiteral("a"))},
        TextCase{"two_final_newlines_give_a_spacer", QStringLiteral("a\n\n"), para(QStringLiteral("a")) + spacer},
        TextCase{"spaces_are_a_paragraph", QStringLiteral("   "), para(QStringLiteral("   "))},
        TextCase{"bullets_then_empty_line", QStringLiteral("• a\n• b\n\nc"),
                 ul + u"<li>a</li><li>b</li></ul>" + spacer + para(QStringLiteral("c"))},
        TextCase{"bullet_then_number_switches_list", QStringLiteral("• a\n1. b"),
                 ul + u"<li>a</li></ul>" + ol + u"<li>b</li></ol>"},
        TextCase{"marker_alone_is_an_empty_item", QStringLiteral("• "), ul + u"<li></li></ul>"},
        TextCase{"number_without_space_is_a_paragraph", QStringLiteral("3.x"), para(QStringLiteral("3.x"))},
        TextCase{"list_numbers_are_kept", QStringLiteral("3. a\n4. b\n9. c"),
                 u"<ol start=\"3\"" + ol.mid(3) + u"<li>a</li><li>b</li><li value=\"9\">c</li></ol>"},
        // Numbers a list cannot show exactly stay paragraphs that show their own digits.
        TextCase{"leading_zero_stays_text", QStringLiteral("007. a"), para(QStringLiteral("007. a"))},
        TextCase{"huge_number_stays_text", QStringLiteral("12345678901. a"), para(QStringLiteral("12345678901. a"))},
        TextCase{"entities", QStringLiteral("a & <b> \"c\" 'd'"),
                 para(QStringLiteral("a &amp; &lt;b&gt; &quot;c&quot; 'd'"))}),
    [](const testing::TestParamInfo<TextCase> &info) { return info.param.name; });

TEST(ComposeRichHTML, NestsInlineFormatsEmStrongULinkFromTheInsideOut)
{
    QTextDocument document;
    document.setPlainText(QStringLiteral("both and linked words"));
    format(document, QStringLiteral("both"), bold);
    format(document, QStringLiteral("both"), italic);
    format(document, QStringLiteral("linked"), bold);
    format(document, QStringLiteral("linked"), underline);
    format(document, QStringLiteral("linked"), link(QStringLiteral("https://x.test/?a=1&b=\"2\"")));
    EXPECT_EQ(ComposeRichHTML::fragment(document),
              para(QStringLiteral("<strong><em>both</em></strong> and <a href=\"https://x.test/?a=1&amp;b=&quot;2&quot;\">"
                                  "<u><strong>linked</strong></u></a> words")));
}

TEST(ComposeRichHTML, WritesIndentsInWholeStepsOf24AndSkipsTheMarkerOfAnItem)
{
    QTextDocument document;
    document.setPlainText(QStringLiteral("a\nb\nc\nd\n• e"));
    indent(document, 0, 24);
    indent(document, 1, 30);
    indent(document, 2, 36);
    indent(document, 3, -24);
    indent(document, 4, 48);
    format(document, QStringLiteral("• e"), bold);
    EXPECT_EQ(ComposeRichHTML::fragment(document),
              QStringLiteral("<p style=\"margin:0;margin-left:24px;\">a</p><p style=\"margin:0;margin-left:24px;\">b</p>"
                             "<p style=\"margin:0;margin-left:48px;\">c</p>")
                  + para(QStringLiteral("d")) + ul + u"<li style=\"margin-left:48px;\"><strong>e</strong></li></ul>");
}

TEST(ComposeRichHTML, TogglesListMarkersOverNonEmptyLines)
{
    using L = QStringList;
    EXPECT_EQ(ComposeRichHTML::linesByTogglingList(L{"a", "", "b"}, false), (L{"• a", "", "• b"}));
    EXPECT_EQ(ComposeRichHTML::linesByTogglingList(L{"• a", "", "• b"}, false), (L{"a", "", "b"}));
    EXPECT_EQ(ComposeRichHTML::linesByTogglingList(L{"• a", "• b"}, true), (L{"1. a", "2. b"}));
    EXPECT_EQ(ComposeRichHTML::linesByTogglingList(L{"4. a", "b"}, true), (L{"1. a", "2. b"}));
    EXPECT_EQ(ComposeRichHTML::linesByTogglingList(L{"", ""}, true), (L{"", ""}));
    EXPECT_EQ(ComposeRichHTML::markerPrefix(u"12. x"), u"12. ");
    EXPECT_EQ(ComposeRichHTML::markerPrefix(u"• 1. x"), u"• ");
    EXPECT_EQ(ComposeRichHTML::markerPrefix(u"1.x"), u"");
}

TEST(ComposeRichHTML, ReadsItsOwnFragmentBackLineForLine)
{
    QTextDocument document;
    const QString body = QStringLiteral("Dear <team>,\n\n\n• first & bold\n• second\n3. third\nlinked end\n");
    document.setPlainText(body);
    format(document, QStringLiteral("bold"), bold);
    format(document, QStringLiteral("second"), italic);
    format(document, QStringLiteral("linked"), link(QStringLiteral("https://a.test/?q=\"x\"")));
    indent(document, 5, 24);
    const QString html = ComposeRichHTML::fragment(document);

    const auto lines = ComposeRichHTML::read(html, body);
    ASSERT_TRUE(lines.has_value());
    ASSERT_EQ(lines->size(), 8);
    EXPECT_EQ(lines->at(0).text, QStringLiteral("Dear <team>,"));
    EXPECT_EQ(lines->at(1).text, QString());
    EXPECT_EQ(lines->at(2).text, QString());
    EXPECT_EQ(lines->at(3).text, QStringLiteral("• first & bold"));
    EXPECT_THAT(lines->at(3).spans, ElementsAre(ComposeRichHTML::FormattedSpan{.start = 2, .length = 8},
                                                ComposeRichHTML::FormattedSpan{.start = 10, .length = 4, .bold = true}));
    EXPECT_TRUE(lines->at(4).spans.first().italic);
    EXPECT_EQ(lines->at(5).indent, 24);
    EXPECT_EQ(lines->at(6).spans.first().link, QStringLiteral("https://a.test/?q=\"x\""));
    EXPECT_EQ(lines->at(7).text, QString());
}

TEST(ComposeRichHTML, RefusesFragmentsThatDoNotFitTheBody)
{
    QTextDocument document;
    document.setPlainText(QStringLiteral("• a\nb"));
    const QString html = ComposeRichHTML::fragment(document);
    struct Case {
        QString fragment;
        QString body;
    } cases[] = {
        {html, QStringLiteral("• a\nb and more")},                  // the body grew elsewhere
        {html, QStringLiteral("1. a\nb")},                          // another kind of list
        {html, QStringLiteral("• a")},                              // a line fewer
        {html, QStringLiteral("• a\n\nb")},                         // an empty line the fragment lacks
        {QStringLiteral("<div>• a</div><p>b</p>"), QStringLiteral("• a\nb")}, // not written here
        {QStringLiteral("<p style=\"margin:0;\">a &bogus; b</p>"), QStringLiteral("a &bogus; b")},
        {QStringLiteral("<p style=\"margin:0;\"><strong>a</p>"), QStringLiteral("a")},
        {QStringLiteral("<p style=\"margin:0;\">a"), QStringLiteral("a")},
    };
    for (const Case &c : cases)
        EXPECT_FALSE(ComposeRichHTML::read(c.fragment, c.body).has_value()) << c.fragment.toStdString();
    EXPECT_TRUE(ComposeRichHTML::read(html, QStringLiteral("• a\nb\n")).has_value());
    EXPECT_TRUE(ComposeRichHTML::read(QString(), QString()).has_value());
}

} // namespace compose_rich_html_test
