// The inbox review's work on the main thread each time it is asked for (a click on the toolbar
// button, or 2 seconds after a sync ends) with 50,000 cached messages over 5 accounts, about
// 14,000 of them in the last 48 hours: the ranked slice of at most 40 messages and its
// fingerprint, which decide whether the kept result can be shown again. Goal: under 16 ms, one
// frame.

#include "RealisticMailbox.h"

#include "services/assistant/TarnBotController.h"
#include "services/store/MailStore.h"

#include <benchmark/benchmark.h>

using namespace tavix;

namespace {

void BM_InboxReviewRankingAndFingerprint(benchmark::State &state)
{
    static const QList<MailMessage> messages = bench::realisticMailbox(5, 10000, 400);
    const Date now = messages.constLast().date.addingSeconds(3600);
    MailStore store(nullptr, [now] { return now; });
    store.setMessages(messages);
    store.setVipSenders({QStringLiteral("sender3@example.org"), QStringLiteral("sender11@example.org")});
    qsizetype reviewed = 0;
    for (auto _ : state) {
        const QList<MailMessage> slice =
            store.recentInboxForGrok(TarnBotController::windowHours, TarnBotController::messageLimit);
        benchmark::DoNotOptimize(TarnBotController::fingerprint(slice));
        reviewed = slice.size();
    }
    state.counters["messages"] = double(messages.size());
    state.counters["reviewed"] = double(reviewed);
}
BENCHMARK(BM_InboxReviewRankingAndFingerprint)->Unit(benchmark::kMillisecond)->MinTime(1);

} // namespace
