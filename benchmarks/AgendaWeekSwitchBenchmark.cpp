#include "platform/UserDefaults.h"
#include "services/calendar/AgendaController.h"
#include "services/calendar/LocalCalendarStore.h"
#include "services/store/MailStore.h"
#include "views/agenda/AgendaPanel.h"
#include "views/kit/ViewEnvironment.h"

#include <benchmark/benchmark.h>

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>

namespace {

using namespace tavix;

const Calendar kNewYork(QStringLiteral("en_US"), QStringLiteral("America/New_York"));

// 10,000 events over the eight weeks from 4 March 2024 in three calendar files, a tenth all-day.
struct WeekStore {
    QTemporaryDir folder;

    WeekStore()
    {
        const Date first = *kNewYork.date(2024, 3, 4);
        QByteArray files[3];
        for (QByteArray &file : files)
            file = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Bench//EN\r\n";
        for (int i = 0; i < 10000; ++i) {
            const Date day = *kNewYork.adding(Calendar::Unit::day, i % 56, first);
            const QDateTime start = day.addingSeconds(3600.0 * (7 + i % 12)).toDateTime().toUTC();
            QByteArray &file = files[i % 3];
            file += "BEGIN:VEVENT\r\nUID:event-" + QByteArray::number(i) + "\r\nSUMMARY:Event " + QByteArray::number(i)
                    + "\r\n";
            if (i % 10 == 0) {
                const QDate date = day.toDateTime().toTimeZone(QTimeZone("America/New_York")).date();
                file += "DTSTART;VALUE=DATE:" + date.toString(u"yyyyMMdd").toLatin1() + "\r\nDTEND;VALUE=DATE:"
                        + date.addDays(1).toString(u"yyyyMMdd").toLatin1() + "\r\n";
            } else {
                file += "DTSTART:" + start.toString(u"yyyyMMddTHHmmssZ").toLatin1() + "\r\nDTEND:"
                        + start.addSecs(1800).toString(u"yyyyMMddTHHmmssZ").toLatin1() + "\r\n";
            }
            file += "END:VEVENT\r\n";
        }
        for (int i = 0; i < 3; ++i) {
            QFile out(QDir(folder.path()).filePath(QStringLiteral("agenda-%1.ics").arg(i)));
            out.open(QIODevice::WriteOnly);
            out.write(files[i] + "END:VCALENDAR\r\n");
        }
    }
};

// The agenda pane in week mode over the full store: one step to the next or previous week of the
// loaded month, with the list, the grids and their painting, all on the main thread. Goal: under
// 16 ms.
void BM_AgendaSwitchWeekOfTenThousandEvents(benchmark::State &state)
{
    static WeekStore filled;
    const QString folder = filled.folder.path();
    CalendarService::setCalendar(kNewYork);
    CalendarService::setConnectionFactory([folder] { return std::make_unique<LocalCalendarStore>(folder, kNewYork); });
    QTemporaryDir defaultsFolder;
    UserDefaults defaults(defaultsFolder.filePath(QStringLiteral("defaults.json")));
    const Date today = *kNewYork.date(2024, 3, 13, 10);
    AgendaController controller([today] { return today; }, defaults);
    MailStore store(nullptr, [today] { return today; });
    QWidget host;
    ViewEnvironment::setPalette(&host, ThemePalette::forAppearance(AppAppearance::light));
    host.resize(1280, 820);
    AgendaPanel panel(controller, store, &host);
    panel.setGeometry(host.rect());
    host.show();
    controller.setViewMode(CalendarViewMode::week);
    QCoro::waitFor(controller.refreshEvents());
    int direction = 1;
    for (auto _ : state) {
        controller.step(direction);
        direction = -direction;
        panel.eventList()->viewport()->repaint();
        for (AgendaMonthGrid *grid : panel.monthGrids())
            grid->repaint();
    }
    state.counters["events"] = double(controller.events().size());
    CalendarService::setConnectionFactory({});
    CalendarService::setCalendar(std::nullopt);
}
BENCHMARK(BM_AgendaSwitchWeekOfTenThousandEvents)->Unit(benchmark::kMillisecond);

} // namespace
