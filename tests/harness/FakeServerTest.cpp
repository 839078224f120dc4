#include "FakeServer.h"
#include "TestCertificate.h"

#include <gmock/gmock.h>

#include <QSslSocket>

namespace fake_server_test {

using namespace tavix::test;
using testing::ElementsAre;
using testing::IsEmpty;

namespace {

// A deliberately naive line client: it only works if it reassembles what arrives in pieces.
class LineClient {
public:
    explicit LineClient(quint16 port, bool tls = false)
    {
        if (tls)
            socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
        else
            socket.connectToHost(QStringLiteral("127.0.0.1"), port);
        connected = tls ? socket.waitForEncrypted(10000) : socket.waitForConnected(10000);
    }
    QByteArray readLine(int timeoutMs = 5000)
    {
        while (!buffer.contains('\n')) {
            if (!socket.waitForReadyRead(timeoutMs))
                return {};
            ++reads;
            buffer += socket.readAll();
        }
        const qsizetype end = buffer.indexOf('\n');
        QByteArray line = buffer.left(end + 1);
        buffer.remove(0, end + 1);
        return line;
    }
    void writeLine(const QByteArray &line)
    {
        socket.write(line + "\r\n");
        socket.waitForBytesWritten(5000);
    }

    QSslSocket socket;
    QByteArray buffer;
    bool connected = false;
    int reads = 0;
};

const char *const greetingScript = R"(
S: * OK fake server ready
C: a1 LOGIN alice secret
S: * CAPABILITY IMAP4rev1 IDLE
S: a1 OK LOGIN completed
C~ a2 SELECT "?INBOX"?
S: a2 OK [READ-WRITE] SELECT completed
)";

} // namespace

TEST(FakeServer, PlaysTranscriptSplitAtEveryByteAndRecordsClientLines)
{
    FakeServer server(parseScript(QString::fromLatin1(greetingScript)), {.chunkSize = 1});
    LineClient client(server.port());
    ASSERT_TRUE(client.connected);

    EXPECT_EQ(client.readLine(), "* OK fake server ready\r\n");
    client.writeLine("a1 LOGIN alice secret");
    EXPECT_EQ(client.readLine(), "* CAPABILITY IMAP4rev1 IDLE\r\n");
    EXPECT_EQ(client.readLine(), "a1 OK LOGIN completed\r\n");
    client.writeLine("a2 SELECT INBOX");
    EXPECT_EQ(client.readLine(), "a2 OK [READ-WRITE] SELECT completed\r\n");

    ASSERT_TRUE(server.waitUntilPlayed());
    EXPECT_THAT(server.failures(), IsEmpty());
    EXPECT_THAT(server.received(), ElementsAre("a1 LOGIN alice secret", "a2 SELECT INBOX"));
    // Byte-sized pieces really arrived apart: far more reads than lines.
    EXPECT_GT(client.reads, 20);
}

TEST(FakeServer, ReportsAnUnexpectedLineAndStopsThere)
{
    FakeServer server(parseScript(QString::fromLatin1(greetingScript)));
    LineClient client(server.port());
    client.readLine();
    client.writeLine("a1 LOGIN mallory guess");

    ASSERT_TRUE(server.waitUntilPlayed());
    ASSERT_EQ(server.failures().size(), 1);
    EXPECT_THAT(server.failures().first().toStdString(), testing::HasSubstr("got \"a1 LOGIN mallory guess\""));
    EXPECT_TRUE(client.readLine(2000).isEmpty()) << "nothing more follows a mismatch";
}

TEST(FakeServer, CanGoSilentOrDropTheConnection)
{
    FakeServer silent(parseScript(QStringLiteral("S: * OK hello\nsilence\n")));
    LineClient waiting(silent.port());
    EXPECT_EQ(waiting.readLine(), "* OK hello\r\n");
    EXPECT_TRUE(waiting.readLine(300).isEmpty());
    EXPECT_EQ(waiting.socket.state(), QAbstractSocket::ConnectedState);
    waiting.socket.abort();
    EXPECT_TRUE(silent.waitUntilPlayed());

    FakeServer dropping(parseScript(QStringLiteral("S: * BYE going away\nclose\n")));
    LineClient dropped(dropping.port());
    EXPECT_EQ(dropped.readLine(), "* BYE going away\r\n");
    EXPECT_TRUE(dropped.readLine(2000).isEmpty());
    EXPECT_EQ(dropped.socket.state(), QAbstractSocket::UnconnectedState);
}

TEST(FakeServer, SpeaksImplicitTlsAndStartTls)
{
    TestCertificate::trust();

    FakeServer implicit(parseScript(QStringLiteral("S: * OK secure\nC: a1 LOGOUT\n")), {.implicitTls = true});
    LineClient tls(implicit.port(), true);
    ASSERT_TRUE(tls.connected) << tls.socket.errorString().toStdString();
    EXPECT_EQ(tls.readLine(), "* OK secure\r\n");
    tls.writeLine("a1 LOGOUT");
    EXPECT_TRUE(implicit.waitUntilPlayed());
    EXPECT_THAT(implicit.failures(), IsEmpty());

    FakeServer upgrading(parseScript(QStringLiteral("S: * OK plain\nC: a1 STARTTLS\nS: a1 OK begin\nstarttls\n"
                                                    "C: a2 CAPABILITY\nS: a2 OK done\n")));
    LineClient client(upgrading.port());
    EXPECT_EQ(client.readLine(), "* OK plain\r\n");
    client.writeLine("a1 STARTTLS");
    EXPECT_EQ(client.readLine(), "a1 OK begin\r\n");
    client.socket.startClientEncryption();
    ASSERT_TRUE(client.socket.waitForEncrypted(10000)) << client.socket.errorString().toStdString();
    client.writeLine("a2 CAPABILITY");
    EXPECT_EQ(client.readLine(), "a2 OK done\r\n");
    EXPECT_TRUE(upgrading.waitUntilPlayed());
    EXPECT_THAT(upgrading.failures(), IsEmpty());
}

TEST(FakeServer, PlaysOneScriptPerConnection)
{
    FakeServer server({parseScript(QStringLiteral("S: first\n")), parseScript(QStringLiteral("S: second\n"))}, {});
    LineClient one(server.port());
    EXPECT_EQ(one.readLine(), "first\r\n");
    LineClient two(server.port());
    EXPECT_EQ(two.readLine(), "second\r\n");
    EXPECT_TRUE(server.waitUntilPlayed());
    EXPECT_EQ(server.connectionsAccepted(), 2);
}

} // namespace fake_server_test
