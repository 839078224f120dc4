#include "views/reading/FindBar.h"
#include "views/reading/MailHTMLView.h"
#include "views/reading/OpenMessageFind.h"

#include "WebPageProbe.h"
#include "core/text/MailDocument.h"
#include "views/kit/InstantButton.h"

#include <gmock/gmock.h>

#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>

namespace open_message_find_test {

using namespace tavix;
using namespace tavix::test;

namespace {

struct LiteralCase {
    const char *description;
    QString text;
    QString literal;
};

class JsStringLiteralTest : public testing::TestWithParam<LiteralCase> {};

TEST_P(JsStringLiteralTest, QuotesForAScript)
{
    EXPECT_EQ(OpenMessageFind::jsStringLiteral(GetParam().text), GetParam().literal);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JsStringLiteralTest,
    testing::Values(LiteralCase{"plain", QStringLiteral("apple"), QStringLiteral("\"apple\"")},
                    LiteralCase{"quotesAndBackslash", QStringLiteral("say \"hi\" \\ there"),
                                QStringLiteral("\"say \\\"hi\\\" \\\\ there\"")},
                    LiteralCase{"lineBreakAndControl", QStringLiteral("a\nb\u0001"), QStringLiteral("\"a\\nb\\u0001\"")},
                    LiteralCase{"empty", QString(), QStringLiteral("\"\"")},
                    LiteralCase{"scriptEnd", QStringLiteral("</script>"), QStringLiteral("\"</script>\"")}),
    [](const testing::TestParamInfo<LiteralCase> &info) { return std::string(info.param.description); });

TEST(OpenMessageFindTest, ScriptNumbersBecomeWholeNumbers)
{
    EXPECT_EQ(OpenMessageFind::intFromJS(QVariant(3)), 3);
    EXPECT_EQ(OpenMessageFind::intFromJS(QVariant(2.9)), 2);
    EXPECT_EQ(OpenMessageFind::intFromJS(QVariant(-2.9)), -2);
    EXPECT_EQ(OpenMessageFind::intFromJS(QVariant(qint64(7))), 7);
    EXPECT_EQ(OpenMessageFind::intFromJS(QVariant(1e300)), 0);
    EXPECT_EQ(OpenMessageFind::intFromJS(QVariant(std::numeric_limits<double>::quiet_NaN())), 0);
    EXPECT_EQ(OpenMessageFind::intFromJS(QVariant(QStringLiteral("3"))), 0);
    EXPECT_EQ(OpenMessageFind::intFromJS(QVariant()), 0);
}

TEST(OpenMessageFindTest, WithoutAWebViewAQueryIsNotFoundAndBlankIsNothing)
{
    OpenMessageFind find;
    find.present();
    EXPECT_EQ(find.focusTick(), 1);
    find.setQuery(QStringLiteral("   "));
    find.queryChanged();
    QTest::qWait(150);
    EXPECT_EQ(find.matchFound(), std::nullopt);
    EXPECT_EQ(find.statusText(), QString());

    find.setQuery(QStringLiteral("apple"));
    find.queryChanged();
    EXPECT_TRUE(QTest::qWaitFor([&] { return find.matchFound().has_value(); }, 2000));
    EXPECT_EQ(find.matchFound(), std::optional<bool>(false));
    EXPECT_EQ(find.statusText(), QStringLiteral("Not found"));

    find.close();
    EXPECT_FALSE(find.presented());
    EXPECT_EQ(find.query(), QString());
    EXPECT_EQ(find.matchFound(), std::nullopt);
    EXPECT_EQ(find.statusText(), QString());
}

TEST(OpenMessageFindTest, TypingQuicklyRunsOneSearchAfterTheLastKey)
{
    OpenMessageFind find;
    find.present();
    QSignalSpy changes(&find, &OpenMessageFind::changed);
    for (const char *typed : {"a", "ap", "app"}) {
        find.setQuery(QString::fromLatin1(typed));
        find.queryChanged();
        QTest::qWait(30);
    }
    const qsizetype typing = changes.size();
    QTest::qWait(200);
    // One search, one answer: "Not found" for the whole word, nothing for the letters before.
    EXPECT_EQ(changes.size(), typing + 1);
    EXPECT_EQ(find.statusText(), QStringLiteral("Not found"));
}

// A rendered mail with a find controller attached, as the reading pane wires them.
class RenderedFindTest : public testing::Test {
protected:
    void SetUp() override
    {
        view.resize(600, 400);
        view.show();
        view.setFind(&find);
        ASSERT_TRUE(loadDocument(
            view, MailDocument::renderedHTML(u"<p>Apple pie and apple cake.</p><p>APPLE juice; aaa</p>", false)));
    }

