// The Rules page used as a person would: rules made, edited and deleted by clicks and typing,
// each change in the stored list at once, "Run now" acting on the store's inbox, and the bucket
// menu built from the sidebar's categories.
#include "views/settings/RulesEditorView.h"
#include "ScreenshotCheck.h"
#include "views/kit/ViewEnvironment.h"

#include "../../support/ActionStore.h"
#include "../../support/KeptSettings.h"
#include "services/features/FeatureEngine.h"
#include "views/settings/AppSettingsSheet.h"

#include <gmock/gmock.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QScopeGuard>
#include <QTest>

namespace rules_editor_view_test {

using namespace tavix;
using namespace tavix::test;
using testing::ElementsAre;

namespace {

// Fixed ids for the sub-buckets. The tests give both team and homeTeam the title "Team", so only
// the id and the category tell them apart.
const QUuid clients = QUuid::fromString(QStringLiteral("11111111-2345-4678-89AB-CDEF01234567"));
const QUuid team = QUuid::fromString(QStringLiteral("22222222-2345-4678-89AB-CDEF01234567"));
const QUuid homeTeam = QUuid::fromString(QStringLiteral("33333333-2345-4678-89AB-CDEF01234567"));

// Deferred deletions are not delivered by processEvents() here, so they are sent in between.
// Without that, findChild() could still return a widget that the page has already let go.
void settle()
{
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

// Takes any widget, not just buttons, because retype() also clicks into line edits. A failed
// ASSERT leaves this helper only, so the calling test goes on.
void click(QWidget *widget)
{
    ASSERT_NE(widget, nullptr);
    ASSERT_TRUE(widget->isVisible()) << widget->objectName().toStdString();
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
    settle();
}

// Clicks into a field and replaces its text by typing.
void retype(QLineEdit *field, const QString &text)
{
    click(field);
    // Selects the whole text so that one Backspace empties the field, whatever its length or the
    // cursor's position.
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClicks(field, text);
}

// Picks the entry of a closed menu with the arrow keys, as a person tabbing through the card.
void choose(QComboBox *menu, const QString &entry)
{
    ASSERT_NE(menu, nullptr);
    menu->setFocus();
    const int target = menu->findText(entry);
    // An unknown entry gives -1, and the Up loop below would then never end, because the index
    // stops at 0.
    ASSERT_GE(target, 0) << entry.toStdString();
    // With no current entry, Home goes to the first one, and the loops count on from there.
    if (menu->currentIndex() < 0)
        QTest::keyClick(menu, Qt::Key_Home);
    while (menu->currentIndex() < target)
        QTest::keyClick(menu, Qt::Key_Down);
    while (menu->currentIndex() > target)
        QTest::keyClick(menu, Qt::Key_Up);
    settle();
}

// Searches inside one card only, since every card uses the same object names. Returns null when
// the card has no such control, which is how the tests see that the bucket menu is absent.
template <typename T>
T *in(QWidget *card, const char *name)
{
    return card->findChild<T *>(QString::fromLatin1(name));
}

// The category gets a random id because nothing here refers to it: a rule points to a sub-bucket,
// whose id the caller supplies.
BucketCategory category(const QString &name, QList<BucketSubItem> subs)
{
    return BucketCategory::make({.id = QUuid::createUuid(), .name = name, .subBuckets = std::move(subs)});
}

// The store belongs to the base class, so it outlives the sheet, which is a member of this class.
// The editor pointer belongs to the sheet and is valid only until the sheet is replaced or reset.
class RulesPage : public ActionStoreTest {
protected:
    RulesEditorView &open()
    {
        sheet = std::make_unique<AppSettingsSheet>(store);
        sheet->show();
        click(sheet->pageButton(SettingsPage::rules));
        // Looked up again on each opening, because the editor of the previous sheet was deleted
        // with it.
        editor = sheet->findChild<RulesEditorView *>();
        EXPECT_NE(editor, nullptr);
        return *editor;
    }
    // Asks the editor for its cards on each call, so the index refers to the list as it is now. An
    // index past the end gives null.
    QWidget *card(int index) const
    {
        const QList<QWidget *> cards = editor->cards();
        return index < cards.size() ? cards[index] : nullptr;
    }
    bool noRulesShown() const
    {
        const auto *label = sheet->findChild<QLabel *>(QStringLiteral("noRules"));
        // A label that doesn't exist and one that is hidden both count as not shown.
        return label && label->isVisible();
    }

    const KeptSettings kept{appearanceSetting};
    std::unique_ptr<AppSettingsSheet> sheet;
    RulesEditorView *editor = nullptr;
};

} // namespace

TEST_F(RulesPage, ARuleMadeByClicksAndTypingIsStoredAtOnceAndRunNowFilesTheMatchingMail)
{
    // The second mail has "shop" before the @ and the third has it after, so a "contains" rule
    // must match both. The first keeps its default sender and must stay untouched.
    store.setMessages({mail(1), mail(2, MailFolder::inbox, [](MailMessage &m) { m.fromEmail = QStringLiteral("shop@store.test"); }),
                       mail(3, MailFolder::inbox, [](MailMessage &m) { m.fromEmail = QStringLiteral("orders@shop.test"); })});
    open();
    EXPECT_TRUE(noRulesShown());
    // With no rules there is nothing to run.
    EXPECT_FALSE(editor->runNowButton()->isEnabled());

    click(editor->addRuleButton());
    ASSERT_EQ(editor->cards().size(), 1);
    EXPECT_FALSE(noRulesShown());
    EXPECT_TRUE(editor->runNowButton()->isEnabled());
    ASSERT_EQ(RuleStore::load().size(), 1);
    const MailRule made = RuleStore::load().first();
    EXPECT_EQ(made.name, "New rule");
    EXPECT_EQ(made.field, RuleField::sender);
    EXPECT_EQ(made.op, RuleOp::contains);
    EXPECT_TRUE(made.value.isEmpty());
    // A new rule does nothing until an action is ticked, so adding one can't move mail by itself.
    EXPECT_FALSE(made.hasAction());
    EXPECT_TRUE(made.enabled);

    // Each letter is stored as it is typed.
    retype(in<QLineEdit>(card(0), "ruleName"), QStringLiteral("S"));
    EXPECT_EQ(RuleStore::load().first().name, "S");
    // Types on without clicking into the field again. The text becomes "Sh" only if storing the
    // "S" left the field, its focus and its cursor in place.
    QTest::keyClicks(in<QLineEdit>(card(0), "ruleName"), QStringLiteral("h"));
    EXPECT_EQ(RuleStore::load().first().name, "Sh");
    retype(in<QLineEdit>(card(0), "ruleValue"), QStringLiteral("shop"));
    click(in<QCheckBox>(card(0), "ruleArchive"));
    click(in<QCheckBox>(card(0), "ruleMarkRead"));
    const MailRule typed = RuleStore::load().first();
    EXPECT_EQ(typed.value, "shop");
    EXPECT_TRUE(typed.archive);
    EXPECT_TRUE(typed.markRead);
    EXPECT_FALSE(typed.star);
    // The store's own list and the stored one have to stay equal after each edit.
    EXPECT_EQ(store.mailRules(), RuleStore::load());
    // Editing kept the card and the keyboard where they were.
    EXPECT_EQ(editor->cards().size(), 1);

    click(editor->runNowButton());
    EXPECT_EQ(toastText(), "Rules applied");
    // The rule archives and marks as read, so a matching mail must show both effects, and any
    // other must still be unread in the inbox.
    for (const MailMessage &m : store.messages()) {
        const bool fromShop = m.fromEmail.contains(QStringLiteral("shop"));
        EXPECT_EQ(m.folder, fromShop ? MailFolder::archive : MailFolder::inbox) << m.fromEmail.toStdString();
        EXPECT_EQ(m.unread, !fromShop) << m.fromEmail.toStdString();
    }

    // A new store over the same settings shows the rule as it was left.
    sheet.reset();
    MailStore restarted{nullptr};
    // The sheet is a member and would outlive the local store it now shows. Declared after that
    // store, this guard runs before the store is destroyed, also when an ASSERT below returns
    // early.
    const auto closeFirst = qScopeGuard([this] { sheet.reset(); });
    restarted.setMailRules(RuleStore::load());
    sheet = std::make_unique<AppSettingsSheet>(restarted);
    sheet->show();
    click(sheet->pageButton(SettingsPage::rules));
    editor = sheet->findChild<RulesEditorView *>();
    ASSERT_NE(editor, nullptr);
    ASSERT_EQ(editor->cards().size(), 1);
    EXPECT_EQ(in<QLineEdit>(card(0), "ruleName")->text(), "Sh");
    EXPECT_EQ(in<QLineEdit>(card(0), "ruleValue")->text(), "shop");
    EXPECT_TRUE(in<QCheckBox>(card(0), "ruleArchive")->isChecked());
}

TEST_F(RulesPage, MenusStoreTheirChoicesAndTheBucketMenuFollowsTheCategories)
{
    // An id that no category ever contains, as if its sub-bucket had been deleted after the rule
    // was made.
    const QUuid gone = QUuid::createUuid();
    store.setMailRules({RulesEditorView::newRule(), [&] {
                            MailRule r = RulesEditorView::newRule();
                            r.bucketSubId = gone;
                            return r;
                        }()});
    open();
    // Without sub-buckets there is nothing to offer.
    EXPECT_EQ(in<QComboBox>(card(0), "ruleBucket"), nullptr);
    // A category without sub-buckets adds no entry, so the menu still doesn't appear.
    store.setBucketCategories({category(QStringLiteral("Empty"), {})});
    settle();
    EXPECT_EQ(in<QComboBox>(card(0), "ruleBucket"), nullptr);

    // The sheet is already open, so the menu has to appear on its cards without reopening the
    // page.
    store.setBucketCategories({category(QStringLiteral("Work"), {{clients, QStringLiteral("Clients")}, {team, QStringLiteral("Team")}}),
                               category(QStringLiteral("Empty"), {}),
                               category(QStringLiteral("Home"), {{homeTeam, QStringLiteral("Team")}})});
    settle();
    QComboBox *bucket = in<QComboBox>(card(0), "ruleBucket");
    ASSERT_NE(bucket, nullptr);
    QStringList entries;
    for (int i = 0; i < bucket->count(); ++i)
        entries.append(bucket->itemText(i));
    // Each entry names the category before the sub-bucket, which keeps the two teams apart. The
    // empty category is skipped, and "None" comes first.
    EXPECT_THAT(entries, ElementsAre("None", "Work \u203A Clients", "Work \u203A Team", "Home \u203A Team"));
    EXPECT_EQ(bucket->currentText(), "None");
    // A sub-bucket that no longer exists shows no entry and stays stored until another is chosen.
    EXPECT_EQ(in<QComboBox>(card(1), "ruleBucket")->currentIndex(), -1);
    // Changes a different field of the rule, to show that saving it doesn't overwrite the missing
    // bucket with the menu's empty choice.
    click(in<QCheckBox>(card(1), "ruleStar"));
    EXPECT_EQ(RuleStore::load()[1].bucketSubId, gone);

    // Both teams share a title, so storing homeTeam here shows that the entry's id is used and not
    // its name.
    choose(bucket, QStringLiteral("Home \u203A Team"));
    EXPECT_EQ(RuleStore::load()[0].bucketSubId, homeTeam);
    choose(bucket, QStringLiteral("None"));
    // "None" clears the id altogether instead of storing an empty one.
    EXPECT_EQ(RuleStore::load()[0].bucketSubId, std::nullopt);
    choose(in<QComboBox>(card(0), "ruleField"), QStringLiteral("To"));
    choose(in<QComboBox>(card(0), "ruleOp"), QStringLiteral("is exactly"));
    EXPECT_EQ(RuleStore::load()[0].field, RuleField::recipient);
    EXPECT_EQ(RuleStore::load()[0].op, RuleOp::equals);
    EXPECT_EQ(store.mailRules(), RuleStore::load());
}

TEST_F(RulesPage, TheToggleTurnsARuleOffAndTheTrashRemovesItAtOnce)
{
    open();
    click(editor->addRuleButton());
    click(editor->addRuleButton());
    ASSERT_EQ(editor->cards().size(), 2);
    // A copy taken before any change, so the ids can be compared after one rule is gone.
    const QList<MailRule> two = RuleStore::load();
    ASSERT_EQ(two.size(), 2);
    EXPECT_NE(two[0].id, two[1].id);

    click(in<QCheckBox>(card(0), "ruleEnabled"));
    EXPECT_FALSE(RuleStore::load()[0].enabled);
    // Turning a rule off keeps its card; only the trash removes it.
    EXPECT_EQ(editor->cards().size(), 2);

    click(in<QAbstractButton>(card(0), "deleteRule"));
    ASSERT_EQ(editor->cards().size(), 1);
    EXPECT_EQ(RuleStore::load().size(), 1);
    // The second rule is the one left, so the click removed the rule of its own card.
    EXPECT_EQ(RuleStore::load()[0].id, two[1].id);
    // The remaining rule has moved up, so it is now card 0.
    click(in<QAbstractButton>(card(0), "deleteRule"));
    EXPECT_TRUE(RuleStore::load().isEmpty());
    EXPECT_TRUE(editor->cards().isEmpty());
    EXPECT_TRUE(noRulesShown());
    EXPECT_FALSE(editor->runNowButton()->isEnabled());
}

TEST_F(RulesPage, SavesScreenshotsInBothAppearances)
{
    store.setBucketCategories({category(QStringLiteral("Work"), {{clients, QStringLiteral("Clients")}})});
    MailRule rule = RulesEditorView::newRule();
    rule.name = QStringLiteral("Receipts");
    rule.value = QStringLiteral("receipts@");
    rule.markRead = true;
    // The same id as in the category above, so the menu shows an entry instead of no choice.
    rule.bucketSubId = clients;
    // One filled rule and one fresh rule, so the picture shows both kinds of card.
    store.setMailRules({rule, RulesEditorView::newRule()});
    QDir().mkpath(QStringLiteral(TAVIX_SCREENSHOT_DIR));
    for (AppAppearance appearance : {AppAppearance::light, AppAppearance::dark}) {
        store.setAppearance(appearance);
        // A new sheet for each appearance, built after the store has switched to it.
        open();
        // Gives the new sheet time to lay out and paint before it is captured.
        QTest::qWait(100);
        const QString path = QStringLiteral(TAVIX_SCREENSHOT_DIR "/settings-rules-") + rawValue(appearance) + QStringLiteral(".png");
        EXPECT_TRUE(tavix::test::saveCheckedScreenshot(*sheet, path, tavix::ViewEnvironment::palette(&*sheet)));
    }
    sheet.reset();
}

} // namespace rules_editor_view_test
