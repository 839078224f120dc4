// The sync pass without a mail server: coalescing, tries and banner lines against a scripted peer
// that drops every connection, and the merges and pins the pass relies on.
#include "services/store/MailStore.h"
#include "services/sync/SyncEngine.h"

#include "AppFolderFiles.h"
#include "FakeAccountSecrets.h"
#include "FakeServer.h"
#include "MessageIds.h"
#include "OAuthTestEnvironment.h"

#include "core/model/MailClientError.h"
#include "core/model/StoredMessageRef.h"
#include "core/store/AccountStore.h"
#include "core/store/MailboxValidityStore.h"
#include "core/store/MutationQueueStore.h"
#include "platform/Clock.h"
#include "services/actions/ActionEngine.h"
#include "services/state/FetchMerge.h"

#include <gmock/gmock.h>

#include <QCoreApplication>
#include <QTest>

#include <functional>

namespace mail_store_sync_test {

using namespace tavix;
using namespace std::chrono_literals;
using tavix::test::idsOf;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::UnorderedElementsAre;

namespace {

// Message ages are measured back from this instant, which the store also takes as its current
// time.
const Date now = Date::fromReferenceSeconds(800000000);
const QUuid ada = QUuid::fromString(QStringLiteral("6F1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D"));
const QUuid bo = QUuid::fromString(QStringLiteral("1A2B3C4D-5E6F-4A7B-8C9D-0E1F2A3B4C5E"));
// Written out and not taken from MailClientError, so a change in the sentence the user reads fails
// here.
const QString missingCredentials =
    QStringLiteral("Sign-in credentials are not saved on this computer. Reconnect the account in Settings.");

QString idOf(qint64 uid, MailFolder folder = MailFolder::inbox, const QUuid &account = ada)
{
    return StoredMessageRef::makeId(account, folder, uid);
}

// A larger age is an older message, and a negative one lies after `now`, which puts it on top of
// the list. Messages start unread.
MailMessage message(const QString &id, double ageSeconds = 0)
{
    MailMessage m;
    m.id = id;
    // An id that makeId() did not build, such as "mindful-1", gives no reference. Such a message
    // is filed in the mindful folder but still carries Ada's account id, which the merge tests
    // depend on.
    const auto ref = StoredMessageRef::fromMessageId(id);
    m.accountId = ref ? ref->accountId : ada;
    m.folder = ref ? ref->folder : MailFolder::mindful;
    m.unread = true;
    m.subject = QStringLiteral("Subject of ") + id;
    m.date = now.addingSeconds(-ageSeconds);
    return m;
}

// A peer that accepts each connection and drops it at once, as a server going down would.
test::Script droppedConnection()
{
    return test::parseScript(QStringLiteral("close"));
}

class MailStoreSync : public testing::Test {
protected:
    void SetUp() override
    {
        Clock::setShared(&clock);
        AccountStore::resetForTests(&secrets);
        // Changes and UIDVALIDITY values that an earlier test wrote to disk would leak into this
        // one. The files go first, so that load() finds no queue to bring back.
        test::removeStoreFile(test::storePath(QStringLiteral("pending-mutations.json")));
        test::removeStoreFile(test::storePath(QStringLiteral("uidvalidity.json")));
        (void)MutationQueueStore::load();
        // Counts the steps from not syncing to syncing, so several signals within one pass still
        // count as one sync.
        QObject::connect(&store, &MailStore::statusChanged, [this] {
            if (store.isSyncing() && !syncing)
                ++syncsStarted;
            syncing = store.isSyncing();
        });
    }
    void TearDown() override
    {
        Clock::setShared(nullptr);
        AccountStore::resetForTests();
    }

    // The default port is for accounts whose sync ends before it connects, for want of a password.
    // A test that wants connections passes the port of its FakeServer.
    MailAccount account(const QUuid &id, const QString &name, quint16 port = 1)
    {
        return MailAccount::make({.id = id, .email = name.toLower() + QStringLiteral("@example.org"),
                                  .displayName = name, .provider = MailProvider::custom,
                                  .imapHost = QStringLiteral("127.0.0.1"), .imapPort = port});
    }
    void withPassword(const MailAccount &account)
    {
        ASSERT_FALSE(AccountStore::setPassword(QStringLiteral("secret"), account, store.accounts()).has_value());
    }

