#pragma once

// The calendar store of a machine without Evolution Data Server: one iCalendar file per
// calendar ("<identifier>.ics") in a folder of the application folder, read and written whole.
// Repeating events are expanded here, and a change to one occurrence is kept as an exception to
// its series (an excluded date, or an override carrying the occurrence's recurrence id), so the
// rest of the series never moves. A file that cannot be parsed is ignored and never written; one
// that parses with errors is shown read-only, so that nothing it holds is lost by writing it back.
//
// Parsing a large calendar costs far more than a month's query, so the parsed files of a folder
// are kept for the process and shared by every connection to that folder (one at a time: each
// operation holds the folder's lock). Each operation first looks at the folder: a file that
// changed on disk, or appeared, is read again, one that went is dropped; our own writes keep what
// they wrote. The events of each file are also kept placed in time, for the calendar they were
// placed with.

#include "core/base/Calendar.h"
#include "services/calendar/CalendarStoreConnection.h"

#include <QHash>
#include <QList>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace tavix {

class LocalCalendarStore : public CalendarStoreConnection {
public:
    // "Calendars" in the application folder.
    static QString defaultFolder();

    // `calendar` places all-day events and times that name no zone.
    LocalCalendarStore(QString folder, Calendar calendar);
    ~LocalCalendarStore() override;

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

    struct File;
    struct Located;
    struct Folder;

private:
    class Access;

    void refresh();
    File *file(const QString &id);
    File &writableFile(const QString &id);
    File &fileForNewEvents();
    void write(File &file);
    std::optional<Located> locate(const QString &id);

    QString m_folder;
    Calendar m_calendar;
    std::shared_ptr<Folder> m_shared;
    std::vector<std::unique_ptr<File>> &m_files; // readable calendars, in file-name order; m_shared's
};

} // namespace tavix
