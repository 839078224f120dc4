/*
 * Pins down how tavix::text counts and cuts grapheme clusters, compares canonically equivalent
 * text, trims white space, maps case and searches without regard to case. Expected results come
 * from literal tables or from a second computation: icuGraphemeCount walks ICU's break iterator,
 * and icuKey rebuilds the caseless key by normalising, folding and normalising again. Tests that
 * compare two computations cover whole ranges of units or pseudo-random texts, where a
 * hand-written table would be too small. The last test repeats a count and a search on many
 * threads at once.
 */
#include "core/base/TextSemantics.h"

#include <gmock/gmock.h>

#include <QRandomGenerator>
#include <QSet>
#include <QtConcurrent>

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <memory>

namespace text_semantics_test {

namespace text = tavix::text;

namespace {

// One table row; name becomes the suffix of the generated test's name, so it must be unique and
// made of characters googletest accepts there.
struct GraphemeCase {
    const char *name;
    QString text;
    qsizetype count;
};

// Found by googletest through argument-dependent lookup, so it has to stay in the namespace of
// GraphemeCase; without it a failure would print the raw bytes of the struct.
void PrintTo(const GraphemeCase &c, std::ostream *os)
{
    *os << c.name;
}

class GraphemeCountTest : public testing::TestWithParam<GraphemeCase> {};

TEST_P(GraphemeCountTest, CountsUserPerceivedCharacters)
{
    EXPECT_EQ(text::graphemeCount(GetParam().text), GetParam().count);
}

// Counts are in clusters, not UTF-16 units: the family is four emoji of two units and three
// joiners, 11 units in all, yet counts as 1. Regional indicators pair up from the left, so four of
// them make 2 flags. CR LF is one cluster, but LF CR is two, which gives 4 with the letters around
// it.
INSTANTIATE_TEST_SUITE_P(
    Table, GraphemeCountTest,
    testing::Values(GraphemeCase{"empty", QString(), 0}, GraphemeCase{"ascii", QStringLiteral("Hello"), 5},
                    GraphemeCase{"crlfIsOne", QStringLiteral("a\r\nb"), 3},
                    GraphemeCase{"lfcrIsTwo", QStringLiteral("a\n\rb"), 4},
                    GraphemeCase{"precomposed", QStringLiteral("caf\u00E9"), 4},
                    GraphemeCase{"combiningMark", QStringLiteral("cafe\u0301"), 4},
                    GraphemeCase{"twoCombiningMarks", QStringLiteral("a\u0323\u0302b"), 2},
                    GraphemeCase{"hangulJamo", QStringLiteral("\u1100\u1161\u11A8"), 1},
                    GraphemeCase{"surrogatePair", QStringLiteral("\U0001F600"), 1},
                    GraphemeCase{"familyZwjSequence", QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466"), 1},
                    GraphemeCase{"flag", QStringLiteral("\U0001F1E9\U0001F1EA"), 1},
                    GraphemeCase{"twoFlags", QStringLiteral("\U0001F1E9\U0001F1EA\U0001F1EB\U0001F1F7"), 2},
                    GraphemeCase{"skinTone", QStringLiteral("\U0001F44D\U0001F3FD!"), 2},
                    GraphemeCase{"keycap", QStringLiteral("1\uFE0F\u20E3"), 1}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(GraphemePrefix, NeverCutsAClusterInTwo)
{
    // Three emoji of two units and two joiners: 8 units in a single cluster.
    const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467");
    const QString line = QStringLiteral("e\u0301") + family + QStringLiteral("\U0001F1E9\U0001F1EAxyz");

    EXPECT_EQ(text::graphemePrefix(line, 0), QString());
    EXPECT_EQ(text::graphemePrefix(line, 1), QStringLiteral("e\u0301"));
    EXPECT_EQ(text::graphemePrefix(line, 2), QStringLiteral("e\u0301") + family);
    EXPECT_EQ(text::graphemePrefix(line, 3), QStringLiteral("e\u0301") + family + QStringLiteral("\U0001F1E9\U0001F1EA"));
    // A count beyond the end gives the whole text, and a negative one, checked below, gives an
    // empty text.
    EXPECT_EQ(text::graphemePrefix(line, 99), line);
    // The length is in UTF-16 units: 2 for the letter and its mark plus 8 for the family, 10 for
    // two clusters.
    EXPECT_EQ(text::graphemePrefixLength(line, 2), 2 + family.size());
    EXPECT_EQ(text::graphemePrefix(QStringLiteral("ab\r\ncd"), 3), QStringLiteral("ab\r\n"));
    EXPECT_EQ(text::graphemePrefix(QStringLiteral("abc"), -1), QString());
}

// ICU's own count of the text's clusters, for texts the count above reads without it.
qsizetype icuGraphemeCount(const QString &text)
{
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> iterator(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    // QString and ICU both hold UTF-16, so the units are taken over without conversion. The
    // iterator keeps referring to this string, which must therefore live until the loop is done.
    const icu::UnicodeString source(reinterpret_cast<const UChar *>(text.utf16()), int32_t(text.size()));
    iterator->setText(source);
    qsizetype count = 0;
    // first() stands at offset 0 and each next() moves to the end of one cluster, so the
    // successful steps are the clusters. An empty text reaches DONE at once and counts 0.
    for (iterator->first(); iterator->next() != icu::BreakIterator::DONE;)
        ++count;
    return count;
}

// Punctuation and currency signs of prose are counted without the break iterator: every
// character from U+2000 to U+20FF (spaces, joiners, dashes, quotes, currency, marks for symbols)
// counts as ICU counts it, next to letters, a line end and itself.
TEST(GraphemeCount, PunctuationAndCurrencyCountAsIcuCounts)
{
    for (char16_t unit = 0x2000; unit <= 0x20FF; ++unit) {
        const QChar c(unit);
        // The three surroundings show whether the character joins what stands before it, itself, a
        // line end or a following letter.
        for (const QString &text : std::initializer_list<QString>{QString(QChar(u'a')) + c + u'b', QString(c) + c + u'\r' + u'\n' + c, QString(c) + u'\u00E9'}) {
            EXPECT_EQ(text::graphemeCount(text), icuGraphemeCount(text)) << "U+" << std::hex << int(unit);
        }
    }
    const QString prose = QStringLiteral("Numbers \u2014 caf\u00E9 \u201Cup\u201D \u2026 team\u2019s \u20AC5 \u2022 done");
    // Each character here is a single unit and a cluster of its own, so clusters and units agree;
    // the first 10 end just after the dash and its space.
    EXPECT_EQ(text::graphemeCount(prose), prose.size());
    EXPECT_EQ(text::graphemePrefixLength(prose, 10), 10);
}

// A plain start followed by marks: the prefix is the same whether or not the marks lie beyond
// the units the count can reach, and a mark right after the cut stays with its letter.
TEST(GraphemePrefix, PlainStartWithMarksFurtherOn)
{
    const QString line = QStringLiteral("abcd\r\nefgh") + QString(40, u'x') + QStringLiteral("e\u0301");
    EXPECT_EQ(text::graphemePrefixLength(line, 3), 3);
    // Five clusters are four letters and the CR LF pair, hence 6 units.
    EXPECT_EQ(text::graphemePrefixLength(line, 5), 6);
    EXPECT_EQ(text::graphemePrefixLength(QStringLiteral("abce\u0301f"), 4), 5);
    EXPECT_EQ(text::graphemePrefixLength(QStringLiteral("a\r\ne\u0301"), 2), 3);
    // The clusters are a, CR LF and e with its mark: 1 + 2 + 2 units.
    EXPECT_EQ(text::graphemePrefixLength(QStringLiteral("a\r\ne\u0301"), 3), 5);
    // The unit after the cut decides: after one cluster it is the letter b, so the length stays 1;
    // after two it is the mark, which belongs to b and makes the length 3.
    EXPECT_EQ(text::graphemePrefixLength(QStringLiteral("ab\u0301"), 1), 1);
    EXPECT_EQ(text::graphemePrefixLength(QStringLiteral("ab\u0301"), 2), 3);
    EXPECT_EQ(text::graphemePrefixLength(QString(QStringLiteral("ab\u0301") + QString(10, u'x')), 2), 3);
    // Here the mark stands one unit further on and belongs to c, so a cut after b must not take it
    // in.
    EXPECT_EQ(text::graphemePrefixLength(QString(QStringLiteral("abc\u0301") + QString(10, u'x')), 2), 2);
}

TEST(CanonicalEquivalence, EquivalentFormsCompareAndHashAlike)
{
    const QList<std::pair<QString, QString>> pairs = {
        {QStringLiteral("caf\u00E9"), QStringLiteral("cafe\u0301")},
        {QStringLiteral("\u00C5ngstr\u00F6m"), QStringLiteral("\u212Bngstro\u0308m")}, // Angstrom sign
        {QStringLiteral("\uAC01"), QStringLiteral("\u1100\u1161\u11A8")},            // Hangul syllable
        {QStringLiteral("a\u0323\u0302"), QStringLiteral("a\u0302\u0323")},           // mark order
        {QStringLiteral("\u1E69"), QStringLiteral("s\u0323\u0307")},
    };
    for (const auto &[a, b] : pairs) {
        SCOPED_TRACE(a.toStdString());
        // QString compares unit by unit, which proves that the two spellings really differ before
        // they are asked to be equivalent.
        EXPECT_NE(a, b);
        EXPECT_TRUE(text::canonicallyEqual(a, b));
        EXPECT_EQ(text::canonicalKey(a), text::canonicalKey(b));
        // Both hashes need the same seed; only then must equivalent texts give equal values.
        EXPECT_EQ(text::canonicalHash(a, 7), text::canonicalHash(b, 7));
    }

    // Compatibility equivalents and case variants stay distinct.
    EXPECT_FALSE(text::canonicallyEqual(QStringLiteral("\uFB01"), QStringLiteral("fi")));
    EXPECT_FALSE(text::canonicallyEqual(QStringLiteral("Caf\u00E9"), QStringLiteral("cafe\u0301")));
    EXPECT_FALSE(text::canonicallyEqual(QStringLiteral("e"), QStringLiteral("e\u0301")));

    // Equal keys collapse in the set, as they must wherever text is looked up by its canonical
    // key.
    QSet<QString> keys{text::canonicalKey(pairs[0].first), text::canonicalKey(pairs[0].second)};
    EXPECT_EQ(keys.size(), 1);
}

TEST(Whitespace, UnicodeWhiteSpaceAndLineBreaksAreTrimmedFromBothEnds)
{
    for (char32_t c : {U'\t', U'\n', U'\v', U'\f', U'\r', U' ', U'\u0085', U'\u00A0', U'\u1680', U'\u2000',
                       U'\u200A', U'\u2028', U'\u2029', U'\u202F', U'\u205F', U'\u3000'}) {
        EXPECT_TRUE(text::isWhitespaceOrNewline(c)) << std::hex << static_cast<unsigned>(c);
        // Narrowing loses nothing because the highest character in the list is U+3000.
        EXPECT_TRUE(text::isWhitespaceOrNewline(QChar(static_cast<char16_t>(c))));
    }
    // Zero-width characters and the BOM are not white space; neither is a lone surrogate.
    for (char32_t c : {U'a', U'\u200B', U'\u200D', U'\uFEFF', U'\u00AD', U'\U0001F600'})
        EXPECT_FALSE(text::isWhitespaceOrNewline(c)) << std::hex << static_cast<unsigned>(c);
    EXPECT_FALSE(text::isWhitespaceOrNewline(QChar(0xD83D)));

    EXPECT_EQ(text::trimmedWhitespaceAndNewlines(QStringLiteral("\u2028\u00A0 \t user@example.com\r\n\u3000\u0085\u2029")),
              QStringLiteral("user@example.com"));
    // Trimming stops at the first character that is not white space, so the line separator between
    // the letters stays.
    EXPECT_EQ(text::trimmedWhitespaceAndNewlines(QStringLiteral(" a \u2028 b ")), QStringLiteral("a \u2028 b"));
    EXPECT_EQ(text::trimmedWhitespaceAndNewlines(QStringLiteral("\u200Bx\u200B")), QStringLiteral("\u200Bx\u200B"));
    EXPECT_EQ(text::trimmedWhitespaceAndNewlines(QStringLiteral(" \n\u2029 ")), QString());
    // The emoji is a surrogate pair; trimming from the end must leave both halves.
    EXPECT_EQ(text::trimmedWhitespaceAndNewlines(QStringLiteral("\U0001F600 ")), QStringLiteral("\U0001F600"));
}

TEST(CaseMapping, FullLocaleIndependentMapping)
{
    EXPECT_EQ(text::uppercased(QStringLiteral("stra\u00DFe")), QStringLiteral("STRASSE"));
    EXPECT_EQ(text::lowercased(QStringLiteral("\u0130stanbul")), QStringLiteral("i\u0307stanbul"));
    EXPECT_EQ(text::lowercased(QStringLiteral("I")), QStringLiteral("i")); // root, not Turkish
    EXPECT_EQ(text::uppercased(QStringLiteral("i")), QStringLiteral("I"));
    EXPECT_EQ(text::uppercased(QStringLiteral("\uFB01")), QStringLiteral("FI"));
    // Lower-casing looks at context: the capital sigma ends the word and becomes the final form
    // U+03C2, not U+03C3, which a character-by-character mapping would give.
    EXPECT_EQ(text::lowercased(QStringLiteral("\u039F\u0394\u039F\u03A3")), QStringLiteral("\u03BF\u03B4\u03BF\u03C2"));
    EXPECT_EQ(text::lowercased(QStringLiteral("User@EXAMPLE.com")), QStringLiteral("user@example.com"));
    // This letter lies above U+FFFF, so the mapping has to work on the surrogate pair rather than
    // on single units.
    EXPECT_EQ(text::uppercased(QStringLiteral("\U00010428")), QStringLiteral("\U00010400")); // Deseret
    EXPECT_EQ(text::lowercased(QString()), QString());
}

TEST(CaseMapping, FoldingComparesIgnoringCaseAndCanonicalForm)
{
    EXPECT_EQ(text::caseFolded(QStringLiteral("Stra\u00DFe")), QStringLiteral("strasse"));
    EXPECT_TRUE(text::caseInsensitiveEqual(QStringLiteral("STRASSE"), QStringLiteral("stra\u00DFe")));
    EXPECT_TRUE(text::caseInsensitiveEqual(QStringLiteral("CAF\u00C9"), QStringLiteral("cafe\u0301")));
    // Folding, unlike lower-casing, brings capital, medial and final sigma to one form, so
    // position in the word does not matter.
    EXPECT_TRUE(text::caseInsensitiveEqual(QStringLiteral("\u03A3\u03C3"), QStringLiteral("\u03C3\u03C2")));
    EXPECT_FALSE(text::caseInsensitiveEqual(QStringLiteral("cafe"), QStringLiteral("caf\u00E9")));
}

// One search: contained is the expected answer for needle within text.
struct ContainsCase {
    const char *name;
    QString text;
    QString needle;
    bool contained;
};

void PrintTo(const ContainsCase &c, std::ostream *os)
{
    *os << c.name;
}

class CaseInsensitiveContainsTest : public testing::TestWithParam<ContainsCase> {};

TEST_P(CaseInsensitiveContainsTest, FindsWholeCharactersIgnoringCase)
{
    EXPECT_EQ(text::caseInsensitiveContains(GetParam().text, GetParam().needle), GetParam().contained);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CaseInsensitiveContainsTest,
    testing::Values(ContainsCase{"ascii", QStringLiteral("Invoice from ACME"), QStringLiteral("acme"), true},
                    ContainsCase{"absent", QStringLiteral("Invoice"), QStringLiteral("receipt"), false},
                    ContainsCase{"emptyNeedle", QStringLiteral("x"), QString(), true},
                    ContainsCase{"emptyText", QString(), QStringLiteral("x"), false},
                    ContainsCase{"sharpS", QStringLiteral("Gro\u00DFe Stra\u00DFe"), QStringLiteral("STRASSE"), true},
                    ContainsCase{"decomposedNeedle", QStringLiteral("Caf\u00E9 Bar"), QStringLiteral("CAFE\u0301"), true},
                    ContainsCase{"baseLetterInsideAccent", QStringLiteral("caf\u00E9"), QStringLiteral("cafe"), false},
                    ContainsCase{"laterWholeMatch", QStringLiteral("caf\u00E9 cafe"), QStringLiteral("cafe"), true},
                    ContainsCase{"halfOfCrLf", QStringLiteral("a\r\nb"), QStringLiteral("\n"), false},
                    ContainsCase{"halfOfFlag", QStringLiteral("\U0001F1E9\U0001F1EA"), QStringLiteral("\U0001F1E9"), false},
                    ContainsCase{"greekSigma", QStringLiteral("\u039F\u0394\u039F\u03A3"), QStringLiteral("\u03BF\u03C2"), true},
                    ContainsCase{"bothEmpty", QString(), QString(), true},
                    ContainsCase{"dottedCapitalI", QStringLiteral("\u0130stanbul"), QStringLiteral("I\u0307STANBUL"), true},
                    ContainsCase{"dotlessForDotted", QStringLiteral("\u0130stanbul"), QStringLiteral("istanbul"), false},
                    ContainsCase{"ligatureInText", QStringLiteral("\uFB01nal notice"), QStringLiteral("FINAL"), true},
                    ContainsCase{"ligatureInNeedle", QStringLiteral("Profile"), QStringLiteral("\uFB01"), true},
                    ContainsCase{"microSignIsMu", QStringLiteral("5 \u00B5m"), QStringLiteral("\u039CM"), true},
                    ContainsCase{"kelvinSign", QStringLiteral("273 \u212A"), QStringLiteral("k"), true},
                    ContainsCase{"longS", QStringLiteral("Congre\u017Fs"), QStringLiteral("congress"), true},
                    ContainsCase{"precomposedForDecomposed", QStringLiteral("cafe\u0301"), QStringLiteral("CAF\u00C9"), true},
                    ContainsCase{"markAloneInsideLetter", QStringLiteral("caf\u00E9"), QStringLiteral("\u0301"), false},
                    ContainsCase{"curlyApostrophe", QStringLiteral("Don\u2019t PANIC"), QStringLiteral("DON\u2019T panic"), true},
                    ContainsCase{"deseret", QStringLiteral("\U00010400\U00010401"), QStringLiteral("\U00010429"), true},
                    ContainsCase{"halfOfEmojiSequence", QStringLiteral("\U0001F468\u200D\U0001F469"), QStringLiteral("\U0001F468"), false},
                    ContainsCase{"crLfWhole", QStringLiteral("a\r\nb"), QStringLiteral("A\r\nB"), true}),
    [](const auto &info) { return std::string(info.param.name); });

// The caseless form through ICU alone, as every text was folded before the tables.
QString icuKey(QStringView text)
{
    // Normalising comes first because folding turns the mark U+0345 into the letter iota, after
    // which marks around it could no longer be put in order. Folded text may itself be out of
    // canonical form, hence the second pass.
    return text::canonicalKey(text::caseFolded(text::canonicalKey(text)));
}

TEST(CaselessKey, AgreesWithIcuForEveryUnit)
{
    // The counter is wider than a unit on purpose: a char16_t would wrap from 0xFFFF to 0 and the
    // loop would not end.
    for (char32_t value = 0; value < 0x10000; ++value) {
        const auto unit = char16_t(value);
        // A surrogate alone is no character, so there is nothing to fold.
        if (QChar::isSurrogate(unit))
            continue;
        const QStringView text(&unit, 1);
        // ASSERT ends the test at the first mismatch instead of reporting up to 63488 of them.
        ASSERT_EQ(text::caselessKey(text), icuKey(text)) << "U+" << std::hex << unsigned(value);
    }
}

// Texts drawn from units that fold, decompose, reorder, join or stand alone, tested two ways:
// each text's key against ICU's, and each search against the same search on ICU's key with
// ICU's grapheme rules.
TEST(CaselessKey, TablesAndIcuAgreeOnMixedTexts)
{
    // Drawing picks single UTF-16 units, so the halves of the emoji at the end are drawn
    // separately and lone surrogates turn up in the texts as well.
    const QString pool = QStringLiteral("aZe\u00E9\u00C9\u00DF\u0130\u0131\u017F\u00B5\u00C5\u00FF\u0149\u01F0"
                                        "\u01C5\u00AD\r\n \u0301\u0327\u0345\u03A3\u03C2\u2019\u200D\uFB01\u212A"
                                        "\u1E9E\u0915\u094D\uAC00\U0001F600");
    // The fixed seed gives the same texts on each run, so the round number printed on failure is
    // enough to find the case again.
    QRandomGenerator random(7);
    const auto draw = [&](int maximum) {
        QString text;
        // bounded() excludes its limit; the + 1 lets the text reach maximum units, and 0 gives an
        // empty text.
        for (int i = random.bounded(maximum + 1); i > 0; --i)
            text += pool[random.bounded(pool.size())];
        return text;
    };
    for (int round = 0; round < 4000; ++round) {
        const QString text = draw(10);
        ASSERT_EQ(text::caselessKey(text), icuKey(text)) << round;
        // Half the needles are cut from the text, so that many are found.
        QString needle = draw(3);
        if (round % 2 == 0 && !text.isEmpty()) {
            // The start lies in 0 to size - 1 and the length in 1 to size - from, so the slice
            // stays in range: with 10 units and a start of 7, the length is 1 to 3. A slice may
            // still cut a cluster and then need not be found.
            const qsizetype from = random.bounded(text.size());
            needle = text.sliced(from, random.bounded(text.size() - from) + 1);
        }
        // Both searches use the same prepared needle, so a difference between them comes from how
        // the text is handled.
        const text::CaselessNeedle prepared(needle);
        ASSERT_EQ(prepared.foundIn(text), prepared.foundInKey(icuKey(text), false)) << round;
    }
}

TEST(TextSemantics, SafeToUseFromManyThreadsAtOnce)
{
    const QString sample = QStringLiteral("\U0001F468\u200D\U0001F469 caf\u00E9 \U0001F1E9\U0001F1EA");
    // Just the number of entries matters; the lambda ignores their values.
    QList<int> runs(64);
    // Blocks until all results are in, so the sample captured by reference outlives the work on
    // the pool's threads.
    const QList<qsizetype> counts = QtConcurrent::blockingMapped(runs, [&](int) {
        return text::graphemeCount(sample) + (text::caseInsensitiveContains(sample, QStringLiteral("CAF\u00C9")) ? 100 : 0);
    });
    // The sample has 8 clusters: the emoji pair, a space, four letters, a space and the flag. A
    // successful search adds 100, so a result of 8 would point to the search and another remainder
    // to the count.
    for (qsizetype count : counts)
        EXPECT_EQ(count, 108);
}

} // namespace

} // namespace text_semantics_test
