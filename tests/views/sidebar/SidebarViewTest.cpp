/*
 * Drives the mail sidebar with mouse clicks, menu actions and hand-made drops, then checks what
 * changed in the store and how the rows look afterwards. Rows are addressed by string keys such as
 * "folder:sent", and menu actions by their position, separators included. The shared fixture fills
 * a store with demo mail before building the view over it, so counts and accounts come from that
 * data. The click clock and the question asked before an account is deleted are process-wide
 * hooks, so whoever replaces one must put it back.
 */
#include "views/sidebar/SidebarRows.h"
#include "views/sidebar/SidebarView.h"

#include "core/store/DemoMailData.h"
#include "services/base/FeatureSettings.h"
#include "services/store/MailStore.h"
#include "views/kit/InAppDrag.h"
#include "views/kit/ViewEnvironment.h"

#include <gmock/gmock.h>

#include <QAction>
#include <QMenu>
#include <QMimeData>
#include <QTest>
#include <QToolButton>

#include <memory>

namespace sidebar_view_test {

using namespace tavix;
using testing::ElementsAre;

namespace {

// Separators come out as "-", so a comparison also pins where they stand, and an index in this
// list is the same index in menu.actions().
QStringList titlesOf(const QMenu &menu)
{
    QStringList titles;
    for (const QAction *action : menu.actions())
        titles.append(action->isSeparator() ? QStringLiteral("-") : action->text());
    return titles;
}

// A store showing the demo mail, and the sidebar over it.
class SidebarFixture : public testing::Test {
protected:
    // Demo mode is switched on before the view is built, so the first rows are already made from
    // the demo accounts and mail.
    void SetUp() override
    {
        store = std::make_unique<MailStore>();
        store->enableDemoMode();
        sidebar = std::make_unique<SidebarView>(*store);
        sidebar->resize(260, 900);
        sidebar->show();
    }

    // A non-fatal check, because a function that returns a value cannot use ASSERT. An unknown key
    // fails the test and still returns null, which click() guards against.
    SidebarRow *row(const QString &key)
    {
        SidebarRow *found = sidebar->row(key);
        EXPECT_NE(found, nullptr) << key.toStdString();
        return found;
    }

    void click(const QString &key)
    {
        // Each click a second later, so no click is taken for a repeat of the one before.
        now += 1;
        // The hook captures this fixture and reads `now` at each call, so it must not outlive the
        // fixture. The first click happens at 1001, the second at 1002.
        InstantButton::uptime() = [this] { return now; };
        if (SidebarRow *r = row(key))
            QTest::mouseClick(r, Qt::LeftButton, {}, QPoint(20, r->height() / 2));
    }

    // Runs before the members are destroyed, so the clock never points at a dead fixture.
    void TearDown() override { InstantButton::uptime() = saved; }

