/*
 * Checks the gate that all mail work passes through: a bulk and an interactive lane that each
 * admit one operation at a time, and a race between each operation and a time limit. Operations
 * start on the test's thread as coroutines, do their blocking work elsewhere and come back through
 * the event loop, so the tests pump events instead of blocking. Time is virtual: a test waits
 * until the work is where it should be, then advances the clock. The outcome object from start()
 * records the value, error or cancellation, and how many times a result was delivered. Later tests
 * cover POP3 accounts, cancellation by the caller and destruction of the gate.
 */
#include "core/access/IMAPAccess.h"

#include "core/model/MailClientError.h"
#include "core/pop3/POP3Client.h"
#include "core/model/StoredMessageRef.h"
#include "FakeServer.h"
#include "IMAPClientTestPeer.h"
#include "ResumeLater.h"
#include "TaskOutcome.h"
#include "TestCertificate.h"
#include "TestErrors.h"

#include <gmock/gmock.h>

#include <QCoreApplication>
#include <QTest>

#include <future>

namespace imap_access_test {

using namespace std::chrono_literals;
using namespace tavix;
using namespace tavix::test;
using testing::ElementsAre;
using testing::IsEmpty;

namespace {

// The gate with its lanes and races in reach.
class TestGate : public IMAPAccess {
public:
    using IMAPAccess::IMAPAccess;
    using IMAPAccess::acquireBulk;
    using IMAPAccess::acquireInteractive;
    using IMAPAccess::releaseBulk;
    using IMAPAccess::releaseInteractive;
    using IMAPAccess::withClientTimeout;
    using IMAPAccess::withPOP3Timeout;
};

// Runs the event loop while it waits, for up to ten real seconds. A plain blocking wait would hold
// up the queued events that resume the coroutines, and the condition could not come true.
bool eventually(const std::function<bool()> &condition)
{
    return QTest::qWaitFor(condition, 10000);
}

// Runs every event queued on this thread so far, for checks that something does not happen: a
// handover or a race's end that the gate queued before is over once this returns.
void settle()
{
    bool reached = false;
    // Events queued on one thread arrive in posting order, so this marker comes after what was
    // queued before it. What a worker thread posts later is not covered.
    QMetaObject::invokeMethod(QCoreApplication::instance(), [&reached] { reached = true; }, Qt::QueuedConnection);
    EXPECT_TRUE(eventually([&] { return reached; }));
}

// Takes the lane and keeps it; the test itself has to call releaseBulk(). The name is added on
// admission, so order shows who got in and when. The name is passed by value because the coroutine
// may still be suspended after the caller's statement has ended.
QCoro::Task<void> enterBulk(TestGate *gate, QStringList *order, QString name)
{
    co_await gate->acquireBulk();
    order->append(name);
}

// One race inside the bulk lane, as the gate's own operations run it.
template<typename T>
QCoro::Task<T> raceInBulkLane(TestGate *gate, QString sentence, std::function<T(IMAPClient &)> operation)
{
    co_await gate->acquireBulk();
    // The exception is held until the lane has been released, so an operation that fails cannot
    // keep the lane. The optional spares T a default constructor.
    std::exception_ptr failure;
    std::optional<T> value;
    try {
        value.emplace(co_await gate->withClientTimeout<T>(std::move(sentence), std::move(operation)));
    } catch (...) {
        failure = std::current_exception();
    }
    gate->releaseBulk();
    if (failure)
        std::rethrow_exception(failure);
    co_return std::move(*value);
}

const QString localhost = QStringLiteral("127.0.0.1");
// Pieces that tests join into a script. login ends with the client's command, so the test supplies
// the server's answer: silence, a refusal, or inboxSelected, which begins with the OK.
const QString upgrade = QStringLiteral("S: * OK IMAP ready\nC: A001 STARTTLS\nS: A001 OK Begin TLS now\nstarttls\n");
const QString login = QStringLiteral("C: A002 LOGIN \"ada@example.com\" \"secret\"\n");
const QString inboxSelected = QStringLiteral("S: A002 OK Logged in\nC: A003 SELECT INBOX\nS: A003 OK [READ-WRITE] done\n");
const MailAuthSession password = MailAuthSession::password(QStringLiteral("secret"));
const QString syncTimedOut = QStringLiteral("Mail sync timed out. Showing cached mail.");

// Each call makes a new account id, so message references must be built from the very account that
// is passed to the gate.
MailAccount imapAccount(quint16 port)
{
    return MailAccount::make({.id = QUuid::createUuid(),
                              .email = QStringLiteral("ada@example.com"),
                              .provider = MailProvider::custom,
                              .imapHost = localhost,
                              .imapPort = port});
}

// Keeps the host and port of the IMAP account and changes just the protocol, so the port given
// must be that of the POP3 server.
MailAccount pop3Account(quint16 port)
{
    MailAccount account = imapAccount(port);
    account.incomingProtocol = MailIncomingProtocol::pop3;
    return account;
}

// Compares whole lines: part of a command does not match.
bool heard(const FakeServer &server, const QByteArray &line)
{
    return server.received().contains(line);
}

class IMAPAccessTest : public testing::Test {
protected:
    void SetUp() override
    {
        TestCertificate::trust();
        // Every operation a test starts must find the virtual clock in place, or its time limit
        // would run in real time.
        Clock::setShared(&clock);
    }
    void TearDown() override
    {
        // Timers left sleeping by finished races wake and find nothing to do.
        clock.advance(std::chrono::hours(1));
        Clock::setShared(nullptr);
    }

