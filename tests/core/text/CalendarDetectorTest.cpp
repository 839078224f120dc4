/*
 * Checks that the detector finds the first usable date or time in a text and reports both the
 * moment and the exact words it came from. Each call gets an explicit reference moment and a New
 * York calendar, so results do not depend on the machine's clock or time zone. The main table
 * covers the accepted spellings and the rejected ones, and separate tests cover a skipped clock
 * hour, event ids and very long texts. In long texts only a first part is searched, and a date cut
 * by that limit must not be misread.
 */
#include "core/text/CalendarDetector.h"

#include <gmock/gmock.h>

namespace calendar_detector_test {

using namespace tavix;

namespace {

// Must stay above reference, which is computed from it while these constants are initialised in
// order.
const Calendar newYork(QStringLiteral("en_US"), QStringLiteral("America/New_York"));

// Dereferences the result without a check, so it may only be given a day and time that exist in
// New York.
Date at(int year, int month, int day, int hour, int minute = 0)
{
    return *newYork.date(year, month, day, hour, minute);
}

// Wednesday 13 March 2024, 10:00 in New York.
const Date reference = at(2024, 3, 13, 10);

struct DetectCase {
    const char *description;
    const char16_t *text;
    std::optional<Date> date;
    const char16_t *matched;
};

class CalendarDetectorTest : public testing::TestWithParam<DetectCase> {};

TEST_P(CalendarDetectorTest, FindsFirstUsableMention)
{
    const auto event = CalendarDetector::firstEvent(QString::fromUtf16(GetParam().text), reference, newYork);
    // Stops the test on a mismatch, because the lines below dereference both optionals.
    ASSERT_EQ(event.has_value(), GetParam().date.has_value());
    if (!event)
        return;
    EXPECT_EQ(event->date, *GetParam().date);
    EXPECT_EQ(event->matchedText, QString::fromUtf16(GetParam().matched));
}

// A day without a time is set to 12:00, tonight to 20:00, and a range gives its start. In "3-4pm"
// the 3 takes over the pm and becomes 15:00, but in "11-1pm" the 11 stays in the morning, since
// 23:00 would come after the end. Noon yesterday is 22 hours before the reference and is still
// offered; noon on 11 March is 46 hours before it and is passed over for the next mention.
// February 1 without a year has passed, so it moves to 2025.
INSTANTIATE_TEST_SUITE_P(
    Cases, CalendarDetectorTest,
    testing::Values(
        DetectCase{"empty", u"", std::nullopt, u""},
        DetectCase{"noDate", u"Thanks for the update, talk soon.", std::nullopt, u""},
        DetectCase{"isoDay", u"Deadline is 2024-03-20.", at(2024, 3, 20, 12), u"2024-03-20"},
        DetectCase{"usDayWithYear", u"Due 3/22/2024 please", at(2024, 3, 22, 12), u"3/22/2024"},
        DetectCase{"monthDayWithTime", u"Can we meet on March 15 at 3pm?", at(2024, 3, 15, 15), u"March 15 at 3pm"},
        DetectCase{"timeThenDay", u"Call at 9:30 a.m. on Mar 14th", at(2024, 3, 14, 9, 30), u"9:30 a.m. on Mar 14th"},
        DetectCase{"dayMonthYear", u"Party: the 2nd of April 2024", at(2024, 4, 2, 12), u"the 2nd of April 2024"},
        DetectCase{"monthDayWithoutYearAlreadyPassed", u"See you February 1", at(2025, 2, 1, 12), u"February 1"},
        DetectCase{"weekdayWithClock", u"Friday 15:00 works", at(2024, 3, 15, 15), u"Friday 15:00"},
        DetectCase{"sameWeekdayIsToday", u"wednesday at noon", at(2024, 3, 13, 12), u"wednesday at noon"},
        DetectCase{"nextSameWeekday", u"next Wednesday", at(2024, 3, 20, 12), u"next Wednesday"},
        DetectCase{"tomorrowWithTime", u"Lunch tomorrow at 12:30pm?", at(2024, 3, 14, 12, 30), u"tomorrow at 12:30pm"},
        DetectCase{"tonight", u"Dinner tonight!", at(2024, 3, 13, 20), u"tonight"},
        DetectCase{"timeAloneIsToday", u"Standup moved to 4pm.", at(2024, 3, 13, 16), u"4pm"},
        DetectCase{"twelveHourRange", u"Office hours 3-4pm Thursday", at(2024, 3, 14, 15), u"3-4pm Thursday"},
        DetectCase{"morningToAfternoonRange", u"Workshop 11-1pm", at(2024, 3, 13, 11), u"11-1pm"},
        DetectCase{"clockRange", u"Slot: 15:00\u201316:00", at(2024, 3, 13, 15), u"15:00\u201316:00"},
        DetectCase{"dayRange", u"Conference March 18\u201320", at(2024, 3, 18, 12), u"March 18\u201320"},
        DetectCase{"twoDaysAgoThenTomorrow", u"Since 2024-03-11 we wait; decide tomorrow", at(2024, 3, 14, 12), u"tomorrow"},
        DetectCase{"onlyLastWeek", u"It happened on 2024-03-05.", std::nullopt, u""},
        DetectCase{"yesterdayMorningStillOffered", u"as discussed yesterday", at(2024, 3, 12, 12), u"yesterday"},
        DetectCase{"lowerCaseMayIsAVerb", u"We may 5 times retry", std::nullopt, u""},
        DetectCase{"impossibleDay", u"on 2024-02-30", std::nullopt, u""},
        DetectCase{"hourOutOfRange", u"at 13pm", std::nullopt, u""}),
    [](const auto &info) { return std::string(info.param.description); });

TEST(CalendarDetectorSkippedTimeTest, TimeInSpringGapMovesToFirstExistingMoment)
{
    // New York skips 02:00–03:00 on 10 March 2024.
    const auto event = CalendarDetector::firstEvent(QStringLiteral("Backup at 2:30am on March 10"), at(2024, 3, 9, 20), newYork);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->date, at(2024, 3, 10, 3));
}

// The same text, reference and calendar still give different ids, so an id cannot be used to
// recognise a repeated detection.
TEST(CalendarDetectorSkippedTimeTest, EachDetectionHasItsOwnId)
{
    const auto first = CalendarDetector::firstEvent(QStringLiteral("noon"), reference, newYork);
    const auto second = CalendarDetector::firstEvent(QStringLiteral("noon"), reference, newYork);
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->id, second->id);
}

