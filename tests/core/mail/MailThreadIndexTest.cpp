/*
 * Checks an index that puts the positions of messages in a list into buckets, by account and
 * message id, or by account and subject for mail without thread headers. Looking up related mail
 * takes a message and the list again and turns positions back into messages. Positions mean
 * nothing without their list, so it has to keep the order it had when the index was built.
 */
#include "core/mail/MailThreadIndex.h"

#include "MessageIds.h"

#include <gmock/gmock.h>

namespace mail_thread_index_test {

using namespace tavix;
using testing::ElementsAre;
using testing::IsEmpty;

using tavix::test::idsOf;

namespace {

const QUuid accountA(0xA, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
const QUuid accountB(0xB, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);

MailMessage mail(QString id, MailFolder folder, std::optional<QString> messageId, std::optional<QString> inReplyTo = {},
                 QString subject = QStringLiteral("Lunch"), QUuid account = accountA)
{
    return MailMessage{.id = std::move(id), .accountId = account, .folder = folder, .subject = std::move(subject),
                       .internetMessageId = std::move(messageId), .inReplyTo = std::move(inReplyTo)};
}

class MailThreadIndexTest : public testing::Test {
protected:
    // One conversation in four folders, an unrelated message, and the same ids in another account.
    QList<MailMessage> list{
        mail("root", MailFolder::inbox, "<root@x>"),
        mail("reply", MailFolder::sent, "<reply@x>", "<ROOT@x>", "Re: Lunch"),
        mail("trashed", MailFolder::trash, "<t@x>", "<root@x>", "Re: Lunch"),
        mail("copy", MailFolder::mindful, "<root@x>"),
        mail("other", MailFolder::inbox, "<other@x>"),
        mail("foreign", MailFolder::inbox, "<root@x>", {}, "Lunch", accountB),
    };
    // Has to stay below the list: members are initialised in declaration order, and the build
    // reads the list.
    MailThreadIndex index = MailThreadIndex::build(list);
};

TEST_F(MailThreadIndexTest, GroupsByIdsPerAccount)
{
    // Positions 0 and 3 get here by their own id, 1 and 2 by In-Reply-To; <ROOT@x> counts because
    // ids are lower-cased.
    EXPECT_THAT(index.tokenBuckets.value(MailThreadIndex::tokenKey(accountA, "root@x")), ElementsAre(0, 1, 2, 3));
    EXPECT_THAT(index.tokenBuckets.value(MailThreadIndex::tokenKey(accountB, "root@x")), ElementsAre(5));
    EXPECT_EQ(MailThreadIndex::tokenKey(accountA, "x"), QStringLiteral("0000000A-0000-0000-0000-000000000000\x1Fx"));
    EXPECT_TRUE(index.unlinkedSubjects.isEmpty());
}

TEST_F(MailThreadIndexTest, RelatedLeavesOutTrashAndDavivovUnlessViewingTrash)
{
    EXPECT_THAT(idsOf(index.related(list[0], list)), ElementsAre("root", "reply"));
    // Seen from the trash, the trashed message joins in, while the copy in the mindful folder
    // stays out. It leads although its position is 2, so the result is not in plain list order.
    EXPECT_THAT(idsOf(index.related(list[2], list)), ElementsAre("trashed", "root", "reply"));
    EXPECT_THAT(idsOf(index.related(list[5], list)), ElementsAre("foreign"));
}

TEST_F(MailThreadIndexTest, PositionsPastTheEndOfAShorterListAreSkipped)
{
    const QList<MailMessage> shorter = list.first(1);
    // The bucket still holds 0 to 3, but the list ends after 0. Even the message asked about, at
    // position 1, drops out.
    EXPECT_THAT(idsOf(index.related(list[1], shorter)), ElementsAre("root"));
}

TEST(MailThreadIndex, HeaderlessMailGroupsBySubjectOnlyWithAReplyPrefix)
{
    const QList<MailMessage> plain{mail("a", MailFolder::inbox, {}, {}, "Lunch"), mail("b", MailFolder::inbox, {}, {}, "lunch ")};
    const MailThreadIndex plainIndex = MailThreadIndex::build(plain);
    EXPECT_THAT(plainIndex.unlinkedSubjects.value(MailThreadIndex::unlinkedKey(accountA, "lunch")), ElementsAre(0, 1));
    // Sharing a bucket is not enough: neither subject has a reply prefix, so not even the message
    // itself comes back.
    EXPECT_THAT(plainIndex.related(plain[0], plain), IsEmpty());

    const QList<MailMessage> replied{mail("a", MailFolder::inbox, {}, {}, "Lunch"), mail("b", MailFolder::inbox, {}, {}, "Re: Lunch"),
                                     mail("c", MailFolder::inbox, {}, {}, "Fwd: Lunch", accountB),
                                     mail("d", MailFolder::inbox, {}, {}, "")};
    const MailThreadIndex repliedIndex = MailThreadIndex::build(replied);
    // Here b qualifies through its own prefix, while a does not count as related to itself. Asked
    // from b, both come back.
    EXPECT_THAT(idsOf(repliedIndex.related(replied[0], replied)), ElementsAre("b"));
    EXPECT_THAT(idsOf(repliedIndex.related(replied[1], replied)), ElementsAre("a", "b"));
    EXPECT_THAT(repliedIndex.related(replied[3], replied), IsEmpty());
    // One bucket for lunch in each account; the empty subject of d gets none.
    EXPECT_EQ(repliedIndex.unlinkedSubjects.size(), 2);
}

TEST(MailThreadIndex, AMessageIsListedOncePerBucket)
{
    MailMessage m = mail("a", MailFolder::inbox, "<x@y>", "<x@y>");
    m.references = {"<x@y>"};
    const MailThreadIndex index = MailThreadIndex::build({m});
    // The same id comes in three ways, as own id, parent and reference, yet position 0 is entered
    // once.
    EXPECT_THAT(index.tokenBuckets.value(MailThreadIndex::tokenKey(accountA, "x@y")), ElementsAre(0));
}

} // namespace

} // namespace mail_thread_index_test
