// A move the server makes without reporting the new UID: the message's later changes wait, are
// never sent under the old UID, and follow the message once the next replay (or a sync) finds it
// by its Message-ID.
#include "FakeAccountSecrets.h"
#include "FakeServer.h"
#include "IMAPFetchDialogue.h"
#include "StoreFlush.h"
#include "TestCertificate.h"

#include "core/model/StoredMessageRef.h"
#include "core/store/AccountStore.h"
#include "core/store/MailboxValidityStore.h"
#include "services/actions/ActionEngine.h"
#include "services/store/MailStore.h"
#include "services/sync/SyncEngine.h"

#include <gmock/gmock.h>

#include <QTest>

namespace mail_store_held_moves_test {

using namespace tavix;
using namespace tavix::test;
using testing::ElementsAre;
using testing::IsEmpty;

namespace {

const QByteArray everyMailbox = "* LIST () \"/\" INBOX\r\n* LIST () \"/\" Sent\r\n* LIST () \"/\" Trash\r\n"
                                "* LIST () \"/\" Archive\r\n";

class MailStoreHeldMoves : public testing::Test {
protected:
    void SetUp() override
    {
        TestCertificate::trust();
        AccountStore::resetForTests(&secrets);
    }
    void TearDown() override { AccountStore::resetForTests(); }

    void useServer(const FakeServer &server)
    {
        const MailAccount account = MailAccount::make({.id = accountId,
                                                       .email = QStringLiteral("ada@example.com"),
                                                       .imapHost = QStringLiteral("127.0.0.1"),
                                                       .imapPort = server.port()});
        ASSERT_FALSE(AccountStore::setPassword(QStringLiteral("secret"), account, {account}).has_value());
        store.setAccounts({account});
    }
    void flush() { flushJournal(store, 20000); }
    QString id(MailFolder folder, qint64 uid) const { return StoredMessageRef::makeId(accountId, folder, uid); }
    MailMessage mail(const QString &messageId) const
    {
        MailMessage m;
        m.id = messageId;
        m.accountId = accountId;
        m.folder = StoredMessageRef::fromMessageId(messageId)->folder;
        m.unread = true;
        m.internetMessageId = QStringLiteral("<lunch@example.com>");
        return m;
    }

    // The message is archived by a server that reports no new UID, then read: the read change
    // waits behind the held move.
    void archiveWithoutNewUidThenRead(const QString &old)
    {
        store.setMessages({mail(old)});
        IMAPFetchDialogue moving;
        moving.signIn()
            .list(everyMailbox)
            .select(QStringLiteral("INBOX"), 7)
            .exchange(QStringLiteral("UID MOVE 4 \"Archive\""), "* 1 EXPUNGE\r\n", "OK Moved"); // no COPYUID
        FakeServer server(moving.script());
        useServer(server);
        store.actionEngine().archiveMessage(old);
        store.actionEngine().markRead(old);
        flush();
        EXPECT_TRUE(server.waitUntilPlayed());
        EXPECT_THAT(server.failures(), IsEmpty());
    }

