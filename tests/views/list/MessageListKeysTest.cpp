// The single keys of the focused message list over the demo mail: each key's store operation, the
// keys left alone, and the search field keeping what is typed into it.
#include "views/list/MessageListKeys.h"

#include "KeptSettings.h"

#include "services/store/MailStore.h"
#include "views/kit/InputControls.h"
#include "views/list/MessageListModel.h"
#include "views/list/MessageListView.h"

#include <gmock/gmock.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTest>

#include <memory>

namespace message_list_keys_test {

using namespace tavix;

namespace {

// What a key press is expected to change, on the messages of `targets` (rows of the list as it
// stood before the press).
enum class Outcome { select, trash, archive, star, read, reply, nothing };

// Both markers are negative so they can't clash with a real row. This one must be tested for
// before any lookup in `ids`.
constexpr int none = -1;
// Stands for the end of the list because the table is built before the demo inbox has been loaded;
// row() turns it into an index, such as 11 for 12 messages.
constexpr int lastRow = -2;

// One line of the table below. Key and text are kept apart because they can disagree: "\x7f" comes
// once with Key_unknown and once with Key_Delete, and the two cases expect different outcomes.
struct KeyCase {
    const char *name;
    int key;
    Qt::KeyboardModifiers modifiers;
    QString text;
    int selected;        // the open row before the press: a row, none or lastRow
    QList<int> multi;    // the multi-selected rows before the press
    Outcome outcome;
    // May be lastRow, as it goes through row(). Cases with another outcome hold a 0 here that is
    // not read.
    int selectedAfter;   // for select: the row open after the press
    // Plain indexes into `ids`, compared without row(), so lastRow would not work here.
    QList<int> targets;  // for the mailbox changes: the rows changed
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in a failure
// instead of the bytes of the struct.
void PrintTo(const KeyCase &c, std::ostream *out)
{
    *out << c.name;
}

// The demo inbox in a shown, active list pane that has the keyboard.
class DemoListPane : public testing::Test {
protected:
    // The window must be active before the focus is set, since QApplication::focusWidget() reports
    // a widget of the active window and press() sends its keys there. A failed ASSERT here keeps
    // the test body from running.
    void SetUp() override
    {
        store.enableDemoMode();
        store.selectFolder(MailFolder::inbox);
        pane = std::make_unique<MessageListView>(store);
        pane->resize(460, 720);
        pane->show();
        pane->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(pane.get()));
        pane->setFocus();
        ASSERT_EQ(QApplication::focusWidget(), pane.get());
        // Taken once and not updated, so row numbers keep meaning the list as it stood at the
        // start, even after a message has left the inbox.
        for (const MailMessage &m : store.filteredMessages())
            ids.append(m.id);
        // The table opens row 4, so fewer than five messages would index past the end.
        ASSERT_GE(ids.size(), 5);
    }

    // Leaves `none` as -1, so a caller has to rule it out before using the result with ids.at().
    int row(int index) const { return index == lastRow ? int(ids.size()) - 1 : index; }

    // Sent to whatever has the keyboard, as a person's key press is; whether it was taken.
    bool press(int key, Qt::KeyboardModifiers modifiers, const QString &text, bool autoRepeat = false)
    {
        QKeyEvent down(QEvent::KeyPress, key, modifiers, text, autoRepeat);
        QApplication::sendEvent(QApplication::focusWidget(), &down);
        QKeyEvent up(QEvent::KeyRelease, key, modifiers, text, autoRepeat);
        // The focus is looked up again because the press may have moved it. The result comes from
        // the press alone; whether the release was taken is not looked at.
        QApplication::sendEvent(QApplication::focusWidget(), &up);
        return down.isAccepted();
    }

    // Looks the message up by its id and not by its present place in the list, so one moved to
    // trash or archive is still found. An id the store no longer has gives a default message.
    MailMessage current(int index) const { return store.message(ids.at(index)).value_or(MailMessage{}); }