    void searchFor(const QString &query)
    {
        find.setQuery(query);
        find.queryChanged();
        ASSERT_TRUE(QTest::qWaitFor([&] { return find.matchFound().has_value() && find.matchCount() > 0; },
                                    engineDeadline))
            << find.statusText().toStdString();
    }

    MailHTMLView view;
    OpenMessageFind find;
};

TEST_F(RenderedFindTest, CountsAndStepsThroughMatchesWithWrapAround)
{
    find.present();
    searchFor(QStringLiteral("apple"));
    EXPECT_EQ(find.matchCount(), 3);
    EXPECT_EQ(find.statusText(), QStringLiteral("3 matches"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return find.activeMatch() == 1; }, engineDeadline));

    find.next();
    EXPECT_TRUE(QTest::qWaitFor([&] { return find.activeMatch() == 2; }, engineDeadline));
    find.next();
    EXPECT_TRUE(QTest::qWaitFor([&] { return find.activeMatch() == 3; }, engineDeadline));
    find.next();
    EXPECT_TRUE(QTest::qWaitFor([&] { return find.activeMatch() == 1; }, engineDeadline));
    find.previous();
    EXPECT_TRUE(QTest::qWaitFor([&] { return find.activeMatch() == 3; }, engineDeadline));
    EXPECT_EQ(find.matchCount(), 3);
}

TEST_F(RenderedFindTest, CountsWithoutOverlapAndQuotesSafely)
{
    find.present();
    searchFor(QStringLiteral("aa"));
    EXPECT_EQ(find.matchCount(), 1);
    find.setQuery(QStringLiteral("juice; \"x\\"));
    find.queryChanged();
    EXPECT_TRUE(QTest::qWaitFor([&] { return find.statusText() == QStringLiteral("Not found"); }, engineDeadline));
    EXPECT_EQ(find.matchCount(), 0);
}

TEST_F(RenderedFindTest, ANewPageRerunsTheOpenSearch)
{
    find.present();
    searchFor(QStringLiteral("apple"));
    ASSERT_TRUE(loadDocument(view, MailDocument::renderedHTML(u"<p>one apple</p>", false)));
    EXPECT_TRUE(QTest::qWaitFor([&] { return find.matchCount() == 1; }, engineDeadline));
    EXPECT_EQ(find.statusText(), QStringLiteral("1 match"));
}

TEST_F(RenderedFindTest, TheBarDrivesTheControllerAndShowsItsState)
{
    FindBar bar(find);
    bar.show();
    bar.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&bar));
    find.present();
    EXPECT_TRUE(bar.field()->hasFocus() || QTest::qWaitFor([&] { return bar.field()->hasFocus(); }, 1000));
    EXPECT_FALSE(bar.nextButton()->isEnabled());

    QTest::keyClicks(bar.field(), QStringLiteral("cake"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return bar.status()->text() == QStringLiteral("1 match"); }, engineDeadline));
    EXPECT_TRUE(bar.nextButton()->isEnabled());

    bar.closeButton()->press();
    EXPECT_FALSE(find.presented());
    EXPECT_EQ(bar.field()->text(), QString());
}

} // namespace

} // namespace open_message_find_test
