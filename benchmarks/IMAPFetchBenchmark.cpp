// The newest-100 header fetch plus the flag fetch of a sync, on a Dovecot inbox of 5,000 messages,
// against the same command bytes sent over a bare TLS socket and read to the tagged OK (the
// server's and TLS's own cost), one command after the other. Goal: ours within 1.05x of the bare
// exchange. Ours sends the three commands at once, so the bare exchange is also measured that way
// ("bare_pipelined_ms", "pipelined_ratio"): the floor of what any client parsing nothing could do.
// Needs the project's test servers (scripts/start-test-mail-servers); skipped with a message
// otherwise.
#include "core/imap/IMAPClient.h"
#include "core/imap/IMAPMessageRecords.h"
#include "TestServerFixture.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QSslSocket>
#include <QTemporaryDir>

namespace {

using tavix::test::TestMailServers;
using tavix::test::TestUser;

constexpr int mailboxSize = 5000;
constexpr int newestCount = 100;

// A plain or an HTML message of a few kilobytes, as a newsletter or a thread reply would be.
QByteArray benchmarkMessage(int index)
{
    QByteArray head = "From: Sender " + QByteArray::number(index % 37) + " <sender" + QByteArray::number(index % 37)
        + "@example.test>\r\nTo: Reader <reader@example.test>\r\nSubject: =?UTF-8?Q?Quarterly_update_n=C2=BA_"
        + QByteArray::number(index) + "?=\r\nDate: Tue, 05 Mar 2024 10:" + QByteArray::number(10 + index % 50)
        + ":00 +0000\r\nMessage-ID: <bench-" + QByteArray::number(index) + "@example.test>\r\n"
        + "References: <thread-" + QByteArray::number(index / 10) + "@example.test>\r\nMIME-Version: 1.0\r\n";
    const QByteArray paragraph = "Numbers for the quarter are in. Revenue rose in every region, costs held steady and "
                                 "the team shipped the new release two weeks early.\r\n";
    if (index % 3 == 0) {
        QByteArray html = "<html><body><h1>Update</h1>";
        for (int i = 0; i < 30; ++i)
            html += "<p>" + paragraph + "</p>";
        return head + "Content-Type: text/html; charset=utf-8\r\n\r\n" + html + "</body></html>\r\n";
    }
    QByteArray text;
    for (int i = 0; i < 30; ++i)
        text += paragraph;
    return head + "Content-Type: text/plain; charset=utf-8\r\n\r\n" + text;
}

struct FilledInbox {
    TestUser user;
    tavix::MailAccount account;
    QList<qint64> newest;
};

// One user whose inbox holds 5,000 messages, made once per run: a maildir written here and
// imported by doveadm without syncing each file to disk.
const FilledInbox *filledInbox(benchmark::State &state)
{
    return tavix::bench::testServerFixture<FilledInbox>(state, [](const TestMailServers &servers, const TestUser &user) {
        servers.importIntoInbox(user, mailboxSize, benchmarkMessage);
        FilledInbox filled{user,
                           tavix::MailAccount::make({.id = QUuid::createUuid(),
                                                     .email = user.address,
                                                     .imapHost = servers.host,
                                                     .imapPort = servers.imaps}),
                           {}};
        for (qint64 uid = mailboxSize - newestCount + 1; uid <= mailboxSize; ++uid)
            filled.newest.append(uid);
        return filled;
    });
}

// The same lines IMAPClient sends for the two fetches.
QList<QByteArray> fetchCommands(const QList<qint64> &newest)
{
    const auto list = [](const QList<qint64> &uids) {
        QByteArray joined;
        for (const qint64 uid : uids)
            joined += (joined.isEmpty() ? "" : ",") + QByteArray::number(uid);
        return joined;
    };
    const QByteArray headerItems = QByteArray(" (UID FLAGS INTERNALDATE BODYSTRUCTURE ") + tavix::headerFieldsFetchItem
        + " BODY.PEEK[]<0.8192>)";
    return {"UID FETCH " + list(newest.mid(0, 50)) + headerItems, "UID FETCH " + list(newest.mid(50, 50)) + headerItems,
            "UID FETCH " + list(newest) + " (UID FLAGS)"};
}

// A bare blocking TLS session that sends command lines and reads to their tagged status, with no
// parsing beyond finding that line.
class BareSession {
public:
    bool open(const FilledInbox &inbox)
    {
        const TestMailServers &servers = TestMailServers::instance();
        m_socket.connectToHostEncrypted(servers.host, servers.imaps);
        if (!m_socket.waitForEncrypted(30000))
            return false;
        if (readUntil("\r\n* OK") < 0)
            return false;
        return exchange("LOGIN \"" + inbox.user.address.toUtf8() + "\" \"" + inbox.user.password.toUtf8() + "\"")
            && exchange("SELECT INBOX");
    }
    // True when the command ended in OK; the reply is thrown away.
    bool exchange(const QByteArray &command) { return pipelined({command}); }
    // The commands in one write, read to the last one's tagged status; true when it is OK.
    bool pipelined(const QList<QByteArray> &commands)
    {
        QByteArray lines;
        QByteArray tag;
        for (const QByteArray &command : commands) {
            tag = "B" + QByteArray::number(++m_tag);
            lines += tag + ' ' + command + "\r\n";
        }
        m_socket.write(lines);
        if (!m_socket.waitForBytesWritten(20000))
            return false;
        const QByteArray status = "\r\n" + tag + " ";
        const qsizetype found = readUntil(status);
        return found >= 0 && m_reply.mid(found + status.size(), 2) == "OK";
    }

private:
    // Where the marker's complete line begins, or -1 when the server went quiet.
    qsizetype readUntil(const QByteArray &marker)
    {
        m_reply.clear();
        m_reply.append("\r\n"); // so that a status line first in the reply is found too
        qsizetype searchFrom = 0;
        for (;;) {
            const qsizetype found = m_reply.indexOf(marker, searchFrom);
            if (found >= 0 && m_reply.indexOf("\r\n", found + marker.size()) >= 0)
                return found;
            searchFrom = std::max<qsizetype>(0, m_reply.size() - marker.size() - 128);
            if (!m_socket.bytesAvailable() && !m_socket.waitForReadyRead(20000))
                return -1;
            m_reply.append(m_socket.readAll());
        }
    }

