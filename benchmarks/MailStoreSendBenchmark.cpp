// Sending a message with three 8 MiB attachments from compose through the store, against the
// project's test Postfix: the peak resident memory the send adds (the attachments count, since
// compose holds them) against a goal of 3x their size, and the longest stretch the main thread
// could not run its event loop against a goal of 16 ms.
#include "FakeAccountSecrets.h"
#include "PeakMemory.h"
#include "TestServerFixture.h"

#include "core/store/AccountStore.h"
#include "services/base/FeatureSettings.h"
#include "services/sending/SendEngine.h"
#include "services/store/MailStore.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <chrono>

using namespace tavix;

namespace {

constexpr qsizetype attachmentSize = 8 * 1024 * 1024;
constexpr int attachmentCount = 3;

struct Sender {
    test::TestUser user;
    MailAccount account;
    // Someone else, so the sync after the send does not fetch the large message back.
    test::TestUser recipient;
};

const Sender *sender(benchmark::State &state)
{
    return bench::testServerFixture<Sender>(state, [](const test::TestMailServers &servers, const test::TestUser &user) {
        return Sender{user, MailAccount::make({.id = QUuid::createUuid(),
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

// Bytes that neither compress nor repeat, so no layer can take a short cut.
QByteArray noise(quint32 seed)
{
    QByteArray bytes(attachmentSize, Qt::Uninitialized);
    quint32 state = 2166136261u ^ seed;
    for (char &byte : bytes) {
        state = state * 1664525u + 1013904223u;
        byte = char(state >> 24);
    }
    return bytes;
}

// The longest gap between two turns of the main thread's event loop while it lives.
class StallWatch {
public:
    StallWatch()
    {
        m_clock.start();
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            m_longest = std::max(m_longest, m_clock.nsecsElapsed() - m_last);
            m_last = m_clock.nsecsElapsed();
        });
        m_timer.start(1);
    }
    double longestMs() const { return double(m_longest) / 1e6; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
};

QCoro::Task<void> sendAndNote(MailStore &store, bool &done)
{
    co_await store.sendEngine().sendCompose();
    done = true;
}

void BM_SendThreeEightMiBAttachmentsThroughPostfix(benchmark::State &state)
{
    const Sender *from = sender(state);
    if (!from)
        return;
    test::FakeAccountSecrets secrets;
    AccountStore::resetForTests(&secrets);
    AccountStore::setPassword(from->user.password, from->account, {from->account});
    FeatureSettings::setUndoSendSeconds(0);
    MailStore store{nullptr};
    store.setAccounts({from->account});

    double worstPeakRatio = 0;
    double worstStallMs = 0;
    quint32 round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const double baseline = bench::resetPeakMemory();
        ComposeDraft draft;
        draft.accountId = from->account.id;
        draft.to = from->recipient.address;
        draft.subject = QStringLiteral("Three large files");
        draft.body = QStringLiteral("Attached.");
        for (int i = 0; i < attachmentCount; ++i)
            draft.attachments.append({QUuid::createUuid(), QStringLiteral("part-%1.bin").arg(i),
                                      QStringLiteral("application/octet-stream"), noise(round * 7 + quint32(i))});
        store.setComposeDraft(draft);
        draft = {};
        state.ResumeTiming();

        const StallWatch stalls;
        bool done = false;
        sendAndNote(store, done);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        const QSet<QUuid> &inFlight = store.sendEngine().outboxSendInFlight();
        while ((!done || !inFlight.isEmpty()) && std::chrono::steady_clock::now() < deadline)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);

        state.PauseTiming();
        if (!done || !inFlight.isEmpty() || !store.outbox().isEmpty()) {
            state.SkipWithError("the message did not leave within two minutes");
            break;
        }
        const double addedMiB = bench::statusMiB("VmHWM:") - baseline;
        worstPeakRatio = std::max(worstPeakRatio, addedMiB / (attachmentCount * attachmentSize / 1048576.0));
        worstStallMs = std::max(worstStallMs, stalls.longestMs());
        ++round;
        state.ResumeTiming();
    }
    state.counters["peak_over_attachments"] = worstPeakRatio;
    state.counters["longest_main_thread_stall_ms"] = worstStallMs;
    AccountStore::resetForTests();
}
BENCHMARK(BM_SendThreeEightMiBAttachmentsThroughPostfix)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace
