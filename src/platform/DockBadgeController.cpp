#include "platform/DockBadgeController.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QVariantMap>

namespace tavix::DockBadgeController {

namespace {

qint64 lastShown = 0;

} // namespace

void update(qint64 unreadCount)
{
    const qint64 shown = unreadCount >= 1 ? unreadCount : 0;
    lastShown = shown;
    QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/com/hollowfen/mail/launcher"),
                                                     QStringLiteral("com.canonical.Unity.LauncherEntry"),
                                                     QStringLiteral("Update"));
    const QVariantMap properties{
        {QStringLiteral("count"), shown},
        {QStringLiteral("count-visible"), shown > 0},
    };
    signal << QStringLiteral("application://%1").arg(QLatin1String(desktopFileName)) << properties;
    // Without a session bus there is no launcher to tell; the badge is a courtesy.
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected())
        bus.send(signal);
}

qint64 shownCount()
{
    return lastShown;
}

} // namespace tavix::DockBadgeController
