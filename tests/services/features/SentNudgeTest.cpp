#include "services/features/SentNudge.h"

#include <gmock/gmock.h>

namespace sent_nudge_test {

using namespace tavix;
using testing::ElementsAreArray;

namespace {

struct EmailOnlyCase {
    const char16_t *entry;
    const char16_t *address;
};

class SentNudgeEmailOnly : public testing::TestWithParam<EmailOnlyCase> {};

TEST_P(SentNudgeEmailOnly, KeepsTheBareLowerCasedAddress)
{
    EXPECT_EQ(SentNudge::emailOnly(QString::fromUtf16(GetParam().entry)), QString::fromUtf16(GetParam().address));
}

INSTANTIATE_TEST_SUITE_P(Entries, SentNudgeEmailOnly,
                         testing::Values(EmailOnlyCase{u"  Ada Lovelace <ADA@Example.org>\n", u"ada@example.org"},
                                         EmailOnlyCase{u"bob@example.org", u"bob@example.org"},
                                         EmailOnlyCase{u"\t Bob@Example.org \t", u"bob@example.org"},
                                         EmailOnlyCase{u"odd > order < here", u"odd > order < here"},
                                         EmailOnlyCase{u"Nobody <>", u""},
                                         EmailOnlyCase{u"   ", u""}));

OutboxItem sent(const QString &to, const QString &cc = {}, const QString &bcc = {})
{
    OutboxItem item;
    item.id = QUuid::fromString(QStringLiteral("aaaabbbb-cccc-4ddd-8eee-ffff00001111"));
    item.accountId = QUuid::createUuid();
    item.to = to;
    item.cc = cc;
    item.bcc = bcc;
    item.subject = QStringLiteral("Budget");
    return item;
}

const Calendar newYork(QStringLiteral("en_US"), QStringLiteral("America/New_York"));
// Saturday 7 March 2026, 20:00 in New York, the evening before the clocks go forward.
const Date evening = Date::fromReferenceSeconds(794624400);

struct RecipientCase {
    const char *description;
    const char16_t *to;
    const char16_t *cc;
    const char16_t *bcc;
    QStringList recipients; // empty: no nudge
};

class SentNudgeRecipients : public testing::TestWithParam<RecipientCase> {};

TEST_P(SentNudgeRecipients, ListsToThenCcAndSkipsMailOnlyNoReplyAddressesCouldAnswer)
{
    const RecipientCase &c = GetParam();
    const std::optional<FollowUpItem> nudge =
        SentNudge::make(sent(QString::fromUtf16(c.to), QString::fromUtf16(c.cc), QString::fromUtf16(c.bcc)), evening, 3, newYork);
    if (c.recipients.isEmpty()) {
        EXPECT_FALSE(nudge.has_value());
        return;
    }
    ASSERT_TRUE(nudge.has_value());
    EXPECT_THAT(nudge->recipients.value_or(QStringList()), ElementsAreArray(c.recipients));
    EXPECT_EQ(nudge->sender, c.recipients.first());
}

INSTANTIATE_TEST_SUITE_P(
    Recipients, SentNudgeRecipients,
    testing::Values(
        RecipientCase{"displayName", u"Ada <Ada@Example.org>", u"", u"", {QStringLiteral("ada@example.org")}},
        RecipientCase{"everyoneNoReply", u"no-reply@shop.example, NoReply@bank.example", u"donotreply@x.example", u"", {}},
        RecipientCase{"noReplyFirst", u"noreply@shop.example, Bob <bob@example.org>", u"", u"",
                      {QStringLiteral("noreply@shop.example"), QStringLiteral("bob@example.org")}},
        RecipientCase{"onlyBcc", u"", u"", u"bob@example.org", {}},
        RecipientCase{"emptyEntries", u"ada@example.org,, bob@example.org", u"", u"",
                      {QStringLiteral("ada@example.org"), QStringLiteral("bob@example.org")}},
        RecipientCase{"ccAfterToWithRepeats", u"ada@example.org", u"ADA@example.org, cy@example.org", u"",
                      {QStringLiteral("ada@example.org"), QStringLiteral("ada@example.org"), QStringLiteral("cy@example.org")}}),
    [](const testing::TestParamInfo<RecipientCase> &info) { return std::string(info.param.description); });

TEST(SentNudge, IsDueTheChosenCalendarDaysLaterAtTheSameWallTime)
{
    OutboxItem item = sent(QStringLiteral("bob@example.org"));
    item.inReplyTo = QStringLiteral("<budget@example.org>");
    const std::optional<FollowUpItem> nudge = SentNudge::make(item, evening, 1, newYork);
    ASSERT_TRUE(nudge.has_value());
    // 20:00 on Sunday is 23 hours later: the night lost an hour.
    EXPECT_EQ(nudge->dueDate.secondsSince(evening), 23 * 3600);
    EXPECT_EQ(newYork.hour(nudge->dueDate), 20);
    EXPECT_EQ(nudge->messageId, QStringLiteral("sent:AAAABBBB-CCCC-4DDD-8EEE-FFFF00001111"));
    EXPECT_EQ(nudge->threadMessageId, QStringLiteral("<budget@example.org>"));
    EXPECT_EQ(nudge->createdAt, evening);
    EXPECT_EQ(nudge->isSentNudge, true);
    EXPECT_EQ(nudge->subject, QStringLiteral("Budget"));
    EXPECT_FALSE(SentNudge::make(sent(QStringLiteral("bob@example.org")), evening, 1, newYork)->threadMessageId.has_value());
}

} // namespace

} // namespace sent_nudge_test
