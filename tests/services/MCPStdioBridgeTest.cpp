/*
 * Checks the bridge that reads JSON-RPC messages from a byte stream, posts them to the HTTP
 * endpoint and writes the answers as lines. Framing is tested alone on a buffer, as is the check
 * that decides which URLs may receive the token. The bridge as a whole then runs against the
 * fixture's live server with scripted input, and `BridgeRun` collects what it writes. Endpoint
 * failures have to turn into JSON-RPC errors, so that a client waiting for an id gets its answer.
 */
#include "services/TavixMailMCPStdio.h"

#include "MCPTestServer.h"

#include <gmock/gmock.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>

#include <ostream>

namespace mcp_stdio_bridge_test {

using namespace tavix;
using namespace tavix::test;
using testing::ElementsAre;
using testing::HasSubstr;

namespace {

struct Framing {
    const char *name;
    QByteArray input;
    QList<QByteArray> messages;
    // What must remain in the buffer once no complete message is left, ready for the next read to
    // be appended.
    QByteArray left;
};

// Makes GoogleTest print the case name on failure; it has to share the namespace of `Framing` to
// be found.
void PrintTo(const Framing &framing, std::ostream *out)
{
    *out << framing.name;
}

class MCPStdioFraming : public testing::TestWithParam<Framing> {};

TEST_P(MCPStdioFraming, TakesEveryCompleteMessageAndKeepsTheRest)
{
    QByteArray buffer = GetParam().input;
    QList<QByteArray> messages;
    // Each call removes the message it returns from `buffer`, and no value means that more input
    // is needed. An empty message is still a value, so the loop does not stop at one.
    while (std::optional<QByteArray> message = TavixMailMCPStdio::extractMessage(buffer))
        messages.append(*message);
    EXPECT_EQ(messages, GetParam().messages);
    EXPECT_EQ(buffer, GetParam().left);
}

// `{"id":1}` is 8 bytes, the length used in the framed cases. An incomplete body leaves its header
// in the buffer too, so the next attempt can read the length again. A header block without a
// length is split into lines. Length -4 counts as 0: it gives an empty message, and the text after
// the header is then read as a line.
INSTANTIATE_TEST_SUITE_P(
    Inputs, MCPStdioFraming,
    testing::Values(
        Framing{"LinesWithCRLFAndBlankLines", "{\"id\":1}\r\n\r\n\n{\"id\":2}\n", {"{\"id\":1}", "{\"id\":2}"}, ""},
        Framing{"IncompleteLineWaits", "{\"id\":1}\n{\"id\"", {"{\"id\":1}"}, "{\"id\""},
        Framing{"HeaderFramed", "Content-Length: 8\r\nContent-Type: application/json\r\n\r\n{\"id\":1}{\"id\"",
                {"{\"id\":1}"}, "{\"id\""},
        Framing{"LengthNameInCapitals", "CONTENT-LENGTH: 8\r\n\r\n{\"id\":1}", {"{\"id\":1}"}, ""},
        Framing{"BodyStillOnItsWay", "Content-Length: 20\r\n\r\n{\"id\":1}", {}, "Content-Length: 20\r\n\r\n{\"id\":1}"},
        Framing{"HeaderBlockWithoutALengthIsLines", "a: b\r\n\r\n{\"id\":1}\n", {"a: b", "{\"id\":1}"}, ""},
        Framing{"NegativeLengthFramesAnEmptyMessage", "Content-Length: -4\r\n\r\n{\"id\":1}\n", {"", "{\"id\":1}"}, ""},
        Framing{"LineThenHeaderFramedInOneRead", "{\"id\":1}\nContent-Length: 8\r\n\r\n{\"id\":2}",
                {"{\"id\":1}", "{\"id\":2}"}, ""}),
    [](const testing::TestParamInfo<Framing> &info) { return std::string(info.param.name); });

TEST(MCPStdioEndpoint, SendsTheTokenOnlyOverHTTPSOrToThisComputer)
{
    for (const char *usable : {"http://127.0.0.1:17832/mcp", "http://localhost/mcp", "http://[::1]:9/mcp", "https://mail.example/mcp"})
        EXPECT_EQ(TavixMailMCPStdio::endpointProblem(QLatin1String(usable)), std::nullopt) << usable;
    for (const char *invalid : {"", "not a url", "http://"})
        EXPECT_EQ(TavixMailMCPStdio::endpointProblem(QLatin1String(invalid)), "tavix-mail-mcp: invalid MCP URL\n") << invalid;
    for (const char *refused : {"http://mail.example/mcp", "http://127.0.0.2:17832/mcp", "ftp://127.0.0.1/mcp"}) {
        const auto problem = TavixMailMCPStdio::endpointProblem(QLatin1String(refused));
        ASSERT_TRUE(problem.has_value()) << refused;
        EXPECT_THAT(problem->toStdString(), HasSubstr("must use https")) << refused;
    }
}

// The bridge's core over scripted input, collecting what it writes.
struct BridgeRun {
    // Each entry is what one read returns. An empty array signals the end of input, so a script
    // must not contain an empty chunk before its last one.
    QList<QByteArray> chunks;
    QByteArray out;
    QByteArray err;
    // Set by the token callback, so a test can tell whether the token was asked for at all.
    bool tokenRead = false;

