#include "services/calendar/EdsCalendarStore.h"

#include "services/calendar/CalendarColor.h"
#include "services/calendar/CalendarExactText.h"

#include <QByteArray>
#include <QHash>
#include <QSet>

#include <libecal/libecal.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace tavix {

// Named, not anonymous: the files of this folder are compiled as one unit.
namespace eds_calendar_store {

// The builtin parent of the calendars kept "On This Computer"; new calendars go there.
constexpr char localParent[] = "local-stub";
constexpr qint64 secondsPerDay = 86400;

struct Unref {
    void operator()(gpointer object) const
    {
        if (object)
            g_object_unref(object);
    }
};
template<typename T>
using Ref = std::unique_ptr<T, Unref>;

struct Free {
    void operator()(gpointer text) const { g_free(text); }
};
using Text = std::unique_ptr<gchar, Free>;

struct Error {
    GError *error = nullptr;
    ~Error() { g_clear_error(&error); }
    GError **out()
    {
        g_clear_error(&error);
        return &error;
    }
    QString message(const char *fallback) const
    {
        return error && error->message ? QString::fromUtf8(error->message) : QString::fromUtf8(fallback);
    }
};

// The EDS service that answered for a calendar or for the registry went away (it crashed, or the
// desktop restarted it), so what this process holds of it is dead and must be opened again.
// `unsent` when the call reached no process, so that it changed nothing and may be made again.
class ServiceGone : public CalendarStoreFailure {
public:
    ServiceGone(const QString &description, bool unsent) : CalendarStoreFailure(description), unsent(unsent) {}
    const bool unsent;
};

// Whether `error` says the service went away, and whether the call then reached nothing.
bool serviceGone(const GError *error, bool &unsent)
{
    if (!error)
        return false;
    Text remote(g_dbus_error_get_remote_error(error));
    const auto is = [&](GDBusError code, const char *name) {
        return g_error_matches(error, G_DBUS_ERROR, code) || (remote && qstrcmp(remote.get(), name) == 0);
    };
    if (is(G_DBUS_ERROR_SERVICE_UNKNOWN, "org.freedesktop.DBus.Error.ServiceUnknown")
        || is(G_DBUS_ERROR_NAME_HAS_NO_OWNER, "org.freedesktop.DBus.Error.NameHasNoOwner")) {
        unsent = true;
        return true;
    }
    if (is(G_DBUS_ERROR_NO_REPLY, "org.freedesktop.DBus.Error.NoReply")
        || is(G_DBUS_ERROR_DISCONNECTED, "org.freedesktop.DBus.Error.Disconnected")
        || g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CLOSED)) {
        unsent = false;
        return true;
    }
    return false;
}

[[noreturn]] void fail(const Error &error, const char *fallback)
{
    if (bool unsent = false; serviceGone(error.error, unsent))
        throw ServiceGone(error.message(fallback), unsent);
    throw CalendarStoreFailure(error.message(fallback));
}

// A read that failed because its service went away is made again, as reads may always be; any
// other failure leaves the read to its caller (mostly: nothing found).
void readFailed(const Error &error)
{
    if (bool unsent = false; serviceGone(error.error, unsent))
        throw ServiceGone(error.message("The calendar could not be read."), true);
}

// A removal may always be made again: whatever of it the gone service did, the second one removes
// the rest or finds nothing left.
[[noreturn]] void failRemoval(const Error &error, const char *fallback)
{
    if (bool unsent = false; serviceGone(error.error, unsent))
        throw ServiceGone(error.message(fallback), true);
    fail(error, fallback);
}

QString text(const char *value)
{
    return value ? QString::fromUtf8(value) : QString();
}

std::optional<QString> optionalText(const char *value)
{
    return value ? std::optional(QString::fromUtf8(value)) : std::nullopt;
}

// EDS keeps a colour as CSS does ("#rgb", "#rrggbb" or "#rrrrggggbbbb"); the agenda wants "#RRGGBB".
std::optional<QString> colourOf(ESource *source)
{
    auto *selectable = E_SOURCE_SELECTABLE(e_source_get_extension(source, E_SOURCE_EXTENSION_CALENDAR));
    const Text color(e_source_selectable_dup_color(selectable));
    if (!color)
        return std::nullopt;
    const QString written = QString::fromUtf8(color.get()).trimmed();
    if (!written.startsWith(u'#'))
        return std::nullopt;
    const QString digits = written.mid(1);
    const qsizetype width = digits.size() / 3;
    if (digits.size() % 3 != 0 || width < 1 || width > 4)
        return std::nullopt;
    CalendarRgb rgb;
    double *components[] = {&rgb.red, &rgb.green, &rgb.blue};
    const double largest = std::pow(16.0, double(width)) - 1;
    for (int i = 0; i < 3; ++i) {
        bool ok = false;
        const uint value = digits.mid(i * width, width).toUInt(&ok, 16);
        if (!ok)
            return std::nullopt;
        *components[i] = double(value) / largest;
    }
    return CalendarColor::hexString(rgb);
}

// An event's identifier names its calendar, its UID and, for one occurrence of a repeating event,
// its recurrence id, each percent-encoded so that "/" separates them without doubt.
struct EventRef {
    QString source;
    QString uid;
    std::optional<QString> rid;
};

QString encode(const EventRef &ref)
{
    QByteArray id = ref.source.toUtf8().toPercentEncoding() + '/' + ref.uid.toUtf8().toPercentEncoding();
    if (ref.rid)
        id += '/' + ref.rid->toUtf8().toPercentEncoding();
    return QString::fromLatin1(id);
}

std::optional<EventRef> decode(const QString &id)
{
    const QList<QByteArray> parts = id.toLatin1().split('/');
    if (parts.size() < 2 || parts.size() > 3 || parts[0].isEmpty() || parts[1].isEmpty())
        return std::nullopt;
    EventRef ref{QString::fromUtf8(QByteArray::fromPercentEncoding(parts[0])),
                 QString::fromUtf8(QByteArray::fromPercentEncoding(parts[1])), std::nullopt};
    if (parts.size() == 3)
        ref.rid = QString::fromUtf8(QByteArray::fromPercentEncoding(parts[2]));
    return ref;
}

Date instant(const Calendar &calendar, ICalTime *time)
{
    if (i_cal_time_is_date(time)) {
        if (const std::optional<Date> day =
                calendar.date(i_cal_time_get_year(time), i_cal_time_get_month(time), i_cal_time_get_day(time)))
            return *day;
    } else if (!i_cal_time_is_utc(time) && !i_cal_time_get_timezone(time)) {
        // A floating time is a wall-clock time wherever the user is.
        if (const std::optional<Date> local =
                calendar.date(i_cal_time_get_year(time), i_cal_time_get_month(time), i_cal_time_get_day(time),
                              i_cal_time_get_hour(time), i_cal_time_get_minute(time), i_cal_time_get_second(time)))
            return *local;
    }
    return Date::fromUnixSeconds(double(i_cal_time_as_timet_with_zone(time, i_cal_time_get_timezone(time))));
}

Ref<ICalTime> icalTime(const Calendar &calendar, Date date, bool isAllDay)
{
    if (isAllDay) {
        const Calendar::Components day = calendar.components(date);
        Ref<ICalTime> time(i_cal_time_new_null_time());
        i_cal_time_set_date(time.get(), day.year, day.month, day.day);
        i_cal_time_set_is_date(time.get(), true);
        return time;
    }
    return Ref<ICalTime>(i_cal_time_new_from_timet_with_zone(time_t(std::llround(date.unixSeconds())), false,
                                                             i_cal_timezone_get_utc_timezone()));
}

void removeAll(ICalComponent *component, ICalPropertyKind kind)
{
    while (ICalProperty *property = i_cal_component_get_first_property(component, kind)) {
        i_cal_component_remove_property(component, property);
        g_object_unref(property);
    }
}

// An occurrence on its own: without the rules that made the series it came from.
void dropRecurrence(ICalComponent *component)
{
    for (ICalPropertyKind kind : {I_CAL_RRULE_PROPERTY, I_CAL_RDATE_PROPERTY, I_CAL_EXDATE_PROPERTY,
                                  I_CAL_EXRULE_PROPERTY})
        removeAll(component, kind);
}

void setTimes(ICalComponent *component, const Calendar &calendar, const StoredEvent &event)
{
    removeAll(component, I_CAL_DTSTART_PROPERTY);
    removeAll(component, I_CAL_DTEND_PROPERTY);
    removeAll(component, I_CAL_DURATION_PROPERTY);
    const Ref<ICalTime> start = icalTime(calendar, event.start, event.isAllDay);
    const Ref<ICalTime> end = icalTime(calendar, event.end, event.isAllDay);
    i_cal_component_take_property(component, i_cal_property_new_dtstart(start.get()));
    i_cal_component_take_property(component, i_cal_property_new_dtend(end.get()));
}

const char *exactName(ICalPropertyKind kind)
{
    return kind == I_CAL_SUMMARY_PROPERTY ? CalendarExactText::summaryProperty : CalendarExactText::descriptionProperty;
}

void removeExact(ICalComponent *component, const char *name)
{
    std::vector<ICalProperty *> found;
    for (ICalProperty *property = i_cal_component_get_first_property(component, I_CAL_X_PROPERTY); property;
         property = i_cal_component_get_next_property(component, I_CAL_X_PROPERTY)) {
        if (qstrcmp(i_cal_property_get_x_name(property), name) == 0)
            found.push_back(property);
        else
            g_object_unref(property);
    }
    for (ICalProperty *property : found) {
        i_cal_component_remove_property(component, property);
        g_object_unref(property);
    }
}

void setText(ICalComponent *component, ICalPropertyKind kind, const std::optional<QString> &value)
{
    removeAll(component, kind);
    removeExact(component, exactName(kind));
    if (!value)
        return;
    if (const std::optional<QString> plain = CalendarExactText::plainValue(*value)) {
        const QByteArray utf8 = plain->toUtf8();
        i_cal_component_take_property(component, kind == I_CAL_SUMMARY_PROPERTY
                                                     ? i_cal_property_new_summary(utf8.constData())
                                                     : i_cal_property_new_description(utf8.constData()));
    }
    if (const std::optional<QByteArray> exactText = CalendarExactText::exactValue(*value)) {
        ICalProperty *exact = i_cal_property_new_x(exactText->constData());
        i_cal_property_set_x_name(exact, exactName(kind));
        i_cal_component_take_property(component, exact);
    }
}

std::optional<QString> readText(ICalComponent *component, ICalPropertyKind kind)
{
    const std::optional<QString> plain = optionalText(kind == I_CAL_SUMMARY_PROPERTY
                                                          ? i_cal_component_get_summary(component)
                                                          : i_cal_component_get_description(component));
    std::optional<QByteArray> exact;
    for (ICalProperty *property = i_cal_component_get_first_property(component, I_CAL_X_PROPERTY); property;
         property = i_cal_component_get_next_property(component, I_CAL_X_PROPERTY)) {
        if (!exact && qstrcmp(i_cal_property_get_x_name(property), exactName(kind)) == 0)
            exact = QByteArray(i_cal_property_get_x(property));
        g_object_unref(property);
    }
    return CalendarExactText::shown(plain, exact);
}

void stamp(ICalComponent *component)
{
    removeAll(component, I_CAL_DTSTAMP_PROPERTY);
    removeAll(component, I_CAL_LASTMODIFIED_PROPERTY);
    const Ref<ICalTime> now(i_cal_time_new_current_with_zone(i_cal_timezone_get_utc_timezone()));
    i_cal_component_take_property(component, i_cal_property_new_dtstamp(now.get()));
    i_cal_component_take_property(component, i_cal_property_new_lastmodified(now.get()));
}

// One instance as EDS expands it, with the times it resolved (zones included).
struct Instance {
    Ref<ICalComponent> component;
    Date start;
    Date end;
    bool isAllDay = false;
    std::optional<QString> rid;
};

struct Expansion {
    const Calendar *calendar = nullptr;
    std::optional<QString> wantedRid; // pick this occurrence; otherwise keep every instance
    bool pickFirst = false;
    std::vector<Instance> found;
};

