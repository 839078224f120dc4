/*
 * Works the sidebar's buckets section with clicks, context menus, dialogs and drops over demo
 * mail, then checks the result in both the store and the rows. The fixture starts from the default
 * categories Daily, Life and Projects and replaces the clock that tells repeated clicks apart. A
 * menu blocks the test while it is open, so the click on its entry is queued before the menu is
 * asked for. Name dialogs and confirmations don't block: they are fetched from the section and
 * answered afterwards. Rows are mostly looked up again after a change, as collapsing, moving or
 * deleting can replace them.
 */
#include "views/sidebar/BucketsSidebarSection.h"
#include "ScreenshotCheck.h"
#include "views/sidebar/SidebarRows.h"
#include "views/sidebar/SidebarView.h"

#include "KeptSettings.h"
#include "TaskOutcome.h"

#include "core/model/MailDragTypes.h"
#include "core/store/BucketStore.h"
#include "core/store/DemoMailData.h"
#include "services/base/FeatureSettings.h"
#include "services/store/MailStore.h"
#include "theme/ThemePalette.h"
#include "views/kit/InAppDrag.h"
#include "views/kit/ViewEnvironment.h"

#include <gmock/gmock.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <memory>

namespace buckets_sidebar_section_test {

using namespace tavix;
using namespace tavix::test;
using testing::ElementsAre;

namespace {

const QString bucketsKey = QString::fromLatin1(BucketStore::key);
const QString demoOptInKey = QStringLiteral("tavixmail.demoOptIn");

// An untitled separator becomes "-", so the expected lists can show where the groups divide. A
// separator with a text keeps that text.
QStringList titlesOf(const QMenu &menu)
{
    QStringList titles;
    for (const QAction *action : menu.actions())
        titles.append(action->isSeparator() && action->text().isEmpty() ? QStringLiteral("-") : action->text());
    return titles;
}

// Once the popup opens, notes its entries and clicks the one titled `title` (none: closes it).
void clickMenuEntryWhenShown(QStringList *seen, const QString &title)
{
    // The timer fires on the next turn of an event loop, which is the one the menu runs while it
    // is open. So this has to be called before the menu is opened. If no menu is open by then, it
    // gives up and leaves `seen` as it was.
    QTimer::singleShot(0, [seen, title] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu)
            return;
        // The titles are noted before the click, since choosing an entry can close the menu and
        // change what it was built from.
        if (seen)
            *seen = titlesOf(*menu);
        for (QAction *action : menu->actions()) {
            if (!title.isEmpty() && action->text() == title) {
                QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
                return;
            }
        }
        // Also reached when no entry has the wanted title. Closing the menu lets the blocked
        // caller go on, and the test then fails on its own checks instead of hanging.
        menu->close();
    });
}

// A right-click on `widget` and a click on the entry titled `title` of the menu it opens.
QStringList chooseFromContextMenu(QWidget *widget, const QString &title)
{
    // The queued click writes to this local through a pointer. That works because sendEvent()
    // below returns only after the menu has closed.
    QStringList seen;
    clickMenuEntryWhenShown(&seen, title);
    const QPoint at(widget->width() / 2, widget->height() / 2);
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, widget->mapToGlobal(at));
    QApplication::sendEvent(widget, &event);
    return seen;
}

