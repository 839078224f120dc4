// Full syncs of the store against the real Dovecot, the server's side arranged through doveadm.
#include "StoreFlush.h"
#include "services/actions/ActionEngine.h"
#include "services/store/MailStore.h"

#include "MessageIds.h"
#include "PlainMessage.h"
#include "StoreServerAccount.h"

#include "core/model/MailClientError.h"
#include "core/model/StoredMessageRef.h"
#include "core/store/AccountStore.h"
#include "core/store/MessageCache.h"
#include "platform/Clock.h"
#include "services/state/FetchMerge.h"
#include "services/sync/SyncEngine.h"

#include <gmock/gmock.h>

#include <QTest>
#include <QThread>

namespace mail_store_sync_integration_test {

using namespace tavix;
using namespace tavix::test;
using testing::Contains;
using testing::IsEmpty;
using testing::Not;
using testing::UnorderedElementsAre;

namespace {

class MailStoreSyncIntegration : public StoreServerAccount {
protected:
    void sync()
    {
        ASSERT_NO_FATAL_FAILURE(syncStore(store));
    }
    // The sync of one folder as a sync pass runs it: fetch, then merge.
    void syncArchive()
    {
        bool done = false;
        [](MailStore &s, MailAccount a, bool &flag) -> QCoro::Task<void> {
            const MailFetchScope scope = MailFetchScope::folder(MailFolder::archive);
            const SyncEngine::AccountMailResult result = co_await s.syncEngine().fetchMail(a, scope);
            s.syncEngine().applyScopedFetch(a.id, FetchMerge::folders(scope), result.messages, result.validityUpdates,
                                            result.uidWindows, result.startedAt);
            s.syncEngine().noteFolderModSeqs(a.id, result.modSeqs);
            flag = true;
        }(store, account, done);
        ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 60000));
    }
    QString idOf(quint32 uid) const { return StoredMessageRef::makeId(account.id, MailFolder::inbox, uid); }
    QStringList inboxIds() const
    {
        QStringList ids;
        for (const MailMessage &message : store.messages()) {
            if (message.accountId == account.id && message.folder == MailFolder::inbox)
                ids.append(message.id);
        }
        return ids;
    }
};

// Older mail of an account that is not synced, 6,000 messages unless told, added to the cached
// mail newest first: the cache is then large, and each fetch has its merge planned on a worker.
QUuid addMailOfAnotherAccount(QList<MailMessage> &messages, int count = 6000)
{
    const QUuid elsewhere = QUuid::createUuid();
    for (int uid = 1; uid <= count; ++uid) {
        MailMessage old;
        old.id = StoredMessageRef::makeId(elsewhere, MailFolder::inbox, quint32(uid));
        old.accountId = elsewhere;
        old.subject = QStringLiteral("Old %1").arg(uid);
        old.date = Date::fromReferenceSeconds(100000.0 - uid);
        messages.append(old);
    }
    FetchMerge::sortNewestFirst(messages);
    return elsewhere;
}

} // namespace

TEST_F(MailStoreSyncIntegration, AFirstSyncFillsTheStoreAndTheCacheFile)
{
    signIn(user.password);
    const quint32 first = servers().deliver(user, plainMessage("First news"));
    const quint32 second = servers().deliver(user, plainMessage("Second news"));
    servers().deliver(user, plainMessage("Sent note"), QStringLiteral("Sent"));

    sync();

    EXPECT_THAT(inboxIds(), UnorderedElementsAre(idOf(first), idOf(second)));
    EXPECT_EQ(store.message(idOf(first))->subject, QStringLiteral("First news"));
    EXPECT_TRUE(std::any_of(store.messages().cbegin(), store.messages().cend(),
                            [](const MailMessage &m) { return m.folder == MailFolder::sent; }));
    EXPECT_EQ(store.errorMessage(), std::nullopt);
    EXPECT_FALSE(store.isSyncing());
    // The cache is written on its own queue.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const MessageCacheLoad saved = MessageCache::loadState();
            const QStringList ids = idsOf(saved.messages);
            return ids.contains(idOf(first)) && ids.contains(idOf(second));
        },
        10000));
}

TEST_F(MailStoreSyncIntegration, MailExpungedOnTheServerLeavesAtTheNextSync)
{
    signIn(user.password);
    const quint32 kept = servers().deliver(user, plainMessage("Kept"));
    const quint32 gone = servers().deliver(user, plainMessage("Gone"));
    sync();
    ASSERT_THAT(inboxIds(), UnorderedElementsAre(idOf(kept), idOf(gone)));

    servers().expunge(user, QStringLiteral("INBOX"), gone);
    sync();

    EXPECT_THAT(inboxIds(), UnorderedElementsAre(idOf(kept)));
}

TEST_F(MailStoreSyncIntegration, AResetInboxIsReloadedWithoutItsLocalStateAndTheBannerSaysSo)
{
    signIn(user.password);
    const quint32 uid = servers().deliver(user, plainMessage("Reset me"));
    sync();
    // Read here only, never on the server.
    store.updateMessage(store.messagePosition(idOf(uid)), [](MailMessage &m) { m.unread = false; });

    servers().setUidValidity(user, QStringLiteral("INBOX"), servers().uidValidity(user, QStringLiteral("INBOX")) + 7);
    store.actionEngine().enqueueMutation(MailMutationKind::Flagged{true}, idOf(uid));
    sync();

    ASSERT_TRUE(store.message(idOf(uid)).has_value());
    EXPECT_TRUE(store.message(idOf(uid))->unread);
    EXPECT_THAT(store.actionEngine().pendingMutations(), IsEmpty());
    ASSERT_TRUE(store.errorMessage().has_value());
    // Both sentences: the folder was reloaded, and the change waiting for it was dropped.
    EXPECT_TRUE(store.errorMessage()->contains(
        QStringLiteral("Ada: The mailbox was reset. Reloaded Inbox from the server.")))
        << store.errorMessage()->toStdString();
    EXPECT_TRUE(store.errorMessage()->contains(
        QStringLiteral("The mailbox was reset on the server. Pending changes for that folder were not applied.")))
        << store.errorMessage()->toStdString();
    EXPECT_THAT(servers().flags(user, QStringLiteral("INBOX")).value(uid), Not(Contains(QStringLiteral("\\Flagged"))));
}

// A large cache has the merge of each fetch planned on a worker; a star and a move the user makes
// while it is planned must outlive the merge, which is planned again from the array they changed.
TEST_F(MailStoreSyncIntegration, AStarAndAMoveMadeWhileTheMergeIsPlannedSurviveIt)
{
    signIn(user.password);
    const quint32 starred = servers().deliver(user, plainMessage("Star me"));
    const quint32 archived = servers().deliver(user, plainMessage("Archive me"));
    sync();
    ASSERT_THAT(inboxIds(), UnorderedElementsAre(idOf(starred), idOf(archived)));

    // Older mail of an account that is not synced makes the cache large.
    QList<MailMessage> messages = store.messages();
    addMailOfAnotherAccount(messages);
    store.setMessages(messages);

    int plannings = 0;
    store.syncEngine().setMergePlanningHook([&] {
        if (++plannings > 1)
            return;
        // Given time to copy the lent array, the worker is planning from its copy when the user acts.
        QThread::msleep(300);
        store.actionEngine().toggleStar(idOf(starred));
        store.actionEngine().archiveMessage(idOf(archived));
    });
    sync();
    store.syncEngine().setMergePlanningHook({});

    EXPECT_GE(plannings, 2) << "the merge is planned on a worker, and again after the change";
    const auto withSubject = [&](const QString &subject) {
        QList<MailMessage> found;
        for (const MailMessage &message : store.messages()) {
            if (message.accountId == account.id && message.subject == subject)
                found.append(message);
        }
        return found;
    };
    const QList<MailMessage> star = withSubject(QStringLiteral("Star me"));
    ASSERT_EQ(star.size(), 1);
    EXPECT_TRUE(star[0].starred);
    const QList<MailMessage> moved = withSubject(QStringLiteral("Archive me"));
    ASSERT_EQ(moved.size(), 1);
    EXPECT_EQ(moved[0].folder, MailFolder::archive);
}

