/*
 * Runs the cluster view over a store filled with generated accounts and inboxes, and checks both
 * what the view shows and what it writes back. A typical fixture test fills the store, opens the
 * view in a shown window, sends mouse, keyboard or menu events, calls settle() so the view rereads
 * the store, and then compares widgets with store state. The store's expanded message id links the
 * grid to the focus reader: a click on a block sets it, and clearing it brings the grid back. The
 * layout arithmetic is checked on its own, without a window.
 */
#include "views/cluster/InboxClusterView.h"
#include "ScreenshotCheck.h"

#include "ActionStore.h"
#include "KeptSettings.h"

#include "core/store/DemoMailData.h"
#include "services/store/MailStore.h"
#include "theme/ThemePalette.h"
#include "views/cluster/ClusterAccountColumn.h"
#include "views/cluster/ClusterFocusReader.h"
#include "views/cluster/ClusterLayout.h"
#include "views/kit/ClusterScrollList.h"
#include "views/kit/DisplayControls.h"
#include "views/kit/InputControls.h"
#include "views/kit/MessageListHeaderIcon.h"
#include "views/kit/ViewEnvironment.h"

#include <gmock/gmock.h>

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QFontMetricsF>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScrollArea>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace inbox_cluster_view_test {

using namespace tavix;
using namespace tavix::test;
using testing::ElementsAre;

namespace {

struct Person {
    const char *name;
    const char *email;
    const char *uuid;
};

// An account's index picks its row here and is also its colour index, so showAccounts can take at
// most six counts. The fixed ids let a test work out a message's id instead of searching the store
// for it.
const Person people[] = {
    {"Ada Work", "ada@work.example", "11111111-1111-4111-8111-111111111111"},
    {"Bob Home", "bob@home.example", "22222222-2222-4222-8222-222222222222"},
    {"Cy Club", "cy@club.example", "33333333-3333-4333-8333-333333333333"},
    {"Dee Shop", "dee@shop.example", "44444444-4444-4444-8444-444444444444"},
    {"Eve Lab", "eve@lab.example", "55555555-5555-4555-8555-555555555555"},
    {"Fay Farm", "fay@farm.example", "66666666-6666-4666-8666-666666666666"},
};

QUuid accountId(int index)
{
    return QUuid::fromString(QString::fromLatin1(people[index].uuid));
}

// A store of several accounts, each with its own inbox, and the cluster view over it in a window
// that hands it the palette.
class ClusterFixture : public ActionStoreTest {
protected:
    // The view is a child of the host and both are held by unique_ptr, so the view has to go
    // first; otherwise the host would delete it and `view` would delete it again. Both go before
    // the base class tears down, because the view works on the store.
    void TearDown() override
    {
        view.reset();
        host.reset();
        ActionStoreTest::TearDown();
    }

    // `counts[i]` inbox messages for account i, newest first, the first `unread[i]` of them unread.
    void showAccounts(const QList<int> &counts, const QList<int> &unread = {}, QSize size = {1000, 700})
    {
        QList<MailAccount> accounts;
        QList<MailMessage> messages;
        for (int a = 0; a < counts.size(); ++a) {
            accounts.append(MailAccount::make({.id = accountId(a), .email = QString::fromLatin1(people[a].email),
                                               .displayName = QString::fromLatin1(people[a].name), .colorIndex = a}));
            for (int n = 0; n < counts[a]; ++n) {
                // The number is unique across accounts as long as none has more than 100 messages:
                // account 1 starts at 101, account 2 at 201. The id is then replaced by one built
                // from n + 1 and the account, which is what messageId() rebuilds.
                MailMessage m = mail(100 * a + n + 1, MailFolder::inbox, [&](MailMessage &m) {
                    m.id = actionId(n + 1, MailFolder::inbox, accountId(a));
                    m.accountId = accountId(a);
                    // Ten minutes apart, so the order by date is never a tie: n = 0 is 10 minutes
                    // before `now`, n = 3 is 40 minutes before.
                    m.date = now.addingSeconds(-600.0 * (n + 1));
                    m.subject = QStringLiteral("%1 note %2").arg(QString::fromLatin1(people[a].name)).arg(n + 1);
                    m.fromName = QStringLiteral("Sender %1").arg(n + 1);
                    // An account without an entry in `unread` falls back to its full count, so all
                    // its messages are unread. With counts {4, 1, 0} and unread {0, 1, 0}, the
                    // first account has none unread and the second has its only message unread.
                    m.unread = n < unread.value(a, counts[a]);
                    m.preview = QStringLiteral("Notes from the week, item %1.").arg(n + 1);
                    m.bodyText = m.preview + QStringLiteral("\n\nThe rest of the week's notes follow below.");
                    m.bodyLoaded = true;
                });
                messages.append(m);
            }
        }
        // The store is complete and already in cluster mode before open() builds the view, so the
        // view's first reading finds the final state.
        store.setAccounts(accounts);
        store.setMessages(messages);
        store.enterClusterView();
        open(size);
    }

    void open(QSize size)
    {
        host = std::make_unique<QWidget>();
        // Set before the view is created, so the view finds this palette from its construction on.
        ViewEnvironment::setPalette(host.get(), ThemePalette::light());
        auto *layout = new QVBoxLayout(host.get());
        layout->setContentsMargins(0, 0, 0, 0);
        view = std::make_unique<InboxClusterView>(store, host.get());
        layout->addWidget(view.get());
        host->resize(size);
        host->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(host.get()));
        settle();
    }

    // Lets the view read the store's latest state and the layouts settle.
    void settle()
    {
        // Work queued by the last action runs first, so that refresh() sees its result. The second
        // pass delivers the layout requests that refresh() may have posted; without it, positions
        // and sizes could still be the old ones.
        QCoreApplication::processEvents();
        view->refresh();
        QCoreApplication::processEvents();
    }

    ClusterAccountColumn *column(int index) const { return view->columns().at(index); }
    // Mouse and context menu events of a scrolling list belong to its viewport, and the rectangles
    // from blockRect() are used as viewport coordinates.
    QWidget *blocks(ClusterAccountColumn *c) const { return c->blockList()->viewport(); }
    QPoint blockPoint(ClusterAccountColumn *c, int row) const { return c->blockList()->blockRect(row).center(); }

    // A press and release on a block, as a click of the mouse.
    void clickBlock(ClusterAccountColumn *c, int row)
    {
        QTest::mouseClick(blocks(c), Qt::LeftButton, {}, blockPoint(c, row));
        settle();
    }

    // Presses a widget's centre.
    void press(QWidget *widget)
    {
        QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
        settle();
    }

    // Opens the context menu of `target` at `at` and picks the entry.
    void chooseFromMenu(QWidget *target, QPoint at, const QString &title)
    {
        // Queued before the event is sent, because a menu that runs its own event loop would keep
        // sendEvent() from returning until it closes. The timer then fires inside that loop, when
        // the menu is the active popup. The title is captured by value since the callback runs
        // later.
        QTimer::singleShot(0, [title] {
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            if (!menu)
                return;
            for (QAction *action : menu->actions()) {
                if (action->text() == title) {
                    // A real click on the entry's rectangle, rather than a call to trigger(), also
                    // lets the menu close itself as it does for a user.
                    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
                    return;
                }
            }
            // No entry has this title. Closing the menu keeps the test from hanging in it; nothing
            // is picked, so the caller's next expectation reports the failure.
            menu->close();
        });
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, target->mapToGlobal(at));
        QApplication::sendEvent(target, &event);
        settle();
    }

    void chooseFromHeaderMenu(const QString &title)
    {
        chooseFromMenu(view->headerRow(), view->headerRow()->rect().center(), title);
    }

    // Here n counts from 1 while block rows count from 0: with no search active, row 1 of account
    // 1 is messageId(1, 2).
    QString messageId(int account, int n) const { return actionId(n, MailFolder::inbox, accountId(account)); }

    std::unique_ptr<QWidget> host;
    std::unique_ptr<InboxClusterView> view;
};

} // namespace

