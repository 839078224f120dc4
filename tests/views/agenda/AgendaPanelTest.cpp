// The agenda pane over a real local calendar store, used with clicks and keys: switching day, week
// and month, hiding a calendar, adding and editing events through the sheets, and the task list.
#include "views/agenda/AgendaPanel.h"
#include "ScreenshotCheck.h"
#include "views/agenda/AgendaSheets.h"

#include "WholeText.h"

#include "platform/UserDefaults.h"
#include "services/calendar/LocalCalendarStore.h"
#include "services/state/ToastCenter.h"
#include "services/store/MailStore.h"
#include "views/kit/ViewEnvironment.h"

#include <gmock/gmock.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <memory>

namespace agenda_panel_test {

using namespace tavix;
using CalendarService::AgendaEvent;

namespace {

// Runs the event loop until the coroutine has finished and hands back its result, so tests can be
// written as straight-line code.
template<typename T>
T await(QCoro::Task<T> task)
{
    return QCoro::waitFor(std::move(task));
}

// Waits up to 3 s for the widget to become usable, because rows and sheets may appear a little
// after the action that causes them. A failed ASSERT here ends only this helper; the calling test
// goes on. A null point, which is also (0, 0), means the widget's centre.
void click(QWidget *widget, QPoint at = {})
{
    ASSERT_NE(widget, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return widget->isVisible() && widget->isEnabled(); }, 3000));
    QTest::mouseClick(widget, Qt::LeftButton, {}, at.isNull() ? widget->rect().center() : at);
}

// Runs the pane in a real window over a calendar store in a temporary folder, with the clock fixed
// at `now`. The parameter is a locale name and also picks the time zone. Two calendars, Work and
// Home, exist when a test body starts; events are added before open(), which loads them.
class AgendaPanelTest : public testing::TestWithParam<const char *> {
protected:
    // The order matters: calendar and connection factory are in place before the controller is
    // made, and the controller before makeCalendar() uses it.
    void SetUp() override
    {
        const bool german = QString::fromLatin1(GetParam()) == u"de_DE";
        calendar = german ? Calendar(QStringLiteral("de_DE"), QStringLiteral("Europe/Berlin"))
                          : Calendar(QStringLiteral("en_US"), QStringLiteral("America/New_York"));
        CalendarService::setCalendar(calendar);
        const QString folder = m_folder.path();
        const Calendar used = calendar;
        // Captures copies of the folder and calendar, not the fixture, so the factory itself holds
        // no pointer into it.
        CalendarService::setConnectionFactory([folder, used] { return std::make_unique<LocalCalendarStore>(folder, used); });
        // Many expectations hang on this moment: the next full hour is 15:00, Tomorrow is the
        // 29th, and the day before is a Sunday.
        now = *calendar.date(2025, 7, 28, 14, 20); // a Monday
        // The task list is reached through static functions and so outlives a fixture; it is
        // emptied here and again in TearDown().
        TaskStore::save({});
        // The clock is a function reading `now`, so nothing in the expected dates depends on the
        // day the tests run.
        controller = std::make_unique<AgendaController>([this] { return now; }, defaults);
        store = std::make_unique<MailStore>(nullptr, [this] { return now; });
        ViewEnvironment::setPalette(&host, ThemePalette::forAppearance(AppAppearance::light));
        host.resize(1280, 820);
        host.show();
        // Mouse clicks and visibility checks need the window to be really on screen.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&host));
        work = makeCalendar(QStringLiteral("Work"), QStringLiteral("#1E90FF"));
        home = makeCalendar(QStringLiteral("Home"), QStringLiteral("#2E8B57"));
    }
    // The panel goes first because it was built on a reference to the controller. The service-wide
    // settings are cleared last, so the next test starts without this one's factory and calendar.
    void TearDown() override
    {
        panel.reset();
        controller.reset();
        // A toast left showing would hide itself, on the real clock, in the middle of a later test.
        ToastCenter::shared().dismiss();
        CalendarService::setConnectionFactory({});
        CalendarService::setCalendar(std::nullopt);
        TaskStore::save({});
    }

