// The MCP server's token against the session's real keychain, and the built program's --mcp bridge
// as clients start it: with next to no environment, finding the server through its discovery file,
// and facing a port held by another user's process.
#include "LockedKeyring.h"
#include "MCPTestServer.h"
#include "OtherProcesses.h"

#include "platform/AppSupport.h"
#include "platform/KeychainHelper.h"
#include "services/mcp/TavixMailMCP.h"
#include "services/mcp/TavixMailMCPStdio.h"

#include <gmock/gmock.h>

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace mcp_bridge_and_keychain_integration_test {

using namespace tavix;
using namespace tavix::test;
using testing::HasSubstr;

namespace {

const QByteArray initializeLine = R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})" "\n";
const QByteArray toolsListLine = R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})" "\n";
const QByteArray callLine =
    R"({"jsonrpc":"2.0","id":"three","method":"tools/call","params":{"name":"list_accounts","arguments":{}}})" "\n";

// The status line and body of one POST of a ping with the token.
std::pair<QByteArray, QByteArray> ping(quint16 port, const QString &token)
{
    const QByteArray body = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(5000))
        return {};
    socket.write("POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token.toUtf8()
                 + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
    QByteArray bytes;
    (void)QTest::qWaitFor(
        [&] {
            bytes += socket.readAll();
            return socket.state() == QAbstractSocket::UnconnectedState;
        },
        10000);
    bytes += socket.readAll();
    return {bytes.left(bytes.indexOf("\r\n")), bytes.mid(bytes.indexOf("\r\n\r\n") + 4)};
}

// A locked keyring at start-up may hold the token clients are set up with: the server makes none,
// refuses clients and writes no discovery file, and once the keyring opens it takes the token that
// was there all along.
TEST(MCPServerKeychain, LockedKeyringAtStartMakesNoTokenAndTheStoredOneServesOnceItOpens)
{
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "no D-Bus session: run the tests through scripts/test";
    const QString name = QLatin1String(FeatureSettings::mcpTokenSecretName);
    KeychainHelper::deleteSecret(name);
    FeatureSettings::resetMcpTokenForTests();
    LockedKeyring keyring;
    keyring.addItem(name, "kept-token");
    keyring.lock();
    ASSERT_TRUE(keyring.isLocked());

    MailStore store;
    TavixMailMCPHTTPServer &server = TavixMailMCPHTTPServer::shared();
    FeatureSettings::setMcpEnabled(true);
    server.setBridge(&store.mcpBridge());
    server.setPort(0);
    const auto cleanUp = qScopeGuard([&] {
        server.stop();
        server.setBridge(nullptr);
        UserDefaults::standard().remove(QStringLiteral("tavixmail.mcpEnabled"));
        FeatureSettings::resetMcpTokenForTests();
    });
    server.start();
    ASSERT_TRUE(server.isStarted());
    EXPECT_THAT(server.tokenProblem().value_or(QString()).toStdString(), HasSubstr("the system keychain is locked"));
    EXPECT_FALSE(QFileInfo::exists(TavixMailMCP::discoveryFilePath()));
    // Nothing was made and stored in its place: the only token is still the locked one.
    EXPECT_EQ(KeychainHelper::lookupSecret(name).state, KeychainHelper::SecretLookup::State::unavailable);
    EXPECT_EQ(keyring.itemCount(), 1);
    EXPECT_EQ(ping(server.listeningPort(), QStringLiteral("kept-token")).second, "mcp token unavailable");

    keyring.unlock();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !server.tokenProblem().has_value(); }, 15000))
        << "the server did not notice the keyring opening";
    const TavixMailMCP::DiscoveryRead discovery = TavixMailMCP::readDiscoveryFile(TavixMailMCP::discoveryFilePath());
    ASSERT_EQ(discovery.state, TavixMailMCP::DiscoveryRead::State::found);
    EXPECT_EQ(discovery.discovery.token, QStringLiteral("kept-token"));
    EXPECT_EQ(discovery.discovery.url, TavixMailMCP::httpURL(server.listeningPort()));
    EXPECT_EQ(ping(server.listeningPort(), QStringLiteral("kept-token")).first, "HTTP/1.1 200 OK");
}

// The built program in bridge mode, with an environment of the test's choosing.
struct BridgeProgram {
    QByteArray out;
    QByteArray err;
    int exitCode = -1;

