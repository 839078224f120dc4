/*
 * Checks that the tray icon and its panel follow the store: the icon is present while the menu bar
 * switch is on, its symbol changes with unread mail, and a click on a panel row hands the message
 * over to the main window. Changes in the store reach the drawn icon through the event loop, so
 * the tests run processEvents before they read it.
 */
#include "app/MenuBarExtra.h"

#include "views/kit/ViewEnvironment.h"
#include "ScreenshotCheck.h"
#include "services/actions/ActionEngine.h"
#include "services/store/MailStore.h"
#include "views/windows/MenuBarView.h"

#include <gmock/gmock.h>

#include <QDir>
#include <QSystemTrayIcon>
#include <QTest>
#include <QToolButton>

namespace menu_bar_extra_test {

using namespace tavix;

namespace {

MailMessage unreadInInbox(const QString &id)
{
    MailMessage m;
    m.id = id;
    m.folder = MailFolder::inbox;
    m.unread = true;
    m.date = Date::now();
    m.fromName = QStringLiteral("Grace Hopper");
    m.fromEmail = QStringLiteral("grace@example.org");
    m.subject = QStringLiteral("Compiler notes");
    return m;
}

} // namespace

TEST(MenuBarExtra, ComesAndGoesWithTheSwitchAndItsIconFollowsUnreadMail)
{
    MailStore store{nullptr};
    store.setMenuBarEnabled(true);
    MenuBarExtra extra(store, {});
    EXPECT_TRUE(extra.isPresent());
    EXPECT_EQ(extra.iconSymbol(), QStringLiteral("envelope"));
    EXPECT_FALSE(extra.trayIcon()->icon().isNull());

    store.setMessages({unreadInInbox(QStringLiteral("m1"))});
    // iconSymbol already gives the new answer here, while shownSymbol, what the icon was last
    // given, is read only after the events have run.
    EXPECT_EQ(extra.iconSymbol(), QStringLiteral("envelope.badge.fill"));
    QCoreApplication::processEvents();
    EXPECT_EQ(extra.shownSymbol(), QStringLiteral("envelope.badge.fill"));
    store.actionEngine().markRead(QStringLiteral("m1"));
    QCoreApplication::processEvents();
    EXPECT_EQ(extra.shownSymbol(), QStringLiteral("envelope"));
    store.actionEngine().toggleRead(QStringLiteral("m1"));
    QCoreApplication::processEvents();

    extra.showPanel();
    ASSERT_NE(extra.panel(), nullptr);
    EXPECT_TRUE(extra.panel()->isVisible());
    store.setMenuBarEnabled(false);
    QCoreApplication::processEvents();
    EXPECT_FALSE(extra.isPresent());
    // Switching off hides the panel but keeps the object, which is why panel() can still be used
    // here.
    EXPECT_FALSE(extra.panel()->isVisible());
    // Switched off, the icon cannot open the panel.
    extra.showPanel();
    EXPECT_FALSE(extra.panel()->isVisible());
    store.setMenuBarEnabled(true);
    QCoreApplication::processEvents();
    EXPECT_TRUE(extra.isPresent());
}

TEST(MenuBarExtra, OpeningARowSelectsItAndBringsTheWindowForward)
{
    MailStore store{nullptr};
    store.setMenuBarEnabled(true);
    store.setMessages({unreadInInbox(QStringLiteral("m1")), unreadInInbox(QStringLiteral("m2"))});
    // Starting in Sent makes the later inbox check mean something: the row click has to change the
    // folder as well as the message.
    store.selectFolder(MailFolder::sent);
    int forward = 0;
    MenuBarExtra extra(store, [&] { ++forward; });
    // Sends the tray icon's own signal, as a plain click on it would, so the test needs no desktop
    // tray to click in.
    extra.trayIcon()->activated(QSystemTrayIcon::Trigger);
    ASSERT_NE(extra.panel(), nullptr);
    ASSERT_TRUE(extra.panel()->isVisible());
    ASSERT_EQ(extra.panel()->rows().size(), 2);

    QDir().mkpath(QStringLiteral(TAVIX_SCREENSHOT_DIR));
    EXPECT_TRUE(tavix::test::saveCheckedScreenshot(*extra.panel(), QStringLiteral(TAVIX_SCREENSHOT_DIR "/menu-bar-panel.png"),
                                                   ViewEnvironment::palette(extra.panel())));

    MenuBarMessageRow *row = extra.panel()->rows().at(1);
    // Copied before the click, so the check does not depend on the row once the panel has closed.
    const QString id = row->messageId();
    QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(40, row->height() / 2));
    EXPECT_EQ(store.selectedFolder(), MailFolder::inbox);
    EXPECT_EQ(store.selectedMessageId(), id);
    EXPECT_EQ(forward, 1);
    EXPECT_FALSE(extra.panel()->isVisible());
}

} // namespace menu_bar_extra_test
