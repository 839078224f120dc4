/*
 * Drives the message list pane with made-up mouse, key, menu and drag events over a store of
 * generated mail, then checks what reached the store and what the pane shows. The shared fixture
 * fills the store, builds the pane over it and works out where to click from the same row geometry
 * the list uses. Tests that change the store directly call settle() before they look at widgets,
 * so that model and pane have read the new state. The fixture also replaces two process-wide
 * hooks, the button clock and the drag starter, and puts them back after each test. Tables of
 * cases run the same steps for clicks, quick actions, subtitles and empty states.
 */
#include "views/list/MessageListView.h"

#include "ActionStore.h"

#include "core/model/MailDragTypes.h"
#include "platform/UserDefaults.h"
#include "services/actions/ActionEngine.h"
#include "services/base/FeatureSettings.h"
#include "services/state/ToastCenter.h"
#include "services/store/MailStore.h"
#include "views/kit/DisplayControls.h"
#include "views/kit/InAppDrag.h"
#include "views/kit/InputControls.h"
#include "views/kit/MessageContextMenu.h"
#include "views/kit/MessageListHeaderIcon.h"
#include "views/kit/TextLabel.h"
#include "views/kit/ToastOverlay.h"
#include "views/list/MessageListModel.h"
#include "views/list/MessageRowDelegate.h"
#include "views/sidebar/SidebarRows.h"
#include "views/sidebar/SidebarView.h"

#include <gmock/gmock.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QHelpEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QToolTip>

#include <memory>

namespace message_list_view_test {

using namespace tavix;
using namespace tavix::test;
using testing::UnorderedElementsAreArray;

namespace {

// The store of one IMAP account (its changes are journaled) with `count` inbox messages, newest
// first in uid order, and the list pane over it.
class MessageListFixture : public ActionStoreTest {
protected:
    // Clears the saved quick-action settings so that the strip has its default buttons in their
    // default order. The tests press buttons by position, and one of them switches the strip off,
    // which must not carry over.
    void SetUp() override
    {
        ActionStoreTest::SetUp();
        UserDefaults::standard().remove(QStringLiteral("tavixmail.quickActionsEnabled"));
        UserDefaults::standard().remove(QStringLiteral("tavixmail.quickActions"));
        // Each reading is one more than the last (1001, 1002 and so on), so presses made in quick
        // succession get distinct, rising times without any waiting. The lambda holds `this`, so
        // TearDown has to remove it before the fixture is gone.
        InstantButton::uptime() = [this] { return uptime += 1; };
    }

    // The pane goes first, while the store it was built over is still whole. The hooks follow,
    // because the functions set by a test refer to the fixture or to the test's own variables and
    // would dangle in the next test.
    void TearDown() override
    {
        pane.reset();
        InstantButton::uptime() = savedUptime;
        MessageRowList::dragStarter() = savedDrag;
        ActionStoreTest::TearDown();
    }

    // Moves the date of each message back by 60 seconds times its uid, so uid 1 moves by 60 and
    // uid 3 by 180, and uid 1 ends up in row 0. A count of 0 gives an empty list. A second call
    // replaces both the messages and the pane.
    void showMessages(int count, MailFolder folder = MailFolder::inbox)
    {
        QList<MailMessage> messages;
        for (int uid = 1; uid <= count; ++uid)
            messages.append(mail(uid, folder, [uid](MailMessage &m) { m.date = m.date.addingSeconds(-60.0 * uid); }));
        store.setMessages(messages);
        store.selectFolder(folder);
        pane = std::make_unique<MessageListView>(store);
        pane->resize(460, 720);
        pane->show();
        settle();
    }

    // Lets the pane and its model read the store's latest state.
    void settle()
    {
        // The model goes first, so that the pane's own refresh already finds the new rows.
        pane->model().refresh();
        pane->refresh();
    }

    // The row must exist, as the result is dereferenced unchecked. It reads the list as it is now,
    // so a test that moves a message has to keep the id from before the move.
    QString idAt(int row) const { return pane->model().message(row)->id; }
    // A scroll area gets its mouse events through the viewport, and the row rectangles are used as
    // positions in it.
    QWidget *viewport() const { return pane->list()->viewport(); }
    // A point inside the row's body, clear of the toggle and the quick actions.
    QPoint bodyPoint(int row) const { return pane->list()->rowRect(row).center() - QPoint(60, 0); }

    // A click is a press and a release on one spot. When `at` is given it decides the spot alone,
    // and `row` has no further say.
    void press(int row, Qt::KeyboardModifiers modifiers = {}, std::optional<QPoint> at = std::nullopt)
    {
        QTest::mousePress(viewport(), Qt::LeftButton, modifiers, at.value_or(bodyPoint(row)));
        QTest::mouseRelease(viewport(), Qt::LeftButton, modifiers, at.value_or(bodyPoint(row)));
    }

