/*
 * Checks how MailStore gathers the messages of one conversation and which message it falls back to
 * from a draft. Messages belong together through shared Message-ID and In-Reply-To values within
 * an account; copies of one mail in several folders are merged into one, and the result is newest
 * first. A conversation is cached once it has been read, so the message it is first asked for can
 * affect later answers. Tests that need a different starting point therefore build a second store
 * from the same messages.
 */
#include "services/store/MailStore.h"

#include "ListMail.h"
#include "MessageIds.h"

#include <gmock/gmock.h>

namespace mail_store_conversations_test {

using namespace tavix;
using tavix::test::idsOf;
using testing::ElementsAre;

namespace {

const Date now = test::listNow;
const QUuid ada = test::adaAccount;
const QUuid bob = test::bobAccount;

// Rows name only what matters to them; the defaults fill the rest. `account` comes before
// `subject`, so a row that sets a subject must spell out the account too.
struct Mail {
    const char *id;
    MailFolder folder;
    double age;
    const char *messageId = nullptr;
    const char *inReplyTo = nullptr;
    QUuid account = ada;
    const char *subject = nullptr;
};

MailMessage make(const Mail &m)
{
    MailMessage message;
    message.id = QString::fromLatin1(m.id);
    message.accountId = m.account;
    message.folder = m.folder;
    message.fromEmail = QStringLiteral("ada@example.org");
    message.subject = m.subject ? QString::fromLatin1(m.subject) : QStringLiteral("Plans");
    message.date = now.addingSeconds(-m.age);
    message.unread = true;
    // Left unset when the row gives no id, so the plan rows really are messages without ids.
    if (m.messageId)
        message.internetMessageId = QString::fromLatin1(m.messageId);
    if (m.inReplyTo)
        message.inReplyTo = QString::fromLatin1(m.inReplyTo);
    return message;
}

QList<MailMessage> makeAll(std::initializer_list<Mail> mails)
{
    QList<MailMessage> messages;
    for (const Mail &m : mails)
        messages.append(make(m));
    return messages;
}

class MailStoreConversations : public testing::Test {
protected:
    void SetUp() override
    {
        // The archive copy of root has a leading space and capitals in its id, so ids must be
        // normalised before they can match. Among the plan rows the gaps are 0.5 and 0.8 seconds,
        // yet only the first pair counts as copies: what must agree is the second itself, not a
        // distance below one second.
        store.setMessages(makeAll({
            {"root", MailFolder::inbox, 100, "<r@x>"},
            {"root-archive", MailFolder::archive, 100, " <R@X>"},
            {"root-davivov", MailFolder::mindful, 100, "<r@x>"},
            {"reply", MailFolder::inbox, 50, "<p@x>", "<r@x>"},
            // Shares an id only with the reply, not with the root.
            {"late", MailFolder::inbox, 10, "<l@x>", "<p@x>"},
            {"reply-trash", MailFolder::trash, 40, "<t@x>", "<r@x>"},
            {"other-account", MailFolder::inbox, 30, "<o@x>", "<r@x>", bob},
            {"lonely", MailFolder::inbox, 5, "<z@x>"},
            // No ids: copies of one mail when sender, subject and second agree.
            {"plan-inbox", MailFolder::inbox, 1000.8, nullptr, nullptr, ada, "Re: Budget"},
            {"plan-archive", MailFolder::archive, 1000.3, nullptr, nullptr, ada, " re: BUDGET\n"},
            {"plan-next", MailFolder::inbox, 999.5, nullptr, nullptr, ada, "Re: Budget"},
        }));
    }

    // Uses the fixture's store, cache included, so the order of calls within a test matters. The
    // id must exist, as the lookup is dereferenced.
    QStringList conversationOf(const char *id)
    {
        return idsOf(store.threadMessages(*store.message(QString::fromLatin1(id))));
    }

