#include "services/calendar/AgendaController.h"

#include "platform/UserDefaults.h"

#include <QCoroFuture>
#include <QPointer>

#include <algorithm>

namespace tavix {

QString CalendarViewModes::rawValue(CalendarViewMode mode)
{
    switch (mode) {
    case CalendarViewMode::day:
        return QStringLiteral("day");
    case CalendarViewMode::week:
        return QStringLiteral("week");
    case CalendarViewMode::month:
        break;
    }
    return QStringLiteral("month");
}

QString CalendarViewModes::label(CalendarViewMode mode)
{
    switch (mode) {
    case CalendarViewMode::day:
        return QStringLiteral("Day");
    case CalendarViewMode::week:
        return QStringLiteral("Week");
    case CalendarViewMode::month:
        break;
    }
    return QStringLiteral("Month");
}

namespace {

QString trimmedTitle(const QString &title)
{
    return title.trimmed();
}

// The description of a calendar failure, whatever reached the awaiting coroutine.
std::optional<QString> failureText(const std::exception &error)
{
    if (const auto *calendarError = dynamic_cast<const CalendarService::CalendarError *>(&error))
        return calendarError->errorDescription();
    return CalendarService::CalendarError::saveFailed(QString::fromUtf8(error.what())).errorDescription();
}

} // namespace

AgendaController::AgendaController(std::function<Date()> now, UserDefaults &defaults, QObject *parent)
    : QObject(parent), m_now(std::move(now)), m_defaults(defaults), m_calendar(CalendarService::calendar())
{
    if (!m_now)
        m_now = [] { return Date::now(); };
    m_tasks = TaskStore::load();
    if (const std::optional<QStringList> stored = m_defaults.stringArrayValue(hiddenIdsKey))
        m_hidden = QSet<QString>(stored->begin(), stored->end());
    m_selectedDate = m_calendar.startOfDay(m_now());
    m_visibleMonth = startOfMonth(m_now());
}

AgendaController &AgendaController::shared()
{
    static AgendaController *controller = new AgendaController({}, UserDefaults::standard());
    return *controller;
}

void AgendaController::present()
{
    m_selectedDate = m_calendar.startOfDay(m_now());
    m_visibleMonth = startOfMonth(m_now());
    const bool changed = !m_presented;
    m_presented = true;
    if (changed)
        Q_EMIT presentedChanged();
    Q_EMIT datesChanged();
    [](QPointer<AgendaController> self) -> QCoro::Task<void> {
        co_await self->loadCalendars();
        if (self)
            co_await self->refreshEvents();
    }(this);
}

void AgendaController::close()
{
    if (!m_presented)
        return;
    m_presented = false;
    Q_EMIT presentedChanged();
}

// Calendars

QList<CalendarService::CalendarInfo> AgendaController::writableCalendars() const
{
    QList<CalendarService::CalendarInfo> writable;
    for (const CalendarService::CalendarInfo &calendar : m_calendars) {
        if (calendar.allowsModify)
            writable.append(calendar);
    }
    return writable;
}

bool AgendaController::isCalendarHidden(const std::optional<QString> &calendarId) const
{
    return calendarId && m_hidden.contains(*calendarId);
}

void AgendaController::toggleCalendarVisibility(const QString &calendarId)
{
    if (!m_hidden.remove(calendarId))
        m_hidden.insert(calendarId);
    storeHidden();
    Q_EMIT hiddenChanged();
}

void AgendaController::storeHidden()
{
    QStringList ids(m_hidden.begin(), m_hidden.end());
    ids.sort();
    m_defaults.set(hiddenIdsKey, ids);
}

QCoro::Task<void> AgendaController::loadCalendars()
{
    QPointer<AgendaController> self(this);
    QList<CalendarService::CalendarInfo> calendars = co_await CalendarService::availableCalendars();
    if (!self)
        co_return;
    m_calendars = std::move(calendars);
    Q_EMIT calendarsChanged();
    std::optional<QString> defaultId = co_await CalendarService::defaultCalendarId();
    if (!self)
        co_return;
    m_defaultCalendarId = std::move(defaultId);
    Q_EMIT calendarsChanged();
}

QCoro::Task<std::optional<QString>> AgendaController::createCalendar(QString title, std::optional<QString> colorHex)
{
    QPointer<AgendaController> self(this);
    try {
        co_await CalendarService::createCalendar(std::move(title), std::move(colorHex));
    } catch (const std::exception &error) {
        co_return failureText(error);
    }
    if (self)
        co_await self->loadCalendars();
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> AgendaController::deleteCalendar(QString id)
{
    QPointer<AgendaController> self(this);
    try {
        co_await CalendarService::deleteCalendar(id);
    } catch (const std::exception &error) {
        co_return failureText(error);
    }
    if (!self)
        co_return std::nullopt;
    const bool wasHidden = m_hidden.remove(id);
    storeHidden();
    if (wasHidden)
        Q_EMIT hiddenChanged();
    co_await loadCalendars();
    if (self)
        co_await self->refreshEvents();
    co_return std::nullopt;
}

// Events

QCoro::Task<void> AgendaController::refreshEvents()
{
    QPointer<AgendaController> self(this);
    const quint64 generation = ++m_refreshGeneration;
    if (m_pendingRefreshes++ == 0)
        Q_EMIT loadingChanged();
    const Date week = startOfWeek(m_visibleMonth);
    const Date from = m_calendar.adding(Calendar::Unit::day, -7, week).value_or(week);
    const Date to = m_calendar.adding(Calendar::Unit::day, 49, week).value_or(week);
    QList<CalendarService::AgendaEvent> loaded = co_await CalendarService::events(from, to);
    if (!self)
        co_return;
    // An older request that answers late is dropped: the newest window is the one on screen.
    if (generation == m_refreshGeneration)
        setEvents(std::move(loaded), from, to);
    if (--m_pendingRefreshes == 0)
        Q_EMIT loadingChanged();
}

void AgendaController::startRefresh()
{
    refreshEvents();
}

void AgendaController::setEvents(QList<CalendarService::AgendaEvent> events, Date from, Date to)
{
    m_events = std::move(events);
    m_boundaries.clear();
    m_dayIndex.clear();
    // The window's day boundaries come from the calendar once; each event then finds its days by
    // a binary search, so tens of thousands of events index without a calendar call each.
    Date day = m_calendar.startOfDay(from);
    m_boundaries.push_back(day);
    while (day < to) {
        const std::optional<Date> next = dayAfter(day);
        if (!next || *next <= day)
            break;
        day = *next;
        m_boundaries.push_back(day);
    }
    const size_t days = m_boundaries.size() - 1;
    m_dayIndex.assign(days, {});
    for (int position = 0; position < m_events.size(); ++position) {
        const CalendarService::AgendaEvent &event = m_events.at(position);
        auto found = std::upper_bound(m_boundaries.begin(), m_boundaries.end(), event.start);
        size_t first = found == m_boundaries.begin() ? 0 : size_t(found - m_boundaries.begin()) - 1;
        for (size_t index = first; index < days; ++index) {
            if (!(event.end > m_boundaries[index]))
                break;
            if (event.start < m_boundaries[index + 1])
                m_dayIndex[index].push_back(position);
        }
    }
    for (std::vector<int> &positions : m_dayIndex) {
        std::stable_sort(positions.begin(), positions.end(), [this](int a, int b) {
            const CalendarService::AgendaEvent &left = m_events.at(a);
            const CalendarService::AgendaEvent &right = m_events.at(b);
            if (left.isAllDay != right.isAllDay)
                return left.isAllDay;
            return left.start < right.start;
        });
    }
    Q_EMIT eventsChanged();
}

std::optional<Date> AgendaController::dayAfter(Date dayStart) const
{
    return m_calendar.adding(Calendar::Unit::day, 1, dayStart);
}

bool AgendaController::passes(const CalendarService::AgendaEvent &event, Date dayStart, Date dayEnd) const
{
    return event.start < dayEnd && event.end > dayStart && !isCalendarHidden(event.calendarId);
}

void AgendaController::order(QList<CalendarService::AgendaEvent> &dayEvents)
{
    std::stable_sort(dayEvents.begin(), dayEvents.end(),
                     [](const CalendarService::AgendaEvent &left, const CalendarService::AgendaEvent &right) {
                         if (left.isAllDay != right.isAllDay)
                             return left.isAllDay;
                         return left.start < right.start;
                     });
}

// The days the views ask about are mostly midnights of the loaded window: those are found by a
// binary search alone, without asking the calendar where the day starts.
Date AgendaController::dayStartOf(Date day) const
{
    const auto boundary = std::lower_bound(m_boundaries.begin(), m_boundaries.end(), day);
    if (boundary != m_boundaries.end() && *boundary == day)
        return day;
    return m_calendar.startOfDay(day);
}

QList<CalendarService::AgendaEvent> AgendaController::eventsOn(Date day) const
{
    const Date dayStart = dayStartOf(day);
    QList<CalendarService::AgendaEvent> found;
    const auto boundary = std::lower_bound(m_boundaries.begin(), m_boundaries.end(), dayStart);
    if (boundary != m_boundaries.end() && *boundary == dayStart && boundary + 1 != m_boundaries.end()) {
        for (int position : m_dayIndex[size_t(boundary - m_boundaries.begin())]) {
            const CalendarService::AgendaEvent &event = m_events.at(position);
            if (!isCalendarHidden(event.calendarId))
                found.append(event);
        }
        return found;
    }
    const std::optional<Date> dayEnd = dayAfter(dayStart);
    if (!dayEnd)
        return {};
    for (const CalendarService::AgendaEvent &event : m_events) {
        if (passes(event, dayStart, *dayEnd))
            found.append(event);
    }
    order(found);
    return found;
}

bool AgendaController::hasEvents(Date day) const
{
    const Date dayStart = dayStartOf(day);
    const auto boundary = std::lower_bound(m_boundaries.begin(), m_boundaries.end(), dayStart);
    if (boundary != m_boundaries.end() && *boundary == dayStart && boundary + 1 != m_boundaries.end()) {
        for (int position : m_dayIndex[size_t(boundary - m_boundaries.begin())]) {
            if (!isCalendarHidden(m_events.at(position).calendarId))
                return true;
        }
        return false;
    }
    const std::optional<Date> dayEnd = dayAfter(dayStart);
    if (!dayEnd)
        return false;
    return std::any_of(m_events.begin(), m_events.end(),
                       [&](const CalendarService::AgendaEvent &event) { return passes(event, dayStart, *dayEnd); });
}

QCoro::Task<std::optional<QString>> AgendaController::addEvent(QString title, Date start, qint64 durationMinutes,
                                                               std::optional<QString> calendarId)
{
    QPointer<AgendaController> self(this);
    try {
        co_await CalendarService::addEvent(std::move(title), start, durationMinutes, std::nullopt, std::move(calendarId));
    } catch (const std::exception &error) {
        co_return failureText(error);
    }
    if (self)
        co_await self->refreshEvents();
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> AgendaController::updateEvent(QString id, QString title, Date start,
                                                                  qint64 durationMinutes,
                                                                  std::optional<QString> calendarId)
{
    QPointer<AgendaController> self(this);
    try {
        co_await CalendarService::updateEvent(std::move(id), std::move(title), start, durationMinutes,
                                              std::move(calendarId));
    } catch (const std::exception &error) {
        co_return failureText(error);
    }
    if (self)
        co_await self->refreshEvents();
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> AgendaController::deleteEvent(QString id)
{
    QPointer<AgendaController> self(this);
    try {
        co_await CalendarService::deleteEvent(std::move(id));
    } catch (const std::exception &error) {
        co_return failureText(error);
    }
    if (self)
        co_await self->refreshEvents();
    co_return std::nullopt;
}

// Navigation

Date AgendaController::startOfMonth(Date date, const Calendar &calendar)
{
    const Calendar::Components parts = calendar.components(date);
    return calendar.date(parts.year, parts.month, 1).value_or(calendar.startOfDay(date));
}

Date AgendaController::startOfWeek(Date date, const Calendar &calendar)
{
    // The locale's first weekday: Sunday for en_US, Monday for de_DE.
    const Date dayStart = calendar.startOfDay(date);
    const int first = calendar.firstWeekday();
    const int back = (calendar.weekday(dayStart) - first + 7) % 7;
    return calendar.adding(Calendar::Unit::day, -back, dayStart).value_or(dayStart);
}

void AgendaController::setViewMode(CalendarViewMode mode)
{
    if (m_viewMode == mode)
        return;
    m_viewMode = mode;
    Q_EMIT datesChanged();
}

void AgendaController::selectDate(Date date)
{
    m_selectedDate = m_calendar.startOfDay(date);
    const Calendar::Components given = m_calendar.components(date);
    const Calendar::Components shown = m_calendar.components(m_visibleMonth);
    const bool otherMonth = given.year != shown.year || given.month != shown.month;
    if (otherMonth)
        m_visibleMonth = startOfMonth(date);
    Q_EMIT datesChanged();
    if (otherMonth)
        startRefresh();
}

void AgendaController::step(int count)
{
    switch (m_viewMode) {
    case CalendarViewMode::day:
        if (const std::optional<Date> next = m_calendar.adding(Calendar::Unit::day, count, m_selectedDate))
            selectDate(*next);
        return;
    case CalendarViewMode::week:
        if (const std::optional<Date> next = m_calendar.adding(Calendar::Unit::day, 7 * qint64(count), m_selectedDate))
            selectDate(*next);
        return;
    case CalendarViewMode::month:
        if (const std::optional<Date> next = m_calendar.adding(Calendar::Unit::month, count, m_visibleMonth)) {
            m_visibleMonth = startOfMonth(*next);
            Q_EMIT datesChanged();
            startRefresh();
        }
        return;
    }
}

void AgendaController::goToToday()
{
    m_selectedDate = m_calendar.startOfDay(m_now());
    m_visibleMonth = startOfMonth(m_now());
    Q_EMIT datesChanged();
    startRefresh();
}

QList<Date> AgendaController::scopeDays() const
{
    QList<Date> days;
    switch (m_viewMode) {
    case CalendarViewMode::day:
        days.append(m_calendar.startOfDay(m_selectedDate));
        break;
    case CalendarViewMode::week: {
        const Date first = startOfWeek(m_selectedDate);
        for (int offset = 0; offset < 7; ++offset) {
            if (const std::optional<Date> day = m_calendar.adding(Calendar::Unit::day, offset, first))
                days.append(*day);
        }
        break;
    }
    case CalendarViewMode::month: {
        const Date first = startOfMonth(m_visibleMonth);
        int count = 30;
        if (const std::optional<Date> next = m_calendar.adding(Calendar::Unit::month, 1, first)) {
            if (const std::optional<Date> last = m_calendar.adding(Calendar::Unit::day, -1, *next))
                count = m_calendar.components(*last).day;
        }
        for (int offset = 0; offset < count; ++offset) {
            if (const std::optional<Date> day = m_calendar.adding(Calendar::Unit::day, offset, first))
                days.append(*day);
        }
        break;
    }
    }
    return days;
}

QList<Date> AgendaController::navigatorMonths() const
{
    const std::optional<Date> next = m_calendar.adding(Calendar::Unit::month, 1, m_visibleMonth);
    return {m_visibleMonth, next ? startOfMonth(*next) : m_visibleMonth};
}

QList<Date> AgendaController::gridDays(Date month) const
{
    QList<Date> days;
    const Date first = startOfWeek(month);
    for (int offset = 0; offset < 42; ++offset) {
        if (const std::optional<Date> day = m_calendar.adding(Calendar::Unit::day, offset, first))
            days.append(*day);
    }
    return days;
}

// Tasks

void AgendaController::setNewTaskTitle(const QString &title)
{
    if (m_newTaskTitle == title)
        return;
    m_newTaskTitle = title;
    Q_EMIT newTaskTitleChanged();
}

std::optional<TavixTask> AgendaController::addTask(const QString &title, std::optional<Date> dueDate,
                                                   std::optional<QString> linkedMessageId,
                                                   std::optional<QString> linkedSubject)
{
    const QString trimmed = trimmedTitle(title);
    if (trimmed.isEmpty())
        return std::nullopt;
    TavixTask task;
    task.id = QUuid::createUuid();
    task.title = trimmed;
    task.dueDate = dueDate;
    task.linkedMessageId = std::move(linkedMessageId);
    task.linkedSubject = std::move(linkedSubject);
    task.createdAt = m_now();
    m_tasks.prepend(task);
    persist();
    return task;
}

void AgendaController::rename(const QUuid &id, const QString &title)
{
    const QString trimmed = trimmedTitle(title);
    if (trimmed.isEmpty())
        return;
    for (TavixTask &task : m_tasks) {
        if (task.id == id) {
            task.title = trimmed;
            persist();
            return;
        }
    }
}

void AgendaController::toggle(const QUuid &id)
{
    for (TavixTask &task : m_tasks) {
        if (task.id == id) {
            task.done = !task.done;
            persist();
            return;
        }
    }
}

void AgendaController::deleteTask(const QUuid &id)
{
    m_tasks.removeIf([&id](const TavixTask &task) { return task.id == id; });
    persist();
}

void AgendaController::setDueDate(std::optional<Date> dueDate, const QUuid &id)
{
    for (TavixTask &task : m_tasks) {
        if (task.id == id) {
            task.dueDate = dueDate;
            persist();
            return;
        }
    }
}

QList<TavixTask> AgendaController::openTasks() const
{
    QList<TavixTask> open;
    for (const TavixTask &task : m_tasks) {
        if (!task.done)
            open.append(task);
    }
    std::stable_sort(open.begin(), open.end(), [](const TavixTask &a, const TavixTask &b) {
        if (a.dueDate && b.dueDate)
            return *a.dueDate < *b.dueDate;
        if (a.dueDate || b.dueDate)
            return a.dueDate.has_value();
        return a.createdAt > b.createdAt;
    });
    return open;
}

QList<TavixTask> AgendaController::doneTasks() const
{
    QList<TavixTask> done;
    for (const TavixTask &task : m_tasks) {
        if (task.done)
            done.append(task);
    }
    std::stable_sort(done.begin(), done.end(),
                     [](const TavixTask &a, const TavixTask &b) { return a.createdAt > b.createdAt; });
    return done;
}

void AgendaController::reloadTasks()
{
    m_tasks = TaskStore::load();
    Q_EMIT tasksChanged();
}

void AgendaController::persist()
{
    TaskStore::save(m_tasks);
    Q_EMIT tasksChanged();
}

} // namespace tavix
