#pragma once

// A session bus of this test program's own, on which Evolution Data Server is D-Bus-activated the
// first time a test reaches for it. The bus and the EDS processes it starts inherit this program's
// scratch XDG folders (the test main made them), so nothing they write reaches the user's files or
// another test program's EDS, and each test program starts from EDS's empty, builtin calendars.
// Started once per process and stopped as the application object goes; the EDS processes leave
// with the bus.

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <memory>

#include <csignal>
#include <cstring>
#include <sys/types.h>

#include <gio/gio.h>

namespace tavix::test {

class EdsSession {
public:
    // The one session of this process, started on first use; its bus address is in the
    // environment from then on. Empty error() when the bus is up. It stops as the application
    // object goes.
    static EdsSession &shared()
    {
        if (!slot()) {
            slot().reset(new EdsSession);
            qAddPostRoutine(&EdsSession::stopShared);
        }
        return *slot();
    }
    static void stopShared()
    {
        if (slot())
            slot()->stop();
        slot().reset();
    }

    const QString &error() const { return m_error; }

    // Ends, as a crash would, the EDS processes that own a bus name containing `part` (for example
    // "Calendar" or "Sources"), and waits until they are gone. Returns how many there were.
    int crash(const char *part)
    {
        const QList<uint> processes = edsProcesses(part);
        for (uint pid : processes) {
            if (pid)
                ::kill(pid_t(pid), SIGKILL);
        }
        const QDeadlineTimer deadline(10000);
        for (uint pid : processes) {
            while (pid && QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid)) && !deadline.hasExpired())
                QThread::msleep(20);
        }
        return int(processes.size());
    }

    // Stops, without ending them, the EDS processes that own a bus name containing `part`: calls
    // to them wait until they go on or are ended.
    int pause(const char *part)
    {
        const QList<uint> processes = edsProcesses(part);
        for (uint pid : processes) {
            if (pid)
                ::kill(pid_t(pid), SIGSTOP);
        }
        return int(processes.size());
    }

    ~EdsSession() { stop(); }

