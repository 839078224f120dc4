#include "platform/TavixNotifier.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QHash>
#include <QObject>
#include <QStringList>
#include <QThread>
#include <QVariantMap>

#include <optional>

namespace tavix::TavixNotifier {

namespace {

const QString freedesktopService = QStringLiteral("org.freedesktop.Notifications");
const QString notificationsPath = QStringLiteral("/org/freedesktop/Notifications");
const QString notificationsInterface = QStringLiteral("org.freedesktop.Notifications");

// Titles and bodies may be read as markup by the service: "&", "<" and ">" would otherwise start
// entities or tags (or make the service drop the text).
QString escapedForMarkup(const QString &text)
{
    QString escaped;
    escaped.reserve(text.size());
    for (QChar c : text) {
        if (c == QLatin1Char('&'))
            escaped += QLatin1String("&amp;");
        else if (c == QLatin1Char('<'))
            escaped += QLatin1String("&lt;");
        else if (c == QLatin1Char('>'))
            escaped += QLatin1String("&gt;");
        else
            escaped += c;
    }
    return escaped;
}

struct Content {
    QString title;
    QString body;
};

// Maps our identifiers ("tavixmail.mail." and the message id) to the ids the service hands out,
// which a later notification passes as the one it replaces.
class Poster : public QObject {
    Q_OBJECT
public:
    static Poster &shared()
    {
        static Poster *poster = new Poster();
        return *poster;
    }

    QString service = freedesktopService;

    void post(const QString &identifier, const Content &content)
    {
        Entry &entry = m_entries[identifier];
        if (entry.awaitingReply) {
            // The id to replace is not known yet: send once it is.
            entry.queued = content;
            return;
        }
        send(identifier, content, entry.serviceId);
    }

    void wake()
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected())
            return;
        watchClosings(bus);
        bus.asyncCall(QDBusMessage::createMethodCall(service, notificationsPath, notificationsInterface,
                                                     QStringLiteral("GetCapabilities")));
    }

private Q_SLOTS:
    void notificationClosed(uint serviceId, uint reason)
    {
        Q_UNUSED(reason);
        // A restarted service hands out ids again, so more than one entry may hold this id.
        m_entries.removeIf([serviceId](const auto &entry) {
            return entry.value().serviceId == serviceId && !entry.value().awaitingReply;
        });
    }

private:
    struct Entry {
        uint serviceId = 0; // 0: nothing to replace
        bool awaitingReply = false;
        std::optional<Content> queued;
    };

    void watchClosings(QDBusConnection &bus)
    {
        if (m_watchedService == service)
            return;
        if (!m_watchedService.isEmpty())
            bus.disconnect(m_watchedService, notificationsPath, notificationsInterface,
                           QStringLiteral("NotificationClosed"), this, SLOT(notificationClosed(uint, uint)));
        bus.connect(service, notificationsPath, notificationsInterface, QStringLiteral("NotificationClosed"), this,
                    SLOT(notificationClosed(uint, uint)));
        m_watchedService = service;
    }

    void send(const QString &identifier, const Content &content, uint replacesId)
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected())
            return;
        watchClosings(bus);
        QDBusMessage call = QDBusMessage::createMethodCall(service, notificationsPath, notificationsInterface,
                                                           QStringLiteral("Notify"));
        const QVariantMap hints{{QStringLiteral("category"), QStringLiteral("email.arrived")},
                                {QStringLiteral("sound-name"), QStringLiteral("message-new-email")}};
        call << QStringLiteral("Tavix Mail") << replacesId << QString() << escapedForMarkup(content.title)
             << escapedForMarkup(content.body) << QStringList() << hints << qint32(-1);
        m_entries[identifier].awaitingReply = true;
        auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, identifier](QDBusPendingCallWatcher *finished) {
            finished->deleteLater();
            const QDBusPendingReply<uint> reply = *finished;
            auto entry = m_entries.find(identifier);
            if (entry == m_entries.end())
                return;
            entry->awaitingReply = false;
            if (!reply.isError())
                entry->serviceId = reply.value();
            if (entry->queued) {
                const Content next = *entry->queued;
                entry->queued.reset();
                send(identifier, next, entry->serviceId);
            } else if (entry->serviceId == 0) {
                m_entries.erase(entry);
            }
        });
    }

    QHash<QString, Entry> m_entries;
    QString m_watchedService;
};

} // namespace

void requestAuthorization()
{
    Poster::shared().wake();
}

void notifyNewMail(const QString &sender, const QString &subject, const QString &id)
{
    Q_ASSERT(QThread::currentThread() == Poster::shared().thread());
    const QString body = subject.isEmpty() ? QStringLiteral("New message") : subject;
    Poster::shared().post(QStringLiteral("tavixmail.mail.") + id, Content{sender, body});
}

void setServiceForTests(const QString &busName)
{
    Poster::shared().service = busName;
}

} // namespace tavix::TavixNotifier

#include "TavixNotifier.moc"
