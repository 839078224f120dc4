/*
 * Checks the bridge that carries MCP messages between standard input and output and the HTTP
 * endpoint. The first tests cover its parts alone: cutting raw input into messages and judging the
 * endpoint URL. The others run the whole bridge through BridgeRun, which feeds it scripted chunks,
 * collects what it writes and counts how often the discovery file and the keychain are asked.
 * Those runs talk to the fixture's server, to a port nobody holds or to a foreign listener. Chunks
 * and sources must be set before run(), and the answers and counters are read after it.
 */
#include "services/mcp/TavixMailMCPStdio.h"

#include "MCPTestServer.h"

#include <gmock/gmock.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTest>

#include <ostream>

#include <pwd.h>
#include <unistd.h>

namespace mcp_stdio_bridge_test {

using namespace tavix;
using namespace tavix::test;
using testing::ElementsAre;
using testing::HasSubstr;

namespace {

// One framing case: the raw input, the messages that must come out of it in order, and the bytes
// that must stay in the buffer for the next read.
struct Framing {
    // Becomes part of the test's name, so it must be unique and made of letters, digits and
    // underscores only.
    const char *name;
    QByteArray input;
    QList<QByteArray> messages;
    QByteArray left;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Framing.
// Without it a failure would print the struct as raw bytes.
void PrintTo(const Framing &framing, std::ostream *out)
{
    *out << framing.name;
}

class MCPStdioFraming : public testing::TestWithParam<Framing> {};

TEST_P(MCPStdioFraming, TakesEveryCompleteMessageAndKeepsTheRest)
{
    QByteArray buffer = GetParam().input;
    QList<QByteArray> messages;
    // Each call takes one message off the front of the buffer. The loop ends on nullopt, not on an
    // empty message: the negative length case yields an empty one and must still go on to the line
    // after it.
    while (std::optional<QByteArray> message = TavixMailMCPStdio::extractMessage(buffer))
        messages.append(*message);
    EXPECT_EQ(messages, GetParam().messages);
    EXPECT_EQ(buffer, GetParam().left);
}

// The length 8 is the size of {"id":1}, so the bytes right after it belong to the next message.
// With 20 announced and 8 present the header stays in the buffer too, ready to be read again with
// the rest. A negative length counts as zero. A header block without a length is read as plain
// lines, and blank lines between messages yield nothing.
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
    // Plain http passes for these three names of the local machine, with or without a port; the
    // remote host passes because of https.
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

// The bridge's core over scripted input, collecting what it writes. By default it is set up as a
// client's configuration sets it up (URL and token in its environment) and checks listeners
// against the real socket tables as this user.
struct BridgeRun {
    // What the successive reads return, one entry each. An entry must not be empty, because an
    // empty read means the end of the input.
    QList<QByteArray> chunks;
    QByteArray out;
    QByteArray err;
    TavixMailMCPStdio::Sources sources;
    int discoveryReads = 0;
    int keychainReads = 0;

    // The callbacks capture this, so a BridgeRun must be used where it was declared: a copy would
    // still count and read in the first one. They fetch discovery and keychain when called, so a
    // test can fill these in after construction.
    BridgeRun()
    {
        sources.discovery = [this] {
            ++discoveryReads;
            return discovery;
        };
        sources.keychain = [this] {
            ++keychainReads;
            return keychain;
        };
        sources.listeners = [] { return LoopbackListeners::all(); };
        sources.user = ::geteuid();
    }

    TavixMailMCP::DiscoveryRead discovery;
    FeatureSettings::StoredMcpToken keychain;

