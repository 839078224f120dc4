// The local MCP server's cost per request.
//
// One authorised POST over loopback, from connect to the closed connection, with 10,000 and
// 50,000 cached messages in the store: the server, the handler and this client all run on the
// main thread here, so the time per call is also the main thread's time (goal: under 20 ms at
// 50,000). And the cost of finding the header block of a request with a 4 MiB body.

#include "RealisticMailbox.h"

#include "services/FeatureSettings.h"
#include "services/MCPHTTPRequest.h"
#include "services/MailStore.h"
#include "services/TavixMailMCPHTTPServer.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTcpSocket>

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
    server.setStore(&store);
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
    server.setStore(nullptr);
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

} // namespace
