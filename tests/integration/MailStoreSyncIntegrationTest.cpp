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
