// The mailbox actions at 50,000 cached messages held as 100 accounts of 500 (the cache's own
// limit per account, so no trim hides the actions' cost), and the replay of 1,000 pending changes
// on the test Dovecot.
//
// Bulk mark-read, archive and delete of 5,000 selected messages: one change of the array, one
// coalescing pass, one journal write (goal under 50 ms on the main thread), on a store at rest and
// while background jobs hold the message array.
// Flush of 1,000 changes: wall time of the store's flush, and the IMAP commands (round trips) the
// same changes cost in one replay session. Skipped without the test servers.

#include "FakeAccountSecrets.h"
#include "RealisticMailbox.h"
#include "TestServerFixture.h"

#include "core/access/MutationReplay.h"
#include "core/imap/IMAPClient.h"
#include "core/model/StoredMessageRef.h"
#include "core/store/AccountStore.h"
#include "services/actions/ActionEngine.h"
#include "services/store/MailStore.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>

using namespace tavix;

namespace {

struct Mailbox {
    MailStore store{nullptr};
    Mailbox()
    {
        QList<MailMessage> messages = bench::realisticMailbox(100, 500, 500);
        store.setAccounts(bench::accountsOf(messages));
        store.setMessages(std::move(messages));
    }
    // Every tenth inbox message, up to 5,000.
    QStringList selection() const
    {
        QStringList ids;
        const QList<MailMessage> &messages = store.messages();
        for (qsizetype i = 0; i < messages.size() && ids.size() < 5000; i += 10)
            ids.append(messages[i].id);
        return ids;
    }
};

// At rest: an array no one else holds and every background build landed.
void settle(MailStore &store)
{
    QElapsedTimer waited;
    waited.start();
    while ((!store.hasThreadIndex() || !store.searchCorpusReady()) && waited.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Where the store's background jobs stand when the action runs:
// - atRest: none runs;
// - afterNewMail: a whole new array was just set (as a sync does), so the search corpus and the
//   thread index are being built from it on workers;
// - afterAnotherAction: a bulk star of the same selection just queued its cache write (its
//   journal entries are cleared again).
// In the last two a job holds the array, which the action must not copy to change it.
enum class Moment { atRest, afterNewMail, afterAnotherAction };

using BulkAction = void (*)(MailStore &, const QStringList &);

void runBulk(benchmark::State &state, BulkAction action, Moment moment)
{
    Mailbox mailbox;
    const QList<MailMessage> original = mailbox.store.messages();
    const QStringList ids = mailbox.selection();
    const QSet<QString> selected(ids.cbegin(), ids.cend());
    for (auto _ : state) {
        state.PauseTiming();
        QCoreApplication::processEvents();
        mailbox.store.setMultiSelectedIds({});
        mailbox.store.actionEngine().setPendingMutations({});
        // A copy of each message, so that only the store and its jobs hold the array.
        mailbox.store.setMessages(QList<MailMessage>(original.cbegin(), original.cend()));
        if (moment != Moment::afterNewMail)
            settle(mailbox.store);
        mailbox.store.setMultiSelectedIds(selected);
        if (moment == Moment::afterAnotherAction) {
            mailbox.store.actionEngine().bulkStar(true);
            // Its journal entries would only add coalescing work that the other moments lack.
            mailbox.store.actionEngine().setPendingMutations({});
        }
        QCoreApplication::processEvents();
        state.ResumeTiming();
        action(mailbox.store, ids);
    }
}

void markSelectionRead(MailStore &store, const QStringList &)
{
    store.actionEngine().bulkMarkRead(false);
}
void archiveSelection(MailStore &store, const QStringList &ids)
{
    store.actionEngine().userArchive(ids);
}
void deleteSelection(MailStore &store, const QStringList &ids)
{
    store.actionEngine().userDelete(ids);
}

void BM_BulkAtRest(benchmark::State &state, BulkAction action)
{
    runBulk(state, action, Moment::atRest);
}
void BM_BulkAfterNewMail(benchmark::State &state, BulkAction action)
{
    runBulk(state, action, Moment::afterNewMail);
}
void BM_BulkAfterAnotherAction(benchmark::State &state, BulkAction action)
{
    runBulk(state, action, Moment::afterAnotherAction);
}
BENCHMARK_CAPTURE(BM_BulkAtRest, MarkRead, &markSelectionRead)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK_CAPTURE(BM_BulkAtRest, Archive, &archiveSelection)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK_CAPTURE(BM_BulkAtRest, Delete, &deleteSelection)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK_CAPTURE(BM_BulkAfterNewMail, MarkRead, &markSelectionRead)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK_CAPTURE(BM_BulkAfterNewMail, Archive, &archiveSelection)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK_CAPTURE(BM_BulkAfterNewMail, Delete, &deleteSelection)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK_CAPTURE(BM_BulkAfterAnotherAction, MarkRead, &markSelectionRead)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK_CAPTURE(BM_BulkAfterAnotherAction, Archive, &archiveSelection)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK_CAPTURE(BM_BulkAfterAnotherAction, Delete, &deleteSelection)->Unit(benchmark::kMillisecond)->Iterations(10);

// --- The replay of 1,000 changes on Dovecot ---------------------------------------------------

constexpr int flushedMessages = 500;

QByteArray note(int index)
{
    return "From: Sender <sender@example.test>\r\nTo: Reader <reader@example.test>\r\nSubject: Note "
        + QByteArray::number(index) + "\r\nDate: Tue, 05 Mar 2024 10:20:30 +0000\r\nMessage-ID: <flush-bench-"
        + QByteArray::number(index) + "@example.test>\r\n\r\nA short note.\r\n";
}

struct FlushInbox {
    test::TestUser user;
    MailAccount account;
    QList<quint32> uids;
};

const FlushInbox *flushInbox(benchmark::State &state)
{
    return bench::testServerFixture<FlushInbox>(state, [](const test::TestMailServers &servers, const test::TestUser &user) {
        servers.importIntoInbox(user, flushedMessages, note);
        return FlushInbox{user,
                          MailAccount::make({.id = QUuid::createUuid(),
                                             .email = user.address,
                                             .provider = MailProvider::custom,
                                             .imapHost = servers.host,
                                             .imapPort = servers.imaps}),
                          servers.flags(user, QStringLiteral("INBOX")).keys()};
    });
}

// A read and a star change for every message: 1,000 entries of two kinds in one folder. `round`
// alternates the values so every iteration changes the server's flags.
QList<std::pair<QString, MailMutationKind>> thousandChanges(const FlushInbox &inbox, int round)
{
    QList<std::pair<QString, MailMutationKind>> changes;
    for (const quint32 uid : inbox.uids) {
        const QString id = StoredMessageRef::makeId(inbox.account.id, MailFolder::inbox, uid);
        changes.append({id, MailMutationKind::Seen{round % 2 == 0}});
        changes.append({id, MailMutationKind::Flagged{round % 2 == 0}});
    }
    return changes;
}

void BM_FlushThousandChangesOnDovecot(benchmark::State &state)
{
    const FlushInbox *inbox = flushInbox(state);
    if (!inbox)
        return;
    test::FakeAccountSecrets secrets;
    AccountStore::resetForTests(&secrets);
    AccountStore::setPassword(inbox->user.password, inbox->account, {inbox->account});
    MailStore store{nullptr};
    store.setAccounts({inbox->account});
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        store.actionEngine().enqueueMutations(thousandChanges(*inbox, round++));
        state.ResumeTiming();
        bool done = false;
        [](MailStore &s, bool &flag) -> QCoro::Task<void> {
            co_await s.actionEngine().flushMutations();
            flag = true;
        }(store, done);
        QElapsedTimer waited;
        waited.start();
        while (!done && waited.elapsed() < 600000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        if (!store.actionEngine().pendingMutations().isEmpty()) {
            state.SkipWithError("the flush left changes behind");
            break;
        }
    }

    // The same changes once more, through a client of our own, to count its commands.
    QList<MailMutation> journal;
    for (const auto &[id, kind] : thousandChanges(*inbox, round))
        journal.append(MailMutation{QUuid::createUuid(), inbox->account.id, id, kind, 0});
    IMAPClient client;
    MutationReplay::applyMutations(client, inbox->account, MailAuthSession::password(inbox->user.password), journal);
    state.counters["round_trips"] = benchmark::Counter(double(client.tagCounter()));
    AccountStore::resetForTests();
}
BENCHMARK(BM_FlushThousandChangesOnDovecot)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace
