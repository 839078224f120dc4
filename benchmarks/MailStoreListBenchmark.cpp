// The message list, its search and conversations at 10,000 and 50,000 cached messages over 10
// accounts (bodies averaging 2 KB, so that 50,000 messages fit in memory).
//
// filteredMessages computed afresh for the unified Inbox, one account's Inbox, All Mail, Focused
// and a sub-bucket (goal: each under 16 ms at 50,000), and read again unchanged (goal: under
// 1 µs). A search keystroke, a new query text over the unified Inbox, with the corpus ready and
// with the fallback to the messages' own fields (goal: under 16 ms at 50,000 with the corpus).
// A conversation's first lookup, with the thread index already warm and with the index still to
// build, and a repeated lookup (goal: under 50 µs).

#include "RealisticMailbox.h"

#include "services/store/MailStore.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

using namespace tavix;

namespace {

const QUuid subBucket = QUuid::fromString(QStringLiteral("11111111-2222-4333-8444-555555555555"));

// The realistic mailbox spread over folders as real ones are (a tenth each in Archive and Sent, a
// twentieth in Trash), with stars, filed mail, VIP senders and conversations of four messages.
QList<MailMessage> mailbox(qint64 count)
{
    QList<MailMessage> messages = bench::realisticMailbox(10, int(count / 10), 2000);
    for (qsizetype i = 0; i < messages.size(); ++i) {
        MailMessage &m = messages[i];
        switch (i % 20) {
        case 1:
        case 2:
            m.folder = MailFolder::archive;
            break;
        case 3:
        case 4:
            m.folder = MailFolder::sent;
            break;
        case 5:
            m.folder = MailFolder::trash;
            break;
        default:
            break;
        }
        m.starred = i % 17 == 0;
        if (i % 13 == 0)
            m.bucketSubId = subBucket;
        // Each message of a group of four answers the group's first.
        if (i % 4 != 0)
            m.inReplyTo = messages[i - i % 4].internetMessageId;
    }
    // Newest first, as the store holds them.
    std::stable_sort(messages.begin(), messages.end(),
                     [](const MailMessage &a, const MailMessage &b) { return a.date > b.date; });
    return messages;
}

void settle(MailStore &store)
{
    QElapsedTimer waited;
    waited.start();
    while ((!store.searchCorpusReady() || !store.hasThreadIndex()) && waited.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

std::unique_ptr<MailStore> loadedStore(qint64 count)
{
    auto store = std::make_unique<MailStore>();
    // The VIPs first: a later change of them would call off the index build settle waits for.
    store->setVipSenders({QStringLiteral("sender3@example.org"), QStringLiteral("sender11@example.org")});
    store->setMessages(mailbox(count));
    settle(*store);
    return store;
}

enum class View { unifiedInbox, accountInbox, allMail, focused, subBucket };

void select(MailStore &store, View view)
{
    switch (view) {
    case View::unifiedInbox:
        break;
    case View::accountInbox:
        store.setSelectedAccountId(store.messages().first().accountId);
        break;
    case View::allMail:
        store.setSpecialView(TavixSpecialView::allMail);
        break;
    case View::focused:
        store.setSpecialView(TavixSpecialView::focused);
        break;
    case View::subBucket:
        store.setSelectedBucketSubId(subBucket);
        break;
    }
}

void BM_FilteredMessagesRecompute(benchmark::State &state)
{
    auto store = loadedStore(state.range(1));
    select(*store, View(state.range(0)));
    for (auto _ : state) {
        // A key no read can match: the next read computes.
        state.PauseTiming();
        store->storeFilteredCache(store->filteredCache(), QString());
        state.ResumeTiming();
        benchmark::DoNotOptimize(store->filteredMessages().size());
    }
    state.counters["rows"] = double(store->filteredMessages().size());
}
BENCHMARK(BM_FilteredMessagesRecompute)
    ->ArgNames({"view", "messages"})
    ->ArgsProduct({{int(View::unifiedInbox), int(View::accountInbox), int(View::allMail), int(View::focused),
                    int(View::subBucket)},
                   {10000, 50000}})
    ->Unit(benchmark::kMillisecond);

void BM_FilteredMessagesCachedRead(benchmark::State &state)
{
    auto store = loadedStore(state.range(0));
    store->setFollowUps({FollowUpItem{.messageId = store->messages()[3].id, .dueDate = Date::now()}});
    store->filteredMessages();
    for (auto _ : state)
        benchmark::DoNotOptimize(store->filteredMessages().size());
}
BENCHMARK(BM_FilteredMessagesCachedRead)->Arg(10000)->Arg(50000)->Unit(benchmark::kNanosecond);

// Each keystroke types a text of its own, as typing does, so each parses and recomputes.
void BM_SearchKeystroke(benchmark::State &state)
{
    const bool withCorpus = state.range(0) != 0;
    auto store = std::make_unique<MailStore>();
    store->setMessages(mailbox(state.range(1)));
    if (withCorpus)
        settle(*store);
    // Without the corpus: no event is processed here, so the build under way never lands.
    const QStringList typed{QStringLiteral("invo"), QStringLiteral("invoi"), QStringLiteral("invoice"),
                            QStringLiteral("invoice q"), QStringLiteral("invoice qu")};
    qsizetype next = 0;
    for (auto _ : state) {
        store->setSearchQuery(typed[next % typed.size()]);
        ++next;
        benchmark::DoNotOptimize(store->filteredMessages().size());
    }
    if (withCorpus != store->searchCorpusReady())
        state.SkipWithError("the corpus was not in the state measured");
}
BENCHMARK(BM_SearchKeystroke)
    ->ArgNames({"corpus", "messages"})
    ->ArgsProduct({{1, 0}, {10000, 50000}})
    ->Unit(benchmark::kMillisecond);

// Conversations not yet asked for, one after the other, with the index warm; the index is built
// again under a paused clock whenever every conversation has been asked for.
void BM_ConversationFirstLookup(benchmark::State &state)
{
    auto store = loadedStore(state.range(0));
    qsizetype next = 0;
    for (auto _ : state) {
        if (next >= store->messages().size()) {
            state.PauseTiming();
            QList<MailMessage> again = store->messages();
            again.first().subject += QStringLiteral(" (edited)");
            store->setMessages(std::move(again));
            store->ensureThreadIndex();
            next = 0;
            state.ResumeTiming();
        }
        benchmark::DoNotOptimize(store->threadMessages(store->messages()[next]).size());
        next += 4;
    }
}
BENCHMARK(BM_ConversationFirstLookup)->Arg(10000)->Arg(50000)->Unit(benchmark::kMicrosecond);

// The first lookup after a change of structure, before the index warmed on a worker has landed:
// the lookup builds the index itself.
void BM_ConversationFirstLookupBuildingTheIndex(benchmark::State &state)
{
    auto store = loadedStore(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        QList<MailMessage> again = store->messages();
        again.first().subject += QStringLiteral(" (edited)");
        store->setMessages(std::move(again));
        state.ResumeTiming();
        benchmark::DoNotOptimize(store->threadMessages(store->messages()[40]).size());
    }
}
BENCHMARK(BM_ConversationFirstLookupBuildingTheIndex)
    ->Arg(10000)
    ->Arg(50000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

void BM_ConversationRepeatedLookup(benchmark::State &state)
{
    auto store = loadedStore(state.range(0));
    const MailMessage viewed = store->messages()[41];
    store->threadMessages(viewed);
    for (auto _ : state)
        benchmark::DoNotOptimize(store->threadMessages(viewed).size());
}
BENCHMARK(BM_ConversationRepeatedLookup)->Arg(10000)->Arg(50000)->Unit(benchmark::kMicrosecond);

} // namespace
