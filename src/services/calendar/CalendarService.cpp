#include "services/calendar/CalendarService.h"

#include "services/calendar/CalendarColor.h"
#include "services/calendar/EdsCalendarStore.h"
#include "services/calendar/LocalCalendarStore.h"

#include <QHash>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>

#include <unicode/coll.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <mutex>

namespace tavix::CalendarService {

namespace {

constexpr qint64 minutesPerDay = 1440;

std::mutex &setupMutex()
{
    static std::mutex mutex;
    return mutex;
}

ConnectionFactory &factorySlot()
{
    static ConnectionFactory factory;
    return factory;
}

std::optional<Calendar> &calendarSlot()
{
    static std::optional<Calendar> calendar;
    return calendar;
}

struct Timing {
    Date start;
    Date end;
    bool isAllDay = false;
};

// Under a day the event runs from its start for that many minutes. From a day up it is an all-day
// event over whole days from the start of the start's day: as many days as the minutes make, a
// part day counting as one, so a three-day event saved again stays three days long.
Timing timingFor(Date start, qint64 durationMinutes, const Calendar &calendar)
{
    const qint64 minutes = std::max<qint64>(durationMinutes, 0); // an end before the start is no event
    if (minutes < minutesPerDay)
        return {start, start.addingSeconds(double(minutes) * 60), false};
    const Date day = calendar.startOfDay(start);
    const qint64 days = minutes / minutesPerDay + (minutes % minutesPerDay ? 1 : 0);
    return {day, calendar.adding(Calendar::Unit::day, days, day).value_or(day), true};
}

// The length the agenda offers back for an event when it is saved without a change.
qint64 lengthInMinutes(const StoredEvent &event)
{
    const double seconds = std::max(0.0, event.end.secondsSince(event.start));
    if (event.isAllDay)
        return std::max<qint64>(1, qint64(std::llround(seconds / 86400))) * minutesPerDay;
    return qint64(seconds / 60);
}

QString titleFor(const QString &title)
{
    return title.isEmpty() ? QStringLiteral("Event") : title;
}

icu::UnicodeString unicode(const QString &text)
{
    return icu::UnicodeString(reinterpret_cast<const UChar *>(text.utf16()), int32_t(text.size()));
}

template<typename Work>
auto guarded(Work work) -> decltype(work())
{
    try {
        return work();
    } catch (const CalendarStoreFailure &failure) {
        throw CalendarError::saveFailed(failure.description());
    }
}

std::unique_ptr<CalendarStoreConnection> connectionWithAccess()
{
    std::unique_ptr<CalendarStoreConnection> connection = openConnection();
    if (!connection || !ensureCalendarAccess(*connection))
        return nullptr;
    return connection;
}

std::unique_ptr<CalendarStoreConnection> writableConnection()
{
    std::unique_ptr<CalendarStoreConnection> connection = connectionWithAccess();
    if (!connection)
        throw CalendarError::accessDenied();
    return connection;
}

QList<AgendaEvent> readEvents(Date from, Date to)
{
    const std::unique_ptr<CalendarStoreConnection> connection = connectionWithAccess();
    if (!connection)
        return {};
    try {
        QList<StoredEvent> stored = connection->events(from, to);
        QHash<QString, std::optional<QString>> colors;
        for (const StoredCalendar &calendar : connection->calendars())
            colors.insert(calendar.id, calendar.colorHex);
        std::stable_sort(stored.begin(), stored.end(),
                         [](const StoredEvent &a, const StoredEvent &b) { return a.start < b.start; });
        QList<AgendaEvent> events;
        events.reserve(stored.size());
        for (const StoredEvent &event : stored) {
            AgendaEvent shown;
            shown.id = event.id.value_or(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
            shown.title = event.title.value_or(QStringLiteral("(No title)"));
            shown.start = event.start;
            shown.end = event.end;
            shown.isAllDay = event.isAllDay;
            shown.calendarId = event.calendarId;
            if (event.calendarId)
                shown.calendarColorHex = colors.value(*event.calendarId);
            events.append(std::move(shown));
        }
        return events;
    } catch (const CalendarStoreFailure &) {
        return {};
    }
}

QList<CalendarInfo> readCalendars()
{
    const std::unique_ptr<CalendarStoreConnection> connection = connectionWithAccess();
    if (!connection)
        return {};
    QList<CalendarInfo> calendars;
    try {
        for (const StoredCalendar &stored : connection->calendars())
            calendars.append({stored.id, stored.title, stored.colorHex, stored.allowsModify});
    } catch (const CalendarStoreFailure &) {
        return {};
    }
    // The user's language orders the titles; letter case alone keeps the store's order.
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(calendar().locale(), status));
    if (U_FAILURE(status) || !collator) {
        std::stable_sort(calendars.begin(), calendars.end(), [](const CalendarInfo &a, const CalendarInfo &b) {
            return a.title.compare(b.title, Qt::CaseInsensitive) < 0;
        });
        return calendars;
    }
    collator->setStrength(icu::Collator::SECONDARY);
    std::stable_sort(calendars.begin(), calendars.end(), [&](const CalendarInfo &a, const CalendarInfo &b) {
        UErrorCode compareStatus = U_ZERO_ERROR;
        return collator->compare(unicode(a.title), unicode(b.title), compareStatus) == UCOL_LESS;
    });
    return calendars;
}

std::optional<QString> readDefaultCalendarId()
{
    const std::unique_ptr<CalendarStoreConnection> connection = connectionWithAccess();
    if (!connection)
        return std::nullopt;
    try {
        if (const std::optional<StoredCalendar> calendar = connection->defaultCalendar())
            return calendar->id;
    } catch (const CalendarStoreFailure &) {
    }
    return std::nullopt;
}

void writeNewEvent(const QString &title, Date start, qint64 durationMinutes, const std::optional<QString> &notes,
                   const std::optional<QString> &calendarId)
{
    const std::unique_ptr<CalendarStoreConnection> connection = writableConnection();
    guarded([&] {
        const Timing timing = timingFor(start, durationMinutes, calendar());
        StoredEvent event;
        event.title = titleFor(title);
        event.start = timing.start;
        event.end = timing.end;
        event.isAllDay = timing.isAllDay;
        event.notes = notes;
        std::optional<StoredCalendar> target;
        if (calendarId)
            target = connection->calendar(*calendarId);
        if (!target || !target->allowsModify)
            target = connection->defaultCalendar();
        if (target)
            event.calendarId = target->id;
        connection->saveEvent(event);
    });
}

void writeChangedEvent(const QString &id, const QString &title, Date start, qint64 durationMinutes,
                       const std::optional<QString> &calendarId)
{
    const std::unique_ptr<CalendarStoreConnection> connection = writableConnection();
    guarded([&] {
        std::optional<StoredEvent> event = connection->event(id);
        if (!event)
            throw CalendarError::saveFailed(QStringLiteral("This event could not be found."));
        event->title = titleFor(title);
        // Saved without a change of time, the event keeps its own times: a length in whole
        // minutes or days could not say it again exactly.
        if (start != event->start || durationMinutes != lengthInMinutes(*event)) {
            const Timing timing = timingFor(start, durationMinutes, calendar());
            event->start = timing.start;
            event->end = timing.end;
            event->isAllDay = timing.isAllDay;
        }
        if (calendarId && calendarId != event->calendarId) {
            const std::optional<StoredCalendar> target = connection->calendar(*calendarId);
            if (target && target->allowsModify)
                event->calendarId = target->id;
        }
        connection->saveEvent(*event);
    });
}

void removeEvent(const QString &id)
{
    const std::unique_ptr<CalendarStoreConnection> connection = writableConnection();
    guarded([&] {
        if (connection->event(id))
            connection->removeEvent(id);
    });
}

QString writeNewCalendar(const QString &title, const std::optional<QString> &colorHex)
{
    const std::unique_ptr<CalendarStoreConnection> connection = writableConnection();
    return guarded([&] {
        const bool blank = std::all_of(title.begin(), title.end(),
                                       [](QChar c) { return c == u' ' || c == u'\t'; });
        const QString shownTitle = blank ? QStringLiteral("Untitled") : title;
        std::optional<QString> sourceId;
        if (const std::optional<StoredCalendar> standard = connection->defaultCalendar())
            sourceId = standard->sourceId;
        const QList<CalendarSource> sources = connection->sources();
        for (CalendarSourceType type : {CalendarSourceType::calDAV, CalendarSourceType::local}) {
            for (const CalendarSource &source : sources) {
                if (!sourceId && source.type == type)
                    sourceId = source.id;
            }
        }
        if (!sourceId && !sources.isEmpty())
            sourceId = sources.first().id;
        if (!sourceId)
            throw CalendarError::saveFailed(QStringLiteral("No calendar account is available to add a calendar to."));
        // Colour text that names no colour leaves the store's own default colour.
        const std::optional<QString> color = CalendarColor::hexString(CalendarColor::fromHex(colorHex));
        return connection->createCalendar(shownTitle, color, *sourceId);
    });
}

void removeCalendar(const QString &id)
{
    const std::unique_ptr<CalendarStoreConnection> connection = writableConnection();
    guarded([&] {
        const std::optional<StoredCalendar> calendar = connection->calendar(id);
        if (!calendar)
            return;
        if (!calendar->allowsModify || calendar->isImmutable)
            throw CalendarError::saveFailed(QStringLiteral("This calendar is read-only and can't be deleted."));
        connection->removeCalendar(id);
    });
}

} // namespace

size_t qHash(const AgendaEvent &event, size_t seed)
{
    return qHashMulti(seed, event.id, event.title, event.start, event.end, event.isAllDay,
                      event.calendarId.value_or(QString()), event.calendarColorHex.value_or(QString()));
}

size_t qHash(const CalendarInfo &calendar, size_t seed)
{
    return qHashMulti(seed, calendar.id, calendar.title, calendar.colorHex.value_or(QString()), calendar.allowsModify);
}

CalendarError::CalendarError(Kind kind, QString text)
    : m_kind(kind), m_text(std::move(text)), m_what(errorDescription().toUtf8())
{
}

QString CalendarError::errorDescription() const
{
    switch (m_kind) {
    case Kind::saveFailed:
        return QStringLiteral("Could not save the event: ") + m_text;
    case Kind::accessDenied:
        return QStringLiteral("Calendar access was denied. Check that the desktop's calendar service (Evolution Data Server) is running.");
    }
    return {};
}

QFuture<QList<AgendaEvent>> events(Date from, Date to)
{
    return QtConcurrent::run(&readEvents, from, to);
}

QFuture<QList<CalendarInfo>> availableCalendars()
{
    return QtConcurrent::run(&readCalendars);
}

QFuture<std::optional<QString>> defaultCalendarId()
{
    return QtConcurrent::run(&readDefaultCalendarId);
}

QFuture<void> addEvent(QString title, Date start, qint64 durationMinutes, std::optional<QString> notes,
                       std::optional<QString> calendarId)
{
    return QtConcurrent::run(&writeNewEvent, std::move(title), start, durationMinutes, std::move(notes),
                             std::move(calendarId));
}

QFuture<void> updateEvent(QString id, QString title, Date start, qint64 durationMinutes,
                          std::optional<QString> calendarId)
{
    return QtConcurrent::run(&writeChangedEvent, std::move(id), std::move(title), start, durationMinutes,
                             std::move(calendarId));
}

QFuture<void> deleteEvent(QString id)
{
    return QtConcurrent::run(&removeEvent, std::move(id));
}

QFuture<QString> createCalendar(QString title, std::optional<QString> colorHex)
{
    return QtConcurrent::run(&writeNewCalendar, std::move(title), std::move(colorHex));
}

QFuture<void> deleteCalendar(QString id)
{
    return QtConcurrent::run(&removeCalendar, std::move(id));
}

QFuture<bool> hasCalendarAccess()
{
    return QtConcurrent::run([] { return connectionWithAccess() != nullptr; });
}

bool ensureCalendarAccess(CalendarStoreConnection &connection)
{
    try {
        return connection.requestAccess();
    } catch (...) {
        return false; // a store that fails while asking is a store that cannot be used
    }
}

void setConnectionFactory(ConnectionFactory factory)
{
    const std::lock_guard lock(setupMutex());
    factorySlot() = std::move(factory);
}

std::unique_ptr<CalendarStoreConnection> openConnection()
{
    ConnectionFactory factory;
    {
        const std::lock_guard lock(setupMutex());
        factory = factorySlot();
    }
    if (factory)
        return factory();
    if (std::unique_ptr<EdsCalendarStore> eds = EdsCalendarStore::open(calendar()))
        return eds;
    return std::make_unique<LocalCalendarStore>(LocalCalendarStore::defaultFolder(), calendar());
}

void setCalendar(std::optional<Calendar> value)
{
    const std::lock_guard lock(setupMutex());
    calendarSlot() = std::move(value);
}

Calendar calendar()
{
    const std::lock_guard lock(setupMutex());
    return calendarSlot() ? *calendarSlot() : Calendar::current();
}

} // namespace tavix::CalendarService