// A large cache is gathered on a worker while the fetch signs in. A change of messages meanwhile
// takes the lent array back from the worker: the gathering is made again (after repeated changes,
// on the main thread), never read as "nothing cached", which would leave the flags beyond the
// window unread and the cached mail there at the merge's mercy.
class CacheGatheredDuringAChange : public MailStoreSyncIntegration, public testing::WithParamInterface<int> {};

TEST_P(CacheGatheredDuringAChange, StillRefreshesEveryFlagAndLosesNoCachedMessage)
{
    const int interruptedGatherings = GetParam();
    const QString archive = QStringLiteral("Archive");
    // Five more than the window of 40: the oldest five are refreshed beyond it.
    servers().importIntoMailbox(user, archive, 45, [](int index) {
        return plainMessage("Archived " + QByteArray::number(index));
    });
    const QList<quint32> uids = servers().flags(user, archive).keys();
    ASSERT_EQ(uids.size(), 45);
    signIn(user.password);

    // All 45 cached, unread and unstarred, with older mail of another account making the cache large.
    QList<MailMessage> messages;
    const auto archivedId = [&](quint32 uid) { return StoredMessageRef::makeId(account.id, MailFolder::archive, uid); };
    for (qsizetype i = 0; i < uids.size(); ++i) {
        MailMessage cached;
        cached.id = archivedId(uids[i]);
        cached.accountId = account.id;
        cached.folder = MailFolder::archive;
        cached.subject = QStringLiteral("Archived %1").arg(i + 1);
        cached.date = Date::fromReferenceSeconds(700000000.0 + double(i));
        cached.unread = true;
        messages.append(cached);
    }
    const QUuid elsewhere = addMailOfAnotherAccount(messages);
    store.setMessages(messages);

    // Another client reads the oldest and stars the next, both beyond the window.
    servers().doveadm({QStringLiteral("flags"), QStringLiteral("add"), QStringLiteral("-u"), user.address,
                       QStringLiteral("\\Seen"), QStringLiteral("mailbox"), archive, QStringLiteral("uid"),
                       QString::number(uids[0])});
    servers().doveadm({QStringLiteral("flags"), QStringLiteral("add"), QStringLiteral("-u"), user.address,
                       QStringLiteral("\\Flagged"), QStringLiteral("mailbox"), archive, QStringLiteral("uid"),
                       QString::number(uids[1])});

    // Each interrupted gathering: the user stars another message of the other account.
    int gatherings = 0;
    QStringList starredHere;
    store.syncEngine().setCacheGatheringHook([&] {
        if (++gatherings > interruptedGatherings)
            return;
        const QString id = StoredMessageRef::makeId(elsewhere, MailFolder::inbox, quint32(gatherings));
        store.updateMessage(store.messagePosition(id), [](MailMessage &message) { message.starred = true; });
        starredHere.append(id);
    });
    syncArchive();
    store.syncEngine().setCacheGatheringHook({});

    EXPECT_EQ(gatherings, std::min(interruptedGatherings + 1, 3)) << "each interrupted gathering is made again";
    QSet<QString> archived;
    for (const MailMessage &message : store.messages()) {
        if (message.accountId == account.id && message.folder == MailFolder::archive)
            archived.insert(message.id);
    }
    EXPECT_EQ(archived.size(), 45);
    for (const quint32 uid : uids)
        EXPECT_TRUE(archived.contains(archivedId(uid))) << uid;
    EXPECT_EQ(std::count_if(store.messages().cbegin(), store.messages().cend(),
                            [&](const MailMessage &message) { return message.accountId == elsewhere; }),
              6000);
    ASSERT_TRUE(store.message(archivedId(uids[0])).has_value());
    EXPECT_FALSE(store.message(archivedId(uids[0]))->unread) << "read by the other client";
    ASSERT_TRUE(store.message(archivedId(uids[1])).has_value());
    EXPECT_TRUE(store.message(archivedId(uids[1]))->starred) << "starred by the other client";
    EXPECT_TRUE(store.message(archivedId(uids[2]))->unread);
    for (const QString &id : starredHere) {
        ASSERT_TRUE(store.message(id).has_value()) << id.toStdString();
        EXPECT_TRUE(store.message(id)->starred) << id.toStdString();
    }
}

