/*
 * Checks how raw message id text, for one id or a whole list, is reduced to lower-case ids without
 * their brackets.
 */
#include "core/MailThreadKey.h"

#include <gmock/gmock.h>

using namespace tavix;
using testing::ElementsAre;
using testing::IsEmpty;

TEST(MailThreadKey, NormalizesOneId)
{
    EXPECT_EQ(MailThreadKey::normalizeMessageId(QStringLiteral("  <ABC@Example.COM>\r\n")), QStringLiteral("abc@example.com"));
    EXPECT_EQ(MailThreadKey::normalizeMessageId(QStringLiteral("bare@x")), QStringLiteral("bare@x"));
    EXPECT_EQ(MailThreadKey::normalizeMessageId(QStringLiteral("<open@x")), QStringLiteral("open@x"));
    // One bracket goes from each end and the rest is trimmed again: "< <>" loses its first < and
    // its last >, which leaves a space and "<".
    EXPECT_EQ(MailThreadKey::normalizeMessageId(QStringLiteral("< <>")), QStringLiteral("<"));
    EXPECT_EQ(MailThreadKey::normalizeMessageId(QStringLiteral(" <> ")), std::nullopt);
    EXPECT_EQ(MailThreadKey::normalizeMessageId(std::nullopt), std::nullopt);
}

TEST(MailThreadKey, ParsesIdLists)
{
    EXPECT_THAT(MailThreadKey::parseMessageIdList(QStringLiteral("<A@x> junk <b@Y>\r\n <c@z>")),
                ElementsAre(QStringLiteral("a@x"), QStringLiteral("b@y"), QStringLiteral("c@z")));
    // A second < before any > starts the id over, so the unclosed one is dropped.
    EXPECT_THAT(MailThreadKey::parseMessageIdList(QStringLiteral("<lost <kept@x>")), ElementsAre(QStringLiteral("kept@x")));
    EXPECT_THAT(MailThreadKey::parseMessageIdList(QStringLiteral("Bare@X")), ElementsAre(QStringLiteral("bare@x")));
    EXPECT_THAT(MailThreadKey::parseMessageIdList(QStringLiteral("<never closed")), ElementsAre(QStringLiteral("never closed")));
    // Neither pair holds an id, so the whole text is read as one bare id; without its outer
    // brackets "<> <>" becomes "> <".
    EXPECT_THAT(MailThreadKey::parseMessageIdList(QStringLiteral("<> <>")), ElementsAre(QStringLiteral("> <")));
    EXPECT_THAT(MailThreadKey::parseMessageIdList(QString()), IsEmpty());
    EXPECT_THAT(MailThreadKey::parseMessageIdList(std::nullopt), IsEmpty());
}