    MailStore store{nullptr, [] { return now; }};
};

TEST_F(MailStoreConversations, MergesCopiesKeepingTheViewedOneNewestFirst)
{
    // Inbox outranks Archive, unless the Archive copy is the one being viewed. Trash, Davivov
    // and other accounts stay out.
    EXPECT_THAT(conversationOf("root"), ElementsAre("reply", "root"));
    // The first store has already cached this conversation as seen from the inbox copy. A fresh
    // one lets the archive copy be the starting point.
    MailStore fresh(nullptr, [] { return now; });
    fresh.setMessages(store.messages());
    EXPECT_THAT(idsOf(fresh.threadMessages(*fresh.message(QStringLiteral("root-archive")))),
                ElementsAre("reply", "root-archive"));
}

TEST_F(MailStoreConversations, ATrashedMessageSeesTheTrashedMembers)
{
    // Viewed from the trash, the trashed reply counts as a member, and at 40 seconds it is newer
    // than reply (50) and root (100). Seen from root it is left out.
    EXPECT_THAT(conversationOf("reply-trash"), ElementsAre("reply-trash", "reply", "root"));
}

TEST_F(MailStoreConversations, DavivovCopiesAndUnrelatedMailStandAlone)
{
    // It carries the same Message-ID as root, so the folder alone keeps it apart.
    EXPECT_THAT(conversationOf("root-davivov"), ElementsAre("root-davivov"));
    EXPECT_THAT(conversationOf("lonely"), ElementsAre("lonely"));
}

TEST_F(MailStoreConversations, WithoutIdsCopiesWithinOneSecondAreOneMail)
{
    // The inbox copy is merged away because the archive copy is the one being viewed. plan-next
    // falls in another second and stays a member of its own.
    EXPECT_THAT(conversationOf("plan-archive"), ElementsAre("plan-next", "plan-archive"));
}

TEST_F(MailStoreConversations, OneStepOnlyUnlessCachedFromAMemberThatLinks)
{
    // late shares <p@x> with reply but nothing with root. The search does not go on from reply to
    // root, so root is missing here.
    EXPECT_THAT(conversationOf("late"), ElementsAre("late", "reply"));

    MailStore viaReply(nullptr, [] { return now; });
    viaReply.setMessages(store.messages());
    // reply carries both <p@x> and <r@x> and so links to either side. This call must come before
    // the one for late, which then receives the cached three instead of its own two.
    EXPECT_THAT(idsOf(viaReply.threadMessages(*viaReply.message(QStringLiteral("reply")))),
                ElementsAre("late", "reply", "root"));
    EXPECT_THAT(idsOf(viaReply.threadMessages(*viaReply.message(QStringLiteral("late")))),
                ElementsAre("late", "reply", "root"));
}

TEST_F(MailStoreConversations, ACachedConversationGivesTheCurrentMessages)
{
    ASSERT_THAT(conversationOf("root"), ElementsAre("reply", "root"));
    // Changes a message without changing who belongs together, so the cached conversation stays
    // valid. It must still return the message's present state, not the one from when it was
    // cached.
    store.updateMessage(store.messagePosition(QStringLiteral("reply")), [](MailMessage &m) { m.unread = false; });
    const QList<MailMessage> conversation = store.threadMessages(*store.message(QStringLiteral("root")));
    ASSERT_EQ(conversation.size(), 2);
    EXPECT_FALSE(conversation.first().unread);

    // A structure change drops what was cached.
    QList<MailMessage> messages = store.messages();
    messages.append(make({"new-reply", MailFolder::inbox, 1, "<n@x>", "<r@x>"}));
    store.setMessages(messages);
    EXPECT_THAT(conversationOf("root"), ElementsAre("new-reply", "reply", "root"));
}

struct FallbackCase {
    // Becomes part of the test's name, so it must be unique and made of letters and digits only.
    const char *name;
    QList<MailMessage> messages;
    std::optional<QString> expected;
};

class ConversationFallback : public testing::TestWithParam<FallbackCase> {};

TEST_P(ConversationFallback, PrefersTheNewestShownMessageOverDrafts)
{
    MailStore store(nullptr, [] { return now; });
    store.setMessages(GetParam().messages);
    // Looks up "draft" unchecked, so each row has to contain a message with that id.
    EXPECT_EQ(store.conversationFallbackId(*store.message(QStringLiteral("draft"))), GetParam().expected);
}

// The messages are tied together by <o@x>. In the last row newer-draft is 1 second old and sent is
// 20, but any message that is not a draft goes before drafts; among those, sent beats older-inbox
// at 30.
INSTANTIATE_TEST_SUITE_P(
    Table, ConversationFallback,
    testing::Values(
        FallbackCase{"AloneGivesNothing", makeAll({{"draft", MailFolder::drafts, 5, "<d@x>", "<o@x>"}}), std::nullopt},
        FallbackCase{"OtherDraftsGiveTheNewest",
                     makeAll({{"draft", MailFolder::drafts, 5, "<d@x>", "<o@x>"},
                              {"older-draft", MailFolder::drafts, 9, "<d2@x>", "<o@x>"},
                              {"newer-draft", MailFolder::drafts, 1, "<d3@x>", "<o@x>"}}),
                     QStringLiteral("newer-draft")},
        FallbackCase{"ASentMessageBeatsANewerDraft",
                     makeAll({{"draft", MailFolder::drafts, 5, "<d@x>", "<o@x>"},
                              {"newer-draft", MailFolder::drafts, 1, "<d3@x>", "<o@x>"},
                              {"sent", MailFolder::sent, 20, "<o@x>"},
                              {"older-inbox", MailFolder::inbox, 30, "<i@x>", "<o@x>"}}),
                     QStringLiteral("sent")}),
    [](const testing::TestParamInfo<FallbackCase> &info) { return std::string(info.param.name); });

} // namespace

} // namespace mail_store_conversations_test
