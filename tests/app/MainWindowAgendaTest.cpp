// The agenda in the main window: the toolbar button opens the pane over the mail and Escape closes
// it; a message's date becomes an event through the add-to-calendar sheet; the message menu turns
// a message into a task.
#include "app/MainWindow.h"

#include "KeptSettings.h"

#include "platform/UserDefaults.h"
#include "services/calendar/LocalCalendarStore.h"
#include "services/state/ToastCenter.h"
#include "services/store/MailStore.h"
#include "views/kit/MessageContextMenu.h"
#include "views/kit/OverlayHost.h"

#include <gmock/gmock.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>

namespace main_window_agenda_test {

using namespace tavix;
using namespace tavix::test;

namespace {

// A fixed locale and time zone, so the dates and wall-clock hours expected below do not depend on
// the machine that runs the tests.
const Calendar newYork(QStringLiteral("en_US"), QStringLiteral("America/New_York"));

// Puts a real main window over a demo-mode store, with its own agenda controller, a stopped clock
// and a calendar kept in a temporary folder. Tests drive the window or the store, then read the
// result back from the controller, the store or CalendarService.
class MainWindowAgenda : public testing::Test {
protected:
    void SetUp() override
    {
        CalendarService::setCalendar(newYork);
        const QString folder = m_folder.path();
        // The calendar connection is made through a process-wide factory, so the tests' events are
        // written under the temporary folder. The path is captured by value, and a connection made
        // later opens over the same folder.
        CalendarService::setConnectionFactory([folder] { return std::make_unique<LocalCalendarStore>(folder, newYork); });
        // Monday 28 July 2025, 10:00 in New York. The store and the controller both read this
        // through their clock functions, so "today" stays put however long a test waits.
        now = *newYork.date(2025, 7, 28, 10);
        store.setUserCalendar(newYork);
        store.enableDemoMode();
        controller = std::make_unique<AgendaController>([this] { return now; }, defaults);
        window = std::make_unique<MainWindow>(store, nullptr, controller.get());
        window->show();
        // Key presses and focus checks need an active window. A failure here skips the test body,
        // but TearDown still runs.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }
    void TearDown() override
    {
        // The window was given a bare pointer to the controller, so it has to go first.
        window.reset();
        controller.reset();
        // A toast left showing would hide itself, on the real clock, in the middle of a later test.
        ToastCenter::shared().dismiss();
        // Both are static state that outlives the fixture. Left in place, the factory would point
        // later tests at a folder deleted along with this one.
        CalendarService::setConnectionFactory({});
        CalendarService::setCalendar(std::nullopt);
    }

    const KeptSettings kept{appearanceSetting, layoutModeSetting};
    QTemporaryDir m_folder;
    QTemporaryDir m_defaultsFolder;
    UserDefaults defaults{m_defaultsFolder.filePath(QStringLiteral("defaults.json"))};
    // Declared ahead of the store, whose clock function reads it; it holds an empty date until
    // SetUp gives it the real one.
    Date now{};
    MailStore store{nullptr, [this] { return now; }};
    std::unique_ptr<AgendaController> controller;
    std::unique_ptr<MainWindow> window;
};

} // namespace

TEST_F(MainWindowAgenda, TheToolbarButtonOpensThePaneAndEscapeClosesIt)
{
    AgendaHotButton *button = window->agendaButton();
    ASSERT_NE(button, nullptr);
    QTest::mousePress(button, Qt::LeftButton, {}, button->rect().center());
    QTest::mouseRelease(button, Qt::LeftButton, {}, button->rect().center());
    ASSERT_TRUE(controller->isPresented());
    ASSERT_NE(window->agendaPanel(), nullptr);
    EXPECT_TRUE(window->overlays()->isPresented(OverlayLayer::agenda));
    EXPECT_TRUE(window->overlaysBlockListNavigation());

    // The controller and the overlay report the pane as presented while it is still fading in, so
    // the next steps wait until the fade is over.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->overlays()->isFading(); }, 3000));

    // Pressed again while open, it stays open and goes back to today.
    controller->selectDate(*newYork.date(2025, 9, 3));
    QTest::qWait(100); // past the button's repeat window
    // Only a press is sent this time and the result is checked straight away: the button acts on
    // the press, without waiting for a release.
    QTest::mousePress(button, Qt::LeftButton, {}, button->rect().center());
    EXPECT_TRUE(controller->isPresented());
    // The selection is the start of the day: midnight of 28 July, although the clock stands at
    // 10:00.
    EXPECT_EQ(controller->selectedDate(), *newYork.date(2025, 7, 28));

    // Escape in the new-task field stays there; elsewhere it closes the pane.
    QLineEdit *field = window->agendaPanel()->newTaskField();
    field->setFocus();
    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_TRUE(controller->isPresented());
    QAbstractButton *week = window->agendaPanel()->modeButton(CalendarViewMode::week);
    week->setFocus();
    // Without the focus on the week button, the Escape below would not show what happens outside
    // the text field.
    ASSERT_EQ(QApplication::focusWidget(), week);
    QTest::keyClick(week, Qt::Key_Escape);
    EXPECT_FALSE(controller->isPresented());
    // The controller's state changes at once, but the overlay holds the layer a little longer,
    // hence the wait.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window->overlays()->isPresented(OverlayLayer::agenda); }, 3000));
}

TEST_F(MainWindowAgenda, AMessagesDateBecomesAnEventThroughTheSheet)
{
    // Runs the event loop until the coroutine ends; an empty result means there was no error. The
    // sheet needs this calendar to have one to offer in its picker.
    ASSERT_EQ(QCoro::waitFor(controller->createCalendar(QStringLiteral("Work"), QStringLiteral("#1E90FF"))), std::nullopt);
    MailMessage message;
    message.id = QStringLiteral("m-lunch");
    message.subject = QStringLiteral("Lunch");
    message.fromEmail = QStringLiteral("ann@example.org");
    message.bodyText = QStringLiteral("Shall we meet on August 5 at 1pm?");
    message.date = now;
    store.beginAddToCalendar(message, std::nullopt);
    AddToCalendarSheet *sheet = window->addToCalendarSheet();
    ASSERT_NE(sheet, nullptr);
    // The sheet fills itself asynchronously, so its form is read only after it reports that it has
    // loaded.
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->loaded(); }, 5000));
    EventForm *form = sheet->form();
    EXPECT_EQ(form->titleField()->text(), QStringLiteral("Lunch"));
    // The body says "August 5 at 1pm" with no year and no length. With the message dated July 2025
    // this becomes 5 August 2025, 13:00, and the length falls back to one hour.
    EXPECT_EQ(form->start(), *newYork.date(2025, 8, 5, 13));
    EXPECT_EQ(form->durationPicker()->currentText(), QStringLiteral("1 hour"));
    ASSERT_NE(form->calendarPicker(), nullptr);
    EXPECT_EQ(form->calendarPicker()->currentText(), QStringLiteral("Work"));

    QTest::keyClick(form->titleField(), Qt::Key_Return);
    // The store drops its draft once the event is added, which makes this the signal that the
    // calendar can be read.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !store.calendarDraft(); }, 5000));
    EXPECT_EQ(ToastCenter::shared().current()->message, QStringLiteral("Added to Calendar"));
    const QList<CalendarService::AgendaEvent> events =
        CalendarService::events(*newYork.date(2025, 8, 5), *newYork.date(2025, 8, 6)).result();
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events.first().title, QStringLiteral("Lunch"));
    EXPECT_EQ(events.first().end.secondsSince(events.first().start), 3600.0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window->addToCalendarSheet(); }, 3000));
}

