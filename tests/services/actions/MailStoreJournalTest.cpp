// The store's change journal, Undo and read and star changes, without a server: accounts whose
// sign-in is missing make every flush fail as a whole, so flushes can be counted on the test clock.
#include "services/store/MailStore.h"

#include "AppFolderFiles.h"
#include "FakeAccountSecrets.h"
#include "FakeServer.h"
#include "IMAPFetchDialogue.h"
#include "PrivateMounts.h"
#include "StoreFlush.h"
#include "TestCertificate.h"

#include "core/model/StoredMessageRef.h"
#include "core/store/AccountStore.h"
#include "core/store/MessageCache.h"
#include "core/store/MutationQueueStore.h"
#include "platform/Clock.h"
#include "services/actions/ActionEngine.h"
#include "services/state/ToastCenter.h"

#include <gmock/gmock.h>

#include <QTest>

namespace mail_store_journal_test {

using namespace tavix;
using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::IsEmpty;

namespace {

using Seen = MailMutationKind::Seen;
using Flagged = MailMutationKind::Flagged;
using Move = MailMutationKind::Move;

const Date now = Date::fromReferenceSeconds(800000000);
const QUuid imapAccount = QUuid::fromString(QStringLiteral("6F1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D"));
const QUuid pop3Account = QUuid::fromString(QStringLiteral("1A2B3C4D-5E6F-4A7B-8C9D-0E1F2A3B4C5E"));

QString idOf(qint64 uid, MailFolder folder = MailFolder::inbox, const QUuid &account = imapAccount)
{
    return StoredMessageRef::makeId(account, folder, uid);
}

MailMessage message(const QString &id, bool unread = true)
{
    MailMessage m;
    m.id = id;
    const auto ref = StoredMessageRef::fromMessageId(id);
    m.accountId = ref ? ref->accountId : imapAccount;
    m.folder = ref ? ref->folder : MailFolder::mindful;
    m.unread = unread;
    m.subject = QStringLiteral("Subject of ") + id;
    m.date = now;
    return m;
}

QList<std::pair<QString, MailMutationKind>> shapeOf(const QList<MailMutation> &journal)
{
    QList<std::pair<QString, MailMutationKind>> shape;
    for (const MailMutation &mutation : journal)
        shape.append({mutation.messageId, mutation.kind});
    return shape;
}

bool waitFor(const std::function<bool()> &condition)
{
    return QTest::qWaitFor(condition, 10000);
}

const QString journalName = QStringLiteral("pending-mutations.json");
const QString cacheName = QStringLiteral("messages.json");

// What writes killed or failed midway would have left in the application folder.
QStringList temporaries()
{
    return QDir(AppSupport::rootDirectory())
        .entryList({QStringLiteral(".tavix-write-*")}, QDir::Files | QDir::Hidden | QDir::System);
}

// Whether the cache file on disk shows the message starred.
bool cachedStarred(const QString &id)
{
    const MessageCacheLoad load = MessageCache::loadState();
    for (const MailMessage &message : load.messages) {
        if (message.id == id)
            return message.starred;
    }
    return false;
}

class MailStoreJournal : public testing::Test {
protected:
    void SetUp() override
    {
        Clock::setShared(&clock);
        AccountStore::resetForTests(&secrets);
        test::removeStoreFile(test::storePath(QStringLiteral("pending-mutations.json")));
        (void)MutationQueueStore::load();
        store.setAccounts({
            MailAccount::make({.id = imapAccount, .email = QStringLiteral("ada@example.org"),
                               .displayName = QStringLiteral("Ada")}),
            MailAccount::make({.id = pop3Account, .email = QStringLiteral("bo@example.org"),
                               .displayName = QStringLiteral("Bo's mail"),
                               .incomingProtocol = MailIncomingProtocol::pop3}),
        });
        QList<MailMessage> messages;
        for (qint64 uid = 1; uid <= 5; ++uid)
            messages.append(message(idOf(uid)));
        messages.append(message(idOf(9, MailFolder::inbox, pop3Account)));
        messages.append(message(QStringLiteral("mindful-1E2D"), true));
        store.setMessages(messages);
        QObject::connect(&store, &MailStore::featureDataChanged, [this] {
            if (store.actionEngine().mutationFlushInFlight() && !flushing)
                ++flushesStarted;
            flushing = store.actionEngine().mutationFlushInFlight();
        });
    }
    void TearDown() override
    {
        Clock::setShared(nullptr);
        AccountStore::resetForTests();
    }

    // Moves the test clock on and lets the woken coroutines run.
    void advance(Clock::Duration by)
    {
        clock.advance(by);
        QCoreApplication::processEvents();
    }

    TestClock clock;
    test::FakeAccountSecrets secrets;
    MailStore store{nullptr, [] { return now; }};
    int flushesStarted = 0;
    bool flushing = false;
};

} // namespace

TEST_F(MailStoreJournal, ChangesThatNeverReachAServerAreNotJournaled)
{
    store.actionEngine().enqueueMutation(Seen{true}, QStringLiteral("mindful-1E2D"));
    store.actionEngine().enqueueMutation(Seen{true}, idOf(3, MailFolder::mindful));
    store.actionEngine().enqueueMutation(Seen{true}, idOf(3, MailFolder::inbox, QUuid::createUuid())); // removed account
    store.actionEngine().enqueueMutation(Seen{true}, idOf(9, MailFolder::inbox, pop3Account));
    EXPECT_FALSE(store.errorMessage().has_value());
    EXPECT_THAT(store.actionEngine().pendingMutations(), IsEmpty());

    store.actionEngine().enqueueMutation(Move{MailFolder::archive}, idOf(9, MailFolder::inbox, pop3Account));
    EXPECT_EQ(store.errorMessage(),
              QStringLiteral("Bo's mail keeps mail on this computer only. Archive and Trash are not saved to the server."));
    EXPECT_THAT(store.actionEngine().pendingMutations(), IsEmpty());
    advance(10s);
    EXPECT_EQ(flushesStarted, 0);
    EXPECT_FALSE(QFile::exists(test::storePath(QStringLiteral("pending-mutations.json"))));
}

TEST_F(MailStoreJournal, TheJournalOnDiskIsTheLatestStateInOrderWithItsAttempts)
{
    store.actionEngine().enqueueMutation(Seen{true}, idOf(1));
    store.actionEngine().enqueueMutation(Flagged{true}, idOf(2));
    store.actionEngine().enqueueMutation(Seen{false}, idOf(1));
    const QList<MailMutation> expected = store.actionEngine().pendingMutations();
    ASSERT_EQ(expected.size(), 2);
    EXPECT_TRUE(waitFor([&] { return MutationQueueStore::load() == expected; }));

    // A restart reads back the same entries; a failed flush leaves their attempts as they were.
    MailStore restarted(nullptr, [] { return now; });
    restarted.setAccounts(store.accounts());
    restarted.actionEngine().setPendingMutations(MutationQueueStore::load());
    EXPECT_EQ(restarted.actionEngine().pendingMutations(), expected);
}

TEST_F(MailStoreJournal, AStoreThatGoesAwayStraightAfterAChangeStillWritesIt)
{
    QList<MailMutation> expected;
    {
        MailStore quitting(nullptr, [] { return now; });
        quitting.setAccounts(store.accounts());
        quitting.setMessages(store.messages());
        quitting.actionEngine().enqueueMutation(Seen{true}, idOf(4));
        expected = quitting.actionEngine().pendingMutations();
        ASSERT_EQ(expected.size(), 1);
        // Gone before the turn ends, as when the program quits right after the click.
    }
    EXPECT_EQ(MutationQueueStore::load(), expected);
}

// A full disk: the star is shown, the banner names the journal that could not be saved (the cache
// waits for it), the last good copies stay whole meanwhile, and the writes are tried again on the
// clock until, once there is room, the journal holds the change, the cache shows it and the banner
// is clear again.
TEST_F(MailStoreJournal, WritesAFullDiskRefusedAreNamedAndTriedAgainUntilThereIsRoom)
{
    TAVIX_RUN_IN_PRIVATE_MOUNTS();
    test::ScratchMount folder(AppSupport::rootDirectory(), 512 * 1024);
    ASSERT_TRUE(folder.isValid()) << folder.error().toStdString();
    const QString journalFull = QStringLiteral("Couldn't save “pending-mutations.json”: No space left on device.");

    // The last good copies, written while there was room.
    store.actionEngine().toggleStar(idOf(1));
    advance(1500ms);
    ASSERT_TRUE(waitFor([&] { return MutationQueueStore::load().size() == 1 && cachedStarred(idOf(1)); }));
    const QByteArray goodJournal = test::readFile(test::storePath(journalName));
    const QByteArray goodCache = test::readFile(test::storePath(cacheName));
    ASSERT_TRUE(folder.fill());

    store.actionEngine().toggleStar(idOf(2));
    EXPECT_TRUE(store.message(idOf(2))->starred);
    ASSERT_TRUE(waitFor([&] { return store.errorMessage() == journalFull; }));
    advance(1500ms); // the cache's own write, held back

    // Still full through the retries (and the replay, which cannot sign in): nothing changes.
    JournalWriter &writer = store.actionEngine().journalWriter();
    const quint64 before = writer.submittedGeneration();
    advance(10s);
    ASSERT_TRUE(waitFor([&] {
        return writer.submittedGeneration() > before && writer.writtenGeneration() == writer.submittedGeneration();
    }));
    store.waitUntilCacheWritesEnded();
    EXPECT_EQ(store.errorMessage(), journalFull);
    EXPECT_EQ(test::readFile(test::storePath(journalName)), goodJournal);
    EXPECT_EQ(test::readFile(test::storePath(cacheName)), goodCache);
    EXPECT_THAT(temporaries(), IsEmpty());

    ASSERT_TRUE(folder.makeRoom());
    advance(5s); // the journal's retry
    ASSERT_TRUE(waitFor([&] { return !store.errorMessage().has_value(); })) << store.errorMessage()->toStdString();
    EXPECT_EQ(shapeOf(MutationQueueStore::load()),
              (QList<std::pair<QString, MailMutationKind>>{{idOf(1), Flagged{true}}, {idOf(2), Flagged{true}}}));
    advance(10s); // the cache's
    ASSERT_TRUE(waitFor([&] { return cachedStarred(idOf(2)); }));
    EXPECT_THAT(temporaries(), IsEmpty());
}

// A folder made read-only under a running store: the journal's sentence leads the banner and what
// it said before stays after it; once the folder is writable again the retry writes the journal
// and only the earlier sentence is left.
TEST_F(MailStoreJournal, AJournalAReadOnlyFolderRefusedIsWrittenOnceTheFolderIsWritableAgain)
{
    TAVIX_RUN_IN_PRIVATE_MOUNTS();
    test::ScratchMount folder(AppSupport::rootDirectory(), 512 * 1024);
    ASSERT_TRUE(folder.isValid()) << folder.error().toStdString();
    const QString readOnly = QStringLiteral("Couldn't save “pending-mutations.json”: Read-only file system.");
    const QString offline = QStringLiteral("The server could not be reached.");

    store.actionEngine().enqueueMutation(Seen{false}, idOf(1));
    ASSERT_TRUE(waitFor([&] { return MutationQueueStore::load().size() == 1; }));
    const QByteArray goodJournal = test::readFile(test::storePath(journalName));
    ASSERT_TRUE(folder.setReadOnly(true)) << folder.error().toStdString();
    store.setErrorMessage(offline);

    store.actionEngine().enqueueMutation(Move{MailFolder::archive}, idOf(3));
    ASSERT_TRUE(waitFor([&] { return store.errorMessage() == readOnly + QStringLiteral("\n\n") + offline; }));
    advance(5s);
    EXPECT_EQ(test::readFile(test::storePath(journalName)), goodJournal);

    ASSERT_TRUE(folder.setReadOnly(false)) << folder.error().toStdString();
    advance(5s);
    ASSERT_TRUE(waitFor([&] { return store.errorMessage() == offline; })) << store.errorMessage()->toStdString();
    EXPECT_EQ(shapeOf(MutationQueueStore::load()),
              (QList<std::pair<QString, MailMutationKind>>{{idOf(1), Seen{false}}, {idOf(3), Move{MailFolder::archive}}}));
    EXPECT_THAT(temporaries(), IsEmpty());
}

// A journal that cannot be written while the cache could be: the cache waits, so a kill meanwhile
// never leaves a cached change that the journal lacks and that would never reach the server.
TEST_F(MailStoreJournal, TheCacheIsNotWrittenAheadOfAJournalThatFailed)
{
    const QString journal = test::storePath(journalName);
    test::removeStoreFile(test::storePath(cacheName));
    ASSERT_TRUE(QDir().mkpath(journal)); // a folder where the file should be: every rename fails
    const QString sentence = QStringLiteral("Couldn't save “pending-mutations.json”: Is a directory.");

    store.actionEngine().toggleStar(idOf(2));
    ASSERT_TRUE(waitFor([&] { return store.errorMessage() == sentence; }));
    advance(1500ms); // the cache's own write comes due and waits for the journal
    JournalWriter &writer = store.actionEngine().journalWriter();
    ASSERT_TRUE(waitFor([&] { return writer.writtenGeneration() == writer.submittedGeneration(); }));
    store.waitUntilCacheWritesEnded();
    EXPECT_FALSE(cachedStarred(idOf(2)));

    ASSERT_TRUE(QDir(journal).removeRecursively());
    advance(5s); // the journal's retry
    ASSERT_TRUE(waitFor([&] { return MutationQueueStore::load().size() == 1; }));
    advance(10s); // the cache's
    ASSERT_TRUE(waitFor([&] { return cachedStarred(idOf(2)) && !store.errorMessage(); }));

    // The cache alone failing is named by its own sentence and tried again; the journal is written.
    const QString cache = test::storePath(cacheName);
    test::removeStoreFile(cache);
    ASSERT_TRUE(QDir().mkpath(cache));
    store.actionEngine().toggleStar(idOf(3));
    advance(1500ms);
    ASSERT_TRUE(waitFor([&] { return store.errorMessage() == QStringLiteral("Couldn't save “messages.json”: Is a directory."); }));
    EXPECT_EQ(MutationQueueStore::load().size(), 2);
    ASSERT_TRUE(QDir(cache).removeRecursively());
    advance(10s);
    ASSERT_TRUE(waitFor([&] { return cachedStarred(idOf(3)) && !store.errorMessage(); }));
}

// The cache keeps the newest 500 messages of an account, and every message a waiting change names:
// a move the server answers without a new UID after a restart finds the message again only by the
// Message-ID its cached copy carries.
TEST_F(MailStoreJournal, TheCacheTrimKeepsTheMessagesOfWaitingChanges)
{
    QList<MailMessage> many;
    for (qint64 uid = 1; uid <= 600; ++uid) {
        MailMessage m = message(idOf(uid));
        m.date = Date::fromReferenceSeconds(now.referenceSeconds() + double(uid)); // uid 1 is the oldest
        many.prepend(m);
    }
    store.setMessages(many);
    const QString archived = idOf(1);
    const QString read = idOf(2);
    store.actionEngine().archiveMessage(archived);
    store.actionEngine().markRead(read);
    store.persistCachedMessages();
    EXPECT_EQ(store.messages().size(), 500);
    EXPECT_TRUE(store.message(archived).has_value());
    EXPECT_TRUE(store.message(read).has_value());
    EXPECT_FALSE(store.message(idOf(3)).has_value());
}

TEST_F(MailStoreJournal, ABurstOfReadChangesGivesOneFlushTwoSecondsAfterTheLast)
{
    for (qint64 i = 0; i < 10; ++i) {
        store.actionEngine().toggleRead(idOf(1 + i % 5));
        if (i < 9)
            advance(1s);
    }
    EXPECT_EQ(flushesStarted, 0);
    advance(1999ms);
    EXPECT_EQ(flushesStarted, 0);
    advance(1ms);
    EXPECT_TRUE(waitFor([&] { return flushesStarted == 1 && !store.actionEngine().mutationFlushInFlight(); }));
    // The sign-in is missing: nothing counted, all kept, tried again 30 s later.
    EXPECT_EQ(store.actionEngine().pendingMutations().size(), 5);
    for (const MailMutation &mutation : store.actionEngine().pendingMutations())
        EXPECT_EQ(mutation.attempts, 0);
    advance(29s);
    EXPECT_EQ(flushesStarted, 1);
    advance(1s);
    EXPECT_TRUE(waitFor([&] { return flushesStarted == 2; }));
}

TEST_F(MailStoreJournal, AReadChangeWaitingBehindAMoveFlushesAfterAFractionOfASecond)
{
    store.actionEngine().enqueueMutation(Move{MailFolder::archive}, idOf(4));
    advance(100ms);
    store.actionEngine().markRead(idOf(1));
    advance(149ms);
    EXPECT_EQ(flushesStarted, 0);
    advance(1ms);
    EXPECT_TRUE(waitFor([&] { return flushesStarted == 1; }));
}

TEST_F(MailStoreJournal, AFlushDropsTheChangesOfRemovedAndPOP3AccountsWithoutAServer)
{
    store.actionEngine().enqueueMutation(Seen{true}, idOf(1));
    QList<MailMutation> journal = store.actionEngine().pendingMutations();
    journal.append(MailMutation{QUuid::createUuid(), pop3Account, idOf(9, MailFolder::inbox, pop3Account), Seen{true}, 0});
    store.actionEngine().setPendingMutations(journal);
    store.setAccounts({store.accounts()[1]});
    bool done = false;
    [](MailStore &s, bool &flag) -> QCoro::Task<void> {
        co_await s.actionEngine().flushMutations();
        flag = true;
    }(store, done);
    EXPECT_TRUE(waitFor([&] { return done; }));
    EXPECT_THAT(store.actionEngine().pendingMutations(), IsEmpty());
    EXPECT_TRUE(waitFor([&] { return MutationQueueStore::load().isEmpty() && QFile::exists(test::storePath(QStringLiteral("pending-mutations.json"))); }));
}

TEST_F(MailStoreJournal, AChangeWhoseMailboxIsGoneWaitsWithoutSpendingAnAttempt)
{
    test::TestCertificate::trust();
    // The server has no archive mailbox any more; the inbox change goes through beside it.
    test::IMAPFetchDialogue dialogue;
    dialogue.signIn()
        .list("* LIST () \"/\" INBOX\r\n")
        .select(QStringLiteral("INBOX"), 7)
        .exchange(QStringLiteral("UID STORE 1 +FLAGS (\\Seen)"));
    test::FakeServer server(dialogue.script());
    const MailAccount served = test::scriptedAccount(server.port(), MailProvider::custom, imapAccount);
    store.setAccounts({served});
    ASSERT_EQ(AccountStore::setPassword(QStringLiteral("secret"), served, store.accounts()), std::nullopt);
    // One attempt short of being given up.
    const MailMutation archived{QUuid::createUuid(), imapAccount, idOf(7, MailFolder::archive), Seen{true}, 19};
    store.actionEngine().setPendingMutations({archived});
    store.actionEngine().enqueueMutation(Seen{true}, idOf(1));

    test::flushJournal(store);

    EXPECT_THAT(store.actionEngine().pendingMutations(), ElementsAre(archived));
    EXPECT_EQ(store.errorMessage(), std::nullopt);
    EXPECT_TRUE(server.waitUntilPlayed());
    EXPECT_THAT(server.failures(), IsEmpty());
}

// Nothing is sent for a move to a mailbox the server does not have, so nothing is counted: the move,
// and what waits behind it, stay however often the journal is replayed, and the banner names the
// missing mailbox rather than the connection.
TEST_F(MailStoreJournal, AMoveToAMailboxTheServerLacksWaitsWithoutSpendingAnAttemptAndNamesIt)
{
    test::TestCertificate::trust();
    test::IMAPFetchDialogue dialogue;
    dialogue.signIn()
        .list("* LIST () \"/\" INBOX\r\n* LIST () \"/\" Trash\r\n")
        .select(QStringLiteral("INBOX"), 7)
        .exchange(QStringLiteral("UID STORE 1 +FLAGS (\\Seen)"));
    test::FakeServer server(dialogue.script());
    const MailAccount served = test::scriptedAccount(server.port(), MailProvider::custom, imapAccount);
    store.setAccounts({served});
    ASSERT_EQ(AccountStore::setPassword(QStringLiteral("secret"), served, store.accounts()), std::nullopt);
    // One attempt short of being given up.
    const MailMutation archived{QUuid::createUuid(), imapAccount, idOf(2), Move{MailFolder::archive}, 19};
    const MailMutation readAfter{QUuid::createUuid(), imapAccount, idOf(2), Seen{true}, 0};
    store.actionEngine().setPendingMutations({archived, readAfter});
    store.actionEngine().enqueueMutation(Seen{true}, idOf(1));

    test::flushJournal(store);

    EXPECT_TRUE(server.waitUntilPlayed());
    EXPECT_THAT(server.failures(), IsEmpty());
    EXPECT_THAT(store.actionEngine().pendingMutations(), ElementsAre(archived, readAfter));
    EXPECT_EQ(store.errorMessage(), QStringLiteral("No archive mailbox is available on the server."));
}

// A change the server refuses on every replay counts one attempt each time and is given up at the
// twentieth, with the sentence that says so; the change beside it settles at the first.
TEST_F(MailStoreJournal, AChangeRefusedTwentyTimesIsDroppedWhileTheOthersSettle)
{
    test::TestCertificate::trust();
    QList<test::Script> replays;
    for (int replay = 0; replay < 20; ++replay) {
        test::IMAPFetchDialogue dialogue;
        dialogue.signIn().list("* LIST () \"/\" INBOX\r\n").select(QStringLiteral("INBOX"), 7);
        if (replay == 0)
            dialogue.exchange(QStringLiteral("UID STORE 1 +FLAGS (\\Seen)"));
        dialogue.exchange(QStringLiteral("UID STORE 2 +FLAGS (\\Flagged)"), {}, "NO Not today");
        replays.append(dialogue.script());
    }
    test::FakeServer server(replays, {});
    const MailAccount served = test::scriptedAccount(server.port(), MailProvider::custom, imapAccount);
    store.setAccounts({served});
    ASSERT_EQ(AccountStore::setPassword(QStringLiteral("secret"), served, store.accounts()), std::nullopt);
    store.actionEngine().enqueueMutation(Seen{true}, idOf(1));
    store.actionEngine().enqueueMutation(Flagged{true}, idOf(2));

    for (int replay = 1; replay <= 20; ++replay) {
        test::flushJournal(store);
        if (replay < 20) {
            ASSERT_EQ(store.actionEngine().pendingMutations().size(), 1);
            EXPECT_EQ(store.actionEngine().pendingMutations()[0].attempts, replay);
            EXPECT_EQ(store.errorMessage(), std::nullopt);
        }
    }
    EXPECT_TRUE(server.waitUntilPlayed());
    EXPECT_THAT(server.failures(), IsEmpty());
    EXPECT_THAT(store.actionEngine().pendingMutations(), IsEmpty());
    EXPECT_EQ(store.errorMessage(),
              QStringLiteral("Some mailbox changes could not be saved to the server. Check your connection and try again."));
}

// --- Read and star ---------------------------------------------------------------------------

TEST_F(MailStoreJournal, StarringThreeTimesLeavesOneFlaggedEntryAndOneCacheWrite)
{
    for (int i = 0; i < 3; ++i)
        store.actionEngine().toggleStar(idOf(2));
    EXPECT_TRUE(store.message(idOf(2))->starred);
    EXPECT_EQ(shapeOf(store.actionEngine().pendingMutations()), (QList<std::pair<QString, MailMutationKind>>{{idOf(2), Flagged{true}}}));
}

TEST_F(MailStoreJournal, MarkingAReadMessageReadDoesNothing)
{
    store.actionEngine().markRead(idOf(1));
    store.actionEngine().setPendingMutations({});
    int changes = 0;
    QObject::connect(&store, &MailStore::messagesChanged, [&] { ++changes; });
    store.actionEngine().markRead(idOf(1));
    store.actionEngine().markMessageReadOnOpen(idOf(1));
    EXPECT_EQ(changes, 0);
    EXPECT_THAT(store.actionEngine().pendingMutations(), IsEmpty());
}

TEST_F(MailStoreJournal, ToggleReadSelectedMarksAllReadWhenAnyIsUnreadElseAllUnread)
{
    store.actionEngine().markRead(idOf(1));
    store.actionEngine().markRead(idOf(2));
    store.setMultiSelectedIds({idOf(1), idOf(2), idOf(3)});
    int changes = 0;
    QObject::connect(&store, &MailStore::messagesChanged, [&] { ++changes; });
    store.actionEngine().toggleReadSelected();
    EXPECT_EQ(changes, 1); // one change of the array for the whole selection
    for (qint64 uid : {1, 2, 3})
        EXPECT_FALSE(store.message(idOf(uid))->unread);
    store.actionEngine().toggleReadSelected();
    for (qint64 uid : {1, 2, 3})
        EXPECT_TRUE(store.message(idOf(uid))->unread);
    EXPECT_EQ(shapeOf(store.actionEngine().pendingMutations()),
              (QList<std::pair<QString, MailMutationKind>>{{idOf(1), Seen{false}}, {idOf(2), Seen{false}}, {idOf(3), Seen{false}}}));

    // One id in the multi-selection: the open message is what toggles.
    store.setMultiSelectedIds({idOf(4)});
    store.setSelectedMessageId(idOf(5));
    store.actionEngine().toggleReadSelected();
    EXPECT_FALSE(store.message(idOf(5))->unread);
    EXPECT_TRUE(store.message(idOf(4))->unread);
}

TEST_F(MailStoreJournal, StarringASelectionWithADavivovCopyJournalsOnlyTheServerMessages)
{
    store.setMultiSelectedIds({idOf(1), QStringLiteral("mindful-1E2D")});
    store.actionEngine().bulkStar(true);
    EXPECT_TRUE(store.message(QStringLiteral("mindful-1E2D"))->starred);
    EXPECT_EQ(shapeOf(store.actionEngine().pendingMutations()), (QList<std::pair<QString, MailMutationKind>>{{idOf(1), Flagged{true}}}));
}

TEST_F(MailStoreJournal, MarkAllInboxReadJournalsEachUnreadInboxMessage)
{
    store.actionEngine().markRead(idOf(1));
    store.actionEngine().setPendingMutations({});
    store.actionEngine().markAllInboxRead();
    EXPECT_EQ(store.unreadCount(), 0);
    // Already read, and POP3, messages queue nothing.
    EXPECT_EQ(store.actionEngine().pendingMutations().size(), 4);
}

TEST_F(MailStoreJournal, MarkAllReadInTheCurrentListJournalsOnlyItsServerRows)
{
    store.setSearchQuery(QStringLiteral("subject:") + idOf(2).toLower());
    store.actionEngine().markAllReadInCurrentFolder();
    EXPECT_FALSE(store.message(idOf(2))->unread);
    EXPECT_TRUE(store.message(idOf(3))->unread); // not a row of the searched list
    EXPECT_EQ(shapeOf(store.actionEngine().pendingMutations()), (QList<std::pair<QString, MailMutationKind>>{{idOf(2), Seen{true}}}));

    store.setSearchQuery(QString());
    store.setSelectedFolder(MailFolder::mindful);
    store.actionEngine().setPendingMutations({});
    store.actionEngine().markAllReadInCurrentFolder();
    EXPECT_FALSE(store.message(QStringLiteral("mindful-1E2D"))->unread);
    EXPECT_TRUE(store.actionEngine().pendingMutations().isEmpty()); // a Davivov copy is never journalled
}

// --- Undo ------------------------------------------------------------------------------------

TEST_F(MailStoreJournal, UndoBeforeTheFlushWithdrawsTheMove)
{
    const auto snapshots = store.actionEngine().snapshotStates({idOf(1), QStringLiteral("mindful-1E2D"), QStringLiteral("gone")});
    ASSERT_EQ(snapshots.size(), 1);
    store.updateMessage(store.messagePosition(idOf(1)), [](MailMessage &m) {
        m.folder = MailFolder::archive;
        m.unread = false;
    });
    store.actionEngine().enqueueMutation(Seen{true}, idOf(1));
    store.actionEngine().enqueueMutation(Move{MailFolder::archive}, idOf(1));
    store.actionEngine().offerUndo(snapshots, QStringLiteral("Archived"), QStringLiteral("archivebox.fill"));
    ASSERT_TRUE(ToastCenter::shared().current());
    EXPECT_EQ(ToastCenter::shared().current()->actionTitle, QStringLiteral("Undo"));
    ToastCenter::shared().performAction();

    EXPECT_EQ(store.message(idOf(1))->folder, MailFolder::inbox);
    EXPECT_TRUE(store.message(idOf(1))->unread);
    // The read change stays: Undo restores only the folder on the server.
    EXPECT_EQ(shapeOf(store.actionEngine().pendingMutations()), (QList<std::pair<QString, MailMutationKind>>{{idOf(1), Seen{true}}}));
}

TEST_F(MailStoreJournal, UndoAfterTheMoveReachedTheServerQueuesAMoveBack)
{
    const auto snapshots = store.actionEngine().snapshotStates({idOf(1), idOf(2)});
    store.updateMessages({store.messagePosition(idOf(1)), store.messagePosition(idOf(2))},
                         [](MailMessage &m) { m.folder = MailFolder::trash; });
    store.actionEngine().enqueueMutation(Move{MailFolder::trash}, idOf(2));
    // The move of the first message was settled by a flush already.
    store.actionEngine().restoreStates(snapshots);
    EXPECT_EQ(shapeOf(store.actionEngine().pendingMutations()),
              (QList<std::pair<QString, MailMutationKind>>{{idOf(1), Move{MailFolder::inbox}}}));
    EXPECT_EQ(store.message(idOf(2))->folder, MailFolder::inbox);
}

TEST_F(MailStoreJournal, OfferingUndoWithoutSnapshotsShowsNothing)
{
    ToastCenter::shared().dismiss();
    store.actionEngine().offerUndo(store.actionEngine().snapshotStates({QStringLiteral("mindful-1E2D")}), QStringLiteral("Archived"),
                    QStringLiteral("archivebox.fill"));
    EXPECT_FALSE(ToastCenter::shared().current());
}

} // namespace mail_store_journal_test
