// The change journal's main-thread costs at 50,000 cached messages, held as 100 accounts of 500:
// the message cache keeps 500 per account, so a larger account would make every cache write trim
// the whole array and hide the journal's own cost.
//
// Single changes enqueued one by one (1,000 to 10,000 per run): the total should grow linearly,
// since queueing never copies or walks the whole journal. Bulk mark-read and bulk archive-style
// star of 5,000 selected messages: one change of the array, one coalescing pass and one journal
// write (goal under 50 ms on the main thread).

#include "RealisticMailbox.h"

#include "core/model/MailAccount.h"
#include "services/actions/ActionEngine.h"
#include "services/store/MailStore.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

using namespace tavix;

namespace {

struct Loaded {
    MailStore store{nullptr};
    Loaded()
    {
        QList<MailMessage> messages = bench::realisticMailbox(100, 500, 500);
        store.setAccounts(bench::accountsOf(messages));
        store.setMessages(std::move(messages));
    }
};

void BM_JournalSingleChanges(benchmark::State &state)
{
    Loaded loaded;
    const qsizetype count = state.range(0);
    for (auto _ : state) {
        loaded.store.actionEngine().setPendingMutations({});
        for (qsizetype i = 0; i < count; ++i)
            loaded.store.actionEngine().enqueueMutation(MailMutationKind::Seen{i % 2 == 0}, loaded.store.messages()[i % 50000].id);
        state.PauseTiming();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    state.SetComplexityN(count);
}
BENCHMARK(BM_JournalSingleChanges)->Arg(1000)->Arg(2500)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond)->Complexity();

void BM_JournalBulkMarkRead(benchmark::State &state)
{
    Loaded loaded;
    QSet<QString> selection;
    for (qsizetype i = 0; i < 5000; ++i)
        selection.insert(loaded.store.messages()[i * 10].id);
    loaded.store.setMultiSelectedIds(selection);
    bool unread = false;
    for (auto _ : state) {
        loaded.store.actionEngine().bulkMarkRead(unread);
        unread = !unread;
        state.PauseTiming();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_JournalBulkMarkRead)->Unit(benchmark::kMillisecond);

} // namespace