    // Starts the task; `done` turns true when it ends.
    template <typename Start>
    void start(Start startTask, bool &done)
    {
        // The callable is moved into a parameter and so lives in this coroutine's frame until the
        // task has ended. That matters when it is itself a coroutine with captures, as in the
        // syncAccount() tests: it still reads them after it resumes.
        [](Start begin, bool &flag) -> QCoro::Task<void> {
            co_await begin();
            flag = true;
        }(std::move(startTask), done);
    }
    // Lets the tasks run until `done`, moving the test clock on in small steps if asked; a task
    // that waits on the clock otherwise never ends.
    bool runUntil(const bool &done, bool moveClock = true)
    {
        // The limit of 2000 steps is at least 10 s of real time and, with the clock moving, up to
        // 500 s of test time. `done` is a reference to the caller's flag, which the task sets
        // while qWait() turns the event loop; the result is false if the limit came first.
        for (int step = 0; step < 2000 && !done; ++step) {
            QTest::qWait(5);
            if (moveClock)
                clock.advance(250ms);
        }
        return done;
    }
    // With `moveClock` false a sync that wants to wait between tries cannot finish, so a true
    // result also shows that it made do with one try.
    bool syncNow(bool moveClock = true)
    {
        bool done = false;
        start([this] { return store.syncEngine().sync(); }, done);
        return runUntil(done, moveClock);
    }