    // Creating reports only success or an error, so the new id is looked up by title. Titles must
    // therefore differ within a test; an empty id means it was not found.
    QString makeCalendar(const QString &title, const QString &colour)
    {
        EXPECT_EQ(await(controller->createCalendar(title, colour)), std::nullopt);
        for (const CalendarService::CalendarInfo &info : controller->calendars()) {
            if (info.title == title)
                return info.id;
        }
        return {};
    }
    // Length is in minutes. Whole days are given as multiples of 1440 and come back as all-day
    // events, whatever hour `start` has.
    void add(const QString &title, Date start, qint64 minutes, const QString &calendarId)
    {
        ASSERT_EQ(await(controller->addEvent(title, start, minutes, calendarId)), std::nullopt);
    }
    // Searches only the events the controller has loaded and returns a copy, which stays valid
    // when the list is reloaded. A missing title records a failure, so poll with this only when
    // the event is known to be there.
    AgendaEvent eventTitled(const QString &title) const
    {
        for (const AgendaEvent &event : controller->events()) {
            if (event.title == title)
                return event;
        }
        ADD_FAILURE() << "no event " << title.toStdString();
        return {};
    }
    // Shows the pane as the app would and returns once its first load is over. Events added to the
    // store beforehand are then in the list.
    AgendaPanel &open()
    {
        bool loaded = false;
        // Connected before present(), so a load that finishes quickly is not missed. The handler
        // writes to a local variable, which is why it is disconnected before returning.
        const QMetaObject::Connection watch =
            QObject::connect(controller.get(), &AgendaController::eventsChanged, [&loaded] { loaded = true; });
        controller->present();
        // The host is the parent for display, but the unique_ptr decides when the panel is
        // destroyed; deleting it takes it out of the host's children.
        panel = std::make_unique<AgendaPanel>(*controller, *store, &host);
        panel->setGeometry(host.rect());
        panel->show();
        EXPECT_TRUE(QTest::qWaitFor([&] { return loaded && !controller->isLoadingEvents(); }, 5000));
        QObject::disconnect(watch);
        // Gives layout and painting a few turns of the event loop, since the tests click at
        // computed row positions.
        QTest::qWait(20);
        return *panel;
    }
    // Reads the list's own groups in their order and only translates ids to titles, so it tells
    // what the pane lists, not merely what was loaded.
    QStringList shownTitles() const
    {
        QStringList titles;
        for (const auto &group : panel->eventList()->groups()) {
            for (const QString &id : group.second) {
                for (const AgendaEvent &event : controller->events()) {
                    if (event.id == id)
                        titles.append(event.title);
                }
            }
        }
        return titles;
    }
    // Waits up to 3 s for a sheet of this type. The cast gives null while no sheet, or one of
    // another type, is open, so callers check the result before using it.
    template<typename Sheet>
    Sheet *sheet()
    {
        Sheet *found = nullptr;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                found = qobject_cast<Sheet *>(panel->openSheet().data());
                return found && found->isVisible();
            },
            3000));
        return found;
    }
    // A moment in 2025 in the fixture's own time zone, midnight when no time is given. The date
    // must exist, as the optional is dereferenced unchecked.
    Date on(int month, int day, int hour = 0, int minute = 0) const { return *calendar.date(2025, month, day, hour, minute); }

    QTemporaryDir m_folder;
    QTemporaryDir m_defaultsFolder;
    // Built from the path of the folder above it, so it has to be declared after that folder.
    UserDefaults defaults{m_defaultsFolder.filePath(QStringLiteral("defaults.json"))};
    Calendar calendar{QStringLiteral("en_US"), QStringLiteral("America/New_York")};
    Date now{};
    std::unique_ptr<AgendaController> controller;
    std::unique_ptr<MailStore> store;
    QWidget host;
    // Declared after `host` so that it is destroyed before it; the other way round the host would
    // delete its child first and the pointer would delete it again.
    std::unique_ptr<AgendaPanel> panel;
    QString work;
    QString home;
};

} // namespace

