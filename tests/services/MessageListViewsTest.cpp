/*
 * Checks which messages the list views pick from a flat list of mail, and in which order. A view
 * function returns rows that mean something only together with the list they were computed from,
 * so the tests pass that same list to rowsAt and then compare the ids. Folder and All Mail views
 * run as tables of cases; the other views have tests of their own. Dates and snooze times hang on
 * fixed instants, mostly the constant now, which keeps the results independent of the real clock.
 */
#include "services/MessageListViews.h"

#include "MessageIds.h"

#include <gmock/gmock.h>

using namespace tavix;
using tavix::test::idsOf;
using testing::ElementsAre;
using testing::IsEmpty;

namespace {

// A fixed instant that is also handed to the views as the current time. Ages count back from it
// and snooze times count from it in either direction.
const Date now = Date::fromReferenceSeconds(800000000);
const QUuid ada = QUuid::fromString(QStringLiteral("6F1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D"));
const QUuid bob = QUuid::fromString(QStringLiteral("0A1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D"));

// Age is in seconds before now, so a smaller age means newer mail. The tweak runs last and can
// therefore replace the default sender, subject and date, which signedAt relies on.
MailMessage mail(const char *id, QUuid account, MailFolder folder, double age,
                 const std::function<void(MailMessage &)> &tweak = {})
{
    MailMessage m;
    m.id = QString::fromLatin1(id);
    m.accountId = account;
    m.folder = folder;
    m.fromEmail = QStringLiteral("carol@example.org");
    m.subject = QStringLiteral("About ") + m.id;
    m.date = now.addingSeconds(-age);
    if (tweak)
        tweak(m);
    return m;
}

// Captures the number by value, because the returned function runs after this call has ended. A
// positive value leaves the message asleep at now.
std::function<void(MailMessage &)> snoozedFor(double seconds)
{
    return [seconds](MailMessage &m) { m.snoozeUntil = now.addingSeconds(seconds); };
}

// One of each kind of message the folder views tell apart, dates apart by their age.
const QList<MailMessage> &mailbox()
{
    // Built on the first call and shared by the tests that use it, which is why they get it as
    // const. The ages rise from 10 to 100 down the list, so array order already equals newest
    // first; sorting proper is tested by FolderViewOrder with a shuffled list. Inserting a message
    // here changes the expected ids of the views that match it.
    static const QList<MailMessage> messages{
        mail("a-inbox", ada, MailFolder::inbox, 10),
        mail("b-inbox", bob, MailFolder::inbox, 15),
        mail("a-inbox-snoozed", ada, MailFolder::inbox, 20, snoozedFor(3600)),
        mail("b-davivov", bob, MailFolder::mindful, 25),
        mail("a-inbox-woken", ada, MailFolder::inbox, 30,
             [](MailMessage &m) {
                 // Sixty seconds in the past: a snooze time that has run out counts as awake, so
                 // this message shows in Inbox and Starred although the field is still set.
                 m.snoozeUntil = now.addingSeconds(-60);
                 m.starred = true;
             }),
        mail("b-archive-starred", bob, MailFolder::archive, 35, [](MailMessage &m) { m.starred = true; }),
        mail("a-sent", ada, MailFolder::sent, 40),
        mail("a-drafts", ada, MailFolder::drafts, 50),
        mail("a-archive", ada, MailFolder::archive, 60),
        mail("a-trash", ada, MailFolder::trash, 70),
        mail("a-trash-starred", ada, MailFolder::trash, 80, [](MailMessage &m) { m.starred = true; }),
        mail("a-archive-starred-snoozed", ada, MailFolder::archive, 90,
             [](MailMessage &m) {
                 m.starred = true;
                 m.snoozeUntil = now.addingSeconds(600);
             }),
        mail("a-davivov", ada, MailFolder::mindful, 100, [](MailMessage &m) { m.starred = true; }),
    };
    return messages;
}

// --- Folder views ---------------------------------------------------------------------------

struct FolderCase {
    const char *name;
    MailFolder folder;
    // No value asks for the mail of all accounts together.
    std::optional<QUuid> account;
    QStringList expected;
};

class FolderView : public testing::TestWithParam<FolderCase> {};

TEST_P(FolderView, ListsItsMembersNewestFirst)
{
    const FolderCase &c = GetParam();
    // The rows are resolved against the very list the view was computed from; another list would
    // give unrelated messages.
    EXPECT_EQ(idsOf(MessageList::rowsAt(mailbox(), MessageList::folder(mailbox(), c.account, c.folder, now))),
              c.expected);
    // The count comes from a separate function that has to apply the same rules as the listing.
    // For the Inbox of all accounts both must give 3, with the snoozed message left out of each.
    EXPECT_EQ(MessageList::folderCount(mailbox(), c.account, c.folder, now), c.expected.size());
}

// Two rules stand out. Starred leaves out a-archive-starred-snoozed, which sleeps another 600
// seconds, while Archive keeps it. The mindful folder ignores the account: asked for ada, it still
// lists b-davivov, age 25, before a-davivov, age 100. The last argument turns the name into the
// test's name, so names must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, FolderView,
    testing::Values(
        FolderCase{"InboxOfOneAccount", MailFolder::inbox, ada, {"a-inbox", "a-inbox-woken"}},
        FolderCase{"InboxOfAll", MailFolder::inbox, std::nullopt, {"a-inbox", "b-inbox", "a-inbox-woken"}},
        // Every folder, Trash and Davivov included, but not mail snoozed into the future.
        FolderCase{"StarredOfOneAccount", MailFolder::starred, ada, {"a-inbox-woken", "a-trash-starred", "a-davivov"}},
        FolderCase{"Sent", MailFolder::sent, ada, {"a-sent"}},
        FolderCase{"Drafts", MailFolder::drafts, ada, {"a-drafts"}},
        FolderCase{"ArchiveKeepsSnoozedMail", MailFolder::archive, ada, {"a-archive", "a-archive-starred-snoozed"}},
        FolderCase{"ArchiveOfAll", MailFolder::archive, std::nullopt,
                   {"b-archive-starred", "a-archive", "a-archive-starred-snoozed"}},
        FolderCase{"Trash", MailFolder::trash, ada, {"a-trash", "a-trash-starred"}},
        FolderCase{"DavivovOfEveryAccount", MailFolder::mindful, ada, {"b-davivov", "a-davivov"}},
        FolderCase{"PeopleIsAlwaysEmpty", MailFolder::people, std::nullopt, {}}),
    [](const testing::TestParamInfo<FolderCase> &info) { return std::string(info.param.name); });

