// The auto-sync timer and the IDLE watchers on the test clock, against scripted peers and a port
// nobody listens on; the inbox sync a push starts is counted, not run against a server.
#include "services/store/MailStore.h"
#include "services/sync/SyncEngine.h"

#include "FakeAccountSecrets.h"
#include "FakeServer.h"
#include "TestCertificate.h"

#include "core/store/AccountStore.h"
#include "platform/Clock.h"
#include "platform/UserDefaults.h"

#include <gmock/gmock.h>

#include <QTcpServer>
#include <QTest>

namespace mail_store_auto_sync_test {

using namespace tavix;
using namespace tavix::test;
using namespace std::chrono_literals;
using testing::ElementsAre;

namespace {

const Date now = Date::fromReferenceSeconds(800000000);

bool waitFor(const std::function<bool()> &condition)
{
    return QTest::qWaitFor(condition, 10000);
}

// A loopback port that refuses every connection.
quint16 refusingPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

MailAccount imapAccount(quint16 port, const QString &name = QStringLiteral("Work"))
{
    return MailAccount::make({.id = QUuid::createUuid(), .email = QStringLiteral("ada@example.com"),
                              .displayName = name, .imapHost = QStringLiteral("127.0.0.1"), .imapPort = port});
}

class MailStoreAutoSync : public testing::Test {
protected:
    void SetUp() override
    {
        for (const char *key : {"tavixmail.autoSyncMinutes", "tavixmail.demoOptIn"})
            UserDefaults::standard().remove(QString::fromLatin1(key));
        TestCertificate::trust();
        Clock::setShared(&clock);
        AccountStore::resetForTests(&secrets);
    }
    void TearDown() override
    {
        store.reset();
        // Let the ended loops wake and find nothing to do.
        clock.advance(std::chrono::hours(2));
        QCoreApplication::processEvents();
        Clock::setShared(nullptr);
        AccountStore::resetForTests();
        for (const char *key : {"tavixmail.autoSyncMinutes", "tavixmail.demoOptIn"})
            UserDefaults::standard().remove(QString::fromLatin1(key));
    }

    void addAccount(const MailAccount &account, bool withPassword = true)
    {
        QList<MailAccount> accounts = store->accounts();
        accounts.append(account);
        store->setAccounts(accounts);
        if (withPassword) {
            ASSERT_EQ(AccountStore::setPassword(QStringLiteral("secret"), account, accounts), std::nullopt);
        }
    }
    void advance(Clock::Duration by)
    {
        clock.advance(by);
        QCoreApplication::processEvents();
    }
    // The wait of the next sleep on the clock that began after `serial`, once a coroutine sleeps.
    std::optional<Clock::Duration> nextWait(std::uint64_t &serial)
    {
        std::optional<TestClock::Sleeper> found;
        const bool asleep = waitFor([&] {
            found = clock.waitForSleeper([&](const TestClock::Sleeper &s) { return s.serial > serial; }, 0ms);
            return found.has_value();
        });
        if (!asleep)
            return std::nullopt;
        serial = found->serial;
        return found->deadline - clock.now();
    }