// Each test below runs once in English with New York time and once in German with Berlin time.
INSTANTIATE_TEST_SUITE_P(Locales, AgendaPanelTest, testing::Values("en_US", "de_DE"));

// Walks through month, day and week with one set of events, checking title and list at each stop,
// then hides a calendar. Each step starts from the day and mode the step before left behind.
TEST_P(AgendaPanelTest, NavigatesDayWeekAndMonthAndHidesACalendar)
{
    add(QStringLiteral("Standup"), on(7, 28, 9), 15, work);
    add(QStringLiteral("Dentist"), on(7, 29, 11), 60, home);
    add(QStringLiteral("Holiday"), on(7, 30, 12), 1440, home);
    // Lies in August, so it must be absent from July's list and turn up only when the week is
    // moved on.
    add(QStringLiteral("Review"), on(8, 6, 10), 60, work);
    AgendaPanel &pane = open();
    const bool german = calendar.localeId().startsWith(u"de");

    // Month mode at first: the whole of July.
    EXPECT_EQ(pane.scopeTitleLabel()->text(), german ? QStringLiteral("Juli 2025") : QStringLiteral("July 2025"));
    EXPECT_EQ(shownTitles(), (QStringList{QStringLiteral("Standup"), QStringLiteral("Dentist"), QStringLiteral("Holiday")}));
    ASSERT_EQ(pane.eventList()->groups().size(), 3);
    // The headings are the same in both runs; what follows the locale is the form of dates and
    // times.
    EXPECT_EQ(pane.eventList()->groups().at(0).first, QStringLiteral("Today"));
    EXPECT_EQ(pane.eventList()->groups().at(1).first, QStringLiteral("Tomorrow"));
    EXPECT_EQ(pane.eventList()->timeText(eventTitled(QStringLiteral("Holiday"))), QStringLiteral("All day"));
    EXPECT_EQ(pane.eventList()->timeText(eventTitled(QStringLiteral("Dentist"))),
              german ? QStringLiteral("11:00 \u2013 12:00") : QStringLiteral("11:00\u202FAM \u2013 12:00\u202FPM"));

    // A click on a day of the grid selects it and switches to the day.
    AgendaMonthGrid *grid = pane.monthGrids().first();
    // dayRect() gives a position inside the grid, so its centre can be clicked directly.
    click(grid, grid->dayRect(on(7, 29)).center());
    EXPECT_EQ(controller->viewMode(), CalendarViewMode::day);
    EXPECT_EQ(pane.scopeTitleLabel()->text(),
              german ? QStringLiteral("Dienstag, 29. Juli") : QStringLiteral("Tuesday, Jul 29"));
    EXPECT_EQ(shownTitles(), QStringList{QStringLiteral("Dentist")});
    // One day on from the 29th is the 30th, which holds only the all-day event.
    click(pane.nextButton());
    EXPECT_EQ(shownTitles(), QStringList{QStringLiteral("Holiday")});

    // The week: the locale decides where it starts.
    click(pane.modeButton(CalendarViewMode::week));
    // The selected day is Wednesday, July 30. Its week runs from Sunday the 27th in the US and
    // from Monday the 28th in Germany.
    EXPECT_EQ(pane.scopeTitleLabel()->text(), german ? QStringLiteral("28. Juli \u2013 3. Aug.")
                                                     : QStringLiteral("Jul 27 \u2013 Aug 2"));
    // Seven days on is August 6, which falls in the next week under either start of the week, so
    // Review is listed in both runs.
    click(pane.nextButton());
    EXPECT_EQ(shownTitles(), QStringList{QStringLiteral("Review")});
    EXPECT_EQ(controller->visibleMonth(), on(8, 1));
    click(pane.todayButton());
    // Going back to July may load events again; the list is only worth reading when that is over.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !controller->isLoadingEvents(); }, 3000));

    // Hiding Home by its legend row takes its events off the list and the grid at once.
    click(pane.legendRow(home));
    // Back in the week of July 28, Dentist and Holiday belong to Home, which leaves Standup from
    // Work.
    EXPECT_EQ(shownTitles(), QStringList{QStringLiteral("Standup")});
    EXPECT_FALSE(controller->hasEvents(on(7, 29)));
    click(pane.modeButton(CalendarViewMode::day));
    click(pane.previousButton()); // Sunday the 27th: nothing
    EXPECT_TRUE(pane.showsEmptyState());
    EXPECT_EQ(pane.emptyStatusLabel()->text(), QStringLiteral("No events in this day"));
    // The status line and the hint under it are shown whole, in a large window and a small one.
    for (const QSize size : {QSize(1280, 820), QSize(900, 600)}) {
        host.resize(size);
        // Lets the layout take up the new size before the labels are measured.
        QCoreApplication::processEvents();
        EXPECT_TRUE(test::showsWholeText(pane.emptyStatusLabel())) << size.width();
        EXPECT_TRUE(test::showsWholeText(pane.findChild<QLabel *>(QStringLiteral("emptyHint")))) << size.width();
    }
}

