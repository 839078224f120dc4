/*
 * Checks running mailbox counts that are built once with recount() and then kept up to date one
 * position at a time with replace(). The tally remembers what each position added, so a
 * replacement takes back exactly that before adding the new part. The same parts can be taken out
 * and adopted again after a clear, which lets a count be rebuilt without judging each message
 * anew.
 */
#include "services/mailviews/MailboxTally.h"

#include <gtest/gtest.h>

namespace mailbox_tally_test {

using namespace tavix;

namespace {

const Date now = Date::fromReferenceSeconds(1000000);

MailMessage message(MailFolder folder, bool unread = false)
{
    MailMessage m;
    m.id = QUuid::createUuid().toString();
    m.folder = folder;
    m.unread = unread;
    m.fromEmail = QStringLiteral("ada@example.org");
    return m;
}

TEST(MailboxTally, CountsEachKindOnce)
{
    MailMessage snoozedUnread = message(MailFolder::inbox, true);
    snoozedUnread.snoozeUntil = Date::fromReferenceSeconds(now.referenceSeconds() + 60);
    snoozedUnread.starred = true; // would be focused were it not snoozed
    MailMessage wokenUnread = message(MailFolder::inbox, true);
    wokenUnread.snoozeUntil = Date::fromReferenceSeconds(now.referenceSeconds() - 60);
    wokenUnread.starred = true;
    MailMessage snoozedArchive = message(MailFolder::archive);
    snoozedArchive.snoozeUntil = Date::fromReferenceSeconds(now.referenceSeconds() + 60);

    MailboxTally tally;
    tally.recount({snoozedUnread, wokenUnread, snoozedArchive, message(MailFolder::trash),
                   message(MailFolder::trash, true), message(MailFolder::mindful), message(MailFolder::inbox)},
                  now, {});
    // Unread counts the two inbox messages, snoozed or not, but not the unread one in the trash.
    // Snoozed counts the inbox and archive messages with a time still ahead; the woken starred one
    // is the only focused message.
    EXPECT_EQ(tally.counts(), (MailboxCounts{.unread = 2, .mindful = 1, .trash = 2, .snoozed = 2, .focused = 1}));
}

TEST(MailboxTally, AReplacementMovesOnlyItsOwnPart)
{
    QList<MailMessage> messages{message(MailFolder::inbox, true), message(MailFolder::inbox, true)};
    MailboxTally tally;
    tally.recount(messages, now, {QStringLiteral("ada@example.org")});
    EXPECT_EQ(tally.counts(), (MailboxCounts{.unread = 2, .focused = 2}));

    messages[0].unread = false;
    tally.replace(0, messages[0], now, {QStringLiteral("ada@example.org")});
    EXPECT_EQ(tally.counts(), (MailboxCounts{.unread = 1, .focused = 1}));

    messages[1].folder = MailFolder::trash;
    // The VIP set is empty by now, yet the focused count still falls to 0, because what is
    // withdrawn is the part stored when ada was a VIP. The message is still unread but counts only
    // as trash.
    tally.replace(1, messages[1], now, {});
    EXPECT_EQ(tally.counts(), (MailboxCounts{.trash = 1}));

    tally.replace(7, messages[1], now, {}); // outside the array: nothing
    EXPECT_EQ(tally.counts(), (MailboxCounts{.trash = 1}));
}

// What a position added is what it takes away, even when the clock has moved past its snooze.
TEST(MailboxTally, ATimeThatHasPassedStillCountsUntilThePositionIsCountedAgain)
{
    MailMessage snoozed = message(MailFolder::archive);
    snoozed.snoozeUntil = Date::fromReferenceSeconds(now.referenceSeconds() + 60);
    MailboxTally tally;
    tally.recount({snoozed, message(MailFolder::inbox)}, now, {});
    const Date later = Date::fromReferenceSeconds(now.referenceSeconds() + 120);
    // The snooze ended 60 seconds before this time, but only position 1 is counted again, so
    // position 0 stays snoozed.
    tally.replace(1, message(MailFolder::inbox, true), later, {});
    EXPECT_EQ(tally.counts(), (MailboxCounts{.unread = 1, .snoozed = 1}));
    // Position 0 is judged by the later clock now. Working out its old part with that clock would
    // find nothing to subtract and leave the snoozed count at 1.
    tally.replace(0, snoozed, later, {});
    EXPECT_EQ(tally.counts(), (MailboxCounts{.unread = 1}));
}

TEST(MailboxTally, KeepsTheNumberFiledInEachSubBucket)
{
    const QUuid receipts = QUuid::createUuid();
    const QUuid travel = QUuid::createUuid();
    const auto filed = [](const QUuid &sub) {
        MailMessage m = message(MailFolder::archive);
        m.bucketSubId = sub;
        return m;
    };
    QList<MailMessage> messages{filed(receipts), filed(receipts), filed(travel), message(MailFolder::inbox)};
    MailboxTally tally;
    tally.recount(messages, now, {});
    EXPECT_EQ(tally.filedCount(receipts), 2);
    EXPECT_EQ(tally.filedCount(travel), 1);

    // Through the three replacements receipts goes 2, 1, 0, 1 and travel goes from 1 to 2 at the
    // first.
    messages[0].bucketSubId = travel; // moved between sub-buckets
    tally.replace(0, messages[0], now, {});
    messages[1].bucketSubId.reset(); // taken out of its bucket
    tally.replace(1, messages[1], now, {});
    messages[3].bucketSubId = receipts; // filed for the first time
    tally.replace(3, messages[3], now, {});
    EXPECT_EQ(tally.filedCount(receipts), 1);
    EXPECT_EQ(tally.filedCount(travel), 2);

    // A count in steps with carried-over positions gives the same totals.
    const QList<std::uint8_t> parts = tally.takeParts();
    // The size is given first so that positions exist to adopt into. The sub-bucket id is passed
    // separately below because a part is a single byte and cannot hold it.
    tally.clear(messages.size());
    for (qsizetype i = 0; i < messages.size(); ++i)
        tally.adopt(i, parts[i], messages[i].bucketSubId);
    EXPECT_EQ(tally.filedCount(receipts), 1);
    EXPECT_EQ(tally.filedCount(travel), 2);
    // An id that was never filed under gives 0.
    EXPECT_EQ(tally.filedCount(QUuid::createUuid()), 0);
}

} // namespace

} // namespace mailbox_tally_test