// The expected widths fit a margin of 24 on each side and gaps of 12 between columns. Two accounts
// in 1000 share 1000 - 48 - 12 = 940, which is 470 each; five in 1200 share 1200 - 48 - 48 = 1104,
// which is 220.8 each. No accounts count as one.
TEST(ClusterLayoutMeasures, ColumnAndFocusWidthsFollowTheAreaAndTheAccountCount)
{
    struct Case {
        qsizetype accounts;
        double width;
        double expected;
    };
    // The last two cases meet the floor. Five accounts in 200 would share only 104 and three in
    // 100 only 28; both get a shared width of 240 instead, giving 240 / 5 = 48 and 240 / 3 = 80.
    for (const Case &c : {Case{1, 1000, 952}, Case{2, 1000, 470}, Case{5, 1200, 220.8}, Case{0, 1000, 952},
                          // Six and more take the five-column width; the floor holds the shared width.
                          Case{6, 1200, (1200 - 96) / 5.0}, Case{9, 1200, (1200 - 96) / 5.0}, Case{5, 200, 48},
                          Case{3, 100, 80}})
        EXPECT_NEAR(ClusterLayout::columnWidth(c.accounts, c.width), c.expected, 1e-9)
            << c.accounts << " accounts in " << c.width;
    // A column is 20 shorter than its area but at least 220 high: 700 gives 680, while 200 would
    // give 180 and is raised to 220.
    EXPECT_EQ(ClusterLayout::columnHeight(200), 220);
    EXPECT_EQ(ClusterLayout::columnHeight(700), 680);
    // 323.84 is (400 - 48) * 0.92. The same sum gives far more than 420 for 1400 and about 140 for
    // 200, so those two cases show the upper and lower limits.
    EXPECT_NEAR(ClusterLayout::focusListWidth(400), 323.84, 1e-9);
    EXPECT_EQ(ClusterLayout::focusListWidth(1400), 420);
    EXPECT_EQ(ClusterLayout::focusListWidth(200), 300);
}

TEST_F(ClusterFixture, ThreeAccountsStandSideBySideWithTheirInboxesNewestFirst)
{
    showAccounts({4, 1, 0}, {0, 1, 0});
    ASSERT_EQ(view->columns().size(), 3);
    EXPECT_FALSE(view->gridScrolls());
    EXPECT_EQ(view->subtitleLabel()->text(), QStringLiteral("Up to 5 accounts · scroll each column for more"));
    EXPECT_FALSE(view->backButton()->isVisible());

    const double width = ClusterLayout::columnWidth(3, view->clusterArea()->width());
    // Below any real position, so the first column passes the comparison and each later one must
    // stand further right than the one before.
    int left = -1;
    for (int a = 0; a < 3; ++a) {
        ClusterAccountColumn *c = column(a);
        EXPECT_EQ(c->nameLabel()->text(), QString::fromLatin1(people[a].name));
        EXPECT_EQ(c->emailLabel()->text(), QString::fromLatin1(people[a].email));
        // Widgets have whole widths while the computed share may be a fraction, such as (1000 - 48
        // - 24) / 3 = 309.33, hence the tolerance of 1.
        EXPECT_NEAR(c->width(), width, 1);
        EXPECT_EQ(c->height(), view->clusterArea()->height() - 20);
        EXPECT_GT(c->x(), left) << "columns stand in account order";
        left = c->x();
    }
    EXPECT_EQ(column(0)->x(), 24);

    // Unread counts: none shows no badge, one shows "1".
    EXPECT_FALSE(column(0)->unreadBadge()->isVisible());
    EXPECT_TRUE(column(1)->unreadBadge()->isVisible());
    EXPECT_EQ(column(1)->unreadBadge()->text(), QStringLiteral("1"));

    // The newest message is at the top; the third account's empty inbox says so.
    EXPECT_EQ(column(0)->model().message(0)->id, messageId(0, 1));
    EXPECT_EQ(column(0)->model().rowCount(), 4);
    EXPECT_TRUE(column(0)->showsList());
    EXPECT_FALSE(column(2)->showsList());
    EXPECT_TRUE(column(2)->emptyLabel()->isVisible());
    EXPECT_EQ(column(2)->emptyLabel()->text(), QStringLiteral("Inbox empty"));
}