TEST(FolderViewOrder, IsNewestFirstAndKeepsArrayOrderOnEqualDates)
{
    // Ages 50, 5, 1 and 5 must come out as 1, 5, 5, 50. The two equal dates keep their array
    // order, tie-1 before tie-2, which needs a stable sort or an explicit tie-break on position.
    const QList<MailMessage> messages{mail("old", ada, MailFolder::inbox, 50), mail("tie-1", ada, MailFolder::inbox, 5),
                                      mail("new", ada, MailFolder::inbox, 1), mail("tie-2", ada, MailFolder::inbox, 5)};
    EXPECT_THAT(idsOf(MessageList::rowsAt(messages, MessageList::folder(messages, std::nullopt, MailFolder::inbox, now))),
                ElementsAre("new", "tie-1", "tie-2", "old"));
    EXPECT_THAT(MessageList::folder({}, std::nullopt, MailFolder::inbox, now), IsEmpty());
}

TEST(FolderViewSearch, KeepsOnlyWhatTheSearchStepKeepsInTheViewsOrder)
{
    // The predicate narrows the folder's own choice and does not replace it: it would accept
    // a-inbox-snoozed as well, yet that message stays out because the Inbox rule still applies.
    const auto rows = MessageList::folder(mailbox(), std::nullopt, MailFolder::inbox, now,
                                          [](const MailMessage &m) { return m.id != QStringLiteral("b-inbox"); });
    EXPECT_THAT(idsOf(MessageList::rowsAt(mailbox(), rows)), ElementsAre("a-inbox", "a-inbox-woken"));
}

