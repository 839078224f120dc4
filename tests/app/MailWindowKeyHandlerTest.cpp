#include "app/MailListKeyRouter.h"
#include "app/MailWindowKeyHandler.h"
#include "app/MainWindow.h"

#include "ScriptedDeleteConfirmation.h"

#include "services/actions/ActionEngine.h"
#include "services/store/MailStore.h"
#include "views/kit/InputControls.h"
#include "views/list/MessageListModel.h"
#include "views/list/MessageListView.h"
#include "views/reading/MailWebView.h"

#include <gmock/gmock.h>

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <QWebEngineView>

namespace mail_window_key_handler_test {

using namespace tavix;
using namespace tavix::test;
using Kind = MailListKeyRouting::Kind;

namespace {

struct RouteCase {
    int key;
    bool modifiers;
    bool mailWindowKey;
    bool typing;
    bool overlays;
    MailListKeyRouting expected;
};

class KeyRoute : public testing::TestWithParam<RouteCase> {};

} // namespace

TEST_P(KeyRoute, DecidesEachKey)
{
    const RouteCase &c = GetParam();
    EXPECT_EQ(MailListKeyRouter::route(c.key, c.modifiers, c.mailWindowKey, c.typing, c.overlays), c.expected);
}

const auto perform = &MailListKeyRouting::perform;

INSTANTIATE_TEST_SUITE_P(
    Table, KeyRoute,
    testing::Values(RouteCase{Qt::Key_Down, false, false, false, false, MailListKeyRouting::ignore()},
                    RouteCase{Qt::Key_Down, false, true, false, false, perform(MailListKeyAction::selectNext)},
                    RouteCase{Qt::Key_Up, false, true, false, false, perform(MailListKeyAction::selectPrevious)},
                    RouteCase{Qt::Key_Up, true, true, false, false, MailListKeyRouting::ignore()},
                    RouteCase{Qt::Key_Up, false, true, true, false, MailListKeyRouting::ignore()},
                    RouteCase{Qt::Key_Down, false, true, false, true, MailListKeyRouting::swallow()},
                    RouteCase{Qt::Key_Backspace, false, true, false, false, perform(MailListKeyAction::deleteSelection)},
                    RouteCase{Qt::Key_Delete, true, true, false, false, perform(MailListKeyAction::deleteSelection)},
                    RouteCase{Qt::Key_Delete, false, true, true, false, MailListKeyRouting::ignore()},
                    // Behind an overlay the list is hidden, so Delete must not remove its selection.
                    RouteCase{Qt::Key_Backspace, false, true, false, true, MailListKeyRouting::ignore()},
                    RouteCase{Qt::Key_Left, false, true, false, false, MailListKeyRouting::ignore()}));

TEST(MailListKeyRouter, SignificantModifiersLeaveOutTheKeypad)
{
    EXPECT_FALSE(MailListKeyRouter::hasSignificantModifiers(Qt::KeypadModifier));
    EXPECT_FALSE(MailListKeyRouter::hasSignificantModifiers(Qt::NoModifier));
    for (auto m : {Qt::ShiftModifier, Qt::ControlModifier, Qt::AltModifier, Qt::MetaModifier})
        EXPECT_TRUE(MailListKeyRouter::hasSignificantModifiers(m | Qt::KeypadModifier));
}

TEST(MailListKeyRouter, SelectAllNeedsControlAloneAndNoTextFocus)
{
    QLineEdit field;
    QPushButton button;
    EXPECT_EQ(MailListKeyRouter::routeSelectAll(Qt::ControlModifier, true, &button, false),
              perform(MailListKeyAction::selectAllVisible));
    EXPECT_EQ(MailListKeyRouter::routeSelectAll(Qt::ControlModifier | Qt::ShiftModifier, true, &button, false).kind, Kind::ignore);
    EXPECT_EQ(MailListKeyRouter::routeSelectAll(Qt::ControlModifier, true, &field, false).kind, Kind::ignore);
    EXPECT_EQ(MailListKeyRouter::routeSelectAll(Qt::ControlModifier, true, &button, true).kind, Kind::ignore);
    EXPECT_EQ(MailListKeyRouter::routeSelectAll(Qt::ControlModifier, false, &button, false).kind, Kind::ignore);
    field.setReadOnly(true);
    EXPECT_FALSE(MailListKeyRouter::isTyping(&field));
}

namespace {

// A window with a text field and a button, and the handler recording what it runs.
class KeyHandlerFixture : public testing::Test {
protected:
    void SetUp() override
    {
        auto *column = new QVBoxLayout(&window);
        field = new QLineEdit(&window);
        button = new QPushButton(QStringLiteral("Row"), &window);
        column->addWidget(field);
        column->addWidget(button);
        auto *handler = new MailWindowKeyHandler(
            &window, {[this] { return overlays; }, [this] { ran.append(QStringLiteral("delete")); },
                      [this] { ran.append(QStringLiteral("previous")); }, [this] { ran.append(QStringLiteral("next")); },
                      [this] { ran.append(QStringLiteral("all")); }});
        // A window command that acts on mail, on a key no text field uses.
        auto *archive = new QAction(&window);
        archive->setShortcut(QKeySequence(Qt::SHIFT | Qt::CTRL | Qt::Key_E));
        QObject::connect(archive, &QAction::triggered, &window, [this] { ran.append(QStringLiteral("archive")); });
        window.addAction(archive);
        handler->setMailCommands({archive});
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    }

