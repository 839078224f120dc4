#include "services/calendar/CalendarService.h"
#include "services/calendar/EdsCalendarStore.h"
#include "services/calendar/LocalCalendarStore.h"

#include "EdsSession.h"
#include "TestErrors.h"

#include <gmock/gmock.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>

#include <memory>

#include <libecal/libecal.h>

namespace calendar_service_test {

using namespace tavix;
using namespace tavix::CalendarService;

// A calendar store held in memory, shared by every connection a test opens; it can refuse access.
struct FakeState {
    bool denied = false;
    QList<StoredCalendar> calendars;
    QList<StoredEvent> events;
    std::optional<QString> defaultId;
};

class FakeStore : public CalendarStoreConnection {
public:
    explicit FakeStore(std::shared_ptr<FakeState> state) : m_state(std::move(state)) {}

    bool requestAccess() override { return !m_state->denied; }
    QList<StoredEvent> events(Date from, Date to) override
    {
        QList<StoredEvent> found;
        for (const StoredEvent &event : m_state->events) {
            if (event.start < to && (event.end > from || event.start >= from))
                found.append(event);
        }
        return found;
    }
    QList<StoredCalendar> calendars() override { return m_state->calendars; }
    std::optional<StoredCalendar> defaultCalendar() override
    {
        return m_state->defaultId ? calendar(*m_state->defaultId) : std::nullopt;
    }
    std::optional<StoredEvent> event(const QString &id) override
    {
        for (const StoredEvent &event : m_state->events) {
            if (event.id == id)
                return event;
        }
        return std::nullopt;
    }
    std::optional<StoredCalendar> calendar(const QString &id) override
    {
        for (const StoredCalendar &calendar : m_state->calendars) {
            if (calendar.id == id)
                return calendar;
        }
        return std::nullopt;
    }
    QList<CalendarSource> sources() override { return {{QStringLiteral("fake"), CalendarSourceType::calDAV}}; }
    QString saveEvent(const StoredEvent &event) override
    {
        StoredEvent saved = event;
        if (!saved.id) {
            saved.id = QUuid::createUuid().toString();
            m_state->events.append(saved);
            return *saved.id;
        }
        for (StoredEvent &old : m_state->events) {
            if (old.id == saved.id)
                old = saved;
        }
        return *saved.id;
    }
    void removeEvent(const QString &id) override
    {
        m_state->events.removeIf([&](const StoredEvent &event) { return event.id == id; });
    }
    QString createCalendar(const QString &title, const std::optional<QString> &colorHex, const QString &sourceId) override
    {
        StoredCalendar calendar{QUuid::createUuid().toString(), title, colorHex, true, false, sourceId};
        m_state->calendars.append(calendar);
        if (!m_state->defaultId)
            m_state->defaultId = calendar.id;
        return calendar.id;
    }
    void removeCalendar(const QString &id) override
    {
        m_state->calendars.removeIf([&](const StoredCalendar &calendar) { return calendar.id == id; });
        m_state->events.removeIf([&](const StoredEvent &event) { return event.calendarId == id; });
    }

private:
    std::shared_ptr<FakeState> m_state;
};

const Calendar berlin(QStringLiteral("en_GB"), QStringLiteral("Europe/Berlin"));

// EDS's clients share GIO's one session connection, made by whatever in the process reaches the
// session bus first (a late calendar read of another test's service, say). The test bus starts
// before any test runs, so that nothing here ever reaches the EDS of the session the program was
// started in, which keeps the user's own calendars and is shared with other programs.
class TestBusFirst : public testing::Environment {
public:
    void SetUp() override { test::EdsSession::shared(); }
};
[[maybe_unused]] testing::Environment *const testBusFirst = testing::AddGlobalTestEnvironment(new TestBusFirst);

Date at(int year, int month, int day, int hour = 0, int minute = 0)
{
    return *berlin.date(year, month, day, hour, minute);
}

template<typename T>
T wait(QFuture<T> future)
{
    return future.result();
}

// The sentence a write fails with, or nothing when it succeeds.
std::optional<QString> failure(QFuture<void> future)
{
    try {
        future.waitForFinished();
        return std::nullopt;
    } catch (const CalendarError &error) {
        return error.errorDescription();
    }
}

// Every case starts from EDS's builtin calendars alone, with nothing in them.
void clearEds(EdsCalendarStore &store, const QSet<QString> &builtin)
{
    for (const StoredCalendar &calendar : store.calendars()) {
        if (!builtin.contains(calendar.id))
            store.removeCalendar(calendar.id);
    }
    for (const StoredEvent &event : store.events(at(2000, 1, 1), at(2100, 1, 1))) {
        if (store.event(*event.id))
            store.removeEvent(*event.id);
    }
}

class CalendarServiceTest : public testing::TestWithParam<const char *> {
protected:
    void SetUp() override
    {
        setCalendar(berlin);
        if (isLocal()) {
            const QString folder = m_folder.path();
            setConnectionFactory([folder] { return std::make_unique<LocalCalendarStore>(folder, berlin); });
        } else if (isEds()) {
            const QString problem = test::EdsSession::shared().error();
            ASSERT_TRUE(problem.isEmpty()) << problem.toStdString();
            const std::unique_ptr<EdsCalendarStore> store = EdsCalendarStore::open(berlin);
            ASSERT_NE(store, nullptr) << "no Evolution Data Server registry on the test bus";
            static const QSet<QString> builtin = [&] {
                QSet<QString> ids;
                for (const StoredCalendar &calendar : store->calendars())
                    ids.insert(calendar.id);
                return ids;
            }();
            m_builtin = builtin;
            ASSERT_NO_THROW(clearEds(*store, m_builtin));
            m_standard = store->defaultCalendar().value_or(StoredCalendar{}).id;
            // No factory: the service finds EDS on the bus by itself.
            setConnectionFactory({});
        } else {
            auto state = m_fake;
            setConnectionFactory([state] { return std::make_unique<FakeStore>(state); });
        }
    }
    void TearDown() override
    {
        setConnectionFactory({});
        setCalendar(std::nullopt);
    }

