/*
 * Pins down how a message earns its place in the Focused view. A table drives the no-reply address
 * check, and the score tests then switch signals on in one message, so each expected total shows
 * what the latest change added. The VIP set comes from the caller, while the other signals are
 * read from the message.
 */
#include "services/mailviews/MessageFocus.h"

#include <gtest/gtest.h>

namespace message_focus_test {

using namespace tavix;

namespace {

struct NoReplyCase {
    const char *address;
    bool robot;
};

class NoReplyAddress : public testing::TestWithParam<NoReplyCase> {};

TEST_P(NoReplyAddress, LooksOnlyAtTheLocalPart)
{
    EXPECT_EQ(MessageFocus::isNoReplyAddress(QString::fromUtf8(GetParam().address)), GetParam().robot);
}

INSTANTIATE_TEST_SUITE_P(Table, NoReplyAddress,
                         testing::Values(NoReplyCase{"noreply@shop.example", true},
                                         NoReplyCase{"No-Reply@Shop.Example", true},
                                         NoReplyCase{"do_not_reply@x.example", false},
                                         NoReplyCase{"team-notifications@x.example", true},
                                         NoReplyCase{"MAILER-DAEMON@x.example", true},
                                         NoReplyCase{"ada@noreply.example", false}, // the domain is not asked
                                         NoReplyCase{"@@postmaster", true}, // the first non-empty piece
                                         NoReplyCase{"automated", true},    // no "@" at all
                                         NoReplyCase{"ada@example.org", false}, NoReplyCase{"", false}));

// A message with no signal set, so it scores 0 and later changes can be read off on their own.
MailMessage plain()
{
    MailMessage message;
    message.fromEmail = QStringLiteral("ada@example.org");
    return message;
}

TEST(FocusScore, AddsEachSignal)
{
    MailMessage message = plain();
    EXPECT_EQ(MessageFocus::score(message, {}), 0);
    message.unread = true;
    EXPECT_EQ(MessageFocus::score(message, {}), 1);
    EXPECT_FALSE(MessageFocus::isFocused(message, {})); // unread alone stays out
    // Having a reference is worth 2, which takes the unread message from 1 to 3.
    message.references = {QStringLiteral("<a@x>")};
    EXPECT_EQ(MessageFocus::score(message, {}), 3);
    message.hasAttachments = true;
    message.starred = true;
    message.isUrgent = true;
    // Attachments add 1, the star 3, urgency 3 and the VIP sender 5 to the earlier 3, which makes
    // 15.
    EXPECT_EQ(MessageFocus::score(message, {QStringLiteral("ada@example.org")}), 15);

    MailMessage robot = plain();
    robot.fromEmail = QStringLiteral("noreply@news.example");
    // The unsubscribe link costs 3 and the no-reply sender 2. The total may go below zero.
    robot.listUnsubscribe = QStringLiteral("<https://news.example/unsubscribe>");
    EXPECT_EQ(MessageFocus::score(robot, {}), -5);
}

TEST(FocusScore, AReadReplyIsFocusedAndVIPsMatchInLowerCase)
{
    MailMessage reply = plain();
    reply.inReplyTo = QStringLiteral("<a@x>");
    EXPECT_TRUE(MessageFocus::isFocused(reply, {}));

    MailMessage fromVIP = plain();
    fromVIP.fromEmail = QStringLiteral("Ada@Example.org");
    // The VIP entry is in lower case already, and the sender has to match it in spite of its
    // capitals.
    EXPECT_TRUE(MessageFocus::isVIP(fromVIP, {QStringLiteral("ada@example.org")}));
    EXPECT_EQ(MessageFocus::score(fromVIP, {QStringLiteral("ada@example.org")}), 5);
}

} // namespace

} // namespace message_focus_test
