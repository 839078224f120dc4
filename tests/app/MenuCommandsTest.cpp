/*
 * Checks the window's commands: the keys each one carries, what it does to the store when
 * triggered, and when printing is on offer. Commands are looked up by their visible title, so a
 * title is also a key, and rewording one in the window breaks the look-up here. Triggering the
 * QAction directly leaves out the keyboard; the Ctrl+Q test covers the way from a key press to a
 * command. The last test checks the version text that the settings sheet gets from the
 * application.
 */
#include "app/AppIdentity.h"
#include "app/MainWindow.h"

#include "KeptSettings.h"

#include "services/store/MailStore.h"
#include "views/settings/AppSettingsSheet.h"

#include <gmock/gmock.h>

#include <QAction>
#include <QApplication>
#include <QSignalSpy>
#include <QTest>

namespace menu_commands_test {

using namespace tavix;
using namespace tavix::test;

// One row of the table below. The title finds the command, and an empty key sequence means that
// the command must have no shortcut.
struct ShortcutCase {
    QString title;
    QKeySequence keys;
};

class MenuShortcut : public testing::TestWithParam<ShortcutCase> {};

TEST_P(MenuShortcut, EveryCommandHasItsKeys)
{
    MailStore store;
    MainWindow window(store);
    QAction *action = window.command(GetParam().title);
    // Stops the case with the title in the message, since an unknown title would otherwise be a
    // null pointer on the next line.
    ASSERT_NE(action, nullptr) << GetParam().title.toStdString();
    EXPECT_EQ(action->shortcut(), GetParam().keys);
}

// Every row becomes a test with a window of its own. Some rows differ by one modifier only: Ctrl+K
// opens the palette and Shift+Ctrl+K the cluster view, Ctrl+F forwards and Alt+Ctrl+F finds. The
// empty sequence for Next Message fails as soon as that command is given a key.
INSTANTIATE_TEST_SUITE_P(
    Commands, MenuShortcut,
    testing::Values(ShortcutCase{QStringLiteral("Settings…"), QKeySequence(Qt::CTRL | Qt::Key_Comma)},
                    ShortcutCase{QStringLiteral("New Message"), QKeySequence(Qt::CTRL | Qt::Key_N)},
                    ShortcutCase{QStringLiteral("Command Palette"), QKeySequence(Qt::CTRL | Qt::Key_K)},
                    ShortcutCase{QStringLiteral("Toggle Sidebar"), QKeySequence(Qt::META | Qt::CTRL | Qt::Key_S)},
                    ShortcutCase{QStringLiteral("Standard View"), QKeySequence(Qt::SHIFT | Qt::CTRL | Qt::Key_1)},
                    ShortcutCase{QStringLiteral("Inbox Cluster View"), QKeySequence(Qt::SHIFT | Qt::CTRL | Qt::Key_K)},
                    ShortcutCase{QStringLiteral("Next Message"), QKeySequence()},
                    ShortcutCase{QStringLiteral("Reply"), QKeySequence(Qt::CTRL | Qt::Key_R)},
                    ShortcutCase{QStringLiteral("Reply All"), QKeySequence(Qt::SHIFT | Qt::CTRL | Qt::Key_R)},
                    ShortcutCase{QStringLiteral("Forward"), QKeySequence(Qt::CTRL | Qt::Key_F)},
                    ShortcutCase{QStringLiteral("Find in Message"), QKeySequence(Qt::ALT | Qt::CTRL | Qt::Key_F)},
                    ShortcutCase{QStringLiteral("Archive"), QKeySequence(Qt::SHIFT | Qt::CTRL | Qt::Key_E)},
                    ShortcutCase{QStringLiteral("Delete"), QKeySequence(Qt::CTRL | Qt::Key_Backspace)},
                    ShortcutCase{QStringLiteral("Mark Read/Unread"), QKeySequence(Qt::SHIFT | Qt::CTRL | Qt::Key_U)},
                    ShortcutCase{QStringLiteral("Star/Unstar"), QKeySequence(Qt::SHIFT | Qt::CTRL | Qt::Key_L)},
                    ShortcutCase{QStringLiteral("Clear Selection"), QKeySequence(Qt::Key_Escape)},
                    ShortcutCase{QStringLiteral("Print…"), QKeySequence(Qt::CTRL | Qt::Key_P)},
                    ShortcutCase{QStringLiteral("Quit"), QKeySequence(Qt::CTRL | Qt::Key_Q)}));

TEST(MenuCommands, ActOnTheStore)
{
    const KeptSettings kept{appearanceSetting, layoutModeSetting};
    MailStore store;
    store.enableDemoMode();
    MainWindow window(store);
    window.command(QStringLiteral("Settings…"))->trigger();
    EXPECT_TRUE(store.showAppSettings());
    EXPECT_TRUE(window.command(QStringLiteral("Command Palette"))->isEnabled());
    const bool open = store.clusterSidebarOpen();
    window.command(QStringLiteral("Toggle Sidebar"))->trigger();
    EXPECT_EQ(store.clusterSidebarOpen(), !open);
    // Cluster goes first, so that Standard View afterwards has a layout to change back.
    window.command(QStringLiteral("Inbox Cluster View"))->trigger();
    EXPECT_EQ(store.layoutMode(), AppLayoutMode::cluster);
    window.command(QStringLiteral("Standard View"))->trigger();
    EXPECT_EQ(store.layoutMode(), AppLayoutMode::standard);
    // Find leaves the window as a signal, not as a change in the store. The spy records only from
    // its creation on, so it has to be made before the trigger.
    QSignalSpy find(&window, &MainWindow::findInOpenMessageRequested);
    window.command(QStringLiteral("Find in Message"))->trigger();
    EXPECT_EQ(find.size(), 1);
}

TEST(MenuCommands, SelectAllVisibleAndClearSelectionLeaveTheOpenMessage)
{
    MailStore store;
    store.enableDemoMode();
    MainWindow window(store);
    const QString open = store.filteredMessages().first().id;
    store.setSelectedMessageId(open);
    window.command(QStringLiteral("Select All Visible"))->trigger();
    // Compared with the filtered messages and not with all of them, because the command covers
    // only what the list shows.
    EXPECT_EQ(store.multiSelectedIds().size(), store.filteredMessages().size());
    window.command(QStringLiteral("Clear Selection"))->trigger();
    EXPECT_TRUE(store.multiSelectedIds().isEmpty());
    // The open message and the multiple selection are separate values in the store, and clearing
    // the second must not close the first.
    EXPECT_EQ(store.selectedMessageId(), open);
}

TEST(MenuCommands, FilePrintIsEnabledOnlyWithASelectedMessage)
{
    MailStore store;
    store.enableDemoMode();
    MainWindow window(store);
    EXPECT_FALSE(window.command(QStringLiteral("Print…"))->isEnabled());
    store.setSelectedMessageId(store.filteredMessages().first().id);
    EXPECT_TRUE(window.command(QStringLiteral("Print…"))->isEnabled());
    // An id that names no message must switch the command off again, so a non-empty id is not
    // enough: the message has to be found. The other print action, found by its object name, stays
    // enabled even then.
    store.setSelectedMessageId(QStringLiteral("no-such-message"));
    EXPECT_FALSE(window.command(QStringLiteral("Print…"))->isEnabled());
    EXPECT_TRUE(window.findChild<QAction *>(QStringLiteral("Message Print…"))->isEnabled());
}

TEST(MenuCommands, CtrlQInTheWindowRunsQuit)
{
    MailStore store;
    store.enableDemoMode();
    MainWindow window(store);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    // Outside the application's own event loop the quit itself does nothing, so the test sees
    // the command the key runs.
    QSignalSpy quit(window.command(QStringLiteral("Quit")), &QAction::triggered);
    // The key goes to whichever widget has the focus, or to the window if none has, so the
    // shortcut has to work from inside the window's children too.
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &window, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(quit.size(), 1);
}

TEST(AppIdentity, TheAboutPageShowsTheProjectVersionTheApplicationIsGiven)
{
    const QString saved = QCoreApplication::applicationVersion();
    // Emptied first, so that the text below can come only from what apply() sets. The version
    // belongs to the whole process; it is put back at the end, which a failed EXPECT does not
    // skip.
    QCoreApplication::setApplicationVersion(QString());
    AppIdentity::apply();
    EXPECT_EQ(AppSettingsSheet::versionText(), QStringLiteral("Version ") + QStringLiteral(TAVIX_PROJECT_VERSION));
    EXPECT_NE(QStringLiteral(TAVIX_PROJECT_VERSION), QStringLiteral("1.0"));
    QCoreApplication::setApplicationVersion(saved);
}

} // namespace menu_commands_test