    // Runs it to the end of its input while this thread's event loop turns (the server lives here).
    void run(const QProcessEnvironment &environment, const QByteArray &input)
    {
        QProcess bridge;
        bridge.setProcessEnvironment(environment);
        bridge.start(QStringLiteral(TAVIX_PROGRAM), {QStringLiteral("--mcp")});
        ASSERT_TRUE(bridge.waitForStarted(10000));
        bridge.write(input);
        bridge.closeWriteChannel();
        const bool ended = QTest::qWaitFor([&] { return bridge.state() == QProcess::NotRunning; }, 60000);
        if (!ended) {
            bridge.kill();
            bridge.waitForFinished();
        }
        ASSERT_TRUE(ended) << "the bridge hung";
        out = bridge.readAllStandardOutput();
        err = bridge.readAllStandardError();
        exitCode = bridge.exitCode();
    }
    QList<QJsonObject> answers() const
    {
        QList<QJsonObject> objects;
        for (const QByteArray &line : out.split('\n'))
            if (!line.isEmpty())
                objects.append(QJsonDocument::fromJson(line).object());
        return objects;
    }
};

QString errorOf(const QJsonObject &answer)
{
    return answer.value(QStringLiteral("error")).toObject().value(QStringLiteral("message")).toString();
}

class MCPBridgeProgram : public MCPServerFixture {
protected:
    // A home folder holding nothing but, when asked, a discovery file where the program looks.
    QString placeDiscoveryFile(const QByteArray &content)
    {
        const QString folder =
            home.path() + QStringLiteral("/.local/share/") + QFileInfo(AppSupport::rootDirectory()).fileName();
        AppSupport::ensureOwnerOnlyFolder(folder);
        const QString path = folder + QLatin1Char('/') + QLatin1String(TavixMailMCP::discoveryFileName);
        AppSupport::writeProtectedFile(content, path);
        return path;
    }
    QProcessEnvironment onlyHome() const
    {
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("HOME"), home.path());
        return environment;
    }

    QTemporaryDir home;
};

TEST_F(MCPBridgeProgram, EmptyEnvironmentAndTheDiscoveryFileAreEnough)
{
    placeDiscoveryFile(TavixMailMCP::discoveryFileContent(mcpTestToken, QString(), port()));
    BridgeProgram bridge;
    ASSERT_NO_FATAL_FAILURE(bridge.run(onlyHome(), initializeLine + toolsListLine + callLine));
    EXPECT_EQ(bridge.exitCode, 0);
    EXPECT_TRUE(bridge.err.isEmpty()) << bridge.err.toStdString();
    const QList<QJsonObject> answers = bridge.answers();
    ASSERT_EQ(answers.size(), 3) << bridge.out.toStdString();
    EXPECT_EQ(answers.at(0).value(QStringLiteral("result")).toObject().value(QStringLiteral("protocolVersion")).toString(),
              QStringLiteral("2024-11-05"));
    EXPECT_EQ(answers.at(1).value(QStringLiteral("result")).toObject().value(QStringLiteral("tools")).toArray().size(), 10);
    EXPECT_EQ(answers.at(2).value(QStringLiteral("id")).toString(), QStringLiteral("three"));
    EXPECT_FALSE(answers.at(2).value(QStringLiteral("result")).toObject().value(QStringLiteral("isError")).toBool());
}

// A discovery file whose server has ended is stale, even while something of this user serves the
// port it names: the bridge does not send that file's token there. Here the port is the test's own
// server, which would accept the token, so only the check of the named process keeps it back.
TEST_F(MCPBridgeProgram, DiscoveryFileOfAnEndedOrOtherProcessSendsNoToken)
{
    const qint64 endedPid = endedProcessId();
    ASSERT_GT(endedPid, 0);
    const RunningProgram other;
    ASSERT_TRUE(other.running());
    const std::pair<const char *, qint64> cases[] = {{"the server's process has ended", endedPid},
                                                     {"its id is another program's now", other.pid()}};
    for (const auto &[name, pid] : cases) {
        SCOPED_TRACE(name);
        placeDiscoveryFile(TavixMailMCP::discoveryFileContent(mcpTestToken, QStringLiteral(TAVIX_PROGRAM), port(), pid));
        BridgeProgram bridge;
        ASSERT_NO_FATAL_FAILURE(bridge.run(onlyHome(), toolsListLine));
        const QList<QJsonObject> answers = bridge.answers();
        ASSERT_EQ(answers.size(), 1) << bridge.out.toStdString();
        EXPECT_FALSE(answers.at(0).contains(QStringLiteral("result"))) << bridge.out.toStdString();
        // Nothing else gives a token: the default port is not served, or the keychain cannot be
        // reached from this environment.
        EXPECT_THAT(errorOf(answers.at(0)),
                    testing::AnyOf(TavixMailMCPStdio::keyringLockedSentence(),
                                   TavixMailMCPStdio::serverNotRunningSentence(QStringLiteral("127.0.0.1:17832"))));
    }
}

