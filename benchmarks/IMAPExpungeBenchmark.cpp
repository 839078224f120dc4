// The expunge check of a sync: 10,000 cached UIDs of a Dovecot inbox asked about, 100 of them
// expunged on the server. Reports the time of the whole check (connect, sign-in, listing, select
// and the existence queries) and the commands it sent, each a round trip. Needs the project's test
// servers (scripts/start-test-mail-servers); skipped with a message otherwise.
#include "core/imap/IMAPClient.h"
#include "OncePerRun.h"
#include "TestMailServers.h"

#include <benchmark/benchmark.h>

namespace {

using tavix::test::TestMailServers;
using tavix::test::TestUser;

constexpr int cachedCount = 10'000;
constexpr int expungeEvery = 100;

QByteArray smallMessage(int index)
{
    return "From: Sender <sender@example.test>\r\nTo: Reader <reader@example.test>\r\nSubject: Note "
        + QByteArray::number(index) + "\r\nDate: Tue, 05 Mar 2024 10:20:30 +0000\r\nMessage-ID: <expunge-bench-"
        + QByteArray::number(index) + "@example.test>\r\n\r\nA short note.\r\n";
}

struct FilledFolder {
    TestUser user;
    tavix::MailAccount account;
    QList<qint64> cached; // every UID the folder was filled with
    qsizetype expunged = 0;
};

// One user whose inbox held 10,000 messages, every hundredth of them since expunged; made once
// per run from a maildir imported by doveadm in one go.
const FilledFolder *filledFolder(QString &why)
{
    static tavix::test::OncePerRun<FilledFolder> folder([] {
        const TestMailServers &servers = TestMailServers::instance();
        const TestUser user = servers.createUserWithInbox(cachedCount, smallMessage);
        const QList<quint32> uids = servers.flags(user, QStringLiteral("INBOX")).keys();

        FilledFolder filled{user,
                            tavix::MailAccount::make({.id = QUuid::createUuid(),
                                                      .email = user.address,
                                                      .imapHost = servers.host,
                                                      .imapPort = servers.imaps}),
                            {},
                            0};
        QStringList gone;
        for (qsizetype i = 0; i < uids.size(); ++i) {
            filled.cached.append(uids[i]);
            if (i % expungeEvery == 0)
                gone.append(QString::number(uids[i]));
        }
        servers.doveadm({QStringLiteral("expunge"), QStringLiteral("-u"), user.address, QStringLiteral("mailbox"),
                         QStringLiteral("INBOX"), QStringLiteral("uid"), gone.join(QLatin1Char(','))});
        filled.expunged = gone.size();
        return filled;
    });
    return folder.get(why);
}

void BM_IMAPExpungeCheck10kCachedUIDs(benchmark::State &state)
{
    QString why;
    const FilledFolder *folder = filledFolder(why);
    if (!folder) {
        state.SkipWithError(why.toStdString().c_str());
        return;
    }
    const QMap<tavix::MailFolder, QList<qint64>> cached{{tavix::MailFolder::inbox, folder->cached}};
    const tavix::MailAuthSession auth = tavix::MailAuthSession::password(folder->user.password);
    qint64 commands = 0;
    qsizetype found = 0;
    for (auto _ : state) {
        // A fresh client per check, as the gate makes one per operation.
        tavix::IMAPClient client;
        try {
            found = client.expungedCachedUIDs(folder->account, auth, cached).value(tavix::MailFolder::inbox).size();
        } catch (const std::exception &error) {
            state.SkipWithError(error.what());
            return;
        }
        commands = client.tagCounter();
    }
    if (found != folder->expunged)
        state.SkipWithError("the check did not find every expunged UID");
    state.counters["round_trips"] = benchmark::Counter(double(commands));
}
BENCHMARK(BM_IMAPExpungeCheck10kCachedUIDs)->Unit(benchmark::kMillisecond)->MinTime(3.0);

} // namespace
