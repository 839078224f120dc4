#include "views/browser/BrowserTab.h"
#include "views/browser/InAppBrowserController.h"
#include "views/browser/InAppBrowserPanel.h"

#include "KeptSettings.h"
#include "LocalSite.h"
#include "WebPageWait.h"
#include "WholeText.h"
#include "platform/UserDefaults.h"
#include "theme/ThemePalette.h"
#include "views/kit/ViewEnvironment.h"
#include "views/reading/PhishingWarningView.h"

#include <gmock/gmock.h>

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QStackedWidget>
#include <QTest>
#include <QWebEngineHistory>
#include <QWebEngineView>

namespace browser_panel_test {

using namespace tavix;

namespace {

constexpr int engineDeadline = 30000;
const QString guardKey = QStringLiteral("tavixmail.phishingGuard");

class BrowserPanelTest : public testing::Test {
protected:
    void SetUp() override
    {
        browser.close();
        window.resize(1100, 720);
        ViewEnvironment::setPalette(&window, ThemePalette::light());
        panel = new InAppBrowserPanel(browser, &window);
        panel->setGeometry(window.rect());
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        window.activateWindow();
    }
    void TearDown() override { browser.close(); }

    void setGuard(bool on) { UserDefaults::standard().setObject(guardKey, on); }
    void press(QWidget *target, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(target ? target : &window, key, modifiers);
    }
    QWidget *focused() const { return QApplication::focusWidget(); }

