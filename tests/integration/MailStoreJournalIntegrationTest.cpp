// The store's journal replayed on the real Dovecot, each outcome read back through doveadm.
#include "services/store/MailStore.h"

#include "FakeAccountSecrets.h"
#include "PlainMessage.h"
#include "StoreFlush.h"
#include "StoreServerAccount.h"
#include "TestMailServers.h"

#include "core/model/StoredMessageRef.h"
#include "core/store/AccountStore.h"
#include "services/actions/ActionEngine.h"
#include "services/state/FetchMerge.h"
#include "services/sync/SyncEngine.h"

#include <gmock/gmock.h>

#include <QTest>

#include <utility>

namespace mail_store_journal_integration_test {

using namespace tavix;
using namespace tavix::test;
using testing::Contains;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::Not;
using testing::UnorderedElementsAre;

namespace {

class MailStoreJournalIntegration : public StoreServerAccount {
protected:
    void SetUp() override
    {
        StoreServerAccount::SetUp();
        signIn(user.password);
    }

    QString deliver(const QByteArray &subject, const QString &mailbox = QStringLiteral("INBOX"),
                    MailFolder folder = MailFolder::inbox)
    {
        const quint32 uid = servers().deliver(user, plainMessage(subject), mailbox);
        MailMessage message;
        message.id = StoredMessageRef::makeId(account.id, folder, uid);
        message.accountId = account.id;
        message.folder = folder;
        message.unread = true;
        message.subject = QString::fromLatin1(subject);
        message.internetMessageId = QStringLiteral("<%1@example.test>").arg(QString::fromLatin1(subject.toLower().replace(' ', '-')));
        QList<MailMessage> messages = store.messages();
        messages.append(message);
        store.setMessages(messages);
        return message.id;
    }
    void flush() { flushJournal(store); }
    // Another session moves the message; returns its UID in the destination.
    quint32 moveOnServer(const QString &from, quint32 uid, const QString &to, const QString &subject)
    {
        servers().doveadm({QStringLiteral("move"), QStringLiteral("-u"), user.address, to, QStringLiteral("mailbox"),
                           from, QStringLiteral("uid"), QString::number(uid)});
        const QList<quint32> there = servers().subjects(user, to).keys(subject);
        EXPECT_EQ(there.size(), 1) << subject.toStdString() << " in " << to.toStdString();
        return there.value(0);
    }
    // What start-up does with the journal and the cache it loaded.
    void boot(const QList<MailMutation> &journal)
    {
        store.actionEngine().setPendingMutations(journal);
        store.actionEngine().adoptJournalIds();
        store.actionEngine().holdMovesTheCacheMissed();
        store.actionEngine().showPendingChanges();
    }
    // A sync's listing of every folder but the Inbox merged without the replay a sync starts with,
    // as when a replay is already under way.
    void listWithoutReplay()
    {
        std::optional<SyncEngine::AccountMailResult> outcome;
        [](MailStore &s, MailAccount a, std::optional<SyncEngine::AccountMailResult> &out) -> QCoro::Task<void> {
            out = co_await s.syncEngine().fetchMail(a, MailFetchScope::nonInbox());
        }(store, account, outcome);
        ASSERT_TRUE(QTest::qWaitFor([&] { return outcome.has_value(); }, 60000));
        store.syncEngine().applyScopedFetch(account.id, FetchMerge::folders(MailFetchScope::nonInbox()),
                                            outcome->messages, outcome->validityUpdates, outcome->uidWindows,
                                            outcome->startedAt);
    }
    // A local archive, as the mailbox actions make it.
    void archive(const QString &id, MailFolder to = MailFolder::archive)
    {
        store.updateMessage(store.messagePosition(id), [to](MailMessage &m) { m.folder = to; });
        store.actionEngine().enqueueMutation(MailMutationKind::Move{to}, id);
    }
    static quint32 uidOf(const QString &id) { return quint32(StoredMessageRef::fromMessageId(id)->uid); }
    // The cached messages with this subject.
    QList<MailMessage> listed(const QString &subject) const
    {
        QList<MailMessage> found;
        for (const MailMessage &message : store.messages()) {
            if (message.subject == subject)
                found.append(message);
        }
        return found;
    }
};

// A journal as a kill right after the server's MOVE leaves it: the move went through, its answer
// never reached the journal, and the changes made after it wait behind it.
struct MovedBeforeTheKill {
    QByteArray subject;
    QList<MailMutationKind> journal;
    QString mailboxNow;   // where the message is once everything is applied
    MailFolder folderNow;
    QString flag;         // set by a change behind the move
};

} // namespace

TEST_F(MailStoreJournalIntegration, ReadStarAndArchiveReachTheServerAndTheIdFollows)
{
    const QString read = deliver("Read me");
    const QString starred = deliver("Star me");
    const QString archived = deliver("Archive me");
    store.actionEngine().markRead(read);
    store.actionEngine().toggleStar(starred);
    archive(archived);
    store.setSelectedMessageId(archived);
    flush();

    EXPECT_THAT(store.actionEngine().pendingMutations(), IsEmpty());
    const auto inbox = servers().flags(user, QStringLiteral("INBOX"));
    EXPECT_THAT(inbox.value(uidOf(read)), Contains(QStringLiteral("\\Seen")));
    EXPECT_THAT(inbox.value(uidOf(starred)), Contains(QStringLiteral("\\Flagged")));
    EXPECT_FALSE(inbox.contains(uidOf(archived)));
    const QString newId = store.actionEngine().resolveRemappedId(archived);
    ASSERT_NE(newId, archived);
    EXPECT_EQ(servers().subjects(user, QStringLiteral("Archive")).value(uidOf(newId)), QStringLiteral("Archive me"));
    EXPECT_EQ(store.message(newId)->folder, MailFolder::archive);
    EXPECT_EQ(store.selectedMessageId(), newId);
    EXPECT_THAT(store.actionEngine().stillRetiredMessageIds(), UnorderedElementsAre(archived));
}

TEST_F(MailStoreJournalIntegration, AChainOfMovesResolvesToTheLastAndUndoMovesBack)
{
    const QString a = deliver("Moved twice");
    archive(a);
    flush();
    const QString b = store.actionEngine().resolveRemappedId(a);
    archive(b, MailFolder::trash);
    flush();
    const QString c = store.actionEngine().resolveRemappedId(a);
    EXPECT_EQ(StoredMessageRef::fromMessageId(c)->folder, MailFolder::trash);
    EXPECT_THAT(store.actionEngine().stillRetiredMessageIds(), UnorderedElementsAre(a, b));

    // Undo after the flush: the message is back under its new id and a move back is queued.
    ActionEngine::MessageStateSnapshot before{a, MailFolder::inbox, std::nullopt, std::nullopt, true};
    store.actionEngine().restoreStates({before});
    EXPECT_EQ(store.message(c)->folder, MailFolder::inbox);
    ASSERT_EQ(store.actionEngine().pendingMutations().size(), 1);
    EXPECT_EQ(store.actionEngine().pendingMutations()[0].messageId, c);
    EXPECT_THAT(store.actionEngine().stillRetiredMessageIds(), IsEmpty());
    flush();
    EXPECT_EQ(servers().subjects(user, QStringLiteral("INBOX")).values(), QStringList{QStringLiteral("Moved twice")});
}

TEST_F(MailStoreJournalIntegration, ChangesMadeWhileTheServerIsUnreachableWaitWithoutAttempts)
{
    const QString read = deliver("Read later");
    MailAccount offline = account;
    offline.imapPort = 1; // nothing listens there
    store.setAccounts({offline});
    store.actionEngine().markRead(read);
    flush();
    ASSERT_EQ(store.actionEngine().pendingMutations().size(), 1);
    EXPECT_EQ(store.actionEngine().pendingMutations()[0].attempts, 0);

    store.setAccounts({account});
    flush();
    EXPECT_THAT(store.actionEngine().pendingMutations(), IsEmpty());
    EXPECT_THAT(servers().flags(user, QStringLiteral("INBOX")).value(uidOf(read)), Contains(QStringLiteral("\\Seen")));
}


// The message lies beyond the newest mail a sync lists of its new folder: the changes behind the
// move still find it there, by its Message-ID, and the store shows it where the server has it.
TEST_F(MailStoreJournalIntegration, ChangesBehindAMoveWhoseAnswerWasLostFindTheMessageBeyondTheNewestMail)
{
    const QList<MovedBeforeTheKill> cases{
        {"Starred after archiving", {MailMutationKind::Move{MailFolder::archive}, MailMutationKind::Flagged{true}},
         QStringLiteral("Archive"), MailFolder::archive, QStringLiteral("\\Flagged")},
        {"Read then trashed",
         {MailMutationKind::Move{MailFolder::archive}, MailMutationKind::Seen{true}, MailMutationKind::Move{MailFolder::trash}},
         QStringLiteral("Trash"), MailFolder::trash, QStringLiteral("\\Seen")},
    };
    QList<MailMutation> journal;
    for (const MovedBeforeTheKill &moved : cases) {
        const QString id = deliver(moved.subject);
        store.updateMessage(store.messagePosition(id), [&](MailMessage &m) {
            m.internetMessageId = QString::fromLatin1(moved.subject.toLower().replace(' ', '-') + "@example.test");
        });
        // The server made the first move; the second, where there is one, waits.
        servers().doveadm({QStringLiteral("move"), QStringLiteral("-u"), user.address, QStringLiteral("Archive"),
                           QStringLiteral("mailbox"), QStringLiteral("INBOX"), QStringLiteral("uid"),
                           QString::number(uidOf(id))});
        for (const MailMutationKind &kind : moved.journal)
            journal.append(MailMutation{QUuid::createUuid(), account.id, id, kind, 0});
    }
    // More new mail in the archive than a sync lists of it.
    servers().importIntoMailbox(user, QStringLiteral("Archive"), 50,
                                [](int i) { return plainMessage("Newer " + QByteArray::number(i)); });
    // What start-up loads: the journal, and the cached mail showing what it says.
    store.actionEngine().setPendingMutations(journal);
    store.actionEngine().showPendingChanges();

    flush();
    syncStore(store);
    flush();
    syncStore(store);

    EXPECT_THAT(store.actionEngine().pendingMutations(), IsEmpty());
    EXPECT_EQ(store.errorMessage(), std::nullopt);
    for (const MovedBeforeTheKill &moved : cases) {
        SCOPED_TRACE(moved.subject.toStdString());
        const QString subject = QString::fromLatin1(moved.subject);
        const QList<quint32> uids = servers().subjects(user, moved.mailboxNow).keys(subject);
        ASSERT_EQ(uids.size(), 1);
        EXPECT_THAT(servers().flags(user, moved.mailboxNow).value(uids[0]), Contains(moved.flag));
        const QList<MailMessage> shown = listed(subject);
        ASSERT_EQ(shown.size(), 1);
        EXPECT_EQ(shown[0].id, StoredMessageRef::makeId(account.id, moved.folderNow, uids[0]));
        EXPECT_EQ(shown[0].folder, moved.folderNow);
        EXPECT_EQ(shown[0].starred, moved.flag == QStringLiteral("\\Flagged"));
        EXPECT_EQ(shown[0].unread, moved.flag != QStringLiteral("\\Seen"));
    }
    EXPECT_THAT(servers().subjects(user, QStringLiteral("INBOX")), IsEmpty());
}

// A replay whose answer a kill took away may have moved the message already, so the store still
// names it by its old UID: the move, sent again, finds nothing to move. A change the user makes
// after that answer waits until a sync finds the message, and then reaches it where it is.
TEST_F(MailStoreJournalIntegration, AChangeAfterAMoveThatFoundNothingToMoveReachesTheMessage)
{
    struct Case {
        QByteArray subject;
        bool starred;            // the later change: a star, else a move to Trash
    };
    for (const Case &each : {Case{"Archived then starred", true}, Case{"Archived then trashed", false}}) {
        SCOPED_TRACE(each.subject.toStdString());
        const QString stale = deliver(each.subject);
        servers().doveadm({QStringLiteral("move"), QStringLiteral("-u"), user.address, QStringLiteral("Archive"),
                           QStringLiteral("mailbox"), QStringLiteral("INBOX"), QStringLiteral("uid"),
                           QString::number(uidOf(stale))});
        store.actionEngine().userArchive({stale});
        flush();
        if (each.starred)
            store.actionEngine().toggleStar(stale);
        else
            store.actionEngine().userMoveToFolder({stale}, MailFolder::trash);
        flush();
        syncStore(store);
        flush();

        EXPECT_THAT(store.actionEngine().pendingMutations(), IsEmpty());
        const QString mailbox = each.starred ? QStringLiteral("Archive") : QStringLiteral("Trash");
        const QMap<quint32, QString> there = servers().subjects(user, mailbox);
        if (!there.values().contains(QString::fromLatin1(each.subject))) {
            ADD_FAILURE() << "not in " << mailbox.toStdString() << " on the server";
            continue;
        }
        const quint32 uid = there.key(QString::fromLatin1(each.subject));
        EXPECT_EQ(servers().flags(user, mailbox).value(uid).contains(QStringLiteral("\\Flagged")), each.starred);
        const std::optional<MailMessage> shown = store.message(
            StoredMessageRef::makeId(account.id, each.starred ? MailFolder::archive : MailFolder::trash, uid));
        ASSERT_TRUE(shown.has_value());
        EXPECT_EQ(shown->starred, each.starred);
    }
}

// A replay whose answer a kill took away had moved the message from Trash to the Inbox and back,
// so it lies in Trash under a new UID while the store still shows it under the one it left. The
// user then archives and stars it there: the move finds nothing to move under that id, and the
// message, found again where the user last saw it, is our own doing, not another client's, so
// it still goes to the Archive, starred. Whether the journal still holds the round trip or had let
// it go (the cache, written after the journal, lagging), and whether the next replay or a sync's
// listing finds the message first.
TEST_F(MailStoreJournalIntegration, AMoveUnderAnIdOurOwnUnansweredMovesLeftStillReachesItsFolder)
{
    struct Case {
        QByteArray subject;
        bool roundTripJournaled;
        bool listedFirst;
    };
    for (const Case &each : {Case{"Forgotten round trip found by the replay", false, false},
                             Case{"Forgotten round trip found by a listing", false, true},
                             Case{"Journaled round trip found by the replay", true, false},
                             Case{"Journaled round trip found by a listing", true, true}}) {
        SCOPED_TRACE(each.subject.toStdString());
        const QString subject = QString::fromLatin1(each.subject);
        const QString stale = deliver(each.subject, QStringLiteral("Trash"), MailFolder::trash);
        const quint32 inInbox = moveOnServer(QStringLiteral("Trash"), uidOf(stale), QStringLiteral("INBOX"), subject);
        moveOnServer(QStringLiteral("INBOX"), inInbox, QStringLiteral("Trash"), subject);
        QList<MailMutation> journal;
        if (each.roundTripJournaled) {
            for (const MailFolder folder : {MailFolder::inbox, MailFolder::trash}) {
                MailMutation move{QUuid::createUuid(), account.id, stale, MailMutationKind::Move{folder}, 0};
                move.internetMessageId = store.message(stale)->internetMessageId;
                journal.append(move);
            }
        }
        boot(journal);
        ASSERT_EQ(store.message(stale)->folder, MailFolder::trash);

        store.actionEngine().userArchive({stale});
        store.actionEngine().toggleStar(stale);
        flush();
        if (each.listedFirst) {
            ASSERT_NO_FATAL_FAILURE(listWithoutReplay());
        }
        flush();
        syncStore(store);
        flush();
        syncStore(store);

        EXPECT_THAT(store.actionEngine().pendingMutations(), IsEmpty());
        EXPECT_EQ(store.errorMessage(), std::nullopt);
        EXPECT_THAT(servers().subjects(user, QStringLiteral("Trash")).values(), Not(Contains(subject)));
        EXPECT_THAT(servers().subjects(user, QStringLiteral("INBOX")).values(), Not(Contains(subject)));
        const QList<quint32> archived = servers().subjects(user, QStringLiteral("Archive")).keys(subject);
        if (archived.size() != 1) {
            ADD_FAILURE() << "not in Archive on the server once";
            continue;
        }
        EXPECT_THAT(servers().flags(user, QStringLiteral("Archive")).value(archived[0]), Contains(QStringLiteral("\\Flagged")));
        const QList<MailMessage> shown = listed(subject);
        if (shown.size() != 1) {
            ADD_FAILURE() << "listed " << shown.size() << " times";
            continue;
        }
        EXPECT_EQ(shown[0].id, StoredMessageRef::makeId(account.id, MailFolder::archive, archived[0]));
        EXPECT_EQ(shown[0].folder, MailFolder::archive);
        EXPECT_TRUE(shown[0].starred);
    }
}

// After a kill the store may list one message under two ids: one the cache left shown in the
// Archive, with the journal having let its move go (held at start-up until found), and one whose
// later move back to the Inbox waits in the journal. The move the cache missed came first, so the
// user's later move is where the message ends, wherever the first id's folder was.
TEST_F(MailStoreJournalIntegration, AMoveTheCacheMissedDoesNotUndoALaterMoveOfTheMessageUnderAnotherId)
{
    struct Case {
        QByteArray subject;
        MailFolder missedFrom; // the folder of the id the cache left
        qint64 staleUid;
    };
    for (const Case &each : {Case{"Missed from the Trash", MailFolder::trash, 5001},
                             Case{"Missed from the Inbox", MailFolder::inbox, 5002}}) {
        SCOPED_TRACE(each.subject.toStdString());
        const QString subject = QString::fromLatin1(each.subject);
        servers().deliver(user, plainMessage(each.subject), QStringLiteral("Archive"));
        MailMessage missed;
        missed.id = StoredMessageRef::makeId(account.id, each.missedFrom, each.staleUid);
        missed.accountId = account.id;
        missed.folder = MailFolder::archive;
        missed.subject = subject;
        missed.internetMessageId = QStringLiteral("<%1@example.test>").arg(subject.toLower().replace(u' ', u'-'));
        MailMessage movedBack = missed;
        movedBack.id = StoredMessageRef::makeId(account.id, MailFolder::inbox, each.staleUid + 1000);
        movedBack.folder = MailFolder::inbox;
        QList<MailMessage> cached = store.messages();
        cached.append({missed, movedBack});
        store.setMessages(cached);
        MailMutation back{QUuid::createUuid(), account.id, movedBack.id, MailMutationKind::Move{MailFolder::inbox}, 0};
        back.internetMessageId = movedBack.internetMessageId;
        boot({back});

        flush();
        syncStore(store);
        flush();
        syncStore(store);

        EXPECT_THAT(store.actionEngine().pendingMutations(), IsEmpty());
        EXPECT_EQ(store.errorMessage(), std::nullopt);
        EXPECT_THAT(servers().subjects(user, QStringLiteral("Archive")).values(), Not(Contains(subject)));
        const QList<quint32> inInbox = servers().subjects(user, QStringLiteral("INBOX")).keys(subject);
        if (inInbox.size() != 1) {
            ADD_FAILURE() << "not in the Inbox on the server once";
            continue;
        }
        const QList<MailMessage> shown = listed(subject);
        if (shown.size() != 1) {
            ADD_FAILURE() << "listed " << shown.size() << " times";
            continue;
        }
        EXPECT_EQ(shown[0].id, StoredMessageRef::makeId(account.id, MailFolder::inbox, inInbox[0]));
        EXPECT_EQ(shown[0].folder, MailFolder::inbox);
    }
}

// A message another client deleted: the user's move of it has nothing to reach and settles without
// a word, as any change of a message that no longer exists.
TEST_F(MailStoreJournalIntegration, AMoveOfAMessageDeletedElsewhereSettlesSilently)
{
    const QString gone = deliver("Deleted elsewhere");
    servers().expunge(user, QStringLiteral("INBOX"), uidOf(gone));
    store.actionEngine().userArchive({gone});
    flush();
    for (int round = 0; round < 2; ++round) {
        syncStore(store);
        flush();
    }
    EXPECT_THAT(store.actionEngine().pendingMutations(), IsEmpty());
    EXPECT_EQ(store.errorMessage(), std::nullopt);
    EXPECT_FALSE(store.message(gone).has_value());
}

// The server already holds the message where the user moved it (a replay whose answer a kill took
// away), and a sync lists that copy while the replay of the move is under way: the sync's copy and
// the local one are the same message, so the read change made after the move reaches it there.
TEST_F(MailStoreJournalIntegration, AChangeBehindAMoveReachesTheCopyASyncFoundThereMeanwhile)
{
    const QString stale = deliver("Archived by a lost answer");
    servers().doveadm({QStringLiteral("move"), QStringLiteral("-u"), user.address, QStringLiteral("Archive"),
                       QStringLiteral("mailbox"), QStringLiteral("INBOX"), QStringLiteral("uid"),
                       QString::number(uidOf(stale))});
    const QMap<quint32, QString> archived = servers().subjects(user, QStringLiteral("Archive"));
    ASSERT_EQ(archived.size(), 1);
    const QString onServer = StoredMessageRef::makeId(account.id, MailFolder::archive, archived.firstKey());
    store.actionEngine().userArchive({stale});
    store.actionEngine().markRead(stale);

    bool listed = false;
    store.actionEngine().setReplayStartedHook([&](const QList<MailMutation> &) {
        if (std::exchange(listed, true))
            return;
        MailMessage copy = *store.message(stale);
        copy.id = onServer;
        copy.folder = MailFolder::archive;
        copy.unread = true; // as the server has it: the read change has not reached it
        store.syncEngine().applyScopedFetch(account.id, {MailFolder::archive}, {copy}, {}, {});
    });
    flush();
    syncStore(store);
    flush();

    EXPECT_TRUE(listed);
    EXPECT_THAT(store.actionEngine().pendingMutations(), IsEmpty());
    EXPECT_THAT(servers().flags(user, QStringLiteral("Archive")).value(archived.firstKey()), Contains(QStringLiteral("\\Seen")));
    const std::optional<MailMessage> shown = store.message(onServer);
    ASSERT_TRUE(shown.has_value());
    EXPECT_FALSE(shown->unread);
    EXPECT_EQ(store.errorMessage(), std::nullopt);
}

} // namespace mail_store_journal_integration_test