    bool isLocal() const { return QString::fromLatin1(GetParam()) == u"local"; }
    bool isEds() const { return QString::fromLatin1(GetParam()) == u"eds"; }

    QList<AgendaEvent> eventsOf(Date from, Date to) { return wait(events(from, to)); }
    AgendaEvent onlyEvent(Date from, Date to)
    {
        const QList<AgendaEvent> found = eventsOf(from, to);
        EXPECT_EQ(found.size(), 1);
        return found.value(0);
    }
    // The calendars a test made: the store's own builtin ones left out, in the service's order.
    QList<CalendarInfo> madeCalendars()
    {
        QList<CalendarInfo> calendars = wait(availableCalendars());
        calendars.removeIf([&](const CalendarInfo &calendar) { return m_builtin.contains(calendar.id); });
        return calendars;
    }
    // Where new events go when none is named: a store with a calendar of its own from the start
    // keeps it; a store without one takes the first calendar made.
    QString standardOr(const QString &firstMade) const { return m_standard.isEmpty() ? firstMade : m_standard; }

    QTemporaryDir m_folder;
    std::shared_ptr<FakeState> m_fake = std::make_shared<FakeState>();
    QSet<QString> m_builtin;
    QString m_standard;
};

TEST_P(CalendarServiceTest, ListsCalendarsByTitleWithTheirColours)
{
    const QString work = wait(createCalendar(QStringLiteral("Work"), QStringLiteral("##1e90ff#")));
    wait(createCalendar(QStringLiteral("birthdays"), QStringLiteral("#FFF")));
    wait(createCalendar(QStringLiteral(" \t "), std::nullopt));
    wait(createCalendar(QStringLiteral("  Trip  "), QStringLiteral("1E90FFAA")));

    const QList<CalendarInfo> calendars = madeCalendars();
    QStringList titles;
    for (const CalendarInfo &calendar : calendars)
        titles.append(calendar.title);
    // EDS keeps a calendar's name without the spaces around it, and "Trip" then sorts after "birthdays".
    const QStringList expected = isEds() ? QStringList{QStringLiteral("birthdays"), QStringLiteral("Trip"),
                                                       QStringLiteral("Untitled"), QStringLiteral("Work")}
                                         : QStringList{QStringLiteral("  Trip  "), QStringLiteral("birthdays"),
                                                       QStringLiteral("Untitled"), QStringLiteral("Work")};
    EXPECT_EQ(titles, expected);
    // Colour text that names no colour leaves the store's default: the same for all three.
    const std::optional<QString> storeDefault = calendars.value(2).colorHex; // "Untitled", made without one
    for (const CalendarInfo &calendar : calendars) {
        EXPECT_TRUE(calendar.allowsModify);
        EXPECT_EQ(calendar.colorHex, calendar.id == work ? std::optional(QStringLiteral("#1E90FF")) : storeDefault)
            << calendar.title.toStdString();
    }
    EXPECT_NE(storeDefault, QStringLiteral("#1E90FF"));
    EXPECT_EQ(wait(defaultCalendarId()), standardOr(work));
}

TEST_P(CalendarServiceTest, AddsEventsOfEveryLengthAndListsAWindowInOrder)
{
    const QString made = wait(createCalendar(QStringLiteral("Home"), QStringLiteral("#00FF00")));
    const QString home = standardOr(made);
    const QString work = wait(createCalendar(QStringLiteral("Work"), std::nullopt));
    QHash<QString, std::optional<QString>> colours;
    for (const CalendarInfo &calendar : wait(availableCalendars()))
        colours.insert(calendar.id, calendar.colorHex);
    EXPECT_EQ(colours.value(made), QStringLiteral("#00FF00"));
    struct Case {
        QString title;
        Date start;
        qint64 minutes;
        std::optional<QString> calendarId;
        QString shownTitle;
        Date shownStart;
        Date shownEnd;
        bool allDay;
        QString calendar;
    };
    const Case cases[] = {
        {QString(), at(2024, 5, 6, 9), 60, work, QStringLiteral("Event"), at(2024, 5, 6, 9), at(2024, 5, 6, 10), false, work},
        {QStringLiteral("   "), at(2024, 5, 7, 9), 1439, std::nullopt, QStringLiteral("   "), at(2024, 5, 7, 9),
         at(2024, 5, 8, 8, 59), false, home},
        {QStringLiteral("Off"), at(2024, 5, 8, 15, 30), 1440, QStringLiteral("missing"), QStringLiteral("Off"),
         at(2024, 5, 8), at(2024, 5, 9), true, home},
        {QStringLiteral("Trip"), at(2024, 5, 9, 23), 2880, work, QStringLiteral("Trip"), at(2024, 5, 9),
         at(2024, 5, 11), true, work},
        {QStringLiteral("Away"), at(2024, 5, 12, 12), 10000, work, QStringLiteral("Away"), at(2024, 5, 12),
         at(2024, 5, 19), true, work},
    };
    // Added out of order: the service hands them back by start.
    for (int i = int(std::size(cases)) - 1; i >= 0; --i) {
        const Case &c = cases[i];
        EXPECT_EQ(failure(addEvent(c.title, c.start, c.minutes, QStringLiteral("notes"), c.calendarId)), std::nullopt);
    }

    const QList<AgendaEvent> found = eventsOf(at(2024, 5, 6), at(2024, 5, 20));
    ASSERT_EQ(found.size(), qsizetype(std::size(cases)));
    for (int i = 0; i < int(std::size(cases)); ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.shownTitle.toStdString());
        EXPECT_EQ(found[i].title, c.shownTitle);
        EXPECT_EQ(found[i].start, c.shownStart);
        EXPECT_EQ(found[i].end, c.shownEnd);
        EXPECT_EQ(found[i].isAllDay, c.allDay);
        EXPECT_EQ(found[i].calendarId, c.calendar);
        EXPECT_EQ(found[i].calendarColorHex, colours.value(c.calendar));
    }
    // A window holds what overlaps it, nothing more.
    EXPECT_EQ(eventsOf(at(2024, 5, 8), at(2024, 5, 9)).size(), 2); // the 1439-minute event and "Off"
    EXPECT_TRUE(eventsOf(at(2024, 6, 1), at(2024, 6, 2)).isEmpty());
}

TEST_P(CalendarServiceTest, ChangesAnEventAndKeepsItsLengthWhenSavedUnchanged)
{
    const QString home = wait(createCalendar(QStringLiteral("Home"), std::nullopt));
    const QString work = wait(createCalendar(QStringLiteral("Work"), std::nullopt));
    ASSERT_EQ(failure(addEvent(QStringLiteral("Long"), at(2024, 5, 6, 20), 1500 - 1440 + 60, {}, home)), std::nullopt);
    ASSERT_EQ(failure(addEvent(QStringLiteral("Holiday"), at(2024, 5, 13), 3 * 1440, {}, home)), std::nullopt);
    const AgendaEvent longOne = onlyEvent(at(2024, 5, 6), at(2024, 5, 7));
    const AgendaEvent holiday = onlyEvent(at(2024, 5, 13), at(2024, 5, 14));

    // Title only: times stay exactly as they were, all-day or not.
    EXPECT_EQ(failure(updateEvent(holiday.id, QStringLiteral("Holidays"), holiday.start, 3 * 1440, std::nullopt)), std::nullopt);
    AgendaEvent changed = onlyEvent(at(2024, 5, 13), at(2024, 5, 14));
    EXPECT_EQ(changed.title, QStringLiteral("Holidays"));
    EXPECT_EQ(changed.end, at(2024, 5, 16));
    EXPECT_TRUE(changed.isAllDay);

    // An all-day event given an hour becomes a timed one; an empty title reads "Event"; it moves.
    EXPECT_EQ(failure(updateEvent(changed.id, QString(), at(2024, 5, 14, 10), 60, work)), std::nullopt);
    changed = onlyEvent(at(2024, 5, 13), at(2024, 5, 20));
    EXPECT_EQ(changed.title, QStringLiteral("Event"));
    EXPECT_EQ(changed.start, at(2024, 5, 14, 10));
    EXPECT_EQ(changed.end, at(2024, 5, 14, 11));
    EXPECT_FALSE(changed.isAllDay);
    EXPECT_EQ(changed.calendarId, work);

    // A calendar that is gone leaves the event where it is, without an error.
    EXPECT_EQ(failure(updateEvent(longOne.id, QStringLiteral("Long"), at(2024, 5, 6, 21), 120, QStringLiteral("gone"))),
              std::nullopt);
    const AgendaEvent moved = onlyEvent(at(2024, 5, 6), at(2024, 5, 7));
    EXPECT_EQ(moved.start, at(2024, 5, 6, 21));
    EXPECT_EQ(moved.end, at(2024, 5, 6, 23));
    EXPECT_EQ(moved.calendarId, home);

    EXPECT_EQ(failure(updateEvent(QStringLiteral("nothing-here"), QStringLiteral("x"), at(2024, 5, 6), 60, std::nullopt)),
              QStringLiteral("Could not save the event: This event could not be found."));
}

