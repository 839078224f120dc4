// The main-thread work around bodies after every sync: choosing what to prefetch from the whole
// cache, and judging an opened message. Goal: well under one frame (16 ms) at 50,000 messages.
#include "RealisticMailbox.h"

#include "services/sync/BodyCompletion.h"

#include <benchmark/benchmark.h>

using namespace tavix;

namespace {

// A third of the cache still without its body, as after a first sync of headers.
QList<MailMessage> halfFetchedMailbox(int total)
{
    QList<MailMessage> messages = bench::realisticMailbox(5, total / 5, 2000);
    for (qsizetype i = 0; i < messages.size(); i += 3)
        messages[i].bodyLoaded = false;
    return messages;
}

void BM_PrefetchRequest(benchmark::State &state)
{
    const QList<MailMessage> messages = halfFetchedMailbox(int(state.range(0)));
    const QUuid account(1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    for (auto _ : state)
        benchmark::DoNotOptimize(BodyCompletion::prefetchRequest(messages, account));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_PrefetchRequest)->Arg(2500)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

void BM_NeedsDownload(benchmark::State &state)
{
    MailMessage message = bench::realisticMailbox(1, 1, 40000).first();
    message.bodyHTML = *message.bodyHTML + QStringLiteral("<img src=\"cid:logo\">");
    message.attachments = {MailAttachment{.id = QStringLiteral("a"), .contentId = QStringLiteral("logo")}};
    for (auto _ : state)
        benchmark::DoNotOptimize(BodyCompletion::needsDownload(message, [](const QString &) { return true; }));
}
BENCHMARK(BM_NeedsDownload)->Unit(benchmark::kMicrosecond);

} // namespace
