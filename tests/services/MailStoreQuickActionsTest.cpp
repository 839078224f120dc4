// The hover actions of a list row, each onto the operation that carries it.
#include "ActionStore.h"

#include <gmock/gmock.h>

using namespace tavix;
using namespace tavix::test;
using testing::ElementsAre;

namespace {

class MailStoreQuickActions : public ActionStoreTest {
protected:
    void SetUp() override
    {
        ActionStoreTest::SetUp();
        now = springForwardEve;
        // Two messages let snooze act on the first and follow-up on the last, so neither action
        // can disturb what is checked for the other.
        store.setMessages({mail(1), mail(2)});
    }
};

} // namespace

TEST_F(MailStoreQuickActions, SnoozeAndFollowUpAlwaysUseTomorrowMorning)
{
    store.performQuickAction(QuickAction::snooze, store.messages().first());
    EXPECT_EQ(current(actionId(1)).snoozeUntil, springForwardMorning);

    store.performQuickAction(QuickAction::followUp, store.messages().last());
    ASSERT_EQ(store.followUps().size(), 1);
    EXPECT_EQ(store.followUps().first().messageId, actionId(2));
    EXPECT_EQ(store.followUps().first().dueDate, springForwardMorning);
}

// Expects the first message to start unstarred and unread, because both actions are toggles and
// the checks want the opposite state afterwards.
TEST_F(MailStoreQuickActions, StarAndReadToggleAndReachTheJournal)
{
    store.performQuickAction(QuickAction::star, store.messages().first());
    store.performQuickAction(QuickAction::toggleRead, store.messages().first());
    EXPECT_TRUE(current(actionId(1)).starred);
    EXPECT_FALSE(current(actionId(1)).unread);
    // ElementsAre fixes both number and order: two changes to one message stay two entries, the
    // star first. The journal records Seen, the inverse of the unread flag, so unread going to
    // false appears as Seen{true}.
    EXPECT_THAT(journalShape(store.pendingMutations()),
                ElementsAre(std::pair<QString, MailMutationKind>(actionId(1), MailMutationKind::Flagged{true}),
                            std::pair<QString, MailMutationKind>(actionId(1), MailMutationKind::Seen{true})));
}