// Fills in the sheet by keyboard alone and checks the event it makes. At 14:20 the proposed start
// is 15:00, and with the proposed hour the event ends at 16:00.
TEST_P(AgendaPanelTest, NewEventSheetProposesTheNextHourAndAddsTheEvent)
{
    AgendaPanel &pane = open();
    click(pane.newEventButton());
    auto *opened = sheet<EventSheet>();
    ASSERT_NE(opened, nullptr);
    EventForm *form = opened->form();
    EXPECT_EQ(form->start(), on(7, 28, 15));
    EXPECT_EQ(form->durationPicker()->currentText(), QStringLiteral("1 hour"));
    ASSERT_NE(form->calendarPicker(), nullptr);
    EXPECT_EQ(form->calendarId(), controller->defaultCalendarId());

    // A blank title keeps Add off; Return then does nothing.
    QTest::keyClicks(form->titleField(), QStringLiteral("   "));
    EXPECT_FALSE(form->defaultButton()->isEnabled());
    QTest::keyClick(form->titleField(), Qt::Key_Return);
    EXPECT_TRUE(opened->isVisible());
    // Removes the three spaces, so the title compared below is exactly what was typed.
    form->titleField()->clear();
    QTest::keyClicks(form->titleField(), QStringLiteral("Planning"));
    QTest::keyClick(form->titleField(), Qt::Key_Return);
    // The pointer to the open sheet turns null once the sheet is gone.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !panel->openSheet(); }, 5000));
    // Waited for separately: the sheet being closed does not by itself tell that the new event is
    // in the loaded list.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !controller->eventsOn(on(7, 28)).isEmpty(); }, 5000));
    const AgendaEvent made = eventTitled(QStringLiteral("Planning"));
    EXPECT_EQ(made.start, on(7, 28, 15));
    EXPECT_EQ(made.end, on(7, 28, 16));
}