    test::KeptSettings kept{guardKey};
    InAppBrowserController &browser = InAppBrowserController::shared();
    QWidget window;
    InAppBrowserPanel *panel = nullptr;
};

} // namespace

TEST_F(BrowserPanelTest, StripShowsFromTwoTabsAndAChipsCloseButtonClosesOnlyItsTab)
{
    BrowserTab *first = browser.newTab();
    EXPECT_EQ(panel->tabStrip(), nullptr);
    BrowserTab *second = browser.newTab();
    ASSERT_NE(panel->tabStrip(), nullptr);
    ASSERT_EQ(panel->tabChips().size(), 2);
    EXPECT_TRUE(panel->tabChips().at(1)->isSelected());

    // A click on the first chip selects it.
    QTest::mouseClick(panel->tabChips().at(0), Qt::LeftButton, {}, QPoint(20, 10));
    EXPECT_EQ(browser.selectedTab(), first);

    // A click on the selected-off chip's close button closes it without selecting it first.
    QTest::mouseClick(panel->tabChips().at(1)->closeButton(), Qt::LeftButton);
    ASSERT_EQ(browser.tabs().size(), 1);
    EXPECT_EQ(browser.tabs().first(), first);
    EXPECT_NE(browser.tabs().first(), second);
    EXPECT_EQ(panel->tabStrip(), nullptr);
}

TEST_F(BrowserPanelTest, BackdropClickClosesAndACardClickDoesNot)
{
    browser.newTab();
    QTest::mouseClick(panel, Qt::LeftButton, {}, panel->card()->geometry().center() + QPoint(0, 200));
    EXPECT_TRUE(browser.isPresented());
    QTest::mouseClick(panel, Qt::LeftButton, {}, QPoint(8, 8));
    EXPECT_FALSE(browser.isPresented());
    EXPECT_TRUE(browser.tabs().isEmpty());
}

TEST_F(BrowserPanelTest, WithoutATabTheToolbarIsInertAndThePillFollowsTheAddressText)
{
    // A warning from a mail link shows the pane before any tab exists.
    setGuard(true);
    browser.open(QUrl(QStringLiteral("https://10.9.8.7/")));
    EXPECT_EQ(panel->addressField(), nullptr);
    EXPECT_FALSE(panel->backButton()->isEnabled());
    EXPECT_FALSE(panel->reloadButton()->isEnabled());
    EXPECT_FALSE(panel->externalButton()->isEnabled());
    EXPECT_EQ(panel->shownPage(), nullptr);
    ASSERT_NE(panel->warningView(), nullptr);
    QTest::mouseClick(panel->warningView()->goBackButton(), Qt::LeftButton);
    EXPECT_FALSE(browser.isPresented());
    QTest::qWait(0);
    EXPECT_EQ(panel->warningView(), nullptr);

    BrowserTab *tab = browser.newTab();
    ASSERT_NE(panel->addressField(), nullptr);
    EXPECT_TRUE(panel->reloadButton()->isEnabled());
    EXPECT_FALSE(panel->externalButton()->isEnabled());
    QTest::keyClicks(panel->addressField(), QStringLiteral("shop.example"));
    EXPECT_EQ(tab->addressText(), QStringLiteral("shop.example"));
    EXPECT_TRUE(panel->externalButton()->isEnabled());
    EXPECT_EQ(panel->externalURL(), QUrl(QStringLiteral("https://shop.example")));
    EXPECT_EQ(panel->schemeSymbol(), QStringLiteral("globe"));
}

// The warning's title and reason are shown whole, however many lines the reason takes, from the
// main window's first size down to a narrow one.
TEST_F(BrowserPanelTest, TheWarningShowsItsTitleAndReasonWhole)
{
    setGuard(true);
    const QUrl addresses[] = {QUrl(QStringLiteral("https://bank.example:secret@a-very-long-host-name.evil.example/")),
                              QUrl(QStringLiteral("http://192.168.100.200/login")),
                              QUrl(QStringLiteral("https://xn--pypal-4ve.example/"))};
    for (const QSize size : {QSize(1200, 760), QSize(900, 600), QSize(560, 520)}) {
        window.resize(size);
        panel->setGeometry(window.rect());
        for (const QUrl &address : addresses) {
            SCOPED_TRACE(QStringLiteral("%1x%2 %3").arg(size.width()).arg(size.height()).arg(address.toString()).toStdString());
            browser.open(address);
            PhishingWarningView *warning = panel->warningView();
            ASSERT_NE(warning, nullptr);
            QCoreApplication::processEvents();
            EXPECT_TRUE(test::showsWholeText(warning->findChild<QLabel *>(QStringLiteral("warningTitle"))));
            EXPECT_TRUE(test::showsWholeText(warning->findChild<QLabel *>(QStringLiteral("warningReason"))));
            QTest::mouseClick(warning->goBackButton(), Qt::LeftButton);
            QTest::qWait(0);
        }
    }
}

struct TypedCase {
    const char *name;
    bool guard;
};

class TypedAddressTest : public BrowserPanelTest, public testing::WithParamInterface<TypedCase> {};

TEST_P(TypedAddressTest, ReturnLoadsWhatWasTypedOrStopsAtTheWarning)
{
    test::LocalSite site;
    site.page(QStringLiteral("/typed"), QStringLiteral("<title>Typed</title>"));
    setGuard(GetParam().guard);
    browser.presentForBrowsing();
    BrowserTab *tab = browser.selectedTab();
    // The pane, coming on screen, puts the keyboard in the address field.
    panel->hide();
    panel->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return focused() == panel->addressField(); }));
    QTest::keyClicks(focused(), site.url(QStringLiteral("/typed")).toString());
    press(focused(), Qt::Key_Return);
    if (GetParam().guard) {
        ASSERT_NE(panel->warningView(), nullptr);
        EXPECT_EQ(browser.pendingWarningTabID(), tab->id());
        EXPECT_FALSE(site.wasRequested(QStringLiteral("/typed")));
        QTest::mouseClick(panel->warningView()->continueButton(), Qt::LeftButton);
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return tab->title() == QStringLiteral("Typed"); }, engineDeadline));
    EXPECT_EQ(panel->shownPage(), tab->webView());
    EXPECT_EQ(browser.tabs().size(), 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, TypedAddressTest,
                         testing::Values(TypedCase{"GuardOn", true}, TypedCase{"GuardOff", false}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(BrowserPanelTest, ControlKeysDriveTabsAndTheAddressField)
{
    browser.newTab();
    window.setFocus();
    press(nullptr, Qt::Key_T, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_EQ(browser.tabs().size(), 2);
    EXPECT_EQ(browser.selectedTab(), browser.tabs().last());
    EXPECT_EQ(focused(), panel->addressField());

    // Control-W closes the selected tab even from inside the address field.
    press(focused(), Qt::Key_W, Qt::ControlModifier);
    EXPECT_EQ(browser.tabs().size(), 1);

    // Each Control-L puts the keyboard back in the field.
    window.setFocus();
    press(nullptr, Qt::Key_L, Qt::ControlModifier);
    EXPECT_EQ(focused(), panel->addressField());
    window.setFocus();
    press(nullptr, Qt::Key_L, Qt::ControlModifier);
    EXPECT_EQ(focused(), panel->addressField());

    // With no tab selected, Control-W closes nothing and is still taken.
    browser.setSelectedTabID(std::nullopt);
    press(focused(), Qt::Key_W, Qt::ControlModifier);
    EXPECT_EQ(browser.tabs().size(), 1);

    // Keys that are not the browser's pass on: Control-A still selects the field's text.
    QLineEdit *field = panel->addressField();
    field->setText(QStringLiteral("abc"));
    field->deselect();
    press(field, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(field->selectedText(), QStringLiteral("abc"));
}

TEST_F(BrowserPanelTest, KeysPassWhileHiddenOrInAnotherWindow)
{
    QWidget other;
    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
    browser.newTab();
    QTest::keyClick(&other, Qt::Key_T, Qt::ControlModifier);
    EXPECT_EQ(browser.tabs().size(), 1);

    browser.close();
    panel->hide();
    QTest::keyClick(&window, Qt::Key_T, Qt::ControlModifier);
    EXPECT_TRUE(browser.tabs().isEmpty());
}

TEST_F(BrowserPanelTest, AltArrowsGoThroughHistoryExceptWhileATextFieldHasFocus)
{
    test::LocalSite site;
    site.page(QStringLiteral("/one"), QStringLiteral("<title>One</title>"));
    site.page(QStringLiteral("/two"), QStringLiteral("<title>Two</title>"));
    UserDefaults::standard().setObject(guardKey, false);
    browser.openApproved(site.url(QStringLiteral("/one")));
    BrowserTab *tab = browser.selectedTab();
    ASSERT_TRUE(QTest::qWaitFor([&] { return tab->title() == QStringLiteral("One") && !tab->isLoading(); },
                                engineDeadline));
    tab->load(site.url(QStringLiteral("/two")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return tab->title() == QStringLiteral("Two") && tab->canGoBack(); },
                                engineDeadline));
    EXPECT_TRUE(panel->backButton()->isEnabled());

    panel->addressField()->setFocus();
    press(panel->addressField(), Qt::Key_Left, Qt::AltModifier);
    QTest::qWait(300);
    EXPECT_EQ(tab->title(), QStringLiteral("Two"));

    window.setFocus();
    press(nullptr, Qt::Key_Left, Qt::AltModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return tab->title() == QStringLiteral("One"); }, engineDeadline));
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel->forwardButton()->isEnabled(); }));
    QTest::mouseClick(panel->forwardButton(), Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return tab->title() == QStringLiteral("Two"); }, engineDeadline));
}

