// The local MCP server's cost per request.
//
// One authorised POST over loopback, from connect to the closed connection, with 10,000 and
// 50,000 cached messages in the store: the server, the handler and this client all run on the
// main thread here, so the time per call is also the main thread's time (goal: under 20 ms at
// 50,000). And the cost of finding the header block of a request with a 4 MiB body.
//
// Against a hostile local client: a POST, with a wrong token or the right one, costs what /health
// costs plus the tool, since the token is held in memory (counter keychain_reads: 1 for the whole
// run); 200 strangers sending unfinished 4 MiB bodies cost the server next to no memory (counter
// peak_mib, the growth of the peak resident memory); and a batch of 5,000 list_messages calls
// builds at most the reply limit and never holds the main thread for the whole batch (counters
// reply_mib, peak_mib, longest_turn_ms).

#include "PeakMemory.h"
#include "RealisticMailbox.h"

#include "services/base/FeatureSettings.h"
#include "services/mcp/MCPBridge.h"
#include "services/mcp/MCPHTTPRequest.h"
#include "services/mcp/TavixMailMCPHTTPServer.h"
#include "services/mcp/TavixMailMCPHandler.h"
#include "services/store/MailStore.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTcpSocket>
#include <QTimer>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace tavix;

namespace {

const QString token = QStringLiteral("benchmark-token-0123456789abcdef");

QByteArray authorisedPost(const QByteArray &body)
{
    return "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token.toUtf8()
         + "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// Sends one request and turns the event loop until the server has answered and closed.
QByteArray roundTrip(quint16 port, const QByteArray &request)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    socket.write(request);
    QByteArray reply;
    QElapsedTimer waited;
    waited.start();
    while (socket.state() != QAbstractSocket::UnconnectedState && waited.elapsed() < 10000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
        reply += socket.readAll();
    }
    return reply + socket.readAll();
}

void BM_MCPPostRoundTrip(benchmark::State &state)
{
    FeatureSettings::setSecretStoreForTests(FeatureSettings::SecretStore{
        [](const QString &) -> std::optional<QString> { return token; }, [](const QString &, const QString &) {}});
    FeatureSettings::setMcpEnabled(true);
    MailStore store;
    store.setMessages(bench::realisticMailbox(10, int(state.range(0) / 10), 2000));
    TavixMailMCPHTTPServer &server = TavixMailMCPHTTPServer::shared();
    server.setBridge(&store.mcpBridge());
    server.setPort(0);
    server.start();
    const QByteArray request = authorisedPost(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})");
    for (auto _ : state) {
        const QByteArray reply = roundTrip(server.listeningPort(), request);
        if (!reply.startsWith("HTTP/1.1 200")) {
            state.SkipWithError("the server did not answer 200");
            break;
        }
    }
    server.stop();
    server.setBridge(nullptr);
    FeatureSettings::setMcpEnabled(false);
    FeatureSettings::setSecretStoreForTests(std::nullopt);
}
BENCHMARK(BM_MCPPostRoundTrip)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

// The header block arriving in 64 KiB reads ahead of a 4 MiB body: the blank line is searched for
// once over the bytes, never from the start again.
void BM_MCPRequestHeadScanOfLargeBody(benchmark::State &state)
{
    const QByteArray request = authorisedPost(QByteArray(MCPHTTPRequest::bodyLimit, 'x'));
    for (auto _ : state) {
        QByteArray received;
        MCPHTTPRequest::HeadScan scan;
        for (qsizetype at = 0; at < request.size() && scan.kind == MCPHTTPRequest::HeadScan::Kind::incomplete; at += 65536) {
            const qsizetype before = received.size();
            received += QByteArrayView(request).sliced(at, std::min<qsizetype>(65536, request.size() - at));
            scan = MCPHTTPRequest::scanHead(received, before - 3);
        }
        benchmark::DoNotOptimize(scan);
    }
}
BENCHMARK(BM_MCPRequestHeadScanOfLargeBody)->Unit(benchmark::kMicrosecond);