// Renames events whose length the duration picker does not offer or shows differently, and checks
// that saving leaves start and end alone.
TEST_P(AgendaPanelTest, EditingKeepsAnEventsLengthUnlessTheDurationIsChanged)
{
    add(QStringLiteral("Trip"), on(7, 28, 9), 3 * 1440, work);     // three all-day days
    add(QStringLiteral("Check-in"), on(7, 28, 16), 10, work);       // ten minutes
    AgendaPanel &pane = open();
    // Both events begin on the 28th, the day selected at the start, so both rows can be clicked in
    // day mode.
    click(pane.modeButton(CalendarViewMode::day));

    struct Case {
        QString title;
        QString shownDuration;
        Date start, end;
    };
    // Trip was added at 9:00 but is kept from midnight to midnight, with July 31 as the end: 3 ×
    // 1440 = 4320 minutes. Check-in shows as 15 min in the picker yet must still end at 16:10.
    const Case cases[] = {
        {QStringLiteral("Trip"), QStringLiteral("4320 min"), on(7, 28), on(7, 31)},
        {QStringLiteral("Check-in"), QStringLiteral("15 min"), on(7, 28, 16), on(7, 28, 16, 10)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title.toStdString());
        // Row rectangles are relative to the viewport, so the click goes there and not to the list
        // itself.
        click(pane.eventList()->viewport(), pane.eventList()->rowRect(eventTitled(c.title).id).center());
        auto *edit = sheet<EventSheet>();
        ASSERT_NE(edit, nullptr);
        EXPECT_EQ(edit->form()->durationPicker()->currentText(), c.shownDuration);
        // With everything selected, the typed title replaces the old one.
        edit->form()->titleField()->selectAll();
        QTest::keyClicks(edit->form()->titleField(), c.title + QStringLiteral(" (moved)"));
        QTest::keyClick(edit->form()->titleField(), Qt::Key_Return);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !panel->openSheet(); }, 5000));
        // Searches by hand because eventTitled() would record a failure on each look before the
        // renamed event is loaded.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return std::any_of(controller->events().begin(), controller->events().end(),
                                   [&](const AgendaEvent &e) { return e.title == c.title + QStringLiteral(" (moved)"); });
            },
            5000));
        const AgendaEvent saved = eventTitled(c.title + QStringLiteral(" (moved)"));
        EXPECT_EQ(saved.start, c.start);
        EXPECT_EQ(saved.end, c.end);
    }

    // A duration picked by hand does apply.
    click(pane.eventList()->viewport(), pane.eventList()->rowRect(eventTitled(QStringLiteral("Check-in (moved)")).id).center());
    auto *edit = sheet<EventSheet>();
    ASSERT_NE(edit, nullptr);
    QComboBox *duration = edit->form()->durationPicker();
    duration->setFocus();
    // One step down from the 15 min shown.
    QTest::keyClick(duration, Qt::Key_Down); // 30 min
    EXPECT_EQ(edit->form()->durationMinutes(), 30);
    click(edit->form()->defaultButton());
    // Start stays at 16:00 and the picked 30 minutes now count, so the ten-minute end of 16:10
    // becomes 16:30. The title does not change here, so eventTitled() can be polled.
    ASSERT_TRUE(QTest::qWaitFor([&] { return eventTitled(QStringLiteral("Check-in (moved)")).end == on(7, 28, 16, 30); }, 5000));
}

// Makes the save fail by deleting the event through the controller while its sheet is open. The
// user's input must not be lost: the sheet stays and shows the reason.
TEST_P(AgendaPanelTest, AFailedSaveShowsTheSentenceAndKeepsTheSheet)
{
    add(QStringLiteral("Gone soon"), on(7, 28, 9), 60, work);
    AgendaPanel &pane = open();
    click(pane.eventList()->viewport(), pane.eventList()->rowRect(eventTitled(QStringLiteral("Gone soon")).id).center());
    auto *edit = sheet<EventSheet>();
    ASSERT_NE(edit, nullptr);
    // The event disappears behind the sheet's back.
    ASSERT_EQ(await(controller->deleteEvent(eventTitled(QStringLiteral("Gone soon")).id)), std::nullopt);
    click(edit->form()->defaultButton());
    ASSERT_TRUE(QTest::qWaitFor([&] { return edit->form()->errorLine()->isVisible(); }, 5000));
    EXPECT_EQ(edit->form()->errorLine()->text(), QStringLiteral("Could not save the event: This event could not be found."));
    EXPECT_TRUE(edit->isVisible());
    // The button has to come back after the failure, so the user can try again.
    EXPECT_TRUE(edit->form()->defaultButton()->isEnabled());
    QTest::keyClick(edit->form()->titleField(), Qt::Key_Escape);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !panel->openSheet(); }, 3000));
}