// --- Special views --------------------------------------------------------------------------

TEST(SnoozedView, ListsSnoozedMailOfEveryFolderEarliestWakeFirst)
{
    // Sorted by wake time and not by date: the archived message wakes in 600 seconds and precedes
    // the Inbox one, which wakes in 3600, although it is the older mail. The woken message, 60
    // seconds past its time, is not listed.
    EXPECT_THAT(idsOf(MessageList::rowsAt(mailbox(), MessageList::snoozed(mailbox(), ada, now))),
                ElementsAre("a-archive-starred-snoozed", "a-inbox-snoozed"));
    EXPECT_THAT(MessageList::snoozed(mailbox(), bob, now), IsEmpty());
}

TEST(FollowUpView, OrdersByTheFirstReminderOfEachMessage)
{
    const auto reminder = [](const char *id, double due) {
        return FollowUpItem{.messageId = QString::fromLatin1(id), .dueDate = now.addingSeconds(due)};
    };
    // First means first in this list, not earliest. The message a-sent counts with 200, not with
    // its later entry of 50, and so follows a-archive at 100. Its two reminders yield one row, and
    // the reminder whose message is not in the mailbox yields none.
    const QList<FollowUpItem> reminders{reminder("a-sent", 200), reminder("a-archive", 100),
                                        reminder("a-sent", 50), reminder("sent:not-cached", 10)};
    EXPECT_THAT(idsOf(MessageList::rowsAt(mailbox(), MessageList::followUps(mailbox(), std::nullopt, reminders))),
                ElementsAre("a-archive", "a-sent"));
    // Both messages found belong to ada, so the account filter looks at the message; the reminder
    // items built here carry no account.
    EXPECT_THAT(MessageList::followUps(mailbox(), bob, reminders), IsEmpty());
}

struct AllMailCase {
    const char *name;
    QList<MailMessage> messages;
    QStringList expected;
};

class AllMailView : public testing::TestWithParam<AllMailCase> {};

TEST_P(AllMailView, ShowsOneCopyOfEachMail)
{
    const AllMailCase &c = GetParam();
    // Compares whole lists of ids, so a surplus copy fails the case just as a missing one does.
    EXPECT_EQ(idsOf(MessageList::rowsAt(c.messages, MessageList::allMail(c.messages, std::nullopt))), c.expected);
}

std::function<void(MailMessage &)> withMessageId(const char *id)
{
    return [id](MailMessage &m) { m.internetMessageId = QString::fromLatin1(id); };
}

// The same sender and subject apart from letter case and a leading space, at a time of day given
// in seconds with their fraction.
std::function<void(MailMessage &)> signedAt(const char *email, const char *subject, double second)
{
    // Copies the arguments, then overwrites the sender, subject and date set by mail(). That is
    // why the cases using it can pass an age of 0.
    return [=](MailMessage &m) {
        m.fromEmail = QString::fromLatin1(email);
        m.subject = QString::fromLatin1(subject);
        // The fraction matters: 0.2 and 0.9 lie in the same second and are taken as one mail,
        // whereas 0 and 1 are a full second apart and stay two.
        m.date = Date::fromUnixSeconds(1700000000 + second);
    };
}