    // Returns the bridge's exit code. A url or token of nullopt stands for a variable missing from
    // the environment, which is not the same as one that is set but empty.
    int run(const std::optional<QString> &url, const std::optional<QString> &token)
    {
        sources.url = url;
        sources.token = token;
        // Once the chunks are used up, the empty array tells the bridge that its input has ended,
        // and the run returns.
        const TavixMailMCPStdio::Streams streams{[this] { return chunks.isEmpty() ? QByteArray() : chunks.takeFirst(); },
                                                 [this](const QByteArray &bytes) { out += bytes; },
                                                 [this](const QByteArray &bytes) { err += bytes; }};
        return TavixMailMCPStdio::run(sources, streams);
    }
    // Reads one answer per line. The empty piece after the last line break is skipped, while a
    // line that is not a JSON object becomes an empty object and so still shows up in the count.
    QList<QJsonObject> answers() const
    {
        QList<QJsonObject> objects;
        for (const QByteArray &line : out.split('\n')) {
            if (!line.isEmpty())
                objects.append(QJsonDocument::fromJson(line).object());
        }
        return objects;
    }
};

// A missing id, or one that is not a number, becomes -1 and so cannot pass for an expected one.
QList<int> idsOf(const QList<QJsonObject> &answers)
{
    QList<int> ids;
    for (const QJsonObject &answer : answers)
        ids.append(answer.value(QStringLiteral("id")).toInt(-1));
    return ids;
}

// Gives an empty string when the answer holds no error, since missing JSON values convert to empty
// ones.
QString errorOf(const QJsonObject &answer)
{
    return answer.value(QStringLiteral("error")).toObject().value(QStringLiteral("message")).toString();
}

// A complete line with the id 7, which the tests look for in the answers. The line break is a
// separate literal because a raw string would keep the backslash.
const QByteArray toolsList = R"({"jsonrpc":"2.0","id":7,"method":"tools/list"})" "\n";

class MCPStdioBridge : public MCPServerFixture {};

TEST_F(MCPStdioBridge, RelaysRequestsInOrderAndNothingForNotifications)
{
    BridgeRun bridge;
    // The first read holds request 1, a notification and the start of request 2. The second
    // completes it and announces 46 bytes, which is exactly the size of request 3 in the third
    // read. The piece after that never becomes a complete message, so it gets no answer.
    bridge.chunks = {R"({"jsonrpc":"2.0","id":1,"method":"initialize"})" "\n"
                     R"({"jsonrpc":"2.0","method":"notifications/initialized"})" "\r\n"
                     R"({"jsonrpc":"2.0","id":2,"method":"tools/)",
                     "list\"}\nContent-Length: 46\r\n\r\n",
                     R"({"jsonrpc":"2.0","id":3,"method":"tools/list"})" "{\"half"};
    EXPECT_EQ(bridge.run(url(), mcpTestToken), 0);
    EXPECT_TRUE(bridge.err.isEmpty());
    // One line for each of the three requests: the one that came behind a header is answered as a
    // line too, and the notification adds nothing.
    EXPECT_EQ(bridge.out.count('\n'), 3);
    const QList<QJsonObject> answers = bridge.answers();
    EXPECT_THAT(idsOf(answers), ElementsAre(1, 2, 3));
    EXPECT_TRUE(answers.at(1).value(QStringLiteral("result")).toObject().contains(QStringLiteral("tools")));
    // Both came from the environment: nothing else was consulted.
    EXPECT_EQ(bridge.discoveryReads, 0);
    EXPECT_EQ(bridge.keychainReads, 0);
}

TEST_F(MCPStdioBridge, EndpointFailuresBecomeErrorAnswersWithTheRequestId)
{
    // Port 0 lets the system pick a free port. Closing the server again leaves a URL where nothing
    // listens; the port is read before that, since a closed server reports 0.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const QString closedURL = QStringLiteral("http://127.0.0.1:%1/mcp").arg(closed.serverPort());
    closed.close();
    // One request and one notification: when the endpoint fails, only the request may be answered.
    const QByteArray request = toolsList + R"({"jsonrpc":"2.0","method":"notifications/initialized"})" "\n";

    BridgeRun notRunning;
    // The second chunk is valid JSON but not an object, so it has no id to answer with.
    notRunning.chunks = {request, "[1,2]\n"};
    EXPECT_EQ(notRunning.run(closedURL, mcpTestToken), 0);
    QList<QJsonObject> answers = notRunning.answers();
    ASSERT_EQ(answers.size(), 2);
    EXPECT_EQ(answers.at(0).value(QStringLiteral("id")).toInt(), 7);
    // The code comes from the range JSON-RPC leaves to servers for their own errors.
    EXPECT_EQ(answers.at(0).value(QStringLiteral("error")).toObject().value(QStringLiteral("code")).toInt(), -32000);
    EXPECT_FALSE(errorOf(answers.at(0)).isEmpty());
    // isNull() is false for a missing key, so this also shows that the answer carries an id and
    // that it is null.
    EXPECT_TRUE(answers.at(1).value(QStringLiteral("id")).isNull());

    BridgeRun wrongToken;
    wrongToken.chunks = {request};
    // The token is set but empty. That leads to the answer for a wrong token, not to one of the
    // sentences about a token that cannot be found.
    EXPECT_EQ(wrongToken.run(url(), QString()), 0);
    answers = wrongToken.answers();
    ASSERT_EQ(answers.size(), 1);
    EXPECT_EQ(errorOf(answers.at(0)),
              QStringLiteral("Unauthorized — check the MCP token and that Tavix Mail is running with MCP enabled."));

    // This comes after the wrong token run, which needs MCP switched on. The server still answers,
    // but with status 503, and the bridge puts that number into its sentence.
    FeatureSettings::setMcpEnabled(false);
    BridgeRun switchedOff;
    switchedOff.chunks = {request};
    EXPECT_EQ(switchedOff.run(url(), mcpTestToken), 0);
    answers = switchedOff.answers();
    ASSERT_EQ(answers.size(), 1);
    EXPECT_EQ(errorOf(answers.at(0)),
              QStringLiteral("Tavix Mail MCP HTTP 503. Open Tavix Mail and enable Settings → Grok / MCP."));
}

TEST_F(MCPStdioBridge, ServerThatCannotReadItsTokenIsNamedAsTheCause)
{
    server().stop();
    // The store is swapped while the server is stopped, so the server starts with it. Reading
    // still yields the token; what differs is the reason given by the last callback. The bridge
    // itself holds the usual token, so the answer must put the trouble on the server's side.
    FeatureSettings::setSecretStoreForTests(FeatureSettings::SecretStore{
        [](const QString &) -> std::optional<QString> { return mcpTestToken; }, [](const QString &, const QString &) {},
        []() -> std::optional<QString> { return QStringLiteral("the system keychain is locked"); }});
    server().start();
    BridgeRun bridge;
    bridge.chunks = {toolsList};
    EXPECT_EQ(bridge.run(url(), mcpTestToken), 0);
    ASSERT_EQ(bridge.answers().size(), 1);
    EXPECT_EQ(errorOf(bridge.answers().at(0)), TavixMailMCPStdio::serverWithoutTokenSentence());
}

TEST_F(MCPStdioBridge, UnusableURLEndsTheRunBeforeTheTokenIsRead)
{
    // The empty string is a URL that was given, so it is refused and not replaced by the discovery
    // file's.
    for (const char *refused : {"", "http://mail.example/mcp"}) {
        BridgeRun bridge;
        // A message is waiting, so the empty output shows that the run ended before answering it.
        // The complaint goes to the error stream, because the output carries only protocol
        // answers.
        bridge.chunks = {"{\"id\":1}\n"};
        // No token is given either, so the bridge would need one from elsewhere. The keychain
        // counter below proves that the URL is judged first.
        EXPECT_EQ(bridge.run(QLatin1String(refused), std::nullopt), 1) << refused;
        EXPECT_FALSE(bridge.err.isEmpty());
        EXPECT_TRUE(bridge.err.startsWith("tavix-mail-mcp: "));
        EXPECT_TRUE(bridge.out.isEmpty());
        EXPECT_EQ(bridge.keychainReads, 0);
    }
}

// Clients that start the bridge with almost no environment: the server's discovery file gives the
// port it really holds and the token.
TEST_F(MCPStdioBridge, WithoutEnvironmentTheDiscoveryFileGivesPortAndToken)
{
    BridgeRun bridge;
    // Takes the file the fixture's running server wrote. The source hands out this one reading
    // again on each call, so the counter shows how often the bridge asks.
    bridge.discovery = TavixMailMCP::readDiscoveryFile(TavixMailMCP::discoveryFilePath());
    ASSERT_EQ(bridge.discovery.state, TavixMailMCP::DiscoveryRead::State::found);
    bridge.chunks = {toolsList, toolsList};
    EXPECT_EQ(bridge.run(std::nullopt, std::nullopt), 0);
    const QList<QJsonObject> answers = bridge.answers();
    ASSERT_EQ(answers.size(), 2);
    EXPECT_TRUE(answers.at(0).value(QStringLiteral("result")).toObject().contains(QStringLiteral("tools")));
    // Read afresh for every message: the server may have moved or changed its token meanwhile.
    EXPECT_EQ(bridge.discoveryReads, 2);
    EXPECT_EQ(bridge.keychainReads, 0);
}

// Without a token, the answer says why there is none.
TEST_F(MCPStdioBridge, WithoutAnyTokenTheAnswerNamesTheCause)
{
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const quint16 closedPort = closed.serverPort();
    const QString closedURL = QStringLiteral("http://127.0.0.1:%1/mcp").arg(closedPort);
    closed.close();
    using State = FeatureSettings::StoredMcpToken::State;
    struct Row {
        const char *name;
        QString url;
        State keychain;
        QString sentence;
    };
    // In the first row the keychain does hold a token, yet the answer names the missing server:
    // that cause goes first. The other two rows reach a running server and differ only in what the
    // keychain says.
    const QList<Row> rows{
        {"NothingListens", closedURL, State::found,
         TavixMailMCPStdio::serverNotRunningSentence(QStringLiteral("127.0.0.1:%1").arg(closedPort))},
        {"KeychainLocked", url(), State::unreadable, TavixMailMCPStdio::keyringLockedSentence()},
        {"NoTokenAnywhere", url(), State::none, TavixMailMCPStdio::noDiscoveryFileSentence()},
    };
    for (const Row &row : rows) {
        BridgeRun bridge;
        bridge.keychain.state = row.keychain;
        // Filled in for each row, even where the keychain is unreadable or has none: the state
        // must decide, not the token text beside it.
        bridge.keychain.token = mcpTestToken;
        bridge.chunks = {toolsList};
        // A missing token does not end the run. It exits with 0 and reports the trouble in the
        // answer to the request.
        EXPECT_EQ(bridge.run(row.url, std::nullopt), 0) << row.name;
        ASSERT_EQ(bridge.answers().size(), 1) << row.name;
        EXPECT_EQ(bridge.answers().at(0).value(QStringLiteral("id")).toInt(), 7) << row.name;
        EXPECT_EQ(errorOf(bridge.answers().at(0)), row.sentence) << row.name;
    }

    // A token the keychain holds serves, read once for the run.
    BridgeRun keychain;
    keychain.keychain = {State::found, mcpTestToken, {}};
    keychain.chunks = {toolsList, toolsList};
    EXPECT_EQ(keychain.run(url(), std::nullopt), 0);
    ASSERT_EQ(keychain.answers().size(), 2);
    EXPECT_TRUE(keychain.answers().at(1).contains(QStringLiteral("result")));
    // Two messages but one keychain read, unlike the discovery file, which is read again for each
    // message.
    EXPECT_EQ(keychain.keychainReads, 1);
}

// Any local process may take the port while the application does not hold it. The token goes only
// to a listener of the bridge's own user; here the bridge is told to be someone else.
TEST_F(MCPStdioBridge, TokenIsNotSentToAListenerOfAnotherUser)
{
    // This listener really belongs to the user running the test; the shifted user id below makes
    // it look foreign to the bridge.
    QTcpServer squatter;
    ASSERT_TRUE(squatter.listen(QHostAddress::LocalHost, 0));
    const QString endpoint = QStringLiteral("127.0.0.1:%1").arg(squatter.serverPort());
    BridgeRun bridge;
    bridge.sources.user = ::geteuid() + 1;
    bridge.chunks = {toolsList};
    EXPECT_EQ(bridge.run(QStringLiteral("http://%1/mcp").arg(endpoint), mcpTestToken), 0);
    ASSERT_EQ(bridge.answers().size(), 1);
    EXPECT_EQ(errorOf(bridge.answers().at(0)), TavixMailMCPStdio::foreignListenerSentence(endpoint));
    // Gives the event loop time to accept a connection. Without the wait the check could pass just
    // because a connection had not been noticed yet.
    QTest::qWait(50);
    EXPECT_FALSE(squatter.hasPendingConnections());

    BridgeRun unchecked;
    // nullopt means the listeners could not be determined, which differs from an empty list. The
    // user id is the right one here, and the token is still held back.
    unchecked.sources.listeners = [] { return std::optional<QList<LoopbackListeners::Listener>>(); };
    unchecked.chunks = {toolsList};
    EXPECT_EQ(unchecked.run(QStringLiteral("http://%1/mcp").arg(endpoint), mcpTestToken), 0);
    ASSERT_EQ(unchecked.answers().size(), 1);
    EXPECT_EQ(errorOf(unchecked.answers().at(0)), TavixMailMCPStdio::uncheckedListenerSentence(endpoint));
    EXPECT_FALSE(squatter.hasPendingConnections());
}

// A message past the limit is dropped, and its answer carries the id its first bytes name, so the
// client's call ends instead of hanging.
TEST_F(MCPStdioBridge, OversizedMessageIsAnsweredWithItsIdAndTheNextOneRelayed)
{
    // Breaks off inside the body string, so a test can pad the message to any size. The id stands
    // before the padding.
    const QByteArray start = R"({"jsonrpc":"2.0","id":"big-1","method":"tools/call","params":{"arguments":{"body":")";
    BridgeRun lines;
    // The first read passes the limit without a line break. The second still belongs to the
    // dropped message, up to its line break, and must not be answered on its own; the third must
    // be relayed as usual.
    lines.chunks = {start + QByteArray(TavixMailMCPStdio::messageLimit, 'x'), "xxx\"}}}\n", toolsList};
    EXPECT_EQ(lines.run(url(), mcpTestToken), 0);
    QList<QJsonObject> answers = lines.answers();
    ASSERT_EQ(answers.size(), 2);
    EXPECT_EQ(answers.at(0).value(QStringLiteral("id")).toString(), QStringLiteral("big-1"));
    EXPECT_EQ(errorOf(answers.at(0)), QStringLiteral("The message is larger than 4 MiB and was dropped."));
    EXPECT_EQ(answers.at(1).value(QStringLiteral("id")).toInt(), 7);