gboolean collectInstance(ICalComponent *component, ICalTime *start, ICalTime *end, gpointer data, GCancellable *,
                         GError **)
{
    auto *expansion = static_cast<Expansion *>(data);
    const Text rid(e_cal_util_component_get_recurid_as_string(component));
    const std::optional<QString> ridText = optionalText(rid.get());
    if (expansion->wantedRid && ridText != expansion->wantedRid)
        return true;
    Instance instance;
    instance.component.reset(i_cal_component_clone(component));
    instance.start = instant(*expansion->calendar, start);
    instance.end = instant(*expansion->calendar, end);
    instance.isAllDay = i_cal_time_is_date(start);
    instance.rid = ridText;
    expansion->found.push_back(std::move(instance));
    return !(expansion->pickFirst || expansion->wantedRid);
}

StoredEvent storedEvent(const QString &source, const Instance &instance)
{
    StoredEvent event;
    event.id = encode({source, text(i_cal_component_get_uid(instance.component.get())), instance.rid});
    event.title = readText(instance.component.get(), I_CAL_SUMMARY_PROPERTY);
    event.start = instance.start;
    event.end = instance.end;
    event.isAllDay = instance.isAllDay;
    event.notes = readText(instance.component.get(), I_CAL_DESCRIPTION_PROPERTY);
    event.calendarId = source;
    return event;
}

} // namespace eds_calendar_store

using namespace eds_calendar_store;

namespace eds_calendar_store {

// A calendar's events as a live view of EDS gives them, kept in memory: a read places them in
// time here instead of asking EDS, whose month query of a large calendar costs hundreds of
// milliseconds. The view tells of changes made elsewhere (EDS sends them within a second or two);
// our own changes are taken in at once. By UID: the event or series itself, and the changed
// occurrences kept apart from their series.
struct Mirror {
    struct Placed {
        Date start;
        Date end;
        bool isAllDay = false;
    };

    Ref<ECalClientView> view;
    bool complete = false;
    bool failed = false;
    std::unordered_map<QString, std::vector<Ref<ICalComponent>>> objects;
    QHash<ICalComponent *, Placed> placed; // the plain events' times, for calendarKey
    QString calendarKey;

    void take(ICalComponent *component)
    {
        const QString uid = text(i_cal_component_get_uid(component));
        const Text rid(e_cal_util_component_get_recurid_as_string(component));
        std::vector<Ref<ICalComponent>> &kept = objects[uid];
        for (auto it = kept.begin(); it != kept.end(); ++it) {
            const Text keptRid(e_cal_util_component_get_recurid_as_string(it->get()));
            if (qstrcmp(keptRid.get(), rid.get()) == 0) {
                placed.remove(it->get());
                kept.erase(it);
                break;
            }
        }
        kept.emplace_back(static_cast<ICalComponent *>(g_object_ref(component)));
    }

    void forget(const QString &uid, const char *rid)
    {
        const auto found = objects.find(uid);
        if (found == objects.end())
            return;
        std::vector<Ref<ICalComponent>> &kept = found->second;
        std::erase_if(kept, [&](const Ref<ICalComponent> &component) {
            const Text keptRid(e_cal_util_component_get_recurid_as_string(component.get()));
            const bool gone = !rid || !*rid || qstrcmp(keptRid.get(), rid) == 0;
            if (gone)
                placed.remove(component.get());
            return gone;
        });
        if (kept.empty())
            objects.erase(found);
    }

    void clearUid(const QString &uid)
    {
        if (const auto found = objects.find(uid); found != objects.end()) {
            for (const Ref<ICalComponent> &component : found->second)
                placed.remove(component.get());
            objects.erase(found);
        }
    }

    static void added(ECalClientView *, const GSList *components, gpointer data)
    {
        for (const GSList *item = components; item; item = item->next)
            static_cast<Mirror *>(data)->take(static_cast<ICalComponent *>(item->data));
    }
    static void removed(ECalClientView *, const GSList *ids, gpointer data)
    {
        for (const GSList *item = ids; item; item = item->next) {
            const auto *id = static_cast<const ECalComponentId *>(item->data);
            static_cast<Mirror *>(data)->forget(text(e_cal_component_id_get_uid(id)), e_cal_component_id_get_rid(id));
        }
    }
    static void completed(ECalClientView *, const GError *error, gpointer data)
    {
        auto *mirror = static_cast<Mirror *>(data);
        mirror->complete = true;
        mirror->failed = error != nullptr;
    }

    ~Mirror()
    {
        if (view) {
            g_signal_handlers_disconnect_by_data(view.get(), this);
            e_cal_client_view_stop(view.get(), nullptr);
        }
    }
};

} // namespace eds_calendar_store

// The one EDS session of the process: the source registry and a client per opened calendar, kept
// open for the process's life so that EDS keeps each calendar's backend running and a read costs
// only its query (a backend that starts loads its whole calendar, and stops with its last client).
// They live on a thread of their own that runs their main context, so that the registry follows
// sources added and removed elsewhere and a client learns that its backend died; every operation
// is handed to that thread and waited for.
struct EdsCalendarStore::State {
    State() : context(g_main_context_new()) {}

    // Made for the operation that runs now: the user's calendar of the connection that asked.
    void use(const Calendar &userCalendar)
    {
        // Pending news first: a backend that died, a source that went.
        while (g_main_context_iteration(context, false)) {
        }
        if (lost)
            forgetAll();
        for (const QString &uid : std::as_const(died))
            drop(uid);
        died.clear();
        calendar = userCalendar;
        const QByteArray zone = calendar.timeZoneId().toUtf8();
        ICalTimezone *wanted = i_cal_timezone_get_builtin_timezone(zone.constData());
        if (wanted != userZone) {
            userZone = wanted;
            for (ECalClient *client : std::as_const(clients)) {
                if (userZone)
                    e_cal_client_set_default_timezone(client, userZone);
            }
        }
    }

    // A registry that answers, opened again when the one held has lost the service (a registry
    // always lists EDS's builtin sources while its service runs).
    bool ensureRegistry()
    {
        if (registry) {
            GList *all = e_source_registry_list_sources(registry.get(), nullptr);
            const bool alive = all != nullptr;
            g_list_free_full(all, g_object_unref);
            if (alive)
                return true;
            registry.reset();
        }
        Error error;
        registry.reset(e_source_registry_new_sync(nullptr, error.out()));
        return registry != nullptr;
    }

    ESourceRegistry *requireRegistry()
    {
        if (!ensureRegistry())
            throw CalendarStoreFailure(QStringLiteral("The calendars could not be reached."));
        return registry.get();
    }