// Once, then as often as the worker would try, after which the main thread gathers.
INSTANTIATE_TEST_SUITE_P(Interruptions, CacheGatheredDuringAChange, testing::Values(1, 3));

// A read mark, star or move still waiting in the journal is what the user last chose: a fetch
// merged before the replay shows it over the server's older state, inside the folder's newest
// window and beyond it (where the fetch refreshes only the flags of cached mail), whether the merge
// is planned on the main thread or, for a large cache, on a worker. Once replayed, the server has it.
enum class PendingChange { star, read, unread, trash };
enum class MergePath { folderFetch, accountSync };

struct PendingChangeCase {
    const char *name;
    PendingChange change;
    bool beyondWindow;
};

class PendingChangeOverAFetch
    : public MailStoreSyncIntegration,
      public testing::WithParamInterface<std::tuple<PendingChangeCase, MergePath, bool>> {
protected:
    void SetUp() override
    {
        MailStoreSyncIntegration::SetUp();
        // Time stands still: no flush starts by its own timer, so the change waits in the journal.
        Clock::setShared(&clock);
    }
    void TearDown() override
    {
        Clock::setShared(nullptr);
        MailStoreSyncIntegration::TearDown();
    }
    QString archivedId(quint32 uid) const { return StoredMessageRef::makeId(account.id, MailFolder::archive, uid); }
    void fillArchive(int count, const QByteArray &prefix, bool read)
    {
        servers().importIntoMailbox(user, archiveBox, count,
                                    [&](int index) { return plainMessage(prefix + ' ' + QByteArray::number(index)); });
        if (read)
            servers().doveadm({QStringLiteral("flags"), QStringLiteral("add"), QStringLiteral("-u"), user.address,
                               QStringLiteral("\\Seen"), QStringLiteral("mailbox"), archiveBox, QStringLiteral("all")});
    }
    void syncWholeAccount()
    {
        bool done = false;
        [](MailStore &s, QUuid id, bool &flag) -> QCoro::Task<void> {
            co_await s.syncEngine().syncAccount(id);
            flag = true;
        }(store, account.id, done);
        ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 60000));
    }

    const QString archiveBox = QStringLiteral("Archive");
    TestClock clock;
};

TEST_P(PendingChangeOverAFetch, StandsUntilReplayedAndThenReachesTheServer)
{
    const PendingChangeCase &row = std::get<0>(GetParam());
    const MergePath path = std::get<1>(GetParam());
    const bool largeCache = std::get<2>(GetParam());
    signIn(user.password);
    // Five synced while they were all the folder had, then forty newer: the five lie beyond the
    // window of forty, cached by a real sync, and are refreshed by their flags alone.
    const bool readOnServer = row.change == PendingChange::unread;
    fillArchive(5, "Older", readOnServer);
    syncArchive();
    fillArchive(40, "Newer", readOnServer);
    syncArchive();
    const QList<quint32> uids = servers().flags(user, archiveBox).keys();
    ASSERT_EQ(uids.size(), 45);
    const quint32 uid = row.beyondWindow ? uids[2] : uids[30];
    const QString id = archivedId(uid);
    ASSERT_TRUE(store.message(id).has_value());

    if (largeCache) {
        QList<MailMessage> messages = store.messages();
        addMailOfAnotherAccount(messages);
        store.setMessages(messages);
    }

    switch (row.change) {
    case PendingChange::star:
        store.actionEngine().toggleStar(id);
        break;
    case PendingChange::read:
    case PendingChange::unread:
        store.actionEngine().toggleRead(id);
        break;
    case PendingChange::trash:
        store.actionEngine().userDelete({id});
        break;
    }
    ASSERT_EQ(store.actionEngine().pendingMutations().size(), 1);
    const auto expectChosen = [&](const char *when) {
        const std::optional<MailMessage> message = store.message(id);
        ASSERT_TRUE(message.has_value()) << when;
        EXPECT_EQ(message->starred, row.change == PendingChange::star) << when;
        EXPECT_EQ(message->unread, row.change != PendingChange::read) << when;
        EXPECT_EQ(message->folder, row.change == PendingChange::trash ? MailFolder::trash : MailFolder::archive) << when;
    };
    expectChosen("before the fetch");

    // Known to the store as after a restart, with no mod-sequence: the fetch reads every flag
    // beyond the window again, the server's older one of this message among them.
    store.syncEngine().forgetFolderModSeqs(account.id);
    if (path == MergePath::folderFetch)
        syncArchive();
    else
        syncWholeAccount();
    EXPECT_EQ(store.actionEngine().pendingMutations().size(), 1) << "the replay was held back";
    expectChosen("after the fetch");

    ASSERT_NO_FATAL_FAILURE(flushJournal(store));
    EXPECT_THAT(store.actionEngine().pendingMutations(), IsEmpty());
    const QMap<quint32, QStringList> onServer = servers().flags(user, archiveBox);
    if (row.change == PendingChange::trash) {
        EXPECT_FALSE(onServer.contains(uid));
        EXPECT_EQ(servers().flags(user, QStringLiteral("Trash")).size(), 1);
        return;
    }
    EXPECT_EQ(onServer.value(uid).contains(QStringLiteral("\\Flagged")), row.change == PendingChange::star);
    EXPECT_EQ(onServer.value(uid).contains(QStringLiteral("\\Seen")), row.change == PendingChange::read);
    syncArchive();
    expectChosen("after the replay and the next fetch");
}

