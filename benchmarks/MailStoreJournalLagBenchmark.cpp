// How long a change the store shows takes to reach the journal file under load: 200 changes a
// second (read and star toggles on random messages; with_moves:1 makes every hundredth change an
// archive or trash move or a move back) for ten seconds on a store of 50,000 cached messages
// (100 accounts of 500, as the message cache keeps them), every change journaled and every move
// also rewriting the whole message cache, as the mailbox actions do. The
// lag of a change runs from the moment it was made to the end of the first journal write that
// holds it. No server is reached: time stands still for the replay timers, so the journal only
// grows, as it does while the network is away. Goal: p99 under 100 ms; reported beside it are p50,
// the worst lag, the number of writes and the longest the main thread went without a 1 ms beat.
//
// On the shared 8-core test machine (ext4, every write fsynced): read and star alone, 197 changes
// a second, p50 20 ms, p99 50-55 ms, worst 60 ms. With the moves, 130-165 a second (each move's
// rebuild of the store's structures holds the main thread for up to 100 ms), p50 18-35 ms, p99
// 70-106 ms over runs on a loaded machine: each move rewrites the 50,000-message cache file, and
// the journal's fsync waits behind the same filesystem commit (the large file is now written back
// a megabyte at a time, which took p99 there from 93-153 ms).

#include "RealisticMailbox.h"

#include "core/model/MailAccount.h"
#include "platform/Clock.h"
#include "services/actions/ActionEngine.h"
#include "services/store/MailStore.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QRandomGenerator>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

using namespace tavix;

namespace {

constexpr int changesPerSecond = 200;
constexpr int seconds = 10;

qint64 nowNanoseconds()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void BM_JournalWriteLagAt200ChangesPerSecond(benchmark::State &state)
{
    const bool withMoves = state.range(0) != 0;
    TestClock frozen; // no replay timer ever fires: nothing is sent, the journal only grows
    Clock::setShared(&frozen);
    QList<MailMessage> messages = bench::realisticMailbox(100, 500, 500);
    std::stable_sort(messages.begin(), messages.end(),
                     [](const MailMessage &a, const MailMessage &b) { return a.date > b.date; });

    double p50 = 0;
    double p99 = 0;
    double worst = 0;
    double longestStall = 0;
    qint64 writes = 0;
    qsizetype journal = 0;
    for (auto _ : state) {
        MailStore store(nullptr);
        store.setAccounts(bench::accountsOf(messages));
        store.setMessages(messages);

        // Each write's generation and the moment it ended, from the writer's own thread.
        std::mutex mutex;
        std::vector<std::pair<quint64, qint64>> written;
        store.actionEngine().journalWriter().setWriteObserver([&](quint64 generation) {
            const qint64 at = nowNanoseconds();
            const std::lock_guard guard(mutex);
            written.emplace_back(generation, at);
        });

        struct Made {
            qint64 at;
            quint64 generation;
        };
        std::vector<Made> made;
        made.reserve(changesPerSecond * seconds);
        QRandomGenerator random(42);
        QElapsedTimer sinceBeat;
        qint64 stall = 0;
        QTimer beat;
        beat.setTimerType(Qt::PreciseTimer);
        beat.setInterval(1);
        QObject::connect(&beat, &QTimer::timeout, [&] {
            stall = std::max(stall, sinceBeat.nsecsElapsed());
            sinceBeat.start();
        });

        QTimer changes;
        changes.setTimerType(Qt::PreciseTimer);
        changes.setInterval(1000 / changesPerSecond);
        QObject::connect(&changes, &QTimer::timeout, [&] {
            const qsizetype position = random.bounded(int(store.messages().size()));
            const MailMessage &message = store.messages()[position];
            const QString id = message.id;
            // With moves, every hundredth change is one (two a second): each makes the store
            // rebuild its thread structures over all 50,000 messages and rewrite the whole message
            // cache, which neither the main thread nor the disk could do 200 times a second.
            const bool move = withMoves && made.size() % 100 == 99;
            const int pick = move ? 2 + random.bounded(2) : random.bounded(2);
            switch (pick) {
            case 0:
                store.actionEngine().toggleRead(id);
                break;
            case 1:
                store.actionEngine().toggleStar(id);
                break;
            case 2:
                store.actionEngine().userMoveToFolder({id}, message.folder == MailFolder::archive ? MailFolder::inbox : MailFolder::archive);
                break;
            default:
                store.actionEngine().userMoveToFolder({id}, message.folder == MailFolder::trash ? MailFolder::inbox : MailFolder::trash);
                break;
            }
            // The journal goes to its writer at the end of this turn; its generation is known now.
            made.push_back(Made{nowNanoseconds(), store.actionEngine().journalGenerationNeeded()});
        });

        sinceBeat.start();
        beat.start();
        changes.start();
        QElapsedTimer running;
        running.start();
        while (running.elapsed() < seconds * 1000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        changes.stop();
        beat.stop();
        store.actionEngine().journalWriter().waitUntilWritten(store.actionEngine().journalGenerationNeeded());
        store.actionEngine().journalWriter().setWriteObserver({});

        std::vector<double> lags;
        lags.reserve(made.size());
        {
            const std::lock_guard guard(mutex);
            for (const Made &change : made) {
                const auto first = std::find_if(written.cbegin(), written.cend(), [&](const auto &write) {
                    return write.first >= change.generation;
                });
                if (first != written.cend())
                    lags.push_back(double(first->second - change.at) / 1e6);
            }
            writes = qint64(written.size());
        }
        std::sort(lags.begin(), lags.end());
        if (!lags.empty()) {
            p50 = lags[lags.size() / 2];
            p99 = lags[std::min(lags.size() - 1, lags.size() * 99 / 100)];
            worst = lags.back();
        }
        longestStall = double(stall) / 1e6;
        journal = store.actionEngine().pendingMutations().size();
        state.SetIterationTime(double(seconds));
        state.counters["changes"] = double(made.size());
    }
    state.counters["lag_p50_ms"] = p50;
    state.counters["lag_p99_ms"] = p99;
    state.counters["lag_max_ms"] = worst;
    state.counters["journal_writes"] = double(writes);
    state.counters["journal_entries"] = double(journal);
    state.counters["longest_stall_ms"] = longestStall;
    Clock::setShared(nullptr);
}
BENCHMARK(BM_JournalWriteLagAt200ChangesPerSecond)
    ->ArgName("with_moves")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

} // namespace
