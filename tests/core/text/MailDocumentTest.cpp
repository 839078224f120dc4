/*
 * Pins down the HTML document wrapped around a mail body, and the scripts that go with it, by
 * searching the generated text for fragments instead of comparing whole documents. The rendered
 * document is also the input to the author style check, so that check is tried on complete
 * documents. The scripts are examined as text and are not executed here.
 */
#include "core/text/MailDocument.h"

#include <gmock/gmock.h>

namespace mail_document_test {

using namespace tavix;
using testing::HasSubstr;
using testing::Not;

namespace {

TEST(MailDocumentTest, DocumentRefusesEveryScriptAndCarriesTheMarkupInItsBody)
{
    // The script element must go together with its contents: the closing div is expected directly
    // after the paragraph, so leftover script text would break that match as well.
    const std::string document =
        MailDocument::renderedHTML(u"<p>Hello</p><script>document.title='x'</script>", false).toStdString();
    EXPECT_THAT(document, HasSubstr("http-equiv=\"Content-Security-Policy\" content=\"default-src 'none';"));
    EXPECT_THAT(document, HasSubstr("script-src 'none';"));
    EXPECT_THAT(document, Not(HasSubstr("<script")));
    EXPECT_THAT(document, HasSubstr("<div id=\"tx-body\"><p>Hello</p></div>"));
    EXPECT_THAT(document, HasSubstr("<meta name=\"color-scheme\" content=\"light\">"));
}

TEST(MailDocumentTest, AppearanceChoosesTheColourSet)
{
    const std::string dark = MailDocument::renderedHTML(u"x", true).toStdString();
    EXPECT_THAT(dark, HasSubstr("color-scheme: dark;"));
    EXPECT_THAT(dark, HasSubstr("background: #17171c !important"));
    EXPECT_THAT(dark, HasSubstr("color: #f0f0f2 !important"));
    EXPECT_THAT(dark, HasSubstr("border-left: 2px solid #555 !important; color: #b0b0b8 !important"));
    const std::string light = MailDocument::renderedHTML(u"x", false).toStdString();
    EXPECT_THAT(light, HasSubstr("background: #ffffff !important"));
    EXPECT_THAT(light, HasSubstr("border-left: 2px solid #ccc !important; color: #444 !important"));
}

struct StyleCase {
    const char *description;
    const char *markup;
    bool styled;
};

class AuthorStyleTest : public testing::TestWithParam<StyleCase> {};

TEST_P(AuthorStyleTest, RecognisesTheSendersOwnStyling)
{
    // The check sees the whole document, including colours the document sets itself, such as
    // "color: #f0f0f2" in dark mode. Those have a blank after the colon, and the table expects a
    // spaced colour not to count while "COLOR:#FF0000" does.
    const QString document = MailDocument::renderedHTML(QString::fromUtf8(GetParam().markup), true);
    EXPECT_EQ(MailDocument::documentHasAuthorStyle(document), GetParam().styled);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AuthorStyleTest,
    testing::Values(StyleCase{"plainParagraphs", "<p>one</p><p>two</p>", false},
                    StyleCase{"inlineColourInCapitals", "<p style=\"COLOR:#FF0000\">red</p>", true},
                    StyleCase{"spacedColourIsNotAuthorStyle", "<p style=\"color: #ff0000\">red</p>", false},
                    StyleCase{"ownStyleElement", "<style>p{margin:0}</style><p>x</p>", true},
                    StyleCase{"wordParagraphs", "<p class=MsoNormal>x</p>", true}),
    [](const testing::TestParamInfo<StyleCase> &info) { return std::string(info.param.description); });

TEST(MailDocumentTest, ColourRepairCarriesItsThreeValues)
{
    // The arguments land in the script in call order: dark flag, page colour, link colour.
    const std::string script = MailDocument::emailColorFixScript(true, u"#17171c", u"#6db3ff").toStdString();
    EXPECT_THAT(script, HasSubstr("var IS_DARK = true, PAGE_HEX = '#17171c', LINK_CSS = '#6db3ff';"));
    // The page script takes no appearance, so it has to contain both the light and the dark pair
    // of colours.
    const std::string page = MailDocument::pageScript().toStdString();
    EXPECT_THAT(page, HasSubstr("PAGE_HEX = '#ffffff', LINK_CSS = '#1a73e8'"));
    EXPECT_THAT(page, HasSubstr("PAGE_HEX = '#17171c', LINK_CSS = '#6db3ff'"));
    EXPECT_THAT(MailDocument::heightObserverScript(u"tavixHeight").toStdString(),
                HasSubstr("window.__tavixPost('tavixHeight', window.__tavixFit())"));
}

} // namespace

} // namespace mail_document_test
