/*
 * Drives the CalendarService functions against a LocalCalendarStore that keeps its calendars as
 * .ics files in a temporary folder. The fixture installs a Berlin calendar and a factory for the
 * store before a test and takes both away afterwards, so the service functions work only between
 * those two steps. Tests plant files as raw bytes or create them through the service, then check
 * the outcome through events(), the bytes on disk, a second store or a Python reader. Much of it
 * turns on dates around 31 March 2024, when Berlin skips from 02:00 to 03:00.
 */
#include "services/calendar/CalendarService.h"
#include "services/calendar/LocalCalendarStore.h"

#include "TestErrors.h"

#include <gmock/gmock.h>

#include <QDir>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>

namespace local_calendar_store_test {

using namespace tavix;
using namespace tavix::CalendarService;

// The zone is fixed here so that wall-clock expectations do not depend on the zone of the machine
// running the tests.
const Calendar berlin(QStringLiteral("en_GB"), QStringLiteral("Europe/Berlin"));

// Times are Berlin wall-clock times: at(2024, 5, 6) is midnight there, which is 22:00 UTC on 5
// May. The result of date() is dereferenced, so the arguments must name a time the calendar can
// build.
Date at(int year, int month, int day, int hour = 0, int minute = 0)
{
    return *berlin.date(year, month, day, hour, minute);
}

// Turns the outcome of a service call into a value to compare: nullopt for success, the error's
// description for a CalendarError. An exception of another type passes through and fails the test.
std::optional<QString> failure(QFuture<void> future)
{
    try {
        // waitForFinished() rethrows an exception stored in the future, which is what makes the
        // catch below work.
        future.waitForFinished();
        return std::nullopt;
    } catch (const CalendarError &error) {
        return error.errorDescription();
    }
}

// COUNT=6 gives the standup 29 March to 3 April, and EXDATE then takes out 3 April, leaving five.
// The night shift falls on 30 and 31 March and 1 April, and its middle start, 02:30 on 31 March,
// lies in the skipped hour. Tests rely on the UID, the titles and the exact RRULE text, so a
// change here has to be carried into them.
const QByteArray seriesFile = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Elsewhere//EN\r\n"
                              "X-WR-CALNAME:Team\r\n"
                              "BEGIN:VEVENT\r\nUID:standup\r\nSUMMARY:Standup\r\n"
                              "DTSTART;TZID=Europe/Berlin:20240329T090000\r\n"
                              "DTEND;TZID=Europe/Berlin:20240329T091500\r\n"
                              "RRULE:FREQ=DAILY;COUNT=6\r\nEXDATE;TZID=Europe/Berlin:20240403T090000\r\n"
                              "END:VEVENT\r\n"
                              "BEGIN:VEVENT\r\nUID:night\r\nSUMMARY:Night shift\r\n"
                              "DTSTART;TZID=Europe/Berlin:20240330T023000\r\n"
                              "DTEND;TZID=Europe/Berlin:20240330T033000\r\n"
                              "RRULE:FREQ=DAILY;COUNT=3\r\nEND:VEVENT\r\n"
                              "END:VCALENDAR\r\n";

// A test gets a folder of its own, but the calendar and the connection factory are set through
// free functions and outlive the fixture object, which is why TearDown has to undo them.
class LocalCalendarStoreTest : public testing::Test {
protected:
    void SetUp() override
    {
        setCalendar(berlin);
        const QString folder = m_folder.path();
        // The factory makes a new store over the same folder whenever it is called, so a store
        // object's own members cannot carry anything from one connection to the next. The path is
        // captured by value, leaving the lambda independent of the fixture.
        setConnectionFactory([folder] { return std::make_unique<LocalCalendarStore>(folder, berlin); });
    }
    void TearDown() override
    {
        // Runs before m_folder is destroyed, so the factory is gone by the time the folder is
        // deleted.
        setConnectionFactory({});
        setCalendar(std::nullopt);
    }