// Copies are matched by Message-ID, ignoring letter case and surrounding white space, or by
// sender, subject and time when there is none. Among copies Inbox beats Archive and Sent beats
// Drafts, whatever their position; with equal rank the first one stays, even if the other belongs
// to another account. Trash drops out before copies are compared, otherwise trash-copy, met first,
// could hide the archived mail with the same id. Mindful mail is left out too, but snoozed mail
// stays.
INSTANTIATE_TEST_SUITE_P(
    Table, AllMailView,
    testing::Values(
        AllMailCase{"AnInboxCopyBeatsAnArchiveCopyMetFirst",
                    {mail("archive", ada, MailFolder::archive, 5, withMessageId("  <M1@Example.org>\n")),
                     mail("inbox", ada, MailFolder::inbox, 5, withMessageId("<m1@example.org>"))},
                    {"inbox"}},
        AllMailCase{"SentBeatsADraftMetFirst",
                    {mail("drafts", ada, MailFolder::drafts, 5, withMessageId("<m2@x>")),
                     mail("sent", ada, MailFolder::sent, 5, withMessageId("<m2@x>"))},
                    {"sent"}},
        AllMailCase{"OfTwoArchiveCopiesTheFirstStays",
                    {mail("archive-1", ada, MailFolder::archive, 5, withMessageId("<m3@x>")),
                     mail("archive-2", bob, MailFolder::archive, 5, withMessageId("<m3@x>"))},
                    {"archive-1"}},
        AllMailCase{"TrashNeitherShowsNorHides",
                    {mail("trash-only", ada, MailFolder::trash, 1, withMessageId("<m4@x>")),
                     mail("trash-copy", ada, MailFolder::trash, 2, withMessageId("<m5@x>")),
                     mail("archive", ada, MailFolder::archive, 2, withMessageId("<m5@x>")),
                     mail("davivov", ada, MailFolder::mindful, 3)},
                    {"archive"}},
        AllMailCase{"SnoozedInboxMailIsPresent",
                    {mail("snoozed", ada, MailFolder::inbox, 5, snoozedFor(3600))},
                    {"snoozed"}},
        AllMailCase{"WithoutMessageIdsCopiesWithinOneSecondAreOne",
                    {mail("first", ada, MailFolder::archive, 0, signedAt("Ada@X.org", "Hello", 0.2)),
                     mail("second", ada, MailFolder::archive, 0, signedAt("ada@x.org", " hello", 0.9))},
                    {"first"}},
        AllMailCase{"ABlankMessageIdCountsAsNone",
                    {mail("blank", ada, MailFolder::archive, 0,
                          [](MailMessage &m) {
                              // Sets the sender, subject and date first and then adds an id of
                              // white space alone. If that counted as a real id, this copy would
                              // not match the Inbox one and both would be listed.
                              signedAt("ada@x.org", "Hello", 0)(m);
                              m.internetMessageId = QStringLiteral(" \r\n");
                          }),
                     mail("inbox", ada, MailFolder::inbox, 0, signedAt("ada@x.org", "hello", 0.5))},
                    {"inbox"}},
        AllMailCase{"WithoutMessageIdsCopiesOneSecondApartAreTwo",
                    {mail("later", ada, MailFolder::archive, 0, signedAt("ada@x.org", "Hello", 1)),
                     mail("earlier", ada, MailFolder::archive, 0, signedAt("ada@x.org", "Hello", 0))},
                    {"later", "earlier"}}),
    [](const testing::TestParamInfo<AllMailCase> &info) { return std::string(info.param.name); });

TEST(AllMailSearch, SearchesTheCopyThatRepresentsAMail)
{
    // The Archive copy alone would match; the Inbox copy that wins does not.
    const QList<MailMessage> messages{mail("archive", ada, MailFolder::archive, 5, withMessageId("<m@x>")),
                                      mail("inbox", ada, MailFolder::inbox, 5, withMessageId("<m@x>"))};
    EXPECT_THAT(MessageList::allMail(messages, std::nullopt,
                                     [](const MailMessage &m) { return m.folder == MailFolder::archive; }),
                IsEmpty());
}