TEST_F(BrowserPanelTest, ATabFromTheViewMadeAheadStartsFreshAndThatViewLastsOnlyWithThePane)
{
    test::LocalSite site;
    site.page(QStringLiteral("/one"), QStringLiteral("<title>One</title>"));
    site.page(QStringLiteral("/two"), QStringLiteral("<title>Two</title>"));
    UserDefaults::standard().setObject(guardKey, false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return browser.warmView() != nullptr; }, engineDeadline));
    QWebEngineView *warm = browser.warmView();

    const QUrl one = site.url(QStringLiteral("/one"));
    browser.openApproved(one);
    BrowserTab *tab = browser.selectedTab();
    ASSERT_EQ(tab->webView(), warm);
    EXPECT_EQ(tab->title(), QStringLiteral("New Tab"));
    EXPECT_EQ(tab->addressText(), one.toString());
    ASSERT_TRUE(QTest::qWaitFor([&] { return tab->title() == QStringLiteral("One") && !tab->isLoading(); },
                                engineDeadline));
    // The blank page that started its renderer is no step back.
    EXPECT_EQ(tab->currentURL(), one);
    EXPECT_FALSE(tab->canGoBack());
    EXPECT_FALSE(panel->backButton()->isEnabled());
    EXPECT_EQ(warm->history()->count(), 1);

    tab->load(site.url(QStringLiteral("/two")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return tab->title() == QStringLiteral("Two") && tab->canGoBack(); },
                                engineDeadline));
    tab->goBack();
    ASSERT_TRUE(QTest::qWaitFor([&] { return tab->title() == QStringLiteral("One") && !tab->isLoading(); },
                                engineDeadline));
    EXPECT_FALSE(tab->canGoBack());
    EXPECT_TRUE(tab->canGoForward());

    // Another takes its place for the next tab, and is no tab of its own.
    ASSERT_TRUE(QTest::qWaitFor([&] { return browser.warmView() && browser.warmView() != warm; }, engineDeadline));
    for (int i = 0; i < InAppBrowserController::tabLimit; ++i)
        browser.newTab();
    EXPECT_EQ(browser.tabs().size(), InAppBrowserController::tabLimit);
    EXPECT_FALSE(browser.tabs().contains(tab));

    QPointer<QWebEngineView> spare;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (spare = browser.warmView()) != nullptr; }, engineDeadline));
    delete panel;
    panel = nullptr;
    EXPECT_TRUE(spare.isNull());
    EXPECT_EQ(browser.warmView(), nullptr);
    browser.close();
    QTest::qWait(50);
    EXPECT_EQ(browser.warmView(), nullptr);
}