    // Sent as an event: a pointer already resting on the spot would make no move.
    void hover(int row)
    {
        const QPoint at = bodyPoint(row);
        QMouseEvent move(QEvent::MouseMove, at, viewport()->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(viewport(), &move);
    }

    // The centre of the hovered row's quick-action button at `index`.
    QPoint actionPoint(int row, int index)
    {
        // Goes through the same steps as the painting side: the list's rectangle, the delegate's
        // inset of it, then the geometry for the number of actions now shown. An index beyond the
        // strip fails in at(). The buttons react only on a hovered row, so call hover() first to
        // hit one.
        const QRectF rect = MessageRowDelegate::rowRect(pane->list()->rowRect(row), store.titleOnlyList());
        const auto g = MessageRowGeometry::of(rect, store.titleOnlyList(), MessageRowDelegate::shownActions().size());
        return g.actionButtons.at(index).center().toPoint();
    }

    double uptime = 1000;
    // Initialised when the fixture is constructed, which is before SetUp puts in its own clock, so
    // this and the next member hold the functions to put back.
    std::function<double()> savedUptime = InstantButton::uptime();
    std::function<void(QWidget *, const QString &)> savedDrag = MessageRowList::dragStarter();
    std::unique_ptr<MessageListView> pane;
};

// A plain click on firstRow, then a click on secondRow with secondKeys held; openRow and multiRows
// are what must be open and multi-selected after both.
struct ClickCase {
    const char *name;
    int firstRow;
    int secondRow;
    Qt::KeyboardModifiers secondKeys;
    int openRow;
    QList<int> multiRows;
};

void PrintTo(const ClickCase &c, std::ostream *out)
{
    *out << c.name;
}

} // namespace

class RowClicks : public MessageListFixture, public testing::WithParamInterface<ClickCase> {};

TEST_P(RowClicks, ChangeTheStoresSelection)
{
    const ClickCase &c = GetParam();
    showMessages(6);
    press(c.firstRow);
    // The first click has to have worked, since a Shift click selects from the row it opened.
    ASSERT_EQ(store.selectedMessageId(), idAt(c.firstRow));
    press(c.secondRow, c.secondKeys);
    EXPECT_EQ(store.selectedMessageId(), idAt(c.openRow));
    QStringList multi;
    for (int row : c.multiRows)
        multi.append(idAt(row));
    // The ids come from a set, which has no order, so the comparison ignores order too.
    EXPECT_THAT(store.multiSelectedIds().values(), UnorderedElementsAreArray(multi));
}

// Ctrl adds just the clicked row: after row 0 and then Ctrl on row 2, the multi-selection is {2}
// and the row opened first is not part of it. Shift takes both ends, so 1 and then 4 gives {1, 2,
// 3, 4}. In each case the last clicked row is the open one.
INSTANTIATE_TEST_SUITE_P(
    Keys, RowClicks,
    testing::Values(ClickCase{"plain", 0, 3, Qt::NoModifier, 3, {}},
                    ClickCase{"ctrl", 0, 2, Qt::ControlModifier, 2, {2}},
                    ClickCase{"shift", 1, 4, Qt::ShiftModifier, 4, {1, 2, 3, 4}},
                    // Ctrl is looked at before Shift, so both together toggle.
                    ClickCase{"ctrlShift", 1, 4, Qt::ControlModifier | Qt::ShiftModifier, 4, {4}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(MessageListFixture, ADoubleClickOpensTheMessageInItsOwnWindowAndTheToggleOnlyMultiSelects)
{
    showMessages(3);
    QTest::mouseDClick(viewport(), Qt::LeftButton, {}, bodyPoint(1));
    QTest::mouseRelease(viewport(), Qt::LeftButton, {}, bodyPoint(1));
    // The test looks at the request left in the store, not at a real second window.
    EXPECT_EQ(store.pendingMessageWindowId(), idAt(1));

    const QRect row2 = pane->list()->rowRect(2);
    // 23 points in from the row's left edge falls on the selection toggle. The first press adds
    // the row to the multi-selection and the same press again takes it out.
    press(2, {}, QPoint(row2.left() + 8 + 15, row2.center().y()));
    EXPECT_EQ(store.multiSelectedIds(), QSet<QString>{idAt(2)});
    press(2, {}, QPoint(row2.left() + 8 + 15, row2.center().y()));
    EXPECT_TRUE(store.multiSelectedIds().isEmpty());
}

TEST_F(MessageListFixture, TheBulkToolbarShowsOnlyWithAMultiSelectionAndActsOnIt)
{
    showMessages(4);
    settle();
    // isVisibleTo asks whether the button would show if the pane did, so the answer does not hang
    // on the state of the window.
    EXPECT_FALSE(pane->button(QStringLiteral("archive"))->isVisibleTo(pane.get()));
    // Ids are kept before the action, because archiving changes which message idAt() finds in a
    // row.
    const QString a = idAt(0);
    const QString untouched = idAt(1);
    const QString b = idAt(2);
    // Rows 0 and 2 leave a gap on purpose: an action that ran over the range between them would
    // also move row 1, which is checked below.
    store.setMultiSelectedIds({a, b});
    settle();
    for (const char *name : {"archive", "delete", "clear"})
        EXPECT_TRUE(pane->button(QString::fromLatin1(name))->isVisibleTo(pane.get())) << name;
    pane->button(QStringLiteral("archive"))->press();
    EXPECT_EQ(current(a).folder, MailFolder::archive);
    EXPECT_EQ(current(b).folder, MailFolder::archive);
    EXPECT_EQ(current(untouched).folder, MailFolder::inbox);
}

// `done` looks at the message after the press and tells whether the action reached it.
struct QuickCase {
    const char *name;
    int button; // position in the default strip: archive, delete, snooze, star
    std::function<bool(const MailMessage &)> done;
};

void PrintTo(const QuickCase &c, std::ostream *out)
{
    *out << c.name;
}

class QuickActions : public MessageListFixture, public testing::WithParamInterface<QuickCase> {};

TEST_P(QuickActions, AHoveredRowsStripCallsTheStoreWithoutSelectingTheRow)
{
    showMessages(3);
    const QString id = idAt(1);
    // The order matters: the strip is there only for the hovered row, and without the hover the
    // press would select the row.
    hover(1);
    press(1, {}, actionPoint(1, GetParam().button));
    EXPECT_TRUE(GetParam().done(current(id)));
    // The buttons lie inside the row, so a press that also counted as a click on the row would
    // leave it open.
    EXPECT_FALSE(store.selectedMessageId().has_value());
}

// The positions hold for the default strip, which is why SetUp removes any saved choice of
// actions.
INSTANTIATE_TEST_SUITE_P(
    Actions, QuickActions,
    testing::Values(QuickCase{"archive", 0, [](const MailMessage &m) { return m.folder == MailFolder::archive; }},
                    QuickCase{"delete", 1, [](const MailMessage &m) { return m.folder == MailFolder::trash; }},
                    QuickCase{"snooze", 2, [](const MailMessage &m) { return m.snoozeUntil.has_value(); }},
                    QuickCase{"star", 3, [](const MailMessage &m) { return m.starred; }}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(MessageListFixture, TheStripLeavesWithThePointerAndFollowsTheSwitch)
{
    showMessages(3);
    // Worked out while the quick actions are still on, because the geometry depends on how many
    // are shown. The point is used again further down, after they have been switched off.
    const QPoint spot = actionPoint(0, 3);
    // Not hovered: the same spot selects the row.
    press(0, {}, spot);
    EXPECT_EQ(store.selectedMessageId(), idAt(0));
    EXPECT_FALSE(current(idAt(0)).starred);

    // Switched off in the header: no strip, the whole row selects.
    pane->button(QStringLiteral("quickActions"))->press();
    EXPECT_FALSE(FeatureSettings::quickActionsEnabled());
    EXPECT_EQ(pane->button(QStringLiteral("quickActions"))->symbol(), QStringLiteral("hand.tap"));
    hover(1);
    // Moves the star spot from row 0 down to the same place in row 1 by the distance between the
    // two row tops.
    press(1, {}, spot + QPoint(0, pane->list()->rowRect(1).top() - pane->list()->rowRect(0).top()));
    EXPECT_EQ(store.selectedMessageId(), idAt(1));
    EXPECT_FALSE(current(idAt(1)).starred);
}

// Every part of a row that has a tooltip shows it under a resting pointer: the selection toggle,
// the four quick actions of the hovered row, the attachment clip and, for sent mail, the whole
// recipient list on the name. A received sender's name has none.
TEST_F(MessageListFixture, RowPartsShowTheirTooltipsUnderTheRestingPointer)
{
    // The account's own address is among the recipients but is left out of the expected tip, "To:
    // Ann Lee".
    const QString annAndMe = QStringLiteral("Ann Lee <ann@example.org>, me@example.com");
    // In the archive, mail sent from the account's own address is shown by its recipients.
    store.setMessages({mail(1, MailFolder::archive,
                            [&](MailMessage &m) {
                                m.unread = false;
                                m.fromName = QStringLiteral("Me");
                                m.fromEmail = QStringLiteral("me@example.com");
                                m.to = annAndMe;
                                m.hasAttachments = true;
                            }),
                       mail(2, MailFolder::archive)});
    store.selectFolder(MailFolder::archive);
    pane = std::make_unique<MessageListView>(store);
    pane->resize(460, 720);
    pane->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(pane.get()));
    settle();
    const QRect row = pane->list()->rowRect(0);
    // The pointer comes to rest on a spot, and the list is asked for its tooltip there.
    const auto rest = [&](const QPoint &at) {
        QTest::mouseMove(viewport(), at);
        QHelpEvent help(QEvent::ToolTip, at, viewport()->mapToGlobal(at));
        QApplication::sendEvent(viewport(), &help);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    };
    // Every spot of the row is asked which tip it has; each tip is then shown under the pointer.
    const auto tipsOfRow = [&] {
        QMap<QString, QPoint> found;
        for (int y = row.top(); y <= row.bottom(); y += 2)
            for (int x = row.left(); x <= row.right(); x += 2)
                if (const QString tip = pane->list()->delegate().toolTip(0, row, QPoint(x, y)); !tip.isEmpty())
                    found.insert(tip, found.value(tip, QPoint(x, y)));
        return found;
    };
    const auto shownUnderThePointer = [&](const QMap<QString, QPoint> &found) {
        for (auto it = found.cbegin(); it != found.cend(); ++it)
            EXPECT_EQ(rest(it.value()), it.key()) << it.key().toStdString();
    };
    const QString recipients = QStringLiteral("To: Ann Lee");
    // Under the pointer the row shows its strip, which lies over the date and the clip.
    rest(row.center());
    // If the row were not hovered there would be no strip, and the list of tips expected next
    // would be wrong.
    ASSERT_EQ(pane->list()->delegate().hoveredRow(), 0);
    QMap<QString, QPoint> found = tipsOfRow();
    // "Has attachment" is missing here because the strip covers the clip.
    EXPECT_EQ(found.keys().join(QLatin1Char('|')), QStringLiteral("Archive|Delete|Select for bulk actions|Snooze|"
                                                                  "Star / unstar|To: Ann Lee"));
    shownUnderThePointer(found);
    // With the quick actions switched off, the clip is in sight and has its own tip, after the name.
    pane->button(QStringLiteral("quickActions"))->press();
    ASSERT_FALSE(FeatureSettings::quickActionsEnabled());
    // The scan is repeated because the parts in sight have changed with the strip gone.
    found = tipsOfRow();
    EXPECT_EQ(found.keys().join(QLatin1Char('|')), QStringLiteral("Has attachment|Select for bulk actions|To: Ann Lee"));
    EXPECT_LT(found.value(recipients).x(), found.value(QStringLiteral("Has attachment")).x());
    shownUnderThePointer(found);

    // Once the message is in the multi-selection, the toggle offers to take it out.
    const QPoint toggle = found.value(QStringLiteral("Select for bulk actions"));
    press(0, {}, toggle);
    ASSERT_TRUE(store.multiSelectedIds().contains(idAt(0)));
    // One point further on, so that the pointer really moves; moving it to where it already rests
    // would send no event.
    EXPECT_EQ(rest(toggle + QPoint(1, 0)), QStringLiteral("Deselect"));

    // A row from another sender, not a recipient list: its name has no tooltip.
    const QRect other = pane->list()->rowRect(1);
    // The name's spot in row 0, moved down by the distance between the rows and 4 points to the
    // right, off the very edge of the part.
    const QPoint name = found.value(recipients) + QPoint(4, other.top() - row.top());
    // Makes sure the spot is plain row body, so that a missing tip is not due to hitting some
    // other part.
    ASSERT_EQ(pane->list()->delegate().hit(1, other, name).part, MessageRowHit::Part::body);
    rest(name);
    // Qt hides a tooltip after a short delay, so the one still showing from the toggle is given up
    // to 3 seconds to go.
    EXPECT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }, 3000)) << QToolTip::text().toStdString();
}

// Needs neither store nor pane, as the symbols depend on the message alone. They show what a press
// would do, not the present state: an unread message gets the open envelope, and a starred one the
// struck-out star.
TEST(MessageRowActionSymbols, FollowTheMessagesState)
{
    MailMessage m;
    m.unread = true;
    EXPECT_EQ(MessageRowDelegate::actionSymbol(QuickAction::toggleRead, m), QStringLiteral("envelope.open"));
    EXPECT_EQ(MessageRowDelegate::actionSymbol(QuickAction::star, m), QStringLiteral("star"));
    m.unread = false;
    m.starred = true;
    EXPECT_EQ(MessageRowDelegate::actionSymbol(QuickAction::toggleRead, m), QStringLiteral("envelope.badge"));
    EXPECT_EQ(MessageRowDelegate::actionSymbol(QuickAction::star, m), QStringLiteral("star.slash"));
    // The default strip is 4 × 32 + 14 points wide.
    EXPECT_EQ(MessageRowGeometry::of(QRectF(0, 0, 400, 70), false, 4).actionStripWidth, 142);
}

TEST_F(MessageListFixture, ContextMenuEntriesCallTheStore)
{
    showMessages(3);
    const QString id = idAt(1);
    QStringList seen;
    // Has to be called before the menu is opened: the zero timer is queued first and runs once
    // events are handled with the menu up. The title is copied into the timer because the timer
    // outlives this call.
    auto choose = [&seen](const QString &title) {
        QTimer::singleShot(0, [&seen, title] {
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            // With no menu open nothing is triggered, and the checks at the end of the test fail.
            if (!menu)
                return;
            for (QAction *action : menu->actions()) {
                seen.append(action->text());
                if (action->text() == title) {
                    // Closed before the action runs, so the popup is already out of the way while
                    // the store changes.
                    menu->close();
                    action->trigger();
                    return;
                }
            }
            // Reached when no entry has the title. Left open, the menu would keep its hold on the
            // mouse and keyboard.
            menu->close();
        });
        };
    // Archive comes last because it takes the message out of the inbox, where the other two
    // entries look for it in row 1.
    for (const QString &title : {QStringLiteral("Star"), QStringLiteral("Mark Unread"), QStringLiteral("Archive")}) {
        // The entry has this title on a read message, so the message is made read first.
        if (title == QStringLiteral("Mark Unread"))
            store.actionEngine().markRead(id);
        choose(title);
        const QPoint at = bodyPoint(store.message(id)->folder == MailFolder::inbox ? 1 : 0);
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, viewport()->mapToGlobal(at));
        QApplication::sendEvent(viewport(), &event);
        settle();
    }
    // Star and unread are checked after the archiving, so they must also have survived the move.
    EXPECT_TRUE(current(id).starred);
    EXPECT_TRUE(current(id).unread);
    EXPECT_EQ(current(id).folder, MailFolder::archive);
    EXPECT_TRUE(seen.contains(QStringLiteral("Archive")));
}

TEST_F(MessageListFixture, DraggingARowOntoASidebarFolderMovesItAndJournalsTheMove)
{
    showMessages(3);
    SidebarView sidebar(store);
    sidebar.resize(260, 900);
    sidebar.show();
    QString dragged;
    // Records the id instead of starting a real drag, which would run its own event loop until a
    // person let go.
    MessageRowList::dragStarter() = [&dragged](QWidget *, const QString &id) { dragged = id; };

    const QString id = idAt(1);
    QTest::mousePress(viewport(), Qt::LeftButton, {}, bodyPoint(1));
    // Just beyond the distance at which Qt counts a move as a drag; with a distance of 10 the
    // pointer moves 14 points down.
    QTest::mouseMove(viewport(), bodyPoint(1) + QPoint(0, QApplication::startDragDistance() + 4));
    QTest::mouseRelease(viewport(), Qt::LeftButton, {}, bodyPoint(1));
    ASSERT_EQ(dragged, id);

    // A drop is preceded by an enter event, as in a real drag. The answer is whether the target
    // accepted the drop itself.
    auto drop = [](QWidget *target, const QMimeData &data) {
        QDragEnterEvent enter(QPoint(10, 10), Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &enter);
        QDropEvent dropped(QPointF(10, 10), Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &dropped);
        return dropped.isAccepted();
    };
    SidebarRow *archive = sidebar.row(QStringLiteral("folder:archive"));
    ASSERT_NE(archive, nullptr);

    // Text dragged in from another program names the message but carries no mark of ours.
    QMimeData foreign;
    // The text is exactly what the list would write for row 0, so only the missing mark can be the
    // reason for the refusal.
    foreign.setText(MailMessageDrag::message(idAt(0)).transferText());
    EXPECT_FALSE(drop(archive, foreign));
    EXPECT_EQ(current(idAt(0)).folder, MailFolder::inbox);

    // The test owns this data and has to keep it alive while the events point to it.
    const std::unique_ptr<QMimeData> ours(InAppDrag::mimeData(MailMessageDrag::message(dragged).transferText()));
    EXPECT_TRUE(drop(archive, *ours));
    EXPECT_EQ(current(id).folder, MailFolder::archive);
    // The moved message must be waiting in the journal, while the refused drop must have left no
    // entry for row 0.
    QStringList journaled;
    for (const MailMutation &mutation : store.actionEngine().pendingMutations())
        journaled.append(mutation.messageId);
    EXPECT_TRUE(journaled.contains(id));
    EXPECT_FALSE(journaled.contains(idAt(0)));
}

TEST_F(MessageListFixture, UndoOnTheToastPutsAnArchivedMessageBack)
{
    showMessages(2);
    QWidget window;
    window.resize(900, 700);
    // Pane and overlay need a common window, so that the toast lies over the list. Qt hides a
    // widget when its parent changes, and window.show() below brings the pane up again.
    pane->setParent(&window);
    ToastOverlay overlay(ToastCenter::shared(), &window);
    window.show();
    const QString id = idAt(0);
    hover(0);
    press(0, {}, actionPoint(0, 0));
    ASSERT_EQ(current(id).folder, MailFolder::archive);
    ASSERT_TRUE(overlay.isShowingToast());
    EXPECT_TRUE(overlay.actionButton()->isVisibleTo(&overlay));
    QTest::mouseClick(overlay.actionButton(), Qt::LeftButton);
    EXPECT_EQ(current(id).folder, MailFolder::inbox);
    // The toast leaves the centre at once, but the overlay takes a moment to disappear, so its
    // hiding is waited for.
    EXPECT_FALSE(ToastCenter::shared().current().has_value());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !overlay.isVisible(); }, 3000));
    // The window would delete its children when it goes out of scope, and the fixture would then
    // delete the pane a second time. Taking the pane out first leaves the fixture as its one
    // owner.
    pane->setParent(nullptr);
}

