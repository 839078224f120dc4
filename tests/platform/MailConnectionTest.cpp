/*
 * Runs MailConnection against a scripted FakeServer, from plain and encrypted round trips to
 * refused certificates, injected bytes, closed peers and stalled waits. In a script, S: lines are
 * sent by the server, C: lines are expected from the client, and words such as starttls, silence
 * and close steer the server. Failures arrive as NetworkError, which errorOf hands back so that
 * its kind can be checked. The tests of stalled waits put a TestClock in place of the shared
 * clock, run the connection on a second thread and end its wait from the test thread. They must
 * know that the wait has begun before they act, or its deadline would be counted from the wrong
 * time.
 */
#include "platform/MailConnection.h"

#include "FakeServer.h"
#include "TestCertificate.h"
#include "TestErrors.h"

#include <gmock/gmock.h>

#include <QScopeGuard>
#include <QSslConfiguration>
#include <QTcpServer>

#include <functional>
#include <future>
#include <optional>

namespace mail_connection_test {

using namespace std::chrono_literals;
using namespace tavix;
using namespace tavix::test;
using testing::HasSubstr;
using testing::IsEmpty;
using Kind = NetworkError::Kind;
using TlsMode = MailConnection::TlsMode;

namespace {

const QString localhost = QStringLiteral("127.0.0.1");

// The connection hands out bytes as they come; tests want whole lines.
QByteArray receiveLine(MailConnection &connection)
{
    // A chunk may hold part of a line or several lines, and everything up to a chunk ending in
    // CRLF is returned together. It therefore suits scripts where the server sends one line and
    // then waits. If the peer closes first, the error from receive() leaves the loop.
    QByteArray line;
    while (!line.endsWith("\r\n"))
        line += connection.receive();
    return line;
}

QByteArray receiveExactly(MailConnection &connection, qsizetype size)
{
    // Each call asks for no more than is still missing, so bytes beyond the wanted size stay
    // unread in the connection. BytesBeforeHandshake depends on that.
    QByteArray bytes;
    while (bytes.size() < size)
        bytes += connection.receive(std::nullopt, size - bytes.size());
    return bytes;
}

class MailConnectionTest : public testing::Test {
protected:
    // A fixture that overrides this must call it, or the handshakes that should succeed lose their
    // trust in the test certificate.
    void SetUp() override { TestCertificate::trust(); }
};

} // namespace

TEST_F(MailConnectionTest, ImplicitTlsRoundTrip)
{
    FakeServer server(parseScript(QStringLiteral("S: * OK secure\nC: a1 NOOP\nS: a1 OK done\n")), {.implicitTls = true});
    MailConnection connection;
    connection.connectToHost(localhost, server.port(), TlsMode::Implicit);
    EXPECT_TRUE(connection.isOpen());
    EXPECT_TRUE(connection.isEncrypted());
    EXPECT_EQ(connection.peerHost(), localhost);

    EXPECT_EQ(receiveLine(connection), "* OK secure\r\n");
    connection.send("a1 NOOP\r\n");
    EXPECT_EQ(receiveLine(connection), "a1 OK done\r\n");
    // The list of failures covers the whole script only once the script has been played to its
    // end.
    ASSERT_TRUE(server.waitUntilPlayed());
    EXPECT_THAT(server.failures(), IsEmpty());
}

TEST_F(MailConnectionTest, StartTlsUpgradesTheSameConnection)
{
    FakeServer server(parseScript(QStringLiteral("S: * OK plain\nC: a1 STARTTLS\nS: a1 OK begin\nstarttls\n"
                                                 "C: a2 CAPABILITY\nS: a2 OK done\n")));
    MailConnection connection;
    // This mode connects in the clear and leaves the upgrade to startTls(), which the caller makes
    // after the server's go-ahead.
    connection.connectToHost(localhost, server.port(), TlsMode::StartTls);
    EXPECT_FALSE(connection.isEncrypted());
    EXPECT_EQ(receiveLine(connection), "* OK plain\r\n");
    connection.send("a1 STARTTLS\r\n");
    EXPECT_EQ(receiveLine(connection), "a1 OK begin\r\n");

    connection.startTls(localhost);
    EXPECT_TRUE(connection.isEncrypted());
    connection.send("a2 CAPABILITY\r\n");
    EXPECT_EQ(receiveLine(connection), "a2 OK done\r\n");
    ASSERT_TRUE(server.waitUntilPlayed());
    EXPECT_THAT(server.failures(), IsEmpty());
    // A count of one shows that TLS began on the existing connection and not on a new one.
    EXPECT_EQ(server.connectionsAccepted(), 1);
}

// Plain bytes appended to the server's go-ahead, in the same write or in one right after it.
struct InjectionCase {
    const char *name;
    // Each entry becomes a send step of its own in the server's script.
    QList<QByteArray> writes;
    bool surelyUnread; // arrived with the go-ahead, so the check sees them before any handshake
};
// GoogleTest finds this by argument type and prints the row's name in place of its raw members.
void PrintTo(const InjectionCase &row, std::ostream *out) { *out << row.name; }

class BytesBeforeHandshake : public MailConnectionTest, public testing::WithParamInterface<InjectionCase> {};

// Plain bytes that follow the go-ahead must never be taken for data received under TLS. The
// upgrade has to fail and close the connection, whether the bytes were already waiting or came
// during the handshake.
TEST_P(BytesBeforeHandshake, FailStartTls)
{
    Script script = parseScript(QStringLiteral("S: * OK plain\nC: a1 STARTTLS\n"));
    for (const QByteArray &write : GetParam().writes)
        script.append({ScriptStep::Kind::Send, write});
    // The server goes on to its side of the handshake, so the refusal has to come from the client.
    script.append({ScriptStep::Kind::StartTls, {}});
    FakeServer server(script);
    MailConnection connection;
    connection.connectToHost(localhost, server.port(), TlsMode::StartTls);
    receiveLine(connection);
    connection.send("a1 STARTTLS\r\n");
    // The go-ahead is 11 characters plus CRLF, 13 bytes. Reading a whole chunk here could take the
    // injected line along and leave startTls() nothing to notice.
    ASSERT_EQ(receiveExactly(connection, 13), "a1 OK begin\r\n");

    const auto error = errorOf<NetworkError>([&] { connection.startTls(localhost); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), Kind::TlsFailed) << error->description().toStdString();
    // With a separate write the bytes may arrive after the check and break the handshake itself.
    // The kind of error is the same then, but the wording can differ.
    if (GetParam().surelyUnread) {
        EXPECT_THAT(error->description().toStdString(), HasSubstr("before the TLS handshake"));
    }
    EXPECT_FALSE(connection.isOpen());
    EXPECT_FALSE(connection.isEncrypted());
}

INSTANTIATE_TEST_SUITE_P(
    MailConnection, BytesBeforeHandshake,
    testing::Values(InjectionCase{"SameWrite", {"a1 OK begin\r\n* OK injected\r\n"}, true},
                    InjectionCase{"NextWrite", {"a1 OK begin\r\n", "* OK injected\r\n"}, false}),
    [](const auto &info) { return std::string(info.param.name); });

struct TrustCase {
    const char *name;
    // TLS from the first byte if true, otherwise an upgrade through STARTTLS.
    bool implicit;
    bool systemAuthoritiesOnly; // the test certificate's issuer is not among them
    QString serverName;         // the name checked on STARTTLS
};
void PrintTo(const TrustCase &row, std::ostream *out) { *out << row.name; }

class CertificateRefused : public MailConnectionTest, public testing::WithParamInterface<TrustCase> {};

// Covers an unknown issuer in both modes and a known issuer whose certificate is for another name.
// Each must stop the handshake, report the SSL errors behind it and leave the connection closed.
TEST_P(CertificateRefused, FailsTheHandshakeWithTheSslErrors)
{
    const TrustCase &row = GetParam();
    MailConnection::Options options;
    // Otherwise the options stay at their defaults and the test certificate's issuer is trusted,
    // so that only the name can be wrong.
    if (row.systemAuthoritiesOnly)
        options.trustedCertificates = QSslConfiguration::systemCaCertificates();
    FakeServer server(parseScript(row.implicit ? QStringLiteral("silence\n")
                                               : QStringLiteral("C: a1 STARTTLS\nS: a1 OK begin\nstarttls\nsilence\n")),
                      {.implicitTls = row.implicit});
    MailConnection connection(options);

    // The whole dialogue runs inside errorOf because the failing call differs: connectToHost() for
    // implicit TLS, startTls() for the upgrade. An error from an earlier step would show as
    // another kind below.
    const auto error = errorOf<NetworkError>([&] {
        connection.connectToHost(localhost, server.port(), row.implicit ? TlsMode::Implicit : TlsMode::StartTls);
        if (!row.implicit) {
            connection.send("a1 STARTTLS\r\n");
            receiveLine(connection);
            connection.startTls(row.serverName);
        }
    });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), Kind::TlsFailed) << error->description().toStdString();
    EXPECT_EQ(error->socketError(), QAbstractSocket::SslHandshakeFailedError);
    EXPECT_THAT(error->sslErrors(), testing::Not(IsEmpty()));
    EXPECT_FALSE(connection.isOpen());
}