// A second draft while the sheet is open (a message window is not blocked by the main window's
// sheet, and its menu makes one): the newer draft replaces the sheet, and only its event is added.
TEST_F(MainWindowAgenda, ANewerDraftReplacesTheOpenSheet)
{
    ASSERT_EQ(QCoro::waitFor(controller->createCalendar(QStringLiteral("Work"), std::nullopt)), std::nullopt);
    const auto messageAbout = [&](const QString &id, const QString &subject, const QString &body) {
        MailMessage message;
        message.id = id;
        message.subject = subject;
        message.fromEmail = QStringLiteral("ann@example.org");
        message.bodyText = body;
        message.date = now;
        return message;
    };
    store.beginAddToCalendar(messageAbout(QStringLiteral("m-lunch"), QStringLiteral("Lunch"),
                                          QStringLiteral("Shall we meet on August 5 at 1pm?")),
                             std::nullopt);
    // A QPointer turns null when its sheet is deleted, which is how the test can see below that
    // the first sheet is really gone.
    const QPointer<AddToCalendarSheet> first = window->addToCalendarSheet();
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return first->loaded(); }, 5000));
    // Unsaved typing in the first sheet must neither keep it open nor find its way into the
    // second.
    QTest::keyClicks(first->form()->titleField(), QStringLiteral(" edited"));

    store.beginAddToCalendar(messageAbout(QStringLiteral("m-review"), QStringLiteral("Review"),
                                          QStringLiteral("The review is on August 7 at 3pm.")),
                             std::nullopt);
    const QPointer<AddToCalendarSheet> second = window->addToCalendarSheet();
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !first; }, 3000)); // the first is closed and gone
    // Checked after the first sheet has gone: its closing must not clear the draft that now
    // belongs to the second.
    ASSERT_TRUE(store.calendarDraft());
    EXPECT_EQ(store.calendarDraft()->title, QStringLiteral("Review"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return second->loaded(); }, 5000));
    EXPECT_EQ(second->form()->titleField()->text(), QStringLiteral("Review"));
    EXPECT_EQ(second->form()->start(), *newYork.date(2025, 8, 7, 15));

    QTest::keyClick(second->form()->titleField(), Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !store.calendarDraft(); }, 5000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window->addToCalendarSheet(); }, 3000));
    // Covers the whole of August, so a Lunch event wrongly added on the 5th would be counted
    // beside the Review on the 7th.
    const QList<CalendarService::AgendaEvent> events =
        CalendarService::events(*newYork.date(2025, 8, 1), *newYork.date(2025, 9, 1)).result();
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events.first().title, QStringLiteral("Review"));
    EXPECT_EQ(events.first().start, *newYork.date(2025, 8, 7, 15));
}