    // The store is declared after the clock and the secrets and is therefore destroyed before
    // them.
    TestClock clock;
    test::FakeAccountSecrets secrets;
    MailStore store{nullptr, [] { return now; }};
    int syncsStarted = 0;
    bool syncing = false;
};

} // namespace

TEST_F(MailStoreSync, AMissingPasswordGivesOneTryAndOneBannerLineAndKeepsTheCachedMail)
{
    store.setAccounts({account(bo, QStringLiteral("Bo"))});
    store.setMessages({message(idOf(1, MailFolder::inbox, bo)), message(idOf(2, MailFolder::sent, bo), 60)});
    // The clock stands still: a second try would wait for ever.
    ASSERT_TRUE(syncNow(false));

    // The line about saved mail stands first because the store holds cached messages. In the next
    // test it holds none, and the banner has only the lines of the accounts.
    EXPECT_EQ(store.errorMessage(),
              QStringLiteral("Showing saved mail until sync succeeds.\n\nBo: ") + missingCredentials);
    // Both folders survive the failed sync, in order of date: uid 1 has age 0 and uid 2 is 60 s
    // older.
    EXPECT_THAT(idsOf(store.messages()),
                ElementsAre(idOf(1, MailFolder::inbox, bo), idOf(2, MailFolder::sent, bo)));
    EXPECT_FALSE(store.isSyncing());
    EXPECT_FALSE(store.syncEngine().syncInFlight());
}

TEST_F(MailStoreSync, ANetworkFailureGetsThreeTriesTwoSecondsApartAndTheOtherAccountStillSyncs)
{
    // One script for each expected connection: three tries for the inbox and three for the other
    // folders. Bo has no password and does not connect.
    test::FakeServer server(QList<test::Script>(6, droppedConnection()), {});
    const MailAccount ada_ = account(ada, QStringLiteral("Ada"), server.port());
    store.setAccounts({ada_, account(bo, QStringLiteral("Bo"))});
    withPassword(ada_);
    const Clock::Instant before = clock.now();

    ASSERT_TRUE(syncNow());

    // Three tries for the inbox and three for the other folders, each pair of tries 2 s apart.
    EXPECT_EQ(server.connectionsAccepted(), 6);
    // Three tries have two waits between them, so two rounds come to 2 x 2 x 2 s = 8 s. It is a
    // lower bound because runUntil() moves the clock in steps of 250 ms and may overshoot a
    // deadline.
    EXPECT_GE(clock.now() - before, Clock::Duration(8s));
    // Bo's line shows that the pass went on to him after Ada had used up her tries.
    EXPECT_EQ(store.errorMessage(), QStringLiteral("Ada: Could not connect to the mail server.\n\nBo: ")
                                        + missingCredentials);
}

TEST_F(MailStoreSync, RequestsDuringASyncRunItAtMostTwiceMoreAndReturnAtOnce)
{
    // Three passes of six dropped connections each: the first sync and the two repeats.
    test::FakeServer server(QList<test::Script>(18, droppedConnection()), {});
    const MailAccount ada_ = account(ada, QStringLiteral("Ada"), server.port());
    store.setAccounts({ada_});
    withPassword(ada_);

    bool first = false;
    start([this] { return store.syncEngine().sync(); }, first);
    // The sync marks itself as running before its first wait, so this holds without a turn of the
    // event loop, and the calls below meet a sync that has begun.
    ASSERT_TRUE(store.syncEngine().syncInFlight());
    for (int call = 0; call < 3; ++call) {
        bool returned = false;
        start([this] { return store.syncEngine().sync(); }, returned);
        EXPECT_TRUE(returned) << "a coalesced call returns at once";
    }
    // Three calls came in but the count stops at two: the third adds nothing, since the runs still
    // to come will cover what it asked for.
    EXPECT_EQ(store.syncEngine().pendingSyncRuns(), 2);

    // The first call ends only when the repeats are through as well, so one wait covers all three
    // passes.
    ASSERT_TRUE(runUntil(first));
    EXPECT_EQ(syncsStarted, 3);
    EXPECT_EQ(server.connectionsAccepted(), 18);
    EXPECT_FALSE(store.syncEngine().syncInFlight());
    EXPECT_EQ(store.syncEngine().pendingSyncRuns(), 0);
}

TEST_F(MailStoreSync, SyncAccountDoesNothingForAnUnknownAccount)
{
    store.setErrorMessage(QStringLiteral("Earlier problem"));
    bool done = false;
    // Starts out with a value so that the nullopt expected below must have come from
    // syncAccount().
    std::optional<QString> outcome = QStringLiteral("unset");
    start(
        [&]() -> QCoro::Task<void> {
            outcome = co_await store.syncEngine().syncAccount(QUuid::createUuid());
        },
        done);
    ASSERT_TRUE(runUntil(done));
    EXPECT_EQ(outcome, std::nullopt);
    EXPECT_EQ(syncsStarted, 0);
    EXPECT_EQ(store.errorMessage(), QStringLiteral("Earlier problem"));
}

TEST_F(MailStoreSync, SyncAccountShowsTheSentenceAsItIsButNotWhileAddingAnAccount)
{
    store.setAccounts({account(bo, QStringLiteral("Bo"))});
    store.setMessages({message(idOf(1, MailFolder::inbox, bo))});
    for (const bool adding : {false, true}) {
        store.setErrorMessage(QStringLiteral("Earlier problem"));
        store.setShowAddAccount(adding);
        bool done = false;
        std::optional<QString> outcome;
        start(
            [&]() -> QCoro::Task<void> {
                outcome = co_await store.syncEngine().syncAccount(bo);
            },
            done);
        // The clock stands still, so the missing password is reported after a single try.
        ASSERT_TRUE(runUntil(done, false));
        // The caller gets the sentence in both rounds; the open sheet only keeps it out of the
        // banner. Unlike in a full sync, neither the account's name nor the line about saved mail
        // is put in front of it.
        EXPECT_EQ(outcome, missingCredentials);
        EXPECT_EQ(store.errorMessage(), adding ? QStringLiteral("Earlier problem") : missingCredentials);
        EXPECT_THAT(idsOf(store.messages()), ElementsAre(idOf(1, MailFolder::inbox, bo)));
    }
}

TEST_F(MailStoreSync, TheBannerStaysWhileTheAddAccountSheetIsOpen)
{
    store.setErrorMessage(QStringLiteral("Earlier problem"));
    store.setShowAddAccount(true);
    store.syncEngine().updateSyncBanner({QStringLiteral("Ada: Could not connect to the mail server.")});
    EXPECT_EQ(store.errorMessage(), QStringLiteral("Earlier problem"));
}

// Adds two accounts and five messages with ages of 10 to 50 s, already newest first. Messages 1
// and 2 are in Ada's inbox, 3 in her Sent folder and 4 in Bo's inbox; "mindful-1" belongs to no
// mail folder. Each merge can thus be checked for what it must leave alone.
class MailStoreMerge : public MailStoreSync {
protected:
    void SetUp() override
    {
        // The base comes first because it installs the clock and the secrets and clears the stored
        // files.
        MailStoreSync::SetUp();
        store.setAccounts({account(ada, QStringLiteral("Ada")), account(bo, QStringLiteral("Bo"))});
        store.setMessages({message(idOf(1), 10), message(idOf(2), 20), message(idOf(3, MailFolder::sent), 30),
                           message(idOf(4, MailFolder::inbox, bo), 40), message(QStringLiteral("mindful-1"), 50)});
    }
};

TEST_F(MailStoreMerge, AResetInboxLosesItsCacheAndChangesAndSaysSo)
{
    // One change in the folder that is about to be reset and one in a folder that is not, to show
    // that only the first is dropped.
    store.actionEngine().enqueueMutations({{idOf(1), MailMutationKind::Flagged{true}},
                            {idOf(3, MailFolder::sent), MailMutationKind::Flagged{true}}});
    // The fetch covers the inbox alone, while UIDVALIDITY is reported for both folders and marked
    // as changed for the inbox. A UID means something only together with its folder's UIDVALIDITY,
    // so messages 1 and 2 and the change queued for 1 no longer name anything on the server.
    // Message 7, aged 5 s, takes their place on top.
    const std::optional<QString> note = store.syncEngine().applyScopedFetch(
        ada, {MailFolder::inbox}, {message(idOf(7), 5)}, {{MailFolder::inbox, 99, true}, {MailFolder::sent, 5, false}},
        {});

    EXPECT_EQ(note, QStringLiteral("The mailbox was reset. Reloaded Inbox from the server."));
    EXPECT_THAT(idsOf(store.messages()), ElementsAre(idOf(7), idOf(3, MailFolder::sent),
                                                     idOf(4, MailFolder::inbox, bo), QStringLiteral("mindful-1")));
    // Must stop the test on failure, because the next line reads the first element.
    ASSERT_EQ(store.actionEngine().pendingMutations().size(), 1);
    EXPECT_EQ(store.actionEngine().pendingMutations()[0].messageId, idOf(3, MailFolder::sent));
    EXPECT_EQ(MailboxValidityStore::stored(ada, MailFolder::inbox), 99u);
    EXPECT_EQ(MailboxValidityStore::stored(ada, MailFolder::sent), 5u) << "unchanged values are stored too";
}

TEST_F(MailStoreMerge, AnEmptyInboxFetchEmptiesOnlyThatAccountsInbox)
{
    // An empty list is a valid answer and not a failure: the folder in scope is emptied, and with
    // no UIDVALIDITY reported there is no reset to tell the user about.
    EXPECT_EQ(store.syncEngine().applyScopedFetch(ada, {MailFolder::inbox}, {}, {}, {}), std::nullopt);
    EXPECT_THAT(idsOf(store.messages()),
                ElementsAre(idOf(3, MailFolder::sent), idOf(4, MailFolder::inbox, bo), QStringLiteral("mindful-1")));
}

TEST_F(MailStoreMerge, AWholeAccountFetchReplacesTheAccountsMailAndKeepsDavivov)
{
    // Ada's messages 1 and 3 are missing from the answer and go, the one in Sent included.
    // "mindful-1" carries her account id as well, so it is its folder that keeps it.
    store.syncEngine().applyAccountMessages(ada, {message(idOf(2), 20)});
    EXPECT_THAT(idsOf(store.messages()),
                ElementsAre(idOf(2), idOf(4, MailFolder::inbox, bo), QStringLiteral("mindful-1")));
}

TEST_F(MailStoreSync, TheTrimKeepsTheOpenConversationButOnlyTheMultiSelectedMessageItself)
{
    store.setAccounts({account(ada, QStringLiteral("Ada"))});
    // Uids 1000 to 1499 have ages from 500 s down to 1 s and fill the limit of 500 by themselves.
    // The four old messages, each over a day old, make it 504.
    QList<MailMessage> messages;
    for (qint64 uid = 1000; uid < 1500; ++uid)
        messages.append(message(idOf(uid), double(1500 - uid)));
    // Two old conversations of two messages each, older than the 500 newest.
    const auto old = [](qint64 uid, const QString &thread, bool reply) {
        MailMessage m = message(idOf(uid), 100000 + double(uid));
        m.subject = thread;
        m.internetMessageId = QStringLiteral("<%1@example.org>").arg(uid);
        if (reply) {
            // A reply points at the next uid: 1 answers 2 and 3 answers 4, which makes two
            // conversations of two.
            m.inReplyTo = QStringLiteral("<%1@example.org>").arg(uid + 1);
            m.references = {*m.inReplyTo};
        }
        return m;
    };
    messages << old(1, QStringLiteral("Plans"), true) << old(2, QStringLiteral("Plans"), false)
             << old(3, QStringLiteral("Budget"), true) << old(4, QStringLiteral("Budget"), false);
    store.setMessages(messages);
    store.setSelectedMessageId(idOf(1));
    store.setMultiSelectedIds({idOf(3)});

    // This is the call that trims; setMessages() before it took all 504.
    store.persistCachedMessages();

    // The kept messages count towards the limit. Four of the 504 go: uid 4 and, as 1, 2 and 3
    // stay, three of the newer ones.
    EXPECT_EQ(store.messages().size(), 500);
    for (const qint64 uid : {1, 2, 3})
        EXPECT_TRUE(store.message(idOf(uid)).has_value()) << uid;
    EXPECT_FALSE(store.message(idOf(4)).has_value());
}

TEST_F(MailStoreSync, AStillValidTokenIsUsedWithoutAKeychainWriteAndOtherProvidersGetNoRefresh)
{
    for (const MailProvider provider : {MailProvider::gmail, MailProvider::custom}) {
        MailAccount oauth = account(QUuid::createUuid(), QStringLiteral("Cy"));
        oauth.provider = provider;
        oauth.authMethod = MailAuthMethod::oauth;
        store.setAccounts({oauth});
        // The token runs for another hour from the real time, so no refresh is due for either
        // provider.
        const OAuthTokenSet tokens{.accessToken = QStringLiteral("access"), .refreshToken = QStringLiteral("refresh"),
                                   .expiry = Date::now().addingSeconds(3600), .email = oauth.email,
                                   .scope = QStringLiteral("mail")};
        ASSERT_FALSE(AccountStore::setOAuthTokens(tokens, oauth, {oauth}).has_value());
        // Taken after setOAuthTokens(), which writes to the secrets itself.
        const int savesBefore = secrets.saves;

        if (provider == MailProvider::gmail) {
            EXPECT_EQ(test::runToEnd(store.resolveAuth(oauth)), MailAuthSession::oauth(QStringLiteral("access")));
        } else {
            // The token has not run out here either, yet the provider is turned away. ADD_FAILURE
            // is reached only if resolveAuth() returned instead of throwing.
            try {
                test::runToEnd(store.resolveAuth(oauth));
                ADD_FAILURE() << "a provider without a token issuer signs in with nothing";
            } catch (const MailClientError &error) {
                EXPECT_EQ(error, MailClientError::authenticationFailed(provider, MailAuthMethod::oauth));
            }
        }
        EXPECT_EQ(secrets.saves, savesBefore);
    }
}

namespace {

// One fetch of a sequence, given as what the server lists for Ada's inbox (or for all of Ada's
// folders) in terms of the cached inbox.
struct InPlaceMergeStep {
    const char *name;
    // Gets a copy of Ada's inbox as the store holds it after the step before, newest first, and
    // may edit it freely.
    std::function<QList<MailMessage>(QList<MailMessage> inbox)> serverList;
    // Picks applyAccountMessages() over applyScopedFetch() and widens the expected merge to the
    // folders of a full fetch.
    bool wholeAccount = false;
};

// The steps run one after another on the same store, so their order matters: Ada's inbox holds 12
// messages up to the third step, 10 after "TwoGone", 12 again after "ArrivalsOnly" and none at the
// end. A new step must leave enough messages for the fixed indexes used after it.
QList<InPlaceMergeStep> inPlaceMergeSteps()
{
    return {
        {"Unchanged", [](QList<MailMessage> inbox) { return inbox; }},
        {"ReadFlagsOnly",
         [](QList<MailMessage> inbox) {
             // Changes no order and no ids, only the unread state, so the counts must follow
             // although no message moves.
             for (const qsizetype i : {1, 4, 9})
                 inbox[i].unread = !inbox[i].unread;
             return inbox;
         }},
        {"ArrivalOnTopAndOneGone",
         [](QList<MailMessage> inbox) {
             // The removal comes first, so index 6 still counts from the old top message. The
             // arrival is dated 60 s after `now` and belongs above everything else.
             inbox.removeAt(6);
             inbox.prepend(message(idOf(100), -60));
             return inbox;
         }},
        {"TwoGone",
         [](QList<MailMessage> inbox) {
             inbox.removeAt(2);
             inbox.removeLast();
             return inbox;
         }},
        {"ADateMovesAMessageDown",
         [](QList<MailMessage> inbox) {
             // The top message is now uid 100 from the earlier step. An age of 95 s sends it down
             // between uids 9 and 10, and level with Bo's message 59, so the order of equal dates
             // has to agree as well.
             inbox[0].date = now.addingSeconds(-95);
             return inbox;
         }},
        {"ArrivalsOnly",
         [](QList<MailMessage> inbox) {
             // Both are appended out of order: 61.5 s belongs right after uid 6, at 60 s, and 1000
             // s at the very end. The merge has to find their places itself.
             inbox.append(message(idOf(101), 61.5));
             inbox.append(message(idOf(102), 1000));
             return inbox;
         }},
        {"WholeAccountWithoutSent", [](QList<MailMessage> inbox) { return inbox; }, true},
        {"EmptyInbox", [](QList<MailMessage>) { return QList<MailMessage>{}; }},
    };
}

} // namespace

// Merges written in place must leave the store exactly as a whole new list does: the same messages
// in the same order, and the same counts and id lookups in the change hook's indexes.
TEST_F(MailStoreMerge, InPlaceMergesLeaveTheStoreAsAWholeWriteWould)
{
    // Ada's inbox has ages of 10 to 120 s and Bo's messages lie 5 s after each of hers, so a write
    // in place must step over mail that is not its own. Every third message of hers is unread and
    // uid 5 is snoozed, which gives the counters something to count.
    QList<MailMessage> cached;
    for (int uid = 1; uid <= 12; ++uid) {
        MailMessage m = message(idOf(uid), uid * 10);
        m.unread = uid % 3 == 0;
        if (uid == 5)
            m.snoozeUntil = now.addingSeconds(3600);
        cached.append(m);
        cached.append(message(idOf(uid + 50, MailFolder::inbox, bo), uid * 10 + 5));
    }
    cached.append(message(idOf(40, MailFolder::sent), 33));
    cached.append(message(idOf(41, MailFolder::trash), 47));
    cached.append(message(QStringLiteral("mindful-9"), 72.5));
    // The Sent, Trash and mindful messages were appended last although their ages of 33, 47 and
    // 72.5 s fall in the middle.
    FetchMerge::sortNewestFirst(cached);
    store.setMessages(cached);

    // Gets every expected list through setMessages() as a whole, so its counters are built anew
    // and can be held against those the in-place merge kept up.
    MailStore reference{nullptr, [] { return now; }};
    for (const InPlaceMergeStep &step : inPlaceMergeSteps()) {
        SCOPED_TRACE(step.name);
        QList<MailMessage> inbox;
        for (const MailMessage &m : store.messages()) {
            if (m.accountId == ada && m.folder == MailFolder::inbox)
                inbox.append(m);
        }
        const QList<MailMessage> fetched = step.serverList(inbox);
        const MailMerge::FolderSet scope = step.wholeAccount ? FetchMerge::folders(MailFetchScope::all())
                                                             : MailMerge::FolderSet{MailFolder::inbox};
        // Worked out from the store's current messages, so it has to come before the merge below
        // changes them.
        const QList<MailMessage> expected = MailMerge::applyScoped(
            {.current = store.messages(),
             .accountId = ada,
             .scopeFolders = scope,
             .fetched = fetched,
             .unverifiedFolders = MailboxValidityStore::unverifiedFolders(ada, store.messages())});
        if (step.wholeAccount)
            store.syncEngine().applyAccountMessages(ada, fetched);
        else
            store.syncEngine().applyScopedFetch(ada, scope, fetched, {}, {});
        reference.setMessages(expected);

        // Stops at the first difference, since the next step starts from the list this one left
        // behind.
        ASSERT_EQ(store.messages(), expected);
        EXPECT_EQ(store.unreadCount(), reference.unreadCount());
        EXPECT_EQ(store.trashCount(), reference.trashCount());
        EXPECT_EQ(store.mindfulCount(), reference.mindfulCount());
        EXPECT_EQ(store.snoozedCount(), reference.snoozedCount());
        EXPECT_EQ(store.focusedCount(), reference.focusedCount());
        // The lookup by id must give the index in the list, also for messages that only moved
        // because others came or went above them.
        for (qsizetype i = 0; i < expected.size(); ++i)
            EXPECT_EQ(store.messagePosition(expected[i].id), i) << expected[i].id.toStdString();
    }
    EXPECT_EQ(store.messagePosition(idOf(1)), -1) << "an emptied inbox leaves no stale lookup";
}

} // namespace mail_store_sync_test