// The first row leaves the server name empty because only the STARTTLS branch reads it. The last
// row trusts the issuer but asks for mail.example.com, while the server is reached as 127.0.0.1.
INSTANTIATE_TEST_SUITE_P(MailConnection, CertificateRefused,
                         testing::Values(TrustCase{"ImplicitUntrusted", true, true, {}},
                                         TrustCase{"StartTlsUntrusted", false, true, QStringLiteral("127.0.0.1")},
                                         TrustCase{"StartTlsOtherName", false, false, QStringLiteral("mail.example.com")}),
                         [](const auto &info) { return std::string(info.param.name); });

class PeerCloses : public MailConnectionTest, public testing::WithParamInterface<bool> {};

// Bytes sent before the close must still be delivered, and only the read after them reports it.
// The parameter chooses TLS; without it the connection stays plain, as startTls() is never called.
TEST_P(PeerCloses, AfterItsLastBytesGivesConnectionClosed)
{
    FakeServer server(parseScript(QStringLiteral("S: * BYE going away\nclose\n")), {.implicitTls = GetParam()});
    MailConnection connection;
    connection.connectToHost(localhost, server.port(), GetParam() ? TlsMode::Implicit : TlsMode::StartTls);
    EXPECT_EQ(receiveLine(connection), "* BYE going away\r\n");

    const auto error = errorOf<NetworkError>([&] { connection.receive(); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), Kind::ConnectionClosed) << error->description().toStdString();
    EXPECT_FALSE(connection.isOpen());
    // The closed state lasts: a later send reports the same kind of error.
    const auto later = errorOf<NetworkError>([&] { connection.send("a1 NOOP\r\n"); });
    ASSERT_TRUE(later);
    EXPECT_EQ(later->kind(), Kind::ConnectionClosed);
}

