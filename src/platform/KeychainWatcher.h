#pragma once

#include <QObject>

class QDBusObjectPath;
class QDBusServiceWatcher;

namespace tavix {

// Tells when the system keychain may have come to hold readable secrets that it did not: a keyring
// was unlocked, created or changed, or a keychain service appeared on the session bus. Nothing is
// read here; whoever waits for a secret asks KeychainHelper again. Main thread. Without a session
// bus it never signals.
class KeychainWatcher : public QObject {
    Q_OBJECT

public:
    explicit KeychainWatcher(QObject *parent = nullptr);
    ~KeychainWatcher() override;

Q_SIGNALS:
    void changed();

private Q_SLOTS:
    void collectionChanged(const QDBusObjectPath &collection);

private:
    QDBusServiceWatcher *m_serviceWatcher;
};

} // namespace tavix
