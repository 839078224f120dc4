// The main-thread cost of one sync merge: a 140-message inbox fetch of one account folded into
// 50,000 cached messages (100 accounts of 500), with one new message and ten changed flags each
// time, as a sync pass that brings new mail sees it. Goal: under 16 ms, the change hook included;
// the thread index and search corpus are built on workers afterwards and not counted.

#include "RealisticMailbox.h"

#include "core/model/StoredMessageRef.h"
#include "services/store/MailStore.h"
#include "services/sync/SyncEngine.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include <algorithm>

using namespace tavix;

namespace {

constexpr int fetchSize = 140;

void settle(MailStore &store)
{
    QElapsedTimer waited;
    waited.start();
    while ((!store.searchCorpusReady() || !store.hasThreadIndex()) && waited.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

void BM_SyncMergeOfAnInboxFetch(benchmark::State &state)
{
    MailStore store;
    const QList<MailMessage> cached = bench::realisticMailbox(100, 500, 2000);
    const QUuid account = cached.first().accountId;
    QList<MailMessage> fetched;
    for (const MailMessage &message : cached) {
        if (message.accountId == account && fetched.size() < fetchSize)
            fetched.append(message);
    }
    store.setMessages(cached);
    // Once untimed, so the account's inbox holds exactly what its fetches return.
    store.syncEngine().applyScopedFetch(account, {MailFolder::inbox}, fetched, {}, {});
    settle(store);

    qint64 nextUid = 100000;
    Date newest = cached.first().date;
    for (const MailMessage &message : cached)
        newest = std::max(newest, message.date);
    for (auto _ : state) {
        state.PauseTiming();
        MailMessage arrival = fetched.first();
        arrival.id = StoredMessageRef::makeId(account, MailFolder::inbox, nextUid++);
        arrival.internetMessageId = QStringLiteral("<arrival%1@example.org>").arg(nextUid);
        newest = newest.addingSeconds(60);
        arrival.date = newest;
        fetched.removeLast();
        fetched.prepend(arrival);
        for (qsizetype i = 1; i <= 10; ++i)
            fetched[i * 7].unread = !fetched[i * 7].unread;
        state.ResumeTiming();

        benchmark::DoNotOptimize(store.syncEngine().applyScopedFetch(account, {MailFolder::inbox}, fetched, {}, {}));

        state.PauseTiming();
        settle(store);
        state.ResumeTiming();
    }
    state.counters["messages"] = double(store.messages().size());
}
BENCHMARK(BM_SyncMergeOfAnInboxFetch)->Unit(benchmark::kMillisecond)->Iterations(30);

} // namespace