    QSslSocket m_socket;
    QByteArray m_reply;
    int m_tag = 0;
};

// Each iteration runs our fetches and the bare exchange back to back, so drift in the server's
// speed hits both alike. The reported time is ours; "bare_ms" and "ratio" compare.
void BM_IMAPFetchNewest100VsBareTLS(benchmark::State &state)
{
    const FilledInbox *inbox = filledInbox(state);
    if (!inbox)
        return;
    tavix::IMAPClient client;
    // Each road has a session, and so a server process, of its own.
    BareSession bare;
    BareSession barePipelined;
    try {
        client.connect(inbox->account.resolvedIMAPHost(), inbox->account.imapPort);
        client.login(inbox->account, tavix::MailAuthSession::password(inbox->user.password));
        client.selectMailbox(QStringLiteral("INBOX"));
    } catch (const std::exception &error) {
        state.SkipWithError(error.what());
        return;
    }
    if (!bare.open(*inbox) || !barePipelined.open(*inbox)) {
        state.SkipWithError("the bare TLS session did not open");
        return;
    }
    const QList<QByteArray> commands = fetchCommands(inbox->newest);

    double seconds[3] = {0, 0, 0}; // ours, bare, bare pipelined
    qsizetype messages = 0;
    QElapsedTimer timer;
    const auto road = [&](int which) {
        timer.start();
        if (which == 0) {
            // As the account fetch runs them: the commands leave together and the records are
            // built while the later replies are on the wire.
            tavix::PendingHeaderRecords pending;
            const QHash<qint64, tavix::MessageFlags> flags = client.startHeadersAndFlags(
                inbox->newest, inbox->newest, inbox->account.id, tavix::MailFolder::inbox, pending);
            const QList<tavix::MailMessage> headers = pending.results();
            messages = headers.size() + flags.size();
            benchmark::DoNotOptimize(messages);
        } else if (which == 1) {
            for (const QByteArray &command : commands) {
                if (!bare.exchange(command))
                    state.SkipWithError("the bare exchange failed");
            }
        } else if (!barePipelined.pipelined(commands)) {
            state.SkipWithError("the pipelined bare exchange failed");
        }
        const double elapsed = double(timer.nsecsElapsed()) / 1e9;
        seconds[which] += elapsed;
        return elapsed;
    };
    // The three take turns going first: a server process that has just answered answers the next
    // command faster than one that has waited, so no road keeps the better place.
    int first = 0;
    for (auto _ : state) {
        double ours = 0;
        for (int turn = 0; turn < 3; ++turn) {
            const int which = (first + turn) % 3;
            const double elapsed = road(which);
            if (which == 0)
                ours = elapsed;
        }
        first = (first + 1) % 3;
        state.SetIterationTime(ours);
    }
    const double oursSeconds = seconds[0];
    const double bareSeconds = seconds[1];
    const double pipelinedSeconds = seconds[2];
    if (messages != 2 * newestCount)
        state.SkipWithError("the fetches did not return every message");
    state.counters["bare_ms"] = benchmark::Counter(bareSeconds * 1000 / double(state.iterations()));
    state.counters["ours_ms"] = benchmark::Counter(oursSeconds * 1000 / double(state.iterations()));
    state.counters["ratio"] = benchmark::Counter(bareSeconds > 0 ? oursSeconds / bareSeconds : 0);
    state.counters["bare_pipelined_ms"] = benchmark::Counter(pipelinedSeconds * 1000 / double(state.iterations()));
    state.counters["pipelined_ratio"] = benchmark::Counter(pipelinedSeconds > 0 ? oursSeconds / pipelinedSeconds : 0);
    client.tearDownConnection();
}
BENCHMARK(BM_IMAPFetchNewest100VsBareTLS)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);

// What the comparison above spends beyond the wire: building the 100 header records on one thread
// (parsing the first 8,192 bytes of each message and cleaning their texts for display).
void BM_IMAPHeaderRecordsBuild100(benchmark::State &state)
{
    QList<QByteArray> prefixes;
    for (int i = mailboxSize - newestCount + 1; i <= mailboxSize; ++i)
        prefixes.append(benchmarkMessage(i).left(8192));
    const QUuid account = QUuid::createUuid();
    for (auto _ : state) {
        for (const QByteArray &prefix : prefixes) {
            const QByteArrayView header = QByteArrayView(prefix).first(prefix.indexOf("\r\n\r\n") + 4);
            benchmark::DoNotOptimize(tavix::makeHeaderMessage(1, account, tavix::MailFolder::inbox, u"UID 1 FLAGS ()",
                                                              header, QByteArrayView(prefix)));
        }
    }
}
BENCHMARK(BM_IMAPHeaderRecordsBuild100)->Unit(benchmark::kMillisecond);

} // namespace