const PendingChangeCase pendingChangeCases[] = {
    {"StarInside", PendingChange::star, false},     {"StarBeyond", PendingChange::star, true},
    {"ReadInside", PendingChange::read, false},     {"ReadBeyond", PendingChange::read, true},
    {"UnreadInside", PendingChange::unread, false}, {"UnreadBeyond", PendingChange::unread, true},
    {"TrashInside", PendingChange::trash, false},   {"TrashBeyond", PendingChange::trash, true},
};

std::string pendingChangeCaseName(const testing::TestParamInfo<std::tuple<PendingChangeCase, MergePath, bool>> &info)
{
    const PendingChangeCase &row = std::get<0>(info.param);
    return std::string(row.name) + (std::get<1>(info.param) == MergePath::folderFetch ? "_FolderFetch" : "_AccountSync")
        + (std::get<2>(info.param) ? "_LargeCache" : "_SmallCache");
}

INSTANTIATE_TEST_SUITE_P(Changes, PendingChangeOverAFetch,
                         testing::Combine(testing::ValuesIn(pendingChangeCases),
                                          testing::Values(MergePath::folderFetch, MergePath::accountSync), testing::Bool()),
                         pendingChangeCaseName);

// Accounts that fail to sign in beside accounts that sync: the failed accounts' saved mail stays
// exactly as it was, message for message and in its order, also where its dates equal those of
// other accounts' mail (where a merge of it would move it behind them), with a small cache and a
// large one.
class FailedAccountsBesideSyncingOnes : public MailStoreSyncIntegration, public testing::WithParamInterface<bool> {};