TEST_F(ClusterFixture, AnEmptySubjectReadsNoSubjectBeforeTheDashAndTheDateNeverGivesWay)
{
    showAccounts({1});
    // A copy, so the edits below change neither the store nor what the open view shows.
    MailMessage m = *store.message(messageId(0, 1));
    m.subject.clear();
    m.preview = QStringLiteral("Short body");
    EXPECT_THAT(ClusterBlockDelegate::summaryLine(m).toStdString(), testing::StartsWith("(No subject) — "));

    m.fromName = QStringLiteral("A sender with a very long name that cannot fit in a narrow column at all");
    const QString date = messageListTimestamp(m.date);
    for (const double width : {400.0, 120.0, 40.0}) {
        const auto line = ClusterBlockDelegate::layoutFirstLine(QRectF(0, 0, width, 16), m, false);
        EXPECT_NEAR(line.date.width(), std::ceil(QFontMetricsF(systemFont(11, QFont::Normal)).horizontalAdvance(date)), 0.01)
            << width;
        // The date is pinned to the right edge and keeps its full width, so in a very narrow line
        // its left edge can fall below 0. A date 50 wide in a line of 40 starts at -10; the sender
        // must then end at 0 or before.
        EXPECT_LE(line.sender.right(), std::max(0.0, line.date.left())) << width;
        EXPECT_NEAR(line.date.right(), width, 0.01);
    }
}

TEST_F(ClusterFixture, AClickOnABlockOpensItInTheFocusReaderBesideItsColumn)
{
    showAccounts({3, 2, 2});
    const QString id = messageId(1, 2);
    clickBlock(column(1), 1);

    EXPECT_EQ(store.clusterExpandedMessageId(), id);
    EXPECT_EQ(store.selectedMessageId(), id);
    // Asserted rather than expected, because the lines below dereference the focused column and
    // the reader, which can be null.
    ASSERT_TRUE(view->isFocusMode());
    ASSERT_NE(view->focusedColumn(), nullptr);
    EXPECT_EQ(view->focusedColumn()->cluster().account.id, accountId(1));
    EXPECT_EQ(view->focusedColumn()->x(), 24);
    EXPECT_NEAR(view->focusedColumn()->width(), ClusterLayout::focusListWidth(view->clusterArea()->width()), 1);
    ClusterFocusReader *reader = view->focusReader();
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->titleLabel()->text(), QStringLiteral("Bob Home · Bob Home note 2"));
    // The reader follows the list after a gap of 14. In an area 1000 wide the list is at its limit
    // of 420, so the reader starts at 24 + 420 + 14 = 458.
    EXPECT_NEAR(reader->x(), 24 + view->focusedColumn()->width() + 14, 1);
    EXPECT_EQ(view->subtitleLabel()->text(), QStringLiteral("Reading from Bob Home · Back returns to all inboxes"));
    EXPECT_TRUE(view->backButton()->isVisible());
    // The store reads it a turn later.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !current(id).unread; }, 5000));

    // The backdrop takes the clicks meant for the grid.
    QTest::mouseClick(view->focusLayer(), Qt::LeftButton, {}, QPoint(view->focusLayer()->width() - 5, view->focusLayer()->height() - 5));
    settle();
    EXPECT_EQ(store.clusterExpandedMessageId(), id);

    // Another block of the focused column moves the focus; the focused one shows the selected look.
    clickBlock(view->focusedColumn(), 0);
    // Focus moves straight from one message to the other: the block was not the focused one, so
    // the press replaces the expanded id instead of clearing it.
    EXPECT_EQ(store.clusterExpandedMessageId(), messageId(1, 1));
    // A second press on the focused block leaves focus mode and closes the message.
    clickBlock(view->focusedColumn(), 0);
    EXPECT_FALSE(store.clusterExpandedMessageId().has_value());
    EXPECT_FALSE(store.selectedMessageId().has_value());
    EXPECT_FALSE(view->focusLayer()->isVisible());
    EXPECT_EQ(view->subtitleLabel()->text(), QStringLiteral("Up to 5 accounts · scroll each column for more"));
}

// Three ways out are tried in turn, each from a freshly opened block. Each round can click a grid
// column only because the round before it really brought the grid back.
TEST_F(ClusterFixture, CloseBackToGridAndMarkAllReadEachEndFocusMode)
{
    showAccounts({2, 2, 2});
    clickBlock(column(0), 0);
    ASSERT_NE(view->focusReader(), nullptr);
    press(view->focusReader()->closeButton());
    EXPECT_FALSE(store.clusterExpandedMessageId().has_value());
    EXPECT_FALSE(store.selectedMessageId().has_value());

    clickBlock(column(2), 1);
    ASSERT_TRUE(view->isFocusMode());
    press(view->backButton());
    EXPECT_FALSE(store.clusterExpandedMessageId().has_value());
    EXPECT_FALSE(store.selectedMessageId().has_value());

    clickBlock(column(1), 0);
    ASSERT_TRUE(view->isFocusMode());
    chooseFromHeaderMenu(QStringLiteral("Mark All Read"));
    EXPECT_FALSE(store.clusterExpandedMessageId().has_value());
    // The header's entry works on all accounts, not just on the one in focus, so every message in
    // the store is checked.
    for (const MailMessage &m : store.messages())
        EXPECT_FALSE(m.unread) << m.id.toStdString();
    EXPECT_EQ(column(0)->unreadBadge()->isVisible(), false);
}

TEST_F(ClusterFixture, MenusAndComposeReachTheStore)
{
    showAccounts({2, 2});
    // A block's "Open" opens it in the focus reader, not in the message list's reading pane.
    chooseFromMenu(blocks(column(1)), blockPoint(column(1), 1), QStringLiteral("Open"));
    EXPECT_EQ(store.clusterExpandedMessageId(), messageId(1, 2));
    EXPECT_EQ(store.selectedMessageId(), messageId(1, 2));

    chooseFromMenu(view->searchRow(), QPoint(4, 4), QStringLiteral("Settings…"));
    EXPECT_TRUE(store.showAppSettings());

    press(view->composeButton());
    EXPECT_TRUE(store.showCompose());
    // A message was opened earlier in this test, yet the draft must not refer to it: the compose
    // button starts an unrelated message.
    EXPECT_FALSE(store.composeDraft().referenceMessage.has_value());
}

TEST_F(ClusterFixture, ADoubleClickFocusesTheBlockAndOpensItsOwnWindow)
{
    showAccounts({2, 3, 1});
    const QString id = messageId(1, 3);
    const qint64 nonce = store.messageWindowNonce();
    // Through the window, as the system delivers it: press, release, press and double click.
    QWidget *list = blocks(column(1));
    // The event goes to the native window, so the block's point is taken from viewport to screen
    // and from there to window coordinates.
    const QPoint at = host->windowHandle()->mapFromGlobal(list->mapToGlobal(blockPoint(column(1), 2)));
    QTest::mouseDClick(host->windowHandle(), Qt::LeftButton, {}, at);
    settle();
    EXPECT_EQ(store.pendingMessageWindowId(), id);
    // Exactly one more than before: the clicks that make up the double click must ask for a single
    // window between them.
    EXPECT_EQ(store.messageWindowNonce(), nonce + 1);
    // A second single press on a focused block would leave focus mode, so the double click must
    // not be taken for two separate clicks.
    EXPECT_EQ(store.clusterExpandedMessageId(), id) << "the block stays focused";
}