// Sends a drag over `target` and drops it; true when the drop was accepted.
bool dropOn(QWidget *target, const QString &text)
{
    // The events only point to this data, so it has to outlive both. It is made by InAppDrag
    // because the rows refuse plain text that doesn't come from the app.
    const std::unique_ptr<QMimeData> data(InAppDrag::mimeData(text));
    QDragEnterEvent enter(QPoint(10, 10), Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QDropEvent drop(QPointF(10, 10), Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    // The drop is sent even if the enter was refused, so a target has to turn down unsuitable text
    // in its drop handling as well.
    QApplication::sendEvent(target, &drop);
    return drop.isAccepted();
}

// Takes the text from the drag type itself, so the tests don't repeat its format.
QString categoryText(const QUuid &id)
{
    return BucketCategoryDrag::category(id).transferText();
}

// A store over the demo mail with the saved (here: default) categories, and the sidebar over it.
class BucketsFixture : public testing::Test {
protected:
    void SetUp() override
    {
        // Without a saved list, BucketStore::load() below gives the default categories, whose
        // order and names the tests count on.
        UserDefaults::standard().remove(bucketsKey);
        store = std::make_unique<MailStore>();
        store->enableDemoMode();
        store->setBucketCategories(BucketStore::load().categories);
        // The demo mail arrives some time after demo mode is switched on. Tests file messages by
        // id straight away, so set-up waits for the first one.
        ASSERT_TRUE(QTest::qWaitFor([this] { return store->message(demoId(0)).has_value(); }));
        openSidebar();
        // Replaced for the whole program and bound to this fixture, so TearDown() has to put the
        // old function back before the fixture is gone.
        InstantButton::uptime() = [this] { return now; };
    }

    void TearDown() override { InstantButton::uptime() = savedUptime; }

    // Also used for the second sidebar in the restart test. Events are processed so that the rows
    // have their sizes before a test aims at them.
    void openSidebar()
    {
        sidebar = std::make_unique<SidebarView>(*store, [this] { ++navigations; });
        sidebar->resize(280, 1400);
        sidebar->show();
        QCoreApplication::processEvents();
    }

    static QString demoId(int index) { return DemoMailData::messages().at(index).id; }
    BucketsSidebarSection *section() const { return sidebar->bucketsSection(); }
    // Refers into the store's list by current position. A move changes which category an index
    // means, and the reference shouldn't be kept across a change: take the id, or a copy, first.
    const BucketCategory &category(int index) const { return store->bucketCategories().at(index); }
    QStringList categoryNames() const
    {
        QStringList names;
        for (const BucketCategory &each : store->bucketCategories())
            names.append(each.name);
        return names;
    }
    BucketCategoryHeader *header(int index) const { return section()->categoryHeader(category(index).id); }
    // Null while the category is collapsed, as its sub-buckets then have no rows at all.
    BucketSubRow *subRow(int categoryIndex, int subIndex) const
    {
        return section()->subRow(category(categoryIndex).subBuckets.at(subIndex).id);
    }
    void clickRow(QWidget *row)
    {
        // Each click a second after the last, so none is taken for a repeat.
        now += 1;
        QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(30, row->height() / 2));
    }
    // Types into the open name dialog and presses its button.
    void answerDialog(const QString &typed, bool accept = true)
    {
        BucketNameDialog *dialog = section()->openDialog();
        ASSERT_NE(dialog, nullptr);
        // The rename dialogs open with the current name filled in, so it is erased first and
        // `typed` is all that the dialog gets.
        dialog->field()->selectAll();
        QTest::keyClick(dialog->field(), Qt::Key_Backspace);
        QTest::keyClicks(dialog->field(), typed);
        QTest::mouseClick(accept ? dialog->acceptButton() : dialog->cancelButton(), Qt::LeftButton);
        QCoreApplication::processEvents();
    }
    // The entry's click is queued before the button is pressed, for the same reason as in
    // chooseFromContextMenu(). "Custom category…" leaves a name dialog open, to be answered next.
    void openAddCategoryMenuAndChoose(const QString &title, QStringList *seen = nullptr)
    {
        clickMenuEntryWhenShown(seen, title);
        QTest::mouseClick(section()->addCategoryButton(), Qt::LeftButton);
        QCoreApplication::processEvents();
    }

    KeptSettings kept{bucketsKey, demoOptInKey};
    // The time the replaced uptime reports. Only clickRow() moves it on, so clicks sent directly
    // with QTest all happen at the same moment.
    double now = 5000;
    // Read when the fixture is constructed, before SetUp() replaces the function.
    std::function<double()> savedUptime = InstantButton::uptime();
    int navigations = 0;
    std::unique_ptr<MailStore> store;
    // Declared after the store and so destroyed before it, because the sidebar works on a
    // reference to that store.
    std::unique_ptr<SidebarView> sidebar;
};

} // namespace

