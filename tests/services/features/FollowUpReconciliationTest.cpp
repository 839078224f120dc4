/*
 * Checks which follow-up reminders FollowUpReconciliation::run keeps, drops or clears for a given
 * list of messages. Builder functions make messages and reminders whose dates are offsets from one
 * fixed creation time, and reconcile() supplies the lookups that run needs. Ordinary reminders
 * hang on a message and its conversation, while sent nudges are matched by recipient and subject.
 * The last part compares run with a plain walk over the messages on generated mailboxes, so a
 * change to the rules has to be made in walkedOutcome() as well.
 */
#include "services/features/FollowUpReconciliation.h"

#include "core/mail/MailThreadKey.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <random>

namespace follow_up_reconciliation_test {

using namespace tavix;
using testing::ElementsAre;
using testing::IsEmpty;

namespace {

// The zero point of the dates below: a message counts as an answer only if it is dated after this
// moment, so cases are written as seconds before or after it.
const Date created = Date::fromReferenceSeconds(800000000);
const QUuid account = QUuid::fromString(QStringLiteral("11111111-2222-4333-8444-555555555555"));
const QUuid otherAccount = QUuid::fromString(QStringLiteral("66666666-7777-4888-9999-000000000000"));

// Dated a day before the reminder, so the reminded message cannot pass for an answer itself.
MailMessage original()
{
    MailMessage m;
    m.id = QStringLiteral("original");
    m.accountId = account;
    m.folder = MailFolder::inbox;
    m.subject = QStringLiteral("Budget");
    m.fromEmail = QStringLiteral("carol@example.org");
    m.internetMessageId = QStringLiteral("<budget@example.org>");
    m.date = created.addingSeconds(-86400);
    return m;
}

// Without a tweak this is an answer that clears: same account, 60 seconds after creation, and
// In-Reply-To naming the original's Message-ID. The tweak runs last and can therefore override or
// reset what was set before it.
MailMessage reply(const std::function<void(MailMessage &)> &tweak = {})
{
    MailMessage m;
    m.id = QStringLiteral("reply");
    m.accountId = account;
    m.folder = MailFolder::inbox;
    m.subject = QStringLiteral("Re: Budget");
    m.fromEmail = QStringLiteral("carol@example.org");
    m.internetMessageId = QStringLiteral("<reply@example.org>");
    m.inReplyTo = QStringLiteral("<budget@example.org>");
    m.date = created.addingSeconds(60);
    if (tweak)
        tweak(m);
    return m;
}

// The id is new on each call, so a test that compares ids or whole items has to hold on to the
// item it passed in.
FollowUpItem reminderOn(const QString &messageId)
{
    FollowUpItem item;
    item.id = QUuid::createUuid();
    item.messageId = messageId;
    item.accountId = account;
    item.subject = QStringLiteral("Budget");
    item.createdAt = created;
    item.dueDate = created.addingSeconds(86400);
    return item;
}

FollowUpItem nudge(const QStringList &recipients)
{
    // No message in these tests has this id, so the nudge starts out unbound; a later test checks
    // that it is replaced by the id of the sent copy.
    FollowUpItem item = reminderOn(QStringLiteral("sent:AAAA"));
    item.isSentNudge = true;
    item.recipients = recipients;
    return item;
}

// The lambdas capture the arguments by reference, which is fine because run is called before this
// function returns. The thread index and the position lookup must be built over the same list,
// since both speak of places in it.
FollowUpReconciliation reconcile(const QList<FollowUpItem> &items, const QList<MailMessage> &messages,
                                 bool keepMissing = false, const QHash<QString, QString> &remaps = {})
{
    FollowUpReconciliation::Lookups lookups;
    lookups.position = [&](const QString &id) -> qsizetype {
        for (qsizetype i = 0; i < messages.size(); ++i) {
            if (messages[i].id == id)
                return i;
        }
        // Minus one stands for a message that is not there. With duplicate ids the first one would
        // win.
        return -1;
    };
    // An id without a remap resolves to itself.
    lookups.resolve = [&](const QString &id) { return remaps.value(id, id); };
    lookups.keepWhenMissing = [keepMissing](const FollowUpItem &) { return keepMissing; };
    return FollowUpReconciliation::run(items, messages, MailThreadIndex::build(messages), lookups);
}

// The description becomes part of the test's name, so it has to be unique in the table and made of
// letters and digits.
struct AnswerCase {
    const char *description;
    std::function<void(MailMessage &)> tweak;
    bool clears;
};

class FollowUpAnswerTest : public testing::TestWithParam<AnswerCase> {};

TEST_P(FollowUpAnswerTest, ALaterMessageOfTheConversationInTheSameAccountClearsTheReminder)
{
    const FollowUpItem item = reminderOn(QStringLiteral("original"));
    // The reply stands before the message it answers, so the result must come from dates and
    // headers and not from the order of the list.
    const FollowUpReconciliation result = reconcile({item}, {reply(GetParam().tweak), original()});
    if (GetParam().clears) {
        EXPECT_THAT(result.items, IsEmpty());
        EXPECT_THAT(result.clearedByReply, ElementsAre(item.id));
        EXPECT_TRUE(result.changed);
    } else {
        // Compares the whole item, so a kept reminder must also come back unmodified.
        EXPECT_THAT(result.items, ElementsAre(item));
        EXPECT_THAT(result.clearedByReply, IsEmpty());
        EXPECT_FALSE(result.changed);
    }
}

// The first row clears, and the others alter that same reply, so each "false" shows what stops an
// answer from counting. The date limit is strict: 60 seconds after creation clears, the very
// moment of creation does not. The user's own reply in the sent folder counts like anyone else's.
INSTANTIATE_TEST_SUITE_P(
    Answers, FollowUpAnswerTest,
    testing::Values(
        AnswerCase{"reply", {}, true},
        AnswerCase{"ownReplyInSent", [](MailMessage &m) { m.folder = MailFolder::sent; m.fromEmail = QStringLiteral("me@example.com"); }, true},
        AnswerCase{"byReferencesOnly", [](MailMessage &m) { m.inReplyTo.reset(); m.references = {QStringLiteral("<budget@example.org>")}; }, true},
        AnswerCase{"otherAccount", [](MailMessage &m) { m.accountId = otherAccount; }, false},
        AnswerCase{"datedAtCreation", [](MailMessage &m) { m.date = created; }, false},
        AnswerCase{"olderThanTheReminder", [](MailMessage &m) { m.date = created.addingSeconds(-1); }, false},
        AnswerCase{"otherConversation", [](MailMessage &m) { m.inReplyTo = QStringLiteral("<other@example.org>"); m.subject = QStringLiteral("Lunch"); }, false},
        // Two messages without thread headers join by subject when one carries a reply prefix,
        // even though each has a Message-ID of its own.
        AnswerCase{"bySubjectWithoutThreadHeaders", [](MailMessage &m) { m.inReplyTo.reset(); }, true},
        AnswerCase{"sameSubjectWithoutPrefix", [](MailMessage &m) { m.inReplyTo.reset(); m.subject = QStringLiteral("Budget"); }, false}),
    [](const testing::TestParamInfo<AnswerCase> &info) { return std::string(info.param.description); });

TEST(FollowUpReconciliation, AReminderWhoseMessageIsGoneIsDroppedSilentlyUnlessItMustBeKept)
{
    const FollowUpItem item = reminderOn(QStringLiteral("trimmed"));
    const FollowUpReconciliation dropped = reconcile({item}, {original()});
    EXPECT_THAT(dropped.items, IsEmpty());
    EXPECT_THAT(dropped.clearedByReply, IsEmpty());
    // Being dropped counts as a change even though clearedByReply stays empty; that list is kept
    // for reminders that were answered.
    EXPECT_TRUE(dropped.changed);

    const FollowUpReconciliation kept = reconcile({item}, {original()}, true);
    EXPECT_THAT(kept.items, ElementsAre(item));
    EXPECT_FALSE(kept.changed);
}

TEST(FollowUpReconciliation, AReminderFollowsItsMessageToTheIdTheServerGaveIt)
{
    MailMessage moved = original();
    moved.id = QStringLiteral("moved");
    // The message is now listed only under its new id and missing reminders are not kept here, so
    // without the remap the reminder would be dropped. The remapped id must also be stored in the
    // item, or the next run would need the remap again.
    const FollowUpReconciliation result =
        reconcile({reminderOn(QStringLiteral("original"))}, {moved}, false, {{QStringLiteral("original"), QStringLiteral("moved")}});
    ASSERT_EQ(result.items.size(), 1);
    EXPECT_EQ(result.items.first().messageId, QStringLiteral("moved"));
    EXPECT_TRUE(result.changed);
}

// Dated exactly at the reminder's creation. A sent copy may bind at that moment, whereas an answer
// has to be later.
MailMessage sentCopy(const QString &id, const QString &to, const QString &subject = QStringLiteral("Budget"))
{
    MailMessage m;
    m.id = id;
    m.accountId = account;
    m.folder = MailFolder::sent;
    m.subject = subject;
    m.to = to;
    m.date = created;
    return m;
}

TEST(FollowUpReconciliation, ASentNudgeBindsToTheFirstSentCopyToAWholeRecipientAddress)
{
    const QList<MailMessage> messages{
        sentCopy(QStringLiteral("toJimbob"), QStringLiteral("Jim <jimbob@example.org>")),
        sentCopy(QStringLiteral("otherSubject"), QStringLiteral("bob@example.org"), QStringLiteral("Lunch")),
        sentCopy(QStringLiteral("toBob"), QStringLiteral("Al <al@example.org>, Bob <BOB@example.org>"), QStringLiteral("RE: budget")),
        sentCopy(QStringLiteral("toBobAgain"), QStringLiteral("bob@example.org")),
    };
    const FollowUpReconciliation result = reconcile({nudge({QStringLiteral("bob@example.org")})}, messages);
    ASSERT_EQ(result.items.size(), 1);
    EXPECT_EQ(result.items.first().messageId, QStringLiteral("toBob"));
    // Binding changes the message id but leaves the item a nudge, so it is still judged by
    // recipients and subject.
    EXPECT_TRUE(result.items.first().isSentNudge.value_or(false));

    // With no matching copy the nudge stays as it was. It is not dropped, although its id is not
    // in the list and keepMissing is false, which is where it differs from an ordinary reminder.
    const FollowUpReconciliation unbound = reconcile({nudge({QStringLiteral("bob@example.org")})}, {messages.first()});
    EXPECT_EQ(unbound.items.first().messageId, QStringLiteral("sent:AAAA"));
    EXPECT_FALSE(unbound.changed);
}

// As above, the description serves as the test name. Sender and subject are UTF-16 literals
// because the test converts them with fromUtf16.
struct NudgeReplyCase {
    const char *description;
    const char16_t *from;
    const char16_t *subject;
    double secondsAfterCreation;
    bool clears;
};

class SentNudgeReplyTest : public testing::TestWithParam<NudgeReplyCase> {};

TEST_P(SentNudgeReplyTest, OnlyARecipientAnsweringTheSameSubjectLaterClearsANudge)
{
    const NudgeReplyCase &c = GetParam();
    MailMessage answer = reply();
    // With the header gone, thread membership cannot decide the outcome; sender, subject and date
    // have to.
    answer.inReplyTo.reset();
    answer.fromEmail = QString::fromUtf16(c.from);
    answer.subject = QString::fromUtf16(c.subject);
    answer.date = created.addingSeconds(c.secondsAfterCreation);
    const FollowUpItem item = nudge({QStringLiteral("bob@example.org"), QStringLiteral("ann@example.org")});
    // There is no sent copy in the list, so a nudge can be cleared before it has been bound to
    // one.
    const FollowUpReconciliation result = reconcile({item}, {answer});
    EXPECT_EQ(result.items.isEmpty(), c.clears);
    EXPECT_EQ(result.clearedByReply.size(), c.clears ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, SentNudgeReplyTest,
    testing::Values(NudgeReplyCase{"recipient", u"bob@example.org", u"Re: Budget", 60, true},
                    NudgeReplyCase{"recipientInCapitals", u"ANN@Example.org", u"re: fwd: budget", 60, true},
                    NudgeReplyCase{"notARecipient", u"eve@example.org", u"Re: Budget", 60, false},
                    NudgeReplyCase{"addressEndingInARecipients", u"jimbob@example.org", u"Re: Budget", 60, false},
                    NudgeReplyCase{"otherSubject", u"bob@example.org", u"Re: Lunch", 60, false},
                    NudgeReplyCase{"beforeTheSend", u"bob@example.org", u"Re: Budget", 0, false}),
    [](const testing::TestParamInfo<NudgeReplyCase> &info) { return std::string(info.param.description); });

TEST(FollowUpReconciliation, ANudgeWithoutRecipientsIsNeverClearedAndNoReminderMeansNoChange)
{
    FollowUpItem item = nudge({});
    // Makes the recipients absent instead of an empty list. The reply used next has the right
    // subject and a later date, so the lack of recipients is what keeps the nudge.
    item.recipients.reset();
    EXPECT_THAT(reconcile({item}, {reply()}).items, ElementsAre(item));
    EXPECT_FALSE(reconcile({}, {reply()}).changed);
}

} // namespace

namespace {

// A mailbox mixing everything the lookups tell apart: two accounts, headers or none, Message-IDs
// or none, reply prefixes, addresses differing in case or only in a prefix, and dates on both
// sides of the reminders.
struct MixedMailbox {
    QList<MailMessage> messages;
    QList<FollowUpItem> items;
};

MixedMailbox mixedMailbox(quint32 seed, int size)
{
    // A given seed yields the same mailbox on every run, apart from the reminders' random ids. The
    // draws share one sequence, so adding, removing or reordering a pick() shifts the values after
    // it.
    std::mt19937 random(seed);
    // Returns 0 to count - 1, so count must not be 0. Taking the remainder, unlike the standard
    // distributions, gives equal numbers with different standard libraries.
    const auto pick = [&random](int count) { return int(random() % quint32(count)); };
    const QStringList subjects{QStringLiteral("Budget"), QStringLiteral("Re: Budget"), QStringLiteral("RE: budget"),
                               QStringLiteral("Fwd: Plans"), QStringLiteral("Plans"), QString()};
    const QStringList senders{QStringLiteral("carol@example.org"), QStringLiteral("Carol@Example.org"),
                              QStringLiteral("bob@x.org"), QStringLiteral("jimbob@x.org")};
    MixedMailbox box;
    for (int i = 0; i < size; ++i) {
        MailMessage m;
        m.id = QStringLiteral("m%1").arg(i);
        m.accountId = pick(4) == 0 ? otherAccount : account;
        m.folder = pick(5) == 0 ? MailFolder::sent : MailFolder::inbox;
        m.subject = subjects[pick(subjects.size())];
        m.fromEmail = senders[pick(senders.size())];
        m.to = QStringLiteral("ada@example.com");
        // From 1000 seconds before the common moment to 999 after it.
        m.date = created.addingSeconds(double(pick(2000)) - 1000);
        // About two in three messages get a Message-ID. The headers set below may name a message
        // that has none, which gives replies whose parent cannot be found by id.
        if (pick(3) != 0)
            m.internetMessageId = QStringLiteral("<m%1@example.org>").arg(i);
        // Testing i first keeps pick(0), a division by zero, from happening, and it means that a
        // message refers only to earlier ones.
        if (i > 0 && pick(3) == 0)
            m.inReplyTo = QStringLiteral("<m%1@example.org>").arg(pick(i));
        if (i > 0 && pick(5) == 0)
            m.references = {QStringLiteral("<m%1@example.org>").arg(pick(i))};
        box.messages.append(m);
    }
    // Every third message gets a reminder, so 60 messages give 20. About one in ten of those names
    // an id that no message has.
    for (int i = 0; i < size; i += 3) {
        const MailMessage &on = box.messages[i];
        FollowUpItem item = reminderOn(pick(10) == 0 ? QStringLiteral("gone%1").arg(i) : on.id);
        item.accountId = on.accountId;
        item.subject = on.subject;
        // Zero to 599 seconds after the message, so later messages of a conversation fall on both
        // sides of the creation time.
        item.createdAt = on.date.addingSeconds(double(pick(600)));
        if (pick(3) == 0) {
            item.isSentNudge = true;
            // The two draws may be the same sender, or the two spellings of Carol's address, so
            // duplicate recipients occur as well.
            item.recipients = QStringList{senders[pick(senders.size())], senders[pick(senders.size())]};
        }
        box.items.append(item);
    }
    return box;
}

// The rules themselves, walking every message for every reminder.
std::pair<QList<QUuid>, QList<QUuid>> walkedOutcome(const MixedMailbox &box)
{
    QList<QUuid> kept;
    QList<QUuid> cleared;
    for (const FollowUpItem &item : box.items) {
        bool answered = false;
        // A nudge's message id is not looked at here: an unanswered nudge is kept even if no
        // message has that id, in line with the unbound nudge tested above.
        if (item.isSentNudge.value_or(false)) {
            // Both sides are put in lower case, so the set finds whole addresses whatever their
            // case, never parts of them.
            QSet<QString> recipients;
            for (const QString &address : item.recipients.value_or(QStringList()))
                recipients.insert(address.toLower());
            for (const MailMessage &m : box.messages) {
                answered = answered
                    || (m.accountId == item.accountId && recipients.contains(m.fromEmail.toLower())
                        && m.date > item.createdAt
                        && FollowUpItem::normalizedSubject(m.subject) == FollowUpItem::normalizedSubject(item.subject));
            }
        } else {
            const auto reminded = std::find_if(box.messages.cbegin(), box.messages.cend(),
                                               [&](const MailMessage &m) { return m.id == item.messageId; });
            // The reminder goes into neither list, just as run drops it without reporting it as
            // cleared. This mirrors reconcile() with its default of not keeping missing ones.
            if (reminded == box.messages.cend())
                continue; // gone, and not kept
            for (const MailMessage &m : box.messages) {
                // The reminded message is left out by id, so it cannot answer itself.
                answered = answered
                    || (m.id != reminded->id && m.date > item.createdAt && MailThreadKey::sameConversation(*reminded, m));
            }
        }
        (answered ? cleared : kept).append(item.id);
    }
    return {kept, cleared};
}

// The parameter is the seed and the number of messages for mixedMailbox().
class FollowUpIndexedLookupTest : public testing::TestWithParam<std::pair<quint32, int>> {};

} // namespace

TEST_P(FollowUpIndexedLookupTest, ClearsAndKeepsWhatWalkingEveryMessageWould)
{
    const MixedMailbox box = mixedMailbox(GetParam().first, GetParam().second);
    // Uses the defaults, no remaps and nothing kept when missing, because walkedOutcome() knows
    // neither.
    const FollowUpReconciliation result = reconcile(box.items, box.messages);
    QList<QUuid> kept;
    for (const FollowUpItem &item : result.items)
        kept.append(item.id);
    const auto [walkedKept, walkedCleared] = walkedOutcome(box);
    // Lists are compared and not sets, so both results must also follow the order of the
    // reminders.
    EXPECT_EQ(kept, walkedKept);
    EXPECT_EQ(result.clearedByReply, walkedCleared);
    // Two empty lists would agree without proving anything, so a new seed or size must still
    // produce both answered and unanswered reminders.
    EXPECT_FALSE(walkedCleared.isEmpty()); // the mailbox really answers some of them
    EXPECT_FALSE(walkedKept.isEmpty());
}

// The sizes give 20, 67, 134 and 300 reminders.
INSTANTIATE_TEST_SUITE_P(Mailboxes, FollowUpIndexedLookupTest,
                         testing::Values(std::pair<quint32, int>{1, 60}, std::pair<quint32, int>{7, 200},
                                         std::pair<quint32, int>{42, 400}, std::pair<quint32, int>{1234, 900}));

} // namespace follow_up_reconciliation_test
