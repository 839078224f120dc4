// One POP3 download of five messages of 60 MB each (a Base64 attachment apiece) from the test
// Dovecot over POP3S. Reports the time and how far the resident memory rose above where it began:
// each message is cut at the download cap and parsed before the next is retrieved, so the rise
// should stay near a few times the cap however large and many the messages. Needs the project's
// test servers (scripts/start-test-mail-servers); skipped with a message otherwise.
#include "core/model/AttachmentLimits.h"
#include "core/pop3/POP3Client.h"
#include "PeakMemory.h"
#include "TestServerFixture.h"

#include <benchmark/benchmark.h>

#include <QScopeGuard>
#include <QTemporaryDir>

namespace {

using tavix::test::TestMailServers;
using tavix::test::TestUser;

constexpr int messageCount = 5;
constexpr qsizetype messageSize = 60'000'000;

QByteArray largeMessage(int index)
{
    QByteArray raw = "From: Sender <sender@example.test>\r\nTo: Reader <reader@example.test>\r\nSubject: Scan "
        + QByteArray::number(index) + "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
        + "--b\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nThe scans, as promised.\r\n"
        + "--b\r\nContent-Type: application/pdf; name=\"scan.pdf\"\r\nContent-Disposition: attachment; "
        + "filename=\"scan.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\n";
    const QByteArray line = QByteArray(76, 'Q') + "\r\n";
    raw.reserve(messageSize + 64);
    while (raw.size() + line.size() < messageSize - 9)
        raw += line;
    return raw + "--b--\r\n";
}

struct Mailbox {
    TestUser user;
    tavix::MailAccount account;
};

// A user whose inbox holds the five messages, made once per run.
const Mailbox *filledMailbox(benchmark::State &state)
{
    return tavix::bench::testServerFixture<Mailbox>(state, [](const TestMailServers &servers, const TestUser &user) {
        servers.importIntoInbox(user, messageCount, largeMessage);
        return Mailbox{user, tavix::MailAccount::make({.id = QUuid::createUuid(),
                                                       .email = user.address,
                                                       .imapHost = servers.host,
                                                       .imapPort = servers.pop3s,
                                                       .incomingProtocol = tavix::MailIncomingProtocol::pop3})};
    });
}

void BM_POP3DownloadFiveMessagesOf60MB(benchmark::State &state)
{
    const Mailbox *mailbox = filledMailbox(state);
    if (!mailbox)
        return;
    // The attachments are stored under a scratch application folder, never the user's own, and
    // whatever folder other benchmarks set up is given back afterwards.
    QTemporaryDir scratch;
    const QByteArray dataHome = qgetenv("XDG_DATA_HOME");
    const auto restoreDataHome = qScopeGuard([&dataHome] {
        if (dataHome.isNull())
            qunsetenv("XDG_DATA_HOME");
        else
            qputenv("XDG_DATA_HOME", dataHome);
    });
    qputenv("XDG_DATA_HOME", scratch.filePath(QStringLiteral("data")).toUtf8());
    const auto auth = tavix::MailAuthSession::password(mailbox->user.password);

    double peakRise = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const double start = tavix::bench::resetPeakMemory();
        state.ResumeTiming();
        const QList<tavix::MailMessage> messages =
            tavix::POP3Client::fetchAccountMail(mailbox->account, auth, messageCount);
        state.PauseTiming();
        peakRise = std::max(peakRise, tavix::bench::statusMiB("VmHWM:") - start);
        if (messages.size() != messageCount) {
            state.SkipWithError("not every message was downloaded");
            return;
        }
        state.ResumeTiming();
    }
    state.counters["peakRiseMiB"] = peakRise;
    state.counters["peakRisePerCap"] = peakRise * 1024 * 1024 / double(tavix::AttachmentLimits::messageDownloadCap);
    state.SetBytesProcessed(state.iterations() * messageCount * messageSize);
}
BENCHMARK(BM_POP3DownloadFiveMessagesOf60MB)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