TEST(FocusedView, TakesInboxMailAtTheThresholdHighestScoreFirst)
{
    // The address is in lower case here while the message has VIP in capitals, so the match must
    // ignore case.
    const QSet<QString> vips{QStringLiteral("vip@example.org")};
    const QList<MailMessage> messages{
        // Read, starred, from a VIP, with an unsubscribe link: 5 + 3 - 3.
        mail("vip-newsletter", ada, MailFolder::inbox, 30,
             [](MailMessage &m) {
                 m.fromEmail = QStringLiteral("VIP@example.org");
                 m.starred = true;
                 m.listUnsubscribe = QStringLiteral("<https://example.org/unsubscribe>");
             }),
        // Unread with attachments from noreply: 1 + 1 - 2.
        mail("noreply", ada, MailFolder::inbox, 1,
             [](MailMessage &m) {
                 m.fromEmail = QStringLiteral("noreply@shop.example");
                 m.unread = true;
                 m.hasAttachments = true;
             }),
        mail("older-reply", ada, MailFolder::inbox, 20, [](MailMessage &m) { m.inReplyTo = QStringLiteral("<r@x>"); }),
        mail("newer-reply", ada, MailFolder::inbox, 10, [](MailMessage &m) { m.inReplyTo = QStringLiteral("<r@x>"); }),
        mail("archived-star", ada, MailFolder::archive, 2, [](MailMessage &m) { m.starred = true; }),
        mail("snoozed-star", ada, MailFolder::inbox, 3,
             [](MailMessage &m) {
                 m.starred = true;
                 m.snoozeUntil = now.addingSeconds(60);
             }),
    };
    // The newsletter scores 5 + 3 - 3 = 5 and leads although it is the oldest listed, at age 30.
    // The two replies score alike, so the newer one goes first. The noreply mail ends at 1 + 1 - 2
    // = 0 and falls short; the other two starred messages are out because one is archived and the
    // other sleeps for another 60 seconds.
    EXPECT_THAT(idsOf(MessageList::rowsAt(messages, MessageList::focused(messages, std::nullopt, now, vips))),
                ElementsAre("vip-newsletter", "newer-reply", "older-reply"));
    // With no VIPs the newsletter loses those points but keeps the deduction for its unsubscribe
    // link, which takes it below the threshold.
    EXPECT_THAT(idsOf(MessageList::rowsAt(messages, MessageList::focused(messages, std::nullopt, now, {}))),
                ElementsAre("newer-reply", "older-reply"));
}

TEST(BucketView, TakesTheSubBucketFromEveryFolderButNotSnoozedMail)
{
    const QUuid sub = QUuid::fromString(QStringLiteral("11111111-2222-4333-8444-555555555555"));
    // Holds sub by reference, which works because mail() applies the tweak while the list is being
    // built, with sub still in scope.
    const auto filed = [&sub](MailMessage &m) { m.bucketSubId = sub; };
    const QList<MailMessage> messages{
        mail("trash", ada, MailFolder::trash, 5, filed),
        mail("inbox", ada, MailFolder::inbox, 1, filed),
        mail("other-account", bob, MailFolder::inbox, 2, filed),
        mail("snoozed", ada, MailFolder::inbox, 3,
             [&](MailMessage &m) {
                 filed(m);
                 m.snoozeUntil = now.addingSeconds(60);
             }),
        mail("unfiled", ada, MailFolder::inbox, 4),
    };
    // Trash counts like any other folder here, and the order is by date: age 1 before age 5. The
    // message without a sub-bucket id and the one snoozed for 60 seconds stay out.
    EXPECT_THAT(idsOf(MessageList::rowsAt(messages, MessageList::bucket(messages, ada, sub, now))),
                ElementsAre("inbox", "trash"));
    EXPECT_THAT(idsOf(MessageList::rowsAt(messages, MessageList::bucket(messages, std::nullopt, sub, now))),
                ElementsAre("inbox", "other-account", "trash"));
}

} // namespace
