// messages.json at its realistic size: 10 accounts of 500 messages with bodies of about 20 KB.
// Saving and loading are compared with the bare JSON parse of the same file, and each reports the
// peak resident memory it reached and how far that peak rose above the memory held when it began
// (freed heap is handed back and the peak reset through clear_refs before each run). The queued
// save measures what the caller waits for: handing a snapshot to the save queue, even while the
// queue is still writing the previous one.

#include "core/store/MessageCache.h"
#include "platform/AppSupport.h"
#include "PeakMemory.h"
#include "RealisticMailbox.h"

#include <benchmark/benchmark.h>

#include <QFile>
#include <QJsonDocument>
#include <QRandomGenerator>

#include <chrono>

using namespace tavix;

namespace {

// The saved mailbox, in the program's private application folder.
struct Scratch {
    QList<MailMessage> messages;
    QString file;

    Scratch()
    {
        messages = bench::realisticMailbox(10, 500);
        MessageCache::save(messages);
        file = AppSupport::rootDirectory() + QStringLiteral("/messages.json");
        MessageCache::loadState(); // settles the text-normalisation version, so loads never rewrite
    }
};

Scratch &scratch()
{
    static Scratch instance;
    return instance;
}

void reportMemory(benchmark::State &state, double startMiB)
{
    const double peak = bench::statusMiB("VmHWM:");
    state.counters["fileMiB"] = QFile(scratch().file).size() / (1024.0 * 1024.0);
    state.counters["peakMiB"] = peak;
    state.counters["peakRiseMiB"] = peak - startMiB;
}

void BM_MessageCacheSave(benchmark::State &state)
{
    Scratch &s = scratch();
    const double start = bench::resetPeakMemory();
    for (auto _ : state)
        MessageCache::save(s.messages);
    reportMemory(state, start);
}
BENCHMARK(BM_MessageCacheSave)->Unit(benchmark::kMillisecond);

void BM_MessageCacheLoad(benchmark::State &state)
{
    scratch();
    const double start = bench::resetPeakMemory();
    for (auto _ : state) {
        MessageCacheLoad load = MessageCache::loadState();
        benchmark::DoNotOptimize(load);
    }
    reportMemory(state, start);
}
BENCHMARK(BM_MessageCacheLoad)->Unit(benchmark::kMillisecond);

// The yardstick: reading the same file and parsing it as JSON, with no records built.
void BM_MessageCacheBareJsonParse(benchmark::State &state)
{
    Scratch &s = scratch();
    const double start = bench::resetPeakMemory();
    for (auto _ : state) {
        QFile file(s.file);
        if (!file.open(QIODevice::ReadOnly)) {
            state.SkipWithError("messages.json cannot be read");
            return;
        }
        QJsonDocument document = QJsonDocument::fromJson(file.readAll());
        benchmark::DoNotOptimize(document);
    }
    reportMemory(state, start);
}
BENCHMARK(BM_MessageCacheBareJsonParse)->Unit(benchmark::kMillisecond);

// The time is the caller's only: two snapshots handed over back to back, the second while the
// first is being written. untilWrittenMs is how long the queue then took to write both.
void BM_MessageCacheQueuedSave(benchmark::State &state)
{
    using Clock = std::chrono::steady_clock;
    Scratch &s = scratch();
    MessageCacheSaveQueue queue;
    double writtenMs = 0;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        queue.save(s.messages);
        queue.save(s.messages);
        const Clock::time_point handedOver = Clock::now();
        queue.waitUntilIdle();
        writtenMs += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        state.SetIterationTime(std::chrono::duration<double>(handedOver - start).count());
    }
    state.counters["untilWrittenMs"] = benchmark::Counter(writtenMs, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_MessageCacheQueuedSave)->UseManualTime()->Iterations(3)->Unit(benchmark::kMicrosecond);

} // namespace