    FakeAccountSecrets secrets;
    QUuid accountId = QUuid::createUuid();
    MailStore store{nullptr};
};

} // namespace

TEST_F(MailStoreHeldMoves, ChangesAfterAMoveWithoutANewUidWaitForTheMessageToBeFound)
{
    const QString old = id(MailFolder::inbox, 4);
    archiveWithoutNewUidThenRead(old);
    // The move stays in the journal, held, and the read change waits behind it.
    ASSERT_EQ(store.actionEngine().pendingMutations().size(), 2);
    EXPECT_EQ(store.actionEngine().pendingMutations()[0].messageId, old);
    EXPECT_EQ(store.actionEngine().pendingMutations()[0].held,
              (MailMutationHold{MailFolder::archive, QStringLiteral("<lunch@example.com>")}));
    EXPECT_EQ(store.actionEngine().pendingMutations()[1].messageId, old);
    EXPECT_EQ(store.actionEngine().pendingMutations()[1].held, std::nullopt);
    EXPECT_TRUE(store.actionEngine().heldMoves().contains(old));

    // A restart keeps waiting: the hold is in the journal file.
    MailStore restarted(nullptr);
    restarted.setAccounts(store.accounts());
    restarted.actionEngine().setPendingMutations(store.actionEngine().pendingMutations());
    EXPECT_TRUE(restarted.actionEngine().heldMoves().contains(old));
    EXPECT_EQ(restarted.actionEngine().heldMessageIds(), QSet<QString>{old});

    // A sync brings the message in from the archive under its new UID.
    const QString found = id(MailFolder::archive, 120);
    QList<MailMessage> synced = store.messages();
    synced.append(mail(found));
    store.setMessages(synced);
    store.actionEngine().repointHeldMoves();
    EXPECT_THAT(store.actionEngine().heldMoves(), IsEmpty());
    EXPECT_EQ(store.actionEngine().pendingMutations()[0].messageId, found);
    EXPECT_EQ(store.actionEngine().resolveRemappedId(old), found);
    ASSERT_EQ(store.messages().size(), 1); // listed once, with what the user did to it
    EXPECT_EQ(store.messages()[0].id, found);
    EXPECT_FALSE(store.messages()[0].unread);

    IMAPFetchDialogue storing;
    storing.signIn()
        .list(everyMailbox)
        .select(QStringLiteral("\"Archive\""), 9)
        // The message is still there: the change goes to it.
        .exchange(QStringLiteral("UID SEARCH UID 120"), "* SEARCH 120\r\n")
        .exchange(QStringLiteral("UID STORE 120 +FLAGS (\\Seen)"));
    FakeServer server(storing.script());
    useServer(server);
    flush();
    EXPECT_TRUE(server.waitUntilPlayed());
    EXPECT_THAT(server.failures(), IsEmpty());
    EXPECT_THAT(store.actionEngine().pendingMutations(), IsEmpty());
}

// The sync itself finds the message: the fetch of its new folder repoints the held move before
// the merge, so the local copy with what the user did becomes the server's message.
TEST_F(MailStoreHeldMoves, AFetchOfTheDestinationRepointsTheHeldMove)
{
    const QString old = id(MailFolder::inbox, 4);
    archiveWithoutNewUidThenRead(old);
    ASSERT_TRUE(store.actionEngine().heldMoves().contains(old));

    // The server's copy still carries the flags it had before the read change reached it.
    const QString found = id(MailFolder::archive, 120);
    MailMessage serverCopy = mail(found);
    serverCopy.subject = QStringLiteral("Lunch");
    store.syncEngine().applyScopedFetch(accountId, {MailFolder::archive}, {serverCopy}, {}, {});

    EXPECT_THAT(store.actionEngine().heldMoves(), IsEmpty());
    EXPECT_EQ(store.actionEngine().resolveRemappedId(old), found);
    ASSERT_EQ(store.messages().size(), 1);
    EXPECT_EQ(store.messages()[0].id, found);
    EXPECT_EQ(store.messages()[0].subject, QStringLiteral("Lunch"));
    EXPECT_FALSE(store.messages()[0].unread); // the pending read change is kept
    ASSERT_EQ(store.actionEngine().pendingMutations().size(), 1);
    EXPECT_EQ(store.actionEngine().pendingMutations()[0].messageId, found);
}

// A move that found nothing to move (a replay whose answer a kill took away had moved the message
// on and back), held, then found by a sync's listing: where the user saw it when moving it, the
// move still has to be made and goes from there, the star behind it following; where another
// client put it, that move stands and only the star follows.
TEST_F(MailStoreHeldMoves, AListingFindsAHeldMoveThatMovedNothingWhereTheUserMovedItFrom)
{
    struct Row {
        const char *name;
        qint64 staleUid;
        MailFolder listedIn;
        bool sentAgain;
    };
    for (const Row &row : {Row{"listed where it was moved from", 9, MailFolder::trash, true},
                           Row{"listed where another client put it", 10, MailFolder::inbox, false}}) {
        SCOPED_TRACE(row.name);
        const QString stale = id(MailFolder::trash, row.staleUid);
        MailMessage local = mail(stale);
        local.folder = MailFolder::archive; // where the user moved it
        store.setMessages({local});
        MailMutation held{QUuid::createUuid(), accountId, stale, MailMutationKind::Move{MailFolder::archive}, 0};
        held.held = MailMutationHold{MailFolder::archive, QStringLiteral("<lunch@example.com>"), false};
        const MailMutation star{QUuid::createUuid(), accountId, stale, MailMutationKind::Flagged{true}, 0};
        store.actionEngine().setPendingMutations({held, star});
        store.actionEngine().showPendingChanges();

        const QString listed = id(row.listedIn, row.listedIn == MailFolder::trash ? 47 : 31);
        store.syncEngine().applyScopedFetch(accountId, {row.listedIn}, {mail(listed)}, {}, {});
        EXPECT_THAT(store.actionEngine().heldMoves(), IsEmpty());
        ASSERT_EQ(store.actionEngine().pendingMutations().size(), row.sentAgain ? 2 : 1);
        EXPECT_EQ(store.actionEngine().pendingMutations().last().messageId, listed);

        IMAPFetchDialogue sending;
        sending.signIn().list(everyMailbox);
        QString ends = listed;
        if (row.sentAgain) {
            sending.select(QStringLiteral("\"Trash\""), 5)
                .exchange(QStringLiteral("UID MOVE 47 \"Archive\""), "* 1 EXPUNGE\r\n", "OK [COPYUID 9 47 60] Moved")
                .select(QStringLiteral("\"Archive\""), 9)
                .exchange(QStringLiteral("UID STORE 60 +FLAGS (\\Flagged)"));
            ends = id(MailFolder::archive, 60);
        } else {
            sending.select(QStringLiteral("INBOX"), 7)
                .exchange(QStringLiteral("UID SEARCH UID 31"), "* SEARCH 31\r\n")
                .exchange(QStringLiteral("UID STORE 31 +FLAGS (\\Flagged)"));
        }
        FakeServer server(sending.script());
        useServer(server);
        flush();
        EXPECT_TRUE(server.waitUntilPlayed());
        EXPECT_THAT(server.failures(), IsEmpty());

        EXPECT_THAT(store.actionEngine().pendingMutations(), IsEmpty());
        ASSERT_EQ(store.messages().size(), 1);
        EXPECT_EQ(store.messages()[0].id, ends);
        EXPECT_EQ(store.messages()[0].folder, StoredMessageRef::fromMessageId(ends)->folder);
        EXPECT_TRUE(store.messages()[0].starred);
        EXPECT_EQ(store.errorMessage(), std::nullopt);
    }
}

// The next replay looks for the message by its Message-ID in the whole destination, not only
// among the newest mail a sync lists, and sends what waited to the UID it has there, never to the
// old one.
TEST_F(MailStoreHeldMoves, TheNextReplayFindsTheHeldMessageInItsDestinationAndSendsWhatWaited)
{
    const QString old = id(MailFolder::inbox, 4);
    archiveWithoutNewUidThenRead(old);
    ASSERT_TRUE(store.actionEngine().heldMoves().contains(old));

    IMAPFetchDialogue finding;
    finding.signIn()
        .list(everyMailbox)
        .select(QStringLiteral("\"Archive\""), 9)
        .exchange(QStringLiteral("UID SEARCH HEADER Message-ID \"<lunch@example.com>\""), "* SEARCH 118 120\r\n")
        .exchange(QStringLiteral("UID STORE 120 +FLAGS (\\Seen)"));
    FakeServer server(finding.script());
    useServer(server);
    flush();
    EXPECT_TRUE(server.waitUntilPlayed());
    EXPECT_THAT(server.failures(), IsEmpty());

    const QString found = id(MailFolder::archive, 120);
    EXPECT_THAT(store.actionEngine().pendingMutations(), IsEmpty());
    EXPECT_EQ(store.actionEngine().resolveRemappedId(old), found);
    ASSERT_EQ(store.messages().size(), 1);
    EXPECT_EQ(store.messages()[0].id, found);
    EXPECT_EQ(store.messages()[0].folder, MailFolder::archive);
    EXPECT_FALSE(store.messages()[0].unread);
    EXPECT_EQ(store.errorMessage(), std::nullopt);
}

// A sync that lists every folder without the message proves nothing: it lists only the newest
// mail. The hold settles only once the replay's searches all answered without it; a refused
// search leaves it waiting, with nothing counted.
TEST_F(MailStoreHeldMoves, AHoldSettlesWithASentenceOnlyWhenEverySearchCameBackEmpty)
{
    const QString old = id(MailFolder::inbox, 4);
    archiveWithoutNewUidThenRead(old);
    ASSERT_TRUE(store.actionEngine().heldMoves().contains(old));

    ServerUIDWindow listed = ServerUIDWindow::searched({7, 8}, {});
    listed.everyUID = QSet<qint64>{7, 8};
    const QMap<MailFolder, ServerUIDWindow> windows{
        {MailFolder::archive, listed}, {MailFolder::trash, listed}, {MailFolder::inbox, listed}};
    store.syncEngine().applyScopedFetch(accountId, {MailFolder::inbox, MailFolder::archive, MailFolder::trash}, {},
                                        {}, windows);
    EXPECT_TRUE(store.actionEngine().heldMoves().contains(old));
    EXPECT_EQ(store.errorMessage(), std::nullopt);

    // The destination first, then wherever else the message may have gone.
    const auto searches = [](const QByteArray &archiveStatus) {
        IMAPFetchDialogue dialogue;
        dialogue.signIn()
            .list(everyMailbox)
            .select(QStringLiteral("\"Archive\""), 9)
            .exchange(QStringLiteral("UID SEARCH HEADER Message-ID \"<lunch@example.com>\""),
                      archiveStatus.startsWith("OK") ? QByteArray("* SEARCH\r\n") : QByteArray(), archiveStatus)
            .select(QStringLiteral("INBOX"), 7)
            .exchange(QStringLiteral("UID SEARCH HEADER Message-ID \"<lunch@example.com>\""), "* SEARCH\r\n")
            .select(QStringLiteral("\"Trash\""), 5)
            .exchange(QStringLiteral("UID SEARCH HEADER Message-ID \"<lunch@example.com>\""), "* SEARCH\r\n");
        return dialogue.script();
    };
    {
        FakeServer refusing(searches("NO Search refused"));
        useServer(refusing);
        flush();
        EXPECT_TRUE(refusing.waitUntilPlayed());
        EXPECT_THAT(refusing.failures(), IsEmpty());
        EXPECT_TRUE(store.actionEngine().heldMoves().contains(old));
        ASSERT_EQ(store.actionEngine().pendingMutations().size(), 2);
        for (const MailMutation &mutation : store.actionEngine().pendingMutations())
            EXPECT_EQ(mutation.attempts, 0);
        EXPECT_EQ(store.errorMessage(), std::nullopt);
    }

    FakeServer empty(searches("OK Search completed"));
    useServer(empty);
    flush();
    EXPECT_TRUE(empty.waitUntilPlayed());
    EXPECT_THAT(empty.failures(), IsEmpty());
    EXPECT_THAT(store.actionEngine().heldMoves(), IsEmpty());
    EXPECT_THAT(store.actionEngine().pendingMutations(), IsEmpty());
    EXPECT_FALSE(store.message(old).has_value());
    ASSERT_TRUE(store.errorMessage().has_value());
    EXPECT_EQ(*store.errorMessage(),
              QStringLiteral("A message moved on the server could not be found in its new folder. "
                             "Changes made to it since were not applied."));
}

// A replay that moves a message on twice (to Archive and back) while a sync lists the server's
// copy under the id it ends with: the message is listed once, under that id.
TEST_F(MailStoreHeldMoves, AMessageMovedOnTwiceInOneReplayIsListedOnceWhereItEnds)
{
    const QString old = id(MailFolder::inbox, 4);
    const QString last = id(MailFolder::inbox, 9);
    MailMessage copy = mail(last);
    store.setMessages({mail(old), copy});
    IMAPFetchDialogue moving;
    moving.signIn()
        .list(everyMailbox)
        .select(QStringLiteral("INBOX"), 7)
        .exchange(QStringLiteral("UID MOVE 4 \"Archive\""), "* 1 EXPUNGE\r\n", "OK [COPYUID 8 4 20] Moved")
        .select(QStringLiteral("\"Archive\""), 8)
        .exchange(QStringLiteral("UID MOVE 20 \"INBOX\""), "* 1 EXPUNGE\r\n", "OK [COPYUID 7 20 9] Moved");
    FakeServer server(moving.script());
    useServer(server);
    store.actionEngine().archiveMessage(old);
    store.actionEngine().userMoveToFolder({old}, MailFolder::inbox);
    flush();
    EXPECT_TRUE(server.waitUntilPlayed());
    EXPECT_THAT(server.failures(), IsEmpty());

    EXPECT_THAT(store.actionEngine().pendingMutations(), IsEmpty());
    QStringList ids;
    for (const MailMessage &message : store.messages())
        ids.append(message.id);
    EXPECT_THAT(ids, ElementsAre(last));
}

// After a kill the cache may still list a message under the id a replay moved it from: the
// journal, written first, already names the new one. At start-up the cached message takes the
// journal's id when it is the one copy of that Message-ID, shown where the journal's changes put
// it; a copy shown elsewhere is another message.
TEST_F(MailStoreHeldMoves, AtStartTheCachedMessageTakesTheIdTheJournalNamesItBy)
{
    struct Row {
        const char *name;
        MailFolder shownIn;
        bool adopted;
    };
    for (const Row &row : {Row{"shown where the journal puts it", MailFolder::trash, true},
                           Row{"shown elsewhere", MailFolder::inbox, false}}) {
        SCOPED_TRACE(row.name);
        const QString stale = id(MailFolder::inbox, 4);
        const QString journaled = id(MailFolder::archive, 20);
        MailMessage cached = mail(stale);
        cached.folder = row.shownIn;
        store.setMessages({cached});
        MailMutation move{QUuid::createUuid(), accountId, journaled, MailMutationKind::Move{MailFolder::trash}, 0};
        move.internetMessageId = QStringLiteral("<Lunch@Example.com>");
        store.actionEngine().setPendingMutations({move});

        store.actionEngine().adoptJournalIds();
        ASSERT_EQ(store.messages().size(), 1);
        EXPECT_EQ(store.messages()[0].id, row.adopted ? journaled : stale);
        EXPECT_EQ(store.messages()[0].folder, row.shownIn);
        store.actionEngine().setPendingMutations({});
    }
}

// After a kill the cache may show a message where a move put it while naming it by the UID it
// left, the journal having let the move go: at start-up it is held as that move, so a change made
// to it now goes where the replay finds it, not to the UID it left. A message shown where its id
// says is left alone.
TEST_F(MailStoreHeldMoves, AtStartAMessageShownWhereAForgottenMovePutItIsHeldUntilFound)
{
    const QString stale = id(MailFolder::inbox, 4);
    MailMessage moved = mail(stale);
    moved.folder = MailFolder::trash;
    MailMessage placed = mail(id(MailFolder::inbox, 5));
    placed.internetMessageId = QStringLiteral("<tea@example.com>");
    store.setMessages({moved, placed});
    IMAPFetchDialogue finding;
    finding.signIn()
        .list(everyMailbox)
        .select(QStringLiteral("\"Trash\""), 5)
        .exchange(QStringLiteral("UID SEARCH HEADER Message-ID \"<lunch@example.com>\""), "* SEARCH 50\r\n")
        .exchange(QStringLiteral("UID STORE 50 +FLAGS (\\Flagged)"));
    FakeServer server(finding.script());
    useServer(server);

    store.actionEngine().holdMovesTheCacheMissed();
    ASSERT_EQ(store.actionEngine().pendingMutations().size(), 1);
    EXPECT_EQ(store.actionEngine().pendingMutations()[0].messageId, stale);
    EXPECT_EQ(store.actionEngine().pendingMutations()[0].held,
              (MailMutationHold{MailFolder::trash, QStringLiteral("<lunch@example.com>"), false}));

    store.actionEngine().toggleStar(stale);
    flush();
    EXPECT_TRUE(server.waitUntilPlayed());
    EXPECT_THAT(server.failures(), IsEmpty());
    EXPECT_THAT(store.actionEngine().pendingMutations(), IsEmpty());
    ASSERT_TRUE(store.message(id(MailFolder::trash, 50)).has_value());
    EXPECT_TRUE(store.message(id(MailFolder::trash, 50))->starred);
    EXPECT_EQ(store.errorMessage(), std::nullopt);
}

// The store listed one message under two ids (the local copy whose move waited, and the server's
// copy a sync brought): once the replay finds them one message, it is listed once.
TEST_F(MailStoreHeldMoves, TwoCachedCopiesTheReplayFindsOneMessageAreListedOnce)
{
    const QString local = id(MailFolder::inbox, 4);
    const QString fetched = id(MailFolder::inbox, 14);
    MailMessage moving = mail(local);
    moving.folder = MailFolder::trash;
    store.setMessages({moving, mail(fetched)});
    MailMutation held{QUuid::createUuid(), accountId, local, MailMutationKind::Move{MailFolder::trash}, 0};
    held.held = MailMutationHold{MailFolder::trash, QStringLiteral("<lunch@example.com>"), false};
    store.actionEngine().setPendingMutations({held});
    const QString search = QStringLiteral("UID SEARCH HEADER Message-ID \"<lunch@example.com>\"");
    IMAPFetchDialogue finding;
    finding.signIn()
        .list(everyMailbox)
        .select(QStringLiteral("INBOX"), 7)
        .exchange(QStringLiteral("UID SEARCH UID 14"), "* SEARCH\r\n")
        .exchange(search, "* SEARCH\r\n")
        .select(QStringLiteral("\"Archive\""), 9)
        .exchange(search, "* SEARCH\r\n")
        .select(QStringLiteral("\"Trash\""), 5)
        .exchange(search, "* SEARCH 50\r\n")
        .exchange(search, "* SEARCH 50\r\n")
        .exchange(QStringLiteral("UID STORE 50 +FLAGS (\\Flagged)"));
    FakeServer server(finding.script());
    useServer(server);

    store.actionEngine().toggleStar(fetched);
    flush();
    EXPECT_TRUE(server.waitUntilPlayed());
    EXPECT_THAT(server.failures(), IsEmpty());
    EXPECT_THAT(store.actionEngine().pendingMutations(), IsEmpty());
    QStringList ids;
    for (const MailMessage &message : store.messages())
        ids.append(message.id);
    EXPECT_THAT(ids, ElementsAre(id(MailFolder::trash, 50)));
}

} // namespace mail_store_held_moves_test
