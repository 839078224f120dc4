// The subscriptions window's data: newsletter senders of the inboxes and who writes most.
#include "services/mailviews/SubscriptionData.h"

#include <gmock/gmock.h>

namespace subscription_data_test {

using namespace tavix;
using testing::IsEmpty;

namespace {

const Date base = Date::fromReferenceSeconds(800000000);
const QString newsletter = QStringLiteral("<https://news.example.com/u?x=1>, <mailto:leave@news.example.com>");

MailMessage mail(const char *id, const char *from, double hoursAgo, const std::function<void(MailMessage &)> &tweak = {})
{
    MailMessage message;
    message.id = QString::fromLatin1(id);
    message.fromEmail = QString::fromLatin1(from);
    message.fromName = QStringLiteral("Sender");
    message.date = base.addingSeconds(-hoursAgo * 3600);
    if (tweak)
        tweak(message);
    return message;
}

void withList(MailMessage &m)
{
    m.listUnsubscribe = newsletter;
}

TEST(SubscriptionData, OnlyInboxMailWithAUsableOfferCountsAndSendersMergeAcrossLetterCase)
{
    const QList<MailMessage> messages{
        mail("n1", "News@Example.com", 5,
             [](MailMessage &m) {
                 withList(m);
                 m.fromName = QStringLiteral("First Name");
             }),
        mail("n2", "news@example.com", 1,
             [](MailMessage &m) {
                 withList(m);
                 m.fromName = QStringLiteral("Later Name");
             }),
        mail("n3-same-date", "news@example.com", 1, withList),
        mail("archived", "news@example.com", 0,
             [](MailMessage &m) {
                 withList(m);
                 m.folder = MailFolder::archive;
             }),
        mail("no-header", "plain@example.com", 0),
        mail("unusable", "local@example.com", 0,
             [](MailMessage &m) { m.listUnsubscribe = QStringLiteral("<https://localhost/u>"); }),
        mail("other", "b@example.com", 0, withList),
    };
    const SubscriptionData::Result result = SubscriptionData::compute(messages);
    ASSERT_EQ(result.subscriptionSenders.size(), 2);
    const SubscriptionSender &news = result.subscriptionSenders[0];
    EXPECT_EQ(news.email, QStringLiteral("news@example.com"));
    EXPECT_EQ(news.name, QStringLiteral("First Name"));
    EXPECT_EQ(news.count, 3);
    EXPECT_EQ(news.sample.id, QStringLiteral("n2")); // newest; of equal dates the first met
    EXPECT_EQ(result.subscriptionSenders[1].email, QStringLiteral("b@example.com"));
    EXPECT_EQ(result.subscriptionSenders[1].count, 1);
}

TEST(SubscriptionData, StatisticsCountEveryFolderAndTakeTheFirstNameGiven)
{
    const QList<MailMessage> messages{
        mail("a1", "ann@example.com", 3, [](MailMessage &m) { m.fromName.clear(); }),
        mail("a2", "Ann@example.com", 1,
             [](MailMessage &m) {
                 m.fromName = QStringLiteral("Ann");
                 m.unread = true;
                 m.folder = MailFolder::sent;
             }),
        mail("a3", "ann@example.com", 2,
             [](MailMessage &m) {
                 m.fromName = QStringLiteral("Annie");
                 m.folder = MailFolder::trash;
                 withList(m);
             }),
        mail("z1", "zed@example.com", 1), mail("z2", "zed@example.com", 1), mail("z3", "zed@example.com", 1),
        mail("b1", "bob@example.com", 1), mail("b2", "bob@example.com", 1),
        mail("nobody", "", 0),
    };
    const SubscriptionData::Result result = SubscriptionData::compute(messages);
    const QList<SenderStat> frequent = SubscriptionData::atLeast(result.senderStats, 3);
    ASSERT_EQ(frequent.size(), 2);
    // Equal totals: by address, whatever the array's order.
    EXPECT_EQ(frequent[0], (SenderStat{QStringLiteral("ann@example.com"), QStringLiteral("Ann"), 3, 1, true,
                                       base.addingSeconds(-3600)}));
    EXPECT_EQ(frequent[1].email, QStringLiteral("zed@example.com"));
    EXPECT_FALSE(frequent[1].canUnsubscribe);
    EXPECT_EQ(SubscriptionData::atLeast(result.senderStats, 2).size(), 3);
    // A newsletter only in the trash is no subscription.
    EXPECT_THAT(result.subscriptionSenders, IsEmpty());
}

TEST(SubscriptionData, NoMessagesGiveNothing)
{
    const SubscriptionData::Result result = SubscriptionData::compute({});
    EXPECT_THAT(result.subscriptionSenders, IsEmpty());
    EXPECT_THAT(result.senderStats, IsEmpty());
}

} // namespace
} // namespace subscription_data_test
