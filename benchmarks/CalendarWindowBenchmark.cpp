#include "EdsSession.h"
#include "services/calendar/CalendarService.h"
#include "services/calendar/EdsCalendarStore.h"
#include "services/calendar/LocalCalendarStore.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QTimeZone>

#include <libecal/libecal.h>

namespace {

using namespace tavix;

const Calendar kBerlin(QStringLiteral("en_GB"), QStringLiteral("Europe/Berlin"));

// 10,000 events spread over eight weeks in three calendars, a tenth of them all-day: event i
// goes to calendar i % 3.
QByteArray benchEvent(int i)
{
    const Date first = *kBerlin.date(2024, 3, 4);
    const Date day = *kBerlin.adding(Calendar::Unit::day, i % 56, first);
    const QDateTime start = day.addingSeconds(3600.0 * (7 + i % 12)).toDateTime().toUTC();
    QByteArray event = "BEGIN:VEVENT\r\nUID:event-" + QByteArray::number(i) + "\r\nSUMMARY:Event "
                       + QByteArray::number(i) + "\r\n";
    if (i % 10 == 0) {
        const QDate date = day.toDateTime().toTimeZone(QTimeZone("Europe/Berlin")).date();
        event += "DTSTART;VALUE=DATE:" + date.toString(u"yyyyMMdd").toLatin1() + "\r\nDTEND;VALUE=DATE:"
                 + date.addDays(1).toString(u"yyyyMMdd").toLatin1() + "\r\n";
    } else {
        event += "DTSTART:" + start.toString(u"yyyyMMddTHHmmssZ").toLatin1() + "\r\nDTEND:"
                 + start.addSecs(1800).toString(u"yyyyMMddTHHmmssZ").toLatin1() + "\r\n";
    }
    return event + "END:VEVENT\r\n";
}

// The local store: three calendar files.
struct FilledStore {
    QTemporaryDir folder;

    FilledStore()
    {
        QByteArray files[3];
        for (QByteArray &file : files)
            file = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Bench//EN\r\n";
        for (int i = 0; i < 10000; ++i)
            files[i % 3] += benchEvent(i);
        for (int i = 0; i < 3; ++i) {
            QFile out(QDir(folder.path()).filePath(QStringLiteral("calendar-%1.ics").arg(i)));
            out.open(QIODevice::WriteOnly);
            out.write(files[i] + "END:VCALENDAR\r\n");
        }
    }
};

// The agenda's month view of a full store, read off the main thread the way the agenda awaits it:
// a new connection finds the files parsed and placed by the first read, expands and sorts. Goal:
// under 100 ms.
void BM_CalendarMonthWindowOfTenThousandEvents(benchmark::State &state)
{
    static FilledStore filled;
    const QString folder = filled.folder.path();
    CalendarService::setCalendar(kBerlin);
    CalendarService::setConnectionFactory([folder] { return std::make_unique<LocalCalendarStore>(folder, kBerlin); });
    const Date from = *kBerlin.date(2024, 4, 1);
    const Date to = *kBerlin.date(2024, 5, 1);
    for (auto _ : state) {
        const QList<CalendarService::AgendaEvent> events = CalendarService::events(from, to).result();
        benchmark::DoNotOptimize(events.size());
    }
    CalendarService::setConnectionFactory({});
    CalendarService::setCalendar(std::nullopt);
}
BENCHMARK(BM_CalendarMonthWindowOfTenThousandEvents)->Unit(benchmark::kMillisecond);

// Evolution Data Server on a bus of the benchmark's own: three local calendars of its own.
struct FilledEds {
    QString problem;

    FilledEds()
    {
        problem = test::EdsSession::shared().error();
        if (!problem.isEmpty())
            return;
        const std::unique_ptr<EdsCalendarStore> store = EdsCalendarStore::open(kBerlin);
        if (!store) {
            problem = QStringLiteral("no Evolution Data Server registry answers");
            return;
        }
        GError *error = nullptr;
        for (int c = 0; c < 3 && problem.isEmpty(); ++c) {
            const QString id = store->createCalendar(QStringLiteral("Bench %1").arg(c), std::nullopt,
                                                     store->sources().value(0).id);
            // A registry made after the calendar knows it; one made before learns of it only
            // through a main loop that nothing runs here.
            ESourceRegistry *registry = e_source_registry_new_sync(nullptr, &error);
            if (!registry) {
                problem = QStringLiteral("no Evolution Data Server registry answers");
                break;
            }
            ESource *source = e_source_registry_ref_source(registry, id.toUtf8().constData());
            EClient *client = nullptr;
            // EDS's calendar service learns of a new calendar a moment after its registry.
            for (int attempt = 0; source && !client && attempt < 100; ++attempt) {
                if (attempt > 0)
                    QThread::msleep(50);
                g_clear_error(&error);
                client = e_cal_client_connect_sync(source, E_CAL_CLIENT_SOURCE_TYPE_EVENTS, guint32(-1), nullptr, &error);
            }
            if (!client) {
                problem = QStringLiteral("a calendar could not be opened: ")
                          + QString::fromUtf8(error ? error->message : source ? "no client" : "no source");
                if (source)
                    g_object_unref(source);
                g_object_unref(registry);
                break;
            }
            GSList *events = nullptr;
            for (int i = c; i < 10000; i += 3)
                events = g_slist_prepend(events, i_cal_component_new_from_string(benchEvent(i).constData()));
            if (!e_cal_client_create_objects_sync(E_CAL_CLIENT(client), events, E_CAL_OPERATION_FLAG_NONE, nullptr,
                                                  nullptr, &error))
                problem = QString::fromUtf8(error ? error->message : "the events could not be added");
            g_slist_free_full(events, g_object_unref);
            g_object_unref(client);
            g_object_unref(source);
            g_object_unref(registry);
        }
        g_clear_error(&error);
    }
};

// The same month window through Evolution Data Server, the way the service reaches it on a
// desktop. The first read opens the registry and the calendars' clients and fills each calendar's
// mirror from a live view; they stay open, so later reads place the mirrored events without asking
// EDS. Goal: under 100 ms.
void BM_CalendarMonthWindowOfTenThousandEventsInEds(benchmark::State &state)
{
    static FilledEds filled;
    if (!filled.problem.isEmpty()) {
        state.SkipWithError(filled.problem.toStdString().c_str());
        return;
    }
    CalendarService::setCalendar(kBerlin);
    CalendarService::setConnectionFactory({});
    const Date from = *kBerlin.date(2024, 4, 1);
    const Date to = *kBerlin.date(2024, 5, 1);
    for (auto _ : state) {
        const QList<CalendarService::AgendaEvent> events = CalendarService::events(from, to).result();
        benchmark::DoNotOptimize(events.size());
    }
    CalendarService::setCalendar(std::nullopt);
}
BENCHMARK(BM_CalendarMonthWindowOfTenThousandEventsInEds)->Unit(benchmark::kMillisecond);

} // namespace
