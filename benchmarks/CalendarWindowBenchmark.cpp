#include "services/calendar/CalendarService.h"
#include "services/calendar/LocalCalendarStore.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>

namespace {

using namespace tavix;

const Calendar kBerlin(QStringLiteral("en_GB"), QStringLiteral("Europe/Berlin"));

// 10,000 events spread over eight weeks in three calendar files of the local store, a tenth of
// them all-day.
struct FilledStore {
    QTemporaryDir folder;

    FilledStore()
    {
        const Date first = *kBerlin.date(2024, 3, 4);
        QByteArray files[3];
        for (QByteArray &file : files)
            file = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Bench//EN\r\n";
        for (int i = 0; i < 10000; ++i) {
            const Date day = *kBerlin.adding(Calendar::Unit::day, i % 56, first);
            const QDateTime start = day.addingSeconds(3600.0 * (7 + i % 12)).toDateTime().toUTC();
            QByteArray &file = files[i % 3];
            file += "BEGIN:VEVENT\r\nUID:event-" + QByteArray::number(i) + "\r\nSUMMARY:Event "
                    + QByteArray::number(i) + "\r\n";
            if (i % 10 == 0) {
                const QDate date = day.toDateTime().toTimeZone(QTimeZone("Europe/Berlin")).date();
                file += "DTSTART;VALUE=DATE:" + date.toString(u"yyyyMMdd").toLatin1() + "\r\nDTEND;VALUE=DATE:"
                        + date.addDays(1).toString(u"yyyyMMdd").toLatin1() + "\r\n";
            } else {
                file += "DTSTART:" + start.toString(u"yyyyMMddTHHmmssZ").toLatin1() + "\r\nDTEND:"
                        + start.addSecs(1800).toString(u"yyyyMMddTHHmmssZ").toLatin1() + "\r\n";
            }
            file += "END:VEVENT\r\n";
        }
        for (int i = 0; i < 3; ++i) {
            QFile out(QDir(folder.path()).filePath(QStringLiteral("calendar-%1.ics").arg(i)));
            out.open(QIODevice::WriteOnly);
            out.write(files[i] + "END:VCALENDAR\r\n");
        }
    }
};

// The agenda's month view of a full store, read off the main thread the way the agenda awaits it:
// a new connection parses the files, expands and sorts. Goal: under 100 ms.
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

} // namespace