    // After a service went away: every client and the registry are opened again as they are next
    // needed, and the mirrors filled again from EDS as it is now.
    void forgetAll()
    {
        const QStringList opened = clients.keys();
        for (const QString &uid : opened)
            drop(uid);
        mirrors.clear();
        died.clear();
        registry.reset();
        lost = false;
    }

    void drop(const QString &uid)
    {
        mirrors.remove(uid);
        if (ECalClient *client = clients.take(uid)) {
            g_signal_handlers_disconnect_by_data(client, this);
            g_object_unref(client);
        }
    }

    static void backendDied(EClient *client, gpointer data)
    {
        auto *state = static_cast<State *>(data);
        for (auto it = state->clients.cbegin(); it != state->clients.cend(); ++it) {
            if (E_CLIENT(it.value()) == client)
                state->died.insert(it.key());
        }
    }

    // Runs the main context until `done` holds or a few seconds have gone: the registry hears of
    // its own changes as the service announces them.
    template<typename Done>
    void settle(Done done)
    {
        const gint64 deadline = g_get_monotonic_time() + 5 * G_USEC_PER_SEC;
        while (!done() && g_get_monotonic_time() < deadline) {
            if (!g_main_context_iteration(context, false))
                g_usleep(2000);
        }
    }

    Ref<ESource> source(const QString &uid) const
    {
        if (!registry)
            return nullptr;
        Ref<ESource> source(e_source_registry_ref_source(registry.get(), uid.toUtf8().constData()));
        if (source && !e_source_has_extension(source.get(), E_SOURCE_EXTENSION_CALENDAR))
            return nullptr;
        return source;
    }

    // A connected client of a calendar, kept for the process; nothing when it cannot be opened now
    // (the next operation tries again).
    ECalClient *client(const QString &uid)
    {
        if (const auto known = clients.constFind(uid); known != clients.cend())
            return *known;
        const Ref<ESource> calendarSource = source(uid);
        if (!calendarSource)
            return nullptr;
        Error error;
        // Not waiting for a remote calendar to come online: its cache answers meanwhile.
        EClient *opened = e_cal_client_connect_sync(calendarSource.get(), E_CAL_CLIENT_SOURCE_TYPE_EVENTS,
                                                    guint32(-1), nullptr, error.out());
        // A calendar just made is known to EDS's calendar service only a moment after the
        // registry announced it.
        const gint64 madeAt = created.value(uid, 0);
        while (!opened && madeAt && g_get_monotonic_time() - madeAt < 5 * G_USEC_PER_SEC) {
            g_usleep(50000);
            opened = e_cal_client_connect_sync(calendarSource.get(), E_CAL_CLIENT_SOURCE_TYPE_EVENTS, guint32(-1),
                                               nullptr, error.out());
        }
        if (!opened) {
            failures.insert(uid, error.message("The calendar could not be opened."));
            return nullptr;
        }
        failures.remove(uid);
        ECalClient *client = E_CAL_CLIENT(opened);
        if (userZone)
            e_cal_client_set_default_timezone(client, userZone);
        g_signal_connect(opened, "backend-died", G_CALLBACK(&State::backendDied), this);
        clients.insert(uid, client);
        return client;
    }

    ECalClient *writableClient(const QString &uid)
    {
        ECalClient *opened = client(uid);
        if (!opened)
            throw CalendarStoreFailure(failures.value(uid, QStringLiteral("The calendar could not be found.")));
        return opened;
    }

    StoredCalendar stored(ESource *source)
    {
        const QString uid = text(e_source_get_uid(source));
        StoredCalendar calendar;
        calendar.id = uid;
        calendar.title = text(e_source_get_display_name(source));
        calendar.colorHex = colourOf(source);
        ECalClient *opened = client(uid);
        calendar.allowsModify = opened && !e_client_is_readonly(E_CLIENT(opened));
        calendar.isImmutable = !e_source_get_removable(source) && !e_source_get_remote_deletable(source);
        if (qstrcmp(e_source_get_parent(source), localParent) == 0)
            calendar.sourceId = QString::fromLatin1(localParent);
        return calendar;
    }

    std::vector<Ref<ESource>> calendarSources() const
    {
        std::vector<Ref<ESource>> sources;
        if (!registry)
            return sources;
        GList *list = e_source_registry_list_enabled(registry.get(), E_SOURCE_EXTENSION_CALENDAR);
        for (GList *item = list; item; item = item->next)
            sources.emplace_back(E_SOURCE(item->data)); // takes the list's reference
        g_list_free(list);
        return sources;
    }

    // A calendar that stays open (another program of the desktop keeps it so) answers a window
    // with the series as it was before one occurrence of it changed: EDS keeps the changed
    // occurrence but finds it only once it reloads the calendar. Asked by UID, it gives the
    // occurrence at once, so every series in the window is checked for changed occurrences and
    // they replace what the expansion gave.
    void applyChangedOccurrences(ECalClient *opened, std::vector<Instance> &instances)
    {
        QSet<QString> series;
        for (const Instance &instance : instances) {
            if (instance.rid)
                series.insert(text(i_cal_component_get_uid(instance.component.get())));
        }
        for (const QString &uid : std::as_const(series)) {
            GSList *components = nullptr;
            Error error;
            if (!e_cal_client_get_objects_for_uid_sync(opened, uid.toUtf8().constData(), &components, nullptr,
                                                       error.out()))
                continue;
            for (GSList *item = components; item; item = item->next) {
                ICalComponent *component = e_cal_component_get_icalcomponent(E_CAL_COMPONENT(item->data));
                const Text rid(e_cal_util_component_get_recurid_as_string(component));
                if (!rid)
                    continue;
                const QString ridText = QString::fromUtf8(rid.get());
                std::erase_if(instances, [&](const Instance &instance) {
                    return instance.rid == ridText
                           && text(i_cal_component_get_uid(instance.component.get())) == uid;
                });
                std::optional<Instance> changed = find({QString(), uid, ridText}, opened, component);
                if (changed)
                    instances.push_back(std::move(*changed));
            }
            g_slist_free_full(components, g_object_unref);
        }
    }