    TestClock clock;
    FakeAccountSecrets secrets;
    std::unique_ptr<MailStore> store = std::make_unique<MailStore>(nullptr, [] { return now; });
};

} // namespace

TEST_F(MailStoreAutoSync, TheFirstSyncComesOneIntervalLaterAndAChangedIntervalRestartsTheWait)
{
    // Without a password each sync ends at once, before any connection, so the waits alone set
    // when the next one starts.
    MailAccount pop3 = imapAccount(1);
    pop3.incomingProtocol = MailIncomingProtocol::pop3;
    addAccount(pop3, false);
    store->setAutoSyncMinutes(0); // starts the loop: every minute
    // A sync replaces the banner with its own line; nothing else here shows that one ran.
    store->setErrorMessage(QStringLiteral("before"));
    advance(59s);
    EXPECT_EQ(store->errorMessage(), QStringLiteral("before"));
    advance(1s);
    EXPECT_TRUE(waitFor([&] { return store->errorMessage() != QStringLiteral("before"); }))
        << "no sync one minute after the start";

    store->setErrorMessage(QStringLiteral("again"));
    advance(30s);
    store->setAutoSyncMinutes(5);
    advance(60s);
    EXPECT_EQ(store->errorMessage(), QStringLiteral("again")) << "the old loop still ticked";
    advance(240s);
    EXPECT_TRUE(waitFor([&] { return store->errorMessage() != QStringLiteral("again"); }))
        << "no sync five minutes after the change";
}

TEST_F(MailStoreAutoSync, InDemoModeTheTimerTicksWithoutSyncingAndNoWatcherStarts)
{
    store->enableDemoMode();
    ASSERT_TRUE(store->usingDemo());
    ASSERT_TRUE(waitFor([&] { return !store->messages().isEmpty(); }));
    store->setMessages({});
    store->syncEngine().startAutoSync();
    advance(61s);
    EXPECT_TRUE(store->messages().isEmpty()) << "the tick synced the demo mail back in";
}

TEST_F(MailStoreAutoSync, AWatcherBacksOffFromTenSecondsToFiveMinutesAndSignsInAfresh)
{
    const MailAccount account = imapAccount(refusingPort());
    addAccount(account, false);
    store->syncEngine().startIdleWatchers();

    // Without a stored password every attempt fails at once, and the banner says so.
    std::uint64_t serial = 0;
    QList<Clock::Duration> waits;
    for (int attempt = 0; attempt < 7; ++attempt) {
        const std::optional<Clock::Duration> wait = nextWait(serial);
        ASSERT_TRUE(wait) << "attempt " << attempt << " did not wait";
        waits.append(*wait);
        advance(*wait);
    }
    EXPECT_THAT(waits, ElementsAre(10s, 20s, 40s, 80s, 160s, 300s, 300s));
    ASSERT_TRUE(store->errorMessage());
    EXPECT_TRUE(store->errorMessage()->startsWith(QStringLiteral("Work: "))) << store->errorMessage()->toStdString();

    // The password stored meanwhile is used at the next attempt; a connection refused is no
    // sign-in failure and leaves the banner alone.
    store->setErrorMessage(std::nullopt);
    ASSERT_EQ(AccountStore::setPassword(QStringLiteral("secret"), account, store->accounts()), std::nullopt);
    const Clock::Instant retryDue = clock.now() + 300s; // nothing advances the clock meanwhile
    const auto retry = [&](const TestClock::Sleeper &s) { return s.serial > serial && s.deadline == retryDue; };
    EXPECT_TRUE(waitFor([&] { return clock.waitForSleeper(retry, 0ms).has_value(); }));
    EXPECT_EQ(store->errorMessage(), std::nullopt);
}

TEST_F(MailStoreAutoSync, AServerWithoutIdleEndsItsWatcherForGoodAndPop3AccountsGetNone)
{
    FakeServer noIdle(parseScript(QStringLiteral(
        "S: * OK IMAP ready\nC: A001 STARTTLS\nS: A001 OK Begin TLS now\nstarttls\n"
        "C: A002 LOGIN \"ada@example.com\" \"secret\"\nS: A002 OK Logged in\n"
        "C: A003 CAPABILITY\nS: * CAPABILITY IMAP4rev1\nS: A003 OK done\n")));
    addAccount(imapAccount(noIdle.port()));
    MailAccount pop3 = imapAccount(refusingPort());
    pop3.incomingProtocol = MailIncomingProtocol::pop3;
    addAccount(pop3);

    store->syncEngine().startIdleWatchers();
    ASSERT_TRUE(noIdle.waitUntilPlayed());
    EXPECT_THAT(noIdle.failures(), testing::IsEmpty());
    // No back-off follows: once the watcher has ended nothing sleeps on the clock.
    EXPECT_TRUE(waitFor([&] { return clock.sleepers() == 0; }));
    advance(std::chrono::hours(1));
    store->syncEngine().startIdleWatchers();
    advance(std::chrono::hours(1));
    EXPECT_EQ(noIdle.connectionsAccepted(), 1);
}

TEST_F(MailStoreAutoSync, ABurstOfPushesSyncsTheInboxOnceASecondAfterTheLastPush)
{
    const MailAccount account = imapAccount(refusingPort());
    addAccount(account);
    store->syncEngine().idlePushReceived(account.id);
    advance(300ms);
    store->syncEngine().idlePushReceived(account.id);
    advance(300ms);
    store->syncEngine().idlePushReceived(account.id);
    advance(999ms);
    EXPECT_EQ(store->syncEngine().inboxSyncCount(), 0);
    advance(1ms);
    EXPECT_TRUE(waitFor([&] { return store->syncEngine().inboxSyncCount() == 1; }));
    advance(10s);
    EXPECT_EQ(store->syncEngine().inboxSyncCount(), 1);

    // A push for an account that is gone syncs nothing.
    store->setAccounts({});
    store->syncEngine().idlePushReceived(account.id);
    advance(2s);
    EXPECT_EQ(store->syncEngine().inboxSyncCount(), 1);
}

TEST_F(MailStoreAutoSync, RemovingAnAccountCancelsItsWatcherAndStoppingCancelsEverything)
{
    // Without passwords the watchers fail before any connection, so only they sleep on the clock.
    const MailAccount staying = imapAccount(refusingPort(), QStringLiteral("Stays"));
    const MailAccount leaving = imapAccount(refusingPort(), QStringLiteral("Leaves"));
    addAccount(staying, false);
    addAccount(leaving, false);
    store->syncEngine().startIdleWatchers();
    // Both fail and wait their first 10 seconds.
    ASSERT_TRUE(waitFor([&] { return clock.sleepers() == 2; }));

    store->setAccounts({staying});
    store->syncEngine().startIdleWatchers();
    advance(10s);
    // Only the staying account's watcher tried again and waits 20 seconds now.
    ASSERT_TRUE(waitFor([&] { return clock.sleepers() == 1; }));

    store->syncEngine().idlePushReceived(staying.id);
    store->syncEngine().stopIdleWatchers();
    advance(std::chrono::hours(1));
    EXPECT_EQ(clock.sleepers(), 0);
    EXPECT_EQ(store->syncEngine().inboxSyncCount(), 0) << "a stopped push still synced";
}

} // namespace mail_store_auto_sync_test
