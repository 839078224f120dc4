/*
 * Follows a typed mail query to its verdict on a message: the text is split into qualifiers and
 * free terms, these fill a predicate, and the predicate is asked about a sample message. The
 * question is put with and without a prepared search document, because both routes have to agree.
 * Dates are worked out against a fixed moment in a fixed time zone, so results do not depend on
 * the clock or the machine. Further tests build a corpus, stop one early, and cut snippets around
 * a matched term.
 */
#include "core/mail/MailSearchPredicate.h"

#include <gmock/gmock.h>

namespace mail_search_predicate_test {

using namespace tavix;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::Optional;
using namespace std::string_view_literals;

namespace {

// Has to stay above now: namespace-scope objects in one file are initialised from top to bottom,
// and now already reads this calendar through at().
const Calendar berlin(QStringLiteral("en_US"), QStringLiteral("Europe/Berlin"));

// The calendar's answer is dereferenced unchecked, so the arguments have to name a day and time
// that exist in Berlin.
Date at(int year, int month, int day, int hour = 0, int minute = 0, int second = 0)
{
    return *berlin.date(year, month, day, hour, minute, second);
}

// Wednesday 10 May 2023, 15:00 in Berlin.
const Date now = at(2023, 5, 10, 15);

MailSearchPredicate parse(const QString &query, Date when = now)
{
    return MailSearchPredicate::parse(query, when, berlin);
}

// Carol appears in cc alone, which lets a case show that free terms and to: do not look there. The
// date is one second past midnight, and no star or attachment is set. Changing a text here can
// flip expectations far below.
MailMessage message()
{
    return MailMessage{.id = QStringLiteral("m1"),
                       .fromName = QStringLiteral("Ann Lee"),
                       .fromEmail = QStringLiteral("ann@example.com"),
                       .to = QStringLiteral("Bob <bob@example.com>"),
                       .cc = QStringLiteral("carol@example.com"),
                       .subject = QStringLiteral("Budget Q3 review"),
                       .preview = QStringLiteral("Numbers attached"),
                       .bodyText = QStringLiteral("Please look at the spreadsheet before Friday."),
                       .date = at(2024, 3, 1, 0, 0, 1),
                       .unread = true};
}

TEST(MailSearchPredicateTest, ParsesQualifiersAndTerms)
{
    const MailSearchPredicate p = parse(QStringLiteral("from:ALICE is:unread budget Q3"));
    EXPECT_THAT(p.from, Optional(QStringLiteral("alice")));
    EXPECT_TRUE(p.requireUnread);
    EXPECT_THAT(p.freeText, ElementsAre(QStringLiteral("budget"), QStringLiteral("q3")));
    EXPECT_FALSE(p.isEmpty());
}

struct NothingCase {
    const char *description;
    const char16_t *query;
};

class MailSearchPredicateNothingTest : public testing::TestWithParam<NothingCase> {};

TEST_P(MailSearchPredicateNothingTest, ParsesToEmptyPredicate)
{
    EXPECT_TRUE(parse(QString::fromUtf16(GetParam().query)).isEmpty());
}

// A known key with an unusable value is dropped whole; kept as a free term, it would make the
// predicate non-empty. The smallest signed 64-bit number, -9223372036854775808, has no positive
// counterpart in that type, so such a count cannot simply be negated. The count 99999999999 fits
// in 64 bits, but that many years back gives no date.
INSTANTIATE_TEST_SUITE_P(Cases, MailSearchPredicateNothingTest,
                         testing::Values(NothingCase{"empty", u""}, NothingCase{"spaces", u"   "},
                                         NothingCase{"emptyFrom", u"from:"}, NothingCase{"isRead", u"is:read"},
                                         NothingCase{"hasLink", u"has:link"},
                                         NothingCase{"wordDate", u"before:yesterday"},
                                         NothingCase{"impossibleDay", u"after:2024-13-45"},
                                         NothingCase{"februaryThirtieth", u"after:2024-02-30"},
                                         NothingCase{"mostNegativeCount", u"before:-9223372036854775808d"},
                                         NothingCase{"countBeyondCalendar", u"before:99999999999y"}),
                         [](const auto &info) { return std::string(info.param.description); });

TEST(MailSearchPredicateTest, UnknownKeysBecomeWholeLowerCasedTerms)
{
    // A key the parser does not know is no error: the token stays in one piece, colon included,
    // and is lower-cased, so Label:Urgent becomes label:urgent.
    EXPECT_THAT(parse(QStringLiteral("cc:bob Label:Urgent")).freeText,
                ElementsAre(QStringLiteral("cc:bob"), QStringLiteral("label:urgent")));
    EXPECT_THAT(parse(QStringLiteral(":x")).freeText, ElementsAre(QStringLiteral(":x")));
}

TEST(MailSearchPredicateTest, SplitsAtFirstColonAndLaterTokensWin)
{
    EXPECT_THAT(parse(QStringLiteral("subject:re:hello")).subject, Optional(QStringLiteral("re:hello")));
    // Keys are compared without regard to case, so both tokens set the sender and the second
    // replaces the first.
    EXPECT_THAT(parse(QStringLiteral("FROM:ann from:bob")).from, Optional(QStringLiteral("bob")));
    EXPECT_TRUE(parse(QStringLiteral("has:Attachments")).requireAttachment);
    EXPECT_TRUE(parse(QStringLiteral("is:STARRED")).requireStarred);
}

TEST(MailSearchPredicateTest, QuotesAreOrdinaryAndOnlySpacesSeparate)
{
    // The space cuts inside the quotes. The first piece sets the sender to "ann with its quote
    // mark, and the rest is left over as the free term lee".
    const MailSearchPredicate quoted = parse(QStringLiteral("from:\"Ann Lee\""));
    EXPECT_THAT(quoted.from, Optional(QStringLiteral("\"ann")));
    EXPECT_THAT(quoted.freeText, ElementsAre(QStringLiteral("lee\"")));
    EXPECT_THAT(parse(QStringLiteral("one\ttwo")).freeText, ElementsAre(QStringLiteral("one\ttwo")));
}

// Both bounds are compared in each case, so std::nullopt states that a bound must stay unset. The
// terms catch pieces of a query that fall through to free text.
struct DateCase {
    const char *description;
    const char16_t *query;
    Date now;
    std::optional<Date> before;
    std::optional<Date> after;
    QStringList terms;
};

class MailSearchPredicateDateTest : public testing::TestWithParam<DateCase> {};

TEST_P(MailSearchPredicateDateTest, ParsesDates)
{
    const DateCase &c = GetParam();
    const MailSearchPredicate p = parse(QString::fromUtf16(c.query), c.now);
    EXPECT_EQ(p.before, c.before);
    EXPECT_EQ(p.after, c.after);
    EXPECT_EQ(p.freeText, c.terms);
}

// Counts go back from now on the calendar, in days, weeks, months or years. A month back from 31
// March lands on the last day of February: the 29th in 2024, the 28th in 2023. A minus sign turns
// the direction, so -2d from 10 May gives 12 May. In 03/01/2024 the month comes first. In
// "before:7 d" the space leaves a bare 7, which sets no bound, and d becomes a term.
INSTANTIATE_TEST_SUITE_P(
    Cases, MailSearchPredicateDateTest,
    testing::Values(
        DateCase{"sevenDaysBack", u"before:7d", now, at(2023, 5, 3, 15), std::nullopt, {}},
        DateCase{"olderIsBefore", u"older:30D", now, at(2023, 4, 10, 15), std::nullopt, {}},
        DateCase{"twoWeeks", u"newer:2w", now, std::nullopt, at(2023, 4, 26, 15), {}},
        DateCase{"monthFromThirtyFirst", u"after:1m", at(2024, 3, 31, 9, 30), std::nullopt, at(2024, 2, 29, 9, 30), {}},
        DateCase{"monthFromThirtyFirstNonLeap", u"after:1m", at(2023, 3, 31, 9, 30), std::nullopt, at(2023, 2, 28, 9, 30), {}},
        DateCase{"yearBack", u"after:1y", now, std::nullopt, at(2022, 5, 10, 15), {}},
        DateCase{"negativeGoesForward", u"before:-2d", now, at(2023, 5, 12, 15), std::nullopt, {}},
        DateCase{"plusSign", u"before:+1d", now, at(2023, 5, 9, 15), std::nullopt, {}},
        // Across the spring change the wall time is kept, so 7 days back is 7 × 24 h − 1 h.
        DateCase{"acrossDaylightSaving", u"before:7d", at(2023, 3, 29, 15), at(2023, 3, 22, 15), std::nullopt, {}},
        DateCase{"isoDay", u"after:2024-03-01", now, std::nullopt, at(2024, 3, 1), {}},
        DateCase{"slashDay", u"after:2024/03/01", now, std::nullopt, at(2024, 3, 1), {}},
        DateCase{"usDay", u"before:03/01/2024", now, at(2024, 3, 1), std::nullopt, {}},
        DateCase{"spaceSplitsCount", u"before:7 d", now, std::nullopt, std::nullopt, {QStringLiteral("d")}},
        DateCase{"letterWithoutNumber", u"before:xd", now, std::nullopt, std::nullopt, {}}),
    [](const auto &info) { return std::string(info.param.description); });

TEST(MailSearchPredicateTest, DayStartsAtFirstMomentWhenMidnightIsSkipped)
{
    // São Paulo skipped 00:00–01:00 on 4 November 2018.
    const Calendar saoPaulo(QStringLiteral("pt_BR"), QStringLiteral("America/Sao_Paulo"));
    // The result has to be read back with the same calendar: the 01:00 expected here is 04:00 in
    // Berlin.
    const auto start = MailSearchPredicate::parseDate(QStringLiteral("2018-11-04"), now, saoPaulo);
    ASSERT_TRUE(start);
    EXPECT_EQ(saoPaulo.components(*start).hour, 1);
    EXPECT_EQ(saoPaulo.components(*start).day, 4);
}

TEST(MailSearchPredicateTest, AfterExcludesTheExactStartOfDay)
{
    // The bound is 1 March 00:00:00 and the comparison is strict: the sample at 00:00:01 passes,
    // but moved to exactly 00:00:00 it no longer does.
    const MailSearchPredicate p = parse(QStringLiteral("after:2024-03-01"));
    MailMessage m = message();
    EXPECT_TRUE(p.matches(m));
    m.date = at(2024, 3, 1);
    EXPECT_FALSE(p.matches(m));
}

struct MatchCase {
    const char *description;
    const char16_t *query;
    bool matches;
};

class MailSearchPredicateMatchTest : public testing::TestWithParam<MatchCase> {};

// Both ways of matching give the same answer.
TEST_P(MailSearchPredicateMatchTest, MatchesMessageAndDocumentAlike)
{
    const MailSearchPredicate p = parse(QString::fromUtf16(GetParam().query));
    const MailMessage m = message();
    const MailSearchDocument document = MailSearchDocument::make(MailSearchSource::of(m));
    EXPECT_EQ(p.matches(m), GetParam().matches);
    EXPECT_EQ(p.matches(m, document), GetParam().matches);
}

INSTANTIATE_TEST_SUITE_P(Cases, MailSearchPredicateMatchTest,
                         testing::Values(MatchCase{"fromFirstName", u"from:ann", true},
                                         MatchCase{"fromLastName", u"from:LEE", true},
                                         MatchCase{"fromAcrossNameAndAddress", u"from:lee ann@", true},
                                         MatchCase{"twoTermsInDifferentFields", u"ann spreadsheet", true},
                                         MatchCase{"termOnlyInCc", u"carol", false},
                                         MatchCase{"toTested", u"to:bob", true},
                                         MatchCase{"toIgnoresCc", u"to:carol", false},
                                         MatchCase{"subject", u"subject:q3", true},
                                         MatchCase{"unread", u"is:unread", true},
                                         MatchCase{"starred", u"is:starred", false},
                                         MatchCase{"attachment", u"has:attachment", false},
                                         MatchCase{"beforeOk", u"before:2024-03-02", true},
                                         MatchCase{"afterFails", u"after:2024-03-02", false},
                                         MatchCase{"missingTerm", u"budget missing", false},
                                         MatchCase{"wholeSenderAddress", u"ANN@example.com", true},
                                         MatchCase{"addressInsideAnother", u"nn@example.com", false},
                                         MatchCase{"fromAddressInsideAnother", u"from:nn@example.com", false},
                                         MatchCase{"toAddressAfterBracket", u"to:bob@example.com", true},
                                         MatchCase{"toAddressInsideAnother", u"to:ob@example.com", false},
                                         MatchCase{"domainStillASubstring", u"@example.com", true},
                                         MatchCase{"partOfALocalPartWithItsAt", u"nn@", false},
                                         MatchCase{"partOfALocalPartWithoutAt", u"nn", true}),
                         [](const auto &info) { return std::string(info.param.description); });

TEST(MailSearchPredicateTest, CorpusKeepsTheLaterSourceOfAnId)
{
    MailSearchSource source{.id = QStringLiteral("x"), .subject = QStringLiteral("Earlier")};
    MailSearchSource later = source;
    later.subject = QStringLiteral("Later");
    // Both sources carry the id x and compete for one entry. Input order decides, so the version
    // to keep has to come last.
    const auto corpus = MailSearchCorpus::build({source, later});
    ASSERT_EQ(corpus.size(), 1);
    EXPECT_EQ(corpus.value(QStringLiteral("x")).fieldText(MailSearchDocument::subjectField), QStringLiteral("later"));
}

// A build overtaken by a later one is told to stop; it then gives nothing back rather than a part
// of the corpus that would look whole. One never told to stop ends as the plain build does.
TEST(MailSearchPredicateTest, CorpusBuildStopsWhenAsked)
{
    const QList<MailSearchSource> sources{{.id = QStringLiteral("a"), .subject = QStringLiteral("One")},
                                          {.id = QStringLiteral("b"), .subject = QStringLiteral("Two")}};
    std::stop_source stopped;
    // Requested before the build starts, so the outcome does not hang on thread timing.
    stopped.request_stop();
    EXPECT_FALSE(MailSearchCorpus::build(sources, stopped.get_token()).has_value());

    std::stop_source running;
    const auto whole = MailSearchCorpus::build(sources, running.get_token());
    ASSERT_TRUE(whole.has_value());
    EXPECT_EQ(*whole, MailSearchCorpus::build(sources));
    EXPECT_EQ(whole->value(QStringLiteral("b")).fieldText(MailSearchDocument::subjectField), QStringLiteral("two"));
}

// Views, not C strings: some texts hold a NUL.
struct FoldedMatchCase {
    const char *description;
    std::u16string_view subject;
    std::u16string_view fromName;
    std::u16string_view body;
    std::u16string_view query;
    bool matches;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FoldedMatchCase. Failures then show the case name instead of texts that may hold a NUL or half a
// surrogate pair.
void PrintTo(const FoldedMatchCase &c, std::ostream *os)
{
    *os << c.description;
}

class MailSearchFoldedMatchTest : public testing::TestWithParam<FoldedMatchCase> {};

// Ignoring case is full case folding at whole characters, with the corpus and without it.
TEST_P(MailSearchFoldedMatchTest, MatchesMessageAndDocumentAlike)
{
    const FoldedMatchCase &c = GetParam();
    MailMessage m = message();
    // QStringView takes the length along, so a NUL in the middle survives; QString::fromUtf16 on
    // the bare pointer would stop at it.
    m.subject = QStringView(c.subject).toString();
    m.fromName = QStringView(c.fromName).toString();
    m.bodyText = QStringView(c.body).toString();
    const MailSearchPredicate p = parse(QStringView(c.query).toString());
    const MailSearchDocument document = MailSearchDocument::make(MailSearchSource::of(m));
    EXPECT_EQ(p.matches(m), c.matches);
    EXPECT_EQ(p.matches(m, document), c.matches);
    const MailSearchMatcher matcher(p);
    EXPECT_EQ(matcher.matches(m), c.matches);
    EXPECT_EQ(matcher.matches(m, document), c.matches);
}

// Full folding can change lengths: ß becomes ss, so STRASSE finds Straße. A match has to begin and
// end between characters as a reader sees them: cafe fails on Café, half a flag fails on the flag,
// and a lone line feed fails on CR LF, which counts as one. Decomposed and precomposed é are
// equal. İ folds to i plus a combining dot, so plain istanbul does not find it. A lone surrogate
// must not match U+FFFD.
INSTANTIATE_TEST_SUITE_P(
    Cases, MailSearchFoldedMatchTest,
    testing::Values(
        FoldedMatchCase{"sharpS", u"Gro\u00DFe Stra\u00DFe", u"Ann", u"", u"STRASSE", true},
        FoldedMatchCase{"sharpSInSubjectTerm", u"Stra\u00DFe", u"Ann", u"", u"subject:strasse", true},
        FoldedMatchCase{"baseLetterInsideAccent", u"Caf\u00E9", u"Ann", u"", u"cafe", false},
        FoldedMatchCase{"decomposedForPrecomposed", u"Cafe\u0301", u"Ann", u"", u"caf\u00E9", true},
        FoldedMatchCase{"dottedCapitalI", u"\u0130stanbul trip", u"Ann", u"", u"\u0130STANBUL", true},
        FoldedMatchCase{"dotlessForDotted", u"\u0130stanbul trip", u"Ann", u"", u"istanbul", false},
        FoldedMatchCase{"finalSigma", u"\u039F\u0394\u039F\u03A3", u"Ann", u"", u"\u03BF\u03B4\u03BF\u03C3", true},
        FoldedMatchCase{"ligature", u"\uFB01nal notice", u"Ann", u"", u"final", true},
        FoldedMatchCase{"emojiSubject", u"\U0001F600 Party", u"Ann", u"", u"PARTY", true},
        FoldedMatchCase{"halfOfFlag", u"\U0001F1E9\U0001F1EA trip", u"Ann", u"", u"\U0001F1E9", false},
        FoldedMatchCase{"kelvinInBody", u"Hi", u"Ann", u"It is 3 \u212A", u"from:ann 3", true},
        FoldedMatchCase{"halfOfCrLfInBody", u"Hi", u"Ann", u"line\r\nnext", u"\n", false},
        // Texts with plain grapheme breaks are kept in UTF-8; the same answers come from them.
        FoldedMatchCase{"latinOneAccents", u"R\u00C9SUM\u00C9 attached", u"Ann", u"", u"r\u00E9sum\u00E9", true},
        FoldedMatchCase{"otherAccentInUtf8Text", u"Gr\u00FC\u00DFe", u"Ann", u"", u"gr\u0171", false},
        FoldedMatchCase{"accentIsNoLetterOfItsOwn", u"Gr\u00FC\u00DFe", u"Ann", u"", u"gru", false},
        FoldedMatchCase{"loneSurrogateTerm", u"Gr\u00FC\u00DFe \uFFFD", u"Ann", u"", u"\xD800", false},
        FoldedMatchCase{"crLfWholeInBody", u"Hi", u"Ann", u"line\r\nnext", u"line\r\nnext", true},
        FoldedMatchCase{"crOfCrLfInBody", u"Hi", u"Ann", u"line\r\nnext", u"line\r", false},
        FoldedMatchCase{"latinOneControlsBreak", u"a\u0085b", u"Ann", u"", u"\u0085b", true},
        FoldedMatchCase{"emojiBodyPlainSubject", u"Stra\u00DFe", u"Ann", u"\u0420\u0435\u043F\u043E\u0440\u0442 \U0001F600", u"strasse \u0440\u0435\u043F", true},
        // The document holds every field in one text; a term never runs from one into the next.
        FoldedMatchCase{"termAcrossFields", u"ends x", u"y begins", u"", u"x\u0000y"sv, false},
        FoldedMatchCase{"termWithNulInOneField", u"a x\u0000y b"sv, u"Ann", u"", u"x\u0000y"sv, true}),
    [](const auto &info) { return std::string(info.param.description); });

TEST(MailSearchPredicateTest, SnippetAroundTermInBody)
{
    MailMessage m = message();
    QString body;
    for (int i = 0; i < 300; ++i)
        body += QChar(u'a' + i % 26);
    // Six letters replace six, so the body stays 300 long and the term fills positions 100 to 105.
    body.replace(100, 6, QStringLiteral("needle"));
    m.bodyText = body;
    m.preview.clear();
    const auto snippet = parse(QStringLiteral("needle")).matchSnippet(m, 42);
    ASSERT_TRUE(snippet);
    // With 42 characters kept on each side, the cut starts at 100 − 42 = 58 and is 90 long. Text
    // is lost at both ends, so both get an ellipsis.
    EXPECT_EQ(*snippet, QStringLiteral("…") + body.mid(58, 42 + 6 + 42) + QStringLiteral("…"));
}

// A text body's angle brackets are text; only a body that is a whole HTML document loses its tags.
TEST(MailSearchPredicateTest, SnippetKeepsTheAngleBracketsOfText)
{
    MailMessage m = message();
    m.preview.clear();
    m.bodyText = QStringLiteral("Ask at <desk@example.test> if a<b.");
    EXPECT_THAT(parse(QStringLiteral("desk")).matchSnippet(m, 80), Optional(QStringLiteral("Ask at <desk@example.test> if a<b.")));
    m.bodyText = QStringLiteral("<div>Ask at the <b>desk</b></div>");
    EXPECT_THAT(parse(QStringLiteral("desk")).matchSnippet(m, 80), Optional(QStringLiteral("Ask at the desk")));
}

TEST(MailSearchPredicateTest, SnippetPrefersEarlierTextsAndNeedsTerms)
{
    const MailMessage m = message();
    // The first term is found in the body and the second in the subject. The subject wins, so the
    // order of the texts counts before the order of the terms.
    EXPECT_THAT(parse(QStringLiteral("spreadsheet budget")).matchSnippet(m, 42), Optional(QStringLiteral("Budget Q3 review")));
    // The term starts at 10 in the subject, so a margin of 3 cuts at 7, just before Q3. The
    // snippet reaches the end of the subject, hence no ellipsis there.
    EXPECT_THAT(parse(QStringLiteral("review")).matchSnippet(m, 3), Optional(QStringLiteral("…Q3 review")));
    // A sender qualifier is not a free term, so there is nothing to centre a snippet on even
    // though the message matches.
    EXPECT_EQ(parse(QStringLiteral("from:ann")).matchSnippet(m, 42), std::nullopt);
    EXPECT_EQ(parse(QStringLiteral("absent")).matchSnippet(m, 42), std::nullopt);
}

} // namespace

} // namespace mail_search_predicate_test