TEST_P(CalendarServiceTest, DeletesEventsAndCalendarsAndIgnoresWhatIsAlreadyGone)
{
    const QString home = wait(createCalendar(QStringLiteral("Home"), std::nullopt));
    const QString work = wait(createCalendar(QStringLiteral("Work"), std::nullopt));
    ASSERT_EQ(failure(addEvent(QStringLiteral("A"), at(2024, 5, 6, 9), 30, {}, home)), std::nullopt);
    ASSERT_EQ(failure(addEvent(QStringLiteral("B"), at(2024, 5, 6, 10), 30, {}, home)), std::nullopt);
    const QList<AgendaEvent> both = eventsOf(at(2024, 5, 6), at(2024, 5, 7));
    ASSERT_EQ(both.size(), 2);

    EXPECT_EQ(failure(deleteEvent(both[0].id)), std::nullopt);
    EXPECT_EQ(failure(deleteEvent(both[0].id)), std::nullopt);
    const QList<AgendaEvent> left = eventsOf(at(2024, 5, 6), at(2024, 5, 7));
    ASSERT_EQ(left.size(), 1);
    EXPECT_EQ(left[0].title, QStringLiteral("B"));

    EXPECT_EQ(failure(deleteCalendar(work)), std::nullopt);
    EXPECT_EQ(failure(deleteCalendar(work)), std::nullopt);
    const QList<CalendarInfo> calendars = madeCalendars();
    ASSERT_EQ(calendars.size(), 1);
    EXPECT_EQ(calendars[0].id, home);
}