INSTANTIATE_TEST_SUITE_P(MailConnection, PeerCloses, testing::Bool(),
                         [](const auto &info) { return info.param ? "Tls" : "Plain"; });

TEST_F(MailConnectionTest, RefusedPortFailsWithConnectionRefused)
{
    // Listening on port 0 and closing again yields a port number that was free a moment ago, so
    // that nothing should answer there.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 port = probe.serverPort();
    probe.close();

    MailConnection connection;
    const auto error = errorOf<NetworkError>([&] { connection.connectToHost(localhost, port, TlsMode::Implicit); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), Kind::ConnectionRefused) << error->description().toStdString();
    EXPECT_FALSE(connection.isOpen());
}

struct ChunkCase {
    const char *name;
    // Empty leaves the connection's own default in place.
    std::optional<qsizetype> perConnection;
    // Handed to each receive() call; empty means the call sets no limit of its own.
    std::optional<qsizetype> perCall;
    qsizetype expectedMost;
};
void PrintTo(const ChunkCase &row, std::ostream *out) { *out << row.name; }

class ReceiveChunks : public MailConnectionTest, public testing::WithParamInterface<ChunkCase> {};

// Reads until the server closes, then checks both the largest chunk and the joined bytes, since a
// limit that cut data off would pass the size check alone.
TEST_P(ReceiveChunks, NeverExceedTheLimitAndLoseNothing)
{
    const ChunkCase &row = GetParam();
    // More than twice the default limit of 262,144 bytes, so even the default row needs at least
    // three chunks.
    QByteArray payload(600'000, Qt::Uninitialized);
    // The pattern repeats every 23 bytes, which does not divide the chunk limits (4096 = 178 × 23
    // + 2), so full chunks joined in the wrong order would not match.
    for (qsizetype i = 0; i < payload.size(); ++i)
        payload[i] = char('a' + i % 23);
    FakeServer server(Script{{ScriptStep::Kind::Send, payload}});
    ASSERT_TRUE(server.port());
    MailConnection::Options options;
    if (row.perConnection)
        options.limits.chunkSize = *row.perConnection;
    MailConnection connection(options);
    connection.connectToHost(localhost, server.port(), TlsMode::StartTls);

    QByteArray received;
    qsizetype largest = 0;
    const auto end = errorOf<NetworkError>([&] {
        // Only an exception leaves this loop; the expected one comes when the server closes after
        // its single send.
        for (;;) {
            const QByteArray chunk = connection.receive(std::nullopt, row.perCall);
            largest = std::max(largest, chunk.size());
            received += chunk;
        }
    });
    ASSERT_TRUE(end);
    EXPECT_EQ(end->kind(), Kind::ConnectionClosed);
    EXPECT_LE(largest, row.expectedMost);
    EXPECT_EQ(received, payload);
}

INSTANTIATE_TEST_SUITE_P(MailConnection, ReceiveChunks,
                         testing::Values(ChunkCase{"Default", std::nullopt, std::nullopt, 262'144},
                                         ChunkCase{"PerConnection", 4096, std::nullopt, 4096},
                                         ChunkCase{"PerCall", std::nullopt, 1000, 1000}),
                         [](const auto &info) { return std::string(info.param.name); });

// Each wait that a silent server leaves pending, ended either by its limit on the virtual clock or
// by abandon() from the test thread; both must end it at once, not after real seconds.
enum class Stall { Connect, StartTls, Receive };
// The two endings must stay distinguishable to callers: the limit gives TimedOut, abandon() gives
// Cancelled.
enum class Ending { LimitPasses, Abandoned };
// These words also become part of the test names through stalledWaitName.
void PrintTo(Stall stall, std::ostream *out)
{
    *out << (stall == Stall::Connect ? "Connect" : stall == Stall::StartTls ? "StartTls" : "Receive");
}
void PrintTo(Ending ending, std::ostream *out) { *out << (ending == Ending::LimitPasses ? "TimesOut" : "Abandoned"); }

class MailConnectionVirtualTime : public MailConnectionTest {
protected:
    void SetUp() override
    {
        // Sets up trust in the test certificate, which this override would otherwise skip.
        MailConnectionTest::SetUp();
        Clock::setShared(&clock);
    }
    // The clock dies with the fixture, so the shared pointer to it has to be cleared first.
    void TearDown() override { Clock::setShared(nullptr); }
    // As a member it outlives the connection and the worker thread, which are locals of the test
    // body.
    TestClock clock;
};

class StalledWait : public MailConnectionVirtualTime, public testing::WithParamInterface<std::tuple<Stall, Ending>> {};

// The worker brings the connection to the chosen wait and signals just before entering it. The
// test thread then ends the wait once, by time or by abandon(), and checks the kind of error, its
// wording and that the connection is closed.
TEST_P(StalledWait, EndsPromptly)
{
    const Stall stall = std::get<0>(GetParam());
    const Ending ending = std::get<1>(GetParam());
    // Each script answers every step up to the wait under test and then goes silent.
    const QString script = stall == Stall::Connect ? QStringLiteral("silence\n") // never answers the TLS hello
        : stall == Stall::StartTls ? QStringLiteral("S: * OK plain\nC: a1 STARTTLS\nS: a1 OK begin\nsilence\n")
                                   : QStringLiteral("S: * OK hello\nsilence\n");
    FakeServer server(parseScript(script));
    MailConnection connection;
    std::promise<void> stalling; // set right before the wait under test

    // The future is declared after the server, the connection and the promise, so its destructor
    // waits for the worker while those still exist.
    auto outcome = std::async(std::launch::async, [&] {
        return errorOf<NetworkError>([&] {
            if (stall == Stall::Connect) {
                stalling.set_value();
                connection.connectToHost(localhost, server.port(), TlsMode::Implicit);
                return;
            }
            connection.connectToHost(localhost, server.port(), TlsMode::StartTls);
            receiveLine(connection);
            if (stall == Stall::StartTls) {
                connection.send("a1 STARTTLS\r\n");
                receiveLine(connection);
                // Signalled only now because the earlier reads may have been sleepers too, and the
                // test must not act on one of those.
                stalling.set_value();
                connection.startTls(localhost);
            } else {
                stalling.set_value();
                connection.receive();
            }
        });
    });

    // One push, once the wait has taken its deadline, must end it.
    EXPECT_TRUE(stalling.get_future().wait_for(10s) == std::future_status::ready && clock.waitForSleepers(1, 10s))
        << "the wait never began";
    // The clock stood at zero when the wait took its deadline, so 31s must exceed the default
    // limit of each of the three waits. A longer default would leave the wait standing and fail
    // the check below.
    if (ending == Ending::LimitPasses)
        clock.advance(31s);
    else
        connection.abandon();
    if (outcome.wait_for(10s) != std::future_status::ready) {
        // FAIL() returns from the test, and the future's destructor would then block on a worker
        // that nothing else wakes.
        connection.abandon();
        FAIL() << "the wait did not end";
    }

    const auto error = outcome.get();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), ending == Ending::LimitPasses ? Kind::TimedOut : Kind::Cancelled)
        << error->description().toStdString();
    if (ending == Ending::LimitPasses) {
        const char *which = stall == Stall::Connect ? "Connecting" : stall == Stall::StartTls ? "TLS negotiation" : "No data";
        // Each limit has its own wording, which shows that the intended wait ran out and not an
        // earlier one.
        EXPECT_THAT(error->description().toStdString(), HasSubstr(which));
    }
    EXPECT_FALSE(connection.isOpen());
}