    // One changed occurrence, expanded around its own start so that EDS resolves its zones.
    std::optional<Instance> find(const EventRef &ref, ECalClient *opened, ICalComponent *detached)
    {
        const Ref<ICalTime> anchor(i_cal_component_get_dtstart(detached));
        const time_t around = anchor ? i_cal_time_as_timet(anchor.get()) : 0;
        Expansion expansion;
        expansion.calendar = &calendar;
        expansion.pickFirst = true;
        e_cal_client_generate_instances_for_object_sync(opened, detached, around - 3 * secondsPerDay,
                                                        around + 3 * secondsPerDay, nullptr, &collectInstance,
                                                        &expansion);
        if (expansion.found.empty())
            return std::nullopt;
        Instance instance = std::move(expansion.found.front());
        instance.rid = ref.rid;
        return instance;
    }

    // The instance an identifier names: a whole event, a changed occurrence kept on its own, or
    // one occurrence of a series as EDS expands it.
    std::optional<Instance> find(const EventRef &ref)
    {
        ECalClient *opened = client(ref.source);
        if (!opened)
            return std::nullopt;
        GSList *components = nullptr;
        Error error;
        if (!e_cal_client_get_objects_for_uid_sync(opened, ref.uid.toUtf8().constData(), &components, nullptr,
                                                   error.out())) {
            readFailed(error);
            return std::nullopt;
        }
        ICalComponent *master = nullptr;
        ICalComponent *detached = nullptr;
        for (GSList *item = components; item; item = item->next) {
            ICalComponent *component = e_cal_component_get_icalcomponent(E_CAL_COMPONENT(item->data));
            const Text rid(e_cal_util_component_get_recurid_as_string(component));
            if (!rid && !master)
                master = component;
            else if (ref.rid && rid && *ref.rid == QString::fromUtf8(rid.get()))
                detached = component;
        }
        std::optional<Instance> result;
        ICalComponent *expanded = detached ? detached : master;
        if (expanded && (detached || !ref.rid || e_cal_util_component_has_recurrences(master))) {
            // Expanded over a few days around its own start (or the occurrence's original start),
            // so that EDS resolves the zones and the length of this one instance.
            Ref<ICalTime> anchor(detached || !ref.rid ? i_cal_component_get_dtstart(expanded)
                                                      : i_cal_time_new_from_string(ref.rid->toUtf8().constData()));
            const time_t around = anchor ? i_cal_time_as_timet(anchor.get()) : 0;
            Expansion expansion;
            expansion.calendar = &calendar;
            expansion.pickFirst = true;
            if (!detached && ref.rid)
                expansion.wantedRid = ref.rid;
            e_cal_client_generate_instances_for_object_sync(opened, expanded, around - 3 * secondsPerDay,
                                                            around + 3 * secondsPerDay, nullptr, &collectInstance,
                                                            &expansion);
            if (!expansion.found.empty())
                result = std::move(expansion.found.front());
            if (result && detached)
                result->rid = ref.rid;
        }
        g_slist_free_full(components, g_object_unref);
        return result;
    }

    // The calendar's mirror, made and filled on first use; nothing while it is still filling (a
    // large calendar takes a while) or when EDS gives no view, and the calendar is then asked.
    Mirror *mirror(const QString &uid, ECalClient *opened)
    {
        if (const auto known = mirrors.constFind(uid); known != mirrors.cend())
            return (*known)->complete && !(*known)->failed ? known->get() : nullptr;
        auto made = std::make_shared<Mirror>();
        mirrors.insert(uid, made);
        ECalClientView *view = nullptr;
        Error error;
        if (!e_cal_client_get_view_sync(opened, "#t", &view, nullptr, error.out()) || !view) {
            made->failed = true;
            return nullptr;
        }
        made->view.reset(view);
        g_signal_connect(view, "objects-added", G_CALLBACK(&Mirror::added), made.get());
        g_signal_connect(view, "objects-modified", G_CALLBACK(&Mirror::added), made.get());
        g_signal_connect(view, "objects-removed", G_CALLBACK(&Mirror::removed), made.get());
        g_signal_connect(view, "complete", G_CALLBACK(&Mirror::completed), made.get());
        e_cal_client_view_start(view, error.out());
        if (error.error) {
            made->failed = true;
            return nullptr;
        }
        Mirror *filling = made.get();
        settle([&] { return filling->complete; });
        return filling->complete && !filling->failed ? filling : nullptr;
    }

    // Takes in what EDS now holds for one UID, after a change of ours.
    void reread(const QString &calendarId, const QString &uid)
    {
        const auto known = mirrors.constFind(calendarId);
        if (known == mirrors.cend() || (*known)->failed)
            return;
        Mirror &kept = **known;
        ECalClient *opened = clients.value(calendarId);
        kept.clearUid(uid);
        if (!opened)
            return;
        GSList *components = nullptr;
        Error error;
        if (!e_cal_client_get_objects_for_uid_sync(opened, uid.toUtf8().constData(), &components, nullptr,
                                                   error.out())) {
            // Our change is made; a service that went away since is opened again by the next
            // operation, and the mirror filled again from it.
            if (bool unsent = false; serviceGone(error.error, unsent))
                lost = true;
            return; // gone
        }
        for (GSList *item = components; item; item = item->next)
            kept.take(e_cal_component_get_icalcomponent(E_CAL_COMPONENT(item->data)));
        g_slist_free_full(components, g_object_unref);
    }

    // A time as the event writes it, with its zone resolved as EDS resolves it.
    std::optional<Date> timeOf(ECalClient *opened, ICalComponent *component, ICalPropertyKind kind)
    {
        const Ref<ICalProperty> property(i_cal_component_get_first_property(component, kind));
        if (!property)
            return std::nullopt;
        const Ref<ICalTime> time(kind == I_CAL_DTSTART_PROPERTY ? i_cal_property_get_dtstart(property.get())
                                                                : i_cal_property_get_dtend(property.get()));
        if (!time || i_cal_time_is_null_time(time.get()))
            return std::nullopt;
        if (!i_cal_time_is_date(time.get()) && !i_cal_time_is_utc(time.get())) {
            const Ref<ICalParameter> zoneName(i_cal_property_get_first_parameter(property.get(), I_CAL_TZID_PARAMETER));
            if (zoneName) {
                const char *tzid = i_cal_parameter_get_tzid(zoneName.get());
                ICalTimezone *zone = nullptr;
                Error error;
                if (!tzid || !e_cal_client_get_timezone_sync(opened, tzid, &zone, nullptr, error.out()) || !zone)
                    zone = tzid ? i_cal_timezone_get_builtin_timezone(tzid) : nullptr;
                if (zone)
                    i_cal_time_set_timezone(time.get(), zone);
            }
        }
        return instant(calendar, time.get());
    }

