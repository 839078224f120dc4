#include "core/text/MojibakeRepair.h"

#include "core/text/MIMEDates.h"

#include <gmock/gmock.h>

namespace mojibake_repair_test {

using namespace tavix;
using namespace tavix::MojibakeRepair;

namespace {

struct TextCase {
    const char *name;
    const char16_t *text;
    const char16_t *expected;
};

void PrintTo(const TextCase &c, std::ostream *os)
{
    *os << c.name;
}

std::string utf8(const QString &text)
{
    return text.toStdString();
}

std::string utf8(const char16_t *text)
{
    return QString::fromUtf16(text).toStdString();
}

class DisplayTextRepair : public testing::TestWithParam<TextCase> {};

TEST_P(DisplayTextRepair, UndoesTheDamage)
{
    EXPECT_EQ(utf8(repairDisplayText(QString::fromUtf16(GetParam().text))), utf8(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(
    Table, DisplayTextRepair,
    testing::Values(
        TextCase{"splitLatin1Reading", u"\u00C3\u00A9t\u00C3\u00A9", u"\u00E9t\u00E9"},
        TextCase{"windows1252Reading", u"It\u00E2\u20AC\u2122s", u"It's"},
        TextCase{"doubleEncoded", u"caf\u00C3\u0083\u00C2\u00A9", u"caf\u00E9"},
        // E2 80 9D: 0x9D is undefined in Windows-1252 and arrives as the C1 control U+009D.
        TextCase{"undefinedWindows1252Byte", u"\u00E2\u20AC\u0153quoted\u00E2\u20AC\u009D", u"\"quoted\""},
        TextCase{"interleavedBytes", u"It\u00E22\u00800\u00999s", u"It's"},
        TextCase{"interleavedLostByteGuessed", u"It\u00E22\u00800?9s", u"It's"},
        TextCase{"interleavedLostByteIsDateMarker", u"Paid 2024\u00E22\u00800\"315", u"Paid 2024-03/15"},
        TextCase{"correctTextStays", u"caf\u00E9", u"caf\u00E9"},
        TextCase{"correctGermanStays", u"Gr\u00FC\u00DFe aus K\u00F6ln", u"Gr\u00FC\u00DFe aus K\u00F6ln"},
        TextCase{"emojiStays", u"Hi \U0001F600 there", u"Hi \U0001F600 there"},
        TextCase{"smartQuotesStraightened", u"\u201CHi\u201D \u2018you\u2019", u"\"Hi\" 'you'"},
        TextCase{"c1QuotesStraightened", u"\u0093Hi\u0094 \u0091you\u0092", u"\"Hi\" 'you'"},
        // Beside text that no single-byte encoding can hold, only the table can help; these four
        // entries are the characters their bytes really are.
        TextCase{"tableLeftDoubleQuote", u"\u03A9 \u00E2\u20AC\u0153x", u"\u03A9 \"x"},
        TextCase{"tableReversedQuote", u"\u03A9 \u00E2\u20AC\u0178x", u"\u03A9 \u201Fx"},
        TextCase{"tableNonBreakingHyphen", u"\u03A9 a\u00E2\u20AC\u2018b", u"\u03A9 a\u2011b"},
        TextCase{"tableFigureDash", u"\u03A9 1\u00E2\u20AC\u20192", u"\u03A9 1\u20122"},
        TextCase{"tableEmDash", u"\u03A9 a\u00E2\u20AC\u201Db", u"\u03A9 a\u2014b"},
        TextCase{"tableAcuteAccent", u"\u03A9 it\u00B4s", u"\u03A9 it's"},
        TextCase{"damagedNoBreakSpace", u"a\u00C2 b", u"a\u00A0b"},
        // Only a sequence cut off at the end may be dropped by a re-reading, never a last character.
        TextCase{"cutMojibakeSequenceDropped", u"It\u00E2\u20AC", u"It"},
        TextCase{"finalEuroSignKept", u"Prix en \u20AC", u"Prix en \u20AC"},
        TextCase{"cutEscapeAtTheEnd", u"Caf\u00C3\u00A9 =C", u"Caf\u00E9"},
        TextCase{"empty", nullptr, nullptr}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(TextLooksMangled, SeesLeadLettersAndC1Controls)
{
    EXPECT_FALSE(textLooksMangled(QStringView()));
    EXPECT_FALSE(textLooksMangled(u"plain caf\u00E9"));
    EXPECT_TRUE(textLooksMangled(u"a\u0085"));
    EXPECT_TRUE(textLooksMangled(u"\u00C3"));
    EXPECT_TRUE(textLooksMangled(u"\u00C2"));
    EXPECT_TRUE(textLooksMangled(u"\u00E2"));
    EXPECT_FALSE(textLooksMangled(u"\u00A0\u00FF"));
}

// Long texts are read several units at a time: each sign is seen wherever it falls, the units
// just outside the C1 range are not taken for it, and a text past ASCII without a sign passes.
TEST(TextLooksMangled, SeesASignAnywhereInALongText)
{
    for (const char16_t sign : {u'\u00E2', u'\u00C3', u'\u00C2', u'\u0080', u'\u009F'}) {
        for (const qsizetype at : {0, 7, 8, 15, 16, 37, 38}) {
            QString text(39, u'a');
            text[at] = QChar(sign);
            EXPECT_TRUE(textLooksMangled(text)) << int(sign) << " at " << at;
        }
    }
    for (const char16_t neighbour : {u'\u007F', u'\u00A0', u'\u00C1', u'\u00C4', u'\u00E1', u'\u00E3', u'\u2014'})
        EXPECT_FALSE(textLooksMangled(QString(39, QChar(neighbour)))) << int(neighbour);
}

TEST(MojibakeScore, CountsEachSignOnce)
{
    EXPECT_EQ(mojibakeScore(QStringView()), 0);
    EXPECT_EQ(mojibakeScore(u"\u00C3\u00A9t\u00C3\u00A9"), 3);
    EXPECT_EQ(mojibakeScore(u"\u00E22"), 5);
    EXPECT_EQ(mojibakeScore(u"\u0080"), 4);
    EXPECT_EQ(mojibakeScore(u"\uFFFD\u20AC"), 6);
    EXPECT_EQ(mojibakeScore(u"a 0 b 0"), 1);
    EXPECT_EQ(mojibakeScore(u"&#12;"), 4);
    EXPECT_EQ(mojibakeScore(u"\\&nbsp"), 2);
    EXPECT_EQ(mojibakeScore(u"Tom & Jerry"), 0);
}

TEST(MojibakeIterative, StopsWhenTheScoreDoesNotFall)
{
    const QString damaged = QStringLiteral(u"It\u00E2\u20AC\u2122s");
    EXPECT_EQ(repairMojibakeIterative(damaged, 0), damaged);
    EXPECT_EQ(utf8(repairMojibakeIterative(damaged, 1)), utf8(u"It\u2019s"));
    // Re-reading "It’s" would cut it to "It"; the score does not fall, so it is refused.
    EXPECT_EQ(utf8(repairMojibakeIterative(QStringLiteral(u"It\u2019s"), 4)), utf8(u"It\u2019s"));
    EXPECT_EQ(utf8(repairMojibakeIterative(QStringLiteral(u"caf\u00C3\u0083\u00C2\u00A9"), 1)),
              utf8(u"caf\u00C3\u00A9"));
}

TEST(InterleavedSequence, GuessesAtMostTwoLostBytes)
{
    // U+1F600 is F0 9F 98 80.
    EXPECT_EQ(reconstructInterleavedSequence("\xF0" "0\x9F" "F\x98" "8\x80" "0", 0, 4), QByteArray("\xF0\x9F\x98\x80"));
    EXPECT_EQ(reconstructInterleavedSequence("\xF0" "0?F?8\x80" "0", 0, 4), QByteArray("\xF0\x9F\x98\x80"));
    EXPECT_EQ(reconstructInterleavedSequence("\xF0" "0?F?8?0", 0, 4), std::nullopt);
    // A lead whose digit is not its own low half, or a pair without a digit.
    EXPECT_EQ(reconstructInterleavedSequence("\xE2" "3\x80" "0\x99" "9", 0, 3), std::nullopt);
    EXPECT_EQ(reconstructInterleavedSequence("\xE2" "2\x80" "0\x99" "x", 0, 3), std::nullopt);
    // A guess that gives a letter rather than a symbol is refused: C3 plus a lost byte.
    EXPECT_EQ(reconstructInterleavedSequence("\xC3" "3?9", 0, 2), std::nullopt);
    EXPECT_EQ(reconstructInterleavedSequence("\xE2" "2", 0, 3), std::nullopt);
}

TEST(InterleavedRepair, LeavesTextWithWideCharactersAlone)
{
    const QString text = QStringLiteral(u"\U0001F600 It\u00E22\u00800\u00999s");
    EXPECT_EQ(repairInterleavedByteCorruption(text), text);
    EXPECT_EQ(repairInterleavedByteCorruption(QString()), QString());
    // A repair inside text that is not UTF-8 as a whole is given up.
    const QString mixed = QStringLiteral(u"caf\u00E9 It\u00E22\u00800\u00999s");
    EXPECT_EQ(repairInterleavedByteCorruption(mixed), mixed);
}

TEST(SplitUtf8Run, ReadsWholeSequencesAndDropsBrokenOnes)
{
    const auto run = [](QByteArrayView bytes) {
        QString out;
        appendSplitUTF8Run(bytes, out);
        return utf8(out);
    };
    EXPECT_EQ(run("a\xC3\xA9"), utf8(u"a\u00E9"));
    EXPECT_EQ(run("\xC3 x"), utf8(u"\u00E0x"));
    EXPECT_EQ(run("\xE9t\xE9"), utf8(u"\u00E9t\u00E9")); // leads without continuations stay Latin-1
    EXPECT_EQ(run("x\xE2\x80y"), utf8(u"xy"));           // a cut sequence is dropped
    EXPECT_EQ(run("\xA9"), utf8(u"\u00A9"));
}

TEST(SplitRepairPlausibility, NeedsALowerScoreOrFewerCharactersAndNoLostLetters)
{
    EXPECT_TRUE(isPlausibleSplitRepair(u"\u00C3\u00A9", u"\u00E9"));
    EXPECT_TRUE(isPlausibleSplitRepair(u"ab\u0099", u"ab"));
    EXPECT_FALSE(isPlausibleSplitRepair(u"ab\u0099", u"a"));
    EXPECT_FALSE(isPlausibleSplitRepair(u"ab", u"ab"));
}

TEST(SymbolScalars, CoverPunctuationArrowsAndEmoji)
{
    for (const char32_t yes : {0x2019u, 0x20ACu, 0x2122u, 0x2190u, 0x2BFFu, 0xFE0Fu, 0x1F600u, 0x1FAFFu})
        EXPECT_TRUE(isEmojiOrSymbolScalar(yes)) << uint32_t(yes);
    for (const char32_t no : {0x41u, 0xE9u, 0x2015u, 0x218Fu, 0x2C00u, 0x1FB00u})
        EXPECT_FALSE(isEmojiOrSymbolScalar(no)) << uint32_t(no);
}

} // namespace

// repairDisplayText returns ASCII text at once; every step of its chain leaves such text alone.
TEST(DisplayTextRepairChain, LeavesASCIIAsItIs)
{
    for (const char16_t *text : {u"Paris 0France &#233; &amp; 2024-06-07", u"C3A9 c3a9 E28099 \\&#x41; 0", u" 0 0 0 ",
                                 u"=C3=A9 =?utf-8?q?x?= & &# &am", u""}) {
        const QString ascii = QString::fromUtf16(text);
        QString result = MIMEDates::repairCorruptedDatePatterns(ascii);
        result = repairInterleavedByteCorruption(result);
        result = repairSplitUTF8Mojibake(result);
        result = repairMojibakeIterative(result, 4);
        result = applyKnownMojibakeReplacements(result);
        result = normalizeSmartPunctuation(result);
        result = MIMEDates::repairCorruptedDatePatterns(result);
        EXPECT_EQ(utf8(result), utf8(ascii));
        EXPECT_EQ(utf8(repairDisplayText(ascii)), utf8(ascii));
    }
}

} // namespace mojibake_repair_test
