/*
 * Keeps calendars as iCalendar files, one .ics file per calendar in a folder, and holds them
 * parsed in memory for all stores opened on that folder. Operations on calendars and events start
 * with an Access, which locks the folder and, at the outermost level, brings the parsed files up
 * to date with the disk. Reads place events in time through a per-file cache and expand series
 * only for the range asked. Changes find their event by identifier, edit the libical tree in
 * memory and then serialize the whole file. An identifier is a UID for a single event, or a UID
 * and an occurrence key for one occurrence of a series.
 */
#include "services/calendar/LocalCalendarStore.h"

#include "platform/AppSupport.h"
#include "platform/FileError.h"
#include "services/calendar/CalendarExactText.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QUuid>

#include <libical/ical.h>

#include <algorithm>
#include <cmath>
#include <mutex>

#include <sys/stat.h>

namespace tavix {

namespace {

const char *const nameProperty = "X-WR-CALNAME";
const char *const colorProperty = "X-TAVIX-COLOR";
const char *const createdProperty = "X-TAVIX-CREATED";
// The same property name serves event titles and calendar titles; the two do not clash because one
// sits on the VEVENT and the other on the VCALENDAR.
const char *const exactSummaryProperty = CalendarExactText::summaryProperty;
const char *const exactDescriptionProperty = CalendarExactText::descriptionProperty;
const QString sourceId = QStringLiteral("local");
// Joins the UID and the occurrence key. Keys hold only digits, T and Z, so cutting at the last
// separator works even for a UID that contains this character.
const QChar occurrenceSeparator = u'#';
// A series is expanded no further than this many occurrences from its start: enough for a
// daily event of a few centuries, and a bound on what a hostile file can cost.
constexpr int maximumOccurrences = 100000;

// Freeing a component frees its children too, so the handle belongs on a root only. An event
// detached from its root has no owner and must be freed by hand.
struct ComponentDeleter {
    void operator()(icalcomponent *component) const { icalcomponent_free(component); }
};
using ComponentHandle = std::unique_ptr<icalcomponent, ComponentDeleter>;

QString text(const char *value)
{
    return value ? QString::fromUtf8(value) : QString();
}

QByteArray utf8(const QString &value)
{
    return value.toUtf8();
}

// All X- properties share one kind in libical, so the name decides; the first match wins. The
// search moves the component's own property cursor, so it must not run inside another first/next
// loop over the same component's properties.
icalproperty *xProperty(icalcomponent *component, const char *name)
{
    for (icalproperty *p = icalcomponent_get_first_property(component, ICAL_X_PROPERTY); p;
         p = icalcomponent_get_next_property(component, ICAL_X_PROPERTY)) {
        if (qstrcmp(icalproperty_get_x_name(p), name) == 0)
            return p;
    }
    return nullptr;
}

// Tells an absent property, which gives nullopt, from one that is present.
std::optional<QString> xValue(icalcomponent *component, const char *name)
{
    if (icalproperty *p = xProperty(component, name))
        return text(icalproperty_get_x(p));
    return std::nullopt;
}

// Removes every property of that name before adding one, so duplicates in a file collapse to a
// single value. Passing nullopt just deletes.
void setXValue(icalcomponent *component, const char *name, const std::optional<QString> &value)
{
    while (icalproperty *old = xProperty(component, name)) {
        icalcomponent_remove_property(component, old);
        icalproperty_free(old);
    }
    if (!value)
        return;
    icalproperty *p = icalproperty_new_x(utf8(*value).constData());
    icalproperty_set_x_name(p, name);
    icalcomponent_add_property(component, p);
}

void removeAll(icalcomponent *component, icalproperty_kind kind)
{
    // Starts again from the first property each time, because removing one disturbs libical's
    // cursor.
    while (icalproperty *p = icalcomponent_get_first_property(component, kind)) {
        icalcomponent_remove_property(component, p);
        icalproperty_free(p);
    }
}

bool hasProperty(icalcomponent *component, icalproperty_kind kind)
{
    return icalcomponent_get_first_property(component, kind) != nullptr;
}

QString uidOf(icalcomponent *event)
{
    return text(icalcomponent_get_uid(event));
}

// An event with a RECURRENCE-ID is one changed occurrence and is not a series, even if it carries
// a rule as well.
bool isSeries(icalcomponent *event)
{
    return !hasProperty(event, ICAL_RECURRENCEID_PROPERTY)
           && (hasProperty(event, ICAL_RRULE_PROPERTY) || hasProperty(event, ICAL_RDATE_PROPERTY));
}

// Visits the direct VEVENT children in file order. The walk uses the root's own cursor, so a
// visitor must not add, remove or iterate components of that root.
template<typename Visit>
void forEachEvent(icalcomponent *root, Visit visit)
{
    for (icalcomponent *c = icalcomponent_get_first_component(root, ICAL_VEVENT_COMPONENT); c;
         c = icalcomponent_get_next_component(root, ICAL_VEVENT_COMPONENT))
        visit(c);
}

// What the disk says of a file without reading it. Timestamps are as coarse as the kernel's tick,
// so a file written again within one tick at the same size keeps its signature: a copy read that
// recently is checked against the bytes until its time is safely past (see Seen).
struct Signature {
    // A size of -1 means that the file could not be examined; no real file has it.
    qint64 size = -1;
    qint64 modified = 0; // nanoseconds
    qint64 changed = 0;
    quint64 inode = 0;

