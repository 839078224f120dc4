// The flag refresh of cached mail beyond a folder's newest window, against the test Dovecot: an
// Archive of 20,040 messages, 20,000 of them cached beyond the window of the newest 40, another
// client having read or starred one in ten of them. Measured per iteration, each on a store of its
// own:
//  - refresh_ms: the sync of Archive (the expunge check, the account fetch with its flag refresh
//    of every cached UID, the merge) on a store that knows no mod-sequence yet: every flag is read;
//  - changedsince_ms: the next sync of Archive, after the other client changed ten more flags: only
//    what changed since the first is read (CONDSTORE CHANGEDSINCE);
//  - bare_ms: the account fetch of Archive through the gate with nothing cached, for scale;
//  - longest_busy_ms and longest_stall_ms: the most processor time the main thread spent between
//    two beats of a 1 ms timer during the two syncs, and the longest gap between beats.
// Goals: refresh_ms under 300; the main thread never busy for 16 ms at a stretch. Needs the
// project's test servers (scripts/start-test-mail-servers, or scripts/with-test-mail-servers
// scripts/bench --benchmark_filter=FlagRefresh); skipped with a message otherwise.
//
// On a 15-core machine, idle: refresh_ms 166-207, bare_ms 60-75, changedsince_ms 79-95, the main
// thread busy 5 ms at most (on an 8-core one, before the refresh's commands left together:
// refresh_ms 225-360). The cached messages are gathered on a worker while the fetch signs in, the
// refresh's commands leave in one write and their responses are read on the builders, and the
// merge is planned on a worker.

#include "FakeAccountSecrets.h"
#include "MainThreadHeartbeat.h"
#include "TestServerFixture.h"

#include "core/access/IMAPAccess.h"
#include "core/model/StoredMessageRef.h"
#include "core/store/AccountStore.h"
#include "services/state/FetchMerge.h"
#include "services/store/MailStore.h"
#include "services/sync/SyncEngine.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <stdexcept>

#include <time.h>