TEST_F(MainWindowAgenda, TurnIntoTaskAddsALinkedTask)
{
    MailMessage message;
    message.id = QStringLiteral("m-invoice");
    message.subject = QStringLiteral("Invoice 42");
    message.folder = MailFolder::inbox;
    store.setMessages({message});
    const auto menu = MessageContextMenu::build(store, message, false, nullptr);
    QAction *turn = nullptr;
    for (QAction *entry : menu->actions()) {
        if (entry->text() == QStringLiteral("Turn into Task"))
            turn = entry;
    }
    ASSERT_NE(turn, nullptr);
    // popup() returns at once, unlike exec(), so the test can go on to choose the entry by
    // keyboard as a user would.
    menu->popup(window->mapToGlobal(QPoint(100, 100)));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu.get()));
    menu->setActiveAction(turn);
    QTest::keyClick(menu.get(), Qt::Key_Return);
    // The task lands in the shared controller, not in the fixture's own: the menu is built from
    // the store and the message and is never handed the fixture's.
    AgendaController &shared = AgendaController::shared();
    ASSERT_FALSE(shared.tasks().isEmpty());
    const TavixTask task = shared.tasks().first();
    EXPECT_EQ(task.title, QStringLiteral("Invoice 42"));
    EXPECT_EQ(task.linkedMessageId, QStringLiteral("m-invoice"));
    EXPECT_EQ(task.linkedSubject, QStringLiteral("Invoice 42"));
    EXPECT_EQ(ToastCenter::shared().current()->message, QStringLiteral("Added to Tasks"));
    // The shared controller outlives this test, so the task is removed again. The copy taken above
    // keeps its id valid for this call.
    shared.deleteTask(task.id);
}

} // namespace main_window_agenda_test