    QWidget window;
    QLineEdit *field = nullptr;
    QPushButton *button = nullptr;
    bool overlays = false;
    QStringList ran;
};

} // namespace

TEST_F(KeyHandlerFixture, ArrowsAndDeleteWalkTheListOutsideTextFields)
{
    button->setFocus();
    QTest::keyClick(button, Qt::Key_Down);
    QTest::keyClick(button, Qt::Key_Up);
    QTest::keyClick(button, Qt::Key_Backspace);
    QTest::keyClick(button, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(button, Qt::Key_E, Qt::ShiftModifier | Qt::ControlModifier);
    EXPECT_EQ(ran, (QStringList{QStringLiteral("next"), QStringLiteral("previous"), QStringLiteral("delete"),
                                QStringLiteral("all"), QStringLiteral("archive")}));
}

TEST_F(KeyHandlerFixture, KeysTypedIntoATextFieldStayThere)
{
    field->setFocus();
    QTest::keyClicks(field, QStringLiteral("abc"));
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClick(field, Qt::Key_Up);
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(field, Qt::Key_E, Qt::ShiftModifier | Qt::ControlModifier);
    EXPECT_TRUE(ran.isEmpty());
    EXPECT_EQ(field->text(), QStringLiteral("ab"));
    EXPECT_EQ(field->selectedText(), QStringLiteral("ab"));
}

TEST_F(KeyHandlerFixture, AnOverlaySwallowsArrowsAndLeavesDeleteAndSelectAll)
{
    overlays = true;
    button->setFocus();
    QTest::keyClick(button, Qt::Key_Down);
    QTest::keyClick(button, Qt::Key_Delete);
    QTest::keyClick(button, Qt::Key_A, Qt::ControlModifier);
    EXPECT_TRUE(ran.isEmpty());
}

TEST_F(KeyHandlerFixture, AnOpenMenuRoutesNoKey)
{
    button->setFocus();
    QMenu menu;
    menu.addAction(QStringLiteral("Entry"));
    menu.popup(QPoint(0, 0));
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activePopupWidget() == &menu; }, 2000));
    QTest::keyClick(&menu, Qt::Key_Down);
    menu.close();
    EXPECT_TRUE(ran.isEmpty());
}