    // A plain event's (or a changed occurrence's) start and end: without an end, a day lasts one
    // day and a time no time.
    std::optional<Mirror::Placed> place(Mirror &kept, ECalClient *opened, ICalComponent *component)
    {
        const QString key = calendar.timeZoneId() + u'|' + calendar.localeId();
        if (kept.calendarKey != key) {
            kept.placed.clear();
            kept.calendarKey = key;
        }
        if (const auto known = kept.placed.constFind(component); known != kept.placed.cend())
            return *known;
        const std::optional<Date> start = timeOf(opened, component, I_CAL_DTSTART_PROPERTY);
        if (!start)
            return std::nullopt;
        const Ref<ICalTime> startTime(i_cal_component_get_dtstart(component));
        Mirror::Placed placed{*start, *start, startTime && i_cal_time_is_date(startTime.get())};
        if (const std::optional<Date> end = timeOf(opened, component, I_CAL_DTEND_PROPERTY)) {
            placed.end = std::max(*end, *start);
        } else if (const Ref<ICalProperty> duration{
                       i_cal_component_get_first_property(component, I_CAL_DURATION_PROPERTY)}) {
            const Ref<ICalDuration> length(i_cal_property_get_duration(duration.get()));
            const int seconds = length ? i_cal_duration_as_int(length.get()) : 0;
            if (placed.isAllDay && seconds % int(secondsPerDay) == 0)
                placed.end = calendar.adding(Calendar::Unit::day, seconds / secondsPerDay, *start).value_or(*start);
            else
                placed.end = start->addingSeconds(std::max(0, seconds));
        } else if (placed.isAllDay) {
            placed.end = calendar.adding(Calendar::Unit::day, 1, *start).value_or(*start);
        }
        kept.placed.insert(component, placed);
        return placed;
    }

    // The instances of one calendar in [start, end) from its mirror: plain events as placed, a
    // series as EDS expands it, with its changed occurrences in place of the ones they change.
    std::vector<Instance> mirroredInstances(Mirror &kept, ECalClient *opened, time_t start, time_t end)
    {
        std::vector<Instance> found;
        const Date from = Date::fromUnixSeconds(double(start));
        const Date to = Date::fromUnixSeconds(double(end));
        const auto add = [&](ICalComponent *component, const std::optional<QString> &rid) {
            const std::optional<Mirror::Placed> placed = place(kept, opened, component);
            if (!placed || !(placed->start < to && (placed->end > from || placed->start >= from)))
                return;
            Instance instance;
            instance.component.reset(static_cast<ICalComponent *>(g_object_ref(component)));
            instance.start = placed->start;
            instance.end = placed->end;
            instance.isAllDay = placed->isAllDay;
            instance.rid = rid;
            found.push_back(std::move(instance));
        };
        for (auto it = kept.objects.cbegin(); it != kept.objects.cend(); ++it) {
            ICalComponent *master = nullptr;
            std::vector<std::pair<ICalComponent *, QString>> changed;
            for (const Ref<ICalComponent> &component : it->second) {
                const Text rid(e_cal_util_component_get_recurid_as_string(component.get()));
                if (rid)
                    changed.emplace_back(component.get(), QString::fromUtf8(rid.get()));
                else if (!master)
                    master = component.get();
            }
            if (master && e_cal_util_component_has_recurrences(master)) {
                Expansion expansion;
                expansion.calendar = &calendar;
                e_cal_client_generate_instances_for_object_sync(opened, master, start, end, nullptr,
                                                                &collectInstance, &expansion);
                for (const auto &[component, rid] : changed)
                    std::erase_if(expansion.found, [&](const Instance &instance) { return instance.rid == rid; });
                for (Instance &instance : expansion.found)
                    found.push_back(std::move(instance));
            } else if (master) {
                add(master, std::nullopt);
            }
            for (const auto &[component, rid] : changed)
                add(component, rid);
        }
        return found;
    }

    std::optional<StoredCalendar> defaultStored()
    {
        const Ref<ESource> source(e_source_registry_ref_default_calendar(registry.get()));
        if (!source || !e_source_has_extension(source.get(), E_SOURCE_EXTENSION_CALENDAR))
            return std::nullopt;
        return stored(source.get());
    }