    // The callbacks capture `this` and write to its members, so the object must stay in place
    // until the call returns. The return value is the bridge's exit code.
    int run(const QString &url, const QString &token)
    {
        const TavixMailMCPStdio::Streams streams{[this] { return chunks.isEmpty() ? QByteArray() : chunks.takeFirst(); },
                                                 [this](const QByteArray &bytes) { out += bytes; },
                                                 [this](const QByteArray &bytes) { err += bytes; }};
        return TavixMailMCPStdio::run(
            url,
            [this, token] {
                tokenRead = true;
                return token;
            },
            streams);
    }
    QList<QJsonObject> answers() const
    {
        QList<QJsonObject> objects;
        for (const QByteArray &line : out.split('\n')) {
            // Splitting after the final line break yields one empty piece, which is not an answer.
            if (!line.isEmpty())
                objects.append(QJsonDocument::fromJson(line).object());
        }
        return objects;
    }
};

// A null, missing or non-numeric id becomes -1, so it stands out from the positive ids used in the
// scripts.
QList<int> idsOf(const QList<QJsonObject> &answers)
{
    QList<int> ids;
    for (const QJsonObject &answer : answers)
        ids.append(answer.value(QStringLiteral("id")).toInt(-1));
    return ids;
}

QString errorOf(const QJsonObject &answer)
{
    return answer.value(QStringLiteral("error")).toObject().value(QStringLiteral("message")).toString();
}

class MCPStdioBridge : public MCPServerFixture {};

TEST_F(MCPStdioBridge, RelaysRequestsInOrderAndNothingForNotifications)
{
    BridgeRun bridge;
    // The chunk borders are placed badly on purpose. Request 2 is split inside its method name,
    // and request 3 has its header in one chunk and its 46-byte body in the next. The trailing
    // `{"half` never becomes complete and must end the run without an answer or an error.
    bridge.chunks = {R"({"jsonrpc":"2.0","id":1,"method":"initialize"})" "\n"
                     R"({"jsonrpc":"2.0","method":"notifications/initialized"})" "\r\n"
                     R"({"jsonrpc":"2.0","id":2,"method":"tools/)",
                     "list\"}\nContent-Length: 46\r\n\r\n",
                     R"({"jsonrpc":"2.0","id":3,"method":"tools/list"})" "{\"half"};
    EXPECT_EQ(bridge.run(url(), mcpTestToken), 0);
    EXPECT_TRUE(bridge.err.isEmpty());
    // Three line breaks for three answers: request 3 came with a length header, yet its answer is
    // written as a line as well.
    EXPECT_EQ(bridge.out.count('\n'), 3);
    const QList<QJsonObject> answers = bridge.answers();
    EXPECT_THAT(idsOf(answers), ElementsAre(1, 2, 3));
    EXPECT_TRUE(answers.at(1).value(QStringLiteral("result")).toObject().contains(QStringLiteral("tools")));
}

TEST_F(MCPStdioBridge, EndpointFailuresBecomeErrorAnswersWithTheRequestId)
{
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const QString closedURL = QStringLiteral("http://127.0.0.1:%1/mcp").arg(closed.serverPort());
    // Listening and closing again yields a port number that was free a moment ago, so connecting
    // to it is refused.
    closed.close();
    // Every run sends the notification along with the request. The number of answers then shows
    // that a failed notification stays silent.
    const QByteArray request = R"({"jsonrpc":"2.0","id":7,"method":"tools/list"})" "\n"
                               R"({"jsonrpc":"2.0","method":"notifications/initialized"})" "\n";

    BridgeRun notRunning;
    notRunning.chunks = {request, "[1,2]\n"};
    // An unreachable endpoint does not end the bridge: it answers each message and returns 0 when
    // the input ends.
    EXPECT_EQ(notRunning.run(closedURL, mcpTestToken), 0);
    QList<QJsonObject> answers = notRunning.answers();
    ASSERT_EQ(answers.size(), 2);
    EXPECT_EQ(answers.at(0).value(QStringLiteral("id")).toInt(), 7);
    EXPECT_EQ(answers.at(0).value(QStringLiteral("error")).toObject().value(QStringLiteral("code")).toInt(), -32000);
    EXPECT_FALSE(errorOf(answers.at(0)).isEmpty());
    // A batch has no single id of its own, so its error carries a null one.
    EXPECT_TRUE(answers.at(1).value(QStringLiteral("id")).isNull());

    BridgeRun wrongToken;
    wrongToken.chunks = {request};
    // The empty token leads to the server's 401, which the bridge reports as its own advice text
    // under the request's id.
    EXPECT_EQ(wrongToken.run(url(), QString()), 0);
    answers = wrongToken.answers();
    ASSERT_EQ(answers.size(), 1);
    EXPECT_EQ(errorOf(answers.at(0)),
              QStringLiteral("Unauthorized — check the MCP token and that Tavix Mail is running with MCP enabled."));

    // Comes last because it changes the running server for the rest of the test; the earlier part
    // needs a 401, not a 503.
    FeatureSettings::setMcpEnabled(false);
    BridgeRun switchedOff;
    switchedOff.chunks = {request};
    EXPECT_EQ(switchedOff.run(url(), mcpTestToken), 0);
    answers = switchedOff.answers();
    ASSERT_EQ(answers.size(), 1);
    EXPECT_EQ(errorOf(answers.at(0)),
              QStringLiteral("Tavix Mail MCP HTTP 503. Open Tavix Mail and enable Settings → Grok / MCP."));
}

// The exit code is 1, and the reason goes to the error stream alone, since the output stream is
// reserved for JSON-RPC. The input is left unanswered.
TEST_F(MCPStdioBridge, UnusableURLEndsTheRunBeforeTheTokenIsRead)
{
    for (const char *refused : {"", "http://mail.example/mcp"}) {
        BridgeRun bridge;
        bridge.chunks = {"{\"id\":1}\n"};
        EXPECT_EQ(bridge.run(QLatin1String(refused), mcpTestToken), 1) << refused;
        EXPECT_FALSE(bridge.err.isEmpty());
        EXPECT_TRUE(bridge.err.startsWith("tavix-mail-mcp: "));
        EXPECT_TRUE(bridge.out.isEmpty());
        EXPECT_FALSE(bridge.tokenRead);
    }
}

TEST_F(MCPStdioBridge, OversizedMessageIsDroppedWithAnAnswerAndTheNextOneRelayed)
{
    BridgeRun bridge;
    // The first chunk is one byte over the limit and has no line break, so `xxx` still belongs to
    // the same message. It must be discarded up to its line break without a second error.
    bridge.chunks = {QByteArray(TavixMailMCPStdio::messageLimit + 1, 'x'), "xxx\n",
                     R"({"jsonrpc":"2.0","id":4,"method":"tools/list"})" "\n"};
    EXPECT_EQ(bridge.run(url(), mcpTestToken), 0);
    const QList<QJsonObject> answers = bridge.answers();
    ASSERT_EQ(answers.size(), 2);
    // The id of the dropped message was never parsed, so its error has a null id; request 4 after
    // it is relayed as usual.
    EXPECT_TRUE(answers.at(0).value(QStringLiteral("id")).isNull());
    EXPECT_EQ(answers.at(1).value(QStringLiteral("id")).toInt(), 4);
}

} // namespace

} // namespace mcp_stdio_bridge_test
