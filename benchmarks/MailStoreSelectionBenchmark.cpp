// Selection and the cluster layout at 10,000 and 50,000 cached messages over 10 accounts.
//
// A step to the next message of the unified Inbox, the list already computed (goal: well under a
// frame, 16 ms). The inbox clusters built afresh, as after new mail (goal: under 16 ms at 50,000),
// and read again unchanged (a key comparison). A VIP change while the thread index warms: whether
// the first conversation lookup afterwards still finds the index built on the worker.

#include "StoreWithMailbox.h"

#include "services/store/MailStore.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

using namespace tavix;

namespace {

void waitForThreadIndex(MailStore &store, qint64 milliseconds = 60000)
{
    QElapsedTimer waited;
    waited.start();
    while (!store.hasThreadIndex() && waited.elapsed() < milliseconds)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

void BM_SelectNextMessage(benchmark::State &state)
{
    auto store = bench::storeWithMailbox(state.range(0));
    store->filteredMessages();
    // The last row: the step scans the whole list before it wraps.
    store->setSelectedMessageId(store->filteredMessages()[store->filteredMessages().size() - 1].id);
    for (auto _ : state) {
        store->selectNextMessage();
        state.PauseTiming();
        store->setSelectedMessageId(store->filteredMessages()[store->filteredMessages().size() - 1].id);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SelectNextMessage)->Arg(10000)->Arg(50000)->Unit(benchmark::kMicrosecond);

void BM_InboxClustersBuild(benchmark::State &state)
{
    auto store = bench::storeWithMailbox(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        store->storeInboxClusterCache({}, QString());
        state.ResumeTiming();
        benchmark::DoNotOptimize(store->inboxClusters().size());
    }
}
BENCHMARK(BM_InboxClustersBuild)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

void BM_InboxClustersCachedRead(benchmark::State &state)
{
    auto store = bench::storeWithMailbox(state.range(0));
    store->inboxClusters();
    for (auto _ : state)
        benchmark::DoNotOptimize(store->inboxClusters().size());
}
BENCHMARK(BM_InboxClustersCachedRead)->Arg(10000)->Arg(50000)->Unit(benchmark::kNanosecond);

// New mail starts the warm-up; a VIP change follows at once. The lookup after the wait is what a
// user opening a conversation then pays.
void BM_ConversationLookupAfterVIPChange(benchmark::State &state)
{
    auto store = bench::storeWithMailbox(state.range(0));
    waitForThreadIndex(*store);
    qint64 round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QList<MailMessage> again = store->messages();
        again.first().subject += QStringLiteral(" (edited)");
        store->setMessages(std::move(again));
        store->setVipSenders({QStringLiteral("vip%1@example.org").arg(++round)});
        // Long enough for the worker's build; a called-off warm-up never lands.
        waitForThreadIndex(*store, 3000);
        state.ResumeTiming();
        benchmark::DoNotOptimize(store->threadMessages(store->messages()[40]).size());
    }
}
BENCHMARK(BM_ConversationLookupAfterVIPChange)->Arg(50000)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