TEST_F(ClusterFixture, AFocusedMessageThatLeavesTheCacheEmptiesTheFocusLayoutAndBackStillWorks)
{
    showAccounts({2, 2});
    const QString id = messageId(0, 1);
    clickBlock(column(0), 0);
    ASSERT_EQ(store.clusterExpandedMessageId(), id);
    QList<MailMessage> kept;
    for (const MailMessage &m : store.messages())
        if (m.id != id)
            kept.append(m);
    // A sync that drops it without the store clearing the expanded id.
    store.setMessages(kept);
    // Written again after the messages are replaced, so the id points at the missing message
    // whatever setMessages() does with it.
    store.setClusterExpandedMessageId(id);
    settle();
    // Focus mode depends on the expanded id, not on finding its message. So the layer and the back
    // button stay usable while column and reader are null, and the subtitle falls back to the
    // plain word "account".
    EXPECT_TRUE(view->isFocusMode());
    EXPECT_TRUE(view->focusLayer()->isVisible());
    EXPECT_EQ(view->focusedColumn(), nullptr);
    EXPECT_EQ(view->focusReader(), nullptr);
    EXPECT_EQ(view->subtitleLabel()->text(), QStringLiteral("Reading from account · Back returns to all inboxes"));
    press(view->backButton());
    EXPECT_FALSE(store.clusterExpandedMessageId().has_value());
    EXPECT_FALSE(view->focusLayer()->isVisible());
}

// Six columns keep the five-column width. In an area 1200 wide that makes 6 * 220.8 + 5 * 12 + 48
// = 1432.8, more than fits, so the grid has to scroll.
TEST_F(ClusterFixture, SixAccountsScrollSidewaysAndTheSixthIsReadWithoutItsColumn)
{
    showAccounts({1, 1, 1, 1, 1, 2}, {}, {1200, 700});
    ASSERT_EQ(view->columns().size(), 6);
    EXPECT_TRUE(view->gridScrolls());
    const double width = ClusterLayout::columnWidth(6, view->clusterArea()->width());
    for (ClusterAccountColumn *c : view->columns())
        EXPECT_NEAR(c->width(), width, 1);
    EXPECT_EQ(view->subtitleLabel()->text(), QStringLiteral("Up to 5 accounts · scroll each column for more"));

    auto *scroller = view->clusterArea()->findChild<QScrollArea *>(QStringLiteral("clusterGridScroller"));
    ASSERT_NE(scroller, nullptr);
    // The sixth column starts near the right edge or beyond it, so it is scrolled into view before
    // its block is clicked.
    scroller->ensureWidgetVisible(column(5));
    settle();
    clickBlock(column(5), 1);
    EXPECT_EQ(store.clusterExpandedMessageId(), messageId(5, 2));
    // Only the list is left out for the sixth account. The reader is still there and takes the
    // list's place at the left margin, 24.
    EXPECT_EQ(view->focusedColumn(), nullptr);
    ASSERT_NE(view->focusReader(), nullptr);
    EXPECT_EQ(view->focusReader()->x(), 24);
    EXPECT_EQ(view->subtitleLabel()->text(), QStringLiteral("Reading from Fay Farm · Back returns to all inboxes"));
}

TEST_F(ClusterFixture, AShortAreaKeepsColumnsAtTheirSmallestHeight)
{
    showAccounts({2, 2}, {}, {900, 330});
    // Confirms that the window is short enough for the test to mean something: from 240 up, height
    // minus 20 would reach 220 without the lower limit.
    EXPECT_LT(view->clusterArea()->height(), 240);
    EXPECT_EQ(column(0)->height(), 220);
}

TEST_F(ClusterFixture, TypingInTheSearchFieldNarrowsEveryColumn)
{
    showAccounts({3, 2, 2});
    QLineEdit *field = view->searchField()->editor();
    field->setFocus();
    QTest::keyClicks(field, QStringLiteral("Ada Work note 2"));
    // The query is waited for rather than read at once, as it may reach the store some time after
    // the last key.
    EXPECT_TRUE(QTest::qWaitFor([&] { return store.searchQuery() == QStringLiteral("Ada Work note 2"); }, 2000));
    settle();
    // The typed text matches one generated subject only. The other accounts still have mail in the
    // store, but their columns show the same empty text as an inbox without messages.
    ASSERT_EQ(column(0)->model().rowCount(), 1);
    EXPECT_EQ(column(0)->model().message(0)->id, messageId(0, 2));
    EXPECT_FALSE(column(1)->showsList());
    EXPECT_EQ(column(1)->emptyLabel()->text(), QStringLiteral("Inbox empty"));
}