    friend bool operator==(const Signature &, const Signature &) = default;
};

Signature signatureOf(const QString &path)
{
    // Both times become one count of nanoseconds: 3 seconds and 5 nanoseconds give 3000000005. A
    // failed stat returns the default signature.
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return {};
    return {qint64(info.st_size), qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec,
            qint64(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec, quint64(info.st_ino)};
}

// The bytes a file held when it was read, and whether its signature alone now tells a change.
struct Seen {
    Signature signature;
    QByteArray bytes;
    bool settled = false;

    // Two seconds. For a file changed at 10.0 s, a check at 11.0 s compares the bytes and stays
    // unsettled; one at 12.5 s that finds them equal settles it, and later checks trust the
    // signature.
    static constexpr qint64 racyNanoseconds = 2000000000;

    // Whether the file still holds what was read; reads it again only while its last change is
    // too recent for the signature to tell.
    bool stillHolds(const QString &path, const Signature &now)
    {
        // The size test matters because two default signatures are equal: without it a missing
        // file, or one whose Seen was reset after a failed write, would count as unchanged.
        if (now != signature || now.size < 0)
            return false;
        if (settled)
            return true;
        const AppSupport::FileContents contents = AppSupport::readFile(path);
        if (!contents.bytes || *contents.bytes != bytes)
            return false;
        // The later of the two times counts, since the modification time can be set back while the
        // change time still moves.
        const qint64 wallNow = QDateTime::currentMSecsSinceEpoch() * 1000000;
        settled = wallNow - std::max(now.modified, now.changed) > racyNanoseconds;
        return true;
    }
};

} // namespace

struct LocalCalendarStore::File {
    QString id;
    QString path;
    // Owns the whole tree. The event pointers in Entry and Located point into it and are not freed
    // through them.
    ComponentHandle root;
    bool readOnly = false; // parsed with errors: shown, never written back
    // Stays 0 when the file does not state it, which makes such a calendar the oldest.
    qint64 created = 0; // milliseconds since 1970
    Seen seen;

    // The file's events placed in time for one calendar, in the file's order: a series as itself,
    // every other event with its span and identifier. Made on the first read, dropped by a change.
    struct Entry {
        icalcomponent *event = nullptr;
        bool series = false;
        QString uid;
        Date start{};
        Date end{};
        bool isDate = false;
        // Unset for an event without a UID: it is listed, but no identifier can lead back to it.
        std::optional<QString> id;
    };
    struct Placed {
        // Names the time zone and locale the placement was made for. Stores sharing the folder may
        // use different calendars, and days and floating times fall at different instants in each.
        QString calendarKey;
        std::vector<Entry> entries;
        QHash<QString, QSet<double>> overridden; // series UID -> starts of its changed occurrences
    };
    std::optional<Placed> placed;

    StoredCalendar info() const
    {
        StoredCalendar calendar;
        calendar.id = id;
        std::optional<QByteArray> exact;
        // The exact form is bytes carried in a string, one Latin-1 character per byte, so toLatin1
        // gives the bytes back unchanged.
        if (const std::optional<QString> written = xValue(root.get(), exactSummaryProperty))
            exact = written->toLatin1();
        calendar.title = CalendarExactText::shown(xValue(root.get(), nameProperty), exact).value_or(QString());
        calendar.colorHex = xValue(root.get(), colorProperty);
        calendar.allowsModify = !readOnly;
        calendar.isImmutable = readOnly;
        calendar.sourceId = sourceId;
        return calendar;
    }
};

// An event as its file holds it: a single event, or one occurrence of a series with the series
// and, when that occurrence was changed before, its override.
struct LocalCalendarStore::Located {
    // Either single is set alone, or series, override or both are set with the occurrence fields.
    // The pointers are borrowed from the file's tree and hold only under the Access they were
    // found in, until an edit frees them.
    File *file = nullptr;
    icalcomponent *single = nullptr;
    icalcomponent *series = nullptr;
    icalcomponent *override = nullptr;
    Date occurrence{}; // the occurrence's start as the series gives it
    bool occurrenceIsDate = false;
    QString uid;
};

// The parsed calendars of one folder, shared by every connection to it.
struct LocalCalendarStore::Folder {
    // Recursive because operations call one another: saving the first event looks for the default
    // calendar and then creates one, each with its own Access.
    std::recursive_mutex mutex;
    int depth = 0; // operations running on this thread, the outer one and those it calls
    std::vector<std::unique_ptr<File>> files;
    QHash<QString, Seen> unreadable; // files that are no calendar, by path, until they change

    static std::shared_ptr<Folder> of(const QString &path)
    {
        // The registry keeps its own shared pointer, so a folder's parsed files stay in memory
        // after the last store on it is gone.
        static std::mutex registryMutex;
        static QHash<QString, std::shared_ptr<Folder>> folders;
        // Paths are made absolute and cleaned, so /a/b/../c and /a/c share one Folder. Symbolic
        // links are not resolved, so two names for one directory get separate entries.
        const QString key = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
        const std::lock_guard lock(registryMutex);
        // A reference into the hash, which another insertion may move; the copy to return is made
        // before the lock is released.
        std::shared_ptr<Folder> &folder = folders[key];
        if (!folder)
            folder = std::make_shared<Folder>();
        return folder;
    }
};

// Held by every operation: the folder's lock, and on the outermost operation a look at the disk,
// so that an operation calling another never sees its files replaced under it.
class LocalCalendarStore::Access {
public:
    // The lock is taken before depth is read, and m_folder must be declared before m_lock because
    // the lock is built from it.
    explicit Access(LocalCalendarStore &store) : m_folder(*store.m_shared), m_lock(m_folder.mutex)
    {
        if (m_folder.depth++ == 0) {
            try {
                store.refresh();
            } catch (...) {
                // The destructor does not run when a constructor throws, so depth is restored
                // here; otherwise later operations would count as nested and never refresh. The
                // mutex is released by m_lock, which is already built.
                --m_folder.depth;
                throw;
            }
        }
    }
    // The body runs before m_lock is destroyed, so depth is still changed under the mutex.
    ~Access() { --m_folder.depth; }
    Access(const Access &) = delete;
    Access &operator=(const Access &) = delete;

private:
    Folder &m_folder;
    std::lock_guard<std::recursive_mutex> m_lock;
};

namespace {

// Converts between libical times and Date for one user calendar. It keeps a reference, so that
// calendar must outlive it.
class Times {
public:
    explicit Times(const Calendar &calendar) : m_calendar(calendar) {}