    void put(const QString &name, const QByteArray &bytes)
    {
        // WriteOnly truncates an existing file, so a second put() under the same name rewrites it
        // in place. The bytes are flushed when file goes out of scope, before the caller reads the
        // folder again.
        QFile file(QDir(m_folder.path()).filePath(name));
        // A failed ASSERT in a helper returns from the helper alone; the calling test carries on.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    QByteArray contents(const QString &name)
    {
        QFile file(QDir(m_folder.path()).filePath(name));
        // A file that cannot be opened and an empty file both come back as an empty array.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    QList<AgendaEvent> titled(const QString &title, Date from, Date to)
    {
        QList<AgendaEvent> found = events(from, to).result();
        // Titles must match exactly, spaces and case included. The order events() returned is
        // kept, and callers index into the list on that basis.
        found.removeIf([&](const AgendaEvent &event) { return event.title != title; });
        return found;
    }

    QTemporaryDir m_folder;
};

TEST_F(LocalCalendarStoreTest, ShowsASeriesAsItsOccurrencesAndChangesOneOccurrenceOnly)
{
    // The file name without its extension becomes the calendar's id, checked below as "team".
    put(QStringLiteral("team.ics"), seriesFile);
    QList<AgendaEvent> standups = titled(QStringLiteral("Standup"), at(2024, 3, 28), at(2024, 4, 10));
    // Six days from 29 March, 3 April excluded, at nine on the wall clock across the change to
    // summer time on 31 March.
    ASSERT_EQ(standups.size(), 5);
    // Compared position by position, so this also requires the occurrences in chronological order.
    const QList<int> days{29, 30, 31, 1, 2};
    for (int i = 0; i < standups.size(); ++i) {
        EXPECT_EQ(berlin.components(standups[i].start).day, days[i]);
        // Nine o'clock is 08:00 UTC on 29 and 30 March and 07:00 UTC from 31 March on. Stepping
        // the series by 24 hours would give ten o'clock after the change.
        EXPECT_EQ(berlin.hour(standups[i].start), 9);
        EXPECT_EQ(standups[i].end.secondsSince(standups[i].start), 15 * 60);
        EXPECT_EQ(standups[i].calendarId, QStringLiteral("team"));
    }
    // 02:30 does not exist on 31 March; the occurrence is still there, that day.
    const QList<AgendaEvent> nights = titled(QStringLiteral("Night shift"), at(2024, 3, 29), at(2024, 4, 3));
    ASSERT_EQ(nights.size(), 3);
    EXPECT_EQ(berlin.components(nights[1].start).day, 31);

    // Moving the third occurrence moves it alone; its identifier stays.
    const AgendaEvent third = standups[2];
    // The third occurrence is the one on 31 March; it goes from 09:00 to 11:00 and from 15 to 30
    // minutes, and gets a new title.
    ASSERT_EQ(failure(updateEvent(third.id, QStringLiteral("Late standup"), at(2024, 3, 31, 11), 30, std::nullopt)),
              std::nullopt);
    standups = titled(QStringLiteral("Standup"), at(2024, 3, 28), at(2024, 4, 10));
    // The renamed occurrence no longer matches "Standup", so five become four. A fifth here would
    // mean the old slot was still being generated beside the changed one.
    EXPECT_EQ(standups.size(), 4);
    const QList<AgendaEvent> late = titled(QStringLiteral("Late standup"), at(2024, 3, 28), at(2024, 4, 10));
    ASSERT_EQ(late.size(), 1);
    EXPECT_EQ(late[0].id, third.id);
    EXPECT_EQ(late[0].start, at(2024, 3, 31, 11));
    EXPECT_EQ(late[0].end, at(2024, 3, 31, 11, 30));

    // Deleting the changed one and another leaves the rest of the series alone.
    EXPECT_EQ(failure(deleteEvent(late[0].id)), std::nullopt);
    // standups was read again after the move, but its first entry is still 29 March.
    EXPECT_EQ(failure(deleteEvent(standups[0].id)), std::nullopt);
    EXPECT_TRUE(titled(QStringLiteral("Late standup"), at(2024, 3, 28), at(2024, 4, 10)).isEmpty());
    standups = titled(QStringLiteral("Standup"), at(2024, 3, 28), at(2024, 4, 10));
    // Of the five, 31 March was changed and then deleted and 29 March deleted, which leaves 30
    // March, 1 April and 2 April.
    ASSERT_EQ(standups.size(), 3);
    EXPECT_EQ(berlin.components(standups[0].start).day, 30);
    // The rule must stay as it was in the file: single deletions are not made by shortening or
    // splitting the series.
    EXPECT_TRUE(contents(QStringLiteral("team.ics")).contains("RRULE:FREQ=DAILY;COUNT=6"));

    // An occurrence the series does not have is not found.
    EXPECT_EQ(failure(updateEvent(QStringLiteral("standup#20240403T070000Z"), QStringLiteral("x"), at(2024, 4, 3), 60,
                                  std::nullopt)),
              QStringLiteral("Could not save the event: This event could not be found."));
}

TEST_F(LocalCalendarStoreTest, LeavesADamagedFileUntouched)
{
    // Breaks off inside the event, with neither END line, so it cannot be parsed as a calendar.
    const QByteArray garbage = "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:half";
    // Built like the Club file of the last test, which can be written to, except for the empty
    // LOCATION line. That line alone is enough to make the calendar read-only while its event is
    // still shown.
    const QByteArray faulty = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nX-WR-CALNAME:Faulty\r\n"
                              "BEGIN:VEVENT\r\nUID:f1\r\nSUMMARY:Kept\r\nDTSTART:20240506T080000Z\r\n"
                              "DTEND:20240506T090000Z\r\nLOCATION:\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
    put(QStringLiteral("broken.ics"), garbage);
    put(QStringLiteral("faulty.ics"), faulty);

    // The unparsable file is not a calendar; the one with a bad line is shown, read-only.
    QList<CalendarInfo> calendars = availableCalendars().result();
    ASSERT_EQ(calendars.size(), 1);
    EXPECT_EQ(calendars[0].title, QStringLiteral("Faulty"));
    EXPECT_FALSE(calendars[0].allowsModify);
    const QList<AgendaEvent> kept = titled(QStringLiteral("Kept"), at(2024, 5, 6), at(2024, 5, 7));
    ASSERT_EQ(kept.size(), 1);

    // Nothing written goes into either file: a new event makes a calendar of its own.
    EXPECT_EQ(failure(addEvent(QStringLiteral("New"), at(2024, 5, 6, 12), 60, {}, QStringLiteral("faulty"))),
              std::nullopt);
    const QList<AgendaEvent> added = titled(QStringLiteral("New"), at(2024, 5, 6), at(2024, 5, 7));
    ASSERT_EQ(added.size(), 1);
    EXPECT_NE(added[0].calendarId, QStringLiteral("faulty"));
    // Unlike adding, changing or deleting an existing event cannot be redirected, so both are
    // refused with the reason.
    EXPECT_EQ(failure(updateEvent(kept[0].id, QStringLiteral("Changed"), kept[0].start, 60, std::nullopt)),
              QStringLiteral("Could not save the event: This calendar's file could not be read in full, so it is left "
                             "unchanged."));
    EXPECT_EQ(failure(deleteEvent(kept[0].id)),
              QStringLiteral("Could not save the event: This calendar's file could not be read in full, so it is left "
                             "unchanged."));
    EXPECT_EQ(failure(deleteCalendar(QStringLiteral("faulty"))),
              QStringLiteral("Could not save the event: This calendar is read-only and can't be deleted."));
    // Compares whole contents, so even rewriting a file with an equivalent calendar would fail
    // here.
    EXPECT_EQ(contents(QStringLiteral("broken.ics")), garbage);
    EXPECT_EQ(contents(QStringLiteral("faulty.ics")), faulty);
    calendars = availableCalendars().result();
    // The faulty calendar and the one made for the new event; the unparsable file is still not
    // counted.
    EXPECT_EQ(calendars.size(), 2);
}

TEST_F(LocalCalendarStoreTest, KeepsTitlesAndNotesWithTheirSpacesAcrossReads)
{
    // The future's result is the new calendar's id, which is also its file name without the
    // extension.
    const QString id = createCalendar(QStringLiteral("  Trip  "), std::nullopt).result();
    ASSERT_EQ(failure(addEvent(QStringLiteral("   "), at(2024, 5, 6, 9), 60, QStringLiteral(" note "), id)),
              std::nullopt);
    // Reads through a separate store built straight on the folder, so the values seen are the
    // store's and not something the service layer adjusted.
    LocalCalendarStore store(m_folder.path(), berlin);
    const QList<StoredEvent> stored = store.events(at(2024, 5, 6), at(2024, 5, 7));
    ASSERT_EQ(stored.size(), 1);
    // A title of nothing but spaces is kept as it is, neither trimmed to empty nor replaced.
    EXPECT_EQ(stored[0].title, QStringLiteral("   "));
    EXPECT_EQ(stored[0].notes, QStringLiteral(" note "));
    EXPECT_EQ(store.calendar(id)->title, QStringLiteral("  Trip  "));
    EXPECT_TRUE(store.calendar(id)->allowsModify); // written without a line a reader would reject
}

// A reader that is not ours: Python's icalendar, run over the folder, says what each file holds.
const char *const foreignReader = R"(
import glob, json, os, sys, datetime
from icalendar import Calendar
def when(value):
    value = value.dt
    if isinstance(value, datetime.datetime):
        return {"instant": value.timestamp()}
    return {"date": value.isoformat()}
out = []
for path in sorted(glob.glob(os.path.join(sys.argv[1], "*.ics"))):
    with open(path, "rb") as f:
        calendar = Calendar.from_ical(f.read())
    events = []
    for event in calendar.walk("VEVENT"):
        events.append({"uid": str(event["UID"]), "summary": str(event.get("SUMMARY", "")),
                       "description": str(event.get("DESCRIPTION", "")), "start": when(event["DTSTART"]),
                       "end": when(event["DTEND"])})
    out.append({"name": str(calendar.get("X-WR-CALNAME", "")), "color": str(calendar.get("X-TAVIX-COLOR", "")),
                "events": events})
print(json.dumps(out))
)";

TEST_F(LocalCalendarStoreTest, AnotherReaderFindsEveryFieldAsWritten)
{
    const QString trip = createCalendar(QStringLiteral("Reise \u00B7 Ausflug"), QStringLiteral("#1E90FF")).result();
    // Line break, comma, semicolon and backslash have to be escaped in iCalendar text, and the
    // euro sign takes several bytes in UTF-8. The reader must get this same string back once it
    // has undone the escaping.
    const QString dinnerNotes = QStringLiteral("Line one\nLine two, with a comma; and a semicolon \\ and \u20AC");
    ASSERT_EQ(failure(addEvent(QStringLiteral("Dinner, with Ann; at 8"), at(2024, 5, 6, 19, 30), 90, dinnerNotes, trip)),
              std::nullopt);
    // Three times 1440 minutes is three whole days. Such an event is written with dates instead of
    // times, so the 15:00 start is not in the file.
    ASSERT_EQ(failure(addEvent(QStringLiteral("Holiday"), at(2024, 5, 13, 15), 3 * 1440, std::nullopt, trip)),
              std::nullopt);
    // Across the skipped hour of 31 March: 01:30 to 04:00 on the wall clock.
    ASSERT_EQ(failure(addEvent(QStringLiteral("Night"), at(2024, 3, 31, 1, 30), 90, std::nullopt, trip)), std::nullopt);

    QProcess reader;
    // Needs Python at this path with the icalendar package installed; without the package the
    // script exits with an error and the test fails at the exit code.
    reader.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromUtf8(foreignReader), m_folder.path()});
    // Also false when the process could not be started, not just after 30 seconds.
    ASSERT_TRUE(reader.waitForFinished(30000));
    ASSERT_EQ(reader.exitCode(), 0) << reader.readAllStandardError().toStdString()
                                    << contents(trip + QStringLiteral(".ics")).toStdString();
    const QJsonArray files = QJsonDocument::fromJson(reader.readAllStandardOutput()).array();
    // Output that is not a JSON array parses to an empty one and is stopped here. One entry also
    // means that the three events share one file.
    ASSERT_EQ(files.size(), 1);
    EXPECT_EQ(files[0][u"name"].toString(), QStringLiteral("Reise \u00B7 Ausflug"));
    EXPECT_EQ(files[0][u"color"].toString(), QStringLiteral("#1E90FF"));

    // Keyed by title, so events with equal titles would overwrite one another; a size of three
    // shows that the three titles came through distinct.
    QHash<QString, QJsonObject> bySummary;
    for (const QJsonValue &event : files[0][u"events"].toArray())
        bySummary.insert(event[u"summary"].toString(), event.toObject());
    ASSERT_EQ(bySummary.size(), 3) << contents(trip + QStringLiteral(".ics")).toStdString();
    // Holds for timed events only. The script gives "instant" for a date with a time and "date"
    // for a bare date, and a missing "instant" would read as 0, a moment in 1970.
    const auto instant = [](const QJsonObject &event, QStringView key) {
        return Date::fromUnixSeconds(event[key][u"instant"].toDouble());
    };

    const QJsonObject dinner = bySummary.value(QStringLiteral("Dinner, with Ann; at 8"));
    EXPECT_EQ(dinner[u"description"].toString(), dinnerNotes);
    EXPECT_EQ(instant(dinner, u"start"), at(2024, 5, 6, 19, 30));
    EXPECT_EQ(instant(dinner, u"end"), at(2024, 5, 6, 21));

    const QJsonObject holiday = bySummary.value(QStringLiteral("Holiday"));
    EXPECT_EQ(holiday[u"start"][u"date"].toString(), QStringLiteral("2024-05-13"));
    // DTEND is exclusive: 13, 14 and 15 May are covered, and the 16th is the first day after.
    EXPECT_EQ(holiday[u"end"][u"date"].toString(), QStringLiteral("2024-05-16"));
    EXPECT_EQ(holiday[u"description"].toString(), QString());

