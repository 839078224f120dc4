/*
 * Drives a main window over a mail store and checks what a person would see: which shell is
 * current, where an error text appears, how wide the columns get, the colours and the toast. The
 * tests change the store and read the window, or click in the window and read the store, so both
 * directions of the link are covered. What arrives through the event loop is awaited with a time
 * limit or after processEvents; the rest is read at once, which makes the immediate update part of
 * the check. Tests that change the appearance or the layout hold a KeptSettings for those keys.
 */
#include "app/MainWindow.h"

#include "KeptSettings.h"
#include "PrivateMounts.h"
#include "ScreenshotCheck.h"

#include "platform/AppSupport.h"
#include "services/state/ToastCenter.h"
#include "services/store/MailStore.h"
#include "views/cluster/ClusterToolbarButtons.h"
#include "views/kit/TavixBackgroundView.h"
#include "views/kit/ViewEnvironment.h"
#include "views/kit/ToastOverlay.h"
#include "views/list/MessageListModel.h"
#include "views/list/MessageListView.h"
#include "views/list/SyncErrorBanner.h"
#include "views/sidebar/SidebarRows.h"
#include "views/sidebar/SidebarView.h"

#include <gmock/gmock.h>

#include <QAction>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QMenu>
#include <QDir>
#include <QLabel>
#include <QSplitter>
#include <QTest>
#include <QToolButton>

