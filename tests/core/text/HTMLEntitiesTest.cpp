/*
 * Checks the decoding of HTML entities and the removal of invisible characters. The table sends
 * each text through decodeHTMLEntities, which replaces named entities first and numeric ones after
 * that, so the output of the first step can feed the second but is not read again by the first.
 * The remaining tests pin the set of invisible code points and the function that strips them from
 * a text.
 */
#include "core/text/HTMLEntities.h"

#include <gmock/gmock.h>

namespace html_entities_test {

using namespace tavix;
using namespace tavix::HTMLEntities;

namespace {

struct EntityCase {
    const char *name;
    // Read without a length, so the text ends at its first null and a case cannot contain one.
    const char16_t *text;
    const char16_t *expected;
};

void PrintTo(const EntityCase &c, std::ostream *os)
{
    *os << c.name;
}

class HTMLEntityDecoding : public testing::TestWithParam<EntityCase> {};

TEST_P(HTMLEntityDecoding, DecodesNamedThenNumeric)
{
    const EntityCase &c = GetParam();
    EXPECT_EQ(decodeHTMLEntities(QString::fromUtf16(c.text)).toStdString(),
              QString::fromUtf16(c.expected).toStdString());
}

// "&amp;#65;" first becomes "&#65;" and then A, while "&amp;lt;" stops at "&lt;" because names are
// replaced once. References that name no valid character stay as written. 0x100000000 is one more
// than 32 bits hold, so a parser that wraps around would wrongly read it as 0.
INSTANTIATE_TEST_SUITE_P(
    Table, HTMLEntityDecoding,
    testing::Values(
        EntityCase{"namesIgnoreCase", u"a&NBSP;b&Amp;c", u"a b&c"},
        EntityCase{"tableValues", u"&lt;&gt;&quot;&apos;&ndash;&mdash;&hellip;&bull;&rsquo;&ldquo;",
                   u"<>\"'\u2013\u2014\u2026\u2022'\""},
        EntityCase{"spacesAndRemovals", u"a&thinsp;b&shy;c&zwnj;d", u"a bcd"},
        EntityCase{"unknownNamesStay", u"&eacute; &copy;", u"&eacute; &copy;"},
        EntityCase{"anyZwNameRemoved", u"x&zwxyz;y", u"xy"},
        EntityCase{"decodedOnce", u"&amp;lt;", u"&lt;"},
        EntityCase{"namedBeforeNumeric", u"&amp;#65;", u"A"},
        EntityCase{"withoutSemicolonStays", u"&amp &#65", u"&amp &#65"},
        EntityCase{"decimalEmoji", u"&#128512;", u"\U0001F600"},
        EntityCase{"hexEmoji", u"&#x1F600;", u"\U0001F600"},
        EntityCase{"upperCaseXStays", u"&#X1F600;", u"&#X1F600;"},
        EntityCase{"invisibleRemoved", u"a&#8203;b&#xFEFF;c", u"abc"},
        EntityCase{"zeroWidthJoinerKept", u"&#8205;", u"\u200D"},
        EntityCase{"loneSurrogateStays", u"&#55357;", u"&#55357;"},
        EntityCase{"hexSurrogateStays", u"&#xDFFF;", u"&#xDFFF;"},
        EntityCase{"beyondUnicodeStays", u"&#99999999999;", u"&#99999999999;"},
        EntityCase{"decimalOverflowStays", u"&#99999999999999999999999;", u"&#99999999999999999999999;"},
        EntityCase{"hexOverflowStays", u"&#x100000000;", u"&#x100000000;"},
        EntityCase{"otherScriptDigitsStay", u"&#\u0661\u0662;", u"&#\u0661\u0662;"},
        EntityCase{"leadingZeros", u"&#0065;&#x0041;", u"AA"},
        EntityCase{"noEntity", u"Tom & Jerry", u"Tom & Jerry"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(InvisibleCharacters, AreTheTwentySixScalars)
{
    const QSet<char32_t> &set = invisibleCharacterScalars();
    // The list below names just the ends of the runs 202A to 202E, 2060 to 2064 and 206A to 206F.
    // Full runs make 5 + 5 + 6, and the ten single values bring that to 26, so the size also
    // guards the middle of each run.
    EXPECT_EQ(set.size(), 26);
    for (const char32_t scalar : {0x00ADu, 0x034Fu, 0x061Cu, 0x180Eu, 0x2007u, 0x200Bu, 0x200Cu, 0x200Eu, 0x200Fu,
                                  0x202Au, 0x202Eu, 0x2060u, 0x2064u, 0x206Au, 0x206Fu, 0xFEFFu})
        EXPECT_TRUE(set.contains(scalar)) << uint32_t(scalar);
    for (const char32_t scalar : {0x200Du, 0x2065u, 0x2008u, 0x00A0u})
        EXPECT_FALSE(set.contains(scalar)) << uint32_t(scalar);
}

TEST(InvisibleCharacters, StripKeepsJoinedEmojiWhole)
{
    EXPECT_EQ(stripInvisibleCharacters(QStringLiteral(u"\u200B\u200C\uFEFF\u00AD")), QString());
    // U+200D joins the two people into one emoji. If it were stripped as invisible, they would
    // show as two.
    const QString family = QStringLiteral(u"\U0001F468\u200D\U0001F469");
    EXPECT_EQ(stripInvisibleCharacters(QStringLiteral(u"\u202E") + family + QStringLiteral(u"\u2060!")),
              family + QStringLiteral("!"));
    EXPECT_EQ(stripInvisibleCharacters(QStringLiteral("plain")), QStringLiteral("plain"));
}

} // namespace

} // namespace html_entities_test
