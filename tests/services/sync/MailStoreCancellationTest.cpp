// Work of the store that ends before its answer: an account fetch the caller cancels, the IDLE
// watches of a store that goes away while they connect, and the syncs, replays and downloads of a
// store destroyed while they wait for the server.
#include "services/store/MailStore.h"
#include "services/sync/SyncEngine.h"

#include "FakeAccountSecrets.h"
#include "FakeServer.h"
#include "ResumeLater.h"

#include "core/model/OperationCancelledError.h"
#include "core/model/StoredMessageRef.h"
#include "core/store/AccountStore.h"
#include "services/actions/ActionEngine.h"

#include <gmock/gmock.h>

#include <QTest>

#include <chrono>
#include <cstdlib>

namespace mail_store_cancellation_test {

using namespace tavix;
using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::Not;

namespace {

// Ties the account, the cached message and the queued mutation together: makeId() builds message
// ids from it, so a message made with another id would not belong to the account under test.
const QUuid ada = QUuid::fromString(QStringLiteral("6F1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D"));

// A peer that accepts and stays silent until the test lets it go.
test::Script silentUntilResumed()
{
    // The pause holds the accepted connection without sending a byte until resume() is called, and
    // the close then drops it. A client that connects is left waiting for its greeting, so only a
    // cancellation can end the wait early.
    return test::parseScript(QStringLiteral("pause\nclose"));
}

// The port comes from a running FakeServer, so the server has to be constructed before the
// account.
MailAccount accountAt(quint16 port)
{
    return MailAccount::make({.id = ada, .email = QStringLiteral("ada@example.org"), .displayName = QStringLiteral("Ada"),
                              .provider = MailProvider::custom, .imapHost = QStringLiteral("127.0.0.1"),
                              .imapPort = port});
}

class MailStoreCancellation : public testing::Test {
protected:
    // The fake store of secrets is a member of the fixture, so TearDown resets AccountStore again
    // without it before the member is destroyed.
    void SetUp() override { AccountStore::resetForTests(&secrets); }
    void TearDown() override { AccountStore::resetForTests(); }

    // setPassword() returns an error if there is one, so no value means the password was stored.
    // An ASSERT in a helper leaves only the helper: after a failure here the calling test still
    // goes on.
    void addAccount(MailStore &store, const MailAccount &account)
    {
        store.setAccounts({account});
        ASSERT_FALSE(AccountStore::setPassword(QStringLiteral("secret"), account, {account}).has_value());
    }

    test::FakeAccountSecrets secrets;
};

} // namespace

TEST_F(MailStoreCancellation, ACancelledFetchEndsAtOnceWithTheCachedMailNoSentenceAndNoRetry)
{
    // Three scripts although one connection is expected: a second try would find a peer that
    // accepts it and show up in connectionsAccepted().
    test::FakeServer server(QList<test::Script>(3, silentUntilResumed()), {});
    MailStore store;
    addAccount(store, accountAt(server.port()));
    MailMessage cached;
    cached.id = StoredMessageRef::makeId(ada, MailFolder::inbox, 7);
    cached.accountId = ada;
    cached.folder = MailFolder::inbox;
    store.setMessages({cached});

    std::stop_source cancel;
    std::optional<SyncEngine::AccountMailResult> result;
    // The coroutine gets its state as parameters because they are kept in its frame; captures
    // would die with the temporary lambda at the end of this statement, while the fetch is still
    // suspended. The references point at locals of the test, which outlive the wait below.
    [](MailStore &s, std::stop_token token, std::optional<SyncEngine::AccountMailResult> &out) -> QCoro::Task<void> {
        out = co_await s.syncEngine().fetchMail(s.accounts().first(), MailFetchScope::inbox(), token);
    }(store, cancel.get_token(), result);
    // Cancelling waits for the connection, so the stop reaches a fetch that is already talking to
    // the server and not one that has yet to start.
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.connectionsAccepted() == 1; }, 10000));

    const auto cancelled = std::chrono::steady_clock::now();
    cancel.request_stop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 10000));
    // The peer stays paused until resume() at the end, so no answer and no dropped connection can
    // have ended the fetch within this time.
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled, 3s);
    EXPECT_EQ(result->error, std::nullopt);
    // The result carries message 7 from the cache. An empty list without an error would look the
    // same as a mailbox the server reports as empty.
    ASSERT_EQ(result->messages.size(), 1);
    EXPECT_EQ(result->messages.first().id, cached.id);
    QTest::qWait(100);
    EXPECT_EQ(server.connectionsAccepted(), 1) << "a cancelled fetch was tried again";
    server.resume();
}