// The server over an idle store, with a token whose keychain reads are counted.
class ServedStore {
public:
    explicit ServedStore(qsizetype messages = 0)
    {
        FeatureSettings::setSecretStoreForTests(FeatureSettings::SecretStore{
            [this](const QString &) -> std::optional<QString> {
                ++m_keychainReads;
                return token;
            },
            [](const QString &, const QString &) {}});
        FeatureSettings::setMcpEnabled(true);
        if (messages > 0)
            m_store.setMessages(bench::realisticMailbox(10, int(messages / 10), 500));
        server().setBridge(&m_store.mcpBridge());
        server().setPort(0);
        server().start();
    }
    ~ServedStore()
    {
        server().stop();
        server().setBridge(nullptr);
        FeatureSettings::setMcpEnabled(false);
        FeatureSettings::setSecretStoreForTests(std::nullopt);
    }
    static TavixMailMCPHTTPServer &server() { return TavixMailMCPHTTPServer::shared(); }
    quint16 port() const { return server().listeningPort(); }
    int keychainReads() const { return m_keychainReads; }

private:
    MailStore m_store;
    int m_keychainReads = 0;
};

// Argument: 0 GET /health, 1 POST with a wrong token, 2 POST of a ping with the right token.
void BM_MCPRequestCost(benchmark::State &state)
{
    ServedStore served;
    const QByteArray ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
    const QByteArray requests[] = {
        "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
        "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer wrong\r\nContent-Length: "
            + QByteArray::number(ping.size()) + "\r\n\r\n" + ping,
        authorisedPost(ping),
    };
    const QByteArray &request = requests[state.range(0)];
    for (auto _ : state) {
        const QByteArray reply = roundTrip(served.port(), request);
        if (!reply.startsWith("HTTP/1.1 ")) {
            state.SkipWithError("the server did not answer");
            break;
        }
    }
    state.counters["keychain_reads"] = served.keychainReads();
}
BENCHMARK(BM_MCPRequestCost)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

void BM_MCPStrangersSendingUnfinishedBodies(benchmark::State &state)
{
    ServedStore served;
    const QByteArray head = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: "
                          + QByteArray::number(MCPHTTPRequest::bodyLimit) + "\r\n\r\n";
    const QByteArray chunk(64 * 1024, 'x');
    double peak = 0;
    for (auto _ : state) {
        const double base = bench::resetPeakMemory();
        // Raw sockets: what they send waits in the kernel, not in this process's memory.
        std::vector<int> clients;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(served.port());
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        for (int i = 0; i < 200; ++i) {
            const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ::connect(client, reinterpret_cast<const sockaddr *>(&address), sizeof address);
            clients.push_back(client);
        }
        std::vector<bool> headSent(clients.size(), false);
        QElapsedTimer sending;
        sending.start();
        while (sending.elapsed() < 2000) {
            for (size_t i = 0; i < clients.size(); ++i) {
                if (!headSent[i]) {
                    headSent[i] = ::send(clients[i], head.constData(), size_t(head.size()), MSG_NOSIGNAL) == head.size();
                    continue;
                }
                for (int piece = 0; piece < 16; ++piece)
                    (void)::send(clients[i], chunk.constData(), size_t(chunk.size()), MSG_NOSIGNAL);
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        peak = std::max(peak, bench::statusMiB("VmHWM:") - base);
        for (const int client : clients)
            ::close(client);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
    }
    state.counters["peak_mib"] = peak;
}
BENCHMARK(BM_MCPStrangersSendingUnfinishedBodies)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_MCPBatchOfListCalls(benchmark::State &state)
{
    ServedStore served(10000);
    QByteArray batch = "[";
    for (int i = 0; i < 5000; ++i)
        batch += (i ? "," : "") + QByteArray(R"({"jsonrpc":"2.0","id":)") + QByteArray::number(i + 1)
               + R"(,"method":"tools/call","params":{"name":"list_messages","arguments":{"limit":100}}})";
    batch += "]";
    const QByteArray request = authorisedPost(batch);
    double peak = 0;
    double replyMiB = 0;
    qint64 longestTurn = 0;
    for (auto _ : state) {
        const double base = bench::resetPeakMemory();
        QElapsedTimer sinceTurn;
        sinceTurn.start();
        QTimer turns;
        QObject::connect(&turns, &QTimer::timeout, [&] { longestTurn = std::max(longestTurn, sinceTurn.restart()); });
        turns.start(0);
        const QByteArray reply = roundTrip(served.port(), request);
        turns.stop();
        if (!reply.startsWith("HTTP/1.1 200")) {
            state.SkipWithError("the server did not answer 200");
            break;
        }
        replyMiB = double(reply.size()) / (1024 * 1024);
        peak = std::max(peak, bench::statusMiB("VmHWM:") - base);
    }
    state.counters["reply_mib"] = replyMiB;
    state.counters["peak_mib"] = peak;
    state.counters["longest_turn_ms"] = double(longestTurn);
}
BENCHMARK(BM_MCPBatchOfListCalls)->Unit(benchmark::kMillisecond);

} // namespace
