// Start-up from the message cache in a fresh process, at 10,000, 50,000 and 200,000 cached
// messages, 500 to an account as the cache keeps them (20, 100 and 400 accounts) with 2 KB bodies.
//
// Each run starts this program again as a child that only starts a store on the saved files and
// waits until it has settled: the first sync over (here every account fails to sign in, so no
// server is reached), the search corpus and the thread index built. The child reports its peak
// resident memory, the time to the messages and to the settled state, and the longest its main
// thread went without turning its event loop. The yardstick is another child that only loads the
// same cache, run alternately with the start-ups in the same run.
//
// Goals: peak resident memory at most three times the size of messages.json (10,000 and 50,000),
// settled in under 30 s at 200,000, with the main thread turning throughout.

#include "FakeAccountSecrets.h"
#include "FreshProcess.h"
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
#include <QFileInfo>
#include <QProcess>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <optional>

using namespace tavix;

namespace StartupFreshProcessBenchmark {

constexpr const char *childVariable = "TAVIX_BENCH_FRESH_START";

QCoro::Task<void> runBootstrap(MailStore *store, bool *finished)
{
    co_await store->bootstrap();
    *finished = true;
}

bool settled(const MailStore &store)
{
    return !store.isSyncing() && store.searchCorpusReady() && store.hasThreadIndex();
}

// The child's own run: "load" reads the cache and drops it; "start" starts a store on it.
int runChild(const QString &mode)
{
    // What the process holds before it reads anything: the program and its libraries.
    const double baseMiB = bench::statusMiB("VmRSS:");
    QElapsedTimer clock;
    clock.start();
    bench::MainThreadHeartbeat heartbeat;
    double messagesMs = 0;
    if (mode == QLatin1String("load")) {
        const MessageCacheLoad loaded = MessageCache::loadState();
        messagesMs = double(clock.nsecsElapsed()) / 1e6;
        std::printf("fresh-start messages=%lld messages_ms=%.1f settled_ms=%.1f peak_rss_mib=%.1f stall_ms=0 "
                    "base_rss_mib=%.1f\n",
                    static_cast<long long>(loaded.messages.size()), messagesMs, messagesMs,
                    bench::statusMiB("VmHWM:"), baseMiB);
        return 0;
    }
    test::FakeAccountSecrets secrets;
    AccountStore::resetForTests(&secrets);
    auto store = std::make_unique<MailStore>();
    bool finished = false;
    QObject::connect(store.get(), &MailStore::messagesChanged, store.get(), [&] {
        if (messagesMs == 0 && !store->messages().isEmpty())
            messagesMs = double(clock.nsecsElapsed()) / 1e6;
    });
    auto running = runBootstrap(store.get(), &finished);
    // Settled only when it stays so for a few turns: a sync's last merge lands after its flag.
    int settledTurns = 0;
    while (clock.elapsed() < 600000 && settledTurns < 5) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        settledTurns = finished && settled(*store) ? settledTurns + 1 : 0;
    }
    const double settledMs = double(clock.nsecsElapsed()) / 1e6;
    std::printf("fresh-start messages=%lld messages_ms=%.1f settled_ms=%.1f peak_rss_mib=%.1f stall_ms=%.1f "
                "base_rss_mib=%.1f\n",
                static_cast<long long>(store->messages().size()), messagesMs, settledMs,
                bench::statusMiB("VmHWM:"), heartbeat.longestMs(), baseMiB);
    std::fflush(stdout);
    // Exits without tearing the store down: only the start is measured.
    std::_Exit(0);
}

struct ChildFigures {
    double messages = 0;
    double messagesMs = 0;
    double settledMs = 0;
    double peakMiB = 0;
    double stallMs = 0;
    double baseMiB = 0;
};