TEST_F(MailStoreCancellation, AStoreDestroyedWhileItsWatchersConnectStopsThemAndTheProcessExitsCleanly)
{
    // In this style the child process starts the test binary afresh and runs just this test up to
    // the statement, instead of carrying on from a fork of a process that may already have
    // threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child reports through its exit code: 2 if no watch connected within 10 s, 3 if deleting
    // the store took more than 5 s, 0 if all went well. The server sits in an inner block because
    // std::exit() does not destroy locals, so it has to be gone before the last exit. The matcher
    // reads the child's stderr for the runtime's message about a pure virtual call.
    EXPECT_EXIT(
        {
            {
                test::FakeServer server(silentUntilResumed());
                auto *store = new MailStore;
                addAccount(*store, accountAt(server.port()));
                store->syncEngine().startIdleWatchers();
                if (!QTest::qWaitFor([&] { return server.connectionsAccepted() == 1; }, 10000))
                    std::exit(2);
                const auto destroyed = std::chrono::steady_clock::now();
                delete store;
                // The watch's thread ended with the store rather than running on into the exit.
                if (std::chrono::steady_clock::now() - destroyed > 5s)
                    std::exit(3);
                server.resume();
            }
            std::exit(0);
        },
        testing::ExitedWithCode(0), Not(HasSubstr("pure virtual")));
}

TEST_F(MailStoreCancellation, AFetchWaitingToTryAgainEndsQuietlyWhenItsStoreIsGone)
{
    TestClock clock;
    // Installed before the fetch starts, so that its wait between tries is a sleeper on this
    // clock. The clock is a local of this test and the fixture's TearDown does not touch it, hence
    // the setShared(nullptr) at the end.
    Clock::setShared(&clock);
    // Each connection is closed at once: a failure worth another try after a wait.
    test::FakeServer server(QList<test::Script>(3, test::parseScript(QStringLiteral("close"))), {});
    auto store = std::make_unique<MailStore>();
    addAccount(*store, accountAt(server.port()));

    bool ended = false;
    // Both a normal end and a cancellation set `done`. Any other exception skips that line, and
    // the ASSERT on `ended` then fails.
    [](MailStore &s, bool &done) -> QCoro::Task<void> {
        try {
            co_await s.syncEngine().fetchMail(s.accounts().first(), MailFetchScope::inbox());
        } catch (const OperationCancelledError &) {
        }
        done = true;
    }(*store, ended);
    // Time stands still, so the wait before the second try ends exactly this long from now.
    const Clock::Instant retryAt = clock.now() + 2s;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // A timeout of 0 ms makes this a mere look. The waiting is left to qWaitFor, which
            // keeps the event loop turning so that the fetch can fail its first try and reach its
            // sleep.
            return clock.waitForSleeper([&](const TestClock::Sleeper &s) { return s.deadline == retryAt; }, 0ms)
                .has_value();
        },
        10000));

    // The store goes first and the time moves afterwards: 5 s is past the 2 s deadline, so a retry
    // that had outlived the store would wake in processEvents() and connect a second time.
    store.reset();
    clock.advance(5s);
    QCoreApplication::processEvents();
    ASSERT_TRUE(ended);
    EXPECT_EQ(server.connectionsAccepted(), 1) << "a fetch of a destroyed store tried again";
    Clock::setShared(nullptr);
}

