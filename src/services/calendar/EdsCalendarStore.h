#pragma once

// Evolution Data Server (EDS), the calendar store a Linux desktop shares: GNOME's calendar writes
// there, and so do the accounts the desktop knows (CalDAV among them). Reached through libecal on
// the session bus. The service asks here first and falls back to the local iCalendar files when
// no EDS registry answers.
//
// Calendars are the registry's enabled sources with the calendar extension. Events are read as
// EDS expands them: every occurrence of a repeating event is an event of its own, named by its
// calendar, its UID and its recurrence id, so changing or removing it touches that occurrence only.
//
// libecal's synchronous calls run a GMainContext of the calling thread: a connection pushes a
// context of its own on the worker thread that made it, and is used and destroyed on that thread
// only (as the service does), never on the Qt main thread.

#include "core/base/Calendar.h"
#include "services/calendar/CalendarStoreConnection.h"

#include <memory>

namespace tavix {

class EdsCalendarStore : public CalendarStoreConnection {
public:
    // A connection, or nothing when no EDS registry answers on the session bus. Never throws.
    // `calendar` places all-day events and times that name no zone.
    static std::unique_ptr<EdsCalendarStore> open(Calendar calendar);
    ~EdsCalendarStore() override;

    bool requestAccess() override;
    QList<StoredEvent> events(Date from, Date to) override;
    QList<StoredCalendar> calendars() override;
    std::optional<StoredCalendar> defaultCalendar() override;
    std::optional<StoredEvent> event(const QString &id) override;
    std::optional<StoredCalendar> calendar(const QString &id) override;
    QList<CalendarSource> sources() override;
    QString saveEvent(const StoredEvent &event) override;
    void removeEvent(const QString &id) override;
    QString createCalendar(const QString &title, const std::optional<QString> &colorHex,
                           const QString &sourceId) override;
    void removeCalendar(const QString &id) override;

    struct State;

private:
    explicit EdsCalendarStore(std::unique_ptr<State> state);

    std::unique_ptr<State> m_state;
};

} // namespace tavix
