#include "core/imap/IMAPClient.h"

#include "core/model/MailClientError.h"
#include "FakeServer.h"
#include "StalledSession.h"
#include "TestCertificate.h"

#include <gmock/gmock.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stop_token>
#include <thread>

namespace imap_client_idle_test {

using namespace tavix;
using namespace tavix::test;
using namespace std::chrono_literals;
using testing::ElementsAreArray;
using testing::IsEmpty;

namespace {

const QString upgrade = QStringLiteral("S: * OK IMAP ready\nC: A001 STARTTLS\nS: A001 OK Begin TLS now\nstarttls\n"
                                       "C: A002 LOGIN \"ada@example.com\" \"secret\"\nS: A002 OK Logged in\n");
const QString opening = upgrade
    + QStringLiteral("C: A003 CAPABILITY\nS: * CAPABILITY IMAP4rev1 LITERAL+ IDLE\nS: A003 OK Capability completed\n"
                     "C: A004 SELECT INBOX\nS: * 2 EXISTS\nS: A004 OK [READ-WRITE] Select completed\n");

const MailClientError timedOut =
    MailClientError::networkUnavailable(QStringLiteral("Mail server timed out while syncing. Try again."));

// What one watch ended with.
struct Outcome {
    bool returned = false;
    bool unsupported = false;
    std::optional<MailClientError> error;
};

// The client lines a script expects, in order.
QList<QByteArray> expectedLines(const Script &script)
{
    QList<QByteArray> lines;
    for (const ScriptStep &step : script) {
        if (step.kind == ScriptStep::Kind::Expect)
            lines.append(step.data);
    }
    return lines;
}

class IMAPClientIdleTest : public StalledSession {
protected:
    void SetUp() override
    {
        StalledSession::SetUp();
        TestCertificate::trust();
    }

    // Runs the watch against the script on a worker. When `stopOnChange` is set, the first change
    // asks the watch to stop.
    std::future<Outcome> watch(const Script &script, bool stopOnChange = true)
    {
        server = std::make_unique<FakeServer>(script);
        const MailAccount ada = MailAccount::make({.id = QUuid::createUuid(),
                                                   .email = QStringLiteral("ada@example.com"),
                                                   .imapHost = QStringLiteral("127.0.0.1"),
                                                   .imapPort = server->port()});
        return std::async(std::launch::async, [this, ada, stopOnChange] {
            Outcome outcome;
            try {
                client.idleOnInbox(ada, MailAuthSession::password(QStringLiteral("secret")), [this, stopOnChange] {
                    ++changes;
                    // The server has heard DONE before the client hears of a change.
                    if (!server->received().contains("DONE"))
                        calledWhileIdling = true;
                    if (stopOnChange)
                        stop.request_stop();
                }, stop.get_token(), [this] { receivedWhenWatching.append(server->received()); });
                outcome.returned = true;
            } catch (const IdleUnsupportedError &) {
                outcome.unsupported = true;
            } catch (const MailClientError &error) {
                outcome.error = error;
            }
            return outcome;
        });
    }
    // The outcome within a few seconds of real time; a watch still running is abandoned.
    Outcome finish(std::future<Outcome> &running)
    {
        if (running.wait_for(10s) != std::future_status::ready) {
            ADD_FAILURE() << "the watch did not end";
            client.abandon();
            clock.advance(std::chrono::hours(1));
        }
        return running.get();
    }
    // Waits until the server stands at its next pause and the client reads on beyond `outlasting`
    // from now; that read is `pausedRead`.
    void awaitPausedRead(Clock::Duration outlasting)
    {
        ASSERT_TRUE(server->waitUntilPaused());
        const auto read = clock.waitForSleeper(
            [beyond = clock.now() + outlasting](const TestClock::Sleeper &sleeper) { return sleeper.deadline > beyond; },
            10s);
        ASSERT_TRUE(read) << "the client is not reading";
        pausedRead = *read;
    }
    // Waits for the client's read at the server's next pause, moves time on and lets the server go on.
    void atPause(Clock::Duration elapsed)
    {
        awaitPausedRead(elapsed);
        clock.advance(elapsed);
        server->resume();
    }