TEST_F(BrowserPanelTest, ATabFromTheViewMadeAheadIsLaidOutAtThePanesPageSizeBeforeThePaneShows)
{
    test::LocalSite site;
    site.page(QStringLiteral("/one"), QStringLiteral("<title>One</title><p>One</p>"));
    UserDefaults::standard().setObject(guardKey, false);
    auto *content = panel->findChild<QStackedWidget *>(QStringLiteral("browserContent"));
    ASSERT_NE(content, nullptr);
    // The view made ahead follows the pane's page size, also when the pane is resized.
    ASSERT_TRUE(QTest::qWaitFor([&] { return browser.warmView() != nullptr; }, engineDeadline));
    EXPECT_EQ(browser.warmView()->size(), content->size());
    window.resize(900, 640);
    panel->setGeometry(window.rect());
    ASSERT_TRUE(QTest::qWaitFor([&] { return content->width() == 900 - 2 * InAppBrowserPanel::cardMargin; }));
    EXPECT_EQ(browser.warmView()->size(), content->size());

    // As in the main window: the pane is out of sight while the link opens, is drawn once for the
    // picture it fades in as, and shows later.
    panel->hide();
    browser.openApproved(site.url(QStringLiteral("/one")));
    BrowserTab *tab = browser.selectedTab();
    QWebEngineView *page = tab->webView();
    panel->grab();
    EXPECT_EQ(panel->shownPage(), nullptr);
    const QSize pageSize = content->size();
    EXPECT_EQ(page->size(), pageSize);
    ASSERT_TRUE(QTest::qWaitFor([&] { return tab->title() == QStringLiteral("One") && !tab->isLoading(); },
                                engineDeadline));
    // The page was laid out for that size while out of sight, and starts with no step back.
    EXPECT_EQ(test::evaluate(page->page(), QStringLiteral("innerWidth + 'x' + innerHeight")).toString(),
              QStringLiteral("%1x%2").arg(pageSize.width()).arg(pageSize.height()));
    EXPECT_FALSE(tab->canGoBack());
    EXPECT_EQ(page->history()->count(), 1);

    panel->show();
    EXPECT_EQ(panel->shownPage(), page);
    EXPECT_EQ(page->size(), pageSize);
}

} // namespace browser_panel_test