TEST_P(CalendarServiceTest, DaylightSavingChangesKeepDaysWholeAndTimesExact)
{
    wait(createCalendar(QStringLiteral("Home"), std::nullopt));
    // 31 March 2024 has 23 hours in Berlin, 27 October 25.
    ASSERT_EQ(failure(addEvent(QStringLiteral("Spring"), at(2024, 3, 31, 12), 1440, {}, std::nullopt)), std::nullopt);
    ASSERT_EQ(failure(addEvent(QStringLiteral("Autumn"), at(2024, 10, 26, 12), 2880, {}, std::nullopt)), std::nullopt);
    ASSERT_EQ(failure(addEvent(QStringLiteral("Night"), at(2024, 3, 31, 1, 30), 90, {}, std::nullopt)), std::nullopt);

    const AgendaEvent spring = onlyEvent(at(2024, 3, 31, 12), at(2024, 3, 31, 13));
    EXPECT_EQ(spring.start, at(2024, 3, 31));
    EXPECT_EQ(spring.end.secondsSince(spring.start), 23 * 3600);
    const AgendaEvent autumn = onlyEvent(at(2024, 10, 26, 12), at(2024, 10, 26, 13));
    EXPECT_EQ(autumn.end, at(2024, 10, 28));
    EXPECT_EQ(autumn.end.secondsSince(autumn.start), 49 * 3600);
    // Ninety minutes from 01:30 cross the skipped hour: 04:00 on the wall clock.
    const QList<AgendaEvent> night = eventsOf(at(2024, 3, 31, 1), at(2024, 3, 31, 2));
    ASSERT_EQ(night.size(), 2);
    EXPECT_EQ(night[1].title, QStringLiteral("Night"));
    EXPECT_EQ(night[1].end, at(2024, 3, 31, 4));
}

INSTANTIATE_TEST_SUITE_P(Stores, CalendarServiceTest, testing::Values("local", "fake", "eds"));

// What only the fake store can show: a refusal, and the store's order among equal titles.
class CalendarServiceFakeTest : public CalendarServiceTest {};

TEST_P(CalendarServiceFakeTest, WithoutAccessReadsAreEmptyAndWritesRefused)
{
    m_fake->calendars.append({QStringLiteral("c"), QStringLiteral("Home"), std::nullopt, true, false, {}});
    m_fake->defaultId = QStringLiteral("c");
    m_fake->denied = true;
    EXPECT_TRUE(wait(availableCalendars()).isEmpty());
    EXPECT_EQ(wait(defaultCalendarId()), std::nullopt);
    EXPECT_TRUE(eventsOf(at(2024, 1, 1), at(2025, 1, 1)).isEmpty());
    EXPECT_FALSE(wait(hasCalendarAccess()));
    const QString denied = QStringLiteral("Calendar access was denied. Check that the desktop's calendar service (Evolution Data Server) is running.");
    EXPECT_EQ(failure(addEvent(QStringLiteral("x"), at(2024, 5, 6), 60, {}, std::nullopt)), denied);
    EXPECT_EQ(failure(deleteCalendar(QStringLiteral("c"))), denied);
    EXPECT_TRUE(m_fake->events.isEmpty());
}

