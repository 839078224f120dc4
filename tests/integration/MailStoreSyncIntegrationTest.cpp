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
    const QUuid elsewhere = QUuid::createUuid();
    for (int uid = 1; uid <= 6000; ++uid) {
        MailMessage old;
        old.id = StoredMessageRef::makeId(elsewhere, MailFolder::inbox, quint32(uid));
        old.accountId = elsewhere;
        old.subject = QStringLiteral("Old %1").arg(uid);
        old.date = Date::fromReferenceSeconds(100000.0 - uid);
        messages.append(old);
    }
    FetchMerge::sortNewestFirst(messages);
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
class CacheGatheredDuringAChange : public MailStoreSyncIntegration, public testing::WithParamInterface<int> {
protected:
    // The sync of one folder as a sync pass runs it: fetch, then merge.
    void syncArchive()
    {
        bool done = false;
        [](MailStore &s, MailAccount a, bool &flag) -> QCoro::Task<void> {
            const MailFetchScope scope = MailFetchScope::folder(MailFolder::archive);
            const SyncEngine::AccountMailResult result = co_await s.syncEngine().fetchMail(a, scope);
            s.syncEngine().applyScopedFetch(a.id, FetchMerge::folders(scope), result.messages, result.validityUpdates,
                                            result.uidWindows, result.startedAt);
            flag = true;
        }(store, account, done);
        ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 60000));
    }
};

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
    const QUuid elsewhere = QUuid::createUuid();
    for (int uid = 1; uid <= 6000; ++uid) {
        MailMessage old;
        old.id = StoredMessageRef::makeId(elsewhere, MailFolder::inbox, quint32(uid));
        old.accountId = elsewhere;
        old.subject = QStringLiteral("Old %1").arg(uid);
        old.date = Date::fromReferenceSeconds(100000.0 - uid);
        messages.append(old);
    }
    FetchMerge::sortNewestFirst(messages);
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
