// The assistant's and the subscriptions window's reads of the cached mail at 100,000 messages over
// 10 accounts (bodies of about 2,000 characters, a newsletter in every fifth message, 370 senders):
// the Ask-inbox ranking of one question (run on a worker; goal under 50 ms) through the word
// index and by reading every text, the making of that index, the one pass that
// makes the subscriptions list and the sender statistics (goal under 50 ms, once per change of the
// mail), the cached read a redraw makes, and the review's slice.

#include "RealisticMailbox.h"

#include "services/mailviews/AskInboxRetrieval.h"
#include "services/mailviews/ReviewSlice.h"
#include "services/mailviews/SubscriptionData.h"
#include "services/store/MailStore.h"

#include <benchmark/benchmark.h>

using namespace tavix;

namespace {

const QList<MailMessage> &mailbox()
{
    static const QList<MailMessage> messages = [] {
        QList<MailMessage> made = bench::realisticMailbox(10, 10000, 2000);
        for (qsizetype i = 0; i < made.size(); ++i) {
            MailMessage &message = made[i];
            message.fromEmail = QStringLiteral("Sender%1@Example.org").arg(i % 370);
            if (i % 5 == 0) {
                message.listUnsubscribe = QStringLiteral("<https://lists.example.org/u?id=%1>, <mailto:leave-%1@lists.example.org>")
                                              .arg(i % 370);
                message.listUnsubscribeOneClick = true;
            }
            if (i % 4 == 0)
                message.folder = MailFolder::archive;
        }
        return made;
    }();
    return messages;
}

const QString question = QStringLiteral("What did the quarterly invoice review say about the deadline?");

// A question once the word index is made: what answering costs.
void BM_AskInboxRanking(benchmark::State &state)
{
    const QList<MailMessage> &messages = mailbox();
    const std::shared_ptr<const AskInboxRetrieval::Index> index = AskInboxRetrieval::Index::build(messages);
    for (auto _ : state)
        benchmark::DoNotOptimize(index->rank(messages, question, AskInboxRetrieval::messageLimit));
    state.counters["messages"] = double(messages.size());
}
BENCHMARK(BM_AskInboxRanking)->Unit(benchmark::kMillisecond)->MinTime(2);

// A question while the index is still being made: every text is read.
void BM_AskInboxRankingByReading(benchmark::State &state)
{
    const QList<MailMessage> &messages = mailbox();
    for (auto _ : state)
        benchmark::DoNotOptimize(AskInboxRetrieval::rank(messages, question, AskInboxRetrieval::messageLimit));
}
BENCHMARK(BM_AskInboxRankingByReading)->Unit(benchmark::kMillisecond)->MinTime(2);

// Making the index, on a worker, once per change of the texts.
void BM_AskInboxIndexBuild(benchmark::State &state)
{
    const QList<MailMessage> &messages = mailbox();
    for (auto _ : state)
        benchmark::DoNotOptimize(AskInboxRetrieval::Index::build(messages));
}
BENCHMARK(BM_AskInboxIndexBuild)->Unit(benchmark::kMillisecond);

void BM_AskInboxRankingWithoutTerms(benchmark::State &state)
{
    const QList<MailMessage> &messages = mailbox();
    for (auto _ : state)
        benchmark::DoNotOptimize(AskInboxRetrieval::rank(messages, QStringLiteral("What did I get?"), 8));
}
BENCHMARK(BM_AskInboxRankingWithoutTerms)->Unit(benchmark::kMillisecond);

void BM_SubscriptionsAndSenderStats(benchmark::State &state)
{
    const QList<MailMessage> &messages = mailbox();
    for (auto _ : state)
        benchmark::DoNotOptimize(SubscriptionData::compute(messages));
}
BENCHMARK(BM_SubscriptionsAndSenderStats)->Unit(benchmark::kMillisecond)->MinTime(2);

// What a redraw of the subscriptions window costs once the pass is made.
void BM_SubscriptionsRedraw(benchmark::State &state)
{
    MailStore store;
    store.setMessages(mailbox());
    (void)store.subscriptionSenders();
    for (auto _ : state) {
        benchmark::DoNotOptimize(store.subscriptionSenders().size());
        benchmark::DoNotOptimize(store.senderStats(3));
    }
}
BENCHMARK(BM_SubscriptionsRedraw)->Unit(benchmark::kMicrosecond);

void BM_ReviewSlice(benchmark::State &state)
{
    const QList<MailMessage> &messages = mailbox();
    const Date now = messages.constLast().date.addingSeconds(3600);
    for (auto _ : state)
        benchmark::DoNotOptimize(ReviewSlice::recentInbox(messages, {QStringLiteral("sender3@example.org")}, now, 48, 40));
}
BENCHMARK(BM_ReviewSlice)->Unit(benchmark::kMillisecond);

} // namespace