TEST_F(KeyHandlerFixture, WebContentKeepsItsKeysUnlessMarkedReadOnly)
{
    auto *web = new QWebEngineView(&window);
    web->setMinimumSize(200, 100);
    window.layout()->addWidget(web);
    web->show();
    QSignalSpy loaded(web, &QWebEngineView::loadFinished);
    web->setHtml(QStringLiteral("<body contenteditable=\"true\">draft text</body>"));
    ASSERT_TRUE(loaded.wait(20000));
    QWidget *surface = web->focusProxy();
    ASSERT_NE(surface, nullptr);
    QTest::mouseClick(surface, Qt::LeftButton, {}, QPoint(20, 10));
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == surface; }, 2000));
    QTest::keyClick(surface, Qt::Key_Backspace);
    QTest::keyClick(surface, Qt::Key_Down);
    QTest::keyClick(surface, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(surface, Qt::Key_E, Qt::ShiftModifier | Qt::ControlModifier);
    EXPECT_TRUE(ran.isEmpty());

    // A shown mail body takes no typing, so the list keys walk the list from it; Ctrl+A stays its own.
    web->setProperty(MailWebView::readOnlyContentProperty, true);
    QTest::keyClick(surface, Qt::Key_Down);
    QTest::keyClick(surface, Qt::Key_Delete);
    QTest::keyClick(surface, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(ran, (QStringList{QStringLiteral("next"), QStringLiteral("delete")}));
}

namespace {

// The demo mail in a shown, active main window, its inbox open with the first message selected.
class MainWindowKeys : public testing::Test {
protected:
    void SetUp() override
    {
        store.enableDemoMode();
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        store.selectFolder(MailFolder::inbox);
        ASSERT_GE(store.filteredMessages().size(), 2);
        first = store.filteredMessages().at(0).id;
        store.selectMessage(first);
        // Opening marks the message read on the next turn of the event loop.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !store.message(first)->unread; }, 2000));
    }

    MailStore store;
    MainWindow window{store};
    QString first;
};

} // namespace

TEST_F(MainWindowKeys, MailCommandKeysInATextFieldEditTheTextAndLeaveTheMail)
{
    const MailMessage before = *store.message(first);
    QLineEdit *editor = window.messageList()->searchField()->editor();
    QTest::mouseClick(editor, Qt::LeftButton);
    ASSERT_TRUE(editor->hasFocus());
    QTest::keyClicks(editor, QStringLiteral("budget report"));
    QTest::keyClick(editor, Qt::Key_Backspace, Qt::ControlModifier);
    EXPECT_EQ(editor->text(), QStringLiteral("budget "));
    // Reply, Reply All, Forward, Archive, Mark Read/Unread and Star/Unstar.
    for (const QKeyCombination keys : {Qt::CTRL | Qt::Key_R, Qt::SHIFT | Qt::CTRL | Qt::Key_R, Qt::CTRL | Qt::Key_F,
                                       Qt::SHIFT | Qt::CTRL | Qt::Key_E, Qt::SHIFT | Qt::CTRL | Qt::Key_U,
                                       Qt::SHIFT | Qt::CTRL | Qt::Key_L})
        QTest::keyClick(editor, keys.key(), keys.keyboardModifiers());
    QCoreApplication::processEvents();
    ASSERT_TRUE(store.message(first));
    const MailMessage after = *store.message(first);
    EXPECT_EQ(after.folder, before.folder);
    EXPECT_EQ(after.unread, before.unread);
    EXPECT_EQ(after.starred, before.starred);
    EXPECT_FALSE(store.showCompose());

    // Out of the field the same key deletes the open message.
    editor->clearFocus();
    QTest::keyClick(&window, Qt::Key_Backspace, Qt::ControlModifier);
    ASSERT_TRUE(store.message(first));
    EXPECT_EQ(store.message(first)->folder, MailFolder::trash);
}

TEST_F(MainWindowKeys, AClickOnARowGivesTheListTheKeyboardForItsLetterKeys)
{
    MessageListView *list = window.messageList();
    list->model().refresh();
    list->refresh();
    QWidget *viewport = list->list()->viewport();
    const QString second = store.filteredMessages().at(1).id;
    const QString third = store.filteredMessages().at(2).id;
    QTest::mouseClick(viewport, Qt::LeftButton, {}, list->list()->rowRect(1).center() - QPoint(60, 0));
    ASSERT_EQ(store.selectedMessageId(), second);
    ASSERT_EQ(QApplication::focusWidget(), list);

    QTest::keyClick(QApplication::focusWidget(), 'j');
    EXPECT_EQ(store.selectedMessageId(), third);
    QTest::keyClick(QApplication::focusWidget(), 'e');
    ASSERT_TRUE(store.message(third));
    EXPECT_EQ(store.message(third)->folder, MailFolder::archive);
    // The window's own arrows still walk the list while it has the keyboard.
    store.selectMessage(first);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    EXPECT_EQ(store.selectedMessageId(), second);
}

TEST_F(MainWindowKeys, TheCommandPaletteKeyOpensThePaletteAndEscapeGivesTheListItsKeysBack)
{
    QTest::keyClick(&window, Qt::Key_K, Qt::ControlModifier);
    ASSERT_TRUE(store.showCommandPalette());
    ASSERT_NE(window.commandPalette(), nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.commandPalette()->queryField()->hasFocus(); }, 2000));
    // Down moves the palette's selection, not the list's.
    const std::optional<QString> before = store.selectedMessageId();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    EXPECT_EQ(window.commandPalette()->selection(), 1);
    EXPECT_EQ(store.selectedMessageId(), before);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_FALSE(store.showCommandPalette());
    EXPECT_EQ(window.commandPalette(), nullptr);

    // Typed and run from Return, the command's sheet comes up with the palette gone.
    QTest::keyClick(&window, Qt::Key_K, Qt::ControlModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.commandPalette() && window.commandPalette()->queryField()->hasFocus(); }, 2000));
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("outbox"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_FALSE(store.showCommandPalette());
    EXPECT_TRUE(store.showOutbox());
    ASSERT_NE(window.outboxSheet(), nullptr);
    QTest::mouseClick(window.outboxSheet()->doneButton(), Qt::LeftButton);
    EXPECT_FALSE(store.showOutbox());
}

