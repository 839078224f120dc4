#include "views/browser/BrowserTab.h"
#include "views/browser/InAppBrowserController.h"
#include "views/browser/InAppBrowserPanel.h"

#include "KeptSettings.h"
#include "LocalSite.h"
#include "WebPageWait.h"
#include "platform/UserDefaults.h"
#include "theme/ThemePalette.h"
#include "views/kit/ViewEnvironment.h"

#include <gmock/gmock.h>

#include <QTest>
#include <QWebEngineView>


namespace browser_page_load_test {

using namespace tavix;

namespace {

constexpr int engineDeadline = 30000;
const QString guardKey = QStringLiteral("tavixmail.phishingGuard");

// A page that is one colour from edge to edge, so that a pixel tells which page is on screen.
QString colouredPage(const QString &title, const QColor &colour)
{
    return QStringLiteral("<title>%1</title><style>html, body { margin: 0; height: 100%; background: %2; }</style>")
        .arg(title, colour.name());
}

class BrowserPageLoadTest : public testing::Test {
protected:
    void SetUp() override
    {
        browser.close();
        UserDefaults::standard().setObject(guardKey, false);
        window.resize(1000, 700);
        ViewEnvironment::setPalette(&window, ThemePalette::light());
        panel = new InAppBrowserPanel(browser, &window);
        panel->setGeometry(window.rect());
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    void TearDown() override { browser.close(); }

    // Waits until `tab` has asked the site for `path` `times` times and shows `colour` on screen.
    void expectShown(BrowserTab *tab, const QString &path, qsizetype times, const QColor &colour)
    {
        EXPECT_TRUE(test::spinUntil([&] { return site.requested().count(path) >= times; }, engineDeadline, 5))
            << path.toStdString() << " reached the site " << site.requested().count(path) << " times of " << times
            << "; it had: " << site.requested().join(u',').toStdString();
        EXPECT_TRUE(test::spinUntil(
            [&] { return panel->shownPage() == tab->webView() && test::showsColour(tab->webView(), colour); },
            engineDeadline, 5))
            << path.toStdString() << " never painted";
    }

    test::KeptSettings kept{guardKey};
    InAppBrowserController &browser = InAppBrowserController::shared();
    test::LocalSite site;
    QWidget window;
    InAppBrowserPanel *panel = nullptr;
};

} // namespace

struct SecondLoad {
    const char *name;
    bool newTab;
    bool samePage;
    bool closeBetween;
};

class SecondLoadTest : public BrowserPageLoadTest, public testing::WithParamInterface<SecondLoad> {};

TEST_P(SecondLoadTest, ReachesTheSiteAndPaints)
{
    const SecondLoad &c = GetParam();
    const QColor blue(0x1a, 0x73, 0xe8);
    const QColor orange(0xe8, 0x73, 0x1a);
    site.page(QStringLiteral("/first"), colouredPage(QStringLiteral("First"), blue));
    site.page(QStringLiteral("/second"), colouredPage(QStringLiteral("Second"), orange));

    browser.open(site.url(QStringLiteral("/first")));
    BrowserTab *first = browser.selectedTab();
    ASSERT_NE(first, nullptr);
    expectShown(first, QStringLiteral("/first"), 1, blue);

    if (c.closeBetween)
        browser.close();
    const QString path = c.samePage ? QStringLiteral("/first") : QStringLiteral("/second");
    const QColor colour = c.samePage ? blue : orange;
    BrowserTab *second = first;
    if (c.newTab) {
        browser.open(site.url(path));
        second = browser.selectedTab();
        ASSERT_NE(second, first);
    } else {
        first->load(site.url(path));
    }
    expectShown(second, path, c.samePage ? 2 : 1, colour);
}

INSTANTIATE_TEST_SUITE_P(Cases, SecondLoadTest,
                         testing::Values(SecondLoad{"OtherPageInTheSameTab", false, false, false},
                                         SecondLoad{"SamePageInTheSameTab", false, true, false},
                                         SecondLoad{"OtherPageInANewTab", true, false, false},
                                         SecondLoad{"SamePageInANewTab", true, true, false},
                                         SecondLoad{"OtherPageAfterTheBrowserClosed", true, false, true}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace browser_page_load_test
