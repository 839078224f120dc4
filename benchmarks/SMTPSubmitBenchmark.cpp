// Building and submitting a message that carries the whole 25 MiB attachment budget, against the
// project's test Postfix (scripts/start-test-mail-servers). Reports time and the peak resident
// memory the work adds, against a goal of 3x the attachment's size.
#include "core/model/AttachmentLimits.h"
#include "core/mime/OutgoingMIMEMessage.h"
#include "core/smtp/SMTPClient.h"
#include "TestMailServers.h"

#include <benchmark/benchmark.h>

#include <QFile>

#include <malloc.h>

#include <algorithm>
#include <exception>

namespace {

constexpr qsizetype attachmentSize = tavix::AttachmentLimits::totalCap;
constexpr double mebibyte = 1024.0 * 1024.0;

// A value of /proc/self/status in kB, as bytes.
qint64 procStatusBytes(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').first().toLongLong() * 1024;
    return -1;
}

// Sets the peak resident size back to the current one, so the next peak belongs to what follows.
bool resetPeakMemory()
{
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    return clearRefs.open(QIODevice::WriteOnly) && clearRefs.write("5") == 1;
}

QByteArray attachmentBytes()
{
    QByteArray bytes(attachmentSize, Qt::Uninitialized);
    quint32 state = 2166136261u;
    for (char &byte : bytes) {
        state = state * 1664525u + 1013904223u;
        byte = char(state >> 24);
    }
    return bytes;
}

tavix::OutgoingMail mailWith(const QString &to, const QByteArray &attachment)
{
    return {.to = to,
            .subject = QStringLiteral("25 MiB benchmark"),
            .body = QStringLiteral("The attachment budget in one file."),
            .htmlBody = QStringLiteral("<p>The attachment budget in one file.</p>"),
            .attachments = {{QUuid::createUuid(), QStringLiteral("budget.bin"), QStringLiteral("application/octet-stream"),
                             attachment}}};
}

// Runs `work` once per iteration on a fresh attachment and reports the largest peak it added to
// the resident memory measured before the attachment was made (so the attachment counts).
template <typename Work>
void measure(benchmark::State &state, Work work)
{
    // glibc raises its mmap threshold after a large block is freed and then keeps such blocks in
    // the heap, where the resident size no longer shows what is in use. A fixed threshold keeps
    // every large block mapped and unmapped on its own, so the figures mean the same each run.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    mallopt(M_TRIM_THRESHOLD, 256 * 1024);
    const bool resettable = resetPeakMemory();
    if (!resettable)
        state.SkipWithError("/proc/self/clear_refs cannot reset the peak memory here");
    qint64 peak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const qint64 baseline = procStatusBytes("VmRSS:");
        resetPeakMemory();
        QByteArray attachment = attachmentBytes();
        state.ResumeTiming();
        if (!work(attachment))
            return;
        state.PauseTiming();
        peak = std::max(peak, procStatusBytes("VmHWM:") - baseline);
        attachment.clear();
        state.ResumeTiming();
    }
    state.counters["peak_MiB"] = double(peak) / mebibyte;
    state.counters["peak_per_attachment"] = double(peak) / double(attachmentSize);
    state.SetBytesProcessed(state.iterations() * attachmentSize);
}

void BM_OutgoingMIMEBuild25MiB(benchmark::State &state)
{
    tavix::MailAccount account;
    account.email = QStringLiteral("bench@example.test");
    measure(state, [&](const QByteArray &attachment) {
        benchmark::DoNotOptimize(tavix::OutgoingMIMEMessage::build(account, mailWith(account.email, attachment)).size());
        return true;
    });
}
BENCHMARK(BM_OutgoingMIMEBuild25MiB)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SMTPSubmit25MiBToPostfix(benchmark::State &state)
{
    tavix::MailAccount account;
    tavix::test::TestUser user;
    try {
        const tavix::test::TestMailServers &servers = tavix::test::TestMailServers::instance();
        user = servers.createUser();
        account.smtpHost = servers.host;
        account.smtpPort = servers.smtps;
    } catch (const std::exception &error) {
        state.SkipWithError(error.what());
        return;
    }
    account.email = user.address;
    account.displayName = QStringLiteral("Benchmark");
    const auto auth = tavix::MailAuthSession::password(user.password);
    measure(state, [&](const QByteArray &attachment) {
        try {
            tavix::SMTPClient::send(account, auth, mailWith(account.email, attachment));
            return true;
        } catch (const std::exception &error) {
            state.SkipWithError(error.what());
            return false;
        }
    });
}
BENCHMARK(BM_SMTPSubmit25MiBToPostfix)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
