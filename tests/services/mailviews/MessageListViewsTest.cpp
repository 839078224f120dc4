/*
 * Tests the functions that turn a message array into the rows of a list view. Each view function
 * returns positions into the array, rowsAt reads the messages at those positions, and idsOf
 * reduces them to ids that a failure can print. A small fixed mailbox and hand-made lists cover
 * membership, order and merging. A generated mailbox of 32,000 messages then checks that searching
 * inside a view gives the same rows as filtering the finished view. Snoozes are measured from a
 * fixed now, so the time of the run does not matter.
 */
#include "services/mailviews/MessageListViews.h"

#include "ListMail.h"
#include "MessageIds.h"

#include "core/base/ParallelRows.h"

#include <gmock/gmock.h>

namespace message_list_views_test {

using namespace tavix;
using tavix::test::idsOf;
using tavix::test::listMail;
using testing::ElementsAre;
using testing::IsEmpty;

namespace {

const Date now = test::listNow;
const QUuid ada = test::adaAccount;
const QUuid bob = test::bobAccount;

// Builds a setter for listMail. A positive number of seconds leaves the message asleep at now. The
// number is captured by value because the setter is used after this call has returned.
std::function<void(MailMessage &)> snoozedFor(double seconds)
{
    return [seconds](MailMessage &m) { m.snoozeUntil = now.addingSeconds(seconds); };
}

// One of each kind of message the folder views tell apart, dates apart by their age.
const QList<MailMessage> &mailbox()
{
    static const QList<MailMessage> messages{
        listMail("a-inbox", ada, MailFolder::inbox, 10),
        listMail("b-inbox", bob, MailFolder::inbox, 15),
        listMail("a-inbox-snoozed", ada, MailFolder::inbox, 20, snoozedFor(3600)),
        listMail("b-davivov", bob, MailFolder::mindful, 25),
        listMail("a-inbox-woken", ada, MailFolder::inbox, 30,
             [](MailMessage &m) {
                 // A snooze that ended a minute before now no longer hides the message, so it is
                 // expected in both the Inbox and Starred.
                 m.snoozeUntil = now.addingSeconds(-60);
                 m.starred = true;
             }),
        listMail("b-archive-starred", bob, MailFolder::archive, 35, [](MailMessage &m) { m.starred = true; }),
        listMail("a-sent", ada, MailFolder::sent, 40),
        listMail("a-drafts", ada, MailFolder::drafts, 50),
        listMail("a-archive", ada, MailFolder::archive, 60),
        listMail("a-trash", ada, MailFolder::trash, 70),
        listMail("a-trash-starred", ada, MailFolder::trash, 80, [](MailMessage &m) { m.starred = true; }),
        listMail("a-archive-starred-snoozed", ada, MailFolder::archive, 90,
             [](MailMessage &m) {
                 // Starred and asleep for another ten minutes: the Archive still lists it, while
                 // Starred leaves it out.
                 m.starred = true;
                 m.snoozeUntil = now.addingSeconds(600);
             }),
        listMail("a-davivov", ada, MailFolder::mindful, 100, [](MailMessage &m) { m.starred = true; }),
    };
    return messages;
}

// --- Folder views ---------------------------------------------------------------------------

struct FolderCase {
    const char *name;
    MailFolder folder;
    std::optional<QUuid> account;
    QStringList expected;
};

class FolderView : public testing::TestWithParam<FolderCase> {};

TEST_P(FolderView, ListsItsMembersNewestFirst)
{
    const FolderCase &c = GetParam();
    EXPECT_EQ(idsOf(MessageList::rowsAt(mailbox(), MessageList::folder(mailbox(), c.account, c.folder, now))),
              c.expected);
    // The count comes from a separate call and has to agree with the list, the empty People folder
    // included.
    EXPECT_EQ(MessageList::folderCount(mailbox(), c.account, c.folder, now), c.expected.size());
}

// The mailbox is written with rising ages, so newest first is also array order here. The mindful
// folder ignores the account: asked for ada, it still gives bob's message of age 25 before ada's
// of age 100.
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

// Two messages share age 5 at positions 1 and 3, and equal dates must not swap them. The view
// comes out as positions 2, 1, 3, 0.
TEST(FolderViewOrder, IsNewestFirstAndKeepsArrayOrderOnEqualDates)
{
    const QList<MailMessage> messages{listMail("old", ada, MailFolder::inbox, 50), listMail("tie-1", ada, MailFolder::inbox, 5),
                                      listMail("new", ada, MailFolder::inbox, 1), listMail("tie-2", ada, MailFolder::inbox, 5)};
    EXPECT_THAT(idsOf(MessageList::rowsAt(messages, MessageList::folder(messages, std::nullopt, MailFolder::inbox, now))),
                ElementsAre("new", "tie-1", "tie-2", "old"));
    EXPECT_THAT(MessageList::folder({}, std::nullopt, MailFolder::inbox, now), IsEmpty());
}

TEST(FolderViewSearch, KeepsOnlyWhatTheSearchStepKeepsInTheViewsOrder)
{
    // The predicate returns true for mail to keep, so the Inbox of three rows loses only the one
    // from bob and the other two stay in order.
    const auto rows = MessageList::folder(mailbox(), std::nullopt, MailFolder::inbox, now,
                                          [](const MailMessage &m) { return m.id != QStringLiteral("b-inbox"); });
    EXPECT_THAT(idsOf(MessageList::rowsAt(mailbox(), rows)), ElementsAre("a-inbox", "a-inbox-woken"));
}

// --- Special views --------------------------------------------------------------------------

TEST(SnoozedView, ListsSnoozedMailOfEveryFolderEarliestWakeFirst)
{
    // Wake time sets the order, not the date: the Archive message wakes in 600 seconds and the
    // Inbox one in 3,600, though the Inbox one is newer. The message woken a minute ago is left
    // out.
    EXPECT_THAT(idsOf(MessageList::rowsAt(mailbox(), MessageList::snoozed(mailbox(), ada, now))),
                ElementsAre("a-archive-starred-snoozed", "a-inbox-snoozed"));
    EXPECT_THAT(MessageList::snoozed(mailbox(), bob, now), IsEmpty());
}

TEST(FollowUpView, OrdersByTheFirstReminderOfEachMessage)
{
    const auto reminder = [](const char *id, double due) {
        return FollowUpItem{.messageId = QString::fromLatin1(id), .dueDate = now.addingSeconds(due)};
    };
    // The order of this list matters, since the first reminder listed for a message sets its
    // place. For a-sent that is the one due at 200, not the later entry due at 50, so a-archive at
    // 100 comes first. The last id matches no message and yields no row.
    const QList<FollowUpItem> reminders{reminder("a-sent", 200), reminder("a-archive", 100),
                                        reminder("a-sent", 50), reminder("sent:not-cached", 10)};
    EXPECT_THAT(idsOf(MessageList::rowsAt(mailbox(), MessageList::followUps(mailbox(), std::nullopt, reminders))),
                ElementsAre("a-archive", "a-sent"));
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
    EXPECT_EQ(idsOf(MessageList::rowsAt(c.messages, MessageList::allMail(c.messages, std::nullopt))), c.expected);
}

// Only the pointer is captured, so the text must outlive the setter. The string literals passed
// here do.
std::function<void(MailMessage &)> withMessageId(const char *id)
{
    return [id](MailMessage &m) { m.internetMessageId = QString::fromLatin1(id); };
}

// The same sender and subject apart from letter case and a leading space, at a time of day given
// in seconds with their fraction.
std::function<void(MailMessage &)> signedAt(const char *email, const char *subject, double second)
{
    // Sets the date outright, so the cases can place copies within a second. Offsets 0.2 and 0.9
    // fall in the same second and merge, while 0 and 1 stay two mails.
    return [=](MailMessage &m) {
        m.fromEmail = QString::fromLatin1(email);
        m.subject = QString::fromLatin1(subject);
        m.date = Date::fromUnixSeconds(1700000000 + second);
    };
}

// Array order is part of each case, because the copy expected to win is often listed second. In
// the Trash case the trashed copy of m5 comes first, yet the Archive copy is the one shown, and
// m4, which exists only in Trash, gives no row. Mindful mail is left out as well.
INSTANTIATE_TEST_SUITE_P(
    Table, AllMailView,
    testing::Values(
        AllMailCase{"AnInboxCopyBeatsAnArchiveCopyMetFirst",
                    {listMail("archive", ada, MailFolder::archive, 5, withMessageId("  <M1@Example.org>\n")),
                     listMail("inbox", ada, MailFolder::inbox, 5, withMessageId("<m1@example.org>"))},
                    {"inbox"}},
        AllMailCase{"SentBeatsADraftMetFirst",
                    {listMail("drafts", ada, MailFolder::drafts, 5, withMessageId("<m2@x>")),
                     listMail("sent", ada, MailFolder::sent, 5, withMessageId("<m2@x>"))},
                    {"sent"}},
        AllMailCase{"OfTwoArchiveCopiesTheFirstStays",
                    {listMail("archive-1", ada, MailFolder::archive, 5, withMessageId("<m3@x>")),
                     listMail("archive-2", bob, MailFolder::archive, 5, withMessageId("<m3@x>"))},
                    {"archive-1"}},
        AllMailCase{"TrashNeitherShowsNorHides",
                    {listMail("trash-only", ada, MailFolder::trash, 1, withMessageId("<m4@x>")),
                     listMail("trash-copy", ada, MailFolder::trash, 2, withMessageId("<m5@x>")),
                     listMail("archive", ada, MailFolder::archive, 2, withMessageId("<m5@x>")),
                     listMail("davivov", ada, MailFolder::mindful, 3)},
                    {"archive"}},
        AllMailCase{"SnoozedInboxMailIsPresent",
                    {listMail("snoozed", ada, MailFolder::inbox, 5, snoozedFor(3600))},
                    {"snoozed"}},
        AllMailCase{"WithoutMessageIdsCopiesWithinOneSecondAreOne",
                    {listMail("first", ada, MailFolder::archive, 0, signedAt("Ada@X.org", "Hello", 0.2)),
                     listMail("second", ada, MailFolder::archive, 0, signedAt("ada@x.org", " hello", 0.9))},
                    {"first"}},
        AllMailCase{"ABlankMessageIdCountsAsNone",
                    {listMail("blank", ada, MailFolder::archive, 0,
                          [](MailMessage &m) {
                              // Runs the returned setter at once, then adds a Message-ID of
                              // nothing but white space. Sender, subject and second have to decide
                              // instead: 0 and 0.5 share a second, so the two are one mail and the
                              // Inbox copy wins.
                              signedAt("ada@x.org", "Hello", 0)(m);
                              m.internetMessageId = QStringLiteral(" \r\n");
                          }),
                     listMail("inbox", ada, MailFolder::inbox, 0, signedAt("ada@x.org", "hello", 0.5))},
                    {"inbox"}},
        AllMailCase{"WithoutMessageIdsCopiesOneSecondApartAreTwo",
                    {listMail("later", ada, MailFolder::archive, 0, signedAt("ada@x.org", "Hello", 1)),
                     listMail("earlier", ada, MailFolder::archive, 0, signedAt("ada@x.org", "Hello", 0))},
                    {"later", "earlier"}}),
    [](const testing::TestParamInfo<AllMailCase> &info) { return std::string(info.param.name); });

TEST(AllMailSearch, SearchesTheCopyThatRepresentsAMail)
{
    // The Archive copy alone would match; the Inbox copy that wins does not.
    const QList<MailMessage> messages{listMail("archive", ada, MailFolder::archive, 5, withMessageId("<m@x>")),
                                      listMail("inbox", ada, MailFolder::inbox, 5, withMessageId("<m@x>"))};
    // If the search ran before the merge, the Archive copy would be the only one left and would
    // show. The winner has to be picked first and tested afterwards.
    EXPECT_THAT(MessageList::allMail(messages, std::nullopt,
                                     [](const MailMessage &m) { return m.folder == MailFolder::archive; }),
                IsEmpty());
}

// The score sets the order and the date breaks ties. The VIP newsletter is the oldest at age 30
// but leads with 5, and of the two replies with equal scores the one of age 10 goes before the one
// of age 20.
TEST(FocusedView, TakesInboxMailAtTheThresholdHighestScoreFirst)
{
    const QSet<QString> vips{QStringLiteral("vip@example.org")};
    const QList<MailMessage> messages{
        // Read, starred, from a VIP, with an unsubscribe link: 5 + 3 - 3.
        listMail("vip-newsletter", ada, MailFolder::inbox, 30,
             [](MailMessage &m) {
                 m.fromEmail = QStringLiteral("VIP@example.org");
                 m.starred = true;
                 m.listUnsubscribe = QStringLiteral("<https://example.org/unsubscribe>");
             }),
        // Unread with attachments from noreply: 1 + 1 - 2.
        listMail("noreply", ada, MailFolder::inbox, 1,
             [](MailMessage &m) {
                 m.fromEmail = QStringLiteral("noreply@shop.example");
                 m.unread = true;
                 m.hasAttachments = true;
             }),
        listMail("older-reply", ada, MailFolder::inbox, 20, [](MailMessage &m) { m.inReplyTo = QStringLiteral("<r@x>"); }),
        listMail("newer-reply", ada, MailFolder::inbox, 10, [](MailMessage &m) { m.inReplyTo = QStringLiteral("<r@x>"); }),
        listMail("archived-star", ada, MailFolder::archive, 2, [](MailMessage &m) { m.starred = true; }),
        listMail("snoozed-star", ada, MailFolder::inbox, 3,
             [](MailMessage &m) {
                 m.starred = true;
                 m.snoozeUntil = now.addingSeconds(60);
             }),
    };
    EXPECT_THAT(idsOf(MessageList::rowsAt(messages, MessageList::focused(messages, std::nullopt, now, vips))),
                ElementsAre("vip-newsletter", "newer-reply", "older-reply"));
    // Without VIPs the newsletter is left with 3 - 3, and a score of 0 does not reach the
    // threshold.
    EXPECT_THAT(idsOf(MessageList::rowsAt(messages, MessageList::focused(messages, std::nullopt, now, {}))),
                ElementsAre("newer-reply", "older-reply"));
}

TEST(BucketView, TakesTheSubBucketFromEveryFolderButNotSnoozedMail)
{
    const QUuid sub = QUuid::fromString(QStringLiteral("11111111-2222-4333-8444-555555555555"));
    // Shared by all the filed messages. The snoozed one calls it from its own setter, so the
    // snooze is what keeps it out of the view.
    const auto filed = [&sub](MailMessage &m) { m.bucketSubId = sub; };
    const QList<MailMessage> messages{
        listMail("trash", ada, MailFolder::trash, 5, filed),
        listMail("inbox", ada, MailFolder::inbox, 1, filed),
        listMail("other-account", bob, MailFolder::inbox, 2, filed),
        listMail("snoozed", ada, MailFolder::inbox, 3,
             [&](MailMessage &m) {
                 filed(m);
                 m.snoozeUntil = now.addingSeconds(60);
             }),
        listMail("unfiled", ada, MailFolder::inbox, 4),
    };
    // Filed mail shows even from Trash, unlike in All Mail. With no account given, bob's message
    // of age 2 takes its place between those of ages 1 and 5.
    EXPECT_THAT(idsOf(MessageList::rowsAt(messages, MessageList::bucket(messages, ada, sub, now))),
                ElementsAre("inbox", "trash"));
    EXPECT_THAT(idsOf(MessageList::rowsAt(messages, MessageList::bucket(messages, std::nullopt, sub, now))),
                ElementsAre("inbox", "other-account", "trash"));
}

// --- Searching a long list ------------------------------------------------------------------

// A mailbox long enough for the search to run on several threads: every view must keep exactly
// the rows of its unsearched answer that the search step holds for, in the same order.
const QList<MailMessage> &longMailbox()
{
    static const QList<MailMessage> messages = [] {
        const QUuid sub = QUuid::fromString(QStringLiteral("11111111-2222-4333-8444-555555555555"));
        const MailFolder folders[] = {MailFolder::inbox, MailFolder::archive, MailFolder::sent, MailFolder::trash};
        QList<MailMessage> built;
        // The properties repeat on different cycles, so they mix and no view runs short. Folders
        // repeat every 4 messages, which gives the Inbox 8,000, part of them snoozed.
        for (int i = 0; i < 32'000; ++i) {
            const QByteArray id = QByteArray::number(i);
            // Dates repeat every 500 messages, so ties have to keep their array order.
            built.append(listMail(id.constData(), i % 2 ? ada : bob, folders[i % 4], double(i % 500), [&](MailMessage &m) {
                m.starred = i % 5 == 0;
                m.unread = i % 3 == 0;
                m.inReplyTo = i % 7 != 0 ? std::optional<QString>(QStringLiteral("<r@x>")) : std::nullopt;
                // The ids repeat after 9,000 messages, a multiple of both 4 and 500. Copies of one
                // mail therefore share folder and date, and only array order is left to decide
                // which stays.
                m.internetMessageId = QStringLiteral("<%1@x>").arg(i % 9000);
                // Remainder 2 files a message and remainder 1 snoozes it, so no filed message is
                // asleep and the bucket view holds a fifth of the mailbox, 6,400 rows.
                if (i % 5 == 2)
                    m.bucketSubId = sub;
                if (i % 5 == 1)
                    m.snoozeUntil = now.addingSeconds(60.0 * (i % 17));
            }));
        }
        return built;
    }();
    return messages;
}

struct LongViewCase {
    const char *name;
    std::function<MessageList::Rows(const MessageList::SearchStep &)> rows;
};

class LongViewSearch : public testing::TestWithParam<LongViewCase> {};

TEST_P(LongViewSearch, KeepsTheSearchedRowsOfTheWholeViewInOrder)
{
    const QList<MailMessage> &messages = longMailbox();
    // The step reads only the message it is given and changes nothing, so it can run on several
    // threads at once. Over the whole mailbox it keeps about two in five: a third are unread and a
    // tenth have an id ending in 3, with some overlap.
    const MessageList::SearchStep search = [](const MailMessage &m) { return m.id.endsWith(u'3') || m.unread; };
    // An empty step means no search. Filtering this answer one row at a time gives the rows the
    // searched view must return.
    const MessageList::Rows whole = GetParam().rows({});
    MessageList::Rows expected;
    std::copy_if(whole.cbegin(), whole.cend(), std::back_inserter(expected),
                 [&](qsizetype position) { return search(messages[position]); });
    // On a shorter view the comparison would say little about the threaded search, so the case
    // fails here instead of passing for the wrong reason.
    ASSERT_GE(whole.size(), ParallelRows::kSerialBelow);
    EXPECT_EQ(GetParam().rows(search), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Views, LongViewSearch,
    testing::Values(
        LongViewCase{"InboxOfAll",
                     [](const MessageList::SearchStep &s) {
                         return MessageList::folder(longMailbox(), std::nullopt, MailFolder::inbox, now, s);
                     }},
        LongViewCase{"Snoozed",
                     [](const MessageList::SearchStep &s) { return MessageList::snoozed(longMailbox(), std::nullopt, now, s); }},
        LongViewCase{"AllMail",
                     [](const MessageList::SearchStep &s) { return MessageList::allMail(longMailbox(), std::nullopt, s); }},
        LongViewCase{"Focused",
                     [](const MessageList::SearchStep &s) {
                         return MessageList::focused(longMailbox(), std::nullopt, now, {}, s);
                     }},
        LongViewCase{"Bucket",
                     [](const MessageList::SearchStep &s) {
                         return MessageList::bucket(longMailbox(), std::nullopt,
                                                    QUuid::fromString(QStringLiteral("11111111-2222-4333-8444-555555555555")),
                                                    now, s);
                     }}),
    [](const testing::TestParamInfo<LongViewCase> &info) { return std::string(info.param.name); });

} // namespace

} // namespace message_list_views_test