private:
    static std::unique_ptr<EdsSession> &slot()
    {
        static std::unique_ptr<EdsSession> session;
        return session;
    }

    EdsSession()
    {
        if (!m_folder.isValid()) {
            m_error = QStringLiteral("no temporary folder for the bus");
            return;
        }
        if (!qEnvironmentVariableIsSet("XDG_CONFIG_HOME") || !qEnvironmentVariableIsSet("XDG_DATA_HOME")) {
            m_error = QStringLiteral("the test main gave this program no scratch XDG folders");
            return;
        }
        // EDS keeps its settings in GSettings: in memory here, never in the user's dconf.
        qputenv("GSETTINGS_BACKEND", "memory");
        const QString address = QStringLiteral("unix:path=") + m_folder.filePath(QStringLiteral("bus"));
        m_bus.setProgram(QStringLiteral("dbus-daemon"));
        m_bus.setArguments({QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                            QStringLiteral("--address=") + address, QStringLiteral("--print-address=1")});
        m_bus.setProcessChannelMode(QProcess::SeparateChannels);
        m_bus.setStandardErrorFile(QProcess::nullDevice());
        m_bus.start();
        if (!m_bus.waitForStarted(10000)) {
            m_error = QStringLiteral("dbus-daemon did not start: ") + m_bus.errorString();
            return;
        }
        const QDeadlineTimer started(10000);
        while (!m_bus.canReadLine() && m_bus.state() == QProcess::Running && !started.hasExpired())
            m_bus.waitForReadyRead(100);
        const QByteArray printed = m_bus.readLine().trimmed();
        if (printed.isEmpty()) {
            m_error = QStringLiteral("dbus-daemon printed no address");
            return;
        }
        qputenv("DBUS_SESSION_BUS_ADDRESS", printed);
        m_address = QString::fromUtf8(printed);
        // Every EDS client of this process goes through GIO's one shared session connection, made
        // on first use from the address in the environment. Made before this bus was (a calendar
        // read, the keyring), it reaches the session the program was started in, whose EDS keeps
        // the user's own calendars: say so rather than let the tests write there.
        GDBusConnection *own = probe();
        const QByteArray ownId = busId(own);
        if (own) {
            g_dbus_connection_close_sync(own, nullptr, nullptr);
            g_object_unref(own);
        }
        GDBusConnection *shared = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        const QByteArray sharedId = busId(shared);
        if (shared)
            g_object_unref(shared); // still the process's, for EDS's clients
        if (sharedId != ownId)
            m_error = QStringLiteral("this program reached the session bus before the test bus started");
    }

    // The bus goes first; then the EDS processes it activated are given a few seconds to notice and
    // write what they hold, so that nothing of theirs outlives the scratch folders.
    void stop()
    {
        if (m_bus.state() == QProcess::NotRunning)
            return;
        const QList<uint> processes = edsProcesses();
        // libecal's connection to the bus would otherwise end this process when the bus goes.
        if (GDBusConnection *connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
            g_dbus_connection_set_exit_on_close(connection, false);
            g_dbus_connection_close_sync(connection, nullptr, nullptr);
            g_object_unref(connection);
        }
        m_bus.terminate();
        m_bus.waitForFinished(5000);
        const QDeadlineTimer deadline(10000);
        for (uint pid : processes) {
            while (pid && QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid)) && !deadline.hasExpired())
                QThread::msleep(20);
        }
    }

    // A connection of its own to this bus, closed and dropped by the caller.
    GDBusConnection *probe() const
    {
        return g_dbus_connection_new_for_address_sync(
            m_address.toUtf8().constData(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT
                                 | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
    }

    static GVariant *callBus(GDBusConnection *connection, const char *method, GVariant *arguments, const char *type)
    {
        return g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                           "org.freedesktop.DBus", method, arguments, G_VARIANT_TYPE(type),
                                           G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    }

    // The bus's own id, which tells two buses apart whatever address reached them.
    static QByteArray busId(GDBusConnection *connection)
    {
        QByteArray id;
        if (!connection)
            return id;
        if (GVariant *answer = callBus(connection, "GetId", nullptr, "(s)")) {
            const gchar *text = nullptr;
            g_variant_get(answer, "(&s)", &text);
            id = text;
            g_variant_unref(answer);
        }
        return id;
    }

    // Asked of the bus itself with GDBus, which needs no application object.
    QList<uint> edsProcesses(const char *part = "") const
    {
        QList<uint> processes;
        GDBusConnection *probe = this->probe();
        if (!probe)
            return processes;
        const auto call = [&](const char *method, GVariant *arguments, const char *type) {
            return callBus(probe, method, arguments, type);
        };
        if (GVariant *names = call("ListNames", nullptr, "(as)")) {
            GVariantIter *iter = nullptr;
            const gchar *name = nullptr;
            g_variant_get(names, "(as)", &iter);
            while (g_variant_iter_loop(iter, "&s", &name)) {
                if (!g_str_has_prefix(name, "org.gnome.evolution.dataserver.") || !strstr(name, part))
                    continue;
                if (GVariant *pid = call("GetConnectionUnixProcessID", g_variant_new("(s)", name), "(u)")) {
                    guint32 value = 0;
                    g_variant_get(pid, "(u)", &value);
                    if (!processes.contains(value))
                        processes.append(value);
                    g_variant_unref(pid);
                }
            }
            g_variant_iter_free(iter);
            g_variant_unref(names);
        }
        g_dbus_connection_close_sync(probe, nullptr, nullptr);
        g_object_unref(probe);
        return processes;
    }

    // A name without spaces: the bus address takes the path as it is.
    QTemporaryDir m_folder{QDir::tempPath() + QStringLiteral("/tavix-eds-XXXXXX")};
    QProcess m_bus;
    QString m_address;
    QString m_error;
};

} // namespace tavix::test