namespace main_window_test {

using namespace tavix;
using namespace tavix::test;

TEST(MainWindow, OpensTitledTavixMailAndStartsTheStoreOnce)
{
    MailStore store;
    MainWindow window(store);
    window.show();
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Tavix Mail"));
    EXPECT_TRUE(window.isVisible());
    // Read straight after show() with no wait, so the start has to be under way by the time show()
    // returns.
    EXPECT_TRUE(store.bootstrapStarted());
    // Sends the window a second show event while the start-up may still be running; the wait below
    // must still end in the first-run state.
    window.hide();
    window.show();
    // No account in the private test folder: the first-run state, with no banner.
    EXPECT_TRUE(QTest::qWaitFor([&] { return store.needsOnboarding(); }, 30000));
    EXPECT_EQ(window.currentShell(), QStringLiteral("onboarding"));
    // The label exists even when there is nothing to report. It is found by its object name and
    // used without a null check, so a renamed label would crash the test.
    EXPECT_TRUE(window.findChild<QLabel *>(QStringLiteral("banner"))->text().isEmpty());
}

// A first start on a folder that takes no file: the first-run screen says so as soon as it shows.
TEST(MainWindow, AFirstStartOnAReadOnlyFolderSaysSoOnTheFirstScreen)
{
    TAVIX_RUN_IN_PRIVATE_MOUNTS();
    ScratchMount folder(AppSupport::rootDirectory(), 256 * 1024);
    ASSERT_TRUE(folder.isValid()) << folder.error().toStdString();
    ASSERT_TRUE(folder.setReadOnly(true)) << folder.error().toStdString();
    // Made only now that the folder is read-only, so that the start-up's writes meet the failure.
    // A store made earlier could save its file first, and the error would not come.
    MailStore store;
    MainWindow window(store);
    window.show();
    const auto *banner = window.findChild<QLabel *>(QStringLiteral("banner"));
    // Checked before the first-run state is reached and again after it: the steps of the start-up
    // in between must not clear or replace the text.
    EXPECT_EQ(banner->text(), QStringLiteral("Couldn't save “Tavix Mail Zarivudi zOREL”: Read-only file system."));
    EXPECT_TRUE(banner->isVisibleTo(&window));
    EXPECT_TRUE(QTest::qWaitFor([&] { return store.needsOnboarding(); }, 30000));
    EXPECT_EQ(window.currentShell(), QStringLiteral("onboarding"));
    EXPECT_EQ(banner->text(), QStringLiteral("Couldn't save “Tavix Mail Zarivudi zOREL”: Read-only file system."));
}

TEST(MainWindow, ShowsTheStoresBanner)
{
    MailStore store;
    MainWindow window(store);
    // The window is never shown here. The label's text is enough, and it has to change within this
    // call, as no events are run.
    store.setErrorMessage(QStringLiteral("Couldn't read the Outbox. That file was left unchanged."));
    EXPECT_EQ(window.findChild<QLabel *>(QStringLiteral("banner"))->text(),
              QStringLiteral("Couldn't read the Outbox. That file was left unchanged."));
}

TEST(MainWindow, TheMessageListShowsTheStoresTextInPlaceOfTheWindowsBanner)
{
    MailStore store;
    // One account, set before the window exists, makes it open in the standard shell, the one with
    // the message list. An empty account list gives the onboarding shell, as the end of the test
    // shows.
    store.setAccounts({MailAccount::make({.id = QUuid::createUuid(), .email = QStringLiteral("ada@example.test"),
                                          .displayName = QStringLiteral("Ada")})});
    MainWindow window(store);
    ASSERT_EQ(window.currentShell(), QStringLiteral("standard"));
    store.setErrorMessage(QStringLiteral("Ada: The server refused the password."));
    window.messageList()->refresh();
    ASSERT_NE(window.messageList()->errorBanner(), nullptr);
    EXPECT_EQ(window.messageList()->errorBanner()->message(), QStringLiteral("Ada: The server refused the password."));
    auto *banner = window.findChild<QLabel *>(QStringLiteral("banner"));
    // The window itself is never shown, so isVisible() would be false for every child and this
    // check would pass for the wrong reason. isVisibleTo() asks whether the banner would show once
    // the window does.
    EXPECT_FALSE(banner->isVisibleTo(&window)) << "the text would show twice";

    // Without the list (the first-run screens), the window shows the text itself.
    store.setAccounts({});
    ASSERT_EQ(window.currentShell(), QStringLiteral("onboarding"));
    EXPECT_TRUE(banner->isVisibleTo(&window));
    EXPECT_EQ(banner->text(), QStringLiteral("Ada: The server refused the password."));
}

// The shell comes from two values together: the cluster layout with the inbox gives the cluster
// shell, the cluster layout with Sent gives the standard shell, and the standard layout gives the
// standard shell. Changing the folder must leave the stored layout alone, so that both are
// compared after each step.
TEST(MainWindow, ChoosesTheShellFromLayoutAndFolder)
{
    const KeptSettings kept{appearanceSetting, layoutModeSetting};
    MailStore store;
    store.enableDemoMode();
    MainWindow window(store);
    EXPECT_EQ(window.currentShell(), QStringLiteral("standard"));
    LayoutModeHotButton *layout = window.layoutButton();
    // The button shows where a click leads, not where the window is: the grid symbol in the
    // standard shell, the split rectangle in the cluster shell. The tooltip follows the same rule.
    EXPECT_EQ(layout->shownSymbol(), QStringLiteral("circle.grid.2x2.fill"));
    EXPECT_EQ(layout->toolTip(), QStringLiteral("Switch to inbox cluster view"));
    QTest::mouseClick(layout, Qt::LeftButton, {}, layout->faceRect().center().toPoint());
    EXPECT_EQ(store.layoutMode(), AppLayoutMode::cluster);
    EXPECT_EQ(window.currentShell(), QStringLiteral("cluster"));
    EXPECT_EQ(layout->shownSymbol(), QStringLiteral("rectangle.split.3x1"));
    EXPECT_EQ(layout->foregroundColour(), ViewEnvironment::palette(&window).subtext);
    EXPECT_EQ(layout->toolTip(), QStringLiteral("Switch to standard view"));

    auto *toggle = window.findChild<QToolButton *>(QStringLiteral("sidebarToggle"));
    // Needed from here on, because isVisible() on the sidebar and the people list is true only
    // when the window around them is shown too.
    window.show();
    EXPECT_EQ(toggle->toolTip(), store.clusterSidebarOpen() ? QStringLiteral("Hide sidebar") : QStringLiteral("Show sidebar"));
    // The sidebar may start open or closed, so its state is noted and the opposite expected: if it
    // was open, one click must leave the store at false and the widget hidden.
    const bool open = store.clusterSidebarOpen();
    toggle->click();
    EXPECT_EQ(store.clusterSidebarOpen(), !open);
    EXPECT_EQ(window.clusterSidebar()->isVisible(), !open);

    // Another folder shows the standard shell while the layout stays cluster.
    store.selectFolder(MailFolder::sent);
    EXPECT_EQ(window.currentShell(), QStringLiteral("standard"));
    EXPECT_EQ(store.layoutMode(), AppLayoutMode::cluster);
    store.selectFolder(MailFolder::people);
    EXPECT_TRUE(window.findChild<QWidget *>(QStringLiteral("peopleList"))->isVisible());
}

TEST(MainWindow, KeepsTheColumnsWithinTheirWidths)
{
    MailStore store;
    store.enableDemoMode();
    MainWindow window(store);
    window.show();
    QSplitter *split = window.standardSplitter();
    // Runs the pending events first, so that the widths are read after the splitter's change has
    // been laid out. Only the first two columns have limits checked here.
    const auto widths = [&] {
        QCoreApplication::processEvents();
        return QList<int>{split->widget(0)->width(), split->widget(1)->width()};
    };
    // The sizes only push against the limits. QSplitter shares out the width it has and keeps each
    // widget between its minimum and maximum, so a request for 1000 ends at 280 or less in the
    // first column and at 720 or less in the second.
    split->setSizes({1000, 1000, 1000});
    EXPECT_LE(widths()[0], 280);
    EXPECT_LE(widths()[1], 720);
    // 10 lies below both minimums, 220 and 280. It is not 0, because a zero would ask the splitter
    // to hide the column instead of shrinking it.
    split->setSizes({10, 10, 2000});
    EXPECT_GE(widths()[0], 220);
    EXPECT_GE(widths()[1], 280);
}

TEST(MainWindow, FollowsTheAppearanceWithPaletteAndBackdrop)
{
    const KeptSettings kept{appearanceSetting, layoutModeSetting};
    MailStore store;
    store.enableDemoMode();
    MainWindow window(store);
    store.setAppearance(AppAppearance::light);
    EXPECT_EQ(window.backdrop()->appearance(), AppAppearance::light);
    EXPECT_EQ(window.palette().color(QPalette::Window), ThemePalette::light().background);
    store.setAppearance(AppAppearance::dark);
    EXPECT_EQ(window.backdrop()->appearance(), AppAppearance::dark);
    // Context menus and a selection's pop-up list are windows of their own: they follow the
    // application's colours, which follow the main window.
    QMenu menu;
    menu.addAction(QStringLiteral("Archive"));
    QComboBox picker;
    picker.addItem(QStringLiteral("Grok"));
    EXPECT_EQ(menu.palette().color(QPalette::Window), ThemePalette::dark().background);
    EXPECT_EQ(menu.palette().color(QPalette::WindowText), ThemePalette::dark().text);
    // A list paints its ground with the Base role and a menu with the Window role, so the picker
    // is compared with the surface colour and the menu with the background.
    EXPECT_EQ(picker.view()->palette().color(QPalette::Base), ThemePalette::dark().surface);
    store.setAppearance(AppAppearance::light);
    // The application hands its new colours to its windows on the next turn of the event loop.
    QCoreApplication::processEvents();
    EXPECT_EQ(menu.palette().color(QPalette::Window), ThemePalette::light().background);
    EXPECT_EQ(picker.view()->palette().color(QPalette::Text), ThemePalette::light().text);
    store.setAppearance(AppAppearance::system);
    // System is a choice, not a set of colours, so the window has to settle on one that can be
    // drawn. Which one depends on the machine, and the test therefore only rules out system
    // itself.
    EXPECT_NE(window.resolvedAppearance(), AppAppearance::system);
}

// A first launch: the window and its welcome page are built with the chosen appearance already
// stored, before the window's palette has reached any view; what is drawn must still be readable.
TEST(MainWindow, AFreshFirstLaunchDrawsEveryTextReadablyInBothAppearances)
{
    for (AppAppearance appearance : {AppAppearance::light, AppAppearance::dark}) {
        SCOPED_TRACE(rawValue(appearance).toStdString());
        const QString demoOptIn = QStringLiteral("tavixmail.demoOptIn");
        // Created before the demo choice is written, and inside the loop so that each pass has its
        // own.
        const KeptSettings kept{appearanceSetting, layoutModeSetting, demoOptIn};
        // A first launch: no demo mail chosen by a test before this one.
        UserDefaults::standard().set(demoOptIn, false);
        {
            // This store only writes the choice and is gone before the real one is made, so the
            // appearance has to travel through the stored settings. Setting it on the store under
            // test would check a later change instead of a start.
            MailStore chooser;
            chooser.setAppearance(appearance);
        }
        MailStore store;
        ASSERT_EQ(store.appearance(), appearance);
        MainWindow window(store);
        window.show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return store.needsOnboarding(); }, 30000));
        ASSERT_EQ(window.currentShell(), QStringLiteral("onboarding"));
        QWidget *welcome = window.findChild<QWidget *>(QStringLiteral("welcome"));
        ASSERT_NE(welcome, nullptr);
        ASSERT_TRUE(welcome->isVisible());
        // Gives posted layout and paint events time to run before the picture is taken.
        QTest::qWait(50);
        const QImage picture = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
        // Text on the page: 4.5:1. The prominent button's white words sit on the palette's accent,
        // which gives 3.4 to 3.8:1; they are held to 3:1, as large text is.
        QWidget *firstRun = window.findChild<QWidget *>(QStringLiteral("onboarding"));
        // The strict pass looks only at labels inside the first-run page. The pass after it takes
        // in every widget there, which covers the buttons; labels are measured in both, and the
        // higher ratio decides for them.
        EXPECT_TRUE(textContrastHolds(window, picture, 4.5, [&](const QWidget *w) {
            return firstRun->isAncestorOf(w) && qobject_cast<const QLabel *>(w);
        }));
        EXPECT_TRUE(textContrastHolds(window, picture, 3.0, [&](const QWidget *w) { return firstRun->isAncestorOf(w); }));
        QDir().mkpath(QStringLiteral(TAVIX_SCREENSHOT_DIR));
        EXPECT_TRUE(picture.save(QStringLiteral(TAVIX_SCREENSHOT_DIR "/first-launch-") + rawValue(appearance) + QStringLiteral(".png")));
        EXPECT_TRUE(noLightIslands(window, picture, ThemePalette::forAppearance(appearance)));
        // The menus and pop-ups of the application take the same colours.
        EXPECT_EQ(QApplication::palette().color(QPalette::Window), ThemePalette::forAppearance(appearance).background);
    }
}