// A body of megabytes (number runs, near-miss dates) is read only in its first part, and the cut at
// that bound never reads part of a date as another date.
TEST(CalendarDetectorLongTextTest, ReadsOnlyTheFirstPartAndNeverHalfADate)
{
    // Repeats unit and cuts the result to exactly length characters, possibly in the middle of a
    // unit. The exact length is what lets the cases place a date at a chosen distance from the
    // bound.
    const auto filledTo = [](qsizetype length, const QString &unit) {
        QString text;
        text.reserve(length + unit.size());
        while (text.size() < length)
            text += unit;
        text.truncate(length);
        return text;
    };
    const qsizetype bound = CalendarDetector::searchedLength;
    const QString numberRuns = QStringLiteral("12 3 45 6 789 10 11 ");
    const QString nearMisses = QStringLiteral("13/45 2024-13-40 99:99 Marc 5 ");
    // In dateAcrossTheBound the filler ends 8 characters before the bound; the space and "March 1"
    // use up those 8, so the cut falls between the 1 and the 5. In justInsideTheBound the 13
    // characters of " on March 15 " end 7 before it, so the date is read whole. The x-only text
    // has no space before the bound at which a cut could fall.
    const struct {
        const char *description;
        QString text;
        std::optional<Date> date;
    } cases[] = {
        {"justInsideTheBound",
         filledTo(bound - 20, QStringLiteral("word ")) + QStringLiteral(" on March 15 ") + filledTo(100, QStringLiteral("x ")),
         at(2024, 3, 15, 12)},
        // "March 15" meets the bound after "March 1": read as nothing rather than as the 1st.
        {"dateAcrossTheBound", filledTo(bound - 8, QStringLiteral("word ")) + QStringLiteral(" March 15 "), std::nullopt},
        {"afterTheBound", filledTo(bound + 10, QStringLiteral("word ")) + QStringLiteral(" March 15"), std::nullopt},
        {"noSpaceInTheFirstPart", QString(bound + 10, QLatin1Char('x')) + QStringLiteral(" March 15"), std::nullopt},
        {"twelveMegabytesOfNumberRuns", filledTo(12'000'000, numberRuns), std::nullopt},
        {"aMegabyteOfNearMisses", filledTo(1'000'000, nearMisses), std::nullopt},
        {"dateBeforeTheNumberRuns", QStringLiteral("Meet tomorrow at 3pm. ") + filledTo(12'000'000, numberRuns),
         at(2024, 3, 14, 15)},
        {"dateAfterTheNumberRuns", filledTo(12'000'000, numberRuns) + QStringLiteral(" tomorrow at 3pm"), std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.description);
        const auto event = CalendarDetector::firstEvent(c.text, reference, newYork);
        // Prints the matched words when a date turns up where none was expected, which shows what
        // was misread.
        ASSERT_EQ(event.has_value(), c.date.has_value()) << (event ? event->matchedText.toStdString() : "");
        if (event) {
            EXPECT_EQ(event->date, *c.date);
        }
    }
}

} // namespace

} // namespace calendar_detector_test
