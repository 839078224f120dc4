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
// The registry and the calendars' clients are opened once, on first use, and kept for the process
// on a thread of their own that runs their GMainContext (libecal's synchronous calls need one):
// a connection hands each operation to that thread and waits for it, so a connection may be used
// from any thread. Each calendar's events are mirrored in memory from a live view, so that a read
// after the first places them without asking EDS; our own changes reach the mirror at once, other
// programs' as EDS announces them (within a second or two). A client whose backend died, or a
// registry that lost its service, is opened again by the next operation.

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
    explicit EdsCalendarStore(Calendar calendar);
    template<typename Work>
    auto run(Work work) const;

    Calendar m_calendar;
};

} // namespace tavix
