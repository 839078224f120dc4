// The hover actions of a list row, each onto the operation that carries it.
#include "ActionStore.h"
#include "MailActionsFixture.h"
#include "services/actions/ActionEngine.h"

#include "services/features/FeatureEngine.h"

#include <gmock/gmock.h>

namespace mail_store_quick_actions_test {

using namespace tavix;
using namespace tavix::test;
using testing::ElementsAre;

namespace {

// Presses the quick actions of a list row and checks what they leave in the messages, the
// follow-ups, the journal of server changes and the toast. Snooze, follow-up, star and read run on
// a small store with a fixed time. Archive and delete use a second fixture with rows in several
// folders: a test selects rows, presses on one, compares the outcome and, where the toast offers
// Undo, takes it and expects the row back and the journal empty.
class MailStoreQuickActions : public ActionStoreTest {
protected:
    void SetUp() override
    {
        ActionStoreTest::SetUp();
        // Set before any action, as the due times are counted from it. The clocks go forward in
        // this night, so adding 24 hours would not give the same hour of the morning.
        now = springForwardEve;
        store.setMessages({mail(1), mail(2)});
    }
};

} // namespace

TEST_F(MailStoreQuickActions, SnoozeAndFollowUpAlwaysUseTomorrowMorning)
{
    store.featureEngine().performQuickAction(QuickAction::snooze, store.messages().first());
    EXPECT_EQ(current(actionId(1)).snoozeUntil, springForwardMorning);

    store.featureEngine().performQuickAction(QuickAction::followUp, store.messages().last());
    ASSERT_EQ(store.followUps().size(), 1);
    EXPECT_EQ(store.followUps().first().messageId, actionId(2));
    EXPECT_EQ(store.followUps().first().dueDate, springForwardMorning);
}

TEST_F(MailStoreQuickActions, StarAndReadToggleAndReachTheJournal)
{
    store.featureEngine().performQuickAction(QuickAction::star, store.messages().first());
    // The row is read again after the star, so the second action gets the message as the first
    // left it.
    store.featureEngine().performQuickAction(QuickAction::toggleRead, store.messages().first());
    EXPECT_TRUE(current(actionId(1)).starred);
    EXPECT_FALSE(current(actionId(1)).unread);
    EXPECT_THAT(journalShape(store.actionEngine().pendingMutations()),
                ElementsAre(std::pair<QString, MailMutationKind>(actionId(1), MailMutationKind::Flagged{true}),
                            std::pair<QString, MailMutationKind>(actionId(1), MailMutationKind::Seen{true})));
}

// Archive and delete from a row's hover strip go through the user operations, so they carry the
// same toast and Undo, and they act on the row's message even when it sits in a wider selection.
namespace {

using QuickMove = MailMutationKind::Move;
using QuickDelete = MailMutationKind::Delete;

// Not an id of the form serverId builds: deleting this row puts nothing in the journal.
const QString quickCopyId = QStringLiteral("mindful-0B7E5C2A-91D4-4F0B-8C1E-7A3D2B6E9F10");
const QUuid quickPop3Account = QUuid::fromString(QStringLiteral("7D8E9F0A-1B2C-4D3E-8F4A-5B6C7D8E9F0A"));

class MailStoreQuickMoves : public MailActionsTest {
protected:
    void SetUp() override
    {
        MailActionsTest::SetUp();
        store.setMessages({actionMail(serverId(1)), actionMail(serverId(2)), actionMail(serverId(3, MailFolder::trash)),
                           actionMail(serverId(4, MailFolder::drafts)), actionMail(quickCopyId)});
    }
    // The id must be in the store, since the lookup's result is dereferenced; the test for a
    // vanished row calls the engine directly with a copy instead.
    void press(QuickAction action, const QString &id)
    {
        store.featureEngine().performQuickAction(action, *store.message(id));
    }
};

struct QuickDeleteCase {
    const char *name;
    QString row;
    std::optional<MailFolder> after; // absent: the message is gone
    // Empty when the delete asks nothing of the server.
    QList<std::pair<QString, MailMutationKind>> journal;
    std::optional<QString> toast;
    bool undo;
};

// WithParamInterface adds just the parameter; TestWithParam would bring in testing::Test a second
// time beside the fixture's.
class MailStoreQuickDelete : public MailStoreQuickMoves, public testing::WithParamInterface<QuickDeleteCase> {};

} // namespace

TEST_F(MailStoreQuickMoves, ArchiveTakesOnlyTheRowOutOfASelectionAndUndoBringsItBack)
{
    store.setMultiSelectedIds({serverId(1), serverId(2)});
    press(QuickAction::archive, serverId(1));

    EXPECT_EQ(folderOf(serverId(1)), MailFolder::archive);
    EXPECT_EQ(folderOf(serverId(2)), MailFolder::inbox);
    // The other selected row stays where it is, yet the selection as a whole is dropped.
    EXPECT_THAT(store.multiSelectedIds(), testing::IsEmpty());
    EXPECT_THAT(journal(), ElementsAre(std::pair(serverId(1), MailMutationKind(QuickMove{MailFolder::archive}))));
    EXPECT_EQ(toastText(), QStringLiteral("Archived"));
    ASSERT_TRUE(toastOffersUndo());

    ToastCenter::shared().performAction();
    EXPECT_EQ(folderOf(serverId(1)), MailFolder::inbox);
    // Undo withdraws the queued move; it does not queue a second move back to the inbox.
    EXPECT_THAT(store.actionEngine().pendingMutations(), testing::IsEmpty());
}

TEST_P(MailStoreQuickDelete, TreatsTheRowByWhereItLies)
{
    const QuickDeleteCase &c = GetParam();
    store.setMultiSelectedIds({c.row, serverId(2)});
    press(QuickAction::deleteMessage, c.row);

    // A row that is gone becomes an empty folder value, so one comparison covers both moved and
    // removed rows.
    const std::optional<MailMessage> row = store.message(c.row);
    EXPECT_EQ(row ? std::optional(row->folder) : std::nullopt, c.after);
    EXPECT_EQ(folderOf(serverId(2)), MailFolder::inbox);
    EXPECT_THAT(store.multiSelectedIds(), testing::IsEmpty());
    EXPECT_EQ(journal(), c.journal);
    EXPECT_EQ(toastText(), c.toast);
    EXPECT_EQ(toastOffersUndo(), c.undo);
    if (!c.undo)
        return;

    ToastCenter::shared().performAction();
    // The inbox is fixed here because the one case with Undo starts there; a case that starts
    // elsewhere would need its own folder.
    EXPECT_EQ(folderOf(c.row), MailFolder::inbox);
    EXPECT_FALSE(store.message(c.row)->trashedAt);
    EXPECT_THAT(store.actionEngine().pendingMutations(), testing::IsEmpty());
}

// The Trash row is gone from the store, with one delete in the journal and no toast. The inbox row
// changes folder and queues a move instead, which is what can be undone.
INSTANTIATE_TEST_SUITE_P(
    Rows, MailStoreQuickDelete,
    testing::Values(QuickDeleteCase{"InboxGoesToTrash", serverId(1), MailFolder::trash,
                                    {{serverId(1), QuickMove{MailFolder::trash}}}, QStringLiteral("Moved to Trash"), true},
                    QuickDeleteCase{"TrashIsDeletedForGood", serverId(3, MailFolder::trash), std::nullopt,
                                    {{serverId(3, MailFolder::trash), QuickDelete{true}}}, std::nullopt, false},
                    QuickDeleteCase{"DraftIsDiscarded", serverId(4, MailFolder::drafts), std::nullopt,
                                    {{serverId(4, MailFolder::drafts), QuickDelete{true}}},
                                    QStringLiteral("Draft discarded"), false},
                    QuickDeleteCase{"DavivovCopyIsRemoved", quickCopyId, std::nullopt, {},
                                    QStringLiteral("Removed from Davivov"), false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(MailStoreQuickMoves, ARowWhoseMessageHasLeftTheCacheChangesNothing)
{
    // A copy from before the row left the store. Its id no longer leads to a message, so neither
    // action may touch the one that remains.
    const MailMessage stale = *store.message(serverId(1));
    store.setMessages({actionMail(serverId(2))});
    store.featureEngine().performQuickAction(QuickAction::archive, stale);
    store.featureEngine().performQuickAction(QuickAction::deleteMessage, stale);

    ASSERT_EQ(store.messages().size(), 1);
    EXPECT_EQ(folderOf(serverId(2)), MailFolder::inbox);
    EXPECT_THAT(store.actionEngine().pendingMutations(), testing::IsEmpty());
    EXPECT_FALSE(toastText());
}

TEST_F(MailStoreQuickMoves, OnAPOP3AccountTheMoveStaysLocalWithTheBanner)
{
    // The first account keeps the default protocol, so the banner has to name the account of the
    // pressed row and not just any.
    store.setAccounts({MailAccount::make({.id = actionsAccount, .email = QStringLiteral("ada@example.org"),
                                          .displayName = QStringLiteral("Ada")}),
                       MailAccount::make({.id = quickPop3Account, .email = QStringLiteral("bo@example.org"),
                                          .displayName = QStringLiteral("Bo"),
                                          .incomingProtocol = MailIncomingProtocol::pop3})});
    const QString archived = StoredMessageRef::makeId(quickPop3Account, MailFolder::inbox, 8);
    const QString deleted = StoredMessageRef::makeId(quickPop3Account, MailFolder::inbox, 9);
    QList<MailMessage> messages = store.messages();
    // The account inside the id and the message's own field are kept the same.
    for (const QString &id : {archived, deleted})
        messages.append(actionMail(id, [](MailMessage &m) { m.accountId = quickPop3Account; }));
    store.setMessages(messages);

    press(QuickAction::archive, archived);
    EXPECT_EQ(folderOf(archived), MailFolder::archive);
    EXPECT_EQ(toastText(), QStringLiteral("Archived"));
    press(QuickAction::deleteMessage, deleted);
    EXPECT_EQ(folderOf(deleted), MailFolder::trash);
    EXPECT_EQ(toastText(), QStringLiteral("Moved to Trash"));

    // Both folders changed in the store, but neither move is queued for the server.
    EXPECT_THAT(store.actionEngine().pendingMutations(), testing::IsEmpty());
    EXPECT_EQ(store.errorMessage(),
              QStringLiteral("Bo keeps mail on this computer only. Archive and Trash are not saved to the server."));
}

} // namespace mail_store_quick_actions_test