TEST_F(ClusterFixture, TheTitleOnlySwitchChangesEveryColumnTogether)
{
    showAccounts({3, 3});
    const bool before = store.titleOnlyList();
    ASSERT_FALSE(before);
    const int fullHeight = column(0)->blockList()->blockRect(0).height();
    // The tooltip names what a press will do, not the current state, so it changes to the opposite
    // wording once the switch is on.
    EXPECT_EQ(column(0)->titleOnlySwitch()->toolTip(), QStringLiteral("Show sender names only"));
    // Pressed in the second column and later released in the first: the state belongs to the
    // store, and every column's switch has to follow it.
    press(column(1)->titleOnlySwitch());
    EXPECT_TRUE(store.titleOnlyList());
    for (ClusterAccountColumn *c : view->columns()) {
        EXPECT_TRUE(c->titleOnlySwitch()->isActive());
        EXPECT_EQ(c->titleOnlySwitch()->toolTip(), QStringLiteral("Show preview lines under each sender"));
    }
    const int shortHeight = column(0)->blockList()->blockRect(0).height();
    EXPECT_LT(shortHeight, fullHeight);
    // Title-only blocks stand without a gap: the second starts where the first ends.
    EXPECT_EQ(column(0)->blockList()->blockRect(1).top(), column(0)->blockList()->blockRect(0).bottom() + 1);
    EXPECT_EQ(ClusterBlockGeometry::of(QRectF(0, 0, 300, shortHeight), true).rank, QRectF());
    press(column(0)->titleOnlySwitch());
    EXPECT_FALSE(store.titleOnlyList());
}

// Blocks have one form whatever the message list's density: full blocks are the first line (13
// points), 2 apart, the summary (12 points), 8 above and below, then a gap of 2; title-only blocks
// the first line with 4 above and below. Both lines are drawn whole: no ink reaches the last rows
// of a block's face, where a line cut by a block too short would end.
TEST_F(ClusterFixture, EachBlockHoldsItsLinesWholeAtItsFormsHeightAtEitherListDensity)
{
    // Two unread and two read messages per account, so the rows cover both looks of a block.
    showAccounts({4, 4}, {2, 2});
    // A line takes its font's height rounded up to a whole point, so 15.2 counts as 16.
    const auto line = [](double points, int weight) { return int(std::ceil(QFontMetricsF(systemFont(points, weight)).height())); };
    for (const MessageListDensity density : {MessageListDensity::comfortable, MessageListDensity::compact}) {
        for (const bool titleOnly : {false, true}) {
            store.setListDensity(density);
            store.setTitleOnlyList(titleOnly);
            settle();
            const std::string form = std::string(density == MessageListDensity::compact ? "compact" : "comfortable")
                                     + (titleOnly ? " title-only" : " full");
            // With lines of 16 and 15 points, a title-only block is 4 + 16 + 4 = 24 high and a
            // full one 8 + 16 + 2 + 15 + 8 + 2 = 51. Density is deliberately absent from the sum:
            // both densities must give the same height.
            const int wanted = titleOnly ? 4 + line(13, QFont::DemiBold) + 4
                                         : 8 + line(13, QFont::DemiBold) + 2 + line(12, QFont::Normal) + 8 + 2;
            ClusterBlockList *list = column(0)->blockList();
            const QImage picture = list->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
            // On a high-density screen the grabbed picture has more pixels than the widget has
            // points, so each coordinate below is multiplied by this ratio before a pixel is read.
            const double scale = double(picture.width()) / list->viewport()->width();
            for (int row = 0; row < 4; ++row) {
                const QRect block = list->blockRect(row);
                EXPECT_EQ(block.height(), wanted) << form << " row " << row;
                const QRectF face = ClusterBlockGeometry::of(QRectF(block), titleOnly).background;
                // The face's own colour, read beside the rank and the text.
                const QRgb fill = picture.pixel(int((face.left() + 4) * scale), int(face.center().y() * scale));
                int inked = 0;
                // At scale 1 and a face ending at 49, this reads rows 46 and 47. The outermost row
                // and 14 points at each side are left out, so that the face's edges are not
                // counted as ink.
                for (int y = int((face.bottom() - 3) * scale); y < int((face.bottom() - 1) * scale); ++y)
                    for (int x = int((face.left() + 14) * scale); x < int((face.right() - 14) * scale); ++x)
                        inked += picture.pixel(x, y) != fill ? 1 : 0;
                EXPECT_EQ(inked, 0) << form << " row " << row << ": ink at the foot of the block";
            }
        }
    }
}

