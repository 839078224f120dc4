#pragma once

// The agenda's only way to the user's calendars. Every operation opens its own connection to the
// calendar store, checks that the store can be used, does its work on the shared background pool
// and hands back a future the main thread awaits. The service keeps nothing between calls; the
// stores behind the connections keep what is costly to make again (EDS's open calendars, the
// parsed calendar files), each as its header says.

#include "core/base/Calendar.h"
#include "core/base/Date.h"
#include "services/calendar/CalendarStoreConnection.h"

#include <QException>
#include <QFuture>
#include <QHashFunctions>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace tavix::CalendarService {

struct AgendaEvent {
    QString id;
    QString title;
    Date start{};
    Date end{};
    bool isAllDay = false;
    std::optional<QString> calendarId;
    std::optional<QString> calendarColorHex;

    friend bool operator==(const AgendaEvent &, const AgendaEvent &) = default;
};

struct CalendarInfo {
    QString id;
    QString title;
    std::optional<QString> colorHex;
    bool allowsModify = false;

    friend bool operator==(const CalendarInfo &, const CalendarInfo &) = default;
};

size_t qHash(const AgendaEvent &event, size_t seed = 0);
size_t qHash(const CalendarInfo &calendar, size_t seed = 0);

// Derives from QException so that it reaches the awaiting coroutine from the worker intact.
class CalendarError : public QException {
public:
    enum class Kind { saveFailed, accessDenied };

    static CalendarError saveFailed(QString text) { return CalendarError(Kind::saveFailed, std::move(text)); }
    static CalendarError accessDenied() { return CalendarError(Kind::accessDenied, {}); }

    Kind kind() const { return m_kind; }
    const QString &text() const { return m_text; } // the store's or the service's own sentence
    QString errorDescription() const;

    const char *what() const noexcept override { return m_what.constData(); }
    CalendarError *clone() const override { return new CalendarError(*this); }
    void raise() const override { throw *this; }

private:
    CalendarError(Kind kind, QString text);

    Kind m_kind;
    QString m_text;
    QByteArray m_what;
};

// Reads never throw and give nothing without access.
QFuture<QList<AgendaEvent>> events(Date from, Date to);
QFuture<QList<CalendarInfo>> availableCalendars();
QFuture<std::optional<QString>> defaultCalendarId();
// Writes throw CalendarError through the future.
QFuture<void> addEvent(QString title, Date start, qint64 durationMinutes, std::optional<QString> notes,
                       std::optional<QString> calendarId);
QFuture<void> updateEvent(QString id, QString title, Date start, qint64 durationMinutes,
                          std::optional<QString> calendarId);
QFuture<void> deleteEvent(QString id);
QFuture<QString> createCalendar(QString title, std::optional<QString> colorHex);
QFuture<void> deleteCalendar(QString id);
// Whether a calendar store can be used, asking the user where the store asks.
QFuture<bool> hasCalendarAccess();
bool ensureCalendarAccess(CalendarStoreConnection &connection);

// Where connections come from. Without a factory of its own the service uses Evolution Data
// Server when its registry answers on the session bus, and otherwise the local iCalendar files in
// the application folder. Tests put a fake or a local store in a folder of their own here; nothing resets it by
// itself, so a test that sets it clears it with `{}`.
using ConnectionFactory = std::function<std::unique_ptr<CalendarStoreConnection>()>;
void setConnectionFactory(ConnectionFactory factory);
std::unique_ptr<CalendarStoreConnection> openConnection();

// The calendar that places all-day events and splits days: the user's unless a test set one.
void setCalendar(std::optional<Calendar> calendar);
Calendar calendar();

} // namespace tavix::CalendarService