    // Adds the event, or changes it (or its one occurrence) and moves it when its calendar changed.
    QString save(const StoredEvent &event)
    {
        requireRegistry();
        if (!event.id) {
            std::optional<QString> target = event.calendarId;
            if (!target) {
                if (const std::optional<StoredCalendar> standard = defaultStored())
                    target = standard->id;
            }
            if (!target)
                throw CalendarStoreFailure(QStringLiteral("No calendar is available for new events."));
            ECalClient *client = writableClient(*target);
            const Ref<ICalComponent> component(i_cal_component_new_vevent());
            const Text uid(e_util_generate_uid());
            i_cal_component_set_uid(component.get(), uid.get());
            setText(component.get(), I_CAL_SUMMARY_PROPERTY, event.title);
            setText(component.get(), I_CAL_DESCRIPTION_PROPERTY, event.notes);
            setTimes(component.get(), calendar, event);
            stamp(component.get());
            gchar *created = nullptr;
            Error error;
            if (!e_cal_client_create_object_sync(client, component.get(), E_CAL_OPERATION_FLAG_NONE, &created, nullptr,
                                                 error.out()))
                fail(error, "The event could not be added.");
            const Text createdUid(created);
            const QString madeUid = createdUid ? text(createdUid.get()) : text(uid.get());
            reread(*target, madeUid);
            return encode({*target, madeUid, std::nullopt});
        }

        const std::optional<EventRef> ref = decode(*event.id);
        std::optional<Instance> instance;
        if (ref)
            instance = find(*ref);
        if (!instance)
            throw CalendarStoreFailure(QStringLiteral("The event is no longer in its calendar."));
        ICalComponent *component = instance->component.get();
        ECalClient *client = writableClient(ref->source);
        if (event.title != readText(component, I_CAL_SUMMARY_PROPERTY))
            setText(component, I_CAL_SUMMARY_PROPERTY, event.title);
        if (event.notes != readText(component, I_CAL_DESCRIPTION_PROPERTY))
            setText(component, I_CAL_DESCRIPTION_PROPERTY, event.notes);
        // Times that did not change keep their own zone and form.
        if (event.start != instance->start || event.end != instance->end || event.isAllDay != instance->isAllDay)
            setTimes(component, calendar, event);
        if (ref->rid)
            dropRecurrence(component);
        stamp(component);

        const QString target = event.calendarId.value_or(ref->source);
        Error error;
        if (target == ref->source) {
            // One occurrence is kept by EDS as a changed instance of its series; the rest stays.
            if (!e_cal_client_modify_object_sync(client, component, ref->rid ? E_CAL_OBJ_MOD_THIS : E_CAL_OBJ_MOD_ALL,
                                                 E_CAL_OPERATION_FLAG_NONE, nullptr, error.out()))
                fail(error, "The event could not be changed.");
            reread(ref->source, ref->uid);
            return *event.id;
        }

        // Moving: added to the other calendar first, so that a failure never loses the event. An
        // occurrence leaves its series and becomes an event of its own there.
        ECalClient *targetClient = writableClient(target);
        QString uid = ref->uid;
        if (ref->rid) {
            removeAll(component, I_CAL_RECURRENCEID_PROPERTY);
            const Text fresh(e_util_generate_uid());
            i_cal_component_set_uid(component, fresh.get());
            uid = text(fresh.get());
        }
        gchar *created = nullptr;
        if (!e_cal_client_create_object_sync(targetClient, component, E_CAL_OPERATION_FLAG_NONE, &created, nullptr,
                                             error.out()))
            fail(error, "The event could not be moved.");
        const Text createdUid(created);
        if (createdUid)
            uid = text(createdUid.get());
        if (!e_cal_client_remove_object_sync(client, ref->uid.toUtf8().constData(),
                                             ref->rid ? ref->rid->toUtf8().constData() : nullptr,
                                             ref->rid ? E_CAL_OBJ_MOD_THIS : E_CAL_OBJ_MOD_ALL,
                                             E_CAL_OPERATION_FLAG_NONE, nullptr, error.out()))
            fail(error, "The event could not be moved.");
        reread(target, uid);
        reread(ref->source, ref->uid);
        return encode({target, uid, std::nullopt});
    }

    Calendar calendar = Calendar::current();
    GMainContext *context = nullptr; // never freed: the session lasts as long as the process
    ICalTimezone *userZone = nullptr; // builtin, never freed
    Ref<ESourceRegistry> registry;
    QHash<QString, ECalClient *> clients;
    QSet<QString> died; // calendars whose backend went away since the last operation
    bool lost = false; // a service went away under an operation that still succeeded
    QHash<QString, QString> failures;
    QHash<QString, std::shared_ptr<Mirror>> mirrors; // by calendar
    QHash<QString, gint64> created; // calendars made here, with the monotonic time they were made
};

namespace eds_calendar_store {

class Session {
public:
    static Session &shared()
    {
        // Never destroyed: its thread waits in its main loop until the process ends.
        static Session *session = new Session;
        return *session;
    }

    // Runs `work` on the session's thread with the state made ready for `calendar`, and gives its
    // result or rethrows what it threw.
    template<typename Work>
    auto run(const Calendar &calendar, Work work) -> decltype(work(std::declval<EdsCalendarStore::State &>()))
    {
        using Result = decltype(work(std::declval<EdsCalendarStore::State &>()));
        // Owned by the job as well, so that nothing the waiting caller drops is still in use.
        auto promise = std::make_shared<std::promise<Result>>();
        std::future<Result> future = promise->get_future();
        std::function<void()> job = [this, promise, &calendar, &work] {
            const auto attempt = [&] {
                m_state.use(calendar);
                if constexpr (std::is_void_v<Result>) {
                    work(m_state);
                    promise->set_value();
                } else {
                    promise->set_value(work(m_state));
                }
            };
            try {
                try {
                    attempt();
                } catch (const ServiceGone &gone) {
                    // Nothing held of EDS is trusted again; a call that reached nothing is made
                    // once more with everything opened afresh (the bus starts the service again).
                    m_state.forgetAll();
                    if (!gone.unsent)
                        throw;
                    attempt();
                }
            } catch (...) {
                promise->set_exception(std::current_exception());
            }
        };
        if (std::this_thread::get_id() == m_threadId) {
            job();
        } else {
            g_main_context_invoke_full(m_state.context, G_PRIORITY_DEFAULT, &Session::runJob,
                                       new std::function<void()>(std::move(job)), &Session::freeJob);
        }
        return future.get();
    }

private:
    Session()
    {
        std::promise<void> started;
        std::thread thread([this, &started] {
            g_main_context_push_thread_default(m_state.context);
            GMainLoop *loop = g_main_loop_new(m_state.context, false);
            m_threadId = std::this_thread::get_id();
            started.set_value();
            g_main_loop_run(loop);
        });
        started.get_future().wait();
        thread.detach();
    }

    static gboolean runJob(gpointer data)
    {
        (*static_cast<std::function<void()> *>(data))();
        return G_SOURCE_REMOVE;
    }
    static void freeJob(gpointer data) { delete static_cast<std::function<void()> *>(data); }

    EdsCalendarStore::State m_state;
    std::thread::id m_threadId;
};

} // namespace eds_calendar_store

std::unique_ptr<EdsCalendarStore> EdsCalendarStore::open(Calendar calendar)
{
    const bool answered = Session::shared().run(calendar, [](State &state) { return state.ensureRegistry(); });
    if (!answered)
        return nullptr; // no session bus, or no EDS on it: the local files serve instead
    return std::unique_ptr<EdsCalendarStore>(new EdsCalendarStore(std::move(calendar)));
}

EdsCalendarStore::EdsCalendarStore(Calendar calendar) : m_calendar(std::move(calendar)) {}

EdsCalendarStore::~EdsCalendarStore() = default;

template<typename Work>
auto EdsCalendarStore::run(Work work) const
{
    return Session::shared().run(m_calendar, std::move(work));
}

bool EdsCalendarStore::requestAccess()
{
    // EDS asks nothing of the user: a registry that answers is a store this user may use.
    return run([](State &state) { return state.ensureRegistry(); });
}