    std::optional<Date> instant(icaltimetype time) const
    {
        // Null and invalid times stop here, so callers need only check for nullopt. After this the
        // order goes from date, to UTC, to a named zone, and what is left is floating.
        if (icaltime_is_null_time(time) || !icaltime_is_valid_time(time))
            return std::nullopt;
        if (time.is_date)
            return m_calendar.date(time.year, time.month, time.day);
        if (icaltime_is_utc(time))
            return Date::fromUnixSeconds(double(icaltime_as_timet_with_zone(time, icaltimezone_get_utc_timezone())));
        if (time.zone)
            return Date::fromUnixSeconds(double(icaltime_as_timet_with_zone(time, time.zone)));
        // A floating time is a wall time wherever the user is.
        return m_calendar.date(time.year, time.month, time.day, time.hour, time.minute, time.second);
    }

    // A day is written as the user's calendar sees it, a timed value always in UTC. Floor drops
    // fractions towards the past, before 1970 as well: 10.9 becomes 10 and -0.5 becomes -1.
    icaltimetype value(Date date, bool isDate) const
    {
        if (isDate) {
            const Calendar::Components parts = m_calendar.components(date);
            icaltimetype day = icaltime_null_date();
            day.year = parts.year;
            day.month = parts.month;
            day.day = parts.day;
            return day;
        }
        return icaltime_from_timet_with_zone(time_t(std::floor(date.unixSeconds())), 0,
                                             icaltimezone_get_utc_timezone());
    }

    // The occurrence's part of an identifier: its day, or its instant in UTC.
    QString key(Date date, bool isDate) const
    {
        const icaltimetype time = value(date, isDate);
        // Gives 20240305 for a day and 20240305T143000Z for an instant. The returned buffer
        // belongs to libical and is reused, so it is copied at once.
        return QString::fromLatin1(icaltime_as_ical_string(time));
    }

    // The inverse of key. Text that is no iCalendar time yields a null time and so nullopt, which
    // callers take as an unknown identifier.
    std::optional<std::pair<Date, bool>> fromKey(const QString &key) const
    {
        const QByteArray latin = key.toLatin1();
        const icaltimetype time = icaltime_from_string(latin.constData());
        const std::optional<Date> date = instant(time);
        if (!date)
            return std::nullopt;
        return std::pair{*date, bool(time.is_date)};
    }