// Drives the real context menu with the keyboard, then checks that a delete the store turns down
// changes nothing in the list.
TEST_P(AgendaPanelTest, ARefusedDeleteFromTheRowMenuKeepsTheRowAndShowsTheErrorToast)
{
    // A calendar file that reads with errors is shown read-only, so the store refuses to change it.
    QFile file(m_folder.filePath(QStringLiteral("shared.ics")));
    // Written straight into the store's folder before open(), so the first load picks it up like a
    // file put there from outside.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The event itself is complete; the line "BOGUS" after it is no valid iCalendar property and
    // is what makes the file read with errors. 13:00 UTC is 9:00 in New York and 15:00 in Berlin,
    // so the event is on the 28th in both runs.
    file.write("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//x//y//EN\r\nX-WR-CALNAME:Shared\r\n"
               "BEGIN:VEVENT\r\nUID:shared-1\r\nSUMMARY:Board meeting\r\nDTSTART:20250728T130000Z\r\n"
               "DTEND:20250728T140000Z\r\nEND:VEVENT\r\nBOGUS\r\nEND:VCALENDAR\r\n");
    // Closing writes out the buffered bytes before the store reads the file.
    file.close();
    AgendaPanel &pane = open();
    click(pane.modeButton(CalendarViewMode::day));
    const AgendaEvent board = eventTitled(QStringLiteral("Board meeting"));
    // An empty rectangle would mean the event has no row, and the menu below would open in the
    // wrong place.
    ASSERT_FALSE(pane.eventList()->rowRect(board.id).isEmpty());
    QMenu *menu = pane.eventList()->rowMenu(board);
    // popup() returns at once, whereas exec() would hold the test until the menu closed.
    menu->popup(pane.eventList()->viewport()->mapToGlobal(pane.eventList()->rowRect(board.id).center()));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
    QAction *remove = menu->actions().last();
    // Checked before it is triggered, as the action was picked by position only.
    ASSERT_EQ(remove->text(), QStringLiteral("Delete"));
    menu->setActiveAction(remove);
    QTest::keyClick(menu, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // current() is tested first because there is no toast until the delete has been
            // refused.
            return ToastCenter::shared().current() && ToastCenter::shared().current()->isError
                   && ToastCenter::shared().current()->message.startsWith(u"Could not save the event: ");
        },
        5000));
    EXPECT_EQ(shownTitles(), QStringList{QStringLiteral("Board meeting")});
}

// Follows tasks from typing to completing, dating, clearing and opening a message. New tasks go to
// the front of the list, so first() is the latest one added throughout.
TEST_P(AgendaPanelTest, TasksAreAddedCompletedDatedAndOpenTheirMessage)
{
    AgendaPanel &pane = open();
    QLineEdit *field = pane.newTaskField();
    click(field);
    QTest::keyClick(field, Qt::Key_Return); // nothing to add
    EXPECT_TRUE(controller->tasks().isEmpty());
    EXPECT_TRUE(field->hasFocus());
    // The field has the focus here; with the focus in the event list the same call closes the
    // pane, as the backdrop test shows.
    EXPECT_TRUE(pane.handleEscape() == false); // Escape stays with the field

    QTest::keyClicks(field, QStringLiteral("  Write minutes "));
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_EQ(controller->tasks().size(), 1);
    // Spaces around the typed title are taken off.
    EXPECT_EQ(controller->tasks().first().title, QStringLiteral("Write minutes"));
    // Adding writes to the store straight away; no separate save is needed.
    EXPECT_EQ(TaskStore::load(), controller->tasks());
    EXPECT_TRUE(field->text().isEmpty());

    // With the due toggle on, the picker's time becomes the due date; the toggle then goes off.
    click(pane.dueToggle());
    ASSERT_TRUE(pane.newTaskDuePicker()->isVisible());
    QTest::keyClicks(field, QStringLiteral("Pay invoice"));
    click(pane.addTaskButton());
    // The picker was not touched, so the date is the one it offered: the fixed current time,
    // 14:20.
    EXPECT_EQ(controller->tasks().first().dueDate, on(7, 28, 14, 20));
    EXPECT_FALSE(pane.newTaskDuePicker()->isVisible());

    // Completing moves it under "Completed"; the checkbox is a real click.
    const QUuid minutes = controller->tasks().at(1).id;
    click(pane.taskRow(minutes)->findChild<QToolButton *>(QStringLiteral("check")));
    // The heading exists only once the list has been rebuilt with a completed task, so it is
    // waited for.
    EXPECT_TRUE(QTest::qWaitFor([&] { return pane.findChild<QLabel *>(QStringLiteral("completedHeading")) != nullptr; }, 2000));
    EXPECT_TRUE(controller->doneTasks().first().id == minutes);

    // The presets: Today is 17:00 even when past, Tomorrow 09:00, Next week keeps the time.
    EXPECT_EQ(pane.endOfToday(), on(7, 28, 17));
    EXPECT_EQ(pane.tomorrowMorning(), on(7, 29, 9));
    // Seven days after July 28 is August 4, still at 14:20.
    EXPECT_EQ(pane.nextWeek(), on(8, 4, 14, 20));
    EXPECT_EQ(pane.defaultDueTime(), on(7, 28, 9));

    // The due popover: opening saves nothing; Clear removes the date.
    const QUuid invoice = controller->tasks().first().id;
    // The row is looked up again on each turn, because a change to the tasks may replace the row
    // widgets.
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane.taskRow(invoice) && pane.taskRow(invoice)->isVisible(); }, 2000));
    click(pane.taskRow(invoice)->findChild<QToolButton *>(QStringLiteral("dueButton")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane.dueEditor() && pane.dueEditor()->isVisible(); }, 2000));
    click(pane.dueEditor()->findChild<QPushButton *>(QStringLiteral("clear")));
    EXPECT_EQ(controller->tasks().first().dueDate, std::nullopt);

    // A task from a message opens it and closes the pane.
    controller->addTask(QStringLiteral("Reply to Ann"), std::nullopt, QStringLiteral("msg-7"), QStringLiteral("Lunch?"));
    // The id is taken from the front of the list, where the task just added stands.
    const QUuid linked = controller->tasks().first().id;
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane.taskRow(linked) && pane.taskRow(linked)->isVisible(); }, 2000));
    click(pane.taskRow(linked)->findChild<QToolButton *>(QStringLiteral("link")));
    // The link selects the message in the mail store and also ends the agenda's presentation.
    EXPECT_EQ(store->selectedMessageId(), QStringLiteral("msg-7"));
    EXPECT_FALSE(controller->isPresented());
}

