#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace tavix::test {

// A loopback TCP relay between a client and a real server that can break a connection mid-reply:
// the bytes pass through untouched (TLS included), and a fault armed for a coming connection
// drops it, or stalls it, once the server has sent so many bytes on it. Connections without a
// fault are relayed whole.
class CuttingProxy {
public:
    struct Fault {
        enum class Kind {
            cut,   // close both sides
            stall, // relay nothing more either way; the sockets stay open until the proxy ends
        };
        Kind kind = Kind::cut;
        qint64 afterServerBytes = 0; // what the client gets of the server's bytes before the fault
    };

    CuttingProxy(const QString &targetHost, quint16 targetPort);
    ~CuttingProxy();
    CuttingProxy(const CuttingProxy &) = delete;
    CuttingProxy &operator=(const CuttingProxy &) = delete;

    quint16 port() const { return m_port; }
    // Arms a fault for the next connection that has none yet; faults are used in the order armed.
    void armFault(Fault fault);
    int connectionsAccepted() const { return m_accepted.load(); }
    // Connections whose fault has struck.
    int faultsStruck() const { return m_struck.load(); }
    // Connections still open on both sides.
    int connectionsOpen() const { return m_open.load(); }

private:
    void acceptLoop();
    void relay(int client, std::optional<Fault> fault);

    QString m_targetHost;
    quint16 m_targetPort;
    int m_listener = -1;
    int m_wake[2] = {-1, -1}; // a byte written here ends every loop
    quint16 m_port = 0;
    std::mutex m_mutex;
    QList<Fault> m_faults;
    std::vector<std::thread> m_threads;
    std::atomic<int> m_accepted{0};
    std::atomic<int> m_struck{0};
    std::atomic<int> m_open{0};
};

} // namespace tavix::test
