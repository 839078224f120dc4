/*
 * Fills a mail store with unread inbox messages, builds the menu bar panel over it, and compares
 * the panel's rows, badge, caption and note with the store. The fixture owns both and counts how
 * often the panel calls its activation callback, which stands for bringing the main window
 * forward. fill() has to run first because it creates the panel. After changing the store under an
 * open panel, a test calls settle() before reading the panel's content again, and fetches the rows
 * anew because old ones may have been deleted.
 */
#include "views/windows/MenuBarView.h"

#include "services/features/FeatureEngine.h"
#include "services/store/MailStore.h"

#include <gmock/gmock.h>

#include <QEnterEvent>
#include <QGraphicsOpacityEffect>
#include <QTest>
#include <QToolButton>

namespace menu_bar_view_test {

using namespace tavix;

namespace {

// The caller passes the date because it decides the order of the list; the number makes the id,
// sender and subject distinct.
MailMessage unreadInboxMessage(int n, Date date)
{
    MailMessage m;
    m.id = QStringLiteral("menu-bar-%1").arg(n);
    m.accountId = QUuid::fromString(QStringLiteral("{00000000-0000-0000-0000-0000000000aa}"));
    m.folder = MailFolder::inbox;
    m.unread = true;
    m.date = date;
    m.fromName = QStringLiteral("Sender %1").arg(n);
    m.fromEmail = QStringLiteral("sender%1@example.org").arg(n);
    m.subject = QStringLiteral("Subject %1").arg(n);
    return m;
}

// A store holding `count` unread inbox messages, message 0 the newest, and the panel over it.
class MenuBarFixture : public testing::Test {
protected:
    void fill(int count)
    {
        QList<MailMessage> messages;
        // The clock is read once, so the messages lie exactly a minute apart: message 0 is 60
        // seconds old and message 3 is 240.
        const Date now = Date::now();
        for (int n = 0; n < count; ++n)
            messages.append(unreadInboxMessage(n, now.addingSeconds(-60.0 * (n + 1))));
        // The messages are in the store before the panel is built, so its first content already
        // shows them and no settle() is needed.
        store.setMessages(messages);
        view = std::make_unique<MenuBarView>(store, [this] { ++activations; });
        view->show();
    }
    QStringList shownIds() const
    {
        QStringList ids;
        for (const MenuBarMessageRow *row : view->rows())
            ids.append(row->messageId());
        return ids;
    }
    static QStringList idsOf(const QList<MailMessage> &messages)
    {
        QStringList ids;
        for (const MailMessage &m : messages)
            ids.append(m.id);
        return ids;
    }
    // Lets the panel catch up with the store and the content it replaced go away.
    static void settle()
    {
        // Outside a running event loop, processEvents() leaves objects passed to deleteLater()
        // alive. The second call deletes them, so a row pointer taken earlier may be invalid
        // afterwards.
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Declared before the panel, so the panel is destroyed while the store it refers to still
    // exists.
    MailStore store{nullptr};
    std::unique_ptr<MenuBarView> view;
    int activations = 0;
};

// One run of the listing test: how many unread messages the store holds, how many rows the panel
// should list, and the caption expected for them.
struct MenuBarListCase {
    const char *name;
    int unread;
    int rows;
    const char *caption;
};

class MenuBarListing : public MenuBarFixture, public testing::WithParamInterface<MenuBarListCase> {};

} // namespace

TEST_P(MenuBarListing, ListsTheNewestUnreadWithBadgeAndCaption)
{
    const MenuBarListCase &c = GetParam();
    fill(c.unread);
    // With nine unread, the list stops at the newest six and the caption says so, while the badge
    // still reads 9. With four, nothing is left out and the caption is "All unread".
    EXPECT_EQ(shownIds(), idsOf(store.menuBarMessages()));
    EXPECT_EQ(view->rows().size(), c.rows);
    EXPECT_EQ(view->badgeText(), c.unread > 0 ? QString::number(c.unread) : QString());
    EXPECT_EQ(view->captionText(), QString::fromUtf8(c.caption));
    EXPECT_EQ(view->showsAllCaughtUp(), c.rows == 0);
    // The lookup by name gives null when the panel has no such button, which is the case when no
    // rows are listed.
    EXPECT_EQ(view->button(QStringLiteral("markAllRead")) != nullptr, c.rows > 0);
    EXPECT_EQ(view->width(), MenuBarView::panelWidth);
}

// The lambda makes the case name the last part of the test's name. GoogleTest accepts only
// letters, digits and underscores there, and the names must be unique.
INSTANTIATE_TEST_SUITE_P(Counts, MenuBarListing,
                         testing::Values(MenuBarListCase{"Nothing", 0, 0, ""},
                                         MenuBarListCase{"Four", 4, 4, "All unread"},
                                         MenuBarListCase{"Nine", 9, 6, "Newest 6 unread"}),
                         [](const testing::TestParamInfo<MenuBarListCase> &info) { return info.param.name; });

TEST_F(MenuBarFixture, SnoozedMailCountsInTheBadgeButIsNotListed)
{
    // Builds the panel empty, so the snoozed message reaches it as a change in the store and not
    // as initial content.
    fill(0);
    MailMessage later = unreadInboxMessage(1, Date::now());
    later.snoozeUntil = Date::now().addingSeconds(3600);
    store.setMessages({later});
    settle();
    EXPECT_TRUE(view->showsAllCaughtUp());
    EXPECT_EQ(view->badgeText(), QStringLiteral("1"));
}

TEST_F(MenuBarFixture, AVIPSendersOlderMailComesFirstWithItsStar)
{
    fill(3);
    // Copied before the toggle, since the toggle reorders the list. With three messages this is
    // number 2, three minutes old, and it has to move from the last row to the first.
    const MailMessage oldest = store.menuBarMessages().last();
    store.featureEngine().toggleVIP(oldest);
    settle();
    ASSERT_FALSE(view->rows().isEmpty());
    EXPECT_EQ(view->rows().first()->messageId(), oldest.id);
    EXPECT_TRUE(view->rows().first()->isVIP());
    EXPECT_FALSE(view->rows().last()->isVIP());
    store.featureEngine().toggleVIP(oldest); // the VIP list is saved; leave it as it was
}

TEST_F(MenuBarFixture, ClickingARowOpensItInTheInboxAndBringsTheWindowForward)
{
    fill(3);
    // Starts in another folder and in a special view, so the checks below show that the click
    // resets both.
    store.selectFolder(MailFolder::archive);
    store.setSpecialView(TavixSpecialView::snoozed);
    // The id is kept as a copy because the row may be replaced once the selection changes.
    const QString second = view->rows().at(1)->messageId();
    MenuBarMessageRow *row = view->rows().at(1);
    QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(40, row->height() / 2));
    settle();
    EXPECT_EQ(store.selectedFolder(), MailFolder::inbox);
    EXPECT_EQ(store.specialView(), std::nullopt);
    EXPECT_EQ(store.selectedAccountId(), std::nullopt);
    EXPECT_EQ(store.selectedMessageId(), second);
    EXPECT_EQ(activations, 1);
}

TEST_F(MenuBarFixture, TheRowsCheckMarksOnlyItsMessageReadAndShowsOnHover)
{
    fill(3);
    MenuBarMessageRow *row = view->rows().at(0);
    const QString id = row->messageId();
    // The cast is unchecked and holds only while the button's graphics effect is an opacity
    // effect.
    auto *fade = static_cast<QGraphicsOpacityEffect *>(row->markReadButton()->graphicsEffect());
    EXPECT_EQ(fade->opacity(), 0.0);
    // An enter event sent directly to the row does not depend on where the real pointer is, and
    // sendEvent() delivers it before returning, so the hover state can be checked at once.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(row, &enter);
    EXPECT_TRUE(row->isHovering());
    EXPECT_EQ(fade->opacity(), 1.0);
    EXPECT_EQ(row->markReadButton()->toolTip(), QStringLiteral("Mark as read"));

    row->markReadButton()->click();
    settle();
    EXPECT_FALSE(store.message(id)->unread);
    EXPECT_EQ(store.unreadCount(), 2);
    EXPECT_EQ(view->rows().size(), 2);
    EXPECT_FALSE(shownIds().contains(id));
    // Marking a message read from its row must not count as opening it, so the window stays where
    // it is.
    EXPECT_EQ(activations, 0);
}

TEST_F(MenuBarFixture, MarkAllReadEmptiesTheListAndNewOpensCompose)
{
    fill(4);
    view->button(QStringLiteral("markAllRead"))->click();
    settle();
    EXPECT_EQ(store.unreadCount(), 0);
    EXPECT_TRUE(view->showsAllCaughtUp());
    EXPECT_EQ(view->captionText(), QString());
    EXPECT_EQ(view->button(QStringLiteral("markAllRead")), nullptr);

    view->button(QStringLiteral("new"))->click();
    EXPECT_TRUE(store.showCompose());
    // Both "new" and "open" bring the window forward, so the count goes from 0 to 1 and then to 2;
    // marking everything read added nothing.
    EXPECT_EQ(activations, 1);
    view->button(QStringLiteral("open"))->click();
    EXPECT_EQ(activations, 2);
}

TEST_F(MenuBarFixture, ShowsTheRefreshNoteWhileTheStoreHoldsOne)
{
    fill(1);
    EXPECT_EQ(view->noteText(), QString());
    store.setMenuBarRefreshNote(QStringLiteral("Refresh queued — sync in progress"));
    settle();
    EXPECT_EQ(view->noteText(), QStringLiteral("Refresh queued — sync in progress"));
    store.setMenuBarRefreshNote(std::nullopt);
    settle();
    EXPECT_EQ(view->noteText(), QString());
    EXPECT_THAT(view->button(QStringLiteral("refresh"))->text().toStdString(), testing::EndsWith("Refresh"));
}

TEST_F(MenuBarFixture, RowsShowFallbackTexts)
{
    fill(0);
    MailMessage bare = unreadInboxMessage(1, Date::now());
    // The name and the address are both cleared, the case in which a row has nothing to call its
    // sender by.
    bare.fromName.clear();
    bare.fromEmail.clear();
    bare.subject.clear();
    store.setMessages({bare});
    settle();
    ASSERT_EQ(view->rows().size(), 1);
    EXPECT_EQ(view->rows().first()->titleText(), QStringLiteral("(Unknown sender)"));
    EXPECT_EQ(view->rows().first()->subjectText(), QStringLiteral("(No subject)"));
}

} // namespace menu_bar_view_test
