#include "core/text/DisplayText.h"

#include <gmock/gmock.h>

namespace display_text_test {

using namespace tavix;
using namespace tavix::DisplayText;

namespace {

struct CleaningCase {
    const char *name;
    const char *input;
    const char *header; // expected with the header role
    const char *body;   // expected with the body role
};

void PrintTo(const CleaningCase &c, std::ostream *os)
{
    *os << c.name;
}

} // namespace

class DisplayTextCleaning : public testing::TestWithParam<CleaningCase> {};

TEST_P(DisplayTextCleaning, CleansForBothRoles)
{
    const CleaningCase &c = GetParam();
    const QString input = QString::fromUtf8(c.input);
    EXPECT_EQ(displayText(input, DisplayTextRole::header).toStdString(), c.header) << "header role";
    EXPECT_EQ(displayText(input, DisplayTextRole::body).toStdString(), c.body) << "body role";
}

INSTANTIATE_TEST_SUITE_P(
    Table, DisplayTextCleaning,
    testing::Values(
        CleaningCase{"empty", "", "", ""},
        CleaningCase{"onlyInvisible", " \r\n \u200B\u2060\uFEFF\t ", "", ""},
        CleaningCase{"doubleQuoted", "\"John Doe\"", "John Doe", "\"John Doe\""},
        CleaningCase{"nestedQuotes", "'\"x\"'", "x", "'\"x\"'"},
        CleaningCase{"oneEndQuoted", "O'Brien", "O'Brien", "O'Brien"},
        CleaningCase{"curlyQuotes", "\u201CHi there\u201D", "Hi there", "\"Hi there\""},
        CleaningCase{"encodedWord", "=?UTF-8?Q?Caf=C3=A9?=", "Caf\u00E9", "Caf\u00E9"},
        CleaningCase{"foldedLine", "Subject line\r\n continued", "Subject line continued", "Subject line continued"},
        CleaningCase{"indentedContinuation", "line1\n    line2", "line1 line2", "line1 line2"},
        CleaningCase{"lineBreaksStay", "a\n\tb\nc  d", "a b\nc d", "a b\nc d"},
        CleaningCase{"entitiesAndZeroWidth", "Price&nbsp;10&#8203;USD", "Price 10USD", "Price 10USD"},
        CleaningCase{"emojiReference", "&#128512;", "\U0001F600", "\U0001F600"},
        CleaningCase{"loneSurrogateReference", "&#55357;", "&#55357;", ""},
        CleaningCase{"hugeReference", "&#99999999999;", "&#99999999999;", "&#99999999999;"},
        CleaningCase{"unknownNamedEntity", "&eacute;", "&eacute;", "&eacute;"},
        CleaningCase{"html", "<p>Hello</p>", "<p>Hello</p>", "Hello"},
        CleaningCase{"cutOffEntity", "Tom &am", "Tom &am", "Tom"},
        CleaningCase{"trailingAmpersand", "Tom &", "Tom &", "Tom"},
        CleaningCase{"noBreakSpace", "a\u00A0b", "a\u00A0b", "a b"},
        CleaningCase{"doublyEscapedNbsp", "&amp;nbsp;", "&nbsp;", ""},
        CleaningCase{"escapedAmpersandAndHash", "\\&#8203;x", "\\x", "x"},
        CleaningCase{"mojibake", "It\u00E2\u20AC\u2122s", "It's", "It's"},
        CleaningCase{"splitMojibake", "\u00C3\u00A9t\u00C3\u00A9", "\u00E9t\u00E9", "\u00E9t\u00E9"},
        CleaningCase{"orphanQuotedPrintable", "caf=C3=A9 au lait", "caf\u00E9 au lait", "caf\u00E9 au lait"},
        CleaningCase{"eatenSpace", "Hello 0World", "Hello World", "Hello World"},
        CleaningCase{"eatenSpaceAfterComma", "Paris,C 0France", "Paris, France", "Paris, France"},
        CleaningCase{"timeIsNotAnEatenSpace", "at 09:00", "at 09:00", "at 09:00"},
        CleaningCase{"spamPadding", "Sale&zwnj; &#847; now&zwnj", "Sale now&zwnj", "Sale now"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(DisplayTextHelpers, EmbeddedNullBytesAreRemoved)
{
    const QString withNull = QString::fromUtf16(u"a\0b", 3);
    EXPECT_EQ(decodeHeaderValue(withNull), QStringLiteral("ab"));
    EXPECT_EQ(displayText(withNull, DisplayTextRole::body), QStringLiteral("ab"));
}

TEST(DisplayTextHelpers, StripSurroundingQuotesLayerByLayer)
{
    EXPECT_EQ(stripSurroundingQuotes(" \" 'x' \" "), QStringLiteral("x"));
    EXPECT_EQ(stripSurroundingQuotes("\""), QStringLiteral("\""));
    EXPECT_EQ(stripSurroundingQuotes("\"\""), QString());
    EXPECT_EQ(stripSurroundingQuotes("\"a'"), QStringLiteral("\"a'"));
    EXPECT_EQ(stripSurroundingQuotes(QString::fromUtf8("\u2018a\u2019")), QStringLiteral("a"));
    EXPECT_EQ(stripSurroundingQuotes(QString::fromUtf8("\u2019a\u2018")), QString::fromUtf8("\u2019a\u2018"));
}

TEST(DisplayTextHelpers, PartialQuotedPrintableRepairNeedsItsTrigger)
{
    EXPECT_EQ(repairPartialQuotedPrintableCorruption("Hello 0World"), QStringLiteral("Hello World"));
    EXPECT_EQ(repairPartialQuotedPrintableCorruption("at 09:00"), QStringLiteral("at 09:00"));
    EXPECT_EQ(repairPartialQuotedPrintableCorruption("Room 0a"), QStringLiteral("Room 0a")); // lower case: no trigger
    EXPECT_EQ(repairPartialQuotedPrintableCorruption(" 0X and 0 left"), QStringLiteral("X and left"));
}

TEST(DisplayTextHelpers, LongDamagedBodiesStayBounded)
{
    QString body;
    for (int i = 0; i < 20000; ++i)
        body += QString::fromUtf8("It\u00E2\u20AC\u2122s &amp; <b>caf=C3=A9</b>\u200B ");
    const QString cleaned = displayText(body, DisplayTextRole::body);
    EXPECT_TRUE(cleaned.startsWith(QString::fromUtf8("It's & caf\u00E9 It's")));
    EXPECT_FALSE(cleaned.contains(QChar(0x200B)));
}

} // namespace display_text_test