    double now = 1000;
    // Taken while the fixture is constructed, before a click can replace the clock.
    std::function<double()> saved = InstantButton::uptime();
    std::unique_ptr<MailStore> store;
    // Declared after the store and therefore destroyed before it, since the view was built over
    // that store.
    std::unique_ptr<SidebarView> sidebar;
};

} // namespace

// One row and the store state expected after clicking it. `special` is empty for plain folders; a
// special view is expected together with the inbox folder.
struct NavigationCase {
    QString key;
    MailFolder folder;
    std::optional<TavixSpecialView> special;
};

// The fixture is already a testing::Test, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class SidebarNavigation : public SidebarFixture, public testing::WithParamInterface<NavigationCase> {};

TEST_P(SidebarNavigation, ClickingARowSelectsItInTheStoreAndHighlightsOnlyIt)
{
    const NavigationCase &c = GetParam();
    click(c.key);
    EXPECT_EQ(store->selectedFolder(), c.folder);
    EXPECT_EQ(store->specialView(), c.special);
    for (SidebarRow *r : sidebar->rows()) {
        // Account, tool and other rows are skipped, because a navigation case states no
        // expectation for them.
        if (r->key().startsWith(QStringLiteral("folder:")) || r->key().startsWith(QStringLiteral("special:"))) {
            // For "special:snoozed" the store's folder is the inbox, yet the "folder:inbox" row
            // must stay unlit, because only the clicked key may be selected.
            EXPECT_EQ(r->look().selected, r->key() == c.key) << r->key().toStdString();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SidebarNavigation,
    testing::Values(NavigationCase{QStringLiteral("folder:sent"), MailFolder::sent, std::nullopt},
                    NavigationCase{QStringLiteral("folder:trash"), MailFolder::trash, std::nullopt},
                    NavigationCase{QStringLiteral("folder:starred"), MailFolder::starred, std::nullopt},
                    NavigationCase{QStringLiteral("special:snoozed"), MailFolder::inbox, TavixSpecialView::snoozed},
                    NavigationCase{QStringLiteral("special:focused"), MailFolder::inbox, TavixSpecialView::focused},
                    NavigationCase{QStringLiteral("special:followUps"), MailFolder::inbox, TavixSpecialView::followUps}));

TEST_F(SidebarFixture, AccountsPeopleAndAllInboxesSwitchTheAccountFilter)
{
    const MailAccount second = DemoMailData::accounts().at(1);
    // Account rows are keyed by the id without braces; the default QUuid text has braces and would
    // find no row.
    const QString secondKey = QStringLiteral("account:") + second.id.toString(QUuid::WithoutBraces);
    click(secondKey);
    EXPECT_EQ(store->selectedAccountId(), second.id);
    EXPECT_TRUE(row(secondKey)->look().selected);
    EXPECT_FALSE(row(QStringLiteral("allInboxes"))->look().selected);

    click(QStringLiteral("people"));
    EXPECT_EQ(store->selectedFolder(), MailFolder::people);
    // People clears the account filter, yet All Inboxes must stay unlit below: an empty filter
    // alone is not enough to select that row.
    EXPECT_EQ(store->selectedAccountId(), std::nullopt);
    EXPECT_FALSE(row(QStringLiteral("allInboxes"))->look().selected);
    EXPECT_FALSE(row(secondKey)->look().selected);

    // Starts from People, so this click has to bring the folder back to the inbox as well.
    click(QStringLiteral("allInboxes"));
    EXPECT_EQ(store->selectedFolder(), MailFolder::inbox);
    EXPECT_TRUE(row(QStringLiteral("allInboxes"))->look().selected);
}

TEST_F(SidebarFixture, ToolRowsOpenTheirWindowsAndLeaveTheSelection)
{
    // Gives the tool clicks a known selection to leave alone; the last checks find it still in
    // place.
    click(QStringLiteral("folder:archive"));
    click(QStringLiteral("tool:outbox"));
    click(QStringLiteral("tool:subscriptions"));
    click(QStringLiteral("tool:attachments"));
    // The three flags are read only after all three clicks, so opening one window must not close
    // another.
    EXPECT_TRUE(store->showOutbox());
    EXPECT_TRUE(store->showSubscriptions());
    EXPECT_TRUE(store->showAttachmentHub());
    EXPECT_EQ(store->selectedFolder(), MailFolder::archive);
    EXPECT_FALSE(row(QStringLiteral("tool:outbox"))->look().selected);
    EXPECT_TRUE(row(QStringLiteral("folder:archive"))->look().selected);
}

TEST_F(SidebarFixture, ShowsTheStoresCountsAndHidesZeroes)
{
    // The badge is optional and compared with a plain count, so an absent badge would not equal 0.
    // The demo mail therefore has to contain unread messages and trash for a hidden zero not to
    // fail here.
    EXPECT_EQ(row(QStringLiteral("allInboxes"))->look().badge, store->unreadCount());
    EXPECT_EQ(row(QStringLiteral("folder:trash"))->look().badge, store->trashCount());
    EXPECT_TRUE(row(QStringLiteral("folder:trash"))->look().dangerBadge);
    EXPECT_EQ(row(QStringLiteral("folder:inbox"))->look().badge, std::nullopt);
    // One of the demo accounts is a Gmail account, so All Mail is listed.
    EXPECT_NE(sidebar->row(QStringLiteral("special:allMail")), nullptr);
    EXPECT_EQ(sidebar->mindfulZone()->isDropTarget(), false);
}

TEST_F(SidebarFixture, TheFolderMenuOffersMarkAllReadOnTheInboxOnly)
{
    const auto inbox = row(QStringLiteral("folder:inbox"))->makeContextMenu();
    EXPECT_THAT(titlesOf(*inbox), ElementsAre(QStringLiteral("Open Inbox"), QStringLiteral("Mark All Read"),
                                              QStringLiteral("Refresh"), QStringLiteral("-"), QStringLiteral("Settings…")));
    const auto trash = row(QStringLiteral("folder:trash"))->makeContextMenu();
    EXPECT_THAT(titlesOf(*trash), ElementsAre(QStringLiteral("Open Trash"), QStringLiteral("Refresh"), QStringLiteral("-"),
                                              QStringLiteral("Settings…")));
    // Leaves the plain inbox first, so the checks below can tell that Mark All Read also navigates
    // back to it.
    click(QStringLiteral("special:snoozed"));
    // Position 1 is Mark All Read. The menu was made before the click on Snoozed and has to work
    // after it.
    inbox->actions().at(1)->trigger();
    EXPECT_EQ(store->specialView(), std::nullopt);
    EXPECT_EQ(store->selectedFolder(), MailFolder::inbox);
    EXPECT_EQ(store->unreadCount(), 0);
}

TEST_F(SidebarFixture, DemoAccountMenusHoldOnlyOpenInbox)
{
    const MailAccount first = DemoMailData::accounts().at(0);
    const auto menu = row(QStringLiteral("account:") + first.id.toString(QUuid::WithoutBraces))->makeContextMenu();
    EXPECT_THAT(titlesOf(*menu), ElementsAre(QStringLiteral("Open Inbox")));
    const auto all = row(QStringLiteral("allInboxes"))->makeContextMenu();
    EXPECT_THAT(titlesOf(*all), ElementsAre(QStringLiteral("Open All Inboxes"), QStringLiteral("Refresh"), QStringLiteral("-"),
                                            QStringLiteral("Add Account…"), QStringLiteral("Settings…")));
    // Position 3 is Add Account…, as the separator takes position 2.
    all->actions().at(3)->trigger();
    EXPECT_TRUE(store->showAddAccount());
}

// Builds its own store without demo mode, because demo accounts get the one-entry menu checked
// above.
TEST(SidebarAccounts, ARealAccountsMenuMarksItsColourAndAsksBeforeDeleting)
{
    MailStore store;
    MailAccount account;
    account.id = QUuid::createUuid();
    account.email = QStringLiteral("ada@example.org");
    account.displayName = QStringLiteral("Ada");
    // Lies past the six colours listed below; the menu must still come up with exactly those six.
    account.colorIndex = 7;
    store.setAccounts({account});
    SidebarView sidebar(store);
    const auto menu = sidebar.row(QStringLiteral("account:") + account.id.toString(QUuid::WithoutBraces))->makeContextMenu();
    EXPECT_THAT(titlesOf(*menu), ElementsAre(QStringLiteral("Open Inbox"), QStringLiteral("Refresh Account"),
                                             QStringLiteral("Color"), QStringLiteral("Account Settings…"), QStringLiteral("-"),
                                             QStringLiteral("Delete Account")));
    EXPECT_THAT(titlesOf(*menu->actions().at(2)->menu()),
                ElementsAre(QStringLiteral("Blue"), QStringLiteral("Sky"), QStringLiteral("Green"), QStringLiteral("Gold"),
                            QStringLiteral("Red"), QStringLiteral("Orange")));

    QStringList asked;
    const auto saved = SidebarView::confirmAccountDeletion();
    // Records the name it is asked about and answers no, so the account has to survive.
    SidebarView::confirmAccountDeletion() = [&](const QString &name) {
        asked.append(name);
        return false;
    };
    // Position 5 is Delete Account, after the separator at 4. The question must be asked before
    // trigger() returns, since the hook is put back right afterwards.
    menu->actions().at(5)->trigger();
    // Restored at once because the replacement refers to `asked`, a local of this test.
    SidebarView::confirmAccountDeletion() = saved;
    EXPECT_THAT(asked, ElementsAre(QStringLiteral("Ada")));
    EXPECT_EQ(store.accounts().size(), 1);

    menu->actions().at(3)->trigger();
    EXPECT_EQ(store.accountSettingsId(), account.id);
}

TEST_F(SidebarFixture, SectionsFollowTheStoredOrder)
{
    // Returns the tops in the fixed order folders, tools, buckets, whatever the order on screen.
    // Mapping to the sidebar puts all three in one coordinate system.
    const auto headerOrder = [this] {
        QList<int> positions;
        for (const QString &name : {QStringLiteral("folders"), QStringLiteral("tools"), QStringLiteral("buckets")})
            positions.append(sidebar->sectionHeader(name)->mapTo(sidebar.get(), QPoint()).y());
        return positions;
    };
    store->setSidebarSectionOrder({SidebarSection::buckets, SidebarSection::folders, SidebarSection::tools});
    // Lets pending events run before the layout is measured, so the positions belong to the new
    // order.
    QTest::qWait(0);
    sidebar->adjustSize();
    QCoreApplication::processEvents();
    const QList<int> y = headerOrder();
    // Index 2 is buckets, 0 is folders and 1 is tools, so the two checks together read buckets,
    // folders, tools from top to bottom.
    EXPECT_LT(y[2], y[0]);
    EXPECT_LT(y[0], y[1]);
}

TEST_F(SidebarFixture, TextSizeScalesEveryRow)
{
    store->setSidebarTextSize(SidebarTextSize::xlarge);
    // The row is looked up again after each change, since a preference change rebuilds the rows
    // and an earlier pointer would be stale.
    EXPECT_DOUBLE_EQ(ViewEnvironment::sidebarFontScale(row(QStringLiteral("folder:inbox"))), 1.35);
    store->setSidebarTextSize(SidebarTextSize::small);
    EXPECT_DOUBLE_EQ(ViewEnvironment::sidebarFontScale(row(QStringLiteral("folder:inbox"))), 0.9);
}

TEST_F(SidebarFixture, AppearanceButtonNamesTheChoice)
{
    store->setAppearance(AppAppearance::dark);
    EXPECT_EQ(sidebar->appearanceButton()->toolTip(), QStringLiteral("Appearance: Dark"));
    // Starting from dark makes the switch visible: the third entry must turn the store to light.
    sidebar->appearanceButton()->menu()->actions().at(2)->trigger();
    EXPECT_EQ(store->appearance(), AppAppearance::light);
}

namespace {

// Sends a drag over `target` and drops it; true when the drop was accepted.
bool dropOn(QWidget *target, const QMimeData &data, bool *highlightedWhileOver = nullptr,
            const std::function<bool()> &highlight = {})
{
    // Both events go straight to the widget, with no real drag running, so the outcome depends on
    // the widget and the data alone.
    QDragEnterEvent enter(QPoint(10, 10), Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &enter);
    // Read between the two events, because the highlight is expected to be gone once the drop is
    // done.
    if (highlightedWhileOver && highlight)
        *highlightedWhileOver = highlight();
    // Sent even when the enter event was refused; only the drop's own answer is returned.
    QDropEvent drop(QPointF(10, 10), Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &drop);
    return drop.isAccepted();
}

} // namespace

TEST_F(SidebarFixture, FolderRowsTakeOnlyMessagesDraggedInsideTheApplication)
{
    SidebarRow *archive = row(QStringLiteral("folder:archive"));
    // mimeData() hands back a bare pointer, which the test owns and reuses for both accepted
    // drops.
    const std::unique_ptr<QMimeData> ours(InAppDrag::mimeData(DemoMailData::messages().first().id));
    bool lit = false;
    EXPECT_TRUE(dropOn(archive, *ours, &lit, [archive] { return archive->isDropTarget(); }));
    EXPECT_TRUE(lit);
    EXPECT_FALSE(archive->isDropTarget());

    QMimeData foreign;
    // Carries the same message id as plain text, so a refusal shows that the id alone does not
    // make a drag one of the application's own.
    foreign.setText(DemoMailData::messages().first().id);
    EXPECT_FALSE(dropOn(archive, foreign));
    EXPECT_FALSE(dropOn(sidebar->mindfulZone(), foreign));
    EXPECT_TRUE(dropOn(sidebar->mindfulZone(), *ours));
    // Special rows take no drops at all.
    EXPECT_FALSE(row(QStringLiteral("special:snoozed"))->acceptDrops());
}

// A payload dropped on one header. `move` holds the moved section, then the one it goes above;
// empty means the drop is refused and no move is reported.
struct SectionDropCase {
    QString dropped;
    SidebarSection onto;
    std::optional<std::pair<SidebarSection, SidebarSection>> move;
};

class SectionHeaderDrop : public testing::TestWithParam<SectionDropCase> {};

TEST_P(SectionHeaderDrop, MovesTheNamedSectionAboveTheTargetOrRefuses)
{
    const SectionDropCase &c = GetParam();
    std::optional<std::pair<SidebarSection, SidebarSection>> moved;
    // A header by itself is enough here: the callback only records its arguments, and `moved`
    // stays empty if it is never called.
    SidebarSectionHeader header(QStringLiteral("Header"), c.onto,
                                [&](SidebarSection m, SidebarSection above) { moved = std::pair{m, above}; });
    const std::unique_ptr<QMimeData> data(InAppDrag::mimeData(c.dropped));
    bool lit = false;
    const bool accepted = dropOn(&header, *data, &lit, [&] { return header.isTargeted(); });
    // Expected for refused payloads too: the header lights up for the drag, and the text is judged
    // at the drop.
    EXPECT_TRUE(lit);
    EXPECT_FALSE(header.isTargeted());
    EXPECT_EQ(accepted, c.move.has_value());
    EXPECT_EQ(moved, c.move);
}

// "tools\nfolders" counts as tools, its first line. A section dropped on itself, a name in the
// wrong case ("Tools") and text naming no section are all refused.
INSTANTIATE_TEST_SUITE_P(
    Drops, SectionHeaderDrop,
    testing::Values(
        SectionDropCase{QStringLiteral("buckets"), SidebarSection::folders, std::pair{SidebarSection::buckets, SidebarSection::folders}},
        SectionDropCase{QStringLiteral("tools"), SidebarSection::folders, std::pair{SidebarSection::tools, SidebarSection::folders}},
        SectionDropCase{QStringLiteral("tools\nfolders"), SidebarSection::buckets, std::pair{SidebarSection::tools, SidebarSection::buckets}},
        SectionDropCase{QStringLiteral("folders"), SidebarSection::folders, std::nullopt},
        SectionDropCase{QStringLiteral("Tools"), SidebarSection::folders, std::nullopt},
        SectionDropCase{QStringLiteral("INBOX:42"), SidebarSection::tools, std::nullopt}));

TEST_F(SidebarFixture, RebuiltRowsKeepTheirHeightAndScrollWhenTheSidebarIsShort)
{
    // Too short for all the rows, so a layout that squeezed them to fit would show up in the
    // heights below.
    sidebar->resize(260, 500);
    QCoreApplication::processEvents();
    // A preference change builds every row again; the first frame after it must already be whole.
    store->setSidebarTextSize(SidebarTextSize::large);
    QCoreApplication::processEvents();
    for (SidebarRow *r : sidebar->rows())
        EXPECT_EQ(r->height(), r->sizeHint().height()) << r->key().toStdString();
    const QWidget *content = sidebar->rows().first()->parentWidget();
    // The rows' parent must be taller than the widget around it, which leaves something to scroll.
    EXPECT_GT(content->height(), content->parentWidget()->height());
}

} // namespace sidebar_view_test