namespace {

using tavix::test::TestMailServers;
using tavix::test::TestUser;

constexpr int archived = 20040;
constexpr int cachedBeyondWindow = 20000;
const QString archiveBox = QStringLiteral("Archive");

QByteArray archivedMessage(int index)
{
    return "From: Sender " + QByteArray::number(index % 37) + " <s" + QByteArray::number(index % 37)
        + "@example.test>\r\nTo: me@example.test\r\nSubject: Archived " + QByteArray::number(index)
        + "\r\nDate: 1 Feb 2024 10:00:00 +0000\r\nMessage-ID: <archived-" + QByteArray::number(index)
        + "@example.test>\r\n\r\nAn archived note.\r\n";
}

struct RefreshUser {
    TestUser user;
};

const RefreshUser *refreshUser(benchmark::State &state)
{
    return tavix::bench::testServerFixture<RefreshUser>(state, [](const TestMailServers &servers, const TestUser &user) {
        servers.importIntoMailbox(user, archiveBox, archived, archivedMessage);
        return RefreshUser{user};
    });
}

// The sync of one folder as a sync pass runs it: expunge check, fetch, merge.
QCoro::Task<void> syncArchive(tavix::MailStore &store, tavix::MailAccount account)
{
    const tavix::MailFetchScope scope = tavix::MailFetchScope::folder(tavix::MailFolder::archive);
    const tavix::SyncEngine::AccountMailResult result = co_await store.syncEngine().fetchMail(account, scope);
    store.syncEngine().applyScopedFetch(account.id, tavix::FetchMerge::folders(scope), result.messages, result.validityUpdates,
                           result.uidWindows, result.startedAt);
    store.syncEngine().noteFolderModSeqs(account.id, result.modSeqs);
    if (result.error)
        throw std::runtime_error(result.error->toStdString());
}

void BM_FlagRefreshOf20000CachedMessagesBeyondTheWindow(benchmark::State &state)
{
    const RefreshUser *fixture = refreshUser(state);
    if (!fixture)
        return;
    const TestMailServers &servers = TestMailServers::instance();
    tavix::test::FakeAccountSecrets secrets;
    tavix::AccountStore::resetForTests(&secrets);
    const tavix::MailAccount account = tavix::MailAccount::make({.id = QUuid::createUuid(),
                                                                  .email = fixture->user.address,
                                                                  .displayName = QStringLiteral("Bench"),
                                                                  .provider = tavix::MailProvider::custom,
                                                                  .imapHost = servers.host,
                                                                  .imapPort = servers.imaps});
    tavix::AccountStore::setPassword(fixture->user.password, account, {account});
    const QList<quint32> uids = servers.flags(fixture->user, archiveBox).keys();
    if (uids.size() < archived) {
        state.SkipWithError("the archive was not filled");
        return;
    }

    // The cache as a store holds it: the 20,000 oldest, unread and unstarred.
    QList<tavix::MailMessage> cache;
    for (int i = 0; i < cachedBeyondWindow; ++i) {
        tavix::MailMessage message;
        message.id = tavix::StoredMessageRef::makeId(account.id, tavix::MailFolder::archive, uids[i]);
        message.accountId = account.id;
        message.folder = tavix::MailFolder::archive;
        message.subject = QStringLiteral("Archived %1").arg(i + 1);
        message.date = tavix::Date::fromReferenceSeconds(720000000.0 - i);
        message.unread = true;
        message.internetMessageId = QStringLiteral("<archived-%1@example.test>").arg(i + 1);
        cache.append(message);
    }

    double refreshMs = 0;
    double changedMs = 0;
    double bareMs = 0;
    double busyMs = 0;
    double stallMs = 0;
    qsizetype refreshed = 0;
    int round = 0;
    for (auto _ : state) {
        ++round;
        // Another client reads or stars one in ten, differently in each round.
        QStringList seen;
        for (int i = round % 10; i < cachedBeyondWindow; i += 10)
            seen.append(QString::number(uids[i]));
        servers.doveadm({QStringLiteral("flags"), QStringLiteral("replace"), QStringLiteral("-u"), fixture->user.address,
                         round % 2 ? QStringLiteral("\\Seen") : QStringLiteral("\\Flagged"), QStringLiteral("mailbox"),
                         archiveBox, QStringLiteral("uid"), seen.join(u',')});

        tavix::MailStore store(nullptr);
        store.setAccounts({account});
        store.setMessages(cache);
        QElapsedTimer timer;
        // Each sync has a heartbeat of its own: the other client's change made between them is
        // the harness's own blocking call, not the window's.
        auto heartbeat = std::make_unique<tavix::bench::MainThreadHeartbeat>();
        timer.start();
        QCoro::waitFor(syncArchive(store, account));
        const double first = double(timer.nsecsElapsed()) / 1e6;
        busyMs = std::max(busyMs, heartbeat->longestBusyMs());
        stallMs = std::max(stallMs, heartbeat->longestMs());
        heartbeat.reset();
        refreshMs += first;
        refreshed = std::count_if(store.messages().cbegin(), store.messages().cend(),
                                  [](const tavix::MailMessage &m) { return !m.unread || m.starred; });

        // Ten more flags change; the next sync asks only for what changed since.
        QStringList few;
        for (int i = 0; i < 10; ++i)
            few.append(QString::number(uids[i * 997 % cachedBeyondWindow]));
        servers.doveadm({QStringLiteral("flags"), QStringLiteral("add"), QStringLiteral("-u"), fixture->user.address,
                         QStringLiteral("$Bench"), QStringLiteral("mailbox"), archiveBox, QStringLiteral("uid"),
                         few.join(u',')});
        heartbeat = std::make_unique<tavix::bench::MainThreadHeartbeat>();
        timer.start();
        QCoro::waitFor(syncArchive(store, account));
        changedMs += double(timer.nsecsElapsed()) / 1e6;
        busyMs = std::max(busyMs, heartbeat->longestBusyMs());
        stallMs = std::max(stallMs, heartbeat->longestMs());
        state.SetIterationTime(first / 1000);

        tavix::IMAPAccess gate;
        timer.start();
        const tavix::MailFetchBatch bare =
            QCoro::waitFor(gate.fetchAccountMail(account, tavix::MailAuthSession::password(fixture->user.password), 40,
                                                 tavix::MailFetchScope::folder(tavix::MailFolder::archive), {}, {}));
        bareMs += double(timer.nsecsElapsed()) / 1e6;
        benchmark::DoNotOptimize(bare.messages.size());
    }
    const double iterations = double(state.iterations());
    state.counters["refresh_ms"] = refreshMs / iterations;
    state.counters["changedsince_ms"] = changedMs / iterations;
    state.counters["bare_ms"] = bareMs / iterations;
    state.counters["longest_busy_ms"] = busyMs;
    state.counters["longest_stall_ms"] = stallMs;
    state.counters["refreshed"] = double(refreshed);
    tavix::AccountStore::resetForTests();
}
BENCHMARK(BM_FlagRefreshOf20000CachedMessagesBeyondTheWindow)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

} // namespace
