/*
 * Checks how parseListReply turns the raw bytes of an IMAP LIST reply into mailboxes. A table of
 * replies runs through one parameterized test that compares only the mailbox names, while separate
 * tests cover attributes and malformed literal markers.
 */
#include "core/imap/IMAPListReply.h"

#include <gmock/gmock.h>

namespace imap_list_reply_test {

using namespace tavix;
using testing::ElementsAre;
using testing::IsEmpty;

namespace {

// Keeps reply order and repeats, so the table also pins down ordering and duplicate handling.
QStringList names(const QList<ListedMailbox> &mailboxes)
{
    QStringList result;
    for (const ListedMailbox &mailbox : mailboxes)
        result.append(mailbox.name);
    return result;
}

struct ListCase {
    const char *name;
    QByteArray reply;
    QStringList expected;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name for a
// parameter instead of its raw bytes.
void PrintTo(const ListCase &c, std::ostream *os)
{
    *os << c.name;
}

class ListReplyNames : public testing::TestWithParam<ListCase> {};

} // namespace

TEST_P(ListReplyNames, ReadsNamesAsImapStrings)
{
    EXPECT_EQ(names(parseListReply(GetParam().reply)), GetParam().expected);
}

// Literal counts are bytes, not characters: "Entwürfe" has 8 characters but is announced as {9},
// because ü takes two bytes in UTF-8. In the {21} case the count runs through "bogu", so the LIST
// text inside belongs to the name and parsing resumes at "Real". Keep the counts in step when
// editing a literal.
INSTANTIATE_TEST_SUITE_P(
    Table, ListReplyNames,
    testing::Values(
        ListCase{"quotedAndAtom",
                 "* LIST (\\HasNoChildren) \"/\" \"INBOX\"\r\n* LIST (\\HasNoChildren) \"/\" Drafts\r\nA002 OK done\r\n",
                 {"INBOX", "Drafts"}},
        ListCase{"quotedWithSpacesAndEscapes",
                 "* LIST () \"/\" \"Sent Items\"\r\n* LIST () \"/\" \"a\\\"b\\\\c\"\r\n",
                 {"Sent Items", "a\"b\\c"}},
        ListCase{"literalName", "* LIST (\\HasNoChildren) \"/\" {10}\r\nOdd \"name\"\r\nA002 OK\r\n", {"Odd \"name\""}},
        ListCase{"literalNameHoldingLineBreakAndListText",
                 "* LIST () \"/\" {21}\r\nx\r\n* LIST () \"/\" bogu\r\n* LIST () \"/\" Real\r\n",
                 {"x\r\n* LIST () \"/\" bogu", "Real"}},
        ListCase{"nilDelimiterAndBracketedAtom",
                 "* LIST (\\Noselect) NIL [Gmail]\r\n* LIST (\\All \\HasNoChildren) \"/\" \"[Gmail]/All Mail\"\r\n",
                 {"[Gmail]", "[Gmail]/All Mail"}},
        ListCase{"extendedDataAfterName",
                 "* LIST (\\Subscribed) \"/\" \"Projects\" (\"CHILDINFO\" (\"SUBSCRIBED\"))\r\n",
                 {"Projects"}},
        ListCase{"modifiedUtf7KeptAsSent", "* LIST () \".\" \"Entw&APw-rfe\"\r\n", {"Entw&APw-rfe"}},
        ListCase{"utf8Literal", "* LIST () \"/\" {9}\r\nEntw\xc3\xbcrfe\r\n", {QString::fromUtf8("Entw\u00fcrfe")}},
        ListCase{"otherResponsesIgnored",
                 "* LSUB () \"/\" Nope\r\n* STATUS x {3}\r\n* L\r\n* OK fine\r\n* list () \"/\" lower\r\nA1 OK\r\n",
                 {"lower"}},
        ListCase{"duplicatesKept", "* LIST () \"/\" Trash\r\n* LIST () \"/\" Trash\r\n", {"Trash", "Trash"}},
        ListCase{"unclosedQuoteSkipped", "* LIST () \"/\" \"Broken\r\n* LIST () \"/\" Fine\r\n", {"Fine"}},
        ListCase{"literalLongerThanReply", "* LIST () \"/\" {999}\r\nshort\r\n", {}},
        ListCase{"emptyNameSkipped", "* LIST () \"/\" \"\"\r\n", {}},
        ListCase{"truncatedMidResponse", "* LIST (\\HasNoChild", {}}));

TEST(ListReply, KeepsAttributes)
{
    const auto mailboxes = parseListReply("* LIST (\\HasNoChildren \\Sent) \"/\" Gesendet\r\n");
    // Must stay an ASSERT, since the lines below index the first element.
    ASSERT_EQ(mailboxes.size(), 1);
    EXPECT_THAT(mailboxes[0].attributes, ElementsAre(QStringLiteral("\\HasNoChildren"), QStringLiteral("\\Sent")));
    // Lookup ignores case, though the stored attribute keeps the spelling it was sent with.
    EXPECT_TRUE(mailboxes[0].hasAttribute(u"\\sent"));
    EXPECT_FALSE(mailboxes[0].hasAttribute(u"\\Trash"));
}

TEST(ListReply, NeverReadsPastTheBufferOnMarkerNoise)
{
    // Twenty nines exceed what a 64-bit integer can hold, so the count itself cannot be
    // represented.
    EXPECT_THAT(parseListReply("* LIST () \"/\" {99999999999999999999}\r\n"), IsEmpty());
    EXPECT_THAT(parseListReply("* LIST () \"/\" {"), IsEmpty());
    // Announces five bytes but only two follow, outside of a LIST response.
    EXPECT_THAT(parseListReply("{5}\r\nab"), IsEmpty());
}

} // namespace imap_list_reply_test