    const QJsonObject night = bySummary.value(QStringLiteral("Night"));
    EXPECT_EQ(instant(night, u"start"), at(2024, 3, 31, 1, 30));
    // The 90 minutes are elapsed time. 01:30 winter time is 00:30 UTC, and 90 minutes later is
    // 02:00 UTC, which is 04:00 summer time.
    EXPECT_EQ(instant(night, u"end"), at(2024, 3, 31, 4));

    // Identifiers are the store's own and every event has one.
    QSet<QString> uids;
    for (const QJsonObject &event : std::as_const(bySummary))
        uids.insert(event[u"uid"].toString());
    // A set drops duplicates, so three entries for three events means the identifiers differ.
    EXPECT_EQ(uids.size(), 3);
    EXPECT_FALSE(uids.contains(QString()));
}

// The parsed files are kept between reads: a file another program changes, adds or removes is
// read afresh, at once, even when it is rewritten in place at the same size within one clock tick;
// what one connection writes, the next finds.
TEST_F(LocalCalendarStoreTest, FollowsTheFolderAsOtherProgramsChangeIt)
{
    // The size of the file depends on the summary alone: "Alpha" and "Gamma" are both five
    // letters, so those two versions are equally long. The event runs from 10:00 to 11:00 in
    // Berlin.
    const auto file = [](const QByteArray &summary) -> QByteArray {
        return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nX-WR-CALNAME:Club\r\nBEGIN:VEVENT\r\nUID:c1\r\nSUMMARY:" + summary
               + "\r\nDTSTART:20240506T080000Z\r\nDTEND:20240506T090000Z\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
    };
    // Titles are kept in the order events() gives them, so the comparisons with two titles check
    // the order too: the club's event at 10:00 comes before the one added at 12:00.
    const auto titlesOn = [&](Date from, Date to) {
        QStringList titles;
        for (const AgendaEvent &event : events(from, to).result())
            titles.append(event.title);
        return titles;
    };
    put(QStringLiteral("club.ics"), file("Alpha"));
    EXPECT_EQ(titlesOn(at(2024, 5, 6), at(2024, 5, 7)), QStringList{QStringLiteral("Alpha")});
    put(QStringLiteral("club.ics"), file("Gamma")); // same size, same moment
    EXPECT_EQ(titlesOn(at(2024, 5, 6), at(2024, 5, 7)), QStringList{QStringLiteral("Gamma")});
    put(QStringLiteral("club.ics"), file("Delta and more"));
    EXPECT_EQ(titlesOn(at(2024, 5, 6), at(2024, 5, 7)), QStringList{QStringLiteral("Delta and more")});

    // Our own write is kept as written, and another program's change after it still counts.
    ASSERT_EQ(failure(addEvent(QStringLiteral("Ours"), at(2024, 5, 6, 12), 60, {}, QStringLiteral("club"))),
              std::nullopt);
    EXPECT_EQ(titlesOn(at(2024, 5, 6), at(2024, 5, 7)),
              (QStringList{QStringLiteral("Delta and more"), QStringLiteral("Ours")}));
    QByteArray edited = contents(QStringLiteral("club.ics"));
    // Replaces four letters with four, so the edit that follows the store's own write leaves the
    // size unchanged as well.
    edited.replace("SUMMARY:Ours", "SUMMARY:Oars");
    put(QStringLiteral("club.ics"), edited);
    EXPECT_EQ(titlesOn(at(2024, 5, 6), at(2024, 5, 7)),
              (QStringList{QStringLiteral("Delta and more"), QStringLiteral("Oars")}));

    // A new file is a new calendar; a removed one is gone; a file that stops being a calendar is
    // no longer shown, and shown again once mended.
    put(QStringLiteral("more.ics"), seriesFile);
    EXPECT_EQ(availableCalendars().result().size(), 2);
    // The night shift shares this file but starts on 30 March, so the range of one day holds just
    // the standup.
    EXPECT_EQ(titlesOn(at(2024, 3, 29), at(2024, 3, 30)), QStringList{QStringLiteral("Standup")});
    put(QStringLiteral("more.ics"), "not a calendar");
    // Just the club calendar is left while more.ics cannot be parsed; a copy remembered from the
    // earlier read must not be shown in its place.
    EXPECT_EQ(availableCalendars().result().size(), 1);
    put(QStringLiteral("more.ics"), seriesFile);
    EXPECT_EQ(availableCalendars().result().size(), 2);
    ASSERT_TRUE(QFile::remove(QDir(m_folder.path()).filePath(QStringLiteral("club.ics"))));
    EXPECT_EQ(titlesOn(at(2024, 5, 6), at(2024, 5, 7)), QStringList{});
    const QList<CalendarInfo> left = availableCalendars().result();
    ASSERT_EQ(left.size(), 1);
    EXPECT_EQ(left[0].id, QStringLiteral("more"));
}

} // namespace local_calendar_store_test