QList<StoredEvent> EdsCalendarStore::events(Date from, Date to)
{
    return run([&](State &state) {
        QList<StoredEvent> events;
        if (!state.ensureRegistry())
            return events;
        const time_t start = time_t(std::floor(from.unixSeconds()));
        const time_t end = time_t(std::ceil(to.unixSeconds()));
        for (const Ref<ESource> &source : state.calendarSources()) {
            const QString uid = text(e_source_get_uid(source.get()));
            ECalClient *opened = state.client(uid);
            if (!opened)
                continue;
            Expansion expansion;
            expansion.calendar = &state.calendar;
            if (Mirror *kept = state.mirror(uid, opened)) {
                expansion.found = state.mirroredInstances(*kept, opened, start, end);
            } else {
                e_cal_client_generate_instances_sync(opened, start, end, nullptr, &collectInstance, &expansion);
                state.applyChangedOccurrences(opened, expansion.found);
            }
            for (const Instance &instance : std::as_const(expansion.found)) {
                // The window is half open; an event of no length at its start still belongs to it.
                if (instance.start < to && (instance.end > from || instance.start >= from))
                    events.append(storedEvent(uid, instance));
            }
        }
        return events;
    });
}

QList<StoredCalendar> EdsCalendarStore::calendars()
{
    return run([](State &state) {
        QList<StoredCalendar> calendars;
        if (!state.ensureRegistry())
            return calendars;
        for (const Ref<ESource> &source : state.calendarSources())
            calendars.append(state.stored(source.get()));
        return calendars;
    });
}

std::optional<StoredCalendar> EdsCalendarStore::defaultCalendar()
{
    return run([](State &state) -> std::optional<StoredCalendar> {
        if (!state.ensureRegistry())
            return std::nullopt;
        return state.defaultStored();
    });
}

std::optional<StoredEvent> EdsCalendarStore::event(const QString &id)
{
    const std::optional<EventRef> ref = decode(id);
    if (!ref)
        return std::nullopt;
    return run([&](State &state) -> std::optional<StoredEvent> {
        if (!state.ensureRegistry())
            return std::nullopt;
        const std::optional<Instance> instance = state.find(*ref);
        if (!instance)
            return std::nullopt;
        return storedEvent(ref->source, *instance);
    });
}

std::optional<StoredCalendar> EdsCalendarStore::calendar(const QString &id)
{
    return run([&](State &state) -> std::optional<StoredCalendar> {
        state.ensureRegistry();
        const Ref<ESource> source = state.source(id);
        if (!source)
            return std::nullopt;
        return state.stored(source.get());
    });
}

QList<CalendarSource> EdsCalendarStore::sources()
{
    // Calendars are added "On This Computer"; one on a remote account would need that account's
    // server to make it, which EDS leaves to the account's own settings.
    return run([](State &state) -> QList<CalendarSource> {
        if (!state.ensureRegistry())
            return {};
        const Ref<ESource> local(e_source_registry_ref_source(state.registry.get(), localParent));
        if (!local)
            return {};
        return {{QString::fromLatin1(localParent), CalendarSourceType::local}};
    });
}

QString EdsCalendarStore::saveEvent(const StoredEvent &event)
{
    return run([&](State &state) { return state.save(event); });
}

void EdsCalendarStore::removeEvent(const QString &id)
{
    const std::optional<EventRef> ref = decode(id);
    if (!ref)
        return;
    run([&](State &state) {
        state.requireRegistry();
        ECalClient *client = state.writableClient(ref->source);
        Error error;
        if (!e_cal_client_remove_object_sync(client, ref->uid.toUtf8().constData(),
                                             ref->rid ? ref->rid->toUtf8().constData() : nullptr,
                                             ref->rid ? E_CAL_OBJ_MOD_THIS : E_CAL_OBJ_MOD_ALL,
                                             E_CAL_OPERATION_FLAG_NONE, nullptr, error.out())
            // Gone already (a removal made again after its service went away): as asked.
            && !g_error_matches(error.error, E_CAL_CLIENT_ERROR, E_CAL_CLIENT_ERROR_OBJECT_NOT_FOUND))
            failRemoval(error, "The event could not be deleted.");
        state.reread(ref->source, ref->uid);
    });
}

QString EdsCalendarStore::createCalendar(const QString &title, const std::optional<QString> &colorHex,
                                         const QString &sourceId)
{
    if (sourceId != QLatin1String(localParent))
        throw CalendarStoreFailure(QStringLiteral("Calendars can only be added on this computer."));
    return run([&](State &state) {
        ESourceRegistry *registry = state.requireRegistry();
        Error error;
        const Ref<ESource> scratch(e_source_new(nullptr, nullptr, error.out()));
        if (!scratch)
            fail(error, "The calendar could not be added.");
        e_source_set_parent(scratch.get(), localParent);
        e_source_set_display_name(scratch.get(), title.toUtf8().constData());
        auto *extension = E_SOURCE_BACKEND(e_source_get_extension(scratch.get(), E_SOURCE_EXTENSION_CALENDAR));
        e_source_backend_set_backend_name(extension, "local");
        if (colorHex)
            e_source_selectable_set_color(E_SOURCE_SELECTABLE(extension), colorHex->toUtf8().constData());
        if (!e_source_registry_commit_source_sync(registry, scratch.get(), nullptr, error.out()))
            fail(error, "The calendar could not be added.");
        const QString id = text(e_source_get_uid(scratch.get()));
        state.created.insert(id, g_get_monotonic_time());
        // The next operation lists it.
        state.settle([&] { return state.source(id) != nullptr; });
        return id;
    });
}

void EdsCalendarStore::removeCalendar(const QString &id)
{
    run([&](State &state) {
        state.ensureRegistry();
        const Ref<ESource> source = state.source(id);
        if (!source)
            return;
        state.drop(id);
        Error error;
        const bool removed = e_source_get_removable(source.get())
                                 ? e_source_remove_sync(source.get(), nullptr, error.out())
                                 : e_source_remote_delete_sync(source.get(), nullptr, error.out());
        if (!removed)
            failRemoval(error, "The calendar could not be deleted.");
        // The next operation no longer lists it.
        state.settle([&] { return state.source(id) == nullptr; });
    });
}

} // namespace tavix
