/*
 * Checks the text rules that decide which mails belong to one conversation. Raw header values are
 * first reduced to comparable ids and subjects to their text without reply prefixes. From these
 * come a single key for a message and a yes or no for a pair of messages. Ids are the stronger
 * evidence, and subjects step in where thread headers are absent.
 */
#include "core/mail/MailThreadKey.h"

#include <gmock/gmock.h>

namespace mail_thread_key_test {

using namespace tavix;
using testing::ElementsAre;
using testing::IsEmpty;

TEST(MailThreadKey, NormalizesOneId)
{
    EXPECT_EQ(MailThreadKey::normalizeMessageId(QStringLiteral("  <ABC@Example.COM>\r\n")), QStringLiteral("abc@example.com"));
    EXPECT_EQ(MailThreadKey::normalizeMessageId(QStringLiteral("bare@x")), QStringLiteral("bare@x"));
    EXPECT_EQ(MailThreadKey::normalizeMessageId(QStringLiteral("<open@x")), QStringLiteral("open@x"));
    // One bracket is taken off each end, and the rest is trimmed again: "< <>" becomes " <" and
    // then "<". Inner brackets stay.
    EXPECT_EQ(MailThreadKey::normalizeMessageId(QStringLiteral("< <>")), QStringLiteral("<"));
    EXPECT_EQ(MailThreadKey::normalizeMessageId(QStringLiteral(" <> ")), std::nullopt);
    EXPECT_EQ(MailThreadKey::normalizeMessageId(std::nullopt), std::nullopt);
}

TEST(MailThreadKey, BareIdsKeepTheirLetterCase)
{
    // Trims and unwraps as the normalised form does but skips the lower-casing, for uses that need
    // the id as it was written.
    EXPECT_EQ(MailThreadKey::bareMessageId(QStringLiteral("  <ABC.d@Example.COM>\r\n")), QStringLiteral("ABC.d@Example.COM"));
    EXPECT_EQ(MailThreadKey::bareMessageId(QStringLiteral(" <> ")), std::nullopt);
    EXPECT_THAT(MailThreadKey::bareMessageIdList(QStringLiteral("<A@x> junk <b@Y>")),
                ElementsAre(QStringLiteral("A@x"), QStringLiteral("b@Y")));
    EXPECT_THAT(MailThreadKey::bareMessageIdList(QStringLiteral("Bare@X")), ElementsAre(QStringLiteral("Bare@X")));
}

TEST(MailThreadKey, ParsesIdLists)
{
    EXPECT_THAT(MailThreadKey::parseMessageIdList(QStringLiteral("<A@x> junk <b@Y>\r\n <c@z>")),
                ElementsAre(QStringLiteral("a@x"), QStringLiteral("b@y"), QStringLiteral("c@z")));
    // A second opening bracket starts the id afresh, so the unclosed piece before it is lost.
    EXPECT_THAT(MailThreadKey::parseMessageIdList(QStringLiteral("<lost <kept@x>")), ElementsAre(QStringLiteral("kept@x")));
    EXPECT_THAT(MailThreadKey::parseMessageIdList(QStringLiteral("Bare@X")), ElementsAre(QStringLiteral("bare@x")));
    EXPECT_THAT(MailThreadKey::parseMessageIdList(QStringLiteral("<never closed")), ElementsAre(QStringLiteral("never closed")));
    // Empty pairs give no id, so the whole text is treated as one id, as for text without
    // brackets. Taking off the outer brackets leaves "> <".
    EXPECT_THAT(MailThreadKey::parseMessageIdList(QStringLiteral("<> <>")), ElementsAre(QStringLiteral("> <")));
    EXPECT_THAT(MailThreadKey::parseMessageIdList(QString()), IsEmpty());
    EXPECT_THAT(MailThreadKey::parseMessageIdList(std::nullopt), IsEmpty());
}

namespace {

MailMessage threaded(std::optional<QString> messageId, std::optional<QString> inReplyTo, QStringList references,
                     QString subject = QStringLiteral("Lunch"), QUuid account = QUuid(0x11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0))
{
    return MailMessage{.id = QStringLiteral("m"), .accountId = account, .subject = std::move(subject),
                       .internetMessageId = std::move(messageId), .inReplyTo = std::move(inReplyTo),
                       .references = std::move(references)};
}

} // namespace

TEST(MailThreadKey, NormalizesSubjectsAndTellsReplies)
{
    EXPECT_EQ(MailThreadKey::normalize(QStringLiteral("Re: Fwd: RE:  Lunch")), QStringLiteral("lunch"));
    EXPECT_EQ(MailThreadKey::normalize(QStringLiteral("Re:Re:Lunch")), QStringLiteral("lunch"));
    // A counter or a space before the colon means the prefix is not recognised, and the subject is
    // merely lower-cased.
    EXPECT_EQ(MailThreadKey::normalize(QStringLiteral("Re [2]: Lunch")), QStringLiteral("re [2]: lunch"));
    EXPECT_EQ(MailThreadKey::normalize(QStringLiteral("Re :Lunch")), QStringLiteral("re :lunch"));
    EXPECT_EQ(MailThreadKey::normalize(QStringLiteral("Re:")), QString());
    // The encoded word is decoded before prefixes are looked for. In Q encoding the underscore
    // stands for a space, so this reads "AW: Termin" and the prefix goes.
    EXPECT_EQ(MailThreadKey::normalize(QStringLiteral("=?UTF-8?Q?AW:_Termin?=")), QStringLiteral("termin"));
    EXPECT_TRUE(MailThreadKey::hasReplyPrefix(QStringLiteral("AW: Termin")));
    EXPECT_TRUE(MailThreadKey::hasReplyPrefix(QStringLiteral("  tr: x")));
    EXPECT_FALSE(MailThreadKey::hasReplyPrefix(QStringLiteral("Reply needed")));
}

TEST(MailThreadKey, CollectsEveryIdOfAMessage)
{
    const MailMessage m = threaded(QStringLiteral("<Own@x>"), QStringLiteral("<Parent@x>"),
                                   {QStringLiteral("<root@x>"), QStringLiteral("<a@x> <b@x>")});
    // Own id and parent come first. Then each reference entry is normalised as a whole, which
    // turns the two-id entry into the odd "a@x> <b@x", and after that the entries are parsed as
    // lists. Duplicates such as root@x are kept, so callers must cope with them.
    EXPECT_THAT(MailThreadKey::messageIds(m),
                ElementsAre("own@x", "parent@x", "root@x", "a@x> <b@x", "root@x", "a@x", "b@x"));
    EXPECT_THAT(MailThreadKey::messageIds(threaded(std::nullopt, QStringLiteral(" "), {})), IsEmpty());
}

struct KeyCase {
    const char *name;
    MailMessage message;
    QString key;
};

class ConversationKey : public testing::TestWithParam<KeyCase> {};

TEST_P(ConversationKey, TakesTheFirstRuleThatGivesAValue)
{
    EXPECT_EQ(MailThreadKey::conversationKey(GetParam().message), GetParam().key);
}

// The order is references, In-Reply-To, own id, subject, and at last the message's id in the list.
// A blank or empty reference is passed over for the next one, so "  " followed by <Second@x> gives
// id:second@x. A subject of only "RE:" normalises to nothing and falls through to msg:m. The
// prefixes id:, subj: and msg: keep an id from colliding with an equal subject.
INSTANTIATE_TEST_SUITE_P(
    MailThreadKey, ConversationKey,
    testing::Values(
        KeyCase{"ReplyKeysToItsRoot", threaded("<reply@x>", "<mid@x>", {"<ROOT@x>", "<mid@x>"}), "id:root@x"},
        KeyCase{"BlankReferenceIsSkipped", threaded("<reply@x>", std::nullopt, {"  ", "<Second@x>"}), "id:second@x"},
        KeyCase{"ReferencesOnlyInsideBrackets", threaded(std::nullopt, std::nullopt, {"<>", "<x@y>"}), "id:x@y"},
        KeyCase{"InReplyToBeforeOwnId", threaded("<own@x>", "<parent@x>", {}), "id:parent@x"},
        KeyCase{"FirstMessageKeysToItself", threaded("<Own@x>", std::nullopt, {}), "id:own@x"},
        KeyCase{"SubjectWithoutHeaders", threaded(std::nullopt, std::nullopt, {}, "Re: Lunch"), "subj:lunch"},
        KeyCase{"NothingButTheId", threaded(std::nullopt, std::nullopt, {}, "RE:"), "msg:m"}),
    [](const testing::TestParamInfo<KeyCase> &info) { return info.param.name; });

TEST(MailThreadKey, SameConversationNeedsSharedIdsOrAPrefixedSubject)
{
    const QUuid other(0x22, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    const MailMessage root = threaded("<root@x>", std::nullopt, {}, "Weekly report");
    EXPECT_FALSE(MailThreadKey::sameConversation(root, threaded("<root@x>", std::nullopt, {}, "Weekly report", other)));
    EXPECT_TRUE(MailThreadKey::sameConversation(root, threaded("<r@x>", "<ROOT@x>", {}, "Re: Weekly report")));

    const MailMessage bare = threaded(std::nullopt, std::nullopt, {}, "Weekly report");
    // Equal subjects without a reply prefix do not join, even for a message and itself; a prefix
    // on one side is enough, as the next check shows.
    EXPECT_FALSE(MailThreadKey::sameConversation(bare, bare));
    EXPECT_TRUE(MailThreadKey::sameConversation(bare, threaded(std::nullopt, std::nullopt, {}, "Re: Weekly report")));
    // One side has a reference, so the subject rule no longer applies, and the two share no id.
    EXPECT_FALSE(MailThreadKey::sameConversation(bare, threaded(std::nullopt, std::nullopt, {"<else@x>"}, "Re: Weekly report")));
    // An In-Reply-To that does not normalise still counts as a thread header.
    EXPECT_FALSE(MailThreadKey::sameConversation(bare, threaded(std::nullopt, QStringLiteral("<>"), {}, "Re: Weekly report")));
    // Both carry a prefix, but both subjects normalise to nothing, and empty subjects must not
    // join unrelated mail.
    EXPECT_FALSE(MailThreadKey::sameConversation(threaded(std::nullopt, std::nullopt, {}, "Re:"),
                                                 threaded(std::nullopt, std::nullopt, {}, "Fwd:")));
}

} // namespace mail_thread_key_test
