// Attaching a 25 MiB file in compose as a drop does and sending it through the project's test
// Postfix: the peak resident memory the attach and the send add, against a goal of twice the file
// (the draft holds the file once, so the whole road may add one more copy's worth at most), and
// the longest stretch the main thread could not run its event loop, against a goal of 16 ms.
#include "FakeAccountSecrets.h"
#include "MainThreadHeartbeat.h"
#include "PeakMemory.h"
#include "TestServerFixture.h"

#include "core/model/AttachmentLimits.h"
#include "core/store/AccountStore.h"
#include "services/base/FeatureSettings.h"
#include "services/sending/SendEngine.h"
#include "services/store/MailStore.h"
#include "views/compose/ComposeAttachmentImport.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QCoroTask>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>

using namespace tavix;

namespace {

constexpr qint64 fileSize = AttachmentLimits::perFileCap;

struct AttachSender {
    test::TestUser user;
    MailAccount account;
    // Someone else, so the sync after the send does not fetch the large message back.
    test::TestUser recipient;
};

const AttachSender *attachSender(benchmark::State &state)
{
    return bench::testServerFixture<AttachSender>(
        state, [](const test::TestMailServers &servers, const test::TestUser &user) {
            return AttachSender{user, MailAccount::make({.id = QUuid::createUuid(),
                                                         .email = user.address,
                                                         .displayName = QStringLiteral("Sender"),
                                                         .provider = MailProvider::custom,
                                                         .imapHost = servers.host,
                                                         .imapPort = servers.imaps,
                                                         .smtpHost = servers.host,
                                                         .smtpPort = servers.submission}),
                                servers.createUser()};
        });
}

// A file of bytes that neither compress nor repeat, written in pieces so that making it costs the
// process no memory of its own.
bool writeNoise(const QString &path, quint32 seed)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QByteArray piece(1 << 20, Qt::Uninitialized);
    quint32 state = 2166136261u ^ seed;
    for (qint64 written = 0; written < fileSize; written += piece.size()) {
        for (char &byte : piece) {
            state = state * 1664525u + 1013904223u;
            byte = char(state >> 24);
        }
        if (file.write(piece.constData(), std::min<qint64>(piece.size(), fileSize - written)) < 0)
            return false;
    }
    return true;
}

QCoro::Task<void> sendAndNote(MailStore &store, bool &done)
{
    co_await store.sendEngine().sendCompose();
    done = true;
}

bool waitFor(const std::function<bool()> &condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!condition() && std::chrono::steady_clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return condition();
}

void BM_AttachAndSendA25MiBFileThroughPostfix(benchmark::State &state)
{
    const AttachSender *from = attachSender(state);
    if (!from)
        return;
    QTemporaryDir folder;
    test::FakeAccountSecrets secrets;
    AccountStore::resetForTests(&secrets);
    AccountStore::setPassword(from->user.password, from->account, {from->account});
    FeatureSettings::setUndoSendSeconds(0);
    MailStore store{nullptr};
    store.setAccounts({from->account});
    const QString path = folder.filePath(QStringLiteral("large.pdf"));

    double worstPeakRatio = 0;
    double worstStallMs = 0;
    double worstBusyMs = 0;
    quint32 round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (!writeNoise(path, round)) {
            state.SkipWithError("could not write the file to attach");
            break;
        }
        ComposeDraft draft;
        draft.accountId = from->account.id;
        draft.to = from->recipient.address;
        draft.subject = QStringLiteral("One large file");
        draft.body = QStringLiteral("Attached.");
        store.setComposeDraft(draft);
        store.setErrorMessage(std::nullopt);
        const double baseline = bench::resetPeakMemory();
        state.ResumeTiming();

        const bench::MainThreadHeartbeat heartbeat;
        importAttachmentURLs(store, {QUrl::fromLocalFile(path)});
        const bool attached = waitFor([&] { return !store.composeDraft().attachments.isEmpty() || store.errorMessage(); });
        bool done = false;
        if (attached && !store.errorMessage())
            sendAndNote(store, done);
        const QSet<QUuid> &inFlight = store.sendEngine().outboxSendInFlight();
        const bool sent = attached && waitFor([&] { return done && inFlight.isEmpty(); });

        state.PauseTiming();
        if (!sent || !inFlight.isEmpty() || !store.outbox().isEmpty()) {
            state.SkipWithError(
                store.errorMessage().value_or(QStringLiteral("the message did not leave within two minutes")).toStdString().c_str());
            break;
        }
        const double addedMiB = bench::statusMiB("VmHWM:") - baseline;
        worstPeakRatio = std::max(worstPeakRatio, addedMiB / (double(fileSize) / 1048576.0));
        worstStallMs = std::max(worstStallMs, heartbeat.longestMs());
        worstBusyMs = std::max(worstBusyMs, heartbeat.longestBusyMs());
        ++round;
        state.ResumeTiming();
    }
    state.counters["peak_over_file"] = worstPeakRatio;
    state.counters["longest_main_thread_stall_ms"] = worstStallMs;
    state.counters["longest_main_thread_busy_ms"] = worstBusyMs;
    AccountStore::resetForTests();
}
BENCHMARK(BM_AttachAndSendA25MiBFileThroughPostfix)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace
