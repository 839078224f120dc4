#include "app/MainWindow.h"
#include "ScreenshotCheck.h"
#include "views/kit/ViewEnvironment.h"

#include "ActionStore.h"
#include "KeptSettings.h"
#include "LocalSite.h"
#include "WebPageWait.h"
#include "TaskOutcome.h"

#include "services/store/MailStore.h"
#include "theme/ThemePalette.h"
#include "views/browser/BrowserTab.h"
#include "views/browser/InAppBrowserController.h"
#include "views/browser/InAppBrowserPanel.h"
#include "views/compose/ComposeView.h"
#include "views/kit/OverlayHost.h"
#include "views/reading/MailHTMLView.h"
#include "views/reading/MailWebView.h"
#include "views/reading/MessageBodyPreparation.h"
#include "views/reading/MessageBodyView.h"
#include "views/reading/MessageDetailPanel.h"
#include "views/reading/MessageDetailView.h"
#include "views/reading/PhishingWarningView.h"

#include <gmock/gmock.h>

#include <QAbstractButton>
#include <QDir>
#include <QLabel>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineView>

#include <cmath>
#include <optional>

namespace main_window_browser_test {

using namespace tavix;
using namespace tavix::test;

namespace {

const QString guardKey = QStringLiteral("tavixmail.phishingGuard");
const QString destinationKey = QStringLiteral("tavixmail.openLinksInDefaultBrowser");

std::string textColour(const QLabel *label)
{
    return label ? label->palette().color(QPalette::WindowText).name().toStdString() : "no label";
}

// The colour of the most opaque pixel a label's picture holds: the tint of a symbol.
std::string inkOf(const QLabel *label)
{
    if (!label)
        return "no label";
    const QImage image = label->pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
    QRgb ink = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(image.pixel(x, y)) > qAlpha(ink))
                ink = image.pixel(x, y);
        }
    }
    return QColor(ink).name().toStdString();
}

std::string nameOf(const QColor &colour)
{
    return colour.name().toStdString();
}

class MainWindowBrowserTest : public ActionStoreTest {
protected:
    void SetUp() override
    {
        ActionStoreTest::SetUp();
        UserDefaults::standard().remove(QStringLiteral("tavixmail.demoOptIn"));
        UserDefaults::standard().setObject(destinationKey, false);
        const auto startUp = start(store.bootstrap());
        ASSERT_TRUE(QTest::qWaitFor([&] { return startUp->done(); }, 20000));
        store.setAccounts({MailAccount::make({.id = actionAccount, .email = QStringLiteral("me@example.com"),
                                              .displayName = QStringLiteral("Me")})});
        site.page(QStringLiteral("/offer"),
                  QStringLiteral("<title>Spring offer</title><h1>Spring offer</h1>"
                                 "<a id=mail href=\"mailto:help@shop.example\">Write to us</a>"));
        site.page(QStringLiteral("/terms"), QStringLiteral("<title>Terms</title><h1>Terms</h1>"));
        // The process keeps the documents of messages it showed, by message id; an earlier test's
        // document of this message links to its own site, which is gone.
        PreparedBodyCache::clear();
        store.setMessages({mail(1, MailFolder::inbox, [this](MailMessage &m) {
            m.subject = QStringLiteral("Our spring offer");
            m.bodyHTML = QStringLiteral("<p>See <a id=offer href=\"%1\">the offer</a>.</p>")
                             .arg(site.url(QStringLiteral("/offer")).toString());
            m.bodyLoaded = true;
        })});
        window = std::make_unique<MainWindow>(store);
        window->resize(1200, 760);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        InAppBrowserController::shared().close();
    }
    void TearDown() override
    {
        InAppBrowserController::shared().close();
        window.reset();
        ActionStoreTest::TearDown();
    }

