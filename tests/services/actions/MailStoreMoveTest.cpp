// Archiving, moving, deleting and bucket filing: the local change, the journal entry, the
// selection and the toast, for single messages and for selections in one change of the array.
#include "MailActionsFixture.h"
#include "MessageIds.h"

#include "services/actions/ActionEngine.h"
#include "services/base/FeatureSettings.h"

#include <gmock/gmock.h>

#include <QSignalSpy>

namespace mail_store_move_test {

using namespace tavix;
using namespace tavix::test;
using testing::ElementsAre;
using testing::IsEmpty;

namespace {

using Move = MailMutationKind::Move;
using Delete = MailMutationKind::Delete;
using Flagged = MailMutationKind::Flagged;

const QUuid bucket = QUuid::fromString(QStringLiteral("11111111-2222-4333-8444-555555555555"));
const QString copyId = QStringLiteral("mindful-6A0C1D6E-2E58-4A39-9F2E-36A1D4C1B7A0");
const QString inTrash = serverId(4, MailFolder::trash);
const QString draft = serverId(5, MailFolder::drafts);

class MailStoreMove : public MailActionsTest {
protected:
    void SetUp() override
    {
        MailActionsTest::SetUp();
        UserDefaults::standard().remove(QStringLiteral("tavixmail.autoArchiveOnOpen"));
        const auto filed = [](MailMessage &m) { m.bucketSubId = bucket; };
        store.setMessages({
            actionMail(serverId(1), filed),
            actionMail(serverId(2), filed),
            actionMail(serverId(3)),
            actionMail(inTrash, [](MailMessage &m) { m.trashedAt = actionsNow.addingSeconds(-60); }),
            actionMail(draft),
            actionMail(copyId, filed),
        });
    }
};

struct MoveCase {
    const char *name;
    MailFolder from;
    MailFolder to;
    bool keepsBucket;
};

class MailStoreMoveTarget : public MailStoreMove, public testing::WithParamInterface<MoveCase> {};

TEST_P(MailStoreMoveTarget, ChangesFolderBucketAndTrashTimeAndQueuesTheMove)
{
    const MoveCase &c = GetParam();
    const QString id = serverId(7, c.from);
    store.setMessages({actionMail(id, [](MailMessage &m) {
        m.bucketSubId = bucket;
        m.trashedAt = actionsNow.addingSeconds(-5);
    })});
    store.actionEngine().moveMessageToFolder(id, c.to);

    const MailMessage moved = *store.message(id);
    EXPECT_EQ(moved.folder, c.to);
    EXPECT_EQ(moved.bucketSubId.has_value(), c.keepsBucket);
    EXPECT_FALSE(moved.trashedAt.has_value()); // every move out of Trash stops the clock
    EXPECT_THAT(journal(), ElementsAre(std::pair(id, MailMutationKind(Move{c.to}))));
    EXPECT_FALSE(toastText()); // single-message operations show nothing
}

INSTANTIATE_TEST_SUITE_P(Folders, MailStoreMoveTarget,
                         testing::Values(MoveCase{"InboxToArchive", MailFolder::inbox, MailFolder::archive, false},
                                         MoveCase{"ArchiveToInbox", MailFolder::archive, MailFolder::inbox, true},
                                         MoveCase{"TrashToInbox", MailFolder::trash, MailFolder::inbox, true},
                                         MoveCase{"TrashToSent", MailFolder::trash, MailFolder::sent, false},
                                         MoveCase{"InboxToDrafts", MailFolder::inbox, MailFolder::drafts, false}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(MailStoreMove, ABulkArchiveIsOneChangeOfTheMessagesAndOneUndo)
{
    QSignalSpy changes(&store, &MailStore::messagesChanged);
    store.setMultiSelectedIds({serverId(1), serverId(3)});
    store.actionEngine().userArchive({serverId(1), serverId(3), QStringLiteral("not-cached")});

    EXPECT_EQ(changes.size(), 1);
    EXPECT_EQ(folderOf(serverId(1)), MailFolder::archive);
    EXPECT_FALSE(store.message(serverId(1))->bucketSubId);
    EXPECT_THAT(journal(), ElementsAre(std::pair(serverId(1), MailMutationKind(Move{MailFolder::archive})),
                                       std::pair(serverId(3), MailMutationKind(Move{MailFolder::archive}))));
    EXPECT_THAT(store.multiSelectedIds(), IsEmpty());
    EXPECT_EQ(toastText(), QStringLiteral("Archived 2 messages"));

    ToastCenter::shared().performAction();
    EXPECT_EQ(folderOf(serverId(1)), MailFolder::inbox);
    EXPECT_EQ(store.message(serverId(1))->bucketSubId, bucket);
    EXPECT_THAT(store.actionEngine().pendingMutations(), IsEmpty()); // withdrawn before the server saw them
}

TEST_F(MailStoreMove, ArchivingTheOpenMessageClosesItOnlyWhenTheListNoLongerShowsIt)
{
    store.setSelectedMessageId(serverId(1));
    store.setClusterExpandedMessageId(serverId(1));
    store.actionEngine().archiveMessage(serverId(1));
    EXPECT_FALSE(store.selectedMessageId());
    EXPECT_FALSE(store.clusterExpandedMessageId());

    store.setSpecialView(TavixSpecialView::allMail); // All Mail still lists an archived message
    store.setSelectedMessageId(serverId(3));
    store.actionEngine().archiveMessage(serverId(3));
    EXPECT_EQ(store.selectedMessageId(), serverId(3));
}

TEST_F(MailStoreMove, MovingOnlyMessagesAlreadyThereDoesNothingAtAll)
{
    store.setMultiSelectedIds({serverId(1)});
    store.actionEngine().userMoveToFolder({serverId(1), serverId(2), copyId}, MailFolder::inbox);
    EXPECT_EQ(store.multiSelectedIds(), QSet<QString>{serverId(1)});
    EXPECT_FALSE(toastText());
    EXPECT_THAT(store.actionEngine().pendingMutations(), IsEmpty());

    store.actionEngine().userMoveToFolder({inTrash, serverId(1)}, MailFolder::inbox);
    EXPECT_EQ(toastText(), QStringLiteral("Moved to Inbox"));
    EXPECT_THAT(journal(), ElementsAre(std::pair(inTrash, MailMutationKind(Move{MailFolder::inbox}))));
}

TEST_F(MailStoreMove, ADeleteOfACopyADraftAndAnInboxMessageTreatsEachItsOwnWay)
{
    store.actionEngine().userDelete({copyId, draft, serverId(3)});

    EXPECT_FALSE(store.message(copyId));
    EXPECT_FALSE(store.message(draft)); // a draft never goes to Trash
    EXPECT_EQ(folderOf(serverId(3)), MailFolder::trash);
    EXPECT_EQ(store.message(serverId(3))->trashedAt, actionsNow);
    EXPECT_THAT(journal(), ElementsAre(std::pair(draft, MailMutationKind(Delete{true})),
                                       std::pair(serverId(3), MailMutationKind(Move{MailFolder::trash}))));
    EXPECT_EQ(toastText(), QStringLiteral("Moved to Trash"));
    EXPECT_TRUE(toastOffersUndo());
}

TEST_F(MailStoreMove, DeletingFromTrashIsForGoodWithoutAToast)
{
    store.actionEngine().userDelete({inTrash});
    EXPECT_FALSE(store.message(inTrash));
    EXPECT_THAT(journal(), ElementsAre(std::pair(inTrash, MailMutationKind(Delete{true}))));
    EXPECT_FALSE(toastText());
}

TEST_F(MailStoreMove, DiscardingADraftOpensAnotherMessageOfItsConversation)
{
    QList<MailMessage> messages = store.messages();
    for (MailMessage &m : messages) {
        if (m.id == draft)
            m.inReplyTo = QStringLiteral("<lunch@example.org>");
        if (m.id == serverId(3))
            m.internetMessageId = QStringLiteral("<lunch@example.org>");
    }
    store.setMessages(messages);
    store.setSelectedMessageId(draft);
    store.actionEngine().deleteMessage(draft);
    EXPECT_EQ(store.selectedMessageId(), serverId(3));

    store.setSelectedMessageId(std::nullopt);
    store.setMessages({actionMail(serverId(6, MailFolder::drafts))});
    store.setSelectedMessageId(serverId(6, MailFolder::drafts));
    store.actionEngine().deleteMessage(serverId(6, MailFolder::drafts)); // a lone draft leaves nothing selected
    EXPECT_FALSE(store.selectedMessageId());
}

TEST_F(MailStoreMove, DavivovCopiesAreRemovedByArchiveAndIgnoredByOtherFolders)
{
    store.actionEngine().moveMessageToFolder(copyId, MailFolder::inbox);
    EXPECT_EQ(folderOf(copyId), MailFolder::mindful);
    store.actionEngine().moveMessageToFolder(copyId, MailFolder::starred);
    EXPECT_TRUE(store.message(copyId)->starred);
    EXPECT_EQ(folderOf(copyId), MailFolder::mindful);

    store.actionEngine().userArchive({copyId});
    EXPECT_FALSE(store.message(copyId));
    EXPECT_FALSE(toastText()); // the snapshot leaves copies out, so nothing to undo
    EXPECT_THAT(store.actionEngine().pendingMutations(), IsEmpty());
}

TEST_F(MailStoreMove, StarringThroughAMoveQueuesTheFlagAndKeepsTheFolder)
{
    store.actionEngine().moveMessageToFolder(serverId(3), MailFolder::starred);
    EXPECT_EQ(folderOf(serverId(3)), MailFolder::inbox);
    EXPECT_THAT(journal(), ElementsAre(std::pair(serverId(3), MailMutationKind(Flagged{true}))));
}

TEST_F(MailStoreMove, BucketFilingStaysLocalAndUndoPutsTheBucketBack)
{
    const QUuid other = QUuid::createUuid();
    store.actionEngine().userMoveToBucket({serverId(1), serverId(3)}, other);
    EXPECT_EQ(store.message(serverId(1))->bucketSubId, other);
    EXPECT_EQ(store.message(serverId(3))->bucketSubId, other);
    EXPECT_EQ(toastText(), QStringLiteral("Moved to bucket"));
    EXPECT_THAT(store.actionEngine().pendingMutations(), IsEmpty());

    ToastCenter::shared().performAction();
    EXPECT_EQ(store.message(serverId(1))->bucketSubId, bucket);
    EXPECT_FALSE(store.message(serverId(3))->bucketSubId);

    store.actionEngine().userMoveToBucket({serverId(1)}, std::nullopt);
    EXPECT_EQ(toastText(), QStringLiteral("Removed from bucket"));
}

TEST_F(MailStoreMove, TheSelectionEntryPointsActOnTheMultiSelectionOrTheOpenMessage)
{
    store.setSelectedMessageId(serverId(3));
    store.actionEngine().deleteSelectedOrMulti();
    EXPECT_EQ(folderOf(serverId(3)), MailFolder::trash);

    store.setMultiSelectedIds({serverId(1), serverId(2)});
    store.actionEngine().archiveSelectedOrMulti();
    EXPECT_EQ(folderOf(serverId(1)), MailFolder::archive);
    EXPECT_EQ(folderOf(serverId(2)), MailFolder::archive);
}

TEST_F(MailStoreMove, AutoArchiveTakesTheOpenedInboxMessageOnceTheUserMovesOn)
{
    FeatureSettings::setAutoArchiveOnOpen(true);
    store.setSelectedMessageId(serverId(1));
    store.setAutoArchiveCandidateId(serverId(1));
    store.setSelectedMessageId(serverId(1)); // landing on the candidate keeps it
    EXPECT_EQ(folderOf(serverId(1)), MailFolder::inbox);

    store.setSelectedMessageId(serverId(3));
    EXPECT_EQ(folderOf(serverId(1)), MailFolder::archive);
    EXPECT_EQ(toastText(), QStringLiteral("Archived"));
    EXPECT_FALSE(store.autoArchiveCandidateId());

    // Archived by hand meanwhile: moving on does nothing further.
    store.setAutoArchiveCandidateId(serverId(3));
    store.actionEngine().userMoveToFolder({serverId(3)}, MailFolder::sent);
    store.setSelectedMessageId(serverId(2));
    EXPECT_EQ(folderOf(serverId(3)), MailFolder::sent);

    FeatureSettings::setAutoArchiveOnOpen(false);
    store.setAutoArchiveCandidateId(serverId(2));
    store.setSelectedMessageId(std::nullopt);
    EXPECT_EQ(folderOf(serverId(2)), MailFolder::inbox);
    EXPECT_FALSE(store.autoArchiveCandidateId());
}

} // namespace

} // namespace mail_store_move_test
