// The slice of recent inbox mail the review looks at.
#include "services/mailviews/ReviewSlice.h"

#include <gmock/gmock.h>

namespace review_slice_test {

using namespace tavix;
using testing::ElementsAre;
using testing::IsEmpty;

namespace {

const Date now = Date::fromReferenceSeconds(800000000);

MailMessage mail(const char *id, double secondsAgo, const std::function<void(MailMessage &)> &tweak = {})
{
    MailMessage message;
    message.id = QString::fromLatin1(id);
    message.fromEmail = QStringLiteral("someone@example.org");
    message.date = now.addingSeconds(-secondsAgo);
    if (tweak)
        tweak(message);
    return message;
}

QStringList ids(const QList<MailMessage> &messages)
{
    QStringList found;
    for (const MailMessage &message : messages)
        found.append(message.id);
    return found;
}

TEST(ReviewSlice, TheWindowTheInboxAndSnoozesDecideWhatIsLookedAt)
{
    const double window = 48 * 3600;
    const QList<MailMessage> messages{
        mail("edge", window),
        mail("too-old", window + 1),
        mail("archived", 60, [](MailMessage &m) { m.folder = MailFolder::archive; }),
        mail("snoozed", 60, [](MailMessage &m) { m.snoozeUntil = now.addingSeconds(86400); }),
        mail("woken", 120, [](MailMessage &m) { m.snoozeUntil = now; }),
        mail("other-account", 30, [](MailMessage &m) { m.accountId = QUuid::createUuid(); }),
    };
    EXPECT_THAT(ids(ReviewSlice::recentInbox(messages, {}, now, 48, 40)),
                ElementsAre(QStringLiteral("other-account"), QStringLiteral("woken"), QStringLiteral("edge")));
    EXPECT_THAT(ReviewSlice::recentInbox(messages, {}, now, 48, 0), IsEmpty());
}

TEST(ReviewSlice, AnUnreadVIPComesBeforeEverythingElseAndEqualRanksGoNewestFirst)
{
    const QSet<QString> vips{QStringLiteral("boss@example.org")};
    const QList<MailMessage> messages{
        mail("starred-urgent", 10,
             [](MailMessage &m) {
                 m.starred = true;
                 m.isUrgent = true;
             }),
        mail("vip-unread", 500,
             [](MailMessage &m) {
                 m.fromEmail = QStringLiteral("Boss@Example.org");
                 m.unread = true;
             }),
        mail("plain-old", 90), mail("plain-new", 20), mail("plain-twin", 20),
    };
    EXPECT_EQ(ReviewSlice::rank(messages[1], vips), 8 + 4 + 3);
    EXPECT_EQ(ReviewSlice::rank(messages[0], vips), 3 + 3 + 2);
    EXPECT_THAT(ids(ReviewSlice::recentInbox(messages, vips, now, 48, 40)),
                ElementsAre(QStringLiteral("vip-unread"), QStringLiteral("starred-urgent"), QStringLiteral("plain-new"),
                            QStringLiteral("plain-twin"), QStringLiteral("plain-old")));
    EXPECT_THAT(ids(ReviewSlice::recentInbox(messages, vips, now, 48, 2)),
                ElementsAre(QStringLiteral("vip-unread"), QStringLiteral("starred-urgent")));
}

} // namespace
} // namespace review_slice_test