    // Members are built in this order and destroyed in reverse: the kept setting surrounds the
    // whole life of the store, and the pane goes before the store it was built over.
    const test::KeptSettings kept{QStringLiteral("tavixmail.demoOptIn")};
    MailStore store;
    std::unique_ptr<MessageListView> pane;
    QStringList ids;
};

class ListKeys : public DemoListPane, public testing::WithParamInterface<KeyCase> {};

} // namespace

// Takes a copy of the messages, presses one key, then compares every message with its copy, so a
// key that also changes a row outside `targets` fails as well.
TEST_P(ListKeys, RunTheirStoreOperation)
{
    const KeyCase &c = GetParam();
    if (c.selected != none) {
        const QString open = ids.at(row(c.selected));
        store.selectMessage(open);
        // Opening marks the message read on a later turn of the event loop.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !store.message(open)->unread; }, 2000));
    }
    QSet<QString> multi;
    for (int r : c.multi)
        multi.insert(ids.at(r));
    store.setMultiSelectedIds(multi);
    // Copied after the wait above, or the late change to read could be mistaken for an effect of
    // the key.
    QList<MailMessage> before;
    for (int i = 0; i < ids.size(); ++i)
        before.append(current(i));
    const std::optional<QString> selectedBefore = store.selectedMessageId();

    const bool taken = press(c.key, c.modifiers, c.text);
    // "s" is reported as taken even with nothing open, where it changes nothing; other presses
    // without an outcome must be left unaccepted.
    EXPECT_EQ(taken, c.outcome != Outcome::nothing || c.text == QStringLiteral("s"));

    // After trash or archive the open message is not checked. With any other outcome but select it
    // must stay the same.
    if (c.outcome == Outcome::select) {
        EXPECT_EQ(store.selectedMessageId(), ids.at(row(c.selectedAfter)));
    } else if (c.outcome != Outcome::trash && c.outcome != Outcome::archive) {
        EXPECT_EQ(store.selectedMessageId(), selectedBefore);
    }
    // Checked in each case, so another key that opened the composer would fail too.
    EXPECT_EQ(store.showCompose(), c.outcome == Outcome::reply);
    if (c.outcome == Outcome::reply) {
        ASSERT_TRUE(store.composeDraft().referenceMessage.has_value());
        EXPECT_EQ(store.composeDraft().referenceMessage->id, ids.at(c.targets.first()));
    }
    // Must come from the copies: once the key has worked, the old unread states are gone from the
    // store.
    bool anyTargetUnread = false;
    for (int t : c.targets)
        anyTargetUnread = anyTargetUnread || before[t].unread;
    for (int i = 0; i < ids.size(); ++i) {
        const bool target = c.targets.contains(i);
        const MailMessage now = current(i);
        SCOPED_TRACE(i);
        const MailFolder folder = !target                       ? before[i].folder
                                  : c.outcome == Outcome::trash   ? MailFolder::trash
                                  : c.outcome == Outcome::archive ? MailFolder::archive
                                                                  : before[i].folder;
        EXPECT_EQ(now.folder, folder);
        // `!=` works as an exclusive or: a starred target (true != true) is expected unstarred, an
        // unstarred one starred, and with any other row or outcome the star stays as it was.
        EXPECT_EQ(now.starred, before[i].starred != (target && c.outcome == Outcome::star));
        // Unread is compared for this outcome only, since a press that opens a message also marks
        // it read on a later turn. In the case "u", row 1 was read by being opened, so it must end
        // unread.
        if (c.outcome == Outcome::read) {
            // One message flips; several all become read when any was unread, else all unread.
            EXPECT_EQ(now.unread, !target                 ? before[i].unread
                                  : c.targets.size() == 1 ? !before[i].unread
                                                          : !anyTargetUnread);
        }
    }
}

// The names become test names, so they must be unique and made of letters and digits. Some cases
// belong together: "\x7f" trashes when the key is unknown but not when it is Key_Delete, so the
// text alone can't decide. "#" arrives with Shift held and still works, while shifted E and J do
// nothing, so Shift can't simply be refused for keys that carry text.
INSTANTIATE_TEST_SUITE_P(
    Table, ListKeys,
    testing::Values(
        KeyCase{"downArrow", Qt::Key_Down, {}, {}, 1, {}, Outcome::select, 2, {}},
        KeyCase{"upArrow", Qt::Key_Up, {}, {}, 1, {}, Outcome::select, 0, {}},
        KeyCase{"shiftedArrowStillWalks", Qt::Key_Up, Qt::ShiftModifier, {}, 1, {}, Outcome::select, 0, {}},
        KeyCase{"j", Qt::Key_J, {}, QStringLiteral("j"), 1, {}, Outcome::select, 2, {}},
        KeyCase{"k", Qt::Key_K, {}, QStringLiteral("k"), 1, {}, Outcome::select, 0, {}},
        KeyCase{"jOnTheLastWrapsToTheFirst", Qt::Key_J, {}, QStringLiteral("j"), lastRow, {}, Outcome::select, 0, {}},
        KeyCase{"kOnTheFirstWrapsToTheLast", Qt::Key_K, {}, QStringLiteral("k"), 0, {}, Outcome::select, lastRow, {}},
        KeyCase{"jWithNothingOpenOpensTheFirst", Qt::Key_J, {}, QStringLiteral("j"), none, {}, Outcome::select, 0, {}},
        KeyCase{"kWithNothingOpenOpensTheLast", Qt::Key_K, {}, QStringLiteral("k"), none, {}, Outcome::select, lastRow, {}},
        KeyCase{"delete", Qt::Key_Backspace, {}, QStringLiteral("\b"), 1, {}, Outcome::trash, 0, {1}},
        KeyCase{"deleteCharacter", Qt::Key_unknown, {}, QStringLiteral("\x7f"), 1, {}, Outcome::trash, 0, {1}},
        KeyCase{"hash", Qt::Key_NumberSign, Qt::ShiftModifier, QStringLiteral("#"), 1, {}, Outcome::trash, 0, {1}},
        KeyCase{"e", Qt::Key_E, {}, QStringLiteral("e"), 1, {}, Outcome::archive, 0, {1}},
        KeyCase{"eArchivesTheMultiSelectionNotTheOpenOne", Qt::Key_E, {}, QStringLiteral("e"), 4, {0, 1, 2},
                Outcome::archive, 0, {0, 1, 2}},
        KeyCase{"s", Qt::Key_S, {}, QStringLiteral("s"), 1, {}, Outcome::star, 0, {1}},
        KeyCase{"sStarsOnlyTheOpenOne", Qt::Key_S, {}, QStringLiteral("s"), 4, {0, 1, 2}, Outcome::star, 0, {4}},
        KeyCase{"sWithNothingOpenIsTakenAndDoesNothing", Qt::Key_S, {}, QStringLiteral("s"), none, {}, Outcome::nothing, 0, {}},
        KeyCase{"r", Qt::Key_R, {}, QStringLiteral("r"), 1, {}, Outcome::reply, 0, {1}},
        KeyCase{"u", Qt::Key_U, {}, QStringLiteral("u"), 1, {}, Outcome::read, 0, {1}},
        KeyCase{"uOnSeveralMarksThemAllRead", Qt::Key_U, {}, QStringLiteral("u"), none, {0, 1, 2}, Outcome::read, 0, {0, 1, 2}},
        KeyCase{"shiftEDoesNothing", Qt::Key_E, Qt::ShiftModifier, QStringLiteral("E"), 1, {}, Outcome::nothing, 0, {}},
        KeyCase{"shiftJDoesNothing", Qt::Key_J, Qt::ShiftModifier, QStringLiteral("J"), 1, {}, Outcome::nothing, 0, {}},
        KeyCase{"forwardDeleteIsNotAListKey", Qt::Key_Delete, {}, QStringLiteral("\x7f"), 1, {}, Outcome::nothing, 0, {}},
        KeyCase{"otherLettersDoNothing", Qt::Key_X, {}, QStringLiteral("x"), 1, {}, Outcome::nothing, 0, {}}),
    [](const auto &info) { return std::string(info.param.name); });

// One press and two repeats from row 0 must end on row 3.
TEST_F(DemoListPane, HoldingJWalksDownAtTheRepeatRate)
{
    store.selectMessage(ids.at(0));
    press(Qt::Key_J, {}, QStringLiteral("j"));
    for (int repeat = 0; repeat < 2; ++repeat) {
        // Built by hand because press() also sends a release, and a held key sends repeated
        // presses without one in between.
        QKeyEvent again(QEvent::KeyPress, Qt::Key_J, Qt::NoModifier, QStringLiteral("j"), true);
        QApplication::sendEvent(QApplication::focusWidget(), &again);
    }
    EXPECT_EQ(store.selectedMessageId(), ids.at(3));
}

// The typed letters are list keys themselves, so a key that slipped through to the list would
// move, star, answer or archive something.
TEST_F(DemoListPane, KeysTypedIntoTheSearchFieldEditTheSearch)
{
    store.selectMessage(ids.at(1));
    QList<MailMessage> before;
    for (int i = 0; i < ids.size(); ++i)
        before.append(current(i));
    QLineEdit *editor = pane->searchField()->editor();
    QTest::mouseClick(editor, Qt::LeftButton);
    // Without the focus in the field, the keys below would go elsewhere and the test would prove
    // nothing.
    ASSERT_TRUE(pane->searchFieldFocused());
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("es#jkru"));
    EXPECT_EQ(editor->text(), QStringLiteral("es#jkru"));
    // The field has no use for the arrows and passes them on, but the list leaves them alone too.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    // In the list this key trashes the open message; here it may only take the "u" off the end.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backspace);
    EXPECT_EQ(editor->text(), QStringLiteral("es#jkr"));
    EXPECT_EQ(store.selectedMessageId(), ids.at(1));
    EXPECT_FALSE(store.showCompose());
    for (int i = 0; i < ids.size(); ++i) {
        EXPECT_EQ(current(i).folder, before[i].folder);
        EXPECT_EQ(current(i).starred, before[i].starred);
        EXPECT_EQ(current(i).unread, before[i].unread);
    }
}

} // namespace message_list_keys_test