// Separates a click on the card, which must leave the pane open, from one beside it. The point (5,
// 5) in the pane's corner lies outside the card.
TEST_P(AgendaPanelTest, TheBackdropClosesThePaneAndTheCardDoesNot)
{
    AgendaPanel &pane = open();
    click(&pane, pane.cardRect().center());
    EXPECT_TRUE(controller->isPresented());
    click(&pane, QPoint(5, 5));
    EXPECT_FALSE(controller->isPresented());
    controller->present();
    // Moves the focus away from any text field, which would keep Escape for itself.
    pane.eventList()->setFocus();
    EXPECT_TRUE(pane.handleEscape());
    EXPECT_FALSE(controller->isPresented());
}

} // namespace agenda_panel_test

namespace agenda_panel_test {

// Each column's title stands clear of its glyph, as the Calendar's does.
TEST_P(AgendaPanelTest, TheTasksTitleStandsClearOfItsGlyph)
{
    // The distance does not depend on the language, so the German run is skipped.
    if (calendar.localeId() != u"en_US")
        GTEST_SKIP() << "one locale is enough";
    AgendaPanel &pane = open();
    auto *column = pane.findChild<QWidget *>(QStringLiteral("tasksColumn"));
    ASSERT_NE(column, nullptr);
    QLabel *title = nullptr;
    // The title is recognised by its text, since the column holds other labels too.
    for (QLabel *label : column->findChildren<QLabel *>())
        if (label->text() == QStringLiteral("Tasks"))
            title = label;
    ASSERT_NE(title, nullptr);
    QLabel *glyph = nullptr;
    // Takes a label with a picture that ends left of the title and whose middle is less than 8
    // pixels above or below the title's, which leaves out pictures in other rows.
    for (QLabel *label : column->findChildren<QLabel *>())
        if (!label->pixmap().isNull() && label->geometry().right() <= title->geometry().left()
            && std::abs(label->geometry().center().y() - title->geometry().center().y()) < 8)
            glyph = label;
    ASSERT_NE(glyph, nullptr);
    // QRect's right() is the last pixel inside. A glyph ending at 15 and a title starting at 21
    // differ by 6, with the five pixels 16 to 20 clear between them.
    EXPECT_GE(title->geometry().left() - glyph->geometry().right(), 6);
}

// Screenshots of the pane in each mode and of its sheets, light and dark (en_US only).
TEST_P(AgendaPanelTest, SavesScreenshotsOfEachModeAndTheSheets)
{
    if (calendar.localeId() != u"en_US")
        GTEST_SKIP() << "one set is enough";
    // Chosen to show different kinds of row: short, long, all-day and, with 300 minutes from
    // 22:00, one that runs past midnight to 3:00.
    add(QStringLiteral("Standup"), on(7, 28, 9), 15, work);
    add(QStringLiteral("Design review"), on(7, 28, 13), 90, work);
    add(QStringLiteral("Dentist"), on(7, 29, 11), 60, home);
    add(QStringLiteral("Company holiday"), on(7, 30, 12), 1440, home);
    add(QStringLiteral("Flight to Lisbon"), on(7, 31, 22), 300, work);
    controller->addTask(QStringLiteral("Send the slides"), on(7, 29, 9));
    controller->addTask(QStringLiteral("Reply to Ann"), std::nullopt, QStringLiteral("m1"), QStringLiteral("Lunch on Friday?"));
    // Completed at once, so the pictures also show a finished task beside an open one with a date
    // and one with a message.
    controller->toggle(controller->addTask(QStringLiteral("Book the venue"))->id);
    QDir().mkpath(QStringLiteral(TAVIX_SCREENSHOT_DIR));
    // Waits a little for painting to settle, then hands over the widget's own palette for the
    // check, so light and dark pictures are each compared with their own colours.
    const auto save = [](QWidget *widget, const QString &name) {
        QTest::qWait(80);
        const QString path = QStringLiteral(TAVIX_SCREENSHOT_DIR) + QStringLiteral("/") + name + QStringLiteral(".png");
        EXPECT_TRUE(tavix::test::saveCheckedScreenshot(*widget, path, tavix::ViewEnvironment::palette(widget)));
    };
    for (const auto &[appearance, suffix] : {std::pair{AppAppearance::light, QStringLiteral("-light")},
                                             std::pair{AppAppearance::dark, QStringLiteral("-dark")}}) {
        // Set on the host before open(), so the panel is created under the colours it is to be
        // pictured in.
        ViewEnvironment::setPalette(&host, ThemePalette::forAppearance(appearance));
        ViewEnvironment::applyControlColours(&host, ThemePalette::forAppearance(appearance));
        AgendaPanel &pane = open();
        for (CalendarViewMode mode : CalendarViewModes::all) {
            click(pane.modeButton(mode));
            save(&host, QStringLiteral("agenda-") + CalendarViewModes::rawValue(mode) + suffix);
        }
        // The loop above leaves the pane in the last mode. The week of July 28 surely lists
        // Dentist, on the 29th, whose row is clicked next.
        click(pane.modeButton(CalendarViewMode::week));
        click(pane.eventList()->viewport(), pane.eventList()->rowRect(eventTitled(QStringLiteral("Dentist")).id).center());
        // A missing sheet has already been recorded as a failure by sheet(); the check only keeps
        // the null pointer from being used.
        if (auto *edit = sheet<EventSheet>()) {
            save(edit, QStringLiteral("agenda-edit-event") + suffix);
            // Closes without saving, so the event is unchanged for the dark round.
            edit->reject();
        }
        click(pane.addCalendarButton());
        if (auto *calendarSheet = sheet<NewCalendarSheet>()) {
            save(calendarSheet, QStringLiteral("agenda-new-calendar") + suffix);
            calendarSheet->reject();
        }
        click(pane.newEventButton());
        if (auto *newEvent = sheet<EventSheet>()) {
            save(newEvent, QStringLiteral("agenda-new-event") + suffix);
            newEvent->reject();
        }
        // Destroys the light panel before the next round. open() builds its new panel before
        // letting go of the old one, and for that moment the host would hold both.
        panel.reset();
    }
}

} // namespace agenda_panel_test
