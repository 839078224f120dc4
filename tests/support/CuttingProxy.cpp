/*
 * Relays TCP connections from a loopback port to a target host, and can break one after a chosen
 * number of server bytes. One thread waits for clients, hands each the oldest armed fault, if
 * there is one, and starts a relay thread that opens the server side and copies bytes both ways.
 * Threads share the fault queue under a mutex and publish their counts through atomics. A wake
 * pipe sits in each poll call, so the destructor can end loops that otherwise wait without a
 * timeout.
 */
#include "CuttingProxy.h"

#include <QByteArray>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h> // POLLRDHUP needs _GNU_SOURCE, which g++ defines
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace tavix::test {

namespace {

int connectTo(const QString &host, quint16 port)
{
    // The family stays unspecified, so a name may resolve to both IPv4 and IPv6 addresses, tried
    // below in the order given.
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    if (getaddrinfo(host.toUtf8().constData(), QByteArray::number(port).constData(), &hints, &found) != 0)
        return -1;
    int fd = -1;
    for (addrinfo *entry = found; entry; entry = entry->ai_next) {
        fd = ::socket(entry->ai_family, entry->ai_socktype, entry->ai_protocol);
        if (fd >= 0 && ::connect(fd, entry->ai_addr, entry->ai_addrlen) == 0)
            break;
        if (fd >= 0)
            ::close(fd);
        // Resetting after a failed attempt makes the function return -1 when the list runs out,
        // not a descriptor already closed.
        fd = -1;
    }
    freeaddrinfo(found);
    return fd;
}

bool sendAll(int fd, const char *data, qint64 size)
{
    while (size > 0) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return; SIGPIPE would end the
        // whole test program. send may also take only part of the data, hence the loop.
        const ssize_t sent = ::send(fd, data, size_t(size), MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        data += sent;
        size -= sent;
    }
    return true;
}

} // namespace

CuttingProxy::CuttingProxy(const QString &targetHost, quint16 targetPort)
    : m_targetHost(targetHost), m_targetPort(targetPort)
{
    if (::pipe(m_wake) != 0)
        throw std::runtime_error("no pipe for the proxy");
    m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port is left at zero, so the kernel picks a free one and getsockname reads it back.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr *>(&address), length) != 0
        || ::listen(m_listener, 16) != 0
        || ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        throw std::runtime_error("the proxy cannot listen");
    m_port = ntohs(address.sin_port);
    // Started last, because the loop uses the listener and the pipe at once.
    m_threads.emplace_back([this] { acceptLoop(); });
}

CuttingProxy::~CuttingProxy()
{
    // Nobody reads this byte, so the pipe stays readable and wakes each polling thread, not just
    // the first.
    const char byte = 0;
    (void)!::write(m_wake[1], &byte, 1);
    for (std::thread &thread : m_threads)
        thread.join();
    ::close(m_listener);
    ::close(m_wake[0]);
    ::close(m_wake[1]);
}

void CuttingProxy::armFault(Fault fault)
{
    const std::lock_guard lock(m_mutex);
    m_faults.append(fault);
}

void CuttingProxy::acceptLoop()
{
    for (;;) {
        pollfd fds[2] = {{m_listener, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 || fds[1].revents)
            return;
        const int client = ::accept(m_listener, nullptr, nullptr);
        if (client < 0)
            continue;
        ++m_accepted;
        std::optional<Fault> fault;
        {
            const std::lock_guard lock(m_mutex);
            if (!m_faults.isEmpty())
                fault = m_faults.takeFirst();
            // Only this thread adds relay threads, and the destructor joins after it has ended.
            m_threads.emplace_back([this, client, fault] { relay(client, fault); });
        }
    }
}

void CuttingProxy::relay(int client, std::optional<Fault> fault)
{
    const int server = connectTo(m_targetHost, m_targetPort);
    if (server < 0) {
        ::close(client);
        return;
    }
    // Counted only once both sides are connected. Later exits must break, not return, so that the
    // count drops and both sockets close.
    ++m_open;
    qint64 fromServer = 0;
    bool stalled = false;
    char buffer[16384];
    for (;;) {
        // Once stalled, polling for POLLIN would return at once for bytes nobody reads and spin;
        // POLLRDHUP reports only the peer's hang-up.
        pollfd fds[3] = {{client, short(stalled ? POLLRDHUP : POLLIN), 0},
                         {server, short(stalled ? POLLRDHUP : POLLIN), 0},
                         {m_wake[0], POLLIN, 0}};
        if (::poll(fds, 3, -1) < 0 || fds[2].revents)
            break;
        // A stalled connection ends only when a side hangs up.
        if (stalled) {
            if (fds[0].revents || fds[1].revents)
                break;
            continue;
        }
        if (fds[0].revents) {
            const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
            if (got <= 0 || !sendAll(server, buffer, got))
                break;
        }
        if (fds[1].revents) {
            ssize_t got = ::recv(server, buffer, sizeof buffer, 0);
            if (got <= 0)
                break;
            qint64 pass = got;
            // With a fault after 100 bytes, 90 already passed and 30 just read, 120 reaches the
            // limit and only 10 go to the client. A limit of 0 strikes at the server's first bytes
            // and passes none.
            const bool strikes = fault && fromServer + got >= fault->afterServerBytes;
            if (strikes)
                pass = std::max<qint64>(0, fault->afterServerBytes - fromServer);
            if (!sendAll(client, buffer, pass))
                break;
            fromServer += pass;
            if (strikes) {
                ++m_struck;
                if (fault->kind == Fault::Kind::cut)
                    break;
                stalled = true;
            }
        }
    }
    --m_open;
    ::close(client);
    ::close(server);
}

} // namespace tavix::test