TEST_F(BucketsFixture, CollapsingHidesTheSubBucketsAndTheOrderAndFlagsSurviveARestart)
{
    const QUuid daily = category(0).id;
    const QUuid life = category(1).id;
    const QUuid projects = category(2).id;
    // The section lists one entry for each of the three categories and one for each of their
    // sub-buckets.
    EXPECT_EQ(section()->entryIds().size(), 3 + category(0).subBuckets.size() + category(1).subBuckets.size()
                                                + category(2).subBuckets.size());
    EXPECT_EQ(section()->entryIds().first(), QStringLiteral("category-") + daily.toString(QUuid::WithoutBraces).toUpper());

    // The chevron collapses, the name expands again; the menu names what a click would do.
    BucketCategoryHeader *dailyHeader = header(0);
    QTest::mouseClick(dailyHeader, Qt::LeftButton, {}, dailyHeader->chevronRect().center());
    EXPECT_TRUE(category(0).isCollapsed);
    EXPECT_EQ(section()->subRow(category(0).subBuckets.first().id), nullptr);
    // An empty title matches no entry, so the menu is read and closed without choosing anything.
    // Index 3 is the entry that switches between "Collapse" and "Expand".
    QStringList seen = chooseFromContextMenu(header(0), QString());
    EXPECT_EQ(seen.at(3), QStringLiteral("Expand"));
    QTest::mouseClick(header(0), Qt::LeftButton, {}, header(0)->nameRect().center());
    EXPECT_FALSE(category(0).isCollapsed);

    // Life collapsed from its menu; Projects moved to the top from its menu; Daily dropped on Life.
    seen = chooseFromContextMenu(header(1), QStringLiteral("Collapse"));
    EXPECT_THAT(seen, ElementsAre(QStringLiteral("Rename \u201CLife\u201D\u2026"), QStringLiteral("Add sub-bucket\u2026"),
                                  QStringLiteral("Move to Top"), QStringLiteral("Collapse"), QStringLiteral("-"),
                                  QStringLiteral("Delete Category")));
    chooseFromContextMenu(header(2), QStringLiteral("Move to Top"));
    EXPECT_THAT(categoryNames(), ElementsAre("Projects", "Daily", "Life"));
    // Life and Projects are found by the ids taken at the start, since the move has shifted the
    // indexes. Projects is taken out of Projects, Daily, Life and put directly above Life, which
    // gives Daily, Projects, Life.
    EXPECT_TRUE(dropOn(section()->categoryHeader(life), categoryText(projects)));
    EXPECT_THAT(categoryNames(), ElementsAre("Daily", "Projects", "Life"));
    const QStringList shown = section()->entryIds();

    // A new store over the same folder starts from what was saved.
    sidebar.reset();
    store.reset();
    store = std::make_unique<MailStore>();
    // Unlike in SetUp(), no categories are handed to this store, so the order and the collapsed
    // state checked below can come only from what was saved.
    const auto started = start(store->bootstrap());
    ASSERT_TRUE(QTest::qWaitFor([&] { return started->done(); }, 20000));
    openSidebar();
    EXPECT_THAT(categoryNames(), ElementsAre("Daily", "Projects", "Life"));
    EXPECT_TRUE(category(2).isCollapsed);
    EXPECT_FALSE(category(0).isCollapsed);
    EXPECT_EQ(section()->entryIds(), shown);
    EXPECT_EQ(section()->subRow(store->bucketCategories().at(2).subBuckets.first().id), nullptr);
}

// One drop and what it should leave behind. `order` is the whole list afterwards, and `name`
// becomes part of the test's name, so it has to be unique and without spaces.
struct CategoryDropCase {
    const char *name;
    int dragged;          // index of the dragged category, or -1 for a foreign string
    QString foreign;      // dropped instead of a category
    int onto;
    bool accepted;
    QStringList order;
};

class CategoryDrop : public BucketsFixture, public testing::WithParamInterface<CategoryDropCase> {};

TEST_P(CategoryDrop, LandsDirectlyAboveTheHeaderItWasDroppedOn)
{
    const CategoryDropCase &c = GetParam();
    const QString text = c.dragged >= 0 ? categoryText(category(c.dragged).id) : c.foreign;
    EXPECT_EQ(dropOn(header(c.onto), text), c.accepted);
    EXPECT_EQ(categoryNames(), c.order);
    // The enter may have lit the header. The light has to be out after the drop, whether it was
    // taken or refused.
    EXPECT_EQ(section()->dropTargetCategoryId(), std::nullopt);
}

