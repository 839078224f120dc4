/*
 * Drives the HTTP server over real loopback sockets and checks the raw bytes it returns. Requests
 * are assembled as text, sent through `exchange` or a hand-held socket, and read back until the
 * server closes, since a connection carries one reply. A parameterised table covers routing,
 * authorisation, host and origin checks and size limits. The remaining tests cover state that one
 * request cannot show: split input, timeouts, the on/off switch, and starting and stopping. The
 * fixture supplies the server, its port and the mail store.
 */
#include "services/TavixMailMCPHTTPServer.h"

#include "MCPTestServer.h"

#include "platform/Clock.h"
#include "services/MCPHTTPRequest.h"

#include <gmock/gmock.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <ostream>

namespace mcphttp_server_test {

using namespace tavix;
using namespace tavix::test;
using testing::HasSubstr;

namespace {

const QByteArray initialize = QByteArrayLiteral(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})");

// `headers` must be empty or end in CRLF, because the length header is appended directly to it.
// The length is taken from the body itself, so tests that need a false length write their request
// by hand.
QByteArray post(const QByteArray &body, const QByteArray &headers)
{
    return "POST /mcp HTTP/1.1\r\n" + headers + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// Carries the valid token, so a refusal of such a request must have another cause. `moreHeaders`
// follows the same CRLF rule as in `post`.
QByteArray authorised(const QByteArray &body, const QByteArray &moreHeaders = {})
{
    return post(body, "Authorization: Bearer " + mcpTestToken.toUtf8() + "\r\n" + moreHeaders);
}

struct Reply {
    QByteArray statusLine;
    QByteArray head;
    QByteArray body;
    // Stays false when the wait ran out, which separates a server that kept the connection open
    // from one that closed it without a word.
    bool closed = false;
};

// A connected socket to the server; the test writes and reads it.
std::unique_ptr<QTcpSocket> connectTo(quint16 port, const QHostAddress &from = QHostAddress())
{
    auto socket = std::make_unique<QTcpSocket>();
    // Binding before connecting fixes the source address the server sees; without it the system
    // picks one.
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
    // The wait runs the event loop, so sockets and timers of this thread keep working while the
    // test waits for the close.
    const bool closed = QTest::qWaitFor(
        [&] {
            bytes += socket.readAll();
            return socket.state() == QAbstractSocket::UnconnectedState;
        },
        10000);
    // Picks up bytes that arrived together with the close, after the last read inside the wait.
    bytes += socket.readAll();
    Reply reply;
    reply.closed = closed;
    // Without a blank line everything counts as head. A connection closed without a reply
    // therefore gives an empty head, which is what the tests for silent closing look at.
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

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of `Case`.
// Failures then show the case name instead of a dump of the object's bytes.
void PrintTo(const Case &c, std::ostream *out)
{
    *out << c.name;
}

class MCPHTTPServerTest : public MCPServerFixture {};

// Uses `WithParamInterface` because the fixture already brings in `testing::Test`; `TestWithParam`
// would add that base a second time.
class MCPHTTPRouting : public MCPServerFixture, public testing::WithParamInterface<Case> {};

TEST_P(MCPHTTPRouting, AnswersEachRequestOnceAndCloses)
{
    const Reply reply = exchange(port(), GetParam().request);
    EXPECT_TRUE(reply.closed);
    EXPECT_EQ(reply.statusLine, GetParam().statusLine);
    // An empty expected body matches any text, so the rows for 400 and 413 pin down the status
    // line but not the wording.
    EXPECT_THAT(reply.body.toStdString(), HasSubstr(GetParam().body.toStdString()));
    // Compares the announced length with the bytes received, which catches a length counted in
    // characters or a body cut short.
    EXPECT_THAT(reply.head.toStdString(), HasSubstr("Content-Length: " + std::to_string(reply.body.size())));
    EXPECT_THAT(reply.head.toStdString(), HasSubstr("Connection: close"));
}

const QByteArray ok = "HTTP/1.1 200 OK";
const QByteArray infoBody = R"({"name":"tavix-mail","transport":"streamable-http"})";

// Health and information need no token, while posting to `/mcp` does. The `Bearer` scheme is
// case-sensitive, header names are not. A present Host must name the loopback, with or without a
// port, and a present Origin must too, so `null` is refused even with the right token. The two 413
// rows never finish their request: the body row only announces `bodyLimit + 1` bytes, and the
// header row lacks the closing blank line, so the server has to refuse before the input is
// complete. Id 9007199254740993 is 2^53 + 1, which a double would round to 9007199254740992.
INSTANTIATE_TEST_SUITE_P(
    Requests, MCPHTTPRouting,
    testing::Values(
        Case{"HealthWithoutToken", "GET /health HTTP/1.1\r\n\r\n", ok, R"({"ok":true})"},
        Case{"HealthByPOST", "POST /mcp/health HTTP/1.1\r\n\r\n", ok, R"({"ok":true})"},
        Case{"Information", "GET /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", ok, infoBody},
        Case{"InformationAtRoot", "GET / HTTP/1.1\r\n\r\n", ok, infoBody},
        Case{"OtherPath", "GET /other HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found", "not found"},
        Case{"QueryStringIsPartOfThePath", "GET /mcp?x=1 HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found", "not found"},
        Case{"OtherMethod", "PUT /mcp HTTP/1.1\r\n\r\n", "HTTP/1.1 405 Error", "method not allowed"},
        Case{"NoToken", post(initialize, {}), "HTTP/1.1 401 Unauthorized", "unauthorized"},
        Case{"LowerCaseScheme", post(initialize, "Authorization: bearer " + mcpTestToken.toUtf8() + "\r\n"),
             "HTTP/1.1 401 Unauthorized", "unauthorized"},
        Case{"OtherToken", post(initialize, "Authorization: Bearer nope\r\n"), "HTTP/1.1 401 Unauthorized", "unauthorized"},
        Case{"TokenPrefix", post(initialize, "Authorization: Bearer " + mcpTestToken.left(10).toUtf8() + "\r\n"),
             "HTTP/1.1 401 Unauthorized", "unauthorized"},
        Case{"HeaderNameInCapitals", post(initialize, "AUTHORIZATION: Bearer " + mcpTestToken.toUtf8() + "\r\n"), ok,
             "2024-11-05"},
        Case{"LoopbackHostWithPort", authorised(initialize, "Host: localhost:17832\r\n"), ok, "2024-11-05"},
        Case{"IPv6LoopbackHost", authorised(initialize, "Host: [::1]:17832\r\nOrigin: http://127.0.0.1:3000\r\n"), ok,
             "2024-11-05"},
        Case{"ReboundHostName", authorised(initialize, "Host: attacker.example:17832\r\n"), "HTTP/1.1 403 Error", "forbidden"},
        Case{"ForeignOrigin", authorised(initialize, "Host: 127.0.0.1\r\nOrigin: https://attacker.example\r\n"),
             "HTTP/1.1 403 Error", "forbidden"},
        Case{"OpaqueOrigin", authorised(initialize, "Origin: null\r\n"), "HTTP/1.1 403 Error", "forbidden"},
        Case{"Notification", authorised(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"), ok, "{}"},
        Case{"BytesPastTheLengthAreIgnored", authorised(initialize).append("GARBAGE\r\n\r\n"), ok, "2024-11-05"},
        Case{"BatchAnsweredInOrder",
             authorised(R"([{"jsonrpc":"2.0","id":2,"method":"ping"},{"jsonrpc":"2.0","method":"notifications/initialized"},)"
                        R"({"jsonrpc":"2.0","id":1,"method":"ping"}])"),
             ok, R"([{"jsonrpc":"2.0","id":2,"result":{}},{"jsonrpc":"2.0","id":1,"result":{}}])"},
        Case{"IdPastDoublePrecisionEchoedExactly", authorised(R"({"jsonrpc":"2.0","id":9007199254740993,"method":"ping"})"),
             ok, R"({"jsonrpc":"2.0","id":9007199254740993,"result":{}})"},
        Case{"NegativeLength", "POST /mcp HTTP/1.1\r\nContent-Length: -1\r\n\r\n", "HTTP/1.1 400 Error", ""},
        Case{"LengthNotANumber", "POST /mcp HTTP/1.1\r\nContent-Length: 12abc\r\n\r\n", "HTTP/1.1 400 Error", ""},
        Case{"BodyOverTheLimit",
             "POST /mcp HTTP/1.1\r\nContent-Length: " + QByteArray::number(MCPHTTPRequest::bodyLimit + 1) + "\r\n\r\n",
             "HTTP/1.1 413 Error", ""},
        Case{"HeaderBlockOverTheLimit",
             "POST /mcp HTTP/1.1\r\nX-Filler: " + QByteArray(MCPHTTPRequest::headerLimit, 'x') + "\r\n",
             "HTTP/1.1 413 Error", ""}),
    [](const testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

TEST_F(MCPHTTPServerTest, HeadGetsTheHeadersOfGetWithoutTheBody)
{
    const Reply reply = exchange(port(), "HEAD /mcp HTTP/1.1\r\n\r\n");
    EXPECT_EQ(reply.statusLine, ok);
    // 51 is the byte count of `infoBody`: the header announces the length GET would send although
    // no body follows.
    EXPECT_THAT(reply.head.toStdString(), HasSubstr("Content-Type: application/json; charset=utf-8\r\nContent-Length: 51"));
    EXPECT_TRUE(reply.body.isEmpty());
}

// A blank before the colon makes this a different header name, so the length is taken as zero and
// the `initialize` text after the head is not read as a body. The status is still 200, but the
// answer has no `protocolVersion`.
TEST_F(MCPHTTPServerTest, LengthNameWithSpaceBeforeTheColonCountsAsNoBody)
{
    const Reply reply = exchange(port(), "POST /mcp HTTP/1.1\r\nAuthorization: Bearer " + mcpTestToken.toUtf8()
                                             + "\r\nContent-Length : " + QByteArray::number(initialize.size()) + "\r\n\r\n"
                                             + initialize);
    EXPECT_EQ(reply.statusLine, ok);
    EXPECT_THAT(reply.body.toStdString(), testing::Not(HasSubstr("protocolVersion")));
}

TEST_F(MCPHTTPServerTest, RightTokenIsRefusedWhileTheServerIsSwitchedOff)
{
    // The server is already listening here, so the switch has to be read for each request and not
    // just at start.
    FeatureSettings::setMcpEnabled(false);
    const Reply reply = exchange(port(), authorised(initialize));
    EXPECT_EQ(reply.statusLine, "HTTP/1.1 503 Error");
    EXPECT_EQ(reply.body, "mcp disabled");
}

TEST_F(MCPHTTPServerTest, RequestWithoutStoreIsRefused)
{
    // The store is taken away from a running server; the request passes authorisation and is then
    // refused with 503 instead of reaching a tool.
    server().setStore(nullptr);
    const Reply reply = exchange(port(), authorised(initialize));
    EXPECT_EQ(reply.statusLine, "HTTP/1.1 503 Error");
    EXPECT_EQ(reply.body, "mail store not ready");
}

TEST_F(MCPHTTPServerTest, BodyArrivingInPiecesGetsOneReplyOnceComplete)
{
    const auto socket = connectTo(port());
    const QByteArray request = authorised(initialize);
    // Index of the first body byte. The first piece ends 2 bytes before it, in the middle of the
    // blank line; the second takes those 2 bytes and 8 of the body; the third starts at `headEnd +
    // 8`.
    const qsizetype headEnd = request.indexOf("\r\n\r\n") + 4;
    socket->write(request.left(headEnd - 2));
    socket->flush();
    QTest::qWait(50);
    socket->write(request.mid(headEnd - 2, 10));
    socket->flush();
    QTest::qWait(50);
    // After two pieces the head is complete but the body is not, so the server must neither answer
    // nor close yet.
    EXPECT_EQ(socket->bytesAvailable(), 0);
    EXPECT_EQ(socket->state(), QAbstractSocket::ConnectedState);
    socket->write(request.mid(headEnd + 8));
    const Reply reply = readUntilClosed(*socket);
    EXPECT_EQ(reply.statusLine, ok);
    // A second status line would mean that a later piece had been taken for another request.
    EXPECT_EQ(reply.head.count("HTTP/1.1"), 1);
    EXPECT_THAT(reply.body.toStdString(), HasSubstr(R"("id":1)"));
}

// The limit is held between 1 and 100, with 25 when it is missing or not numeric. Fractions are
// cut, 12.7 to 12, and a numeric string such as `"30"` counts as its number.
TEST_F(MCPHTTPServerTest, LimitWrittenOnTheWireIsClamped)
{
    QList<MailMessage> messages;
    // 120 messages are more than the cap of 100, so a result of 100 comes from the clamp and not
    // from running out of messages.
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
        // The limit is pasted in as raw JSON text. Building it through a number type would already
        // have changed values such as 99999999999999999999, which exceeds 64 bits.
        const QByteArray arguments = row.limit.isEmpty() ? QByteArray("{}") : R"({"limit":)" + row.limit + "}";
        const Reply reply = exchange(port(), authorised(R"({"jsonrpc":"2.0","id":1,"method":"tools/call",)"
                                                        R"("params":{"name":"list_messages","arguments":)"
                                                        + arguments + "}}"));
        // The tool's answer is JSON inside a JSON string, so it is parsed twice: first the
        // envelope, then the `text` of its first content item.
        const QJsonObject result = QJsonDocument::fromJson(reply.body).object().value(QStringLiteral("result")).toObject();
        const QString text =
            result.value(QStringLiteral("content")).toArray().at(0).toObject().value(QStringLiteral("text")).toString();
        EXPECT_EQ(QJsonDocument::fromJson(text.toUtf8()).array().size(), row.listed) << arguments.toStdString();
    }
}

TEST_F(MCPHTTPServerTest, PeerClosingBeforeTheBodyIsCompleteGetsNoReply)
{
    const auto socket = connectTo(port());
    // Announces 100 bytes and sends 10, so the request can never become complete.
    socket->write("POST /mcp HTTP/1.1\r\nContent-Length: 100\r\n\r\n{\"jsonrpc\"");
    // Qt writes out pending data before it closes the connection, so the server does receive the
    // partial request.
    socket->disconnectFromHost();
    const Reply reply = readUntilClosed(*socket);
    EXPECT_TRUE(reply.head.isEmpty());
}

TEST_F(MCPHTTPServerTest, PeerFromAnotherLoopbackAddressIsClosedWithoutReply)
{
    const auto socket = connectTo(port(), QHostAddress(QStringLiteral("127.0.0.2")));
    // The health path answers without a token, so the missing reply can only be due to the peer's
    // address.
    socket->write("GET /health HTTP/1.1\r\n\r\n");
    const Reply reply = readUntilClosed(*socket);
    EXPECT_TRUE(reply.closed);
    EXPECT_TRUE(reply.head.isEmpty());
}

TEST_F(MCPHTTPServerTest, IdleConnectionIsClosedAfterThirtySeconds)
{
    // Declared before the guard, so it is destroyed after it: the shared clock is reset while this
    // one still exists.
    TestClock clock;
    Clock::setShared(&clock);
    const auto restore = qScopeGuard([] { Clock::setShared(nullptr); });
    // Nothing is written: a byte would count as activity and move the limit on.
    const auto socket = connectTo(port());
    // The server must be sleeping on the clock before time moves; an earlier `advance` would pass
    // before the limit began to count.
    ASSERT_TRUE(QTest::qWaitFor([&] { return clock.sleepers() == 1; }, 5000));
    clock.advance(std::chrono::seconds(29));
    // Gives the event loop time to carry out a wrong early close, which would otherwise go
    // unnoticed at 29 seconds.
    QTest::qWait(20);
    EXPECT_EQ(socket->state(), QAbstractSocket::ConnectedState);
    clock.advance(std::chrono::seconds(1));
    const Reply reply = readUntilClosed(*socket);
    EXPECT_TRUE(reply.closed);
    EXPECT_TRUE(reply.head.isEmpty());
}

TEST_F(MCPHTTPServerTest, TakenPortIsReportedAndNothingListens)
{
    QTcpServer holder;
    // Port 0 lets the system choose a free port, which this socket then keeps occupied for the
    // failed start.
    ASSERT_TRUE(holder.listen(QHostAddress::LocalHost, 0));
    QSignalSpy changes(&server(), &TavixMailMCPHTTPServer::stateChanged);
    server().setPort(holder.serverPort());
    server().start();
    EXPECT_FALSE(server().isStarted());
    ASSERT_TRUE(server().startProblem().has_value());
    EXPECT_FALSE(server().startProblem()->isEmpty());
    EXPECT_GE(changes.count(), 1);

    // A later start on a free port must succeed and clear the stored problem, so a failure does
    // not stick.
    server().setPort(0);
    server().start();
    EXPECT_TRUE(server().isStarted());
    EXPECT_FALSE(server().startProblem().has_value());
}

// The log names the port actually bound, which is not the usual one when that was asked for.
TEST_F(MCPHTTPServerTest, TheStartLogNamesThePortItListensOn)
{
    // Static because a Qt message handler is a plain function pointer and its lambda cannot
    // capture. It is cleared since its content would survive a repeated run in the same process.
    static QStringList messages;
    messages.clear();
    // The server is stopped first, so that the start below binds again and writes its log line
    // while the handler is installed.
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
    // The port is read while the server still listens; after `stop` there may be no bound port
    // left to ask for.
    const quint16 was = port();
    server().stop();
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, was);
    EXPECT_FALSE(socket.waitForConnected(2000));
}

} // namespace

} // namespace mcphttp_server_test
