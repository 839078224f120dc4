#include "services/mcp/TavixMailMCPHTTPServer.h"

#include "MCPTestServer.h"
#include "OtherProcesses.h"

#include "platform/AppSupport.h"
#include "platform/Clock.h"
#include "services/mcp/MCPHTTPRequest.h"
#include "services/mcp/TavixMailMCP.h"
#include "services/mcp/TavixMailMCPHandler.h"

#include <gmock/gmock.h>

#include <algorithm>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QCoreApplication>
#include <QFileInfo>

#include <ostream>

namespace mcphttp_server_test {

using namespace tavix;
using namespace tavix::test;
using testing::HasSubstr;

namespace {

const QByteArray initialize = QByteArrayLiteral(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})");

const QByteArray host = QByteArrayLiteral("Host: 127.0.0.1\r\n");

// A request with the Host field every HTTP/1.1 client sends.
QByteArray request(const QByteArray &line, const QByteArray &headers = {})
{
    return line + "\r\n" + host + headers + "\r\n";
}

QByteArray postWithoutHost(const QByteArray &body, const QByteArray &headers)
{
    return "POST /mcp HTTP/1.1\r\n" + headers + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

QByteArray post(const QByteArray &body, const QByteArray &headers)
{
    return postWithoutHost(body, host + headers);
}

const QByteArray bearer = "Authorization: Bearer " + mcpTestToken.toUtf8() + "\r\n";

QByteArray authorised(const QByteArray &body, const QByteArray &moreHeaders = {})
{
    return post(body, bearer + moreHeaders);
}

struct Reply {
    QByteArray statusLine;
    QByteArray head;
    QByteArray body;
    bool closed = false;
};

// A connected socket to the server; the test writes and reads it.
std::unique_ptr<QTcpSocket> connectTo(quint16 port, const QHostAddress &from = QHostAddress())
{
    auto socket = std::make_unique<QTcpSocket>();
    if (!from.isNull())
        socket->bind(from);
    socket->connectToHost(QHostAddress::LocalHost, port);
    EXPECT_TRUE(socket->waitForConnected(5000));
    return socket;
}

// Everything the server sends until it closes the connection.
Reply readUntilClosed(QTcpSocket &socket)
{
    QByteArray bytes;
    const bool closed = QTest::qWaitFor(
        [&] {
            bytes += socket.readAll();
            return socket.state() == QAbstractSocket::UnconnectedState;
        },
        10000);
    bytes += socket.readAll();
    Reply reply;
    reply.closed = closed;
    const qsizetype end = bytes.indexOf("\r\n\r\n");
    reply.head = end < 0 ? bytes : bytes.left(end);
    reply.body = end < 0 ? QByteArray() : bytes.mid(end + 4);
    reply.statusLine = reply.head.left(reply.head.indexOf("\r\n"));
    return reply;
}

Reply exchange(quint16 port, const QByteArray &request)
{
    const auto socket = connectTo(port);
    socket->write(request);
    return readUntilClosed(*socket);
}

struct Case {
    const char *name;
    QByteArray request;
    QByteArray statusLine;
    QByteArray body; // a part of the body, for the handler's answers
};

void PrintTo(const Case &c, std::ostream *out)
{
    *out << c.name;
}

class MCPHTTPServerTest : public MCPServerFixture {};

class MCPHTTPRouting : public MCPServerFixture, public testing::WithParamInterface<Case> {};

TEST_P(MCPHTTPRouting, AnswersEachRequestOnceAndCloses)
{
    const Reply reply = exchange(port(), GetParam().request);
    EXPECT_TRUE(reply.closed);
    EXPECT_EQ(reply.statusLine, GetParam().statusLine);
    EXPECT_THAT(reply.body.toStdString(), HasSubstr(GetParam().body.toStdString()));
    EXPECT_THAT(reply.head.toStdString(), HasSubstr("Content-Length: " + std::to_string(reply.body.size())));
    EXPECT_THAT(reply.head.toStdString(), HasSubstr("Connection: close"));
}

const QByteArray ok = "HTTP/1.1 200 OK";
const QByteArray infoBody = R"({"name":"tavix-mail","transport":"streamable-http"})";

const QByteArray notFound = "HTTP/1.1 404 Not Found";
const QByteArray badRequest = "HTTP/1.1 400 Error";
const QByteArray forbidden = "HTTP/1.1 403 Error";

INSTANTIATE_TEST_SUITE_P(
    Requests, MCPHTTPRouting,
    testing::Values(
        Case{"HealthWithoutToken", request("GET /health HTTP/1.1"), ok, R"({"ok":true})"},
        Case{"HealthByPOST", request("POST /mcp/health HTTP/1.1"), ok, R"({"ok":true})"},
        Case{"Information", request("GET /mcp HTTP/1.1"), ok, infoBody},
        Case{"InformationAtRoot", request("GET / HTTP/1.1"), ok, infoBody},
        Case{"OtherPath", request("GET /other HTTP/1.1"), notFound, "not found"},
        Case{"QueryStringIsPartOfThePath", request("GET /mcp?x=1 HTTP/1.1"), notFound, "not found"},
        Case{"OtherMethod", request("PUT /mcp HTTP/1.1"), "HTTP/1.1 405 Error", "method not allowed"},
        Case{"NoToken", post(initialize, {}), "HTTP/1.1 401 Unauthorized", "unauthorized"},
        Case{"LowerCaseScheme", post(initialize, "Authorization: bearer " + mcpTestToken.toUtf8() + "\r\n"),
             "HTTP/1.1 401 Unauthorized", "unauthorized"},
        Case{"OtherToken", post(initialize, "Authorization: Bearer nope\r\n"), "HTTP/1.1 401 Unauthorized", "unauthorized"},
        Case{"TokenPrefix", post(initialize, "Authorization: Bearer " + mcpTestToken.left(10).toUtf8() + "\r\n"),
             "HTTP/1.1 401 Unauthorized", "unauthorized"},
        Case{"HeaderNameInCapitals", post(initialize, "AUTHORIZATION: Bearer " + mcpTestToken.toUtf8() + "\r\n"), ok,
             "2024-11-05"},
        Case{"BytesPastTheLengthAreIgnored", authorised(initialize).append("GARBAGE\r\n\r\n"), ok, "2024-11-05"},
        Case{"BatchAnsweredInOrder",
             authorised(R"([{"jsonrpc":"2.0","id":2,"method":"ping"},{"jsonrpc":"2.0","method":"notifications/initialized"},)"
                        R"({"jsonrpc":"2.0","id":1,"method":"ping"}])"),
             ok, R"([{"jsonrpc":"2.0","id":2,"result":{}},{"jsonrpc":"2.0","id":1,"result":{}}])"},
        Case{"IdPastDoublePrecisionEchoedExactly", authorised(R"({"jsonrpc":"2.0","id":9007199254740993,"method":"ping"})"),
             ok, R"({"jsonrpc":"2.0","id":9007199254740993,"result":{}})"},
        Case{"NegativeLength", request("POST /mcp HTTP/1.1", bearer + "Content-Length: -1\r\n"), badRequest, ""},
        Case{"LengthNotANumber", request("POST /mcp HTTP/1.1", bearer + "Content-Length: 12abc\r\n"), badRequest, ""},
        Case{"BodyOverTheLimit",
             request("POST /mcp HTTP/1.1", bearer + "Content-Length: " + QByteArray::number(MCPHTTPRequest::bodyLimit + 1) + "\r\n"),
             "HTTP/1.1 413 Error", ""},
        // The token is checked before anything about the body: a stranger learns nothing more.
        Case{"BodyOverTheLimitWithoutToken",
             request("POST /mcp HTTP/1.1", "Content-Length: " + QByteArray::number(MCPHTTPRequest::bodyLimit + 1) + "\r\n"),
             "HTTP/1.1 401 Unauthorized", "unauthorized"},
        Case{"HeaderBlockOverTheLimit",
             "POST /mcp HTTP/1.1\r\nX-Filler: " + QByteArray(MCPHTTPRequest::headerLimit, 'x') + "\r\n",
             "HTTP/1.1 413 Error", ""},
        // Exactly one Host field naming this machine's loopback interface, with a numeric port.
        Case{"LoopbackHostWithPort", postWithoutHost(initialize, bearer + "Host: localhost:17832\r\n"), ok, "2024-11-05"},
        Case{"HostNameInCapitals", postWithoutHost(initialize, bearer + "Host: LOCALHOST\r\n"), ok, "2024-11-05"},
        Case{"IPv6LoopbackHost",
             postWithoutHost(initialize, bearer + "Host: [::1]:17832\r\nOrigin: http://127.0.0.1:3000\r\n"), ok, "2024-11-05"},
        Case{"ReboundHostName", postWithoutHost(initialize, bearer + "Host: attacker.example:17832\r\n"), forbidden, "forbidden"},
        Case{"OtherLoopbackAddress", postWithoutHost(initialize, bearer + "Host: 127.0.0.2\r\n"), forbidden, "forbidden"},
        Case{"NoHost", postWithoutHost(initialize, bearer), badRequest, "bad request"},
        Case{"ForeignHostBeforeLoopbackHost",
             postWithoutHost(initialize, bearer + "Host: attacker.example\r\nHost: 127.0.0.1\r\n"), badRequest, "bad request"},
        Case{"LoopbackHostTwice", postWithoutHost(initialize, bearer + "Host: 127.0.0.1\r\nhost: 127.0.0.1\r\n"), badRequest,
             "bad request"},
        Case{"PortThatIsNoNumber", postWithoutHost(initialize, bearer + "Host: localhost:evil\r\n"), badRequest, "bad request"},
        Case{"PortBeyondRange", postWithoutHost(initialize, bearer + "Host: localhost:65536\r\n"), badRequest, "bad request"},
        Case{"EmptyPort", postWithoutHost(initialize, bearer + "Host: localhost:\r\n"), badRequest, "bad request"},
        Case{"EmptyHost", postWithoutHost(initialize, bearer + "Host:\r\n"), badRequest, "bad request"},
        Case{"BlankBeforeTheColon", postWithoutHost(initialize, bearer + "Host : 127.0.0.1\r\n"), badRequest, "bad request"},
        Case{"UnbracketedIPv6", postWithoutHost(initialize, bearer + "Host: ::1\r\n"), badRequest, "bad request"},
        Case{"HealthNeedsAHostToo", "GET /health HTTP/1.1\r\n\r\n", badRequest, "bad request"},
        Case{"ForeignOrigin", authorised(initialize, "Origin: https://attacker.example\r\n"), forbidden, "forbidden"},
        Case{"OpaqueOrigin", authorised(initialize, "Origin: null\r\n"), forbidden, "forbidden"},
        Case{"TwoOrigins", authorised(initialize, "Origin: http://127.0.0.1\r\nOrigin: https://attacker.example\r\n"),
             forbidden, "forbidden"},
        // What MCP's streamable HTTP transport asks of a server that offers no event stream.
        Case{"EventStreamRefused", request("GET /mcp HTTP/1.1", "Accept: text/event-stream\r\n"), "HTTP/1.1 405 Error",
             "method not allowed"},
        Case{"ChunkedBodyRefused",
             request("POST /mcp HTTP/1.1", bearer + "Transfer-Encoding: chunked\r\n") + "5\r\n{\"a\":\r\n0\r\n\r\n",
             "HTTP/1.1 411 Error", "length required"},
        Case{"ProtocolVersionHeaderAccepted",
             authorised(initialize, "MCP-Protocol-Version: 2025-06-18\r\nAccept: application/json, text/event-stream\r\n"), ok,
             "2024-11-05"},
        Case{"EmptyBatchAnsweredWithAnEmptyObject", authorised("[]"), ok, "{}"}),
    [](const testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

// A body that needs no reply is accepted with 202 and nothing more.
TEST_F(MCPHTTPServerTest, NotificationsAreAcceptedWithoutABody)
{
    for (const QByteArray &body : {QByteArrayLiteral(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"),
                                   QByteArrayLiteral(R"([{"jsonrpc":"2.0","method":"notifications/cancelled"},)"
                                                     R"({"jsonrpc":"2.0","method":"ping","id":null}])")}) {
        const Reply reply = exchange(port(), authorised(body));
        EXPECT_EQ(reply.statusLine, "HTTP/1.1 202 Accepted") << body.toStdString();
        EXPECT_THAT(reply.head.toStdString(), HasSubstr("Content-Length: 0"));
        EXPECT_TRUE(reply.body.isEmpty());
    }
}

TEST_F(MCPHTTPServerTest, HeadGetsTheHeadersOfGetWithoutTheBody)
{
    const Reply reply = exchange(port(), request("HEAD /mcp HTTP/1.1"));
    EXPECT_EQ(reply.statusLine, ok);
    EXPECT_THAT(reply.head.toStdString(), HasSubstr("Content-Type: application/json; charset=utf-8\r\nContent-Length: 51"));
    EXPECT_TRUE(reply.body.isEmpty());
}

TEST_F(MCPHTTPServerTest, LengthNameWithSpaceBeforeTheColonCountsAsNoBody)
{
    const Reply reply = exchange(port(), "POST /mcp HTTP/1.1\r\n" + host + bearer + "Content-Length : "
                                             + QByteArray::number(initialize.size()) + "\r\n\r\n" + initialize);
    EXPECT_EQ(reply.statusLine, ok);
    EXPECT_THAT(reply.body.toStdString(), testing::Not(HasSubstr("protocolVersion")));
}

TEST_F(MCPHTTPServerTest, RightTokenIsRefusedWhileTheServerIsSwitchedOff)
{
    FeatureSettings::setMcpEnabled(false);
    const Reply reply = exchange(port(), authorised(initialize));
    EXPECT_EQ(reply.statusLine, "HTTP/1.1 503 Error");
    EXPECT_EQ(reply.body, "mcp disabled");
}

TEST_F(MCPHTTPServerTest, RequestWithoutStoreIsRefused)
{
    server().setBridge(nullptr);
    const Reply reply = exchange(port(), authorised(initialize));
    EXPECT_EQ(reply.statusLine, "HTTP/1.1 503 Error");
    EXPECT_EQ(reply.body, "mail store not ready");
}

TEST_F(MCPHTTPServerTest, BodyArrivingInPiecesGetsOneReplyOnceComplete)
{
    const auto socket = connectTo(port());
    const QByteArray request = authorised(initialize);
    const qsizetype headEnd = request.indexOf("\r\n\r\n") + 4;
    socket->write(request.left(headEnd - 2));
    socket->flush();
    QTest::qWait(50);
    socket->write(request.mid(headEnd - 2, 10));
    socket->flush();
    QTest::qWait(50);
    EXPECT_EQ(socket->bytesAvailable(), 0);
    EXPECT_EQ(socket->state(), QAbstractSocket::ConnectedState);
    socket->write(request.mid(headEnd + 8));
    const Reply reply = readUntilClosed(*socket);
    EXPECT_EQ(reply.statusLine, ok);
    EXPECT_EQ(reply.head.count("HTTP/1.1"), 1);
    EXPECT_THAT(reply.body.toStdString(), HasSubstr(R"("id":1)"));
}

TEST_F(MCPHTTPServerTest, LimitWrittenOnTheWireIsClamped)
{
    QList<MailMessage> messages;
    for (int i = 0; i < 120; ++i) {
        MailMessage message;
        message.id = QStringLiteral("m%1").arg(i);
        message.folder = MailFolder::inbox;
        message.date = Date::fromUnixSeconds(1'700'000'000 + i);
        messages.append(message);
    }
    store.setMessages(messages);
    struct Row {
        QByteArray limit; // the JSON text of the argument; empty: none given
        qsizetype listed;
    };
    const QList<Row> rows{
        {"", 25},       {"0", 1},        {"-5", 1},        {"1000", 100}, {"12.7", 12},
        {R"("30")", 30}, {R"("abc")", 25}, {"1e30", 100},    {"99999999999999999999", 100},
        {"-99999999999999999999", 1},
    };
    for (const Row &row : rows) {
        const QByteArray arguments = row.limit.isEmpty() ? QByteArray("{}") : R"({"limit":)" + row.limit + "}";
        const Reply reply = exchange(port(), authorised(R"({"jsonrpc":"2.0","id":1,"method":"tools/call",)"
                                                        R"("params":{"name":"list_messages","arguments":)"
                                                        + arguments + "}}"));
        const QJsonObject result = QJsonDocument::fromJson(reply.body).object().value(QStringLiteral("result")).toObject();
        const QString text =
            result.value(QStringLiteral("content")).toArray().at(0).toObject().value(QStringLiteral("text")).toString();
        EXPECT_EQ(QJsonDocument::fromJson(text.toUtf8()).array().size(), row.listed) << arguments.toStdString();
    }
}

TEST_F(MCPHTTPServerTest, PeerClosingBeforeTheBodyIsCompleteGetsNoReply)
{
    const auto socket = connectTo(port());
    socket->write("POST /mcp HTTP/1.1\r\n" + host + bearer + "Content-Length: 100\r\n\r\n{\"jsonrpc\"");
    socket->disconnectFromHost();
    const Reply reply = readUntilClosed(*socket);
    EXPECT_TRUE(reply.head.isEmpty());
}

TEST_F(MCPHTTPServerTest, PeerFromAnotherLoopbackAddressIsClosedWithoutReply)
{
    const auto socket = connectTo(port(), QHostAddress(QStringLiteral("127.0.0.2")));
    socket->write(request("GET /health HTTP/1.1"));
    const Reply reply = readUntilClosed(*socket);
    EXPECT_TRUE(reply.closed);
    EXPECT_TRUE(reply.head.isEmpty());
}

// Deadlines count from the accept: a byte now and then buys no time.
TEST_F(MCPHTTPServerTest, HeaderBlockTricklingInIsClosedAtItsDeadline)
{
    TestClock clock;
    Clock::setShared(&clock);
    const auto restore = qScopeGuard([] { Clock::setShared(nullptr); });
    const auto socket = connectTo(port());
    ASSERT_TRUE(QTest::qWaitFor([&] { return clock.sleepers() == 1; }, 5000));
    for (const char byte : QByteArrayLiteral("POST /mc")) {
        socket->write(QByteArray(1, byte));
        socket->flush();
        QTest::qWait(5);
        clock.advance(std::chrono::seconds(1));
    }
    QTest::qWait(20);
    EXPECT_EQ(socket->state(), QAbstractSocket::ConnectedState);
    clock.advance(std::chrono::seconds(2));
    const Reply reply = readUntilClosed(*socket);
    EXPECT_TRUE(reply.closed);
    EXPECT_TRUE(reply.head.isEmpty());
}

TEST_F(MCPHTTPServerTest, BodyTricklingInIsClosedAtTheRequestDeadline)
{
    TestClock clock;
    Clock::setShared(&clock);
    const auto restore = qScopeGuard([] { Clock::setShared(nullptr); });
    const auto socket = connectTo(port());
    socket->write("POST /mcp HTTP/1.1\r\n" + host + bearer + "Content-Length: 1000\r\n\r\n{");
    ASSERT_TRUE(QTest::qWaitFor([&] { return clock.sleepers() == 1 && socket->bytesToWrite() == 0; }, 5000));
    QTest::qWait(50); // the server reads the header block
    clock.advance(TavixMailMCPHTTPServer::headerDeadline);
    ASSERT_TRUE(QTest::qWaitFor([&] { return clock.sleepers() == 1; }, 5000));
    for (int second = 10; second < 29; ++second) {
        socket->write(" ");
        socket->flush();
        QTest::qWait(2);
        clock.advance(std::chrono::seconds(1));
    }
    QTest::qWait(20);
    EXPECT_EQ(socket->state(), QAbstractSocket::ConnectedState);
    clock.advance(std::chrono::seconds(1));
    const Reply reply = readUntilClosed(*socket);
    EXPECT_TRUE(reply.closed);
    EXPECT_TRUE(reply.head.isEmpty());
}

// The header block is judged before any body byte is kept: a stranger's 4 MiB body is refused
// at once, however slowly it was to come.
TEST_F(MCPHTTPServerTest, RefusalArrivesBeforeTheBodyIsSent)
{
    std::vector<std::unique_ptr<QTcpSocket>> sockets;
    for (int i = 0; i < 20; ++i) {
        sockets.push_back(connectTo(port()));
        sockets.back()->write(request("POST /mcp HTTP/1.1", "Content-Length: " + QByteArray::number(MCPHTTPRequest::bodyLimit) + "\r\n")
                              + QByteArray(1000, 'x'));
    }
    for (const auto &socket : sockets) {
        const Reply reply = readUntilClosed(*socket);
        EXPECT_EQ(reply.statusLine, "HTTP/1.1 401 Unauthorized");
    }
}

// A refused client that sends its whole body still reads the reply, not a reset connection.
TEST_F(MCPHTTPServerTest, RefusedBodyIsReadAndDroppedBeforeTheConnectionCloses)
{
    const Reply reply = exchange(port(), post(QByteArray(256 * 1024, 'x'), {}));
    EXPECT_EQ(reply.statusLine, "HTTP/1.1 401 Unauthorized");
    EXPECT_EQ(reply.body, "unauthorized");
}

TEST_F(MCPHTTPServerTest, BodiesBeingReadShareABudget)
{
    const QByteArray largeHead =
        "POST /mcp HTTP/1.1\r\n" + host + bearer + "Content-Length: " + QByteArray::number(MCPHTTPRequest::bodyLimit) + "\r\n\r\n";
    std::vector<std::unique_ptr<QTcpSocket>> pending;
    for (qint64 held = 0; held + MCPHTTPRequest::bodyLimit <= TavixMailMCPHTTPServer::bodyBudget; held += MCPHTTPRequest::bodyLimit) {
        pending.push_back(connectTo(port()));
        pending.back()->write(largeHead + "{");
    }
    QTest::qWait(50);
    for (const auto &socket : pending)
        EXPECT_EQ(socket->bytesAvailable(), 0);

    const Reply busy = exchange(port(), authorised(initialize));
    EXPECT_EQ(busy.statusLine, "HTTP/1.1 503 Error");
    EXPECT_EQ(busy.body, "server busy");

    pending.front()->abort();
    pending.erase(pending.begin());
    EXPECT_TRUE(QTest::qWaitFor([&] { return exchange(port(), authorised(initialize)).statusLine == ok; }, 5000));
}

TEST_F(MCPHTTPServerTest, ConnectionBeyondTheLimitTakesThePlaceOfTheOldestIdleOne)
{
    const int limit = server().connectionLimit();
    std::vector<std::unique_ptr<QTcpSocket>> idle;
    // Connected while the server accepts on this same thread, one after another.
    for (int i = 0; i < limit; ++i) {
        idle.push_back(std::make_unique<QTcpSocket>());
        idle.back()->connectToHost(QHostAddress::LocalHost, port());
        ASSERT_TRUE(QTest::qWaitFor([&] { return server().openConnections() == i + 1; }, 5000)) << i;
    }

    const Reply reply = exchange(port(), request("GET /health HTTP/1.1"));
    EXPECT_EQ(reply.statusLine, ok);
    EXPECT_TRUE(QTest::qWaitFor([&] { return idle.front()->state() == QAbstractSocket::UnconnectedState; }, 5000));
    EXPECT_EQ(idle.back()->state(), QAbstractSocket::ConnectedState);
    EXPECT_LE(server().openConnections(), limit);
}

// A burst of clients past the limit, while every place is held by a connection that sends nothing:
// each newcomer is answered, none is closed unanswered, and a connection that gave its place up
// was told so.
TEST_F(MCPHTTPServerTest, ABurstPastTheLimitIsAnsweredAndNoConnectionIsClosedUnanswered)
{
    const int limit = server().connectionLimit();
    std::vector<std::unique_ptr<QTcpSocket>> silent;
    for (int i = 0; i < limit; ++i) {
        silent.push_back(std::make_unique<QTcpSocket>());
        silent.back()->connectToHost(QHostAddress::LocalHost, port());
        ASSERT_TRUE(QTest::qWaitFor([&] { return server().openConnections() == i + 1; }, 5000)) << i;
    }
    std::vector<std::unique_ptr<QTcpSocket>> burst;
    for (int i = 0; i < 3 * limit; ++i) {
        burst.push_back(std::make_unique<QTcpSocket>());
        burst.back()->connectToHost(QHostAddress::LocalHost, port());
        burst.back()->write(request("GET /health HTTP/1.1"));
    }
    const auto closed = [](const std::unique_ptr<QTcpSocket> &socket) {
        return socket->state() == QAbstractSocket::UnconnectedState;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return std::all_of(burst.begin(), burst.end(), closed); }, 20000));
    for (const auto &socket : burst)
        EXPECT_TRUE(socket->readAll().startsWith(QByteArray(ok + "\r\n")));
    int turnedAway = 0;
    for (const auto &socket : silent) {
        if (!closed(socket))
            continue;
        const QByteArray reply = socket->readAll();
        EXPECT_TRUE(reply.startsWith("HTTP/1.1 503 Error\r\n")) << reply.toStdString();
        EXPECT_TRUE(reply.endsWith("server busy")) << reply.toStdString();
        ++turnedAway;
    }
    EXPECT_GE(turnedAway, 1);
    EXPECT_LE(server().openConnections(), limit);
}

TEST(MCPHTTPServerLimits, ConnectionLimitLeavesMostDescriptorsToTheRestOfTheProgram)
{
    EXPECT_EQ(TavixMailMCPHTTPServer::connectionLimitFor(1024), 64);
    EXPECT_EQ(TavixMailMCPHTTPServer::connectionLimitFor(20000), 64);
    EXPECT_EQ(TavixMailMCPHTTPServer::connectionLimitFor(256), 32);
    EXPECT_EQ(TavixMailMCPHTTPServer::connectionLimitFor(16), 4);
}

// While one batch runs, other requests are served between its calls.
TEST_F(MCPHTTPServerTest, BatchLeavesTheMainThreadToOtherRequestsBetweenItsCalls)
{
    QList<MailMessage> messages;
    for (int i = 0; i < 3000; ++i) {
        MailMessage message;
        message.id = QStringLiteral("m%1").arg(i);
        message.folder = MailFolder::inbox;
        message.subject = QStringLiteral("Subject %1").arg(i);
        message.date = Date::fromUnixSeconds(1'700'000'000 + i);
        messages.append(message);
    }
    store.setMessages(messages);
    QByteArray batch = "[";
    for (int i = 0; i < TavixMailMCPHandler::batchLimit; ++i)
        batch += (i ? "," : "") + QByteArray(R"({"jsonrpc":"2.0","id":)") + QByteArray::number(i)
               + R"(,"method":"tools/call","params":{"name":"list_messages","arguments":{"limit":100}}})";
    batch += "]";

    const auto batchSocket = connectTo(port());
    batchSocket->write(authorised(batch));
    ASSERT_TRUE(batchSocket->waitForBytesWritten(5000));
    QTest::qWait(20);
    const auto healthSocket = connectTo(port());
    healthSocket->write(request("GET /health HTTP/1.1"));
    QByteArray batchBytes;
    QByteArray healthBytes;
    bool healthFirst = false;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            batchBytes += batchSocket->readAll();
            healthBytes += healthSocket->readAll();
            if (healthSocket->state() == QAbstractSocket::UnconnectedState && batchBytes.isEmpty())
                healthFirst = true;
            return batchSocket->state() == QAbstractSocket::UnconnectedState
                && healthSocket->state() == QAbstractSocket::UnconnectedState;
        },
        60000));
    EXPECT_TRUE(healthBytes.startsWith(ok));
    EXPECT_TRUE(batchBytes.startsWith(ok));
    EXPECT_TRUE(healthFirst);
}

// A wrong token costs what /health costs: the token is held in memory, read once at start.
TEST_F(MCPHTTPServerTest, RequestsNeverReadTheKeychain)
{
    int reads = 0;
    server().stop();
    FeatureSettings::setSecretStoreForTests(FeatureSettings::SecretStore{
        [&reads](const QString &) -> std::optional<QString> {
            ++reads;
            return mcpTestToken;
        },
        [](const QString &, const QString &) {}});
    server().start();
    EXPECT_EQ(reads, 1);
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(exchange(port(), post(initialize, "Authorization: Bearer wrong\r\n")).statusLine, "HTTP/1.1 401 Unauthorized");
        EXPECT_EQ(exchange(port(), authorised(initialize)).statusLine, ok);
    }
    EXPECT_EQ(reads, 1);
}

// Clients find the server through the discovery file, which names the port it holds and exists
// only while it listens.
TEST_F(MCPHTTPServerTest, DiscoveryFileNamesTheHeldPortWhileListening)
{
    const QString file = TavixMailMCP::discoveryFilePath();
    const TavixMailMCP::DiscoveryRead read = TavixMailMCP::readDiscoveryFile(file);
    ASSERT_EQ(read.state, TavixMailMCP::DiscoveryRead::State::found);
    EXPECT_EQ(read.discovery.url, url());
    EXPECT_EQ(read.discovery.token, mcpTestToken);

    server().stop();
    EXPECT_FALSE(QFileInfo::exists(file));
}

// A port someone else holds: no discovery file sends clients, and their token, there.
TEST_F(MCPHTTPServerTest, TakenPortWritesNoDiscoveryFile)
{
    QTcpServer squatter;
    ASSERT_TRUE(squatter.listen(QHostAddress::LocalHost, 0));
    server().stop();
    ASSERT_FALSE(QFileInfo::exists(TavixMailMCP::discoveryFilePath()));
    server().setPort(squatter.serverPort());
    server().start();
    EXPECT_FALSE(server().isStarted());
    EXPECT_FALSE(QFileInfo::exists(TavixMailMCP::discoveryFilePath()));
}

// A killed run left its discovery file, naming the port and the real token; the port is someone
// else's now. The file goes, so no client sends the token there on its word.
TEST_F(MCPHTTPServerTest, TakenPortRemovesTheFileAKilledRunLeft)
{
    QTcpServer squatter;
    ASSERT_TRUE(squatter.listen(QHostAddress::LocalHost, 0));
    server().stop();
    const qint64 endedPid = endedProcessId();
    ASSERT_GT(endedPid, 0);
    AppSupport::writeProtected(TavixMailMCP::discoveryFileContent(mcpTestToken, QCoreApplication::applicationFilePath(),
                                                                  squatter.serverPort(), endedPid),
                               TavixMailMCP::discoveryFilePath());
    server().setPort(squatter.serverPort());
    server().start();
    EXPECT_FALSE(server().isStarted());
    EXPECT_FALSE(QFileInfo::exists(TavixMailMCP::discoveryFilePath()));
}

// A keychain that cannot be read gives no token: the server refuses every client, writes no
// discovery file and says why.
TEST_F(MCPHTTPServerTest, UnreadableKeychainLeavesTheServerWithoutToken)
{
    server().stop();
    FeatureSettings::setSecretStoreForTests(FeatureSettings::SecretStore{
        [](const QString &) -> std::optional<QString> { return mcpTestToken; }, [](const QString &, const QString &) {},
        []() -> std::optional<QString> { return QStringLiteral("the system keychain is locked"); }});
    server().start();
    ASSERT_TRUE(server().isStarted());
    EXPECT_THAT(server().tokenProblem().value_or(QString()).toStdString(), HasSubstr("the system keychain is locked"));
    EXPECT_FALSE(QFileInfo::exists(TavixMailMCP::discoveryFilePath()));
    const Reply reply = exchange(port(), authorised(initialize));
    EXPECT_EQ(reply.statusLine, "HTTP/1.1 503 Error");
    EXPECT_EQ(reply.body, "mcp token unavailable");
    EXPECT_EQ(exchange(port(), request("GET /health HTTP/1.1")).statusLine, ok);
}

TEST_F(MCPHTTPServerTest, TakenPortIsReportedAndNothingListens)
{
    QTcpServer holder;
    ASSERT_TRUE(holder.listen(QHostAddress::LocalHost, 0));
    QSignalSpy changes(&server(), &TavixMailMCPHTTPServer::stateChanged);
    server().setPort(holder.serverPort());
    server().start();
    EXPECT_FALSE(server().isStarted());
    ASSERT_TRUE(server().startProblem().has_value());
    EXPECT_FALSE(server().startProblem()->isEmpty());
    EXPECT_GE(changes.count(), 1);

    server().setPort(0);
    server().start();
    EXPECT_TRUE(server().isStarted());
    EXPECT_FALSE(server().startProblem().has_value());
}

// The log names the port actually bound, which is not the usual one when that was asked for.
TEST_F(MCPHTTPServerTest, TheStartLogNamesThePortItListensOn)
{
    static QStringList messages;
    messages.clear();
    server().stop();
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext &, const QString &message) { messages.append(message); });
    const auto restore = qScopeGuard([previous] { qInstallMessageHandler(previous); });
    server().start();
    ASSERT_TRUE(server().isStarted());
    EXPECT_THAT(messages.join(u'\n').toStdString(),
                testing::HasSubstr(QStringLiteral("http://127.0.0.1:%1/mcp").arg(port()).toStdString()));
}

TEST_F(MCPHTTPServerTest, StoppedServerRefusesNewConnections)
{
    const quint16 was = port();
    server().stop();
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, was);
    EXPECT_FALSE(socket.waitForConnected(2000));
}

} // namespace

} // namespace mcphttp_server_test
