/*
 * Tests the small scanning helpers that split and trim text and classify characters, mostly by
 * table. The trim table runs each text through the blank-only trim and the Unicode trim of
 * TextSemantics, in their string, view and UTF-8 byte forms, so that the forms cannot drift apart.
 * The character table does the same for the char, char16_t, QChar and char32_t overloads. Bytes
 * from 0x80 up have a loop of their own, because they do not stand for a character by themselves.
 */
#include "core/base/TextSemantics.h"
#include "core/base/Tokens.h"

#include <gmock/gmock.h>

namespace tokens_test {

using namespace tavix;

namespace {

// One text with the result expected from each trim; the two differ wherever white space other than
// space and tab stands at an end.
struct TrimCase {
    const char *name;
    QString text;
    QString spacesAndTabs;        // trimmedSpacesAndTabs
    QString whitespaceAndNewlines; // text::trimmedWhitespaceAndNewlines
};

// Gives googletest a readable row name in place of the bytes of the struct; it is found by the
// argument's namespace.
void PrintTo(const TrimCase &c, std::ostream *os)
{
    *os << c.name;
}

class TrimTest : public testing::TestWithParam<TrimCase> {};

// Both trims side by side: the rows show where the two meanings of white space part.
TEST_P(TrimTest, EachTrimRemovesOnlyItsOwnWhiteSpace)
{
    const TrimCase &c = GetParam();
    EXPECT_EQ(trimmedSpacesAndTabs(QStringView(c.text)).toString(), c.spacesAndTabs);
    // Kept in a variable because the view below does not own its bytes. The byte form must leave
    // multi-byte characters alone: a no-break space is C2 A0 in UTF-8 and stays.
    const QByteArray bytes = c.text.toUtf8();
    EXPECT_EQ(trimmedSpacesAndTabs(QByteArrayView(bytes)).toByteArray(), c.spacesAndTabs.toUtf8());
    EXPECT_EQ(text::trimmedWhitespaceAndNewlines(c.text), c.whitespaceAndNewlines);
    EXPECT_EQ(text::trimmedWhitespaceAndNewlinesView(c.text).toString(), c.whitespaceAndNewlines);
}

// In blankThenLineBreak the blank trim removes the outer spaces and stops at the line breaks,
// leaving them around the letter, whereas the Unicode trim goes on to the letter itself.
INSTANTIATE_TEST_SUITE_P(
    Table, TrimTest,
    testing::Values(TrimCase{"empty", QString(), QString(), QString()},
                    TrimCase{"onlyBlanks", QStringLiteral(" \t \t"), QString(), QString()},
                    TrimCase{"innerBlanksStay", QStringLiteral(" a \t b\t"), QStringLiteral("a \t b"), QStringLiteral("a \t b")},
                    TrimCase{"lineBreaks", QStringLiteral("\r\n a \n"), QStringLiteral("\r\n a \n"), QStringLiteral("a")},
                    TrimCase{"blankThenLineBreak", QStringLiteral(" \na\n "), QStringLiteral("\na\n"), QStringLiteral("a")},
                    TrimCase{"verticalTabAndFormFeed", QStringLiteral("\v\fx"), QStringLiteral("\v\fx"), QStringLiteral("x")},
                    TrimCase{"noBreakSpace", QStringLiteral("\u00A0 x \u00A0"), QStringLiteral("\u00A0 x \u00A0"), QStringLiteral("x")},
                    TrimCase{"ideographicSpace", QStringLiteral("\u3000x "), QStringLiteral("\u3000x"), QStringLiteral("x")},
                    TrimCase{"zeroWidthSpaceIsNotWhite", QStringLiteral(" \u200Bx\u200B "), QStringLiteral("\u200Bx\u200B"),
                             QStringLiteral("\u200Bx\u200B")},
                    TrimCase{"astralCharacterKept", QStringLiteral("\t\U0001F600\t"), QStringLiteral("\U0001F600"),
                             QStringLiteral("\U0001F600")}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Tokens, TrimmedOfAnyStripsTheGivenCharactersFromBothEnds)
{
    // The set is applied one character at a time and in any order: both quotes go at the front,
    // but at the back the space after Bob' is not in the set and stops the trim.
    EXPECT_EQ(trimmedOfAny(u"\"'Bob' \"", u"\"'").toString(), QStringLiteral("Bob' "));
    EXPECT_EQ(trimmedOfAny(u"''", u"'").toString(), QString());
    // With an empty set nothing matches, and the text comes back whole.
    EXPECT_EQ(trimmedOfAny(u" x ", u"").toString(), QStringLiteral(" x "));
}

TEST(Tokens, FirstNonEmptyPieceSkipsLeadingAndRepeatedSeparators)
{
    // Leading separators are skipped, so "@@ann@host" gives "ann"; a text of separators alone has
    // no piece and gives an empty one.
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("ann@example.com"), QStringLiteral("ann")},
        {QStringLiteral("@@ann@host"), QStringLiteral("ann")},
        {QStringLiteral("ann"), QStringLiteral("ann")},
        {QStringLiteral("@@"), QString()},
        {QString(), QString()},
    };
    for (const auto &[text, piece] : cases)
        EXPECT_EQ(firstNonEmptyPiece(text, u'@').toString(), piece) << text.toStdString();
}

// The classes overlap: the letters a to f are letters and hex digits at once, while hex is nullopt
// for a character without a hex value.
struct CharacterCase {
    char32_t character;
    bool digit;
    bool letter;
    std::optional<uint8_t> hex;
    bool spaceOrTab;
};

class CharacterClassTest : public testing::TestWithParam<CharacterCase> {};

// Every overload must agree: a char16_t such as U+0131 must not be narrowed to the byte "1".
TEST_P(CharacterClassTest, OnlyAsciiCharactersBelongToTheClasses)
{
    const CharacterCase &c = GetParam();
    SCOPED_TRACE(testing::Message() << "U+" << std::hex << unsigned(c.character));
    // The table stays below U+10000, so the conversion to one UTF-16 unit loses nothing.
    const QChar qchar(char16_t(c.character));
    EXPECT_EQ(isAsciiDigit(c.character), c.digit);
    EXPECT_EQ(isAsciiDigit(qchar), c.digit);
    EXPECT_EQ(isAsciiDigit(char16_t(c.character)), c.digit);
    EXPECT_EQ(isAsciiLetter(c.character), c.letter);
    EXPECT_EQ(isAsciiLetter(qchar), c.letter);
    EXPECT_EQ(isAsciiLetterOrDigit(c.character), c.digit || c.letter);
    EXPECT_EQ(isAsciiLetterOrDigit(qchar), c.digit || c.letter);
    EXPECT_EQ(hexDigitValue(c.character), c.hex);
    EXPECT_EQ(hexDigitValue(qchar), c.hex);
    EXPECT_EQ(isSpaceOrTab(c.character), c.spaceOrTab);
    EXPECT_EQ(isSpaceOrTab(qchar), c.spaceOrTab);
    // Above ASCII a cast to char would produce another character: U+0131 would become 0x31, the
    // digit 1, and rightly be classed as a digit.
    if (c.character < 0x80) {
        EXPECT_EQ(isAsciiDigit(char(c.character)), c.digit);
        EXPECT_EQ(isSpaceOrTab(char(c.character)), c.spaceOrTab);
    }
}

// Rows sit on both sides of each range border, where an off-by-one comparison would show: / and :
// around the digits, @ and [ around the capitals, ` and { around the small letters, and f against
// g for hex.
INSTANTIATE_TEST_SUITE_P(
    Table, CharacterClassTest,
    testing::Values(CharacterCase{U'0', true, false, 0, false}, CharacterCase{U'9', true, false, 9, false},
                    CharacterCase{U'/', false, false, std::nullopt, false}, CharacterCase{U':', false, false, std::nullopt, false},
                    CharacterCase{U'a', false, true, 10, false}, CharacterCase{U'f', false, true, 15, false},
                    CharacterCase{U'g', false, true, std::nullopt, false}, CharacterCase{U'z', false, true, std::nullopt, false},
                    CharacterCase{U'A', false, true, 10, false}, CharacterCase{U'F', false, true, 15, false},
                    CharacterCase{U'G', false, true, std::nullopt, false}, CharacterCase{U'Z', false, true, std::nullopt, false},
                    CharacterCase{U'@', false, false, std::nullopt, false}, CharacterCase{U'[', false, false, std::nullopt, false},
                    CharacterCase{U'`', false, false, std::nullopt, false}, CharacterCase{U'{', false, false, std::nullopt, false},
                    CharacterCase{U' ', false, false, std::nullopt, true}, CharacterCase{U'\t', false, false, std::nullopt, true},
                    CharacterCase{U'\n', false, false, std::nullopt, false}, CharacterCase{U'\v', false, false, std::nullopt, false},
                    CharacterCase{0x00A0, false, false, std::nullopt, false}, // no-break space
                    CharacterCase{0x0131, false, false, std::nullopt, false}, // dotless i; its low byte is "1"
                    CharacterCase{0x0141, false, false, std::nullopt, false}, // its low byte is "A"
                    CharacterCase{0x0663, false, false, std::nullopt, false}, // Arabic-Indic three
                    CharacterCase{0xFF10, false, false, std::nullopt, false}, // fullwidth zero
                    CharacterCase{0xFF21, false, false, std::nullopt, false}, // fullwidth A
                    CharacterCase{0x3000, false, false, std::nullopt, false}));

TEST(Tokens, BytesAboveAsciiAreInNoClass)
{
    // An int counter can pass 0xFF and end the loop. Where char is signed, char(0x80) is -128, so
    // the helpers must also cope with negative values.
    for (int byte = 0x80; byte <= 0xFF; ++byte) {
        const char c = char(byte);
        EXPECT_FALSE(isAsciiDigit(c)) << byte;
        EXPECT_FALSE(isAsciiLetterOrDigit(c)) << byte;
        EXPECT_FALSE(isSpaceOrTab(c)) << byte;
        // An optional is true when it holds something, even 0, so this fails for a wrongly
        // returned zero as well.
        EXPECT_FALSE(hexDigitValue(c)) << byte;
    }
}

} // namespace

} // namespace tokens_test
