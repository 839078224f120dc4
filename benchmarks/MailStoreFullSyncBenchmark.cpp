// A full sync of three accounts on the test Dovecot, each holding 2,000 messages in INBOX, Sent and
// Archive, beside the bare account fetches of the same mailboxes through the gate alone (no store,
// no merge, no housekeeping), measured in the same iteration. Reported: the sync's wall time, the
// ratio to the bare fetches (goal: at most 1.3), the connections the sync opened (its background
// body prefetch included) and the longest stretch a 1 ms main-thread heartbeat went without a beat
// during the sync (goal: none over 16 ms), beside the longest processor time the main thread spent
// between two beats. Every iteration syncs a new store, so each is a first
// sync. Both roads go through one loopback relay, which counts the connections. Needs the
// project's test servers (scripts/start-test-mail-servers); skipped with a message otherwise.

#include "CuttingProxy.h"
#include "FakeAccountSecrets.h"
#include "MainThreadHeartbeat.h"
#include "TestServerFixture.h"

#include "core/access/IMAPAccess.h"
#include "core/store/AccountStore.h"
#include "services/store/MailStore.h"
#include "services/sync/SyncEngine.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>

#include <time.h>

namespace {

using tavix::test::TestMailServers;
using tavix::test::TestUser;

constexpr int accountCount = 3;
constexpr int messagesPerMailbox = 2000;
const char *const mailboxes[] = {"INBOX", "Sent", "Archive"};

// A plain or an HTML message of a few kilobytes, a day apart from the next, in threads of ten.
QByteArray syncMessage(const QByteArray &mailbox, int index)
{
    const QByteArray tag = mailbox.toLower() + '-' + QByteArray::number(index);
    const int day = 1 + index % 28;
    const QByteArray head = "From: Sender " + QByteArray::number(index % 41) + " <sender" + QByteArray::number(index % 41)
        + "@example.test>\r\nTo: Reader <reader@example.test>\r\nSubject: Project note " + QByteArray::number(index)
        + "\r\nDate: " + QByteArray::number(day) + " Mar 2024 " + QByteArray::number(10 + index % 12) + ":"
        + QByteArray::number(10 + index % 50) + ":00 +0000\r\nMessage-ID: <" + tag + "@example.test>\r\n"
        + "References: <thread-" + QByteArray::number(index / 10) + "@example.test>\r\nMIME-Version: 1.0\r\n";
    const QByteArray paragraph = "The draft is attached to the ticket; comments by Friday please, so that the "
                                 "review can close before the release branch is cut.\r\n";
    QByteArray body;
    for (int i = 0; i < 20; ++i)
        body += paragraph;
    if (index % 3 == 0)
        return head + "Content-Type: text/html; charset=utf-8\r\n\r\n<html><body><p>" + body + "</p></body></html>\r\n";
    return head + "Content-Type: text/plain; charset=utf-8\r\n\r\n" + body;
}

struct SyncUsers {
    QList<TestUser> users;
};

// Three users with their three mailboxes filled, made once per run.
const SyncUsers *syncUsers(benchmark::State &state)
{
    return tavix::bench::testServerFixture<SyncUsers>(state, [](const TestMailServers &servers, const TestUser &first) {
        SyncUsers made{{first}};
        while (made.users.size() < accountCount)
            made.users.append(servers.createUser());
        for (const TestUser &user : std::as_const(made.users)) {
            for (const char *mailbox : mailboxes) {
                const QByteArray name(mailbox);
                servers.importIntoMailbox(user, QString::fromLatin1(name), messagesPerMailbox,
                                          [&name](int index) { return syncMessage(name, index); });
            }
        }
        return made;
    });
}

// Until no connection has been open through the relay for half a second: the background work
// the sync left (its body prefetch) has ended.
void waitUntilQuiet(const tavix::test::CuttingProxy &proxy)
{
    QElapsedTimer quiet;
    QElapsedTimer total;
    quiet.start();
    total.start();
    int accepted = proxy.connectionsAccepted();
    while (quiet.elapsed() < 500 && total.elapsed() < 60000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (proxy.connectionsOpen() > 0 || proxy.connectionsAccepted() != accepted) {
            accepted = proxy.connectionsAccepted();
            quiet.start();
        }
    }
}

void BM_FullSyncOfThreeAccountsVsBareFetches(benchmark::State &state)
{
    const SyncUsers *fixture = syncUsers(state);
    if (!fixture)
        return;
    const TestMailServers &servers = TestMailServers::instance();
    tavix::test::CuttingProxy proxy(servers.host, servers.imap);
    tavix::test::FakeAccountSecrets secrets;
    tavix::AccountStore::resetForTests(&secrets);
    QList<tavix::MailAccount> accounts;
    for (const TestUser &user : fixture->users) {
        accounts.append(tavix::MailAccount::make({.id = QUuid::createUuid(),
                                                  .email = user.address,
                                                  .displayName = user.address.section(QLatin1Char('@'), 0, 0),
                                                  .provider = tavix::MailProvider::custom,
                                                  .imapHost = servers.host,
                                                  .imapPort = proxy.port()}));
    }
    for (qsizetype i = 0; i < accounts.size(); ++i)
        tavix::AccountStore::setPassword(fixture->users[i].password, accounts[i], accounts);

    double syncSeconds = 0;
    double bareSeconds = 0;
    double longestStallMs = 0;
    double longestBusyMs = 0;
    int connections = 0;
    qsizetype messages = 0;
    QElapsedTimer timer;
    bool syncFirst = false;
    for (auto _ : state) {
        // The two roads take turns going first, so a drift in the server's speed hits both alike.
        double wall = 0;
        for (int road = 0; road < 2; ++road) {
            if ((road == 0) == syncFirst) {
                tavix::MailStore store;
                store.setAccounts(accounts);
                const int before = proxy.connectionsAccepted();
                const tavix::bench::MainThreadHeartbeat heartbeat;
                timer.start();
                QCoro::waitFor(store.syncEngine().sync());
                wall = double(timer.nsecsElapsed()) / 1e9;
                longestStallMs = std::max(longestStallMs, heartbeat.longestMs());
                longestBusyMs = std::max(longestBusyMs, heartbeat.longestBusyMs());
                if (store.errorMessage())
                    state.SkipWithError(store.errorMessage()->toStdString().c_str());
                messages = store.messages().size();
                waitUntilQuiet(proxy);
                connections = proxy.connectionsAccepted() - before;
            } else {
                // The bare fetches: the gate made and awaited on this thread, as the store does.
                tavix::IMAPAccess gate;
                timer.start();
                for (qsizetype i = 0; i < accounts.size(); ++i) {
                    const auto auth = tavix::MailAuthSession::password(fixture->users[i].password);
                    for (const tavix::MailFetchScope &scope :
                         {tavix::MailFetchScope::inbox(), tavix::MailFetchScope::nonInbox()}) {
                        const tavix::MailFetchBatch batch =
                            QCoro::waitFor(gate.fetchAccountMail(accounts[i], auth, 40, scope, {}, {}));
                        benchmark::DoNotOptimize(batch.messages.size());
                    }
                }
                bareSeconds += double(timer.nsecsElapsed()) / 1e9;
                waitUntilQuiet(proxy);
            }
        }
        syncFirst = !syncFirst;
        syncSeconds += wall;
        state.SetIterationTime(wall);
    }
    const double iterations = double(state.iterations());
    state.counters["sync_ms"] = syncSeconds * 1000 / iterations;
    state.counters["bare_ms"] = bareSeconds * 1000 / iterations;
    state.counters["ratio"] = bareSeconds > 0 ? syncSeconds / bareSeconds : 0;
    state.counters["connections"] = connections;
    state.counters["longest_stall_ms"] = longestStallMs;
    state.counters["longest_busy_ms"] = longestBusyMs;
    state.counters["messages"] = double(messages);
    tavix::AccountStore::resetForTests();
}
BENCHMARK(BM_FullSyncOfThreeAccountsVsBareFetches)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