    // Opens the message and clicks its link through the window, as the platform delivers a click,
    // until `opened` holds: the message's link scripts reach the application only once its channel
    // is up, which a page that has just loaded may not have yet.
    void clickOfferLink(const std::function<bool()> &opened)
    {
        store.selectMessage(actionId(1));
        MailHTMLView *html = nullptr;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return (html = window->readingPane()->panel()->body()->htmlView()) != nullptr; }, 10000));
        QWebEnginePage *page = html->webView()->page();
        // The view takes the height of its document after the load; the link moves until then.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return html->height() == static_cast<int>(std::ceil(html->contentHeight())); }, engineDeadline));
        // Where the link's middle is in the window now, if the page has the link. The page lays out
        // again as the rest of its document and its styles arrive, and the link moves meanwhile.
        QWidget *surface = html->webView()->focusProxy();
        ASSERT_NE(surface, nullptr);
        const auto linkCentre = [&]() -> std::optional<QPoint> {
            const QVariantList box =
                evaluate(page, QStringLiteral("(() => { const a = document.getElementById('offer');"
                                              " if (!a) return []; const r = a.getBoundingClientRect();"
                                              " return [r.x + r.width / 2, r.y + r.height / 2]; })()"))
                    .toList();
            if (box.size() != 2)
                return std::nullopt;
            // The page's coordinates are CSS pixels; the view may show them scaled.
            const double zoom = page->zoomFactor();
            return surface->mapTo(window.get(),
                                  QPoint(qRound(box[0].toDouble() * zoom), qRound(box[1].toDouble() * zoom)));
        };
        ASSERT_TRUE(QTest::qWaitFor([&] { return linkCentre().has_value(); }, engineDeadline));
        // Links reach the application through the message's own scripts, once they are up.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return evaluate(page, QStringLiteral("typeof window.__tavixPost === 'function'"),
                                QWebEngineScript::ApplicationWorld)
                    .toBool();
            },
            engineDeadline));
        evaluate(page, QStringLiteral("document.addEventListener('click', e => { if (e.target.closest('#offer'))"
                                      " window.clicks = (window.clicks || 0) + 1; }, true); 0"));
        // A page that has just loaded may not take input yet, and may still move the link: each
        // attempt finds the link again and clicks it until a click arrives.
        bool seen = false;
        for (int attempt = 0; attempt < 10 && !seen; ++attempt) {
            const std::optional<QPoint> at = linkCentre();
            ASSERT_TRUE(at.has_value()) << "the link went from the page";
            QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, *at);
            seen = QTest::qWaitFor([&] { return evaluate(page, QStringLiteral("window.clicks || 0")).toInt() > 0; }, 1000);
        }
        ASSERT_TRUE(seen) << "the message never saw the click";
        ASSERT_TRUE(QTest::qWaitFor(opened, engineDeadline)) << "the click on the link opened nothing";
    }

    KeptSettings kept{guardKey, destinationKey, appearanceSetting};
    LocalSite site;
    std::unique_ptr<MainWindow> window;
};

} // namespace

TEST_F(MainWindowBrowserTest, ALinkClickedInAMessageOpensTheBrowserPaneOverTheWindow)
{
    UserDefaults::standard().setObject(guardKey, false);
    InAppBrowserController &browser = InAppBrowserController::shared();
    clickOfferLink([&] { return browser.isPresented(); });
    ASSERT_TRUE(browser.isPresented());
    EXPECT_TRUE(window->overlays()->isPresented(OverlayLayer::browser));
    BrowserTab *tab = browser.selectedTab();
    ASSERT_NE(tab, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return tab->title() == QStringLiteral("Spring offer"); }, engineDeadline));
    EXPECT_EQ(window->browserPanel()->shownPage(), tab->webView());

    // Escape closes the browser and puts the window back as it was.
    QTest::keyClick(window.get(), Qt::Key_Escape);
    EXPECT_FALSE(browser.isPresented());
    EXPECT_TRUE(browser.tabs().isEmpty());
}

TEST_F(MainWindowBrowserTest, AMailLinkInAPageOpensComposeToItsAddress)
{
    UserDefaults::standard().setObject(guardKey, false);
    InAppBrowserController &browser = InAppBrowserController::shared();
    browser.open(site.url(QStringLiteral("/offer")));
    BrowserTab *tab = browser.selectedTab();
    ASSERT_TRUE(QTest::qWaitFor([&] { return tab->title() == QStringLiteral("Spring offer"); }, engineDeadline));
    evaluate(tab->webView()->page(), QStringLiteral("document.getElementById('mail').click(); 0"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->composeWindow() != nullptr; }, engineDeadline));
    EXPECT_EQ(store.composeDraft().to, QStringLiteral("help@shop.example"));
    EXPECT_TRUE(browser.isPresented()) << "the page stays where it was";
    window->composeWindow()->close();
}

