/*
 * Checks the inbox columns, one per account: the text key that identifies a set of columns, the
 * building of columns from a mixed message list, and the later refresh of chosen messages in
 * columns already built. Dates are counted back from a fixed time, so the order does not depend on
 * when the tests run.
 */
#include "services/mailviews/InboxClusters.h"

#include "MessageIds.h"

#include <gmock/gmock.h>

namespace inbox_clusters_test {

using namespace tavix;
using tavix::test::idsOf;
using testing::ElementsAre;
using testing::IsEmpty;

namespace {

const Date now = Date::fromReferenceSeconds(800000000);
const QUuid ada = QUuid::fromString(QStringLiteral("6f1b2c3d-4e5f-4a7b-8c9d-0e1f2a3b4c5d"));
const QUuid bob = QUuid::fromString(QStringLiteral("7a1b2c3d-4e5f-4a7b-8c9d-0e1f2a3b4c5d"));

// Accounts share one address and differ by id alone, so columns can be matched to mail only
// through the id.
MailAccount account(const QUuid &id)
{
    return MailAccount::make({.id = id, .email = QStringLiteral("someone@example.org")});
}

// The age is in seconds before now; a larger age means older mail.
MailMessage mail(const char *id, const QUuid &accountId, double age, MailFolder folder = MailFolder::inbox,
                 bool unread = false)
{
    MailMessage m;
    m.id = QString::fromLatin1(id);
    m.accountId = accountId;
    m.folder = folder;
    m.unread = unread;
    m.date = Date::fromReferenceSeconds(now.referenceSeconds() - age);
    return m;
}

TEST(InboxClusterKey, JoinsEpochRawQueryAndUpperCaseIds)
{
    EXPECT_EQ(InboxClusters::key(12, QString(), {account(ada), account(bob)}),
              QStringLiteral("12||6F1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D,7A1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D"));
    // The query keeps its spaces, and with no accounts the text still ends in the second bar.
    EXPECT_EQ(InboxClusters::key(0, QStringLiteral(" a "), {}), QStringLiteral("0| a |"));
}

TEST(InboxClusterBuild, OneColumnPerAccountOfItsInboxNewestFirst)
{
    MailMessage snoozed = mail("a-snoozed", ada, 5, MailFolder::inbox, true);
    snoozed.snoozeUntil = now.addingSeconds(3600);
    // The archived message is unread and recent, and the stranger's account is not asked for;
    // neither may reach a column or a count.
    const QList<MailMessage> messages{
        mail("a-old", ada, 50, MailFolder::inbox, true), mail("b-new", bob, 1),
        mail("a-archive", ada, 2, MailFolder::archive, true), snoozed,
        mail("a-tie-1", ada, 20), mail("a-tie-2", ada, 20, MailFolder::inbox, true),
        mail("stranger", QUuid::createUuid(), 1)};
    const QUuid empty = QUuid::createUuid();

    // Columns follow the order of the accounts passed in, not of the mail, and an account without
    // mail still gets one. The empty filter lets all inbox mail through.
    const QList<InboxClusterSnapshot> columns =
        InboxClusters::build(messages, {account(bob), account(empty), account(ada)}, {});

    ASSERT_EQ(columns.size(), 3);
    EXPECT_EQ(columns[0].id(), bob);
    EXPECT_THAT(idsOf(columns[0].messages), ElementsAre("b-new"));
    EXPECT_EQ(columns[0].unreadCount, 0);
    EXPECT_EQ(columns[1].id(), empty);
    EXPECT_THAT(columns[1].messages, IsEmpty());
    EXPECT_EQ(columns[1].unreadCount, 0);
    // Snoozed mail is listed; equal dates keep the array order.
    EXPECT_THAT(idsOf(columns[2].messages), ElementsAre("a-snoozed", "a-tie-1", "a-tie-2", "a-old"));
    // a-snoozed, a-tie-2 and a-old; the unread archived message is not counted.
    EXPECT_EQ(columns[2].unreadCount, 3);

    const auto onlyTies = [](const MailMessage &m) { return m.id.startsWith(u"a-tie"); };
    const QList<InboxClusterSnapshot> searched = InboxClusters::build(messages, {account(ada)}, onlyTies);
    EXPECT_THAT(idsOf(searched[0].messages), ElementsAre("a-tie-1", "a-tie-2"));
    // Unread mail is counted after the filter, so only a-tie-2 remains of the three.
    EXPECT_EQ(searched[0].unreadCount, 1);
    EXPECT_THAT(InboxClusters::build(messages, {}, {}), IsEmpty());
}

TEST(InboxClusterRefresh, TakesCurrentVersionsInPlaceAndRecounts)
{
    QList<MailMessage> messages{mail("a1", ada, 1, MailFolder::inbox, true), mail("a2", ada, 2, MailFolder::inbox, true),
                                mail("a3", ada, 3, MailFolder::inbox, true)};
    QList<InboxClusterSnapshot> columns = InboxClusters::build(messages, {account(ada)}, {});
    messages[1].unread = false;
    messages.removeAt(2);
    // A null result tells refresh that the message is gone, which is how a3 leaves its column. The
    // pointer refers into messages, so the list must not change while it is in use.
    const auto current = [&messages](const QString &id) -> const MailMessage * {
        for (const MailMessage &m : messages) {
            if (m.id == id)
                return &m;
        }
        return nullptr;
    };
    InboxClusters::refresh(columns, {QStringLiteral("a2"), QStringLiteral("a3")}, current);
    EXPECT_THAT(idsOf(columns[0].messages), ElementsAre("a1", "a2"));
    EXPECT_FALSE(columns[0].messages[1].unread);
    // It was 3 after the build: a2 has been read and a3 removed, which leaves a1, whose id was not
    // passed to refresh.
    EXPECT_EQ(columns[0].unreadCount, 1);
}

} // namespace

} // namespace inbox_clusters_test