    // Header framing says how long the message is: exactly that much is passed over.
    const QByteArray body = R"({"jsonrpc":"2.0","id":12,"params":{"x":")" + QByteArray(TavixMailMCPStdio::messageLimit + 100, 'y')
                          + R"("},"method":"tools/call"})";
    const QByteArray framed = "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    BridgeRun headers;
    // More than the limit but less than the whole message, so the bridge has to drop it while part
    // of the body is still to come.
    const qsizetype firstRead = TavixMailMCPStdio::messageLimit + 10;
    // The next request follows the body directly, with no line break between them. Skipping a byte
    // too many or too few would damage it, and the answer with id 7 would be missing.
    headers.chunks = {framed.left(firstRead), framed.mid(firstRead) + toolsList};
    EXPECT_EQ(headers.run(url(), mcpTestToken), 0);
    answers = headers.answers();
    ASSERT_EQ(answers.size(), 2);
    // A numeric id comes back as a number, just as the string id above came back as a string.
    EXPECT_EQ(answers.at(0).value(QStringLiteral("id")).toInt(), 12);
    EXPECT_EQ(errorOf(answers.at(0)), QStringLiteral("The message is larger than 4 MiB and was dropped."));
    EXPECT_EQ(answers.at(1).value(QStringLiteral("id")).toInt(), 7);

    // An id after the body, on a line or behind a header, is still the answer's id.
    const QByteArray late = R"({"jsonrpc":"2.0","method":"tools/call","params":{"id":"inner","body":")";
    // The id "inner" belongs to params and must not be taken for the message's own. That one
    // arrives in the third read, after the body string and params have been closed.
    BridgeRun lateLine;
    lateLine.chunks = {late + QByteArray(TavixMailMCPStdio::messageLimit, 'x'), QByteArray(1000, 'x'),
                       "\"},\"id\":\"late-3\"}\n", toolsList};
    EXPECT_EQ(lateLine.run(url(), mcpTestToken), 0);
    answers = lateLine.answers();
    ASSERT_EQ(answers.size(), 2);
    EXPECT_EQ(answers.at(0).value(QStringLiteral("id")).toString(), QStringLiteral("late-3"));
    EXPECT_EQ(errorOf(answers.at(0)), QStringLiteral("The message is larger than 4 MiB and was dropped."));
    EXPECT_EQ(answers.at(1).value(QStringLiteral("id")).toInt(), 7);

    // The same shape behind a header, with the outer id as a number at the very end.
    const QByteArray lateBody = late + QByteArray(TavixMailMCPStdio::messageLimit + 100, 'y') + R"("},"id":31})";
    const QByteArray lateFramed = "Content-Length: " + QByteArray::number(lateBody.size()) + "\r\n\r\n" + lateBody;
    BridgeRun lateHeaders;
    // The dropped body spans three reads, the middle one being 50 bytes of padding. The count of
    // bytes still to skip and the search for the id must both carry over from read to read.
    lateHeaders.chunks = {lateFramed.left(firstRead), lateFramed.mid(firstRead, 50), lateFramed.mid(firstRead + 50) + toolsList};
    EXPECT_EQ(lateHeaders.run(url(), mcpTestToken), 0);
    answers = lateHeaders.answers();
    ASSERT_EQ(answers.size(), 2);
    EXPECT_EQ(answers.at(0).value(QStringLiteral("id")).toInt(), 31);
    EXPECT_EQ(answers.at(1).value(QStringLiteral("id")).toInt(), 7);

    // The input ends inside the dropped message: it is answered all the same.
    BridgeRun cutOff;
    // No line break and no further read follow, so the end of the input is what triggers the
    // answer.
    cutOff.chunks = {R"({"id":"cut-1","body":")" + QByteArray(TavixMailMCPStdio::messageLimit + 1, 'x')};
    EXPECT_EQ(cutOff.run(url(), mcpTestToken), 0);
    answers = cutOff.answers();
    ASSERT_EQ(answers.size(), 1);
    EXPECT_EQ(answers.at(0).value(QStringLiteral("id")).toString(), QStringLiteral("cut-1"));

    // Without a readable id the answer has none, as before.
    BridgeRun noId;
    // There is no JSON here to take an id from. The "xxx" line is the tail of the dropped message,
    // so two answers are expected, not three.
    noId.chunks = {QByteArray(TavixMailMCPStdio::messageLimit + 1, 'x'), "xxx\n", toolsList};
    EXPECT_EQ(noId.run(url(), mcpTestToken), 0);
    answers = noId.answers();
    ASSERT_EQ(answers.size(), 2);
    EXPECT_TRUE(answers.at(0).value(QStringLiteral("id")).isNull());
    EXPECT_EQ(answers.at(1).value(QStringLiteral("id")).toInt(), 7);
}

TEST(MCPStdioHome, MissingHomeIsTakenFromTheUserDatabase)
{
    // The environment belongs to the whole test process, so HOME is put back when the test ends,
    // even if it returns early. The guard holds its own copy of the value.
    const QByteArray saved = qgetenv("HOME");
    const auto restore = qScopeGuard([saved] { qputenv("HOME", saved); });
    qunsetenv("HOME");
    TavixMailMCPStdio::adoptHomeFolder();
    EXPECT_EQ(qgetenv("HOME"), QByteArray(::getpwuid(::geteuid())->pw_dir));
    // A HOME that is already set must stay, even though it differs from the folder in the user
    // database.
    qputenv("HOME", "/somewhere/else");
    TavixMailMCPStdio::adoptHomeFolder();
    EXPECT_EQ(qgetenv("HOME"), "/somewhere/else");
}

} // namespace

} // namespace mcp_stdio_bridge_test