TEST_F(MainWindowBrowserTest, TheWarningTakesTheColoursOfANewAppearanceWhileItShows)
{
    UserDefaults::standard().setObject(guardKey, true);
    InAppBrowserController &browser = InAppBrowserController::shared();
    for (const auto &[from, to] : {std::pair{AppAppearance::light, AppAppearance::dark},
                                  std::pair{AppAppearance::dark, AppAppearance::light}}) {
        SCOPED_TRACE(rawValue(to).toStdString());
        store.setAppearance(from);
        browser.open(QUrl(QStringLiteral("http://192.168.1.20/login")));
        PhishingWarningView *warning = window->browserPanel()->warningView();
        ASSERT_NE(warning, nullptr);
        store.setAppearance(to);
        QCoreApplication::processEvents();

        const ThemePalette &palette = to == AppAppearance::dark ? ThemePalette::dark() : ThemePalette::light();
        EXPECT_EQ(textColour(warning->findChild<QLabel *>(QStringLiteral("warningTitle"))), nameOf(palette.text));
        EXPECT_EQ(textColour(warning->findChild<QLabel *>(QStringLiteral("warningReason"))), nameOf(palette.subtext));
        EXPECT_EQ(textColour(warning->addressLabel()), nameOf(palette.muted));
        EXPECT_EQ(inkOf(warning->findChild<QLabel *>(QStringLiteral("warningShield"))), nameOf(palette.danger));
        // The card is drawn from the palette too: its middle shows the new surface.
        const QImage shown = warning->grab().toImage();
        const QRect card = warning->addressLabel()->parentWidget()->parentWidget()->geometry();
        EXPECT_EQ(nameOf(shown.pixelColor(card.left() + 12, card.center().y())), nameOf(palette.surface));
        // The address bar's mark under the warning follows as well.
        EXPECT_EQ(inkOf(window->browserPanel()->findChild<QLabel *>(QStringLiteral("browserSchemeMark"))),
                  nameOf(palette.muted));
        browser.close();
    }
}

TEST_F(MainWindowBrowserTest, SavesScreenshotsOfTwoTabsAndOfTheWarningInBothAppearances)
{
    UserDefaults::standard().setObject(guardKey, false);
    const QString dir = QStringLiteral(TAVIX_SCREENSHOT_DIR);
    QDir().mkpath(dir);
    InAppBrowserController &browser = InAppBrowserController::shared();
    browser.open(site.url(QStringLiteral("/terms")));
    browser.open(site.url(QStringLiteral("/offer")));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return browser.tabs().size() == 2 && browser.tabs().at(0)->title() == QStringLiteral("Terms") &&
                   browser.tabs().at(1)->title() == QStringLiteral("Spring offer") && !window->overlays()->isFading();
        },
        engineDeadline));
    for (AppAppearance appearance : {AppAppearance::light, AppAppearance::dark}) {
        store.setAppearance(appearance);
        QTest::qWait(400);
        const QString path = dir + QStringLiteral("/browser-two-tabs-") + rawValue(appearance) + QStringLiteral(".png");
        // The pages keep their own colours in either appearance.
        tavix::test::ScreenshotLook look;
        for (const QWebEngineView *page : window->findChildren<QWebEngineView *>())
            look.lightOnPurpose << page;
        EXPECT_TRUE(tavix::test::saveCheckedScreenshot(*window, path, tavix::ViewEnvironment::palette(&*window), look));
    }
    UserDefaults::standard().setObject(guardKey, true);
    browser.selectedTab()->setAddressText(QStringLiteral("http://192.168.1.20/login"));
    browser.selectedTab()->loadFromAddressBar();
    ASSERT_NE(window->browserPanel()->warningView(), nullptr);
    for (AppAppearance appearance : {AppAppearance::light, AppAppearance::dark}) {
        store.setAppearance(appearance);
        QTest::qWait(300);
        const QString path = dir + QStringLiteral("/browser-warning-") + rawValue(appearance) + QStringLiteral(".png");
        EXPECT_TRUE(tavix::test::saveCheckedScreenshot(*window, path, tavix::ViewEnvironment::palette(&*window)));
    }
}

} // namespace main_window_browser_test
