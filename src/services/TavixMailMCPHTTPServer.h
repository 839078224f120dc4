#pragma once

// The one loopback server through which local AI clients reach the mail store. Start-up hands it
// the store and starts or stops it by the user's setting; both calls return at once. Main thread.

#include <QObject>
#include <QPointer>

namespace tavix {

class MailStore;

class TavixMailMCPHTTPServer : public QObject {
    Q_OBJECT

public:
    static TavixMailMCPHTTPServer &shared();

    // Held weakly: the server never keeps the store alive.
    void setStore(MailStore *store) { m_store = store; }
    MailStore *store() const { return m_store; }

    // (Re)starts the listener; an old one is closed first.
    void start();
    // Closes the listener; harmless when nothing listens.
    void stop();
    bool isStarted() const { return m_started; }

private:
    TavixMailMCPHTTPServer() = default;

    QPointer<MailStore> m_store;
    bool m_started = false;
};

} // namespace tavix
