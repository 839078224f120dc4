/*
 * Checks the message list's density switch and which messages a bulk action works on, using the
 * store and helpers of ActionStoreTest. The action engine reads the selection from the store when
 * it is called, so each test sets the selection first and then looks at the folders.
 */
#include "ActionStore.h"

#include "services/actions/ActionEngine.h"
#include "services/store/MailStore.h"

#include <gtest/gtest.h>

namespace mail_store_message_list_test {

using namespace tavix;
using namespace tavix::test;

namespace {

class MailStoreMessageListTest : public ActionStoreTest {};

} // namespace

TEST_F(MailStoreMessageListTest, TheDensitySwitchFlipsBothWays)
{
    store.setListDensity(MessageListDensity::comfortable);
    store.toggleListDensity();
    EXPECT_EQ(store.listDensity(), MessageListDensity::compact);
    store.toggleListDensity();
    EXPECT_EQ(store.listDensity(), MessageListDensity::comfortable);
}

TEST_F(MailStoreMessageListTest, BulkActionsTakeTheMultiSelectionElseTheOpenMessage)
{
    store.setMessages({mail(1), mail(2), mail(3), mail(4)});
    // Message 4 is open but not among the chosen ones, so it must stay in the inbox.
    store.setSelectedMessageId(actionId(4));
    store.setMultiSelectedIds({actionId(1), actionId(2)});
    store.actionEngine().bulkArchive();
    EXPECT_EQ(current(actionId(1)).folder, MailFolder::archive);
    EXPECT_EQ(current(actionId(2)).folder, MailFolder::archive);
    EXPECT_EQ(current(actionId(4)).folder, MailFolder::inbox);

    // With the multi-selection emptied, the action falls back to the open message.
    store.setMultiSelectedIds({});
    store.setSelectedMessageId(actionId(3));
    store.actionEngine().bulkDelete();
    EXPECT_EQ(current(actionId(3)).folder, MailFolder::trash);
    EXPECT_EQ(current(actionId(4)).folder, MailFolder::inbox);
}

} // namespace mail_store_message_list_test