TEST_P(FailedAccountsBesideSyncingOnes, KeepTheirSavedMailExactlyAsShown)
{
    signIn(user.password);
    const TestUser secondUser = servers().createUser();
    const MailAccount cy = MailAccount::make({.id = QUuid::createUuid(), .email = secondUser.address,
                                              .displayName = QStringLiteral("Cy"), .provider = MailProvider::custom,
                                              .imapHost = servers().host, .imapPort = servers().imaps});
    const auto failing = [](const QString &name) {
        return MailAccount::make({.id = QUuid::createUuid(), .email = name.toLower() + QStringLiteral("@example.org"),
                                  .displayName = name, .provider = MailProvider::custom,
                                  .imapHost = servers().host, .imapPort = servers().imaps});
    };
    // Fay and Hal have no password saved; Gil's is refused by the server.
    const MailAccount fay = failing(QStringLiteral("Fay"));
    const MailAccount gil = failing(QStringLiteral("Gil"));
    const MailAccount hal = failing(QStringLiteral("Hal"));
    const QList<MailAccount> accounts{account, fay, gil, cy, hal};
    store.setAccounts(accounts);
    ASSERT_FALSE(AccountStore::setPassword(user.password, account, accounts).has_value());
    ASSERT_FALSE(AccountStore::setPassword(secondUser.password, cy, accounts).has_value());
    ASSERT_FALSE(AccountStore::setPassword(QStringLiteral("not the password"), gil, accounts).has_value());
    const quint32 adaNews = servers().deliver(user, plainMessage("Ada news"));
    const quint32 cyNews = servers().deliver(secondUser, plainMessage("Cy news"));

    // Per date and folder one message of each failed account, the last account first: the order a
    // merge of saved mail behind the other accounts' mail of the same date would not keep.
    QList<MailMessage> cached;
    for (int step = 0; step < 4; ++step) {
        for (const MailFolder folder : {MailFolder::inbox, MailFolder::sent, MailFolder::archive}) {
            for (const MailAccount *owner : {&hal, &gil, &fay}) {
                MailMessage saved;
                saved.id = StoredMessageRef::makeId(owner->id, folder, quint32(10 + step));
                saved.accountId = owner->id;
                saved.folder = folder;
                saved.subject = owner->displayName + QStringLiteral(" saved %1").arg(step);
                saved.date = Date::fromReferenceSeconds(700000000.0 - 3600 * step);
                saved.unread = step % 2 == 0;
                saved.starred = step == 1;
                cached.append(saved);
            }
        }
    }
    // The large cache is older mail of accounts that are not synced, each within what the trim
    // keeps (the trim orders what it keeps by account).
    for (int other = 0; GetParam() && other < 12; ++other)
        addMailOfAnotherAccount(cached, 450);
    FetchMerge::sortNewestFirst(cached);
    store.setMessages(cached);
    const auto savedMailOfFailed = [&] {
        QList<MailMessage> kept;
        for (const MailMessage &message : store.messages()) {
            if (message.accountId == fay.id || message.accountId == gil.id || message.accountId == hal.id)
                kept.append(message);
        }
        return kept;
    };
    const QList<MailMessage> before = savedMailOfFailed();
    ASSERT_EQ(before.size(), 36);

    sync();
    sync();

    const QList<MailMessage> after = savedMailOfFailed();
    EXPECT_EQ(idsOf(after), idsOf(before));
    EXPECT_TRUE(after == before);
    // The accounts that sign in get their server mail beside it.
    EXPECT_TRUE(store.message(idOf(adaNews)).has_value());
    EXPECT_TRUE(store.message(StoredMessageRef::makeId(cy.id, MailFolder::inbox, cyNews)).has_value());
    ASSERT_TRUE(store.errorMessage().has_value());
    for (const QString &name : {QStringLiteral("Fay: "), QStringLiteral("Gil: "), QStringLiteral("Hal: ")})
        EXPECT_TRUE(store.errorMessage()->contains(name)) << store.errorMessage()->toStdString();
    EXPECT_FALSE(store.errorMessage()->contains(QStringLiteral("Ada: ")));
    EXPECT_FALSE(store.errorMessage()->contains(QStringLiteral("Cy: ")));
}

INSTANTIATE_TEST_SUITE_P(CacheSizes, FailedAccountsBesideSyncingOnes, testing::Bool(),
                         [](const testing::TestParamInfo<bool> &info) {
                             return info.param ? std::string("LargeCache") : std::string("SmallCache");
                         });

TEST_F(MailStoreSyncIntegration, AWrongPasswordGivesOneTryAndItsBannerLine)
{
    signIn(QStringLiteral("not the password"));
    servers().deliver(user, plainMessage("Unreachable"));
    // The clock never moves: a second try would wait forever.
    TestClock clock;
    Clock::setShared(&clock);
    sync();
    Clock::setShared(nullptr);

    const QString sentence =
        MailClientError::authenticationFailed(MailProvider::custom, MailAuthMethod::appPassword).errorDescription();
    EXPECT_EQ(store.errorMessage(), QStringLiteral("Ada: ") + sentence);
    EXPECT_THAT(inboxIds(), IsEmpty());
}

} // namespace mail_store_sync_integration_test