TEST_P(CalendarServiceFakeTest, EqualTitlesKeepTheStoreOrderAndReadOnlyCalendarsStay)
{
    m_fake->calendars = {
        {QStringLiteral("1"), QStringLiteral("Bravo"), std::nullopt, true, false, {}},
        {QStringLiteral("2"), QStringLiteral("work"), std::nullopt, false, false, {}},
        {QStringLiteral("3"), QStringLiteral("Work"), std::nullopt, true, false, {}},
        {QStringLiteral("4"), QStringLiteral("alpha"), std::nullopt, true, false, {}},
    };
    m_fake->defaultId = QStringLiteral("1");
    QStringList ids;
    for (const CalendarInfo &calendar : wait(availableCalendars()))
        ids.append(calendar.id);
    EXPECT_EQ(ids, (QStringList{QStringLiteral("4"), QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")}));

    // A read-only calendar takes no event: adding falls back to the default, moving stays put.
    ASSERT_EQ(failure(addEvent(QStringLiteral("x"), at(2024, 5, 6, 9), 60, {}, QStringLiteral("2"))), std::nullopt);
    const AgendaEvent added = onlyEvent(at(2024, 5, 6), at(2024, 5, 7));
    EXPECT_EQ(added.calendarId, QStringLiteral("1"));
    EXPECT_EQ(failure(updateEvent(added.id, QStringLiteral("y"), at(2024, 5, 6, 10), 30, QStringLiteral("2"))), std::nullopt);
    const AgendaEvent kept = onlyEvent(at(2024, 5, 6), at(2024, 5, 7));
    EXPECT_EQ(kept.calendarId, QStringLiteral("1"));
    EXPECT_EQ(kept.title, QStringLiteral("y"));
    EXPECT_EQ(kept.start, at(2024, 5, 6, 10));
    EXPECT_EQ(failure(deleteCalendar(QStringLiteral("2"))),
              QStringLiteral("Could not save the event: This calendar is read-only and can't be deleted."));
}

INSTANTIATE_TEST_SUITE_P(Fake, CalendarServiceFakeTest, testing::Values("fake"));

// What only EDS shows: its builtin calendars, and repeating events written by another program.
class CalendarServiceEdsTest : public CalendarServiceTest {
protected:
    void TearDown() override
    {
        if (m_keptOpen)
            g_object_unref(m_keptOpen);
        CalendarServiceTest::TearDown();
    }

    // A series put straight into a calendar, the way another EDS client would. That client stays
    // open for the rest of the test, as a desktop's calendar programs keep theirs, so EDS keeps
    // the calendar loaded instead of reading it afresh for each operation of the service.
    void addSeries(const QString &calendarId, const char *ics)
    {
        GError *error = nullptr;
        ESourceRegistry *registry = e_source_registry_new_sync(nullptr, &error);
        ASSERT_NE(registry, nullptr);
        ESource *source = e_source_registry_ref_source(registry, calendarId.toUtf8().constData());
        ASSERT_NE(source, nullptr);
        EClient *client = e_cal_client_connect_sync(source, E_CAL_CLIENT_SOURCE_TYPE_EVENTS, guint32(-1), nullptr, &error);
        ASSERT_NE(client, nullptr) << (error ? error->message : "");
        ICalComponent *component = i_cal_component_new_from_string(ics);
        ASSERT_NE(component, nullptr);
        const bool created = e_cal_client_create_object_sync(E_CAL_CLIENT(client), component, E_CAL_OPERATION_FLAG_NONE,
                                                             nullptr, nullptr, &error);
        EXPECT_TRUE(created) << (error ? error->message : "");
        g_clear_error(&error);
        g_object_unref(component);
        m_keptOpen = client;
        g_object_unref(source);
        g_object_unref(registry);
    }

    EClient *m_keptOpen = nullptr;
};

TEST_P(CalendarServiceEdsTest, BuiltinCalendarsAreListedWithTheirWritability)
{
    const QList<CalendarInfo> calendars = wait(availableCalendars());
    ASSERT_GE(calendars.size(), 2);
    std::optional<CalendarInfo> personal;
    std::optional<CalendarInfo> readOnly;
    for (const CalendarInfo &calendar : calendars) {
        EXPECT_TRUE(calendar.colorHex && calendar.colorHex->size() == 7) << calendar.title.toStdString();
        if (calendar.id == m_standard)
            personal = calendar;
        else if (!calendar.allowsModify)
            readOnly = calendar; // the birthdays of the address books
    }
    ASSERT_TRUE(personal);
    ASSERT_TRUE(readOnly);
    EXPECT_TRUE(personal->allowsModify);

    // The builtin calendar cannot go; an event aimed at a read-only one lands in the default.
    EXPECT_EQ(failure(deleteCalendar(personal->id)),
              QStringLiteral("Could not save the event: This calendar is read-only and can't be deleted."));
    EXPECT_EQ(failure(deleteCalendar(readOnly->id)),
              QStringLiteral("Could not save the event: This calendar is read-only and can't be deleted."));
    ASSERT_EQ(failure(addEvent(QStringLiteral("Lunch"), at(2024, 5, 6, 12), 45, QStringLiteral("Bring cake"), readOnly->id)),
              std::nullopt);
    const AgendaEvent lunch = onlyEvent(at(2024, 5, 6), at(2024, 5, 7));
    EXPECT_EQ(lunch.calendarId, personal->id);
    EXPECT_EQ(lunch.calendarColorHex, personal->colorHex);
    EXPECT_EQ(lunch.end, at(2024, 5, 6, 12, 45));
}

TEST_P(CalendarServiceEdsTest, RepeatsAsEdsExpandsThemAndChangesOneOccurrenceOnly)
{
    // Nine in New York is three in Berlin, every day for four days.
    addSeries(m_standard, "BEGIN:VEVENT\r\nUID:standup/2024%1@elsewhere\r\nSUMMARY:Standup\r\n"
                          "DTSTART;TZID=America/New_York:20240506T090000\r\n"
                          "DTEND;TZID=America/New_York:20240506T100000\r\n"
                          "RRULE:FREQ=DAILY;COUNT=4\r\nEND:VEVENT\r\n");
    // EDS tells its other clients of a change within a second or two.
    QList<AgendaEvent> series;
    const QDeadlineTimer announced(10000);
    while ((series = eventsOf(at(2024, 5, 6), at(2024, 5, 13))).size() != 4 && !announced.hasExpired())
        QThread::msleep(50);
    ASSERT_EQ(series.size(), 4);
    QSet<QString> ids;
    for (int day = 0; day < 4; ++day) {
        SCOPED_TRACE(day);
        EXPECT_EQ(series[day].title, QStringLiteral("Standup"));
        EXPECT_EQ(series[day].start, at(2024, 5, 6 + day, 15));
        EXPECT_EQ(series[day].end, at(2024, 5, 6 + day, 16));
        EXPECT_FALSE(series[day].isAllDay);
        ids.insert(series[day].id);
    }
    EXPECT_EQ(ids.size(), 4);

    // The second day moves and is renamed; saved again unchanged it keeps its new times.
    ASSERT_EQ(failure(updateEvent(series[1].id, QStringLiteral("Late standup"), at(2024, 5, 7, 18), 30, std::nullopt)),
              std::nullopt);
    ASSERT_EQ(failure(updateEvent(series[1].id, QStringLiteral("Late standup!"), at(2024, 5, 7, 18), 30, std::nullopt)),
              std::nullopt);
    // The third day is deleted; the fourth moves into a calendar of its own.
    ASSERT_EQ(failure(deleteEvent(series[2].id)), std::nullopt);
    const QString work = wait(createCalendar(QStringLiteral("Work"), std::nullopt));
    ASSERT_EQ(failure(updateEvent(series[3].id, QStringLiteral("Standup"), series[3].start, 60, work)), std::nullopt);

    const QList<AgendaEvent> after = eventsOf(at(2024, 5, 6), at(2024, 5, 13));
    ASSERT_EQ(after.size(), 3);
    EXPECT_EQ(after[0], series[0]);
    EXPECT_EQ(after[1].title, QStringLiteral("Late standup!"));
    EXPECT_EQ(after[1].start, at(2024, 5, 7, 18));
    EXPECT_EQ(after[1].end, at(2024, 5, 7, 18, 30));
    EXPECT_EQ(after[1].calendarId, m_standard);
    EXPECT_EQ(after[2].title, QStringLiteral("Standup"));
    EXPECT_EQ(after[2].start, series[3].start);
    EXPECT_EQ(after[2].end, series[3].end);
    EXPECT_EQ(after[2].calendarId, work);
    // Deleting the calendar takes the moved occurrence with it and leaves the series alone.
    ASSERT_EQ(failure(deleteCalendar(work)), std::nullopt);
    EXPECT_EQ(eventsOf(at(2024, 5, 6), at(2024, 5, 13)).size(), 2);
}

// The service keeps EDS's registry and calendar clients open; when EDS loses a service (it
// crashed, or the desktop restarted it) the next operations open them again.
TEST_P(CalendarServiceEdsTest, KeepsWorkingWhenEdsLosesAService)
{
    ASSERT_EQ(failure(addEvent(QStringLiteral("Dentist"), at(2024, 5, 6, 9), 30, std::nullopt, std::nullopt)),
              std::nullopt);
    ASSERT_EQ(eventsOf(at(2024, 5, 6), at(2024, 5, 7)).size(), 1);
    int day = 7;
    for (const char *service : {"Calendar", "Sources"}) {
        SCOPED_TRACE(service);
        ASSERT_GT(test::EdsSession::shared().crash(service), 0);
        // The bus starts EDS again on demand; a read in the moment EDS is gone may come back empty.
        const QDeadlineTimer deadline(15000);
        while (eventsOf(at(2024, 5, 6), at(2024, 5, 7)).size() != 1 && !deadline.hasExpired())
            QThread::msleep(50);
        ASSERT_EQ(eventsOf(at(2024, 5, 6), at(2024, 5, 7)).size(), 1);
        ASSERT_EQ(failure(addEvent(QStringLiteral("Call"), at(2024, 5, day, 9), 30, std::nullopt, std::nullopt)),
                  std::nullopt);
        EXPECT_EQ(onlyEvent(at(2024, 5, day), at(2024, 5, day + 1)).title, QStringLiteral("Call"));
        EXPECT_FALSE(wait(availableCalendars()).isEmpty());
        ++day;
    }
}

// A removal under way when EDS's calendar service dies is made again against the service the bus
// starts anew, and nothing held of the dead one is used after.
TEST_P(CalendarServiceEdsTest, ARemovalWhoseServiceDiesUnderItStillRemoves)
{
    ASSERT_EQ(failure(addEvent(QStringLiteral("Dentist"), at(2024, 5, 6, 9), 30, std::nullopt, std::nullopt)),
              std::nullopt);
    const AgendaEvent dentist = onlyEvent(at(2024, 5, 6), at(2024, 5, 7));
    ASSERT_GT(test::EdsSession::shared().pause("Calendar"), 0);
    const QFuture<void> removal = deleteEvent(dentist.id);
    QThread::msleep(500); // the removal now waits for the stopped service
    ASSERT_GT(test::EdsSession::shared().crash("Calendar"), 0);
    EXPECT_EQ(failure(removal), std::nullopt);
    const QDeadlineTimer deadline(15000);
    while (!eventsOf(at(2024, 5, 6), at(2024, 5, 7)).isEmpty() && !deadline.hasExpired())
        QThread::msleep(50);
    EXPECT_TRUE(eventsOf(at(2024, 5, 6), at(2024, 5, 7)).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Eds, CalendarServiceEdsTest, testing::Values("eds"));

} // namespace calendar_service_test