    std::unique_ptr<FakeServer> server;
    IMAPClient client;
    std::stop_source stop;
    std::atomic<int> changes{0};
    std::atomic<bool> calledWhileIdling{false};
    // What the server had heard each time the watch reported the inbox open.
    QList<QList<QByteArray>> receivedWhenWatching;
    TestClock::Sleeper pausedRead;
};

} // namespace

namespace {

struct CapabilityCase {
    const char *name;
    QString reply;
    bool supported;
};
void PrintTo(const CapabilityCase &row, std::ostream *out) { *out << row.name; }

class Capability : public IMAPClientIdleTest, public testing::WithParamInterface<CapabilityCase> {};

} // namespace

// A watch stopped before it starts opens the inbox and ends without idling; a server without IDLE
// is refused before the inbox is opened.
TEST_P(Capability, DecidesWhetherTheInboxIsWatched)
{
    const CapabilityCase &row = GetParam();
    QString script = upgrade + QStringLiteral("C: A003 CAPABILITY\n") + row.reply + QStringLiteral("S: A003 OK done\n");
    if (row.supported)
        script += QStringLiteral("C: A004 SELECT INBOX\nS: A004 OK [READ-WRITE] Select completed\n");
    stop.request_stop();
    auto running = watch(parseScript(script));
    const Outcome outcome = finish(running);
    EXPECT_EQ(outcome.returned, row.supported);
    EXPECT_EQ(outcome.unsupported, !row.supported);
    EXPECT_FALSE(outcome.error);
    EXPECT_TRUE(server->waitUntilPlayed());
    EXPECT_THAT(server->received(), ElementsAreArray(expectedLines(parseScript(script))));
    EXPECT_FALSE(client.isConnected());
    // Once the inbox is open, and before anything is pushed, the watcher hears of it to catch up.
    if (row.supported) {
        ASSERT_EQ(receivedWhenWatching.size(), 1);
        EXPECT_TRUE(receivedWhenWatching.first().last().contains("SELECT INBOX"));
    } else {
        EXPECT_THAT(receivedWhenWatching, IsEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(IMAPClientIdle, Capability,
                         testing::Values(CapabilityCase{"Listed", QStringLiteral("S: * CAPABILITY IMAP4rev1 IDLE\n"), true},
                                         CapabilityCase{"LowerCase", QStringLiteral("S: * capability imap4rev1 idle\n"), true},
                                         CapabilityCase{"Missing", QStringLiteral("S: * CAPABILITY IMAP4rev1 LITERAL+\n"), false}),
                         [](const auto &info) { return std::string(info.param.name); });

namespace {

struct RefusalCase {
    const char *name;
    QString reply;
};
void PrintTo(const RefusalCase &row, std::ostream *out) { *out << row.name; }

class Refusal : public IMAPClientIdleTest, public testing::WithParamInterface<RefusalCase> {};

} // namespace

TEST_P(Refusal, MeansTheServerCannotBeWatched)
{
    auto running = watch(parseScript(opening + QStringLiteral("C: A005 IDLE\n") + GetParam().reply + QStringLiteral("silence\n")));
    const Outcome outcome = finish(running);
    EXPECT_TRUE(outcome.unsupported);
    EXPECT_FALSE(client.isConnected());
    EXPECT_EQ(changes, 0);
    EXPECT_FALSE(server->received().contains("DONE"));
}

INSTANTIATE_TEST_SUITE_P(IMAPClientIdle, Refusal,
                         testing::Values(RefusalCase{"TaggedNO", QStringLiteral("S: A005 NO IDLE not allowed\n")},
                                         RefusalCase{"TaggedBAD", QStringLiteral("S: A005 BAD Unknown command\n")},
                                         RefusalCase{"AfterAnUntaggedLine",
                                                     QStringLiteral("S: * OK Still here\nS: A005 NO [LIMIT] Too many\n")}),
                         [](const auto &info) { return std::string(info.param.name); });

namespace {

struct EndlessCase {
    const char *name;
    Script beforeTalk; // after IDLE
    bool done;         // whether the client reaches DONE, on a change
};
void PrintTo(const EndlessCase &row, std::ostream *out) { *out << row.name; }

class Endless : public IMAPClientIdleTest, public testing::WithParamInterface<EndlessCase> {};

} // namespace

// A server that talks on without ever giving the go-ahead, or after DONE without ever completing:
// each chunk is looked at once and a stop request between chunks ends the watch; a change seen
// before DONE still counts.
TEST_P(Endless, AStopEndsTheWaitBetweenChunks)
{
    const EndlessCase &row = GetParam();
    Script script = parseScript(opening + QStringLiteral("C: A005 IDLE\n")) + row.beforeTalk;
    for (int i = 0; i < 200; ++i)
        script.append({ScriptStep::Kind::Send, "* OK [HIGHESTMODSEQ " + QByteArray::number(i) + "] still here\r\n"});
    script += parseScript(QStringLiteral("pause\nS: * OK still here\nsilence\n"));
    auto running = watch(script, false);
    ASSERT_TRUE(server->waitUntilPaused());
    stop.request_stop();
    server->resume();
    const Outcome outcome = finish(running);
    EXPECT_TRUE(outcome.returned) << (outcome.error ? outcome.error->errorDescription().toStdString() : "");
    EXPECT_EQ(changes, row.done ? 1 : 0);
    EXPECT_EQ(server->received().contains("DONE"), row.done);
    EXPECT_FALSE(client.isConnected());
}

INSTANTIATE_TEST_SUITE_P(
    IMAPClientIdle, Endless,
    testing::Values(EndlessCase{"NeverAGoAhead", {}, false},
                    EndlessCase{"NeverACompletion",
                                Script{{ScriptStep::Kind::Send, "+ idling\r\n* 4 EXISTS\r\n"}} + parseScript(QStringLiteral("C: DONE\n")),
                                true}),
    [](const auto &info) { return std::string(info.param.name); });

// The reply ceiling still bounds a wait for a go-ahead that never comes.
TEST_F(IMAPClientIdleTest, AGoAheadWaitPastTheReplyCeilingFails)
{
    Script script = parseScript(opening + QStringLiteral("C: A005 IDLE\n"));
    const QByteArray line = "* OK still here\r\n";
    script.append({ScriptStep::Kind::Send, line.repeated(IMAPWire::replyCeiling / line.size() + 1)});
    script.append({ScriptStep::Kind::Silence, {}});
    auto running = watch(script, false);
    const Outcome outcome = finish(running);
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(*outcome.error, MailClientError::protocolError(QStringLiteral("Message exceeds fetch size limit.")));
    EXPECT_FALSE(server->received().contains("DONE"));
}

// Without a stop, 30 seconds after DONE end the wait for its completion however the server keeps
// talking; the change seen before still counts, and the lost connection fails the next cycle.
TEST_F(IMAPClientIdleTest, ACompletionThatNeverComesEndsTheConnectionThirtySecondsAfterDone)
{
    Script script = parseScript(opening + QStringLiteral("C: A005 IDLE\n"));
    script.append({ScriptStep::Kind::Send, "+ idling\r\n* 4 EXISTS\r\n"});
    script += parseScript(QStringLiteral("C: DONE\nS: * OK still here\npause\nS: * OK still here\npause\n"
                                         "S: * OK still here\nsilence\n"));
    auto running = watch(script, false);
    atPause(15s);
    // The read that the server's next line would end, 30 seconds after DONE, lies past this.
    awaitPausedRead(14s);
    clock.advance(15s);
    server->resume();
    const Outcome outcome = finish(running);
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(*outcome.error, MailClientError::connectionFailed());
    EXPECT_EQ(changes, 1);
    EXPECT_FALSE(server->received().contains("A006 IDLE"));
}

namespace {

struct ChangeCase {
    const char *name;
    Script cycle;         // the first cycle after IDLE, up to the completion
    bool stopWhileIdling; // stop is asked for at the script's pause
};
void PrintTo(const ChangeCase &row, std::ostream *out) { *out << row.name; }

class Change : public IMAPClientIdleTest, public testing::WithParamInterface<ChangeCase> {};

} // namespace

// Each cycle that saw a change ends in DONE and one call of onChange; the stop it asks for ends
// the watch at the next cycle's start, without error.
TEST_P(Change, IsReportedOnceAfterTheDoneExchange)
{
    const ChangeCase &row = GetParam();
    const Script script = parseScript(opening + QStringLiteral("C: A005 IDLE\n")) + row.cycle;
    auto running = watch(script);
    if (std::any_of(row.cycle.cbegin(), row.cycle.cend(),
                    [](const ScriptStep &step) { return step.kind == ScriptStep::Kind::Pause; })) {
        awaitPausedRead(20s); // the cycle's read, not the wait for the go-ahead
        if (row.stopWhileIdling)
            stop.request_stop();
        server->resume();
    }
    const Outcome outcome = finish(running);
    EXPECT_TRUE(outcome.returned) << (outcome.error ? outcome.error->errorDescription().toStdString() : "");
    EXPECT_EQ(changes, 1);
    EXPECT_FALSE(calledWhileIdling);
    EXPECT_TRUE(server->waitUntilPlayed());
    EXPECT_THAT(server->failures(), IsEmpty());
    EXPECT_THAT(server->received(), ElementsAreArray(expectedLines(script)));
    EXPECT_FALSE(client.isConnected());
}

INSTANTIATE_TEST_SUITE_P(
    IMAPClientIdle, Change,
    testing::Values(
        // No idling at all: DONE goes at once.
        ChangeCase{"ExistsWithTheContinuation",
                   Script{{ScriptStep::Kind::Send, "+ idling\r\n* 4 EXISTS\r\n"}}
                       + parseScript(QStringLiteral("C: DONE\nS: A005 OK Idle completed\n")),
                   false},
        // A flag changed by another client.
        ChangeCase{"FetchWhileIdling",
                   parseScript(QStringLiteral(
                       "S: + idling\npause\nS: * 2 FETCH (FLAGS (\\Seen))\nC: DONE\nS: A005 OK Idle completed\n")),
                   false},
        // Stopped while idling: the wait ends, DONE goes, and the change that comes with the
        // completion still counts.
        ChangeCase{"ExpungeAfterDone",
                   parseScript(QStringLiteral("S: + idling\npause\nS: * OK Still here\nC: DONE\n"))
                       + Script{{ScriptStep::Kind::Send, "* 1 EXPUNGE\r\nA005 OK Idle completed\r\n"}},
                   true}),
    [](const auto &info) { return std::string(info.param.name); });

// A keep-alive is no change: the cycle reads on with what is left of its 480 seconds, and the first
// chunk after them ends it with DONE and no call.
TEST_F(IMAPClientIdleTest, KeepAlivesLetTheCycleRunItsLength)
{
    auto running = watch(parseScript(opening
                                     + QStringLiteral("C: A005 IDLE\nS: + idling\npause\nS: * OK Still here\npause\n"
                                                      "S: * OK Still here\nC: DONE\nS: A005 OK Idle completed\n"
                                                      "C: A006 IDLE\nclose\n")));
    atPause(479s);
    atPause(2s);
    const Outcome outcome = finish(running);
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(*outcome.error, MailClientError::connectionFailed());
    EXPECT_EQ(changes, 0);
    EXPECT_TRUE(server->waitUntilPlayed());
    EXPECT_THAT(server->failures(), IsEmpty());
}

namespace {

struct SilenceCase {
    const char *name;
    QString afterIdle;
    Clock::Duration limit;             // from the moment the server falls silent
    bool stopWhileIdling;
    Clock::Duration keepAliveAt{};     // when the script's keep-alive comes, after a pause
};
void PrintTo(const SilenceCase &row, std::ostream *out) { *out << row.name; }

class Silence : public IMAPClientIdleTest, public testing::WithParamInterface<SilenceCase> {};

} // namespace

// A silent server ends the watch with the receive time-out: 20 seconds for the go-ahead, even once
// a stop was asked for, and what is left of the cycle's 480 seconds and 30 more while idling.
TEST_P(Silence, EndsTheWatchWithTheReceiveTimeOut)
{
    const SilenceCase &row = GetParam();
    server = std::make_unique<FakeServer>(parseScript(opening + QStringLiteral("C: A005 IDLE\n") + row.afterIdle));
    const MailAccount ada = MailAccount::make({.id = QUuid::createUuid(),
                                               .email = QStringLiteral("ada@example.com"),
                                               .imapHost = QStringLiteral("127.0.0.1"),
                                               .imapPort = server->port()});
    const auto error = runStalled(
        [&] {
            client.idleOnInbox(ada, MailAuthSession::password(QStringLiteral("secret")), [&] { ++changes; },
                               stop.get_token());
        },
        row.limit,
        [&] {
            if (!server->received().contains("A005 IDLE"))
                return false;
            // The client is in the read that times out: after the keep-alive, a later one than
            // the read that took it in, though both end at the same time.
            std::uint64_t readBefore = 0;
            if (row.keepAliveAt > Clock::Duration::zero()) {
                atPause(row.keepAliveAt);
                readBefore = pausedRead.serial;
            }
            EXPECT_TRUE(clock.waitForSleeper(
                [end = clock.now() + row.limit, readBefore](const TestClock::Sleeper &sleeper) {
                    return sleeper.deadline == end && sleeper.serial > readBefore;
                },
                10s));
            if (row.stopWhileIdling)
                stop.request_stop();
            return true;
        });
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, timedOut);
    EXPECT_EQ(changes, 0);
    EXPECT_FALSE(server->received().contains("DONE"));
    EXPECT_FALSE(client.isConnected());
}

INSTANTIATE_TEST_SUITE_P(IMAPClientIdle, Silence,
                         testing::Values(SilenceCase{"NeverAnswersIdle", QStringLiteral("silence\n"), 20s, true},
                                         SilenceCase{"NothingWhileIdling", QStringLiteral("S: + idling\nsilence\n"), 510s, false},
                                         SilenceCase{"NothingAfterAKeepAlive",
                                                     QStringLiteral("S: + idling\npause\nS: * OK Still here\nsilence\n"),
                                                     31s, false, 479s}),
                         [](const auto &info) { return std::string(info.param.name); });

namespace {

struct StopCase {
    const char *name;
    QString afterDone;
    int changes;
};
void PrintTo(const StopCase &row, std::ostream *out) { *out << row.name; }

class StopWhileQuiet : public IMAPClientIdleTest, public testing::WithParamInterface<StopCase> {};

} // namespace

// A stop while the server says nothing ends the idling at once rather than after the rest of the
// cycle: DONE goes, and the completion is given at most a second, so a server that never answers
// it holds nothing up, and a change that comes with it still counts.
TEST_P(StopWhileQuiet, SendsDoneAndReturnsWithinASecond)
{
    const StopCase &row = GetParam();
    auto running = watch(parseScript(opening + QStringLiteral("C: A005 IDLE\nS: + idling\nC: DONE\n") + row.afterDone), false);
    ASSERT_TRUE(clock.waitForSleeper(
        [end = clock.now() + 510s](const TestClock::Sleeper &sleeper) { return sleeper.deadline == end; }, 10s))
        << "the client is not idling";
    stop.request_stop();
    ASSERT_TRUE(server->waitUntilReceived("DONE"));
    if (row.changes == 0) {
        // Only the wait for the completion is left, and it ends within a second of time.
        ASSERT_TRUE(clock.waitForSleeper(
            [within = clock.now() + 1s](const TestClock::Sleeper &sleeper) { return sleeper.deadline <= within; }, 10s))
            << "the client does not wait for the completion within a second";
        clock.advance(1s);
    }
    const Outcome outcome = finish(running);
    EXPECT_TRUE(outcome.returned) << (outcome.error ? outcome.error->errorDescription().toStdString() : "");
    EXPECT_EQ(changes, row.changes);
    EXPECT_FALSE(server->received().contains("A006 IDLE"));
    EXPECT_FALSE(client.isConnected());
}

INSTANTIATE_TEST_SUITE_P(IMAPClientIdle, StopWhileQuiet,
                         testing::Values(StopCase{"SilentAfterDone", QStringLiteral("silence\n"), 0},
                                         StopCase{"ChangeWithTheCompletion",
                                                  QStringLiteral("S: * 3 EXPUNGE\nS: A005 OK Idle completed\n"), 1}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace imap_client_idle_test