// A drop that changes nothing is still accepted. Daily dropped on Life is taken out, leaving Life,
// Projects, and goes back in above Life, so the order stays as it was. Projects dropped on Daily
// goes from index 2 to 0. Message and section texts are refused and move nothing.
INSTANTIATE_TEST_SUITE_P(
    Drops, CategoryDrop,
    testing::Values(
        CategoryDropCase{"OntoItself", 1, {}, 1, true, {"Daily", "Life", "Projects"}},
        CategoryDropCase{"OntoTheOneBelow", 0, {}, 1, true, {"Daily", "Life", "Projects"}},
        CategoryDropCase{"OntoOneFurtherUp", 2, {}, 0, true, {"Projects", "Daily", "Life"}},
        CategoryDropCase{"AMessage", -1, QStringLiteral("INBOX:42"), 0, false, {"Daily", "Life", "Projects"}},
        CategoryDropCase{"ASection", -1, QStringLiteral("folders"), 0, false, {"Daily", "Life", "Projects"}}),
    [](const testing::TestParamInfo<CategoryDropCase> &info) { return std::string(info.param.name); });

TEST_F(BucketsFixture, DroppedMessagesAreFiledOneAtATimeAndCounted)
{
    // Both rows are held through all the drops below: filing mail changes their counts but doesn't
    // replace them.
    BucketSubRow *work = subRow(1, 0);
    BucketSubRow *home = subRow(1, 1);
    // Only the first of several dragged messages is filed.
    EXPECT_TRUE(dropOn(work, demoId(0) + QLatin1Char('\n') + demoId(1)));
    EXPECT_EQ(store->message(demoId(0))->bucketSubId, work->subId());
    EXPECT_EQ(store->message(demoId(1))->bucketSubId, std::nullopt);
    EXPECT_TRUE(dropOn(work, demoId(1)));
    EXPECT_EQ(work->count(), 2);
    EXPECT_EQ(home->count(), 0);
    // Filed again elsewhere, it leaves the first sub-bucket.
    EXPECT_TRUE(dropOn(home, demoId(0)));
    // Message 0 has moved from Work to Home, so Work falls from 2 to 1 and Home rises from 0 to 1.
    // A message is in one sub-bucket at a time.
    EXPECT_EQ(work->count(), 1);
    EXPECT_EQ(home->count(), 1);
    // A category's id is taken and files nothing; plain text from another program is refused.
    EXPECT_TRUE(dropOn(home, categoryText(category(0).id)));
    EXPECT_EQ(home->count(), 1);
    // Carries a real message id, but only as plain text without the app's own drag data, so its
    // origin is the only thing that can get it refused.
    QMimeData foreign;
    foreign.setText(demoId(2));
    QDropEvent drop(QPointF(5, 5), Qt::MoveAction, &foreign, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(home, &drop);
    EXPECT_FALSE(drop.isAccepted());
    EXPECT_EQ(home->count(), 1);
}

TEST_F(BucketsFixture, OnlyTheRowLastEnteredIsHighlightedWhateverOrderTheEventsCome)
{
    // A quick move from one row to the next may bring the second row's enter before the first
    // row's leave, or after it; either way only the second stays lit.
    BucketSubRow *first = subRow(0, 0);
    BucketSubRow *second = subRow(0, 1);
    for (bool leaveFirst : {true, false}) {
        // A release counts only while the same row still holds the light. In the second round the
        // order is claim first, claim second, release first, and that late release must not put
        // out the second row.
        section()->claimSubDropTarget(first->subId());
        if (leaveFirst)
            section()->releaseSubDropTarget(first->subId());
        section()->claimSubDropTarget(second->subId());
        if (!leaveFirst)
            section()->releaseSubDropTarget(first->subId());
        EXPECT_EQ(section()->dropTargetSubId(), second->subId());
        section()->releaseSubDropTarget(second->subId());
        EXPECT_EQ(section()->dropTargetSubId(), std::nullopt);
    }
    // A drag over a row lights it, and the drop puts the light out.
    const std::unique_ptr<QMimeData> data(InAppDrag::mimeData(demoId(0)));
    // Sent by hand and not through dropOn(), because the highlight has to be checked between the
    // enter and the drop.
    QDragEnterEvent enter(QPoint(5, 5), Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(second, &enter);
    EXPECT_EQ(section()->dropTargetSubId(), second->subId());
    QDropEvent drop(QPointF(5, 5), Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(second, &drop);
    EXPECT_EQ(section()->dropTargetSubId(), std::nullopt);
}

TEST_F(BucketsFixture, ClickingASubBucketShowsItsMailEvenWhenAlreadySelected)
{
    BucketSubRow *work = subRow(1, 0);
    dropOn(work, demoId(0));
    clickRow(work);
    EXPECT_EQ(store->selectedBucketSubId(), work->subId());
    EXPECT_TRUE(work->isSelected());
    EXPECT_FALSE(sidebar->row(QStringLiteral("folder:inbox"))->look().selected);
    // Read after the first click, so the difference below comes from the second click alone.
    const int before = navigations;
    // With a message open, clicking the selected sub-bucket again has to close it and show the
    // list. If the row ignored clicks while selected, the message would stay open and no
    // navigation would be counted.
    store->selectMessage(demoId(0));
    clickRow(work);
    EXPECT_EQ(store->selectedMessageId(), std::nullopt);
    EXPECT_EQ(navigations, before + 1);
}

TEST_F(BucketsFixture, TheAddMenuAddsTemplatesAndNamedCategoriesAtTheBottom)
{
    QStringList seen;
    openAddCategoryMenuAndChoose(QStringLiteral("Daily"), &seen);
    EXPECT_THAT(seen, ElementsAre(QStringLiteral("New category"), QStringLiteral("Daily"), QStringLiteral("Life"),
                                  QStringLiteral("Projects"), QStringLiteral("Other"), QStringLiteral("-"),
                                  QStringLiteral("Custom category\u2026")));
    // A Daily category already exists, so the added one gets the next number in its name.
    EXPECT_EQ(categoryNames().last(), QStringLiteral("Daily 2"));

    openAddCategoryMenuAndChoose(QStringLiteral("Custom category\u2026"));
    BucketNameDialog *dialog = section()->openDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("New category"));
    EXPECT_EQ(dialog->field()->placeholderText(), QStringLiteral("Category name"));
    EXPECT_EQ(dialog->findChild<QLabel *>(QStringLiteral("message"))->text(),
              QStringLiteral("Adds an empty category at the bottom. Use \u201CAdd sub-bucket\u2026\u201D to fill it in, "
                             "then drag it wherever you like."));
    answerDialog(QStringLiteral("  Receipts  "));
    EXPECT_EQ(categoryNames().last(), QStringLiteral("Receipts"));
    EXPECT_TRUE(store->bucketCategories().last().subBuckets.isEmpty());

    // From the section header's own menu: a blank name, and one cancelled.
    chooseFromContextMenu(section()->header(), QStringLiteral("Custom category\u2026"));
    // A blank name still adds a category, under a default name. This differs from renaming and
    // from adding a sub-bucket, where a blank name changes nothing.
    answerDialog(QStringLiteral("   "));
    EXPECT_EQ(categoryNames().last(), QStringLiteral("New Category"));
    chooseFromContextMenu(section()->header(), QStringLiteral("Custom category\u2026"));
    answerDialog(QStringLiteral("Never"), false);
    // Three defaults plus "Daily 2", "Receipts" and "New Category" make six. The cancelled one
    // added nothing.
    EXPECT_EQ(categoryNames().size(), 6);
    // Custom categories count as Other.
    openAddCategoryMenuAndChoose(QStringLiteral("Other"));
    // "Receipts" and "New Category" are the two counted already, so this one is the third.
    EXPECT_EQ(categoryNames().last(), QStringLiteral("Other 3"));
}

TEST_F(BucketsFixture, RenamesAndAddsSubBucketsThroughTheirDialogs)
{
    const QUuid life = category(1).id;
    chooseFromContextMenu(subRow(1, 0), QStringLiteral("Rename \u201CWork\u201D\u2026"));
    BucketNameDialog *dialog = section()->openDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Rename folder"));
    EXPECT_EQ(dialog->findChild<QLabel *>(QStringLiteral("message"))->text(), QStringLiteral("New name for Work."));
    EXPECT_EQ(dialog->field()->text(), QStringLiteral("Work"));
    answerDialog(QStringLiteral("  Office  "));
    EXPECT_EQ(category(1).subBuckets.at(0).name, QStringLiteral("Office"));

    // A blank rename keeps the name; so does Escape.
    chooseFromContextMenu(header(1), QStringLiteral("Rename \u201CLife\u201D\u2026"));
    EXPECT_EQ(section()->openDialog()->windowTitle(), QStringLiteral("Rename category"));
    answerDialog(QStringLiteral("  "));
    chooseFromContextMenu(header(1), QStringLiteral("Rename \u201CLife\u201D\u2026"));
    // Typed straight into the field and then given up with Escape, so this text must not reach the
    // category. One check below covers both this and the blank rename.
    QTest::keyClicks(section()->openDialog()->field(), QStringLiteral("Other life"));
    QTest::keyClick(section()->openDialog()->field(), Qt::Key_Escape);
    QCoreApplication::processEvents();
    EXPECT_EQ(category(1).name, QStringLiteral("Life"));
    chooseFromContextMenu(header(1), QStringLiteral("Rename \u201CLife\u201D\u2026"));
    answerDialog(QStringLiteral("Home life"));
    EXPECT_EQ(category(1).name, QStringLiteral("Home life"));

    // Return adds the typed sub-bucket at the end; a blank one adds nothing.
    const qsizetype subs = category(1).subBuckets.size();
    chooseFromContextMenu(header(1), QStringLiteral("Add sub-bucket\u2026"));
    EXPECT_EQ(section()->openDialog()->windowTitle(), QStringLiteral("Add sub-bucket"));
    EXPECT_EQ(section()->openDialog()->field()->placeholderText(), QStringLiteral("Sub-bucket name"));
    // Uses the keyboard throughout, where answerDialog() presses the button. The spaces around the
    // name are trimmed here too.
    QTest::keyClicks(section()->openDialog()->field(), QStringLiteral(" Garden "));
    QTest::keyClick(section()->openDialog()->field(), Qt::Key_Return);
    QCoreApplication::processEvents();
    ASSERT_EQ(category(1).subBuckets.size(), subs + 1);
    EXPECT_EQ(category(1).subBuckets.last().name, QStringLiteral("Garden"));
    EXPECT_NE(section()->subRow(category(1).subBuckets.last().id), nullptr);
    chooseFromContextMenu(header(1), QStringLiteral("Add sub-bucket\u2026"));
    answerDialog(QStringLiteral("   "));
    EXPECT_EQ(category(1).subBuckets.size(), subs + 1);
    // Renaming and adding sub-buckets keep the category's id, which rows and drags use to find it.
    EXPECT_EQ(category(1).id, life);
}

TEST_F(BucketsFixture, DeletingAsksFirstNamingTheMailThatLosesItsBucket)
{
    // A copy, because its id and its number of sub-buckets are still needed after the category has
    // changed and been deleted.
    const BucketCategory life = category(1);
    // One message goes into each of two sub-buckets of Life. The question about the category has
    // to add them up to 2, while the one about "Money" speaks of a single message.
    dropOn(subRow(1, 0), demoId(0));
    dropOn(subRow(1, 2), demoId(1));
    const MailFolder folder = store->message(demoId(0))->folder;
    // Selects a sub-bucket that is deleted later with its category, so that the last check can
    // show the selection was dropped as well.
    clickRow(subRow(1, 0));

    chooseFromContextMenu(header(1), QStringLiteral("Delete Category"));
    QMessageBox *box = section()->openConfirmation();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), QStringLiteral("Delete the category \u201CLife\u201D?"));
    EXPECT_EQ(box->informativeText(), QStringLiteral("Its sub-buckets are deleted with it. The 2 messages filed there "
                                                     "lose their bucket and stay in their folders."));
    QTest::mouseClick(box->button(QMessageBox::Cancel), Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(category(1).id, life.id);

    chooseFromContextMenu(subRow(1, 2), QStringLiteral("Delete Sub-Bucket"));
    box = section()->openConfirmation();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), QStringLiteral("Delete the sub-bucket \u201CMoney\u201D?"));
    EXPECT_EQ(box->informativeText(),
              QStringLiteral("The one message filed there loses its bucket and stays in its folder."));
    // Picks the button that isn't Cancel, whichever comes first: index 1 if Cancel is at 0,
    // otherwise index 0. This relies on the box having just two buttons.
    QTest::mouseClick(box->buttons().at(box->buttons().indexOf(box->button(QMessageBox::Cancel)) == 0 ? 1 : 0),
                      Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(category(1).subBuckets.size(), life.subBuckets.size() - 1);
    EXPECT_EQ(store->message(demoId(1))->bucketSubId, std::nullopt);

    chooseFromContextMenu(header(1), QStringLiteral("Delete Category"));
    box = section()->openConfirmation();
    ASSERT_NE(box, nullptr);
    // Found by its text, which also checks that the button names what it will delete.
    for (QAbstractButton *button : box->buttons())
        if (button->text() == QStringLiteral("Delete Category"))
            QTest::mouseClick(button, Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_THAT(categoryNames(), ElementsAre("Daily", "Projects"));
    EXPECT_EQ(section()->categoryHeader(life.id), nullptr);
    // The message has lost its bucket but is still in the folder it had before. Deleting a
    // category never deletes mail.
    EXPECT_EQ(store->message(demoId(0))->bucketSubId, std::nullopt);
    EXPECT_EQ(store->message(demoId(0))->folder, folder);
    EXPECT_EQ(store->selectedBucketSubId(), std::nullopt);
}

TEST_F(BucketsFixture, TheSectionHeaderTakesTheOtherSectionsAboveItself)
{
    SidebarSectionHeader *header = sidebar->sectionHeader(QStringLiteral("buckets"));
    ASSERT_EQ(header, section()->header());
    // The header refuses its own section and a bare category id. It takes another section's name
    // and puts that section directly above the buckets.
    EXPECT_FALSE(dropOn(header, QStringLiteral("buckets")));
    EXPECT_FALSE(dropOn(header, category(0).id.toString(QUuid::WithoutBraces).toUpper()));
    EXPECT_TRUE(dropOn(header, QStringLiteral("folders")));
    EXPECT_THAT(store->sidebarSectionOrder(), ElementsAre(SidebarSection::tools, SidebarSection::folders,
                                                          SidebarSection::buckets));
    // The section outlives the rebuild the new order causes.
    EXPECT_EQ(sidebar->sectionHeader(QStringLiteral("buckets")), header);
    EXPECT_EQ(section()->addCategoryButton()->toolTip(), QStringLiteral("Add a bucket category"));
    // The section order isn't among the keys listed in `kept`, so it is set again here by hand.
    store->setSidebarSectionOrder({SidebarSection::folders, SidebarSection::tools, SidebarSection::buckets});
}

TEST_F(BucketsFixture, SavesScreenshotsOfTheSectionInBothAppearances)
{
    // Prepares one picture with several states: counts of 1 and 2, a selected sub-bucket, and
    // Projects collapsed beside two open categories.
    dropOn(subRow(0, 0), demoId(0));
    dropOn(subRow(1, 0), demoId(1));
    dropOn(subRow(1, 0), demoId(2));
    clickRow(subRow(1, 0));
    store->toggleBucketCategoryCollapsed(category(2).id);
    QDir().mkpath(QStringLiteral(TAVIX_SCREENSHOT_DIR));
    for (const auto &[name, palette] : {std::pair{QStringLiteral("light"), &ThemePalette::light()},
                                        std::pair{QStringLiteral("dark"), &ThemePalette::dark()}}) {
        // The palette is set on the whole sidebar, though only the section is drawn, and the tree
        // is repainted before the picture is taken so that no row keeps the colours of the round
        // before.
        ViewEnvironment::setPalette(sidebar.get(), *palette);
        ViewEnvironment::repaintTree(sidebar.get());
        QCoreApplication::processEvents();
        QWidget *shown = section();
        QPixmap shot(shown->size());
        // Rendering with DrawChildren alone leaves out the widget's window background. The picture
        // is filled with the opaque surface colour first, so that text contrast is measured
        // against a real background.
        shot.fill(withOpacity(palette->surface, 1));
        shown->render(&shot, QPoint(), QRegion(), QWidget::DrawChildren);
        const QString path = QStringLiteral(TAVIX_SCREENSHOT_DIR "/sidebar-buckets-") + name + QStringLiteral(".png");
        EXPECT_TRUE(shot.save(path)) << path.toStdString();
        // Gives both checks below one fixed pixel format without transparency, whatever format the
        // pixmap had.
        const QImage picture = shot.toImage().convertToFormat(QImage::Format_RGB32);
        EXPECT_TRUE(tavix::test::textContrastHolds(*shown, picture, tavix::test::ScreenshotLook{}.minimumContrast)) << name.toStdString();
        EXPECT_TRUE(tavix::test::noLightIslands(*shown, picture, *palette)) << name.toStdString();
    }
}

} // namespace buckets_sidebar_section_test
