// The agenda's state over a real local calendar store in a scratch folder: which events a day
// lists, navigation by day, week and month in two locales, the hidden calendars, the task list and
// overlapping refreshes that answer out of order.
#include "services/calendar/AgendaController.h"
#include "services/calendar/LocalCalendarStore.h"

#include "platform/UserDefaults.h"

#include <gmock/gmock.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QSemaphore>
#include <QTemporaryDir>

#include <map>
#include <memory>
#include <mutex>

namespace agenda_controller_test {

using namespace tavix;
using CalendarService::AgendaEvent;

const Calendar berlin(QStringLiteral("de_DE"), QStringLiteral("Europe/Berlin"));
const Calendar newYork(QStringLiteral("en_US"), QStringLiteral("America/New_York"));

template<typename Condition>
bool settle(Condition condition)
{
    QDeadlineTimer deadline(5000);
    while (!condition() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return condition();
}

template<typename T>
T await(QCoro::Task<T> task)
{
    return QCoro::waitFor(std::move(task));
}

class AgendaControllerTest : public testing::Test {
protected:
    void SetUp() override { use(berlin, *berlin.date(2025, 7, 28, 10)); }
    void TearDown() override
    {
        controller.reset();
        CalendarService::setConnectionFactory({});
        CalendarService::setCalendar(std::nullopt);
        TaskStore::save({});
    }

    void use(const Calendar &calendar, Date today)
    {
        controller.reset();
        CalendarService::setCalendar(calendar);
        const QString folder = m_folder.path();
        CalendarService::setConnectionFactory(
            [folder, calendar] { return std::make_unique<LocalCalendarStore>(folder, calendar); });
        m_today = today;
        controller = std::make_unique<AgendaController>([this] { return m_today; }, defaults);
    }
    QString makeCalendar(const QString &title)
    {
        EXPECT_EQ(await(controller->createCalendar(title, QStringLiteral("#1E90FF"))), std::nullopt);
        for (const CalendarService::CalendarInfo &calendar : controller->calendars()) {
            if (calendar.title == title)
                return calendar.id;
        }
        return {};
    }
    void add(const QString &title, Date start, qint64 minutes, const QString &calendarId)
    {
        ASSERT_EQ(await(controller->addEvent(title, start, minutes, calendarId)), std::nullopt);
    }
    QStringList titlesOn(Date day) const
    {
        QStringList titles;
        for (const AgendaEvent &event : controller->eventsOn(day))
            titles.append(event.title);
        return titles;
    }
    Date on(int month, int day, int hour = 0, int minute = 0) const
    {
        return *controller->calendar().date(2025, month, day, hour, minute);
    }

    QTemporaryDir m_folder;
    QTemporaryDir m_defaultsFolder;
    UserDefaults defaults{m_defaultsFolder.filePath(QStringLiteral("defaults.json"))};
    Date m_today{};
    std::unique_ptr<AgendaController> controller;
};

TEST_F(AgendaControllerTest, ListsEachEventOnTheDaysItOverlapsWithAllDayFirst)
{
    const QString work = makeCalendar(QStringLiteral("Work"));
    add(QStringLiteral("Night shift"), on(7, 10, 22), 240, work);   // 22:00 to 02:00
    add(QStringLiteral("Long day"), on(7, 12, 9), 15 * 60, work);   // 09:00 to midnight
    add(QStringLiteral("Reminder"), on(7, 14, 10), 0, work);        // no length
    add(QStringLiteral("At midnight"), on(7, 15), 0, work);
    add(QStringLiteral("Late call"), on(7, 15, 23), 120, work);     // into the 16th
    add(QStringLiteral("Holiday"), on(7, 16, 12), 1440, work);      // all of the 16th
    add(QStringLiteral("Breakfast"), on(7, 16, 8), 30, work);
    add(QStringLiteral("Trip"), on(7, 20, 9), 3 * 1440, work);      // the 20th to the 22nd

    EXPECT_THAT(titlesOn(on(7, 10)), testing::ElementsAre(QStringLiteral("Night shift")));
    EXPECT_THAT(titlesOn(on(7, 11)), testing::ElementsAre(QStringLiteral("Night shift")));
    EXPECT_THAT(titlesOn(on(7, 12)), testing::ElementsAre(QStringLiteral("Long day")));
    EXPECT_THAT(titlesOn(on(7, 13)), testing::IsEmpty());
    EXPECT_THAT(titlesOn(on(7, 14)), testing::ElementsAre(QStringLiteral("Reminder")));
    EXPECT_THAT(titlesOn(on(7, 15)), testing::ElementsAre(QStringLiteral("Late call")));
    // The all-day event leads even though the call started the evening before.
    EXPECT_THAT(titlesOn(on(7, 16, 15)),
                testing::ElementsAre(QStringLiteral("Holiday"), QStringLiteral("Late call"), QStringLiteral("Breakfast")));
    for (int day : {20, 21, 22})
        EXPECT_THAT(titlesOn(on(7, day)), testing::ElementsAre(QStringLiteral("Trip"))) << day;
    EXPECT_THAT(titlesOn(on(7, 23)), testing::IsEmpty());
    EXPECT_TRUE(controller->hasEvents(on(7, 14)));
    EXPECT_FALSE(controller->hasEvents(on(7, 13)));
}

TEST_F(AgendaControllerTest, DaysOutsideTheLoadedWindowAreWorkedOutFromTheEvents)
{
    const QString work = makeCalendar(QStringLiteral("Work"));
    // The window around July runs from 23 June to 17 August; the trip runs past its end.
    add(QStringLiteral("Trip"), on(8, 15, 9), 5 * 1440, work);
    EXPECT_THAT(titlesOn(on(8, 16)), testing::ElementsAre(QStringLiteral("Trip")));
    EXPECT_THAT(titlesOn(on(8, 18)), testing::ElementsAre(QStringLiteral("Trip")));
    EXPECT_TRUE(controller->hasEvents(on(8, 19)));
    EXPECT_FALSE(controller->hasEvents(on(8, 20)));
}

TEST_F(AgendaControllerTest, HidingACalendarHidesItsEventsAtOnceAndIsStored)
{
    const QString work = makeCalendar(QStringLiteral("Work"));
    const QString home = makeCalendar(QStringLiteral("Home"));
    add(QStringLiteral("Standup"), on(7, 14, 9), 15, work);
    add(QStringLiteral("Dentist"), on(7, 14, 11), 60, home);
    const int loadsBefore = controller->events().size();

    controller->toggleCalendarVisibility(work);
    EXPECT_THAT(titlesOn(on(7, 14)), testing::ElementsAre(QStringLiteral("Dentist")));
    EXPECT_EQ(controller->events().size(), loadsBefore); // nothing reloaded
    EXPECT_EQ(defaults.stringArrayValue(AgendaController::hiddenIdsKey), QStringList{work});
    controller->toggleCalendarVisibility(home);
    EXPECT_FALSE(controller->hasEvents(on(7, 14)));

    // A new controller reads the stored set.
    use(berlin, m_today);
    EXPECT_TRUE(controller->isCalendarHidden(work));
    EXPECT_FALSE(controller->isCalendarHidden(std::nullopt));
    controller->toggleCalendarVisibility(home);
    controller->toggleCalendarVisibility(home);
    EXPECT_EQ(controller->hiddenCalendarIds(), (QSet<QString>{work, home}));

    // Deleting a hidden calendar drops it from the stored set.
    await(controller->loadCalendars());
    EXPECT_EQ(await(controller->deleteCalendar(work)), std::nullopt);
    EXPECT_EQ(defaults.stringArrayValue(AgendaController::hiddenIdsKey), QStringList{home});
    EXPECT_THAT(titlesOn(on(7, 14)), testing::IsEmpty());
}

TEST_F(AgendaControllerTest, FailedCalendarOperationsGiveTheSentenceAndChangeNothing)
{
    const QString work = makeCalendar(QStringLiteral("Work"));
    controller->toggleCalendarVisibility(work);
    EXPECT_EQ(await(controller->updateEvent(QStringLiteral("gone"), QStringLiteral("X"), on(7, 1, 9), 60, work)),
              QStringLiteral("Could not save the event: This event could not be found."));
    // A read-only calendar file: a calendar whose file cannot be written back.
    QFile file(m_folder.filePath(QStringLiteral("readonly.ics")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//x//y//EN\r\nX-WR-CALNAME:Shared\r\n"
               "BEGIN:VEVENT\r\nUID:a\r\nDTSTART:20250714T090000Z\r\nEND:VEVENT\r\nBOGUS\r\nEND:VCALENDAR\r\n");
    file.close();
    await(controller->loadCalendars());
    std::optional<CalendarService::CalendarInfo> shared;
    for (const CalendarService::CalendarInfo &calendar : controller->calendars()) {
        if (!calendar.allowsModify)
            shared = calendar;
    }
    ASSERT_TRUE(shared.has_value());
    EXPECT_THAT(controller->writableCalendars(), testing::Not(testing::Contains(*shared)));
    EXPECT_EQ(await(controller->deleteCalendar(shared->id)),
              QStringLiteral("Could not save the event: This calendar is read-only and can't be deleted."));
    EXPECT_EQ(controller->hiddenCalendarIds(), QSet<QString>{work});
}

struct NavigationCase {
    const char *name;
    Calendar calendar;
    int startMonth, startDay;
    CalendarViewMode mode;
    int steps;
    int selectedMonth, selectedDay;
    int visibleMonth;
    bool reloads;
};

TEST_F(AgendaControllerTest, SteppingMovesTheSelectionOrTheMonthAndReloadsOnlyForANewMonth)
{
    const NavigationCase cases[] = {
        {"week across a month", berlin, 7, 28, CalendarViewMode::week, 1, 8, 4, 8, true},
        {"day within a month", berlin, 7, 10, CalendarViewMode::day, 1, 7, 11, 7, false},
        {"day back across a month", newYork, 7, 1, CalendarViewMode::day, -1, 6, 30, 6, true},
        {"month back keeps the day", newYork, 3, 15, CalendarViewMode::month, -1, 3, 15, 2, true},
        {"week over the clock change", berlin, 3, 28, CalendarViewMode::week, 1, 4, 4, 4, true},
    };
    for (const NavigationCase &c : cases) {
        SCOPED_TRACE(c.name);
        use(c.calendar, *c.calendar.date(2025, c.startMonth, c.startDay, 14));
        controller->setViewMode(c.mode);
        int reloads = 0;
        QObject::connect(controller.get(), &AgendaController::loadingChanged, [&] { ++reloads; });
        controller->step(c.steps);
        EXPECT_EQ(controller->selectedDate(), *c.calendar.date(2025, c.selectedMonth, c.selectedDay));
        EXPECT_EQ(controller->visibleMonth(), *c.calendar.date(2025, c.visibleMonth, 1));
        EXPECT_EQ(reloads > 0, c.reloads);
        settle([&] { return !controller->isLoadingEvents(); });
    }
}

TEST_F(AgendaControllerTest, WeeksBeginOnTheLocalesFirstWeekdayAndScopesHaveTheirDays)
{
    // Sunday 7 September 2025.
    EXPECT_EQ(AgendaController::startOfWeek(*berlin.date(2025, 9, 7, 15), berlin), *berlin.date(2025, 9, 1));
    EXPECT_EQ(AgendaController::startOfWeek(*newYork.date(2025, 9, 7, 15), newYork), *newYork.date(2025, 9, 7));
    EXPECT_EQ(AgendaController::startOfMonth(*berlin.date(2025, 3, 30, 12), berlin), *berlin.date(2025, 3, 1));

    use(berlin, *berlin.date(2024, 2, 10, 9));
    controller->setViewMode(CalendarViewMode::month);
    EXPECT_EQ(controller->scopeDays().size(), 29);
    controller->step(5);
    EXPECT_EQ(controller->scopeDays().size(), 31); // July
    EXPECT_EQ(controller->gridDays(controller->visibleMonth()).size(), 42);
    EXPECT_EQ(controller->navigatorMonths(), (QList<Date>{*berlin.date(2024, 7, 1), *berlin.date(2024, 8, 1)}));

    // The week of the spring clock change: seven midnights, one of them 23 hours after the last.
    controller->setViewMode(CalendarViewMode::week);
    controller->selectDate(*berlin.date(2025, 3, 30, 12));
    const QList<Date> week = controller->scopeDays();
    ASSERT_EQ(week.size(), 7);
    EXPECT_EQ(week.first(), *berlin.date(2025, 3, 24));
    for (const Date &day : week)
        EXPECT_EQ(berlin.hour(day), 0);
    EXPECT_EQ(week.at(6), *berlin.date(2025, 3, 30));
    // New York's change falls on a Sunday, the first day of an en_US week: that day has 23 hours.
    use(newYork, *newYork.date(2025, 3, 12, 9));
    controller->setViewMode(CalendarViewMode::week);
    const QList<Date> usWeek = controller->scopeDays();
    ASSERT_EQ(usWeek.size(), 7);
    EXPECT_EQ(usWeek.first(), *newYork.date(2025, 3, 9));
    EXPECT_EQ(usWeek.at(1).secondsSince(usWeek.at(0)), 23 * 3600.0);

    controller->step(-1);
    controller->goToToday();
    EXPECT_EQ(controller->selectedDate(), *newYork.date(2025, 3, 12));
    EXPECT_EQ(controller->visibleMonth(), *newYork.date(2025, 3, 1));
}

// A store whose reads wait until the test lets each one answer, to answer them out of order.
struct Gates {
    std::mutex mutex;
    std::map<qint64, std::shared_ptr<QSemaphore>> byWindowStart;
    std::shared_ptr<QSemaphore> gate(Date from)
    {
        const std::lock_guard lock(mutex);
        auto &slot = byWindowStart[qint64(from.referenceSeconds())];
        if (!slot)
            slot = std::make_shared<QSemaphore>();
        return slot;
    }
};

class GatedStore : public LocalCalendarStore {
public:
    GatedStore(QString folder, Calendar calendar, std::shared_ptr<Gates> gates)
        : LocalCalendarStore(std::move(folder), std::move(calendar)), m_gates(std::move(gates))
    {
    }
    QList<StoredEvent> events(Date from, Date to) override
    {
        m_gates->gate(from)->acquire();
        return LocalCalendarStore::events(from, to);
    }

private:
    std::shared_ptr<Gates> m_gates;
};

TEST_F(AgendaControllerTest, AnOlderRefreshThatAnswersLateIsDropped)
{
    const QString work = makeCalendar(QStringLiteral("Work"));
    add(QStringLiteral("July review"), on(7, 10, 9), 60, work);
    add(QStringLiteral("September kickoff"), on(9, 15, 9), 60, work);

    auto gates = std::make_shared<Gates>();
    const QString folder = m_folder.path();
    CalendarService::setConnectionFactory(
        [folder, gates] { return std::make_unique<GatedStore>(folder, berlin, gates); });
    controller->setViewMode(CalendarViewMode::month);
    const auto windowStart = [&](Date month) {
        return *berlin.adding(Calendar::Unit::day, -7, AgendaController::startOfWeek(month, berlin));
    };

    controller->step(-1); // June: its window holds the July review
    const Date juneWindow = windowStart(controller->visibleMonth());
    controller->step(3);  // September
    const Date septemberWindow = windowStart(controller->visibleMonth());
    EXPECT_TRUE(controller->isLoadingEvents());

    gates->gate(septemberWindow)->release();
    ASSERT_TRUE(settle([&] { return controller->hasEvents(on(9, 15)); }));
    EXPECT_TRUE(controller->isLoadingEvents()); // June's is still out

    gates->gate(juneWindow)->release();
    ASSERT_TRUE(settle([&] { return !controller->isLoadingEvents(); }));
    EXPECT_TRUE(controller->hasEvents(on(9, 15)));
    EXPECT_FALSE(controller->hasEvents(on(7, 10)));
}

TEST_F(AgendaControllerTest, TasksAreTrimmedOrderedAndSavedAfterEachChange)
{
    EXPECT_EQ(controller->addTask(QStringLiteral(" \n\t ")), std::nullopt);
    EXPECT_TRUE(TaskStore::load().isEmpty());

    const Date today = m_today;
    const double day = 86400;
    m_today = today.addingSeconds(-day);
    const QUuid yesterdayUndated = controller->addTask(QStringLiteral("Undated old"))->id;
    m_today = today;
    const QUuid todayUndated = controller->addTask(QStringLiteral("  Undated new  "))->id;
    const QUuid dueTomorrow = controller->addTask(QStringLiteral("Tomorrow"), today.addingSeconds(day))->id;
    const QUuid dueToday = controller->addTask(QStringLiteral("Today"), today.addingSeconds(3600))->id;

    const auto ids = [](const QList<TavixTask> &tasks) {
        QList<QUuid> found;
        for (const TavixTask &task : tasks)
            found.append(task.id);
        return found;
    };
    EXPECT_EQ(ids(controller->openTasks()), (QList<QUuid>{dueToday, dueTomorrow, todayUndated, yesterdayUndated}));
    EXPECT_EQ(controller->tasks().first().id, dueToday); // new tasks go to the front
    EXPECT_EQ(TaskStore::load(), controller->tasks());
    EXPECT_EQ(TaskStore::load().at(2).title, QStringLiteral("Undated new"));

    controller->toggle(dueTomorrow);
    controller->toggle(yesterdayUndated);
    EXPECT_EQ(ids(controller->doneTasks()), (QList<QUuid>{dueTomorrow, yesterdayUndated}));
    controller->rename(todayUndated, QStringLiteral("   "));
    EXPECT_EQ(controller->tasks().at(2).title, QStringLiteral("Undated new"));
    controller->setDueDate(std::nullopt, dueToday);
    EXPECT_EQ(TaskStore::load().first().dueDate, std::nullopt);

    // An unknown id saves nothing for toggle, rename and due dates, but delete saves the list.
    TaskStore::save({});
    const QUuid stranger = QUuid::createUuid();
    controller->toggle(stranger);
    controller->rename(stranger, QStringLiteral("New"));
    controller->setDueDate(today, stranger);
    EXPECT_TRUE(TaskStore::load().isEmpty());
    controller->deleteTask(stranger);
    EXPECT_EQ(TaskStore::load().size(), 4);
}

} // namespace agenda_controller_test