    // Declared before the gate and so destroyed after it, as is the counter that the gate's
    // factory writes to.
    TestClock clock;
    int clientsMade = 0;
    // Counting clients shows whether an operation got as far as IMAP: the count stays 0 for POP3
    // work and for work cancelled in the queue.
    TestGate gate{[this] {
        ++clientsMade;
        return std::make_unique<IMAPClient>();
    }};
};

} // namespace

// A release hands the lane straight to the longest waiter. The four names must therefore appear in
// the order of their calls, one for each release.
TEST_F(IMAPAccessTest, ALaneAdmitsInArrivalOrderAndALateCallerQueuesBehindTheWaiters)
{
    QStringList order;
    // The returned task is dropped; a QCoro task starts at once and runs on without its handle.
    enterBulk(&gate, &order, QStringLiteral("A"));
    EXPECT_THAT(order, ElementsAre("A")) << "a free lane is taken without suspending";
    enterBulk(&gate, &order, QStringLiteral("B"));
    enterBulk(&gate, &order, QStringLiteral("C"));
    settle();
    EXPECT_THAT(order, ElementsAre("A"));

    gate.releaseBulk(); // A is done; B is handed the lane but has not resumed yet
    // D calls in the gap between the handover and B's resumption. The lane must already count as
    // B's, or D would slip in ahead of B and C.
    enterBulk(&gate, &order, QStringLiteral("D"));
    ASSERT_TRUE(eventually([&] { return order.size() == 2; }));
    settle();
    EXPECT_THAT(order, ElementsAre("A", "B"));

    gate.releaseBulk();
    ASSERT_TRUE(eventually([&] { return order.size() == 3; }));
    gate.releaseBulk();
    ASSERT_TRUE(eventually([&] { return order.size() == 4; }));
    EXPECT_THAT(order, ElementsAre("A", "B", "C", "D"));

    gate.releaseBulk();
    // With no one waiting, the last release left the lane free, so E gets in within the call and
    // no events need to run.
    enterBulk(&gate, &order, QStringLiteral("E"));
    EXPECT_EQ(order.size(), 5) << "the lane was free again";
}

TEST_F(IMAPAccessTest, AHangingBulkOperationTimesOutAloneWhileTheInteractiveLaneStaysFree)
{
    FakeServer hanging(parseScript(upgrade + login + QStringLiteral("silence\n")));
    FakeServer next(parseScript(upgrade + login + inboxSelected));

    // Both tests use the bulk lane: the first hangs after its login, and the second has to queue
    // behind it.
    auto first = start(gate.testConnection(imapAccount(hanging.port()), password));
    auto second = start(gate.testConnection(imapAccount(next.port()), password));
    ASSERT_TRUE(eventually([&] { return heard(hanging, "A002 LOGIN \"ada@example.com\" \"secret\""); }));

    auto interactive = start(gate.acquireInteractive());
    EXPECT_TRUE(interactive->done()) << "the interactive lane waited for the bulk lane";
    gate.releaseInteractive();
    // The hanging operation's race and its client's read are asleep.
    ASSERT_TRUE(eventually([&] { return clock.sleepers() == 2; }));
    EXPECT_EQ(next.connectionsAccepted(), 0) << "two bulk operations overlapped";

    clock.advance(IMAPAccess::timeLimit);
    ASSERT_TRUE(eventually([&] { return first->done(); }));
    // The sentence is the one for connection tests, so the caller learns of the race's time-out
    // and not of the client's own read failing.
    EXPECT_EQ(first->error, MailClientError::networkUnavailable(QStringLiteral("Connection test timed out.")));
    ASSERT_TRUE(eventually([&] { return second->done(); }));
    EXPECT_EQ(second->error, std::nullopt);
    EXPECT_TRUE(hanging.waitUntilPlayed()) << "the abandoned connection is still open";
    EXPECT_THAT(next.failures(), IsEmpty());
    // The operation that timed out and the one after it each had their own client.
    EXPECT_EQ(clientsMade, 2);
}

// Reporting a time-out takes two steps: the client is abandoned at the limit, then the gate waits
// for the operation to return. The test stretches the time between them and looks at what the
// caller and the next in line can see.
TEST_F(IMAPAccessTest, TheAbandonedOperationMustEndBeforeTheTimeOutIsReportedAndTheLanePasses)
{
    FakeServer silent(parseScript(upgrade + QStringLiteral("silence\n")));
    // Holds the abandoned operation open until the test lets go. The shared future is copied into
    // the operation, which runs on another thread.
    std::promise<void> letItEnd;
    std::shared_future<void> ending = letItEnd.get_future().share();
    std::atomic<bool> waiting{false};
    std::atomic<bool> waitEnded{false};
    const quint16 port = silent.port();

    auto first = start(raceInBulkLane<int>(
        &gate, QStringLiteral("Sentence of the row."), [&waiting, &waitEnded, ending, port](IMAPClient &client) -> int {
            client.connect(localhost, port);
            waiting = true;
            try {
                // Only abandoning the client ends this.
                IMAPClientTestPeer::session(client).receive(Clock::Duration::max());
            } catch (const MailClientError &) {
                // From here the operation knows that it was abandoned but has not ended, which is
                // the state the test has to examine.
                waitEnded = true;
                ending.wait();
                throw;
            }
            return 1;
        }));
    QStringList order;
    // Queues behind the running operation and so shows when the lane moves on.
    enterBulk(&gate, &order, QStringLiteral("next"));
    ASSERT_TRUE(eventually([&] { return waiting.load(); }));

    clock.advance(IMAPAccess::timeLimit);
    ASSERT_TRUE(eventually([&] { return waitEnded.load(); })) << "the client was not abandoned";
    // Whatever the gate might have queued too early has run after this, so the two checks below
    // are not passing for want of waiting.
    settle();
    EXPECT_FALSE(first->done());
    EXPECT_THAT(order, IsEmpty());

    letItEnd.set_value();
    ASSERT_TRUE(eventually([&] { return first->done() && !order.isEmpty(); }));
    EXPECT_EQ(first->error, MailClientError::networkUnavailable(QStringLiteral("Sentence of the row.")));
    // The abandoned operation also rethrows its own error, yet the caller must get one result, the
    // time-out.
    EXPECT_EQ(first->deliveries, 1);
}

TEST_F(IMAPAccessTest, AValueJustInsideTheLimitWinsAndTheTimerStaysQuiet)
{
    std::promise<void> finish;
    std::shared_future<void> finishing = finish.get_future().share();
    // The operation blocks until the promise is set. It must run off the test's thread, or the
    // lines that set the promise would not be reached.
    auto outcome = start(gate.withClientTimeout<int>(QStringLiteral("Too late."), [finishing](IMAPClient &) {
        finishing.wait();
        return 7;
    }));
    // One second short of the limit, the race must still be open.
    clock.advance(119s);
    settle();
    EXPECT_FALSE(outcome->done());
    finish.set_value();
    ASSERT_TRUE(eventually([&] { return outcome->done(); }));
    // 119 + 2 = 121 seconds take the clock past the limit after the value has been delivered. The
    // timer may wake, but it must not replace the 7 or deliver again.
    clock.advance(2s);
    settle();
    EXPECT_EQ(outcome->value, 7);
    EXPECT_EQ(outcome->error, std::nullopt);
    EXPECT_EQ(outcome->deliveries, 1);
}

TEST_F(IMAPAccessTest, ASignInRefusalPassesThroughUnchangedAndNothingFiresLater)
{
    FakeServer refusing(parseScript(upgrade + login + QStringLiteral("S: A002 NO [AUTHENTICATIONFAILED] Invalid credentials\n")));
    auto outcome = start(gate.testConnection(imapAccount(refusing.port()), password));
    ASSERT_TRUE(eventually([&] { return outcome->done(); }));
    const MailClientError refused = MailClientError::authenticationFailed(MailProvider::custom, MailAuthMethod::appPassword);
    EXPECT_EQ(outcome->error, refused);

    // Moves past the limit of a race that a refusal has already ended: the error must stay the
    // refusal and not turn into a time-out.
    clock.advance(IMAPAccess::timeLimit + 1s);
    settle();
    EXPECT_EQ(outcome->error, refused);
    EXPECT_EQ(outcome->deliveries, 1);
    QStringList order;
    // Nothing pumps events between this call and the check, so the lane must have been free
    // already.
    enterBulk(&gate, &order, QStringLiteral("after"));
    EXPECT_EQ(order.size(), 1) << "the failed operation kept the lane";
}

TEST_F(IMAPAccessTest, EachOperationSignsInOnAFreshClient)
{
    const Script session = parseScript(upgrade + login + inboxSelected);
    // Two scripts for two connections, both from the greeting on. A client used twice would go on
    // with A004 and not match the second.
    FakeServer server({session, session}, {});
    for (int i = 0; i < 2; ++i) {
        auto outcome = start(gate.testConnection(imapAccount(server.port()), password));
        ASSERT_TRUE(eventually([&] { return outcome->done(); }));
        EXPECT_EQ(outcome->error, std::nullopt);
    }
    EXPECT_EQ(clientsMade, 2);
    EXPECT_TRUE(server.waitUntilPlayed());
    EXPECT_THAT(server.failures(), IsEmpty()); // both sessions began again at A001
}

// Each IMAP operation that loses the race fails with its own sentence.
struct TimeOutRow {
    const char *name;
    QString sentence;
    // The operations return different types, so a row hands back their common base Finished, which
    // is enough to see completion and error.
    std::function<std::shared_ptr<Finished>(TestGate &, const MailAccount &)> run;
};
void PrintTo(const TimeOutRow &row, std::ostream *out)
{
    *out << row.name;
}

// Joins the fixture with its gate and clock to the rows of the table.
class IMAPAccessTimeOut : public IMAPAccessTest, public testing::WithParamInterface<TimeOutRow> {};

TEST_P(IMAPAccessTimeOut, FailsWithTheSentenceOfItsRow)
{
    // Every row gets a server that falls silent after the login, so one script serves all the
    // operations, whatever they would have sent next.
    FakeServer silent(parseScript(upgrade + login + QStringLiteral("silence\n")));
    const std::shared_ptr<Finished> outcome = GetParam().run(gate, imapAccount(silent.port()));
    // Also stops on an early end, so that the next check can report the unexpected error at once
    // instead of waiting out ten seconds.
    ASSERT_TRUE(eventually([&] { return heard(silent, "A002 LOGIN \"ada@example.com\" \"secret\"") || outcome->done(); }));
    ASSERT_FALSE(outcome->done()) << "ended before the race: "
                                  << (outcome->error ? outcome->error->errorDescription().toStdString() : "a value");
    clock.advance(IMAPAccess::timeLimit);
    ASSERT_TRUE(eventually([&] { return outcome->done(); }));
    EXPECT_EQ(outcome->error, MailClientError::networkUnavailable(GetParam().sentence));
    EXPECT_TRUE(silent.waitUntilPlayed());
}

// One row for each operation, with arguments that make it connect. Where two rows share
// syncTimedOut, the fetch and the expunge check report the same sentence.
INSTANTIATE_TEST_SUITE_P(
    IMAPAccess, IMAPAccessTimeOut,
    testing::Values(
        TimeOutRow{"testConnection", QStringLiteral("Connection test timed out."),
                   [](TestGate &gate, const MailAccount &account) -> std::shared_ptr<Finished> {
                       return start(gate.testConnection(account, password));
                   }},
        TimeOutRow{"fetchAccountMail", syncTimedOut,
                   [](TestGate &gate, const MailAccount &account) -> std::shared_ptr<Finished> {
                       return start(gate.fetchAccountMail(account, password, 40, MailFetchScope::all(), {}, {}));
                   }},
        TimeOutRow{"expungedCachedUIDs", syncTimedOut,
                   [](TestGate &gate, const MailAccount &account) -> std::shared_ptr<Finished> {
                       return start(gate.expungedCachedUIDs(account, password, {{MailFolder::inbox, {1, 2}}}));
                   }},
        TimeOutRow{"searchAccountMail", QStringLiteral("Server search timed out."),
                   [](TestGate &gate, const MailAccount &account) -> std::shared_ptr<Finished> {
                       return start(gate.searchAccountMail(account, password, QStringLiteral("invoice"), 40));
                   }},
        TimeOutRow{"prefetchBodies", QStringLiteral("Body prefetch timed out."),
                   [](TestGate &gate, const MailAccount &account) -> std::shared_ptr<Finished> {
                       return start(gate.prefetchBodies(account, password, {{MailFolder::inbox, {1}}}, 524288));
                   }},
        TimeOutRow{"fetchStoredMessage", QStringLiteral("Could not download message attachments (timed out)."),
                   [](TestGate &gate, const MailAccount &account) -> std::shared_ptr<Finished> {
                       return start(gate.fetchStoredMessage(
                           account, password, StoredMessageRef::makeId(account.id, MailFolder::inbox, 7), true));
                   }},
        TimeOutRow{"applyMutations", QStringLiteral("Syncing your changes timed out."),
                   [](TestGate &gate, const MailAccount &account) -> std::shared_ptr<Finished> {
                       const MailMutation change{.id = QUuid::createUuid(),
                                                 .accountId = account.id,
                                                 .messageId = StoredMessageRef::makeId(account.id, MailFolder::inbox, 7),
                                                 .kind = MailMutationKind::Seen{true}};
                       return start(gate.applyMutations(account, password, {change}));
                   }},
        TimeOutRow{"appendMessage", QStringLiteral("Saving the draft timed out."),
                   [](TestGate &gate, const MailAccount &account) -> std::shared_ptr<Finished> {
                       return start(gate.appendMessage(account, password, MailFolder::drafts,
                                                       "Subject: draft\r\n\r\nbody\r\n",
                                                       {QStringLiteral("\\Draft"), QStringLiteral("\\Seen")}));
                   }}),
    [](const auto &info) { return std::string(info.param.name); });

// POP3 accounts (and an empty expunge check) get their answer at once, never waiting for a lane.
struct ImmediateRow {
    const char *name;
    // False for the one row in which an IMAP account is answered at once, because there is nothing
    // to check.
    bool pop3;
    std::function<void(TestGate &, const MailAccount &)> runAndCheck;
};
void PrintTo(const ImmediateRow &row, std::ostream *out)
{
    *out << row.name;
}

class IMAPAccessImmediate : public IMAPAccessTest, public testing::WithParamInterface<ImmediateRow> {};

TEST_P(IMAPAccessImmediate, AnswersWithoutALane)
{
    // Both lanes are taken for the whole test; nothing listens on port 9.
    start(gate.acquireBulk());
    start(gate.acquireInteractive());
    // Neither lane is released, so an operation that queued would stay unfinished. The rows ask
    // for done() without running any events, so the answer must be there when the call returns.
    GetParam().runAndCheck(gate, GetParam().pop3 ? pop3Account(9) : imapAccount(9));
    EXPECT_EQ(clientsMade, 0);
}

INSTANTIATE_TEST_SUITE_P(
    IMAPAccess, IMAPAccessImmediate,
    testing::Values(
        ImmediateRow{"expungeCheckOfPOP3", true,
                     [](TestGate &gate, const MailAccount &account) {
                         auto outcome = start(gate.expungedCachedUIDs(account, password, {{MailFolder::inbox, {1}}}));
                         ASSERT_TRUE(outcome->done());
                         EXPECT_THAT(*outcome->value, IsEmpty());
                     }},
        ImmediateRow{"expungeCheckOfNothing", false,
                     [](TestGate &gate, const MailAccount &account) {
                         // The map itself is empty here, and this is answered before any client is
                         // made.
                         auto outcome = start(gate.expungedCachedUIDs(account, password, {}));
                         ASSERT_TRUE(outcome->done());
                         EXPECT_THAT(*outcome->value, IsEmpty());
                     }},
        ImmediateRow{"search", true,
                     [](TestGate &gate, const MailAccount &account) {
                         auto outcome = start(gate.searchAccountMail(account, password, QStringLiteral("x"), 40));
                         ASSERT_TRUE(outcome->done());
                         EXPECT_THAT(*outcome->value, IsEmpty());
                     }},
        ImmediateRow{"prefetch", true,
                     [](TestGate &gate, const MailAccount &account) {
                         auto outcome = start(gate.prefetchBodies(account, password, {{MailFolder::inbox, {1}}}, 100));
                         ASSERT_TRUE(outcome->done());
                         EXPECT_EQ(*outcome->value, BodyPrefetch::Result{});
                     }},
        ImmediateRow{"download", true,
                     [](TestGate &gate, const MailAccount &account) {
                         auto outcome = start(gate.fetchStoredMessage(
                             account, password, StoredMessageRef::makeId(account.id, MailFolder::inbox, 1), true));
                         ASSERT_TRUE(outcome->done());
                         // The value is an optional inside an optional: the outer one says that a
                         // result arrived, the inner one that there is no message.
                         EXPECT_EQ(*outcome->value, std::nullopt);
                     }},
        ImmediateRow{"replay", true,
                     [](TestGate &gate, const MailAccount &account) {
                         const QUuid one = QUuid::createUuid();
                         const QUuid two = QUuid::createUuid();
                         auto outcome = start(gate.applyMutations(
                             account, password,
                             {MailMutation{.id = one, .accountId = account.id, .kind = MailMutationKind::Seen{true}},
                              MailMutation{.id = two, .accountId = account.id, .kind = MailMutationKind::Move{MailFolder::trash}}}));
                         ASSERT_TRUE(outcome->done());
                         // Both changes count as settled although nothing was sent, so the caller
                         // does not keep them for another attempt.
                         EXPECT_EQ(*outcome->value, (MutationFlushResult{.settled = {one, two}}));
                     }},
        ImmediateRow{"draftUpload", true,
                     [](TestGate &gate, const MailAccount &account) {
                         auto outcome = start(gate.appendMessage(account, password, MailFolder::drafts, "raw", {}));
                         ASSERT_TRUE(outcome->done());
                         // The one row that answers with an error: an empty success would tell the
                         // caller that the draft had been stored.
                         EXPECT_EQ(outcome->error, MailClientError::protocolError(
                                                       QStringLiteral("This account does not support saving drafts.")));
                     }}),
    [](const auto &info) { return std::string(info.param.name); });

// Ends with the accepted password, and each test adds the commands after it. There is no upgrade
// step, since these servers speak TLS from the first byte.
const QString pop3SignIn = QStringLiteral("S: +OK POP3 ready\nC: USER ada@example.com\nS: +OK\nC: PASS secret\nS: +OK in\n");

// A POP3 fetch takes the bulk lane; only scopes that cover the inbox download it.
struct POP3ScopeRow {
    const char *name;
    MailFetchScope scope;
    // Whether the scope covers the inbox; if it does not, the fetch must succeed with no messages
    // and without connecting.
    bool downloads;
};
void PrintTo(const POP3ScopeRow &row, std::ostream *out)
{
    *out << row.name;
}

class IMAPAccessPOP3Fetch : public IMAPAccessTest, public testing::WithParamInterface<POP3ScopeRow> {};

TEST_P(IMAPAccessPOP3Fetch, WaitsForTheBulkLaneThenDownloadsTheInboxOnly)
{
    FakeServer server(parseScript(pop3SignIn
                                  + QStringLiteral("C: UIDL\nS: +OK\nS: 1 uid-one\nS: .\n"
                                                   "C: RETR 1\nS: +OK\nS: Subject: Hello\nS: From: a@b.c\nS: \nS: hi\nS: .\n"
                                                   "C: QUIT\nS: +OK bye\n")),
                      {.implicitTls = true});
    // Holds the lane so that the fetch has to queue. This goes for scopes that download nothing as
    // well: they too must wait their turn.
    start(gate.acquireBulk());
    auto outcome = start(gate.fetchAccountMail(pop3Account(server.port()), password, 40, GetParam().scope,
                                               {MailMessage{}}, {{MailFolder::inbox, Date::now()}}));
    settle();
    EXPECT_FALSE(outcome->done()) << "the fetch did not wait for the bulk lane";
    gate.releaseBulk();
    ASSERT_TRUE(eventually([&] { return outcome->done(); }));
    ASSERT_EQ(outcome->error, std::nullopt);
    const MailFetchBatch &batch = *outcome->value;
    EXPECT_EQ(batch.warning, std::nullopt);
    // UID validity and UID windows are IMAP notions, so a POP3 batch must leave both empty.
    EXPECT_THAT(batch.validityUpdates, IsEmpty());
    EXPECT_THAT(batch.uidWindows, IsEmpty());
    if (GetParam().downloads) {
        ASSERT_EQ(batch.messages.size(), 1);
        EXPECT_EQ(batch.messages[0].subject, QStringLiteral("Hello"));
        EXPECT_TRUE(server.waitUntilPlayed());
        EXPECT_THAT(server.failures(), IsEmpty());
    } else {
        EXPECT_THAT(batch.messages, IsEmpty());
        // An empty list alone could also come from a download that was thrown away; the count
        // shows that no connection was made.
        EXPECT_EQ(server.connectionsAccepted(), 0);
    }
    EXPECT_EQ(clientsMade, 0);
}

// A single folder counts as covering the inbox only when it is the inbox; nonInbox and the sent
// folder must not download.
INSTANTIATE_TEST_SUITE_P(IMAPAccess, IMAPAccessPOP3Fetch,
                         testing::Values(POP3ScopeRow{"all", MailFetchScope::all(), true},
                                         POP3ScopeRow{"inbox", MailFetchScope::inbox(), true},
                                         POP3ScopeRow{"inboxFolder", MailFetchScope::folder(MailFolder::inbox), true},
                                         POP3ScopeRow{"nonInbox", MailFetchScope::nonInbox(), false},
                                         POP3ScopeRow{"sentFolder", MailFetchScope::folder(MailFolder::sent), false}),
                         [](const auto &info) { return std::string(info.param.name); });

// The script goes from sign-in straight to QUIT: a connection test must not list or fetch any
// messages.
TEST_F(IMAPAccessTest, APOP3ConnectionTestSignsInOnTheBulkLane)
{
    FakeServer server(parseScript(pop3SignIn + QStringLiteral("C: QUIT\nS: +OK bye\n")), {.implicitTls = true});
    auto outcome = start(gate.testConnection(pop3Account(server.port()), password));
    ASSERT_TRUE(eventually([&] { return outcome->done(); }));
    EXPECT_EQ(outcome->error, std::nullopt);
    EXPECT_THAT(server.failures(), IsEmpty());
    EXPECT_EQ(clientsMade, 0);
}

TEST_F(IMAPAccessTest, AHangingPOP3DownloadHoldsTheBulkLaneUntilItHasEnded)
{
    // The server accepts RETR and then stops, so the download hangs in the middle of a message and
    // not between commands.
    FakeServer hanging(parseScript(pop3SignIn + QStringLiteral("C: UIDL\nS: +OK\nS: 1 uid-one\nS: .\nC: RETR 1\nS: +OK\nsilence\n")),
                       {.implicitTls = true});
    FakeServer next(parseScript(pop3SignIn + QStringLiteral("C: QUIT\nS: +OK bye\n")), {.implicitTls = true});
    auto download = start(gate.fetchAccountMail(pop3Account(hanging.port()), password, 40, MailFetchScope::inbox(), {}, {}));
    // Queued behind the download; it shows when the lane has become free.
    auto test = start(gate.testConnection(pop3Account(next.port()), password));
    ASSERT_TRUE(eventually([&] { return heard(hanging, "RETR 1"); }));
    // The download's race and its read of the message are asleep.
    ASSERT_TRUE(eventually([&] { return clock.sleepers() == 2; }));
    // The download is still running, so the queued test must not have connected yet.
    EXPECT_EQ(next.connectionsAccepted(), 0);

    clock.advance(IMAPAccess::timeLimit);
    ASSERT_TRUE(eventually([&] { return download->done(); }));
    EXPECT_EQ(download->error, MailClientError::networkUnavailable(syncTimedOut));
    EXPECT_TRUE(hanging.waitUntilPlayed());
    // The second account gets its turn once the timed-out download has let go of the lane.
    ASSERT_TRUE(eventually([&] { return test->done(); }));
    EXPECT_EQ(test->error, std::nullopt);
}

TEST_F(IMAPAccessTest, APOP3JobThatLosesTheRaceIsShutDownNotLeftToItsOwnLimits)
{
    FakeServer hanging(parseScript(pop3SignIn + QStringLiteral("C: UIDL\nS: +OK\nS: 1 uid-one\nS: .\nC: RETR 1\nS: +OK\nsilence\n")),
                       {.implicitTls = true});
    std::promise<void> go;
    std::shared_future<void> going = go.get_future().share();
    const MailAccount account = pop3Account(hanging.port());
    // The gate ends a POP3 job through this stop token, as there is no IMAPClient to abandon. The
    // job passes it on to the download and waits for go before it connects.
    auto outcome = start(gate.withPOP3Timeout<QList<MailMessage>>(syncTimedOut, [going, account](std::stop_token stop) {
        going.wait();
        return POP3Client::fetchAccountMail(account, password, 40, stop, stop);
    }));
    // The download starts late, so its own 120-second wait for the message outlasts the race.
    clock.advance(100s);
    go.set_value();
    ASSERT_TRUE(eventually([&] { return heard(hanging, "RETR 1"); }));
    ASSERT_TRUE(eventually([&] { return clock.sleepers() == 2; }));
    // 100 seconds and timeLimit less 100 add up to the race's limit. The read of the message has
    // slept through the second step alone, so its own limit is not yet due and the stop token has
    // to end it.
    clock.advance(IMAPAccess::timeLimit - 100s);
    ASSERT_TRUE(eventually([&] { return outcome->done(); }));
    EXPECT_EQ(outcome->error, MailClientError::networkUnavailable(syncTimedOut));
    EXPECT_TRUE(hanging.waitUntilPlayed());
}

// A caller's cancellation reaches the work: a waiter gives up its place untouched, and a running
// operation's client is abandoned at once, well before the time limit, sending nothing further.
TEST_F(IMAPAccessTest, ACancelledCallerWaitingForTheLaneNeverConnectsAndTheLanePassesOn)
{
    auto holder = start(gate.acquireBulk());
    ASSERT_TRUE(holder->done());
    std::stop_source cancel;
    QMap<MailFolder, QList<qint64>> request{{MailFolder::inbox, {1}}};
    // Queues behind holder. The port has no server of this test behind it, as the operation is not
    // meant to get as far as connecting.
    auto prefetch = start(gate.prefetchBodies(imapAccount(1), password, request, 1024, cancel.get_token()));
    settle();
    EXPECT_FALSE(prefetch->done());

    // The cancellation comes before the release, so the waiter is already cancelled when the lane
    // could be its own. It must pass the lane on and not start.
    cancel.request_stop();
    gate.releaseBulk();
    ASSERT_TRUE(eventually([&] { return prefetch->done(); }));
    // A cancellation is recorded apart from errors, so a caller can tell it from a failure it
    // would have to show.
    EXPECT_TRUE(prefetch->cancelled);
    EXPECT_EQ(prefetch->error, std::nullopt);
    EXPECT_EQ(clientsMade, 0);
    QStringList order;
    enterBulk(&gate, &order, QStringLiteral("after"));
    EXPECT_TRUE(eventually([&] { return order.size() == 1; })) << "the cancelled caller kept the lane";
}

TEST_F(IMAPAccessTest, ACancelledHeaderFetchStopsInItsFirstBatchAndAsksForNothingMore)
{
    // Both batches leave together; the reply to the first stops half-way and the server then
    // says nothing more.
    FakeServer server(parseScript(upgrade + login
                                  + QStringLiteral("S: A002 OK Logged in\n"
                                                   "C~ A003 UID FETCH 1,2,3,.*,50 \\(UID .*\n"
                                                   "S+ * 1 FETCH (UID 1 FLAGS (\\Seen)\n"
                                                   "silence\n")));
    const MailAccount account = imapAccount(server.port());
    // 60 UIDs make two batches, 1 to 50 as A003 and 51 to 60 as A004.
    QList<qint64> uids;
    for (qint64 uid = 1; uid <= 60; ++uid)
        uids.append(uid);
    std::stop_source cancel;
    std::function<int(IMAPClient &)> fetch = [account, uids](IMAPClient &client) {
        client.openSession(account, password);
        return int(client.fetchMessageHeaders(uids, account.id, MailFolder::inbox).size());
    };
    auto outcome = start(gate.withClientTimeout<int>(syncTimedOut, fetch, cancel.get_token()));
    // The four lines are STARTTLS, LOGIN and the two fetches. Waiting for the last of them makes
    // sure that the cancellation finds both batches under way.
    ASSERT_TRUE(eventually([&] { return server.received().size() == 4; }));
    EXPECT_THAT(server.received().last().toStdString(), testing::StartsWith("A004 UID FETCH 51,"));
    settle();
    EXPECT_FALSE(outcome->done());

    cancel.request_stop();
    // No virtual time passes: only the cancellation can end the wait.
    ASSERT_TRUE(eventually([&] { return outcome->done(); }));
    EXPECT_TRUE(outcome->cancelled);
    EXPECT_EQ(outcome->error, std::nullopt);
    EXPECT_EQ(outcome->deliveries, 1);
    // Still four: the client must not send a LOGOUT or any other command on its way out.
    EXPECT_EQ(server.received().size(), 4) << "something was asked for after the cancel";
}

// The store that owns a gate goes away while mail work runs: the gate's destructor abandons what
// runs in either lane rather than waiting for servers, and every operation, the one still queued
// too, ends cancelled from the event loop without touching the gate again.
TEST_F(IMAPAccessTest, AGateDestroyedMidOperationAbandonsItsWorkAndCancelsEveryCaller)
{
    // Both servers accept the connection and then hold still until they are resumed, so the
    // clients are left waiting for a greeting.
    FakeServer bulkServer(parseScript(QStringLiteral("pause\nclose\n")));
    FakeServer interactiveServer(parseScript(QStringLiteral("pause\nclose\n")));
    // A gate of its own, since the fixture's cannot be destroyed in the middle of a test.
    auto doomed = std::make_unique<IMAPAccess>();
    auto running = start(doomed->testConnection(imapAccount(bulkServer.port()), password));
    auto queued = start(doomed->testConnection(imapAccount(bulkServer.port()), password));
    // Saving a draft uses the interactive lane, so it runs beside the connection test and both
    // lanes are busy.
    auto interactive = start(doomed->appendMessage(imapAccount(interactiveServer.port()), password,
                                                   MailFolder::drafts, QByteArrayLiteral("Subject: x\r\n\r\nx"), {}));
    // Wait for both connections, or the gate might be destroyed before there was any running work
    // to abandon.
    ASSERT_TRUE(eventually([&] {
        return bulkServer.connectionsAccepted() == 1 && interactiveServer.connectionsAccepted() == 1;
    }));

    // Time stands still, so only abandoning the clients ends their waits; the servers end them late.
    const ResumeLater bulkLate(bulkServer, 5s);
    const ResumeLater interactiveLate(interactiveServer, 5s);
    const auto destroyed = std::chrono::steady_clock::now();
    doomed.reset();
    // The limit of 3 seconds lies below the 5 after which the servers resume, so a destructor that
    // waited for them would be caught. It is measured in real time because the virtual clock
    // stands still.
    EXPECT_LT(std::chrono::steady_clock::now() - destroyed, 3s) << "the gate waited for its servers";

    // The gate is gone by now, so each result has to arrive from the event loop without its help.
    ASSERT_TRUE(eventually([&] { return running->done() && queued->done() && interactive->done(); }));
    for (const auto *outcome : {static_cast<const Finished *>(running.get()), static_cast<const Finished *>(queued.get()),
                                static_cast<const Finished *>(interactive.get())}) {
        EXPECT_TRUE(outcome->cancelled);
        EXPECT_EQ(outcome->error, std::nullopt);
        EXPECT_EQ(outcome->deliveries, 1);
    }
    // The one connection belongs to the operation that was running; the queued one must end
    // without making a second.
    EXPECT_EQ(bulkServer.connectionsAccepted(), 1) << "the queued operation connected after the gate had gone";
}

} // namespace imap_access_test