TEST_F(ClusterFixture, NoAccountsShowOnlyTheHeaderTheSearchRowAndTheEmptyState)
{
    store.setAccounts({});
    store.setMessages({});
    // Opened directly, without showAccounts() and without entering cluster mode in the store: the
    // view itself has to cope with an empty list of accounts.
    open({1000, 700});
    EXPECT_TRUE(view->columns().isEmpty());
    ASSERT_TRUE(view->emptyState()->isVisible());
    const QList<QLabel *> labels = view->emptyState()->findChildren<QLabel *>();
    QStringList texts;
    for (QLabel *label : labels)
        texts.append(label->text());
    EXPECT_TRUE(texts.contains(QStringLiteral("No accounts yet")));
    EXPECT_TRUE(texts.contains(QStringLiteral("Add an account to see clustered inboxes here.")));
    EXPECT_EQ(view->emptyState()->actionButton(), nullptr);
    EXPECT_TRUE(view->searchRow()->isVisible());
}

TEST_F(ClusterFixture, DemoMailShowsOneColumnPerDemoAccount)
{
    store.setAccounts({});
    store.setMessages({});
    store.enableDemoMode();
    store.enterClusterView();
    open({1100, 720});
    // The loop below uses one index for columns, accounts and clusters, so their number has to
    // agree before it starts.
    ASSERT_EQ(view->columns().size(), store.displayAccounts().size());
    for (int i = 0; i < view->columns().size(); ++i) {
        EXPECT_EQ(column(i)->nameLabel()->text(), store.displayAccounts()[i].displayName);
        EXPECT_EQ(column(i)->model().messages(), store.inboxClusters()[i].messages);
    }
}

TEST_F(ClusterFixture, SavesScreenshotsOfTheGridAndTheFocusReaderInBothAppearances)
{
    // The loop below changes the appearance setting. This guard lives until the end of the test
    // body, so it outlasts both rounds.
    const KeptSettings kept{appearanceSetting};
    showAccounts({6, 4, 3}, {2, 1, 0}, {1200, 720});
    QDir().mkpath(QStringLiteral(TAVIX_SCREENSHOT_DIR));
    const auto save = [&](const QString &name) {
        // Gives pending repaints and short animations time to finish, so the picture shows a
        // settled window.
        QTest::qWait(100);
        const QString path = QStringLiteral(TAVIX_SCREENSHOT_DIR "/") + name + QStringLiteral(".png");
        EXPECT_TRUE(tavix::test::saveCheckedScreenshot(*host, path, tavix::ViewEnvironment::palette(&*host)));
    };
    // The window's part: it hands down the palette of the chosen appearance when the store announces it.
    QObject::connect(&store, &MailStore::preferencesChanged, host.get(), [this] {
        // The host is the context object of this connection, so the connection ends when TearDown
        // destroys the host and the callback cannot run without a window.
        const ThemePalette &palette = ThemePalette::forAppearance(store.appearance());
        ViewEnvironment::setPalette(host.get(), palette);
        ViewEnvironment::applyControlColours(host.get(), palette);
        host->setAutoFillBackground(true);
        QPalette background = host->palette();
        background.setColor(QPalette::Window, palette.background);
        host->setPalette(background);
    });
    for (const AppAppearance appearance : {AppAppearance::light, AppAppearance::dark}) {
        store.setAppearance(appearance);
        settle();
        const QString name = rawValue(appearance);
        save(QStringLiteral("cluster-grid-") + name);
        clickBlock(column(1), 0);
        save(QStringLiteral("cluster-focus-") + name);
        // Returns to the grid, so that the next appearance's first picture shows the grid and not
        // the open reader.
        press(view->backButton());
    }
}

} // namespace inbox_cluster_view_test