    const Calendar &calendar() const { return m_calendar; }

private:
    const Calendar &m_calendar;
};

struct Span {
    Date start;
    Date end;
    bool isDate = false;
};

// The event's own start and end; an event without an end lasts one day when it is a day, else no time.
std::optional<Span> spanOf(icalcomponent *event, const Times &times)
{
    // Without a usable start the event has no place in time and gives nullopt.
    const icaltimetype start = icalcomponent_get_dtstart(event);
    const std::optional<Date> begin = times.instant(start);
    if (!begin)
        return std::nullopt;
    // Begins with no length, so a DTEND that is present but unreadable leaves the event ending
    // where it starts.
    Span span{*begin, *begin, bool(start.is_date)};
    if (hasProperty(event, ICAL_DTEND_PROPERTY)) {
        // An end before the start is raised to the start, so the span is never negative here.
        if (const std::optional<Date> end = times.instant(icalcomponent_get_dtend(event)))
            span.end = std::max(*end, *begin);
    } else if (hasProperty(event, ICAL_DURATION_PROPERTY)) {
        const int seconds = icaldurationtype_as_int(icalcomponent_get_duration(event));
        // Whole days on an all-day event go through the calendar, so the end stays on a day
        // boundary across a clock change. P2D is 172800 seconds, which divides evenly and adds 2
        // days.
        if (span.isDate && seconds % 86400 == 0)
            span.end = times.calendar().adding(Calendar::Unit::day, seconds / 86400, *begin).value_or(*begin);
        else
            span.end = begin->addingSeconds(std::max(0, seconds));
    } else if (span.isDate) {
        span.end = times.calendar().adding(Calendar::Unit::day, 1, *begin).value_or(*begin);
    }
    return span;
}

bool overlaps(Date start, Date end, Date from, Date to)
{
    // The range is half open, with a special case for events of no length. For the range 10 to 20,
    // an event from 5 to 10 is out, 5 to 11 is in, 10 to 10 is in and 20 to 20 is out.
    return start < to && (end > from || (start >= from && end == start));
}

std::optional<Date> recurrenceIdOf(icalcomponent *event, const Times &times)
{
    // Passing the event along lets libical resolve a TZID against the time zones defined in the
    // file.
    icalproperty *p = icalcomponent_get_first_property(event, ICAL_RECURRENCEID_PROPERTY);
    if (!p)
        return std::nullopt;
    return times.instant(icalproperty_get_datetime_with_component(p, event));
}

QSet<double> excludedStarts(icalcomponent *series, const Times &times)
{
    // Starts are matched as exact numbers, so an exclusion works only when it names the very
    // instant the series produces.
    QSet<double> excluded;
    for (icalproperty *p = icalcomponent_get_first_property(series, ICAL_EXDATE_PROPERTY); p;
         p = icalcomponent_get_next_property(series, ICAL_EXDATE_PROPERTY)) {
        if (const std::optional<Date> date = times.instant(icalproperty_get_datetime_with_component(p, series)))
            excluded.insert(date->referenceSeconds());
    }
    return excluded;
}

// The occurrences of a series that overlap [from, to), each with its start and end, in order.
QList<Span> occurrences(icalcomponent *series, const Times &times, Date from, Date to)
{
    // Collects starts from DTSTART, the rules and the extra dates, then sorts them, drops
    // duplicates and exclusions, and keeps what overlaps. A daily hour at 09:00 from 1 March,
    // asked for 3 March 00:00 to 5 March 00:00, collects 1 to 4 March and returns the 3rd and 4th.
    const std::optional<Span> first = spanOf(series, times);
    if (!first)
        return {};
    const icaltimetype dtstart = icalcomponent_get_dtstart(series);
    // Rounded because a day with a clock change is not 86400 seconds: one of 23 hours is 82800 /
    // 86400, about 0.96, and must count as 1.
    const qint64 days = first->isDate ? qint64(std::llround(first->end.secondsSince(first->start) / 86400)) : 0;
    const double length = first->end.secondsSince(first->start);
    const auto endOf = [&](Date start) {
        return first->isDate ? times.calendar().adding(Calendar::Unit::day, days, start).value_or(start)
                             : start.addingSeconds(length);
    };

    // DTSTART counts as an occurrence even if no rule produces it; if a rule does, the duplicate
    // goes below.
    QList<Date> starts{first->start};
    for (icalproperty *p = icalcomponent_get_first_property(series, ICAL_RRULE_PROPERTY); p;
         p = icalcomponent_get_next_property(series, ICAL_RRULE_PROPERTY)) {
        icalrecur_iterator *iterator = icalrecur_iterator_new(icalproperty_get_rrule(p), dtstart);
        if (!iterator)
            continue;
        // The expansion begins at DTSTART, not at the requested range, so a late range costs more
        // steps. The limit applies to each rule separately.
        for (int n = 0; n < maximumOccurrences; ++n) {
            icaltimetype next = icalrecur_iterator_next(iterator);
            if (icaltime_is_null_time(next))
                break;
            // A result without a zone takes the zone of DTSTART; otherwise it would be read as a
            // floating time and land in the user's zone.
            if (!next.zone && !next.is_date)
                next.zone = dtstart.zone;
            const std::optional<Date> start = times.instant(next);
            if (!start)
                break;
            // A rule yields its starts in ascending order, so nothing after this one can fall in
            // the range.
            if (*start >= to)
                break;
            starts.append(*start);
        }
        icalrecur_iterator_free(iterator);
    }
    for (icalproperty *p = icalcomponent_get_first_property(series, ICAL_RDATE_PROPERTY); p;
         p = icalcomponent_get_next_property(series, ICAL_RDATE_PROPERTY)) {
        // An RDATE holds either a time or a period. Of a period only the start is used; the length
        // comes from the series like that of any other occurrence.
        const icaldatetimeperiodtype rdate = icalproperty_get_rdate(p);
        icaltimetype time = icaltime_is_null_time(rdate.time) ? rdate.period.start : rdate.time;
        if (!time.zone && !time.is_date && !icaltime_is_utc(time))
            time.zone = dtstart.zone;
        if (const std::optional<Date> start = times.instant(time))
            starts.append(*start);
    }

    // The sources are each appended in turn, so their starts are mixed; unique removes only
    // neighbours that are equal and depends on the sort.
    std::sort(starts.begin(), starts.end());
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    const QSet<double> excluded = excludedStarts(series, times);
    QList<Span> found;
    for (Date start : starts) {
        if (excluded.contains(start.referenceSeconds()))
            continue;
        const Date end = endOf(start);
        if (overlaps(start, end, from, to))
            found.append({start, end, first->isDate});
    }
    return found;
}

std::optional<QString> readText(icalcomponent *event, icalproperty_kind kind, const char *exactName)
{
    std::optional<QString> plain;
    if (icalproperty *p = icalcomponent_get_first_property(event, kind))
        plain = text(icalvalue_get_text(icalproperty_get_value(p)));
    std::optional<QByteArray> exact;
    if (const std::optional<QString> written = xValue(event, exactName))
        exact = written->toLatin1();
    return CalendarExactText::shown(plain, exact);
}

void writeText(icalcomponent *event, icalproperty_kind kind, const char *exactName, const std::optional<QString> &value)
{
    // Both forms are cleared before either is written, so an old exact text can never stand beside
    // a new plain one.
    removeAll(event, kind);
    setXValue(event, exactName, std::nullopt);
    if (!value)
        return;
    if (const std::optional<QString> plain = CalendarExactText::plainValue(*value)) {
        icalproperty *p = icalproperty_new(kind);
        // The property takes ownership of the value, and the component then takes the property.
        icalproperty_set_value(p, icalvalue_new_text(utf8(*plain).constData()));
        icalcomponent_add_property(event, p);
    }
    if (const std::optional<QByteArray> exact = CalendarExactText::exactValue(*value))
        setXValue(event, exactName, QString::fromLatin1(*exact));
}

// Texts come from the component but times from the span, because the DTSTART of a series belongs
// to its first occurrence and not to the one being described.
StoredEvent storedEvent(icalcomponent *event, const QString &calendarId, const Span &span, std::optional<QString> id)
{
    StoredEvent stored;
    stored.id = std::move(id);
    stored.title = readText(event, ICAL_SUMMARY_PROPERTY, exactSummaryProperty);
    stored.notes = readText(event, ICAL_DESCRIPTION_PROPERTY, exactDescriptionProperty);
    stored.start = span.start;
    stored.end = span.end;
    stored.isAllDay = span.isDate;
    stored.calendarId = calendarId;
    return stored;
}

void setTexts(icalcomponent *component, const StoredEvent &event)
{
    writeText(component, ICAL_SUMMARY_PROPERTY, exactSummaryProperty, event.title);
    writeText(component, ICAL_DESCRIPTION_PROPERTY, exactDescriptionProperty, event.notes);
}

// DURATION goes as well, since an event may not have both it and DTEND. Timed events are written
// in UTC whatever zone they had: 09:00 at two hours ahead of UTC becomes 07:00Z.
void setTimes(icalcomponent *component, const StoredEvent &event, const Times &times)
{
    removeAll(component, ICAL_DTSTART_PROPERTY);
    removeAll(component, ICAL_DTEND_PROPERTY);
    removeAll(component, ICAL_DURATION_PROPERTY);
    icalcomponent_add_property(component, icalproperty_new_dtstart(times.value(event.start, event.isAllDay)));
    icalcomponent_add_property(component, icalproperty_new_dtend(times.value(event.end, event.isAllDay)));
}

void stamp(icalcomponent *component)
{
    const icaltimetype now = icaltime_current_time_with_zone(icaltimezone_get_utc_timezone());
    removeAll(component, ICAL_DTSTAMP_PROPERTY);
    icalcomponent_add_property(component, icalproperty_new_dtstamp(now));
    removeAll(component, ICAL_LASTMODIFIED_PROPERTY);
    icalcomponent_add_property(component, icalproperty_new_lastmodified(now));
}

// Used both as event UID and as calendar file name. It holds only hexadecimal digits and hyphens,
// so it never contains the occurrence separator.
QString newIdentifier()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

// The result has no parent yet; the caller owns it until it is added to a calendar's root.
icalcomponent *newEventComponent(const StoredEvent &event, const Times &times, const QString &uid)
{
    icalcomponent *component = icalcomponent_new(ICAL_VEVENT_COMPONENT);
    icalcomponent_set_uid(component, utf8(uid).constData());
    stamp(component);
    setTexts(component, event);
    setTimes(component, event, times);
    return component;
}

// Hides one occurrence while leaving the rule as it is. The date must be the start the series
// itself gives, not that of an override, or the exclusion matches nothing. Writing the file is
// left to the caller.
void exclude(icalcomponent *series, Date occurrence, bool isDate, const Times &times)
{
    icalcomponent_add_property(series, icalproperty_new_exdate(times.value(occurrence, isDate)));
    stamp(series);
}

} // namespace

QString LocalCalendarStore::defaultFolder()
{
    return AppSupport::filePath(QStringLiteral("Calendars"));
}

// Each initializer reads a member set before it, so the header must declare them in this order.
// m_files is a reference to the shared list, not a list of its own, and nothing is read from disk
// until the first Access.
LocalCalendarStore::LocalCalendarStore(QString folder, Calendar calendar)
    : m_folder(std::move(folder))
    , m_calendar(std::move(calendar))
    , m_shared(Folder::of(m_folder))
    , m_files(m_shared->files)
{
}

LocalCalendarStore::~LocalCalendarStore() = default;

bool LocalCalendarStore::requestAccess()
{
    // Creates the folder if needed. A failure to do so is reported as no access, not as an
    // exception.
    try {
        AppSupport::ensureOwnerOnlyFolder(m_folder);
    } catch (const FileError &) {
        return false;
    }
    const QFileInfo folder(m_folder);
    return folder.isDir() && folder.isWritable();
}

void LocalCalendarStore::refresh()
{
    const QDir folder(m_folder);
    // Sorted by name, so the order of the files, and with it the order of results, is the same
    // after each refresh.
    const QStringList names = folder.entryList({QStringLiteral("*.ics")}, QDir::Files, QDir::Name);
    // Built as a new list: a file that has disappeared is not carried over and is freed with the
    // old one.
    std::vector<std::unique_ptr<File>> kept;
    kept.reserve(size_t(names.size()));
    QHash<QString, Seen> unreadable;
    for (const QString &name : names) {
        const QString path = folder.filePath(name);
        // Taken before the bytes are read. If the file changes in between, the stored signature is
        // the older one and the next refresh notices the difference.
        const Signature now = signatureOf(path);
        // The null test is needed because entries already moved to the new list leave empty
        // pointers behind.
        const auto known = std::find_if(m_files.begin(), m_files.end(),
                                        [&](const std::unique_ptr<File> &file) { return file && file->path == path; });
        if (known != m_files.end() && (*known)->seen.stillHolds(path, now)) {
            // Only the pointer moves; the File keeps its address, its tree and its placed events.
            kept.push_back(std::move(*known));
            continue;
        }
        // Remembering files that are no calendar spares parsing them again on each operation.
        if (const auto bad = m_shared->unreadable.find(path);
            bad != m_shared->unreadable.end() && bad->stillHolds(path, now)) {
            unreadable.insert(path, *bad);
            continue;
        }
        const AppSupport::FileContents contents = AppSupport::readFile(path);
        // A file that cannot be read now is left out of this round and tried again at the next
        // refresh.
        if (!contents.bytes)
            continue;
        Seen seen{now, *contents.bytes, false};
        ComponentHandle root(icalparser_parse_string(contents.bytes->constData()));
        // A file that is not a calendar at all is someone else's to mend: it is neither shown
        // nor ever written.
        if (!root || icalcomponent_isa(root.get()) != ICAL_VCALENDAR_COMPONENT) {
            unreadable.insert(path, std::move(seen));
            continue;
        }
        auto file = std::make_unique<File>();
        file->id = QFileInfo(name).completeBaseName();
        file->path = path;
        // libical goes on past lines it cannot parse and records them as errors. Writing such a
        // tree back could lose what was not understood.
        file->readOnly = icalcomponent_count_errors(root.get()) > 0;
        // A missing or non-numeric value becomes 0.
        file->created = xValue(root.get(), createdProperty).value_or(QString()).toLongLong();
        file->root = std::move(root);
        file->seen = std::move(seen);
        kept.push_back(std::move(file));
    }
    // Files that were replaced or dropped are destroyed here, so no File or event pointer from an
    // earlier outermost operation may be kept.
    m_files = std::move(kept);
    m_shared->unreadable = std::move(unreadable);
}

LocalCalendarStore::File *LocalCalendarStore::file(const QString &id)
{
    for (const std::unique_ptr<File> &file : m_files) {
        if (file->id == id)
            return file.get();
    }
    return nullptr;
}

// The gate for changing an existing calendar. Callers pass it before they touch the tree, so a
// refusal leaves memory and disk as they were.
LocalCalendarStore::File &LocalCalendarStore::writableFile(const QString &id)
{
    File *found = file(id);
    if (!found)
        throw CalendarStoreFailure(QStringLiteral("This calendar could not be found."));
    if (found->readOnly)
        throw CalendarStoreFailure(
            QStringLiteral("This calendar's file could not be read in full, so it is left unchanged."));
    return *found;
}

LocalCalendarStore::File &LocalCalendarStore::fileForNewEvents()
{
    // Both calls nest inside the caller's Access, so no refresh comes between them and the lookup,
    // and the calendar just named is still in the list.
    if (const std::optional<StoredCalendar> standard = defaultCalendar())
        return *file(standard->id);
    // A fresh machine has no calendar yet: the first event makes one.
    return *file(createCalendar(QStringLiteral("Calendar"), std::nullopt, sourceId));
}

void LocalCalendarStore::write(File &file)
{
    // Dropped first, even if the write then fails, because the edit may have freed events that the
    // cached entries point to.
    file.placed.reset();
    // This variant returns memory that the caller owns, hence the free below.
    char *serialized = icalcomponent_as_ical_string_r(file.root.get());
    const QByteArray bytes(serialized ? serialized : "");
    free(serialized);
    try {
        AppSupport::ensureOwnerOnlyFolder(m_folder);
        AppSupport::writeProtectedFile(bytes, file.path);
    } catch (const FileError &error) {
        // What is in memory was never written: the next operation reads the file again.
        file.seen = Seen{};
        throw CalendarStoreFailure(error.reason());
    }
    // Not settled yet: until the write is old enough, refreshes compare the bytes, so another
    // program's change within the same tick is still seen.
    file.seen = Seen{signatureOf(file.path), bytes, false};
}

namespace {

QString calendarKey(const Calendar &calendar)
{
    return calendar.timeZoneId() + u'|' + calendar.localeId();
}

const LocalCalendarStore::File::Placed &placedEvents(LocalCalendarStore::File &file, const Times &times)
{
    const QString key = calendarKey(times.calendar());
    // Entries stay valid between calls because write drops them after each edit and a refresh
    // replaces the whole File when the bytes differ. The returned reference lives just as long.
    if (file.placed && file.placed->calendarKey == key)
        return *file.placed;
    LocalCalendarStore::File::Placed placed;
    placed.calendarKey = key;
    icalcomponent *root = file.root.get();
    // Changed occurrences stand in for the ones their series would give.
    forEachEvent(root, [&](icalcomponent *event) {
        if (const std::optional<Date> recurrence = recurrenceIdOf(event, times))
            placed.overridden[uidOf(event)].insert(recurrence->referenceSeconds());
    });
    forEachEvent(root, [&](icalcomponent *event) {
        LocalCalendarStore::File::Entry entry;
        entry.event = event;
        entry.uid = uidOf(event);
        // Kept unexpanded, because its occurrences depend on the range each caller asks for.
        if (isSeries(event)) {
            entry.series = true;
            placed.entries.push_back(std::move(entry));
            return;
        }
        const std::optional<Span> span = spanOf(event, times);
        if (!span)
            return;
        entry.start = span->start;
        entry.end = span->end;
        entry.isDate = span->isDate;
        if (!entry.uid.isEmpty())
            entry.id = entry.uid;
        // The key comes from the RECURRENCE-ID, not from the event's own start, so an occurrence
        // of 5 March moved to 6 March keeps the identifier ending in 20240305.
        if (!entry.uid.isEmpty() && hasProperty(event, ICAL_RECURRENCEID_PROPERTY)) {
            icalproperty *p = icalcomponent_get_first_property(event, ICAL_RECURRENCEID_PROPERTY);
            const icaltimetype value = icalproperty_get_datetime_with_component(p, event);
            if (const std::optional<Date> recurrence = times.instant(value))
                entry.id = entry.uid + occurrenceSeparator + times.key(*recurrence, value.is_date);
        }
        placed.entries.push_back(std::move(entry));
    });
    file.placed = std::move(placed);
    return *file.placed;
}

} // namespace

// Results come in the order of the files and of the events in them, not sorted by time.
QList<StoredEvent> LocalCalendarStore::events(Date from, Date to)
{
    const Access access(*this);
    const Times times(m_calendar);
    QList<StoredEvent> found;
    for (const std::unique_ptr<File> &file : m_files) {
        const File::Placed &placed = placedEvents(*file, times);
        for (const File::Entry &entry : placed.entries) {
            if (entry.series) {
                const QSet<double> changed = placed.overridden.value(entry.uid);
                for (const Span &span : occurrences(entry.event, times, from, to)) {
                    // The override is an entry of its own and appears only if its new time
                    // overlaps the range. An occurrence moved out of the range therefore vanishes
                    // from it instead of showing at its old time.
                    if (changed.contains(span.start.referenceSeconds()))
                        continue;
                    found.append(storedEvent(entry.event, file->id, span,
                                             entry.uid + occurrenceSeparator + times.key(span.start, span.isDate)));
                }
                continue;
            }
            if (overlaps(entry.start, entry.end, from, to))
                found.append(storedEvent(entry.event, file->id, {entry.start, entry.end, entry.isDate}, entry.id));
        }
    }
    return found;
}

QList<StoredCalendar> LocalCalendarStore::calendars()
{
    const Access access(*this);
    QList<StoredCalendar> calendars;
    for (const std::unique_ptr<File> &file : m_files)
        calendars.append(file->info());
    return calendars;
}

std::optional<StoredCalendar> LocalCalendarStore::defaultCalendar()
{
    const Access access(*this);
    // The oldest calendar that takes events; of two with one time (made elsewhere), by identifier.
    const File *best = nullptr;
    for (const std::unique_ptr<File> &file : m_files) {
        if (file->readOnly)
            continue;
        // Pairs compare the time first and the identifier only on a tie: with 1000 and B against
        // 1000 and A, A wins.
        if (!best || std::pair(file->created, file->id) < std::pair(best->created, best->id))
            best = file.get();
    }
    if (!best)
        return std::nullopt;
    return best->info();
}

// Looks for the whole identifier as a UID in every file before splitting it, so a UID that
// contains the separator is still found. The bare UID of a series finds nothing, since a series
// can be named only by occurrence. The caller must hold an Access.
std::optional<LocalCalendarStore::Located> LocalCalendarStore::locate(const QString &id)
{
    const Times times(m_calendar);
    for (const std::unique_ptr<File> &file : m_files) {
        icalcomponent *single = nullptr;
        forEachEvent(file->root.get(), [&](icalcomponent *event) {
            if (!single && uidOf(event) == id && !isSeries(event)
                && !hasProperty(event, ICAL_RECURRENCEID_PROPERTY))
                single = event;
        });
        if (single)
            return Located{file.get(), single, nullptr, nullptr, {}, false, id};
    }
    const qsizetype cut = id.lastIndexOf(occurrenceSeparator);
    // Covers both no separator (-1) and an empty UID before it (0). For AB#20240305 the cut is 2,
    // giving the UID AB and the day 5 March 2024.
    if (cut <= 0)
        return std::nullopt;
    const QString uid = id.left(cut);
    const std::optional<std::pair<Date, bool>> occurrence = times.fromKey(id.mid(cut + 1));
    if (!occurrence)
        return std::nullopt;
    for (const std::unique_ptr<File> &file : m_files) {
        Located located{file.get(), nullptr, nullptr, nullptr, occurrence->first, occurrence->second, uid};
        forEachEvent(file->root.get(), [&](icalcomponent *event) {
            if (uidOf(event) != uid)
                return;
            if (isSeries(event) && !located.series)
                located.series = event;
            else if (recurrenceIdOf(event, times) == occurrence->first && !located.override)
                located.override = event;
        });
        // An override is enough by itself; its series may be absent from the file, so callers
        // check series before using it.
        if (located.override)
            return located;
        if (located.series) {
            // Only an occurrence the series really has (not excluded) can be named.
            const Date at = occurrence->first;
            // A window of one second is enough, as it also catches an occurrence of no length. An
            // earlier occurrence still running then overlaps too, hence the comparison of starts.
            for (const Span &span : occurrences(located.series, times, at, at.addingSeconds(1))) {
                if (span.start == at)
                    return located;
            }
        }
    }
    return std::nullopt;
}

std::optional<StoredEvent> LocalCalendarStore::event(const QString &id)
{
    const Access access(*this);
    const std::optional<Located> located = locate(id);
    if (!located)
        return std::nullopt;
    const Times times(m_calendar);
    // A changed occurrence is described by its override, with the override's own times; only an
    // unchanged one is computed from the series.
    if (icalcomponent *own = located->single ? located->single : located->override) {
        const std::optional<Span> span = spanOf(own, times);
        if (!span)
            return std::nullopt;
        return storedEvent(own, located->file->id, *span, id);
    }
    const Date at = located->occurrence;
    for (const Span &span : occurrences(located->series, times, at, at.addingSeconds(1))) {
        if (span.start == at)
            return storedEvent(located->series, located->file->id, span, id);
    }
    return std::nullopt;
}

std::optional<StoredCalendar> LocalCalendarStore::calendar(const QString &id)
{
    const Access access(*this);
    if (const File *found = file(id))
        return found->info();
    return std::nullopt;
}

QList<CalendarSource> LocalCalendarStore::sources()
{
    return {{sourceId, CalendarSourceType::local}};
}

// Takes one of three ways: a new event when there is no identifier, a move when another calendar
// is named, and otherwise a change in place. The returned identifier is the one to use from then
// on; a move of an occurrence gives a new one.
QString LocalCalendarStore::saveEvent(const StoredEvent &event)
{
    const Access access(*this);
    const Times times(m_calendar);
    if (!event.id) {
        File &target = event.calendarId ? writableFile(*event.calendarId) : fileForNewEvents();
        const QString uid = newIdentifier();
        // The root takes ownership of the component.
        icalcomponent_add_component(target.root.get(), newEventComponent(event, times, uid));
        write(target);
        return uid;
    }

    const std::optional<Located> located = locate(*event.id);
    if (!located)
        throw CalendarStoreFailure(QStringLiteral("This event could not be found."));
    // Checked even for a move, because the source must lose the event and so has to be writable.
    File &source = writableFile(located->file->id);
    const bool moves = event.calendarId && *event.calendarId != source.id;

    if (moves) {
        // The event, or this one occurrence, leaves its calendar; a series stays where it is and
        // only loses the occurrence. The new copy is written first, so a failed write loses nothing.
        File &target = writableFile(*event.calendarId);
        // A single event keeps its UID in its new calendar. An occurrence needs a fresh one, since
        // its old UID still belongs to the series left behind.
        const QString uid = located->single ? located->uid : newIdentifier();
        // Cloning a single event keeps properties this store does not model. An occurrence becomes
        // a plain new event with only its texts and times.
        icalcomponent *copy = located->single ? icalcomponent_new_clone(located->single)
                                              : newEventComponent(event, times, uid);
        if (located->single) {
            setTexts(copy, event);
            setTimes(copy, event, times);
            stamp(copy);
        }
        icalcomponent_add_component(target.root.get(), copy);
        write(target);
        if (located->single) {
            // Removing only detaches the component, so it is freed separately.
            icalcomponent_remove_component(source.root.get(), located->single);
            icalcomponent_free(located->single);
        } else {
            if (located->override) {
                icalcomponent_remove_component(source.root.get(), located->override);
                icalcomponent_free(located->override);
            }
            // Needed even after the override is gone: without the exclusion the series would show
            // the occurrence again at its original time.
            if (located->series)
                exclude(located->series, located->occurrence, located->occurrenceIsDate, times);
        }
        write(source);
        return uid;
    }

    icalcomponent *own = located->single ? located->single : located->override;
    if (!own) {
        // The first change of an occurrence: an override that starts as a copy of its series.
        own = icalcomponent_new_clone(located->series);
        // Without this the copy would itself count as a series, and any RECURRENCE-ID would stand
        // beside the one added next.
        for (icalproperty_kind kind : {ICAL_RRULE_PROPERTY, ICAL_RDATE_PROPERTY, ICAL_EXDATE_PROPERTY,
                                       ICAL_EXRULE_PROPERTY, ICAL_RECURRENCEID_PROPERTY})
            removeAll(own, kind);
        // Records the start the series gives, not the new one. It matches the key in the
        // identifier, so the caller's identifier stays valid after the change.
        icalcomponent_add_property(
            own, icalproperty_new_recurrenceid(times.value(located->occurrence, located->occurrenceIsDate)));
        icalcomponent_add_component(source.root.get(), own);
    }
    setTexts(own, event);
    setTimes(own, event, times);
    stamp(own);
    write(source);
    return *event.id;
}

void LocalCalendarStore::removeEvent(const QString &id)
{
    const Access access(*this);
    const std::optional<Located> located = locate(id);
    // An unknown identifier is ignored, so removing twice does no harm; a read-only calendar
    // throws below.
    if (!located)
        return;
    File &source = writableFile(located->file->id);
    const Times times(m_calendar);
    if (located->single) {
        icalcomponent_remove_component(source.root.get(), located->single);
        icalcomponent_free(located->single);
    } else {
        // Both steps may apply: the override is deleted, then the series is told to skip that
        // start so its unchanged occurrence does not come back.
        if (located->override) {
            icalcomponent_remove_component(source.root.get(), located->override);
            icalcomponent_free(located->override);
        }
        if (located->series)
            exclude(located->series, located->occurrence, located->occurrenceIsDate, times);
    }
    write(source);
}

QString LocalCalendarStore::createCalendar(const QString &title, const std::optional<QString> &colorHex,
                                           const QString &source)
{
    Q_UNUSED(source); // the local store has one source
    const Access access(*this);
    auto file = std::make_unique<File>();
    file->id = newIdentifier();
    file->path = QDir(m_folder).filePath(file->id + QStringLiteral(".ics"));
    // Strictly after every calendar already here, so "the oldest" follows the order of creation
    // even for calendars made within one millisecond.
    qint64 created = qint64(std::floor(Date::now().unixSeconds() * 1000));
    // With the clock at 1000, an existing calendar at 1000 gives 1001 and one at 5000 gives 5001.
    // Read-only calendars count as well.
    for (const std::unique_ptr<File> &existing : m_files)
        created = std::max(created, existing->created + 1);
    file->created = created;
    file->root.reset(icalcomponent_new(ICAL_VCALENDAR_COMPONENT));
    icalcomponent *root = file->root.get();
    icalcomponent_add_property(root, icalproperty_new_version("2.0"));
    icalcomponent_add_property(root, icalproperty_new_prodid("-//Tavix Mail//Calendar//EN"));
    setXValue(root, nameProperty, CalendarExactText::plainValue(title));
    if (const std::optional<QByteArray> exact = CalendarExactText::exactValue(title))
        setXValue(root, exactSummaryProperty, QString::fromLatin1(*exact));
    setXValue(root, colorProperty, colorHex);
    setXValue(root, createdProperty, QString::number(file->created));
    // Written before it joins the list, so a failed write throws and leaves the list unchanged.
    write(*file);
    // Copied now because the File is moved away on the next line.
    const QString id = file->id;
    m_files.push_back(std::move(file));
    return id;
}

void LocalCalendarStore::removeCalendar(const QString &id)
{
    const Access access(*this);
    const File &found = writableFile(id);
    // The file goes first and the entry only on success, so a failure keeps the calendar listed.
    // The path must be read before the erase, which destroys the File that found refers to.
    QFile removed(found.path);
    if (!removed.remove())
        throw CalendarStoreFailure(removed.errorString());
    m_files.erase(std::remove_if(m_files.begin(), m_files.end(),
                                 [&](const std::unique_ptr<File> &file) { return file->id == id; }),
                  m_files.end());
}

} // namespace tavix
