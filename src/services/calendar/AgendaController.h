#pragma once

// Everything the agenda pane shows and does: whether it is open, the calendars and the events of
// the loaded window, the hidden calendars, the view mode with the selected day and the visible
// month, and the task list. One shared instance lives on the main thread; the pane, the message
// context menu and the reading pane go through it. The calendar store is reached only through
// CalendarService, the tasks only through TaskStore.

#include "core/base/Calendar.h"
#include "core/base/Date.h"
#include "services/calendar/CalendarService.h"
#include "services/workspace/TaskStore.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>
#include <vector>

namespace tavix {

class UserDefaults;

enum class CalendarViewMode { day, week, month };

namespace CalendarViewModes {
inline constexpr CalendarViewMode all[] = {CalendarViewMode::day, CalendarViewMode::week, CalendarViewMode::month};
QString rawValue(CalendarViewMode mode);
QString label(CalendarViewMode mode);
} // namespace CalendarViewModes

class AgendaController : public QObject {
    Q_OBJECT
public:
    static inline const QString hiddenIdsKey = QStringLiteral("tavix.calendar.hiddenIds");

    // `now` gives the current moment; the hidden calendars are read from and written to `defaults`;
    // dates follow CalendarService::calendar() as it is at construction.
    AgendaController(std::function<Date()> now, UserDefaults &defaults, QObject *parent = nullptr);
    // Made on first use with the real clock and the standard defaults; kept until the process ends.
    static AgendaController &shared();

    const Calendar &calendar() const { return m_calendar; }
    Date now() const { return m_now(); }

    // Presentation.
    bool isPresented() const { return m_presented; }
    void present();
    void close();

    // Calendars.
    const QList<CalendarService::CalendarInfo> &calendars() const { return m_calendars; }
    const std::optional<QString> &defaultCalendarId() const { return m_defaultCalendarId; }
    QList<CalendarService::CalendarInfo> writableCalendars() const;
    const QSet<QString> &hiddenCalendarIds() const { return m_hidden; }
    bool isCalendarHidden(const std::optional<QString> &calendarId) const;
    void toggleCalendarVisibility(const QString &calendarId);
    QCoro::Task<void> loadCalendars();
    // Each gives the failure's sentence, or nothing on success.
    QCoro::Task<std::optional<QString>> createCalendar(QString title, std::optional<QString> colorHex);
    QCoro::Task<std::optional<QString>> deleteCalendar(QString id);

    // Events.
    const QList<CalendarService::AgendaEvent> &events() const { return m_events; }
    bool isLoadingEvents() const { return m_pendingRefreshes > 0; }
    // Loads the window around the visible month. Refreshes may overlap: only the newest one's
    // result is kept, and loading ends when the last of them has answered.
    QCoro::Task<void> refreshEvents();
    QCoro::Task<std::optional<QString>> addEvent(QString title, Date start, qint64 durationMinutes,
                                                 std::optional<QString> calendarId);
    QCoro::Task<std::optional<QString>> updateEvent(QString id, QString title, Date start, qint64 durationMinutes,
                                                    std::optional<QString> calendarId);
    QCoro::Task<std::optional<QString>> deleteEvent(QString id);
    // The events of one day that are not hidden: all-day first, then by start.
    QList<CalendarService::AgendaEvent> eventsOn(Date day) const;
    bool hasEvents(Date day) const;

    // Navigation.
    CalendarViewMode viewMode() const { return m_viewMode; }
    void setViewMode(CalendarViewMode mode);
    Date selectedDate() const { return m_selectedDate; }
    Date visibleMonth() const { return m_visibleMonth; }
    static Date startOfMonth(Date date, const Calendar &calendar);
    static Date startOfWeek(Date date, const Calendar &calendar);
    Date startOfMonth(Date date) const { return startOfMonth(date, m_calendar); }
    Date startOfWeek(Date date) const { return startOfWeek(date, m_calendar); }
    void selectDate(Date date);
    void step(int count);
    void goToToday();
    QList<Date> scopeDays() const;
    QList<Date> navigatorMonths() const;
    QList<Date> gridDays(Date month) const;

    // Tasks; every change is saved at once.
    const QList<TavixTask> &tasks() const { return m_tasks; }
    const QString &newTaskTitle() const { return m_newTaskTitle; }
    void setNewTaskTitle(const QString &title);
    std::optional<TavixTask> addTask(const QString &title, std::optional<Date> dueDate = std::nullopt,
                                     std::optional<QString> linkedMessageId = std::nullopt,
                                     std::optional<QString> linkedSubject = std::nullopt);
    void rename(const QUuid &id, const QString &title);
    void toggle(const QUuid &id);
    void deleteTask(const QUuid &id);
    void setDueDate(std::optional<Date> dueDate, const QUuid &id);
    QList<TavixTask> openTasks() const;
    QList<TavixTask> doneTasks() const;
    // Reads the tasks file again (tests and a fresh start).
    void reloadTasks();

Q_SIGNALS:
    void presentedChanged();
    void calendarsChanged();
    void eventsChanged();
    void loadingChanged();
    void hiddenChanged();
    void datesChanged();
    void tasksChanged();
    void newTaskTitleChanged();

private:
    void setEvents(QList<CalendarService::AgendaEvent> events, Date from, Date to);
    void startRefresh();
    void storeHidden();
    void persist();
    std::optional<Date> dayAfter(Date dayStart) const;
    Date dayStartOf(Date day) const;
    bool passes(const CalendarService::AgendaEvent &event, Date dayStart, Date dayEnd) const;
    static void order(QList<CalendarService::AgendaEvent> &dayEvents);

    std::function<Date()> m_now;
    UserDefaults &m_defaults;
    Calendar m_calendar;
    bool m_presented = false;
    QList<TavixTask> m_tasks;
    QString m_newTaskTitle;
    QList<CalendarService::CalendarInfo> m_calendars;
    std::optional<QString> m_defaultCalendarId;
    QSet<QString> m_hidden;
    QList<CalendarService::AgendaEvent> m_events;
    // The loaded window split into days: boundaries[i] to boundaries[i + 1] is day i, and
    // m_dayIndex[i] holds the positions in m_events of the events that overlap it, in display
    // order. Days outside it are worked out from m_events directly.
    std::vector<Date> m_boundaries;
    std::vector<std::vector<int>> m_dayIndex;
    quint64 m_refreshGeneration = 0;
    int m_pendingRefreshes = 0;
    CalendarViewMode m_viewMode = CalendarViewMode::month;
    Date m_selectedDate{};
    Date m_visibleMonth{};
};

} // namespace tavix
