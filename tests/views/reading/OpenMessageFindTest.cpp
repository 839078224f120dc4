#include "views/reading/FindBar.h"
#include "views/reading/MailHTMLView.h"
#include "views/reading/OpenMessageFind.h"

#include "WebPageProbe.h"
#include "core/text/MailDocument.h"
#include "views/kit/InstantButton.h"

#include <gmock/gmock.h>

#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <cctype>
#include <ostream>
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

// A match out of sight is brought into view wherever the mail scrolls: the reading pane's area
// around a fitted view, that area and the page itself for a page taller than a fitted view
// grows, and the page alone for a view that scrolls by itself.
struct RevealCase {
    const char *description;
    bool inArea;
    bool fitted;
    int gap;
};

void PrintTo(const RevealCase &c, std::ostream *out)
{
    *out << c.description;
}

class FindRevealTest : public testing::TestWithParam<RevealCase> {
protected:
    void SetUp() override
    {
        const RevealCase &c = GetParam();
        if (c.inArea) {
            area.setWidgetResizable(true);
            auto *content = new QWidget;
            auto *column = new QVBoxLayout(content);
            view = new MailHTMLView(content);
            column->addWidget(view);
            column->addStretch();
            area.setWidget(content);
            area.resize(600, 400);
            area.show();
        } else {
            view = new MailHTMLView(&window);
            view->resize(600, 400);
            window.resize(600, 400);
            window.show();
        }
        view->setFitContent(c.fitted);
        view->setFind(&find);
        const QString markup = QStringLiteral("<p id=\"near\">A needle at the top.</p><div style=\"height:%1px\"></div>"
                                              "<p id=\"far\">Another <b>need</b>le far below.</p><div style=\"height:%1px\"></div>")
                                   .arg(c.gap);
        ASSERT_TRUE(loadDocument(*view, MailDocument::renderedHTML(markup, false)));
        if (c.fitted) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return view->contentHeight() > c.gap; }, engineDeadline));
        }
    }

    QWebEnginePage *page() const { return view->webView()->page(); }

    // The paragraph's box in the widget that shows the mail: the area's viewport, or the view.
    QRect boxOf(const char *id) const
    {
        const QVariantList box =
            evaluate(page(), QStringLiteral("(() => { const r = document.getElementById('%1').getBoundingClientRect();"
                                            " return [r.x, r.y, r.width, r.height]; })()")
                                 .arg(QLatin1String(id)))
                .toList();
        if (box.size() != 4)
            return {};
        const QRect inView(qRound(box[0].toDouble()), qRound(box[1].toDouble()), qRound(box[2].toDouble()),
                           qRound(box[3].toDouble()));
        if (!GetParam().inArea)
            return inView;
        return inView.translated(view->webView()->mapTo(area.viewport(), QPoint(0, 0)));
    }
    QRect shownRect() const { return GetParam().inArea ? area.viewport()->rect() : view->webView()->rect(); }
    bool shows(const char *id) const { return shownRect().contains(boxOf(id)); }
    int scrolled() const
    {
        return area.verticalScrollBar()->value() + qRound(page()->scrollPosition().y());
    }

    QScrollArea area;
    QWidget window;
    MailHTMLView *view = nullptr;
    OpenMessageFind find;
};

TEST_P(FindRevealTest, EachMatchIsScrolledIntoView)
{
    find.present();
    find.setQuery(QStringLiteral("needle"));
    find.queryChanged();
    ASSERT_TRUE(QTest::qWaitFor([&] { return find.matchFound() == true && find.activeMatch() == 1; }, engineDeadline));
    ASSERT_TRUE(shows("near"));
    ASSERT_FALSE(shows("far"));

    find.next();
    EXPECT_TRUE(QTest::qWaitFor([&] { return find.activeMatch() == 2 && shows("far"); }, engineDeadline))
        << "scrolled by " << scrolled() << ", far box at " << boxOf("far").y();
    EXPECT_GT(scrolled(), GetParam().gap / 2);

    // Back to the first: up again, past the wrap as well.
    find.next();
    EXPECT_TRUE(QTest::qWaitFor([&] { return find.activeMatch() == 1 && shows("near"); }, engineDeadline))
        << "scrolled by " << scrolled();
    find.previous();
    EXPECT_TRUE(QTest::qWaitFor([&] { return find.activeMatch() == 2 && shows("far"); }, engineDeadline))
        << "scrolled by " << scrolled();
    // Measuring left no page selection for the next step to start from.
    EXPECT_EQ(evaluate(page(), QStringLiteral("window.getSelection().rangeCount")).toInt(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Mail, FindRevealTest,
    testing::Values(RevealCase{"fitted in the reading pane", true, true, 2500},
                    RevealCase{"taller than a fitted view grows", true, true, 6000},
                    RevealCase{"a view that scrolls by itself", false, false, 2500}),
    [](const testing::TestParamInfo<RevealCase> &info) {
        std::string name;
        bool upper = true;
        for (const char *c = info.param.description; *c; ++c) {
            if (*c == ' ') {
                upper = true;
                continue;
            }
            name += upper ? char(std::toupper(static_cast<unsigned char>(*c))) : *c;
            upper = false;
        }
        return name;
    });

} // namespace

} // namespace open_message_find_test