namespace {

// Saves the window as it looks now, for people reviewing the look.
void saveScreenshot(MainWindow &window, const QString &name)
{
    QDir().mkpath(QStringLiteral(TAVIX_SCREENSHOT_DIR));
    // Gives every picture the same size, whatever an earlier step left. It comes before the wait,
    // so that the layout of the new size has settled when the picture is taken.
    window.resize(1200, 760);
    // Layouts answer each other through posted events, a scroll area's bars a round after its content.
    QTest::qWait(100);
    const QString path = QStringLiteral(TAVIX_SCREENSHOT_DIR) + QLatin1Char('/') + name + QStringLiteral(".png");
    // The picture is checked against the palette the window has at this moment, so callers have to
    // set the appearance before they call.
    EXPECT_TRUE(tavix::test::saveCheckedScreenshot(window, path, tavix::ViewEnvironment::palette(&window)));
}

} // namespace

TEST(MainWindow, SavesScreenshotsOfBothShellsInBothAppearances)
{
    const KeptSettings kept{appearanceSetting, layoutModeSetting};
    MailStore store;
    store.enableDemoMode();
    MainWindow window(store);
    window.show();
    for (AppAppearance appearance : {AppAppearance::light, AppAppearance::dark}) {
        store.setAppearance(appearance);
        // Set again in each round, because the round before left the window in the cluster layout.
        store.setLayoutMode(AppLayoutMode::standard);
        saveScreenshot(window, QStringLiteral("main-window-standard-") + rawValue(appearance));
        store.setLayoutMode(AppLayoutMode::cluster);
        // The cluster layout shows its own shell only with a fitting folder such as the inbox;
        // with Sent selected this would picture the standard shell again.
        store.selectFolder(MailFolder::inbox);
        EXPECT_EQ(window.currentShell(), QStringLiteral("cluster"));
        saveScreenshot(window, QStringLiteral("main-window-cluster-") + rawValue(appearance));
    }
}