// An empty `account` means that all accounts are shown.
struct SubtitleCase {
    const char *name;
    MailFolder folder;
    int count;
    std::optional<QUuid> account;
    QString subtitle;
};

void PrintTo(const SubtitleCase &c, std::ostream *out)
{
    *out << c.name;
}

class ListSubtitle : public MessageListFixture, public testing::WithParamInterface<SubtitleCase> {};

TEST_P(ListSubtitle, CountsWithTheFoldersSuffix)
{
    const SubtitleCase &c = GetParam();
    // Fixes the number of days that the trash cases expect in their text.
    store.setTrashRetention(TrashRetentionPolicy::days30);
    showMessages(c.count, c.folder);
    store.selectAccount(c.account);
    // Chosen again after the account, so the case's folder is the one in force when the pane is
    // read.
    store.selectFolder(c.folder);
    settle();
    EXPECT_EQ(pane->subtitleLabel()->text(), c.subtitle);
    EXPECT_EQ(pane->titleLabel()->text(), store.listHeaderTitle());
}

// "1 message" is the only singular, with 0 and 3 taking the plural. Drafts name the account they
// are shown for: "All accounts" without a choice, "Me" for the fixture's account, and nothing for
// an id that no account has, where the count is 0 as well.
INSTANTIATE_TEST_SUITE_P(
    Folders, ListSubtitle,
    testing::Values(SubtitleCase{"one", MailFolder::archive, 1, std::nullopt, QStringLiteral("1 message")},
                    SubtitleCase{"oneInTrash", MailFolder::trash, 1, std::nullopt,
                                 QStringLiteral("1 message \u00B7 auto-deletes after 30 days")},
                    SubtitleCase{"none", MailFolder::sent, 0, std::nullopt, QStringLiteral("0 messages")},
                    SubtitleCase{"trash", MailFolder::trash, 3, std::nullopt,
                                 QStringLiteral("3 messages \u00B7 auto-deletes after 30 days")},
                    SubtitleCase{"drafts", MailFolder::drafts, 2, std::nullopt, QStringLiteral("2 messages \u00B7 All accounts")},
                    SubtitleCase{"draftsOfAccount", MailFolder::drafts, 2, actionAccount,
                                 QStringLiteral("2 messages \u00B7 Me")},
                    SubtitleCase{"draftsOfUnknownAccount", MailFolder::drafts, 2,
                                 QUuid::fromString(QStringLiteral("11111111-2222-4333-8444-555555555555")),
                                 QStringLiteral("0 messages")}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(MessageListFixture, TheInboxShowsTheFocusSwitchInPlaceOfTheTitle)
{
    showMessages(2);
    EXPECT_FALSE(pane->titleLabel()->isVisibleTo(pane.get()));
    // Both halves of the inbox are looked at, as the title must stay away in the focused one too.
    store.showFocused();
    settle();
    EXPECT_FALSE(pane->titleLabel()->isVisibleTo(pane.get()));
    store.selectFolder(MailFolder::archive);
    settle();
    EXPECT_TRUE(pane->titleLabel()->isVisibleTo(pane.get()));
}

// The header's subtitle never loses letters without a mark: where the pane is too narrow for it, it
// ends in an ellipsis after whole letters of its text; where there is room, it is whole.
TEST_F(MessageListFixture, TheSubtitleIsCutWithAnEllipsisOnlyWhereItHasNoRoom)
{
    showMessages(0, MailFolder::drafts);
    // With an account selected, the suffix would be that account's name and not the text expected
    // below.
    ASSERT_FALSE(store.selectedAccountId());
    const QString subtitle = pane->subtitleLabel()->text();
    ASSERT_TRUE(subtitle.endsWith(QStringLiteral(" · All accounts"))) << subtitle.toStdString();
    auto *line = qobject_cast<ElidedLabel *>(pane->subtitleLabel());
    ASSERT_NE(line, nullptr);
    // Which of these widths cut the text depends on the font of the machine, so the expectation is
    // worked out from the measured text and the room the label really has.
    for (const int width : {900, 460, 360, 300, 240}) {
        pane->resize(width, 720);
        // The layout gives the label its new width while events are handled; before that, its
        // rectangle is still the old one.
        QCoreApplication::processEvents();
        const QString shown = line->shownText();
        const int room = line->contentsRect().width();
        const int needed = line->fontMetrics().horizontalAdvance(subtitle);
        SCOPED_TRACE(QStringLiteral("%1 wide: \"%2\"").arg(width).arg(shown).toStdString());
        if (needed <= room) {
            EXPECT_EQ(shown, subtitle);
        } else {
            EXPECT_TRUE(shown.endsWith(QChar(0x2026)));
            // chopped(1) removes the ellipsis, and what is left must be the beginning of the full
            // text: "0 messages · A…" is good because the subtitle starts with "0 messages · A".
            EXPECT_TRUE(subtitle.startsWith(shown.chopped(1)));
        }
        // The label's right edge in the pane's coordinates; a label that kept its full width would
        // stick out of a narrow pane.
        EXPECT_LE(line->mapTo(pane.get(), QPoint(line->width(), 0)).x(), pane->width());
    }
    // The loop accepts either branch, so it would pass even if the text were never cut. These two
    // widths demand one result of each kind, and going back to 900 shows that a cut text becomes
    // whole again.
    pane->resize(900, 720);
    QCoreApplication::processEvents();
    EXPECT_EQ(line->shownText(), subtitle) << "a wide pane shows it whole";
    pane->resize(240, 720);
    QCoreApplication::processEvents();
    EXPECT_NE(line->shownText(), subtitle) << "a narrow pane has no room for it";
}

// `bucket` puts a bucket in view in place of the folder; `shown` holds the expected symbol, title
// and message.
struct EmptyCase {
    const char *name;
    MailFolder folder;
    QString search;
    bool bucket;
    std::optional<QString> error;
    MessageListTexts::EmptyState shown;
};

void PrintTo(const EmptyCase &c, std::ostream *out)
{
    *out << c.name;
}

class EmptyStates : public MessageListFixture, public testing::WithParamInterface<EmptyCase> {};

TEST_P(EmptyStates, NameWhyTheListIsEmpty)
{
    const EmptyCase &c = GetParam();
    showMessages(0);
    store.selectFolder(c.folder);
    if (c.bucket)
        store.setSelectedBucketSubId(QUuid::fromString(QStringLiteral("21111111-2222-4333-8444-555555555555")));
    store.setSearchQuery(c.search);
    store.setErrorMessage(c.error);
    settle();
    // The empty state is dereferenced below, so its absence has to end the test here.
    ASSERT_NE(pane->emptyState(), nullptr);
    EXPECT_FALSE(pane->list()->isVisibleTo(pane.get()));
    EXPECT_EQ(pane->shownEmptyState(), c.shown);
    EXPECT_EQ(pane->emptyState()->actionButton(), nullptr);
}

// Several cases fix which reason wins when two apply. A bucket hides a load error, and the mindful
// folder keeps its own text during a search. A search in a bucket shows the text for no matches
// but keeps the bucket's symbol.
INSTANTIATE_TEST_SUITE_P(
    Views, EmptyStates,
    testing::Values(
        EmptyCase{"inbox", MailFolder::inbox, {}, false, std::nullopt,
                  {QStringLiteral("tray.fill"), QStringLiteral("Inbox zero"), QStringLiteral("You're all caught up. Enjoy the calm.")}},
        EmptyCase{"sent", MailFolder::sent, {}, false, std::nullopt,
                  {QStringLiteral("tray.fill"), QStringLiteral("Sent"), QStringLiteral("Nothing in Sent right now.")}},
        EmptyCase{"search", MailFolder::inbox, QStringLiteral("zebra"), false, std::nullopt,
                  {QStringLiteral("tray.fill"), QStringLiteral("No matches"),
                   QStringLiteral("Try a different search term, or wait for server search to finish.")}},
        EmptyCase{"mindfulSearch", MailFolder::mindful, QStringLiteral("zebra"), false, std::nullopt,
                  {QStringLiteral("leaf.fill"), QStringLiteral("Davivov is empty"),
                   QStringLiteral("Drag an email from your inbox onto Davivov to save a copy here.")}},
        EmptyCase{"error", MailFolder::archive, {}, false, QStringLiteral("The server did not answer."),
                  {QStringLiteral("exclamationmark.triangle.fill"), QStringLiteral("Could not load mail"),
                   QStringLiteral("The server did not answer.")}},
        EmptyCase{"bucketWithError", MailFolder::inbox, {}, true, QStringLiteral("The server did not answer."),
                  {QStringLiteral("tray.2.fill"), QStringLiteral("Bucket is empty"),
                   QStringLiteral("Drag an email here or use Move to Bucket from the message list.")}},
        EmptyCase{"bucketSearch", MailFolder::inbox, QStringLiteral("zebra"), true, std::nullopt,
                  {QStringLiteral("tray.2.fill"), QStringLiteral("No matches"),
                   QStringLiteral("Try a different search term, or wait for server search to finish.")}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(MessageListFixture, SearchRowWritesTheQueryAndOffersToSaveIt)
{
    showMessages(3);
    EXPECT_FALSE(pane->button(QStringLiteral("saveSearch"))->isVisibleTo(pane.get()));
    QTest::keyClicks(pane->searchField()->editor(), QStringLiteral("About"));
    // The query reaches the store some time after the typing, so it is waited for and not read at
    // once.
    EXPECT_TRUE(QTest::qWaitFor([&] { return store.searchQuery() == QStringLiteral("About"); }, 2000));
    settle();
    EXPECT_TRUE(pane->button(QStringLiteral("saveSearch"))->isVisibleTo(pane.get()));
    EXPECT_FALSE(pane->serverSearchNotice()->isVisibleTo(pane.get()));
}

TEST_F(MessageListFixture, SwitchingMailboxReturnsToTheTopWhileNarrowingKeepsThePlace)
{
    // Enough rows to overflow a pane 720 points high; with a list that fits, there would be no
    // place to keep.
    showMessages(200);
    QScrollBar *bar = pane->list()->verticalScrollBar();
    bar->setValue(bar->maximum() / 2);
    const int middle = bar->value();
    ASSERT_GT(middle, 0);
    // A change that keeps the mailbox: rows are replaced and the place kept.
    store.updateMessage(store.messagePosition(idAt(150)), [](MailMessage &m) { m.folder = MailFolder::archive; });
    settle();
    EXPECT_EQ(bar->value(), middle);
    store.selectFolder(MailFolder::archive);
    // The pane has to see the archive in between. Without this call it would find the inbox before
    // and after, and have no switch to react to.
    settle();
    store.selectFolder(MailFolder::inbox);
    settle();
    EXPECT_EQ(bar->value(), 0);
}

TEST_F(MessageListFixture, HeaderMenuOffersMarkAllReadOnlyInInboxAndStarred)
{
    showMessages(2);
    // Builds the menu afresh on every call and writes separators as "-", so their places are
    // compared along with the titles. settle() is not called between the folders: the menu has to
    // follow the store as it is when it is made.
    auto titles = [this] {
        QStringList out;
        const std::unique_ptr<QMenu> menu = pane->makeHeaderMenu();
        for (const QAction *action : menu->actions())
            out.append(action->isSeparator() ? QStringLiteral("-") : action->text());
        return out;
    };
    const QStringList withMarkAll{QStringLiteral("Refresh"), QStringLiteral("Mark All Read"), QStringLiteral("-"),
                                  QStringLiteral("Settings\u2026")};
    EXPECT_EQ(titles(), withMarkAll);
    store.selectFolder(MailFolder::starred);
    EXPECT_EQ(titles(), withMarkAll);
    store.selectFolder(MailFolder::sent);
    EXPECT_EQ(titles(), (QStringList{QStringLiteral("Refresh"), QStringLiteral("-"), QStringLiteral("Settings\u2026")}));
}

TEST_F(MessageListFixture, RowSwitchesChangeTheStoresPreferences)
{
    showMessages(2);
    const MessageListDensity before = store.listDensity();
    pane->button(QStringLiteral("density"))->press();
    // Checks just that the density changes, whatever the next one is.
    EXPECT_NE(store.listDensity(), before);
    const bool titleOnly = store.titleOnlyList();
    pane->button(QStringLiteral("titleOnly"))->press();
    EXPECT_EQ(store.titleOnlyList(), !titleOnly);
    settle();
    // Worked out from the settings after both presses, so it is the height the rows should reach
    // and not the one they had.
    const int expected = MessageRowGeometry::rowHeight(store.listDensity(), store.titleOnlyList());
    // The view lays its rows out again on a later turn.
    EXPECT_TRUE(QTest::qWaitFor([&] { return pane->list()->rowRect(1).height() == expected; }, 5000))
        << pane->list()->rowRect(1).height() << " instead of " << expected;
    // Both preferences go back to the values read at the start, so the presses above leave no
    // lasting change.
    store.setTitleOnlyList(titleOnly);
    store.setListDensity(before);
}

} // namespace message_list_view_test
