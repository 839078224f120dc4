/*
 * Pins down how a regular expression wrapper over QString text behaves: template and computed
 * replacement, match positions, options, and patterns that do not compile or backtrack too far. A
 * table covers templates and syntax through replaceAll(), while the separate tests look at match
 * objects, search offsets, whole matches and concurrent use. Such failing patterns are reported as
 * no match, so a replacement then hands the text back unchanged.
 */
#include "core/base/Regex.h"

#include <gmock/gmock.h>

#include <QElapsedTimer>
#include <QtConcurrent>

namespace regex_test {

using tavix::Regex;
using Option = Regex::Option;

namespace {

struct ReplaceCase {
    const char *name;
    QString pattern;
    Regex::Options options;
    QString text;
    // $n stands for group n and $0 for the whole match; a backslash makes a following dollar or
    // backslash literal.
    QString replacementTemplate;
    QString expected;
};

void PrintTo(const ReplaceCase &c, std::ostream *os)
{
    *os << c.name;
}

class RegexReplaceTest : public testing::TestWithParam<ReplaceCase> {};

// An invalid pattern raises no error at compile(): the two invalid rows expect their text back
// unchanged. Had the look-behind row been accepted, ab would have become aX.
TEST_P(RegexReplaceTest, ReplacesEveryMatchWithTheTemplate)
{
    const ReplaceCase &c = GetParam();
    EXPECT_EQ(Regex::compile(c.pattern, c.options).replaceAll(c.text, c.replacementTemplate), c.expected);
}

// Some rows traced. twoDigitsOnlyWhenGroupExists: the pattern has one group, so $10 is read as $1
// followed by 0, giving a0. missingGroupIsEmpty: at a, group 2 took no part and [$2] gives []; at
// b it gives [b]. emptyMatchesBetweenCharacters: x* matches emptily at 0, 1 and 2, and the search
// moves on one character each time, giving -a-b-. digitAfterGroup: 2024M315 splits into 2024, 3
// and 15, and the template's own 0 pads the month.
INSTANTIATE_TEST_SUITE_P(
    Table, RegexReplaceTest,
    testing::Values(
        ReplaceCase{"groupsReordered", QStringLiteral("(\\d{4})\u2013(\\d{2})/(\\d{2})\\b"), {},
                    QStringLiteral("on 2024\u201303/15 and 2023\u201312/01"), QStringLiteral("$1-$2/$3"),
                    QStringLiteral("on 2024-03/15 and 2023-12/01")},
        ReplaceCase{"digitAfterGroup", QStringLiteral("(\\d{4})M(\\d)(\\d{2})\\b"), {}, QStringLiteral("2024M315"),
                    QStringLiteral("$1-0$2/$3"), QStringLiteral("2024-03/15")},
        ReplaceCase{"lookBehind", QStringLiteral("(?<=\\$)\\d+"), {}, QStringLiteral("cost $12, 34 items"),
                    QStringLiteral("N"), QStringLiteral("cost $N, 34 items")},
        ReplaceCase{"negativeLookAhead", QStringLiteral("foo(?!bar)"), {}, QStringLiteral("foobar foobaz"),
                    QStringLiteral("X"), QStringLiteral("foobar Xbaz")},
        ReplaceCase{"nonGreedy", QStringLiteral("<b>(.*?)</b>"), {}, QStringLiteral("<b>a</b> <b>b</b>"),
                    QStringLiteral("[$1]"), QStringLiteral("[a] [b]")},
        ReplaceCase{"backReference", QStringLiteral("\\b(\\w+) \\1\\b"), {}, QStringLiteral("the the cat"),
                    QStringLiteral("$1"), QStringLiteral("the cat")},
        ReplaceCase{"caseInsensitiveOption", QStringLiteral("<script.*?</script>"),
                    Option::CaseInsensitive | Option::DotMatchesAll, QStringLiteral("a<SCRIPT>\nx\n</Script>b"),
                    QString(), QStringLiteral("ab")},
        ReplaceCase{"withoutDotAllNoNewline", QStringLiteral("<script.*?</script>"), Option::CaseInsensitive,
                    QStringLiteral("a<SCRIPT>\nx\n</Script>b"), QString(), QStringLiteral("a<SCRIPT>\nx\n</Script>b")},
        ReplaceCase{"inlineCaseInsensitive", QStringLiteral("(?i)hello"), {}, QStringLiteral("HeLLo"),
                    QStringLiteral("hi"), QStringLiteral("hi")},
        ReplaceCase{"inlineDotAll", QStringLiteral("(?s)a.b"), {}, QStringLiteral("a\nb"), QStringLiteral("X"),
                    QStringLiteral("X")},
        ReplaceCase{"inlineMultiline", QStringLiteral("(?m)^> ?"), {}, QStringLiteral("> one\n> two"), QString(),
                    QStringLiteral("one\ntwo")},
        ReplaceCase{"multilineOption", QStringLiteral("^\\s+$"), Option::Multiline, QStringLiteral("a\n  \nb"),
                    QString(), QStringLiteral("a\n\nb")},
        ReplaceCase{"anchorsWithoutMultiline", QStringLiteral("^x"), {}, QStringLiteral("x\nx"), QStringLiteral("y"),
                    QStringLiteral("y\nx")},
        ReplaceCase{"lineBreakFolding", QStringLiteral("\n[ \t]+"), {}, QStringLiteral("a\n \tb\nc"),
                    QStringLiteral(" "), QStringLiteral("a b\nc")},
        ReplaceCase{"escapedDollarAndBackslash", QStringLiteral("(\\d+)"), {}, QStringLiteral("5"),
                    QStringLiteral("\\$$1\\\\"), QStringLiteral("$5\\")},
        ReplaceCase{"lonelyDollarIsLiteral", QStringLiteral("x"), {}, QStringLiteral("x"), QStringLiteral("$ $x"),
                    QStringLiteral("$ $x")},
        ReplaceCase{"missingGroupIsEmpty", QStringLiteral("(a)|(b)"), {}, QStringLiteral("ab"), QStringLiteral("[$2]"),
                    QStringLiteral("[][b]")},
        ReplaceCase{"twoDigitsOnlyWhenGroupExists", QStringLiteral("(a)"), {}, QStringLiteral("a"),
                    QStringLiteral("$10"), QStringLiteral("a0")},
        ReplaceCase{"emptyMatchesBetweenCharacters", QStringLiteral("x*"), {}, QStringLiteral("ab"),
                    QStringLiteral("-"), QStringLiteral("-a-b-")},
        ReplaceCase{"surrogatePairsKeptWhole", QStringLiteral("."), {}, QStringLiteral("\U0001F600a"),
                    QStringLiteral("<$0>"), QStringLiteral("<\U0001F600><a>")},
        ReplaceCase{"invalidPatternLeavesTextUnchanged", QStringLiteral("(unclosed"), {}, QStringLiteral("(unclosed"),
                    QStringLiteral("X"), QStringLiteral("(unclosed")},
        ReplaceCase{"invalidLookBehindLeavesTextUnchanged", QStringLiteral("(?<=a+)b"), {}, QStringLiteral("ab"),
                    QStringLiteral("X"), QStringLiteral("ab")}),
    [](const auto &info) { return std::string(info.param.name); });

// Positions count UTF-16 units, of which each emoji here takes two. The joined pair at the start
// is 5 units long, so id=42 starts at 11, where counting code points would give 9. The ranges have
// to fit sliced(), which works in the same units.
TEST(Regex, MatchRangesAreUtf16OffsetsEvenAfterEmoji)
{
    const QString text = QStringLiteral("\U0001F468\u200D\U0001F469 caf\u00E9 id=42; \U0001F1E9\U0001F1EA id=7");
    const Regex regex = Regex::compile(QStringLiteral("id=(\\d+)"));

    const QList<Regex::Match> matches = regex.allMatches(text);
    ASSERT_EQ(matches.size(), 2);
    for (const Regex::Match &m : matches) {
        EXPECT_EQ(text.sliced(m.start, m.length()), m.captured(0));
        EXPECT_EQ(text.sliced(m.capturedStart(1), m.capturedEnd(1) - m.capturedStart(1)), m.captured(1));
    }
    EXPECT_EQ(matches[0].start, text.indexOf(QStringLiteral("id=42")));
    EXPECT_EQ(matches[0].captured(1), QStringLiteral("42"));
    EXPECT_EQ(matches[1].start, text.indexOf(QStringLiteral("id=7")));
    EXPECT_EQ(matches[1].capturedStart(1), text.size() - 1);
}

// The offset only limits where a match may start; \b and look-behind still read the characters
// before it. Searching a copy cut at 3 would find cat at 0 of that copy instead.
TEST(Regex, FirstMatchFromAnOffsetStillSeesTheTextBefore)
{
    const Regex word = Regex::compile(QStringLiteral("\\bcat"));
    const QString text = QStringLiteral("concat cat");
    const auto match = word.firstMatch(text, 3);
    ASSERT_TRUE(match);
    EXPECT_EQ(match->start, 7); // "cat" inside "concat" is not at a word boundary

    const Regex behind = Regex::compile(QStringLiteral("(?<=a)b"));
    EXPECT_EQ(behind.firstMatch(QStringLiteral("ab"), 1)->start, 1);
    // Offsets below 0 or past the end give no match, and neither does 8, as the last cat starts at
    // 7.
    EXPECT_FALSE(word.firstMatch(text, -1));
    EXPECT_FALSE(word.firstMatch(text, text.size() + 1));
    EXPECT_FALSE(word.firstMatch(text, 8));
}

// Group 1 lies in the branch not taken, so it reports false and a start of -1. A number beyond the
// pattern's two groups is answered with false and an empty string.
TEST(Regex, GroupsThatTookNoPartAreReportedAsSuch)
{
    const auto match = Regex::compile(QStringLiteral("(a)|(b)")).firstMatch(QStringLiteral("b"));
    ASSERT_TRUE(match);
    EXPECT_EQ(match->groupCount(), 2);
    EXPECT_FALSE(match->hasCaptured(1));
    EXPECT_EQ(match->capturedStart(1), -1);
    EXPECT_TRUE(match->hasCaptured(2));
    EXPECT_EQ(match->captured(2), QStringLiteral("b"));
    EXPECT_FALSE(match->hasCaptured(3));
    EXPECT_EQ(match->captured(3), QString());
}

TEST(Regex, WholeMatchAndSearch)
{
    const Regex digits = Regex::compile(QStringLiteral("\\d+"));
    EXPECT_TRUE(digits.matches(QStringLiteral("123")));
    // matches() demands that the pattern cover the whole text, so the trailing a makes it false
    // although digits are present.
    EXPECT_FALSE(digits.matches(QStringLiteral("123a")));
    EXPECT_TRUE(digits.contains(QStringLiteral("a123")));
    EXPECT_FALSE(digits.contains(QStringLiteral("abc")));
    // \d takes any Unicode decimal digit, not only ASCII ones: numbers written in other scripts match.
    EXPECT_TRUE(digits.matches(QStringLiteral("\u0663\u0664")));
}

TEST(Regex, ReplaceFirstAndComputedReplacements)
{
    const Regex entity = Regex::compile(QStringLiteral("&([a-zA-Z][a-zA-Z0-9]*);"));
    EXPECT_EQ(entity.replaceFirst(QStringLiteral("&lt;&gt;"), QStringLiteral("[$1]")), QStringLiteral("[lt]&gt;"));

    // Replaced text is not scanned again: &AMP; becomes & and, with the lt; after it, reads &lt;
    // in the result without being taken for a new entity. The name is lowercased first, which is
    // why AMP is recognised.
    const QString decoded = entity.replaceAll(QStringLiteral("&AMP;lt; &nbsp;&unknown;"), [](const Regex::Match &m) {
        const QString name = m.captured(1).toLower();
        if (name == u"amp")
            return QStringLiteral("&");
        if (name == u"nbsp")
            return QStringLiteral(" ");
        // Returning the whole match leaves an entity that is not handled here as it was.
        return m.captured(0);
    });
    EXPECT_EQ(decoded, QStringLiteral("&lt;  &unknown;"));
}

TEST(Regex, InvalidPatternFindsNothingAndNeverThrows)
{
    const Regex broken = Regex::compile(QStringLiteral("[a-"));
    EXPECT_FALSE(broken.isValid());
    EXPECT_FALSE(broken.matches(QStringLiteral("a")));
    EXPECT_FALSE(broken.contains(QStringLiteral("a")));
    EXPECT_FALSE(broken.firstMatch(QStringLiteral("a")));
    EXPECT_TRUE(broken.allMatches(QStringLiteral("a")).isEmpty());
    EXPECT_EQ(broken.replaceFirst(QStringLiteral("a-b"), QStringLiteral("x")), QStringLiteral("a-b"));
    // A default-constructed Regex behaves like one whose pattern did not compile.
    EXPECT_FALSE(Regex().isValid());
    EXPECT_EQ(Regex().replaceAll(QStringLiteral("a"), QStringLiteral("b")), QStringLiteral("a"));
}

TEST(Regex, CatastrophicBacktrackingEndsAsNoMatch)
{
    // The 40 letters can be split among the nested repeats in 2^39 ways, and the final ! makes
    // every one of them fail at $. The engine gives up at its limit, which counts as no match, so
    // the replacement returns the text unchanged.
    const QString text = QString(40, u'a') + u'!';
    QElapsedTimer timer;
    timer.start();
    const Regex regex = Regex::compile(QStringLiteral("^(a+)+$"));
    EXPECT_FALSE(regex.contains(text));
    EXPECT_EQ(regex.replaceAll(text, QStringLiteral("x")), text);
    // Only a guard against hanging for good; the limit itself is the engine's.
    EXPECT_LT(timer.elapsed(), 60'000);
}

TEST(Regex, SameCompiledPatternIsSharedSafelyAcrossThreads)
{
    const QString text = QStringLiteral("A1 b22 C333 d4444");
    QList<int> runs(200);
    // The list's values are unused; its length sets the number of calls, 200. blockingMapped
    // returns after all have finished, so text may be captured by reference.
    const QList<QString> results = QtConcurrent::blockingMapped(runs, [&](int) {
        // Each thread compiles (or finds in the cache) and matches on its own.
        return Regex::compile(QStringLiteral("([a-z])(\\d+)"), Option::CaseInsensitive).replaceAll(text, QStringLiteral("$2$1"));
    });
    for (const QString &result : results)
        EXPECT_EQ(result, QStringLiteral("1A 22b 333C 4444d"));
}

// Both objects have the same pattern text. If compiled patterns were reused by text alone, folded
// would act like plain and miss ABC.
TEST(Regex, OptionsArePartOfTheCompiledPattern)
{
    const Regex plain = Regex::compile(QStringLiteral("abc"));
    const Regex folded = Regex::compile(QStringLiteral("abc"), Option::CaseInsensitive);
    EXPECT_FALSE(plain.contains(QStringLiteral("ABC")));
    EXPECT_TRUE(folded.contains(QStringLiteral("ABC")));
    EXPECT_EQ(folded.pattern(), QStringLiteral("abc"));
    EXPECT_EQ(folded.options(), Regex::Options(Option::CaseInsensitive));
}

} // namespace

} // namespace regex_test