TEST_F(MainWindowKeys, ControlASelectsEveryVisibleRowUnlessThePaletteIsOpen)
{
    store.setShowCommandPalette(true);
    QTest::keyClick(&window, Qt::Key_A, Qt::ControlModifier);
    EXPECT_TRUE(store.multiSelectedIds().isEmpty());
    store.setShowCommandPalette(false);
    QTest::keyClick(&window, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(store.multiSelectedIds().size(), store.filteredMessages().size());
    EXPECT_FALSE(store.multiSelectedIds().isEmpty());
}

TEST_F(MainWindowKeys, DeleteAsksBeforeRemovingMailFromTrashForGood)
{
    ScriptedDeleteConfirmation confirm;

    const QString second = store.filteredMessages().at(1).id;
    // An inbox message goes to Trash (undoable) without a question.
    QTest::keyClick(&window, Qt::Key_Delete);
    EXPECT_TRUE(confirm.asked.isEmpty());
    ASSERT_TRUE(store.message(first));
    EXPECT_EQ(store.message(first)->folder, MailFolder::trash);

    store.actionEngine().userMoveToFolder({second}, MailFolder::trash);
    store.selectFolder(MailFolder::trash);
    store.selectMessage(first);
    QTest::keyClick(&window, Qt::Key_Backspace);
    EXPECT_EQ(confirm.asked, QList<qsizetype>{1});
    EXPECT_TRUE(store.message(first)) << "declined: the message stays in Trash";

    // The menu command asks the same question for the whole selection.
    confirm.answer = true;
    store.setMultiSelectedIds({first, second});
    window.command(QStringLiteral("Delete"))->trigger();
    EXPECT_EQ(confirm.asked, (QList<qsizetype>{1, 2}));
    EXPECT_FALSE(store.message(first));
    EXPECT_FALSE(store.message(second));
}

} // namespace mail_window_key_handler_test
