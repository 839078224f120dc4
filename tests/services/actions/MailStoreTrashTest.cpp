// Trash retention: moving to Trash, deleting for good, stamping and purging on the test clock.
#include "MailActionsFixture.h"

#include "core/store/AttachmentStore.h"
#include "services/actions/ActionEngine.h"

#include <gmock/gmock.h>

namespace mail_store_trash_test {

using namespace tavix;
using namespace tavix::test;
using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::IsEmpty;

namespace {

using Move = MailMutationKind::Move;
using Delete = MailMutationKind::Delete;

const QString lastPurgeKey = QStringLiteral("tavixmail.trashLastPurge");

MailMessage trashed(qint64 uid, std::optional<double> secondsAgo)
{
    return actionMail(serverId(uid, MailFolder::trash), [secondsAgo](MailMessage &m) {
        if (secondsAgo)
            m.trashedAt = actionsNow.addingSeconds(-*secondsAgo);
    });
}

class MailStoreTrash : public MailActionsTest {
protected:
    void SetUp() override
    {
        MailActionsTest::SetUp();
        UserDefaults::standard().remove(lastPurgeKey);
        store.setTrashRetention(TrashRetentionPolicy::days30);
    }
};

struct PurgeCase {
    const char *name;
    TrashRetentionPolicy policy;
    std::optional<double> trashedSecondsAgo;
    bool purged;
};

class MailStoreTrashPurge : public MailStoreTrash, public testing::WithParamInterface<PurgeCase> {};

TEST_P(MailStoreTrashPurge, DeletesOnlyWhatIsStrictlyOlderThanTheAgeLimit)
{
    const PurgeCase &c = GetParam();
    store.setTrashRetention(TrashRetentionPolicy::never);
    store.setMessages({trashed(1, c.trashedSecondsAgo), actionMail(serverId(2))});
    store.setTrashRetention(c.policy); // a new policy purges at once

    EXPECT_EQ(!store.message(serverId(1, MailFolder::trash)).has_value(), c.purged);
    EXPECT_TRUE(store.message(serverId(2)));
    if (c.purged) {
        EXPECT_THAT(journal(), ElementsAre(std::pair(serverId(1, MailFolder::trash), MailMutationKind(Delete{true}))));
        EXPECT_EQ(UserDefaults::standard().object(lastPurgeKey).toDouble(), actionsNow.unixSeconds());
    } else {
        EXPECT_THAT(store.actionEngine().pendingMutations(), IsEmpty());
        EXPECT_FALSE(UserDefaults::standard().object(lastPurgeKey).isValid());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Policies, MailStoreTrashPurge,
    testing::Values(PurgeCase{"ExactlyFortyEightHoursStays", TrashRetentionPolicy::hours48, 172800, false},
                    PurgeCase{"AMomentLongerGoes", TrashRetentionPolicy::hours48, 172800.5, true},
                    PurgeCase{"SevenDaysKeepsTwoDays", TrashRetentionPolicy::days7, 172801, false},
                    PurgeCase{"ThirtyDaysPassed", TrashRetentionPolicy::days30, 2592001, true},
                    PurgeCase{"NeverKeepsAYear", TrashRetentionPolicy::never, 31536000, false},
                    PurgeCase{"WithoutATrashTimeNothingGoes", TrashRetentionPolicy::hours48, std::nullopt, false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(MailStoreTrash, APurgedMessageLeavesTheSelectionAndTheReadingPane)
{
    store.setMessages({trashed(1, 3000000), trashed(2, 10), actionMail(serverId(3))});
    store.setMultiSelectedIds({serverId(1, MailFolder::trash), serverId(3)});
    store.setSelectedMessageId(serverId(1, MailFolder::trash));
    store.setClusterExpandedMessageId(serverId(1, MailFolder::trash));
    store.actionEngine().purgeExpiredTrash(actionsNow);

    EXPECT_FALSE(store.message(serverId(1, MailFolder::trash)));
    EXPECT_EQ(store.multiSelectedIds(), QSet<QString>{serverId(3)});
    EXPECT_FALSE(store.selectedMessageId());
    EXPECT_FALSE(store.clusterExpandedMessageId());
}

TEST_F(MailStoreTrash, StampingGivesTrashMailWithoutATimeTheCurrentTimeEvenUnderNever)
{
    store.setTrashRetention(TrashRetentionPolicy::never);
    store.setMessages({trashed(1, std::nullopt), trashed(2, 50), actionMail(serverId(3))});
    store.actionEngine().migrateTrashTimestampsIfNeeded();
    EXPECT_EQ(store.message(serverId(1, MailFolder::trash))->trashedAt, actionsNow);
    EXPECT_EQ(store.message(serverId(2, MailFolder::trash))->trashedAt, actionsNow.addingSeconds(-50));
    EXPECT_FALSE(store.message(serverId(3))->trashedAt);

    // Just stamped, so a full age limit lies ahead even under the shortest policy.
    store.setTrashRetention(TrashRetentionPolicy::hours48);
    EXPECT_TRUE(store.message(serverId(1, MailFolder::trash)));
}

TEST_F(MailStoreTrash, MovingOutOfTrashAndBackRestartsTheClock)
{
    store.setMessages({trashed(1, 100000)});
    const QString id = serverId(1, MailFolder::trash);
    store.actionEngine().moveMessageToFolder(id, MailFolder::inbox);
    EXPECT_FALSE(store.message(id)->trashedAt);
    store.actionEngine().moveMessageToTrash(id);
    EXPECT_EQ(store.message(id)->trashedAt, actionsNow);
    EXPECT_EQ(store.message(id)->folder, MailFolder::trash);
}

TEST_F(MailStoreTrash, PermanentDeletionRemovesFilesAndQueuesEvenForAnUncachedId)
{
    MailAttachment attachment;
    attachment.id = QStringLiteral("att-1");
    attachment.filename = QStringLiteral("a.txt");
    MailMessage withFile = actionMail(serverId(1), [&](MailMessage &m) { m.attachments = {attachment}; });
    store.setMessages({withFile});
    AttachmentStore::save(withFile.id, attachment, "bytes");
    ASSERT_TRUE(AttachmentStore::fileExists(withFile.id, attachment.id));

    store.actionEngine().permanentlyDeleteMessage(withFile.id);
    store.actionEngine().permanentlyDeleteMessage(serverId(8));
    EXPECT_FALSE(AttachmentStore::fileExists(withFile.id, attachment.id));
    EXPECT_THAT(store.messages(), IsEmpty());
    EXPECT_THAT(journal(), ElementsAre(std::pair(serverId(1), MailMutationKind(Delete{true})),
                                       std::pair(serverId(8), MailMutationKind(Delete{true}))));
}

TEST_F(MailStoreTrash, TrashingOrDeletingACopyOnlyRemovesTheCopy)
{
    const QString copy = QStringLiteral("mindful-0B8E5C4A-1111-4222-8333-444455556666");
    store.setMessages({actionMail(serverId(1)), actionMail(copy, [](MailMessage &m) { m.sourceMessageId = serverId(1); })});
    store.actionEngine().moveMessageToTrash(copy);
    EXPECT_FALSE(store.message(copy));
    store.setMessages({actionMail(serverId(1)), actionMail(copy)});
    store.actionEngine().permanentlyDeleteMessage(copy);
    EXPECT_FALSE(store.message(copy));
    EXPECT_TRUE(store.message(serverId(1))); // the original has an id of its own
    EXPECT_THAT(store.actionEngine().pendingMutations(), IsEmpty());
}

TEST_F(MailStoreTrash, OneHourlyLoopPurgesAfterItsFirstHourAndSurvivesAPolicyChange)
{
    store.setAccounts({}); // nothing journaled, so the loops are the only sleepers
    store.setTrashRetention(TrashRetentionPolicy::hours48);
    store.setMessages({trashed(1, 172000)});
    store.actionEngine().startTrashMaintenance();
    store.actionEngine().startTrashMaintenance(); // replaces the first loop
    ASSERT_EQ(clock.sleepers(), 2);

    wallNow = actionsNow.addingSeconds(3600);
    clock.advance(59min);
    QCoreApplication::processEvents();
    EXPECT_TRUE(store.message(serverId(1, MailFolder::trash)));
    clock.advance(1min);
    QCoreApplication::processEvents();
    EXPECT_FALSE(store.message(serverId(1, MailFolder::trash)));
    EXPECT_EQ(clock.sleepers(), 1);

    store.setTrashRetention(TrashRetentionPolicy::never);
    clock.advance(1h);
    QCoreApplication::processEvents();
    EXPECT_EQ(clock.sleepers(), 1);
}

} // namespace

} // namespace mail_store_trash_test