TEST(MainWindow, SavesScreenshotsOfTheMessageListInBothAppearances)
{
    const KeptSettings kept{appearanceSetting, layoutModeSetting};
    MailStore store;
    store.enableDemoMode();
    store.setLayoutMode(AppLayoutMode::standard);
    store.selectFolder(MailFolder::inbox);
    MainWindow window(store);
    window.show();
    ASSERT_NE(window.messageList(), nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.messageList()->model().messageCount() > 0; }, 5000));
    const QString second = window.messageList()->model().message(1)->id;
    store.selectMessage(second);
    // The toast has to outlast both rounds. Each waits 450 ms here and 100 ms in saveScreenshot,
    // so at least 1.1 seconds pass before the test asks whether it is still showing.
    ToastCenter::shared().show(QStringLiteral("Archived 1 message"), QStringLiteral("archivebox"), QStringLiteral("Undo"),
                               ToastCenter::moveUndoSeconds, false, [] {});
    for (AppAppearance appearance : {AppAppearance::light, AppAppearance::dark}) {
        store.setAppearance(appearance);
        QTest::qWait(450); // the toast's entrance
        saveScreenshot(window, QStringLiteral("main-window-list-") + rawValue(appearance));
    }
    EXPECT_TRUE(window.toastOverlay()->isShowingToast());
    // The toast centre is shared by the whole process, so a toast left standing could appear in
    // the window of a later test.
    ToastCenter::shared().dismiss();
}

// The overlay layer is laid out with the window; without a toast nothing of it may show or be drawn.
TEST(MainWindow, TheToastLayerShowsOnlyWhileAToastIs)
{
    MailStore store;
    store.enableDemoMode();
    MainWindow window(store);
    window.show();
    QCoreApplication::processEvents();
    EXPECT_FALSE(window.toastOverlay()->isVisible());
    ToastCenter::shared().show(QStringLiteral("Archived 1 message"), QStringLiteral("archivebox"), QStringLiteral("Undo"),
                               ToastCenter::moveUndoSeconds, false, [] {});
    // The layer appears within the show call, while its leaving is awaited below, since dismissing
    // may take a moment to finish.
    EXPECT_TRUE(window.toastOverlay()->isVisible());
    ToastCenter::shared().dismiss();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window.toastOverlay()->isVisible(); }, 3000));
}

} // namespace main_window_test
