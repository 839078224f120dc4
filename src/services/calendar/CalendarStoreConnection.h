#pragma once

// One connection to a calendar store: the few operations the calendar service builds its rules on.
// The service opens a new connection for every operation and uses it on one worker thread only;
// what connections share between them (both stores keep their work for the process) is guarded
// by the store itself. Two stores stand behind it: the local iCalendar
// files in the application folder (LocalCalendarStore) and, on a desktop that runs it, Evolution
// Data Server (EdsCalendarStore).

#include "core/base/Date.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>
#include <stdexcept>

namespace tavix {

enum class CalendarSourceType { local, calDAV, other };

struct CalendarSource {
    QString id;
    CalendarSourceType type = CalendarSourceType::other;
};

struct StoredCalendar {
    QString id;
    QString title;
    std::optional<QString> colorHex; // "#RRGGBB"; nothing when the calendar has no colour
    bool allowsModify = true;        // events may be added, changed and removed
    bool isImmutable = false;        // the calendar itself may not be removed
    std::optional<QString> sourceId;
};

// One event, or one occurrence of a repeating event: the store expands repeats itself and gives
// every occurrence an identifier of its own, so that changing or removing it touches that
// occurrence only.
struct StoredEvent {
    std::optional<QString> id; // absent for an event not yet saved (or one the store gave none)
    std::optional<QString> title;
    Date start{};
    Date end{};
    bool isAllDay = false;             // start and end are then midnights of the user's calendar
    std::optional<QString> notes;
    std::optional<QString> calendarId; // for a new event: absent means the store's default
};

// A failure the store reports, in its own words.
class CalendarStoreFailure : public std::runtime_error {
public:
    explicit CalendarStoreFailure(const QString &description)
        : std::runtime_error(description.toStdString()), m_description(description)
    {
    }
    const QString &description() const { return m_description; }

private:
    QString m_description;
};

class CalendarStoreConnection {
public:
    virtual ~CalendarStoreConnection() = default;

    // Whether the store can be used at all: reachable, and the user lets the application use it.
    // May ask the user once; never throws.
    virtual bool requestAccess() = 0;

    // The events and occurrences that overlap [from, to), in the store's order.
    virtual QList<StoredEvent> events(Date from, Date to) = 0;
    virtual QList<StoredCalendar> calendars() = 0;
    virtual std::optional<StoredCalendar> defaultCalendar() = 0;
    virtual std::optional<StoredEvent> event(const QString &id) = 0;
    virtual std::optional<StoredCalendar> calendar(const QString &id) = 0;
    virtual QList<CalendarSource> sources() = 0;

    // These throw CalendarStoreFailure. Saving an event without an identifier adds it; with one,
    // it changes that event or that one occurrence (and moves it when its calendar changed). The
    // result is the identifier the event has afterwards.
    virtual QString saveEvent(const StoredEvent &event) = 0;
    virtual void removeEvent(const QString &id) = 0;
    // A new calendar in that source; the result is its identifier.
    virtual QString createCalendar(const QString &title, const std::optional<QString> &colorHex,
                                   const QString &sourceId) = 0;
    virtual void removeCalendar(const QString &id) = 0;
};

} // namespace tavix