// Without a discovery file and without a session bus to reach the keychain, the answer says so
// rather than blaming the token.
TEST_F(MCPBridgeProgram, WithoutAnyWayToTheTokenTheAnswerSaysWhy)
{
    QProcessEnvironment environment = onlyHome();
    environment.insert(QStringLiteral("TAVIX_MAIL_MCP_URL"), url());
    BridgeProgram bridge;
    ASSERT_NO_FATAL_FAILURE(bridge.run(environment, toolsListLine));
    const QList<QJsonObject> answers = bridge.answers();
    ASSERT_EQ(answers.size(), 1) << bridge.out.toStdString();
    EXPECT_EQ(answers.at(0).value(QStringLiteral("id")).toInt(), 2);
    EXPECT_EQ(errorOf(answers.at(0)), TavixMailMCPStdio::keyringLockedSentence());
}

// Another user's process holding the port the discovery file names (a stale file, say): the bridge
// refuses to send it the token. Needs the right to run that process as another user.
TEST_F(MCPBridgeProgram, ListenerOfAnotherUserNeverReceivesTheToken)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "starting a listener as another user needs root";
    int portPipe[2];
    int connectionPipe[2];
    ASSERT_EQ(::pipe(portPipe), 0);
    ASSERT_EQ(::pipe(connectionPipe), 0);
    const pid_t squatter = ::fork();
    ASSERT_GE(squatter, 0);
    if (squatter == 0) {
        // Only system calls: the parent has threads.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(1);
        const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || ::listen(listener, 8) != 0
            || ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            ::_exit(1);
        const quint16 port = ntohs(address.sin_port);
        (void)::write(portPipe[1], &port, sizeof port);
        for (;;) {
            pollfd incoming{listener, POLLIN, 0};
            if (::poll(&incoming, 1, -1) == 1 && ::accept(listener, nullptr, nullptr) >= 0)
                (void)::write(connectionPipe[1], "C", 1);
        }
    }
    const auto stopSquatter = qScopeGuard([squatter] {
        ::kill(squatter, SIGKILL);
        ::waitpid(squatter, nullptr, 0);
    });
    ::close(portPipe[1]);
    ::close(connectionPipe[1]);
    quint16 squatterPort = 0;
    pollfd portReady{portPipe[0], POLLIN, 0};
    ASSERT_EQ(::poll(&portReady, 1, 10000), 1);
    ASSERT_EQ(::read(portPipe[0], &squatterPort, sizeof squatterPort), ssize_t(sizeof squatterPort));

    placeDiscoveryFile(TavixMailMCP::discoveryFileContent(mcpTestToken, QString(), squatterPort));
    BridgeProgram bridge;
    ASSERT_NO_FATAL_FAILURE(bridge.run(onlyHome(), toolsListLine));
    const QList<QJsonObject> answers = bridge.answers();
    ASSERT_EQ(answers.size(), 1) << bridge.out.toStdString();
    EXPECT_EQ(answers.at(0).value(QStringLiteral("id")).toInt(), 2);
    EXPECT_EQ(errorOf(answers.at(0)),
              TavixMailMCPStdio::foreignListenerSentence(QStringLiteral("127.0.0.1:%1").arg(squatterPort)));
    pollfd connected{connectionPipe[0], POLLIN, 0};
    EXPECT_EQ(::poll(&connected, 1, 200), 0) << "the other user's listener was connected to";
    ::close(portPipe[0]);
    ::close(connectionPipe[0]);
}

} // namespace

} // namespace mcp_bridge_and_keychain_integration_test
