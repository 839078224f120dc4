// The MCP server against a local process that hoards connections, in a process that may open few
// descriptors: the server stays within its share, keeps answering, and lives through the moments
// when none is left.
#include "services/mcp/TavixMailMCPHTTPServer.h"

#include "MCPTestServer.h"

#include <gmock/gmock.h>

#include <QDir>
#include <QScopeGuard>
#include <QTest>
#include <QThread>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace mcphttp_server_exhaustion_test {

using namespace tavix;
using namespace tavix::test;

namespace {

int openDescriptors()
{
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot).size());
}

// Lowers this process's soft descriptor limit for as long as it lives.
class DescriptorLimit {
public:
    explicit DescriptorLimit(rlim_t soft)
    {
        ::getrlimit(RLIMIT_NOFILE, &m_previous);
        rlimit lowered = m_previous;
        lowered.rlim_cur = soft;
        m_set = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    }
    ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &m_previous); }
    bool isSet() const { return m_set; }

private:
    rlimit m_previous{};
    bool m_set = false;
};

// Another local process that opens `count` connections to the port and keeps each one alive by
// sending one byte now and then, as a hostile client would. Lives until destroyed.
class DrippingClients {
public:
    DrippingClients(quint16 port, int count)
    {
        int ready[2];
        if (::pipe(ready) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0)
            drip(port, count, ready[1]); // never returns
        ::close(ready[1]);
        pollfd wait{ready[0], POLLIN, 0};
        char byte = 0;
        m_ready = m_pid > 0 && ::poll(&wait, 1, 30000) == 1 && ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
    }
    ~DrippingClients()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    bool isReady() const { return m_ready; }

private:
    // Only system calls from here on: the parent has threads, so the child may not allocate.
    [[noreturn]] static void drip(quint16 port, int count, int ready)
    {
        ::dup2(ready, 3);
        ::close_range(4, ~0U, 0);
        rlimit limit{};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
        static int sockets[4096];
        int opened = 0;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        for (; opened < count && opened < 4096; ++opened) {
            const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            if (socket < 0)
                break;
            ::connect(socket, reinterpret_cast<const sockaddr *>(&address), sizeof address);
            sockets[opened] = socket;
        }
        const char byte = 'x';
        (void)::write(3, &byte, 1);
        const timespec pause{0, 200'000'000};
        for (;;) {
            for (int i = 0; i < opened; ++i)
                (void)::send(sockets[i], "G", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            ::nanosleep(&pause, nullptr);
        }
    }

    pid_t m_pid = -1;
    bool m_ready = false;
};

QByteArray healthRequest()
{
    return QByteArrayLiteral("GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
}

QByteArray authorisedPing()
{
    const QByteArray body = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
    return "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + mcpTestToken.toUtf8()
         + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// The status line of the answer to one request on a fresh connection, sent as soon as it is
// connected, as HTTP clients send it; this thread's event loop turns meanwhile (the server accepts
// on it).
QByteArray statusOf(quint16 port, const QByteArray &request)
{
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (client < 0)
        return "no socket";
    const auto closeClient = qScopeGuard([client] { ::close(client); });
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(client, reinterpret_cast<const sockaddr *>(&address), sizeof address);
    const bool connected = QTest::qWaitFor(
        [client] {
            pollfd writable{client, POLLOUT, 0};
            return ::poll(&writable, 1, 0) == 1;
        },
        20000);
    if (!connected || ::write(client, request.constData(), size_t(request.size())) != request.size())
        return "not connected";
    QByteArray reply;
    (void)QTest::qWaitFor(
        [&] {
            pollfd readable{client, POLLIN, 0};
            if (::poll(&readable, 1, 0) != 1)
                return false;
            char buffer[4096];
            const ssize_t count = ::read(client, buffer, sizeof buffer);
            if (count <= 0)
                return true;
            reply.append(buffer, count);
            return false;
        },
        20000);
    return reply.left(reply.indexOf("\r\n"));
}

// A thread start needs descriptors of its own; it failing would end the program.
bool threadStarts()
{
    bool ran = false;
    std::unique_ptr<QThread> thread(QThread::create([&ran] { ran = true; }));
    thread->start();
    return thread->wait(10000) && ran;
}

class MCPHTTPServerExhaustion : public MCPServerFixture {};

TEST_F(MCPHTTPServerExhaustion, HoardingClientsLeaveTheProgramItsDescriptorsAndTheServerAnswering)
{
    const int before = openDescriptors();
    const rlim_t soft = rlim_t(before) + 120;
    DescriptorLimit limit(soft);
    ASSERT_TRUE(limit.isSet());
    server().start(); // takes its share of the lowered limit
    const int cap = server().connectionLimit();
    EXPECT_EQ(cap, TavixMailMCPHTTPServer::connectionLimitFor(soft));

    DrippingClients clients(port(), 1100);
    ASSERT_TRUE(clients.isReady());
    int most = 0;
    for (int round = 0; round < 10; ++round) {
        QTest::qWait(150);
        most = std::max(most, server().openConnections());
        EXPECT_LE(server().openConnections(), cap);
        EXPECT_LT(openDescriptors(), int(soft) - 10);
        EXPECT_TRUE(threadStarts());
        EXPECT_EQ(statusOf(port(), healthRequest()), "HTTP/1.1 200 OK");
        EXPECT_EQ(statusOf(port(), authorisedPing()), "HTTP/1.1 200 OK");
    }
    EXPECT_GT(most, 0);
}

TEST_F(MCPHTTPServerExhaustion, AcceptingResumesOnceDescriptorsAreFreeAgain)
{
    // No connection of an earlier test that the server could give up to make room.
    ASSERT_TRUE(QTest::qWaitFor([] { return server().openConnections() == 0; }, 40000));
    // A client already connected and waiting to be accepted, its request sent.
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(client, 0);
    const auto closeClient = qScopeGuard([client] { ::close(client); });
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

    std::vector<int> hoard;
    const auto release = qScopeGuard([&hoard] {
        for (const int descriptor : hoard)
            ::close(descriptor);
    });
    {
        const int before = openDescriptors();
        DescriptorLimit limit(rlim_t(before) + 40);
        ASSERT_TRUE(limit.isSet());
        ASSERT_EQ(::connect(client, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
        const QByteArray request = healthRequest();
        ASSERT_EQ(::write(client, request.constData(), size_t(request.size())), request.size());
        // Every descriptor taken, and taken again as soon as anything frees one: the server's
        // accept fails, again and again.
        const auto takeEveryDescriptor = [&hoard, client] {
            for (int descriptor = ::dup(client); descriptor >= 0; descriptor = ::dup(client))
                hoard.push_back(descriptor);
            return errno == EMFILE;
        };
        ASSERT_TRUE(takeEveryDescriptor());
        for (int turn = 0; turn < 25; ++turn) {
            QTest::qWait(20);
            takeEveryDescriptor();
        }
        EXPECT_TRUE(server().isStarted());
        pollfd nothingYet{client, POLLIN, 0};
        EXPECT_EQ(::poll(&nothingYet, 1, 0), 0) << server().openConnections() << " open";
        for (const int descriptor : hoard)
            ::close(descriptor);
        hoard.clear();
    }

    QByteArray reply;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            pollfd readable{client, POLLIN, 0};
            if (::poll(&readable, 1, 0) == 1) {
                char buffer[4096];
                const ssize_t count = ::read(client, buffer, sizeof buffer);
                if (count <= 0)
                    return true;
                reply.append(buffer, count);
            }
            return false;
        },
        10000));
    EXPECT_TRUE(reply.startsWith("HTTP/1.1 200 OK")) << reply.toStdString() << " (" << reply.size() << " bytes)";
}

} // namespace

} // namespace mcphttp_server_exhaustion_test