// Joins the two printed words into a name such as StartTlsTimesOut.
std::string stalledWaitName(const testing::TestParamInfo<std::tuple<Stall, Ending>> &info)
{
    return testing::PrintToString(std::get<0>(info.param)) + testing::PrintToString(std::get<1>(info.param));
}

// Three waits times two endings give six tests.
INSTANTIATE_TEST_SUITE_P(MailConnection, StalledWait,
                         testing::Combine(testing::Values(Stall::Connect, Stall::StartTls, Stall::Receive),
                                          testing::Values(Ending::LimitPasses, Ending::Abandoned)),
                         stalledWaitName);

TEST_F(MailConnectionVirtualTime, WaitWithoutLimitOutlastsAnyTimeUntilAbandoned)
{
    clock.advance(std::chrono::hours(1)); // a deadline of "now + forever" must not wrap around
    FakeServer server(parseScript(QStringLiteral("S: * OK hello\nsilence\n")));
    MailConnection connection;
    std::promise<void> stalling;
    // Declared before the guard below and therefore destroyed after it, so on an early return
    // abandon() runs first and the future's destructor can finish.
    auto outcome = std::async(std::launch::async, [&] {
        return errorOf<NetworkError>([&] {
            connection.connectToHost(localhost, server.port(), TlsMode::StartTls);
            receiveLine(connection);
            stalling.set_value();
            connection.receive(Clock::Duration::max());
        });
    });
    // Nothing else ends the wait: an early return must not leave the worker waiting forever.
    const auto abandonOnReturn = qScopeGuard([&] { connection.abandon(); });
    ASSERT_EQ(stalling.get_future().wait_for(10s), std::future_status::ready);
    // Any sleeper will do: the worker has signalled, its earlier reads are over, and the only wait
    // left is the unlimited one.
    const auto sleeper = clock.waitForSleeper([](const TestClock::Sleeper &) { return true; }, 10s);
    ASSERT_TRUE(sleeper) << "the wait never began";
    // Five steps of 365 days each give the wait several chances to end by mistake.
    for (int i = 0; i < 5; ++i) {
        // Settling matters: a check made before the worker had seen the new time would find it
        // asleep whatever it did next.
        ASSERT_TRUE(clock.advanceAndSettle(std::chrono::hours(24 * 365), 10s));
        EXPECT_TRUE(clock.isAsleep(*sleeper)) << "the unlimited wait ended on its own";
    }
    connection.abandon();
    ASSERT_EQ(outcome.wait_for(10s), std::future_status::ready);
    const auto error = outcome.get();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), Kind::Cancelled) << error->description().toStdString();
}

} // namespace mail_connection_test
