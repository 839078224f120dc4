#include "services/base/MessagesLease.h"

#include <gmock/gmock.h>

namespace messages_lease_test {

using namespace tavix;
using testing::ElementsAre;

namespace {

QList<MailMessage> mailbox(int count)
{
    QList<MailMessage> messages;
    for (int i = 0; i < count; ++i) {
        MailMessage message;
        message.id = QString::number(i);
        message.subject = i % 3 == 0 ? QStringLiteral("kept") : QStringLiteral("other");
        messages.append(message);
    }
    return messages;
}

QStringList idsOf(const QList<MailMessage> &messages)
{
    QStringList ids;
    for (const MailMessage &message : messages)
        ids.append(message.id);
    return ids;
}

// A job that needs one account's or one folder's messages copies only those, in the array's order,
// across the slices the walk takes the lock for.
TEST(MessagesLease, SelectCopiesOnlyWhatItKeepsInOrder)
{
    const QList<MailMessage> messages = mailbox(1200);
    MessagesLease lease(messages);
    const auto kept = lease.select([](const MailMessage &m) { return m.subject == QLatin1String("kept"); });
    ASSERT_TRUE(kept.has_value());
    ASSERT_EQ(kept->size(), 400);
    EXPECT_EQ(kept->first().id, QStringLiteral("0"));
    EXPECT_EQ(kept->at(171).id, QStringLiteral("513"));
    EXPECT_EQ(kept->last().id, QStringLiteral("1197"));
    // The lease let go of the array once walked: the store's next change copies nothing.
    EXPECT_FALSE(lease.takeBackIfHolding(messages));

    MessagesLease none(messages);
    const auto nothing = none.select([](const MailMessage &) { return false; });
    ASSERT_TRUE(nothing.has_value());
    EXPECT_TRUE(nothing->isEmpty());

    MessagesLease empty(QList<MailMessage>{});
    EXPECT_THAT(idsOf(*empty.select([](const MailMessage &) { return true; })), ElementsAre());
}

TEST(MessagesLease, AnArrayTakenBackGivesNothingToSelectOrCopy)
{
    const QList<MailMessage> messages = mailbox(10);
    MessagesLease lease(messages);
    EXPECT_TRUE(lease.takeBackIfHolding(messages));
    EXPECT_FALSE(lease.select([](const MailMessage &) { return true; }).has_value());
    EXPECT_FALSE(lease.copy().has_value());

    MessagesLease other(messages);
    // Another array than the one lent is not taken back.
    EXPECT_FALSE(other.takeBackIfHolding(mailbox(10)));
    EXPECT_THAT(idsOf(*other.copy()), ElementsAre("0", "1", "2", "3", "4", "5", "6", "7", "8", "9"));
}

} // namespace

} // namespace messages_lease_test