namespace {

// Without a body the message still has something to fetch, which is what sends the download case
// to the server. Its uid 7 matches the id that the queued mutation names.
MailMessage cachedWithoutBody()
{
    MailMessage message;
    message.id = StoredMessageRef::makeId(ada, MailFolder::inbox, 7);
    message.accountId = ada;
    message.folder = MailFolder::inbox;
    return message;
}

// One operation of the store that reaches the server, with what the store needs for it.
struct MidOperation {
    const char *name;
    // Both steps are plain function pointers, so the lambdas given for them cannot capture. What
    // they need comes in through the store, and no closure has to outlive a suspended operation.
    void (*prepare)(MailStore &store);
    QCoro::Task<void> (*start)(MailStore &store);
};

// `ended` turns true after a normal end and after a cancellation, `cancelled` only after the
// latter; another exception leaves both false and the test's wait runs out. The store is used to
// start the operation and not after the co_await, since by then it may have been destroyed.
QCoro::Task<void> awaitEnd(MailStore &store, QCoro::Task<void> (*operation)(MailStore &), bool &cancelled, bool &ended)
{
    try {
        co_await operation(store);
    } catch (const OperationCancelledError &) {
        cancelled = true;
    }
    ended = true;
}

class MailStoreDestroyedMidOperation : public MailStoreCancellation,
                                       public testing::WithParamInterface<MidOperation> {};

} // namespace

// Before, the store's destructor waited for the server, and the operation then ran on over the
// freed store: a sync merged its empty answer into it.
TEST_P(MailStoreDestroyedMidOperation, EndsCancelledAtOnceAndNeverTouchesTheStoreAgain)
{
    test::FakeServer server(silentUntilResumed());
    auto store = std::make_unique<MailStore>();
    addAccount(*store, accountAt(server.port()));
    GetParam().prepare(*store);
    bool cancelled = false;
    bool ended = false;
    awaitEnd(*store, GetParam().start, cancelled, ended);
    // Destroying the store before this point would test an operation that had not reached the
    // server yet.
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.connectionsAccepted() == 1; }, 10000));

    // The 5 s lie beyond the 3 s allowed for the destructor below, so one that finishes in time
    // did so while the server was still silent.
    const test::ResumeLater late(server, 5s);
    const auto destroyed = std::chrono::steady_clock::now();
    store.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - destroyed, 3s) << "the store waited for the server";
    // The operation's end may be delivered through the event loop after the store is gone, so it
    // is awaited here and not expected right after reset().
    ASSERT_TRUE(QTest::qWaitFor([&] { return ended; }, 10000));
    EXPECT_TRUE(cancelled);
    // A retry's wait would have to pass first.
    QTest::qWait(100);
    EXPECT_EQ(server.connectionsAccepted(), 1) << "the destroyed store's work connected again";
}

// A sync needs nothing but the account. The flush needs a queued change and the download a cached
// message, or they would have no reason to connect and the wait for a connection would run out.
INSTANTIATE_TEST_SUITE_P(
    Operations, MailStoreDestroyedMidOperation,
    testing::Values(MidOperation{"Sync", [](MailStore &) {}, [](MailStore &store) { return store.syncEngine().sync(); }},
                    MidOperation{"JournalFlush",
                                 [](MailStore &store) {
                                     store.actionEngine().setPendingMutations({MailMutation{QUuid::createUuid(), ada,
                                                                             cachedWithoutBody().id,
                                                                             MailMutationKind::Seen{true}, 0}});
                                 },
                                 [](MailStore &store) { return store.actionEngine().flushMutations(); }},
                    MidOperation{"MessageDownload", [](MailStore &store) { store.setMessages({cachedWithoutBody()}); },
                                 [](MailStore &store) { return store.syncEngine().ensureMessageAttachments(cachedWithoutBody().id); }}),
    [](const testing::TestParamInfo<MidOperation> &info) { return std::string(info.param.name); });

} // namespace mail_store_cancellation_test