std::optional<ChildFigures> startChild(const QString &mode)
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(childVariable), mode);
    // The child keeps this program's private home, so it reads the files written here.
    environment.insert(QStringLiteral("TAVIX_TEST_HOME"),
                       QFileInfo(qEnvironmentVariable("XDG_DATA_HOME")).absolutePath());
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {});
    if (!child.waitForFinished(900000) || child.exitCode() != 0)
        return std::nullopt;
    for (const QByteArray &line : child.readAllStandardOutput().split('\n')) {
        if (!line.startsWith("fresh-start "))
            continue;
        ChildFigures figures;
        for (const QByteArray &field : line.mid(12).split(' ')) {
            const qsizetype equals = field.indexOf('=');
            const QByteArray name = field.left(equals);
            const double value = field.mid(equals + 1).toDouble();
            if (name == "messages")
                figures.messages = value;
            else if (name == "messages_ms")
                figures.messagesMs = value;
            else if (name == "settled_ms")
                figures.settledMs = value;
            else if (name == "peak_rss_mib")
                figures.peakMiB = value;
            else if (name == "stall_ms")
                figures.stallMs = value;
            else if (name == "base_rss_mib")
                figures.baseMiB = value;
        }
        return figures;
    }
    return std::nullopt;
}

// Accounts and their cached messages, written once per size.
double prepareFiles(qint64 count)
{
    static std::optional<qint64> written;
    static test::FakeAccountSecrets secrets;
    if (written != count) {
        QDir(AppSupport::rootDirectory()).removeRecursively();
        AccountStore::resetForTests(&secrets);
        const int accountCount = int(count / 500);
        QList<MailAccount> accounts;
        for (int account = 0; account < accountCount; ++account) {
            accounts.append(MailAccount::make({.id = QUuid(account + 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0),
                                               .email = QStringLiteral("user%1@example.org").arg(account)}));
        }
        AccountStore::save(accounts);
        MessageCache::save(bench::realisticMailbox(accountCount, 500, 2000));
        // The first load after a save of older text rewrites the file once per install.
        MessageCache::loadState();
        written = count;
    }
    return double(QFileInfo(AppSupport::filePath(QStringLiteral("messages.json"))).size()) / (1024.0 * 1024.0);
}

void BM_StartupInFreshProcess(benchmark::State &state)
{
    const double fileMiB = prepareFiles(state.range(0));
    ChildFigures worst;
    ChildFigures yardstick;
    for (auto _ : state) {
        // The yardstick and the start-up alternate, so both meet the machine's load alike.
        const std::optional<ChildFigures> load = startChild(QStringLiteral("load"));
        const std::optional<ChildFigures> start = startChild(QStringLiteral("start"));
        if (!load || !start || start->messages == 0) {
            state.SkipWithError("the child did not report");
            return;
        }
        state.SetIterationTime(start->settledMs / 1000.0);
        yardstick.messagesMs = std::max(yardstick.messagesMs, load->messagesMs);
        yardstick.peakMiB = std::max(yardstick.peakMiB, load->peakMiB);
        worst.messagesMs = std::max(worst.messagesMs, start->messagesMs);
        worst.settledMs = std::max(worst.settledMs, start->settledMs);
        worst.peakMiB = std::max(worst.peakMiB, start->peakMiB);
        worst.stallMs = std::max(worst.stallMs, start->stallMs);
        worst.baseMiB = std::max(worst.baseMiB, start->baseMiB);
    }
    state.counters["cache_file_mib"] = fileMiB;
    state.counters["peak_rss_mib"] = worst.peakMiB;
    state.counters["peak_over_file"] = worst.peakMiB / fileMiB;
    // The program's own resident memory before start-up, part of the peak above.
    state.counters["program_rss_mib"] = worst.baseMiB;
    state.counters["bare_load_peak_rss_mib"] = yardstick.peakMiB;
    state.counters["bare_load_ms"] = yardstick.messagesMs;
    state.counters["to_messages_ms"] = worst.messagesMs;
    state.counters["settled_ms"] = worst.settledMs;
    state.counters["longest_main_thread_stall_ms"] = worst.stallMs;
}
BENCHMARK(BM_StartupInFreshProcess)->Arg(10000)->Arg(50000)->Arg(200000)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace StartupFreshProcessBenchmark

int tavix::bench::runFreshProcessChildIfAsked()
{
    const QString mode = qEnvironmentVariable(StartupFreshProcessBenchmark::childVariable);
    return mode.isEmpty() ? -1 : StartupFreshProcessBenchmark::runChild(mode);
}
