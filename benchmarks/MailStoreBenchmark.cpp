// The mail store's main-thread costs.
//
// The change hook at 5,000, 10,000 and 50,000 cached messages: a read toggle of one listed message
// (the in-place patch; goal under 1 ms at 50,000) and a structure change, one new message (goal
// under 16 ms at 50,000, with the thread index and search corpus built on workers afterwards and
// not counted). Bodies here average 2 KB so that 50,000 messages fit in memory.
//
// Start-up with 10 accounts of 500 cached messages of realistic size: the time from the call to
// the store holding its messages, beside the message cache load alone measured in the same run
// (goal: within 1.2 times), and the longest the main thread went without turning its event loop
// while start-up ran (goal: 16 ms or less). The same at 10,000 and 50,000 cached messages of 2 KB
// bodies, with the peak resident memory of the process while the store started, so that later
// changes can be held to it.

#include "FakeAccountSecrets.h"
#include "MainThreadHeartbeat.h"
#include "PeakMemory.h"
#include "RealisticMailbox.h"

#include "core/store/AccountStore.h"
#include "core/store/MessageCache.h"
#include "platform/AppSupport.h"
#include "services/store/MailStore.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFutureWatcher>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <chrono>
#include <optional>

using namespace tavix;

namespace {

// Lets the workers' results land, so one iteration's background builds do not pile up under the
// next one.
void settle(MailStore &store)
{
    QElapsedTimer waited;
    waited.start();
    while ((!store.searchCorpusReady() || !store.hasThreadIndex()) && waited.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

QList<MailMessage> mailbox(qint64 count)
{
    return bench::realisticMailbox(10, int(count / 10), 2000);
}

// The inbox rows of the store under the current key, as the list computation leaves them.
void computeList(MailStore &store)
{
    QList<MailMessage> rows;
    for (const MailMessage &m : store.messages()) {
        if (m.folder == MailFolder::inbox)
            rows.append(m);
    }
    store.storeFilteredCache(rows, store.listFilterKey());
}

void BM_ChangeHookReadToggle(benchmark::State &state)
{
    MailStore store;
    store.setMessages(mailbox(state.range(0)));
    settle(store);
    computeList(store);
    qsizetype position = 0;
    for (auto _ : state) {
        store.updateMessage(position, [](MailMessage &m) { m.unread = !m.unread; });
        position = (position + 7919) % store.messages().size();
    }
    state.counters["messages"] = double(store.messages().size());
}
BENCHMARK(BM_ChangeHookReadToggle)->Arg(5000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMicrosecond);

void BM_ChangeHookStructureChange(benchmark::State &state)
{
    MailStore store;
    store.setMessages(mailbox(state.range(0)));
    settle(store);
    qint64 next = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QList<MailMessage> grown = store.messages();
        MailMessage arrival = grown.first();
        arrival.id = QStringLiteral("new:%1").arg(next++);
        arrival.internetMessageId = QStringLiteral("<new%1@example.org>").arg(next);
        grown.prepend(arrival);
        state.ResumeTiming();

        store.setMessages(std::move(grown));

        state.PauseTiming();
        settle(store);
        state.ResumeTiming();
    }
    state.counters["messages"] = double(store.messages().size());
}
BENCHMARK(BM_ChangeHookStructureChange)->Arg(5000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond)->Iterations(20);

// --- Start-up -------------------------------------------------------------------------------

// The saved files of a start-up: accounts and their cached messages, either 5,000 of realistic
// size in ten accounts (0) or `count` with 2 KB bodies, 500 to an account as the cache keeps them,
// so that no start-up trims the file the next one reads. Written again only when another size is
// asked for.
struct StartupFiles {
    test::FakeAccountSecrets secrets;
    std::optional<qint64> written;

    void prepare(qint64 count)
    {
        if (written == count)
            return;
        QDir(AppSupport::rootDirectory()).removeRecursively();
        AccountStore::resetForTests(&secrets);
        const int accountCount = count == 0 ? 10 : int(std::max<qint64>(10, count / 500));
        QList<MailAccount> accounts;
        for (int account = 0; account < accountCount; ++account) {
            accounts.append(MailAccount::make({.id = QUuid(account + 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0),
                                               .email = QStringLiteral("user%1@example.org").arg(account)}));
        }
        AccountStore::save(accounts);
        MessageCache::save(count == 0 ? bench::realisticMailbox(10, 500)
                                      : bench::realisticMailbox(accountCount, int(count / accountCount), 2000));
        // The first load after a save of older text rewrites the file; that happens once per
        // install, not per start.
        MessageCache::loadState();
        written = count;
    }
};

StartupFiles &startupFiles(qint64 count)
{
    static StartupFiles files;
    files.prepare(count);
    return files;
}

// A run leaves work behind on the main thread: a store closed mid-sync has coroutines that end on
// their next turn, and what workers made for it is freed as their futures' watchers go, later.
// Run it all here, or it lands in the next start and is counted as that start's work.
void drainLeftovers()
{
    QElapsedTimer draining;
    draining.start();
    while (draining.elapsed() < 300) {
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
}

// On a worker and awaited, as start-up runs it: a worker's large allocations cost more than the
// main thread's, whose heap earlier runs have already grown.
QCoro::Task<void> awaitCacheLoad(bool *finished)
{
    QFuture<MessageCacheLoad> load = QtConcurrent::run(&MessageCache::loadState);
    const MessageCacheLoad loaded = co_await load;
    benchmark::DoNotOptimize(loaded.messages.size());
    *finished = true;
}

void BM_MessageCacheLoadAlone(benchmark::State &state)
{
    startupFiles(state.range(0));
    for (auto _ : state) {
        bool finished = false;
        auto running = awaitCacheLoad(&finished);
        while (!finished)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    drainLeftovers();
}
BENCHMARK(BM_MessageCacheLoadAlone)->Arg(0)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The same load read and dropped on a worker while the main thread only waits with a 1 ms timer:
// the longest stretch the main thread is held when none of the work is its own. On a machine
// whose processors are shared with others, heavy memory work of the workers holds an idle main
// thread too; the start-up's figure is read against this one.
void BM_MainThreadWhileCacheLoads(benchmark::State &state)
{
    startupFiles(state.range(0));
    double longestBusy = 0;
    double longestStall = 0;
    for (auto _ : state) {
        bench::MainThreadHeartbeat heartbeat;
        QEventLoop waiting;
        QFutureWatcher<qsizetype> watcher;
        QObject::connect(&watcher, &QFutureWatcher<qsizetype>::finished, &waiting, &QEventLoop::quit);
        watcher.setFuture(QtConcurrent::run([] { return MessageCache::loadState().messages.size(); }));
        waiting.exec();
        longestBusy = std::max(longestBusy, heartbeat.longestBusyMs());
        longestStall = std::max(longestStall, heartbeat.longestMs());
    }
    state.counters["longest_main_thread_stall_ms"] = longestStall;
    state.counters["longest_main_thread_busy_ms"] = longestBusy;
    drainLeftovers();
}
BENCHMARK(BM_MainThreadWhileCacheLoads)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

QCoro::Task<void> runBootstrap(MailStore *store, bool *finished)
{
    co_await store->bootstrap();
    *finished = true;
}

// Each run starts a fresh store on the same files and stops the clock once its messages are in.
void BM_StartupToMessages(benchmark::State &state)
{
    StartupFiles &files = startupFiles(state.range(0));
    qint64 longestStall = 0;
    double longestBusy = 0;
    double peakMiB = 0;
    double growthMiB = 0;
    for (auto _ : state) {
        state.PauseTiming();
        AccountStore::resetForTests(&files.secrets);
        const double before = bench::resetPeakMemory();
        auto store = std::make_unique<MailStore>();
        bench::MainThreadHeartbeat heartbeat;
        // A timer that should fire every millisecond: the largest gap between its turns is the
        // longest the main thread was held.
        QElapsedTimer sinceTurn;
        QTimer ticker;
        ticker.setInterval(1);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            longestStall = std::max(longestStall, sinceTurn.restart());
        });
        state.ResumeTiming();

        sinceTurn.start();
        ticker.start();
        bool finished = false;
        QEventLoop untilMessages;
        QObject::connect(store.get(), &MailStore::messagesChanged, &untilMessages, [&] {
            if (!store->messages().isEmpty())
                untilMessages.quit();
        });
        auto running = runBootstrap(store.get(), &finished);
        if (store->messages().isEmpty())
            untilMessages.exec();

        state.PauseTiming();
        // The rest of start-up still counts for the longest stall, not for the time.
        while (!finished)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        ticker.stop();
        longestBusy = std::max(longestBusy, heartbeat.longestBusyMs());
        // The background builds end before the store goes, so none runs into the next start.
        settle(*store);
        QThreadPool::globalInstance()->waitForDone();
        const double peak = bench::statusMiB("VmHWM:");
        peakMiB = std::max(peakMiB, peak);
        growthMiB = std::max(growthMiB, peak - before);
        store.reset();
        drainLeftovers();
        state.ResumeTiming();
    }
    state.counters["longest_main_thread_stall_ms"] = double(longestStall);
    // The processor time of the longest stretch: the work that held the thread, not the time a
    // loaded machine left it unscheduled.
    state.counters["longest_main_thread_busy_ms"] = longestBusy;
    state.counters["peak_rss_mib"] = peakMiB;
    state.counters["peak_rss_growth_mib"] = growthMiB;
}
BENCHMARK(BM_StartupToMessages)->Arg(0)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace
