#include "platform/KeychainWatcher.h"

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QDBusServiceWatcher>

namespace tavix {

namespace {

const QString secretsService = QStringLiteral("org.freedesktop.secrets");
const QString serviceInterface = QStringLiteral("org.freedesktop.Secret.Service");

} // namespace

KeychainWatcher::KeychainWatcher(QObject *parent)
    : QObject(parent),
      m_serviceWatcher(new QDBusServiceWatcher(secretsService, QDBusConnection::sessionBus(),
                                               QDBusServiceWatcher::WatchForRegistration, this))
{
    connect(m_serviceWatcher, &QDBusServiceWatcher::serviceRegistered, this, &KeychainWatcher::changed);
    // The Secret Service announces a keyring locked or unlocked, and a new one, on its own interface.
    QDBusConnection bus = QDBusConnection::sessionBus();
    for (const char *signal : {"CollectionChanged", "CollectionCreated"})
        bus.connect(secretsService, QStringLiteral("/org/freedesktop/secrets"), serviceInterface, QLatin1String(signal),
                    this, SLOT(collectionChanged(QDBusObjectPath)));
}

KeychainWatcher::~KeychainWatcher()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    for (const char *signal : {"CollectionChanged", "CollectionCreated"})
        bus.disconnect(secretsService, QStringLiteral("/org/freedesktop/secrets"), serviceInterface,
                       QLatin1String(signal), this, SLOT(collectionChanged(QDBusObjectPath)));
}

void KeychainWatcher::collectionChanged(const QDBusObjectPath &collection)
{
    Q_UNUSED(collection);
    Q_EMIT changed();
}

} // namespace tavix
