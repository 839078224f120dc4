#include "core/text/MailMarkupSanitizer.h"

#include "TestSupport.h"

#include <gmock/gmock.h>

#include <QRegularExpression>

using namespace tavix;

namespace {

class HostileMailTest : public testing::TestWithParam<const char *> {};

// What may never reach the document, whatever the fixture: a tag that runs, frames or submits, an
// event handler, or a link the browser would run as script.
TEST_P(HostileMailTest, NothingThatRunsOrNavigatesSurvives)
{
    const QString input = QString::fromUtf8(test::readFixture(QStringLiteral("hostile-mail/") + GetParam()));
    const QString output = MailMarkupSanitizer::sanitized(input);

    static const QRegularExpression forbidden(
        QStringLiteral("<\\s*(script|iframe|object|embed|frame|frameset|applet|form|meta|base|link|param|portal|set|"
                       "noscript)\\b|\\son[a-z]+\\s*=|javascript|vbscript|formaction|srcdoc|http-equiv|data:text"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch hit = forbidden.match(output);
    EXPECT_FALSE(hit.hasMatch()) << hit.captured().toStdString() << " in:\n" << output.toStdString();
    EXPECT_THAT(output.toStdString(), testing::HasSubstr("KEEP"));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, HostileMailTest,
                         testing::Values("script-tags.html", "event-handlers.html", "meta-refresh.html", "base.html",
                                         "frames.html", "form.html", "javascript-links.html"));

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
                   "<style>"},
        MarkupCase{"quotedGreaterThanStaysInValue", "<img alt=\"a>b\" src=\"x.png\">", "<img alt=\"a>b\" src=\"x.png\">"},
        MarkupCase{"quotesInSingleQuotedValueAreEscaped", "<p title='say \"hi\"'>q</p>", "<p title=\"say &quot;hi&quot;\">q</p>"},
        MarkupCase{"unfinishedTagAtEndIsDropped", "text<img src=x onerror=\"alert(1)", "text"},
        MarkupCase{"scriptWithoutEndDropsTheRest", "a<script>alert(1)<p>b</p>", "a"},
        MarkupCase{"endTagAttributesAreDropped", "<b>x</b title=\"<img onerror=alert(1)>\">", "<b>x</b>"},
        MarkupCase{"formKeepsItsFields", "<form action=\"https://evil.example/\"><input name=q></form>", "<input name=\"q\">"},
        MarkupCase{"oddTagNamesGoWithTheirEndTags", "<scr<script>x</scr<script>y", "xy"},
        MarkupCase{"oddAttributeNamesGo", "<p \"onclick\"=x a<b=1 ok=1>t</p>", "<p ok=\"1\">t</p>"}),
    [](const testing::TestParamInfo<MarkupCase> &info) { return std::string(info.param.description); });

struct SchemeCase {
    const char *value;
    const char *scheme;
};

class EffectiveSchemeTest : public testing::TestWithParam<SchemeCase> {};

TEST_P(EffectiveSchemeTest, ReadsTheSchemeAsTheBrowserWould)
{
    EXPECT_EQ(MailMarkupSanitizer::effectiveScheme(QString::fromUtf8(GetParam().value)), QString::fromUtf8(GetParam().scheme));
}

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
    const QString html = QStringLiteral("a") + QChar(0) + QStringLiteral("b<p title='x") + QChar(0)
                         + QStringLiteral("\"y'>") + QChar(0) + QStringLiteral("</p>");
    const QString expected = QStringLiteral("a") + QChar(0xFFFD) + QStringLiteral("b<p title=\"x") + QChar(0xFFFD)
                             + QStringLiteral("&quot;y\">") + QChar(0xFFFD) + QStringLiteral("</p>");
    EXPECT_EQ(MailMarkupSanitizer::sanitized(html), expected);
}

TEST(MailMarkupSanitizerTest, FiveMegabytesOfInlineImagesPassInOnePiece)
{
    QString markup = QStringLiteral("<p>KEEP</p>");
    const QString image = QStringLiteral("<img src=\"data:image/png;base64,") + QString(500 * 1024, u'A')
                          + QStringLiteral("\" width=\"600\" height=\"400\">");
    for (int i = 0; i < 10; ++i)
        markup += image;
    const QString output = MailMarkupSanitizer::sanitized(markup);
    EXPECT_EQ(output, markup);
}

} // namespace
