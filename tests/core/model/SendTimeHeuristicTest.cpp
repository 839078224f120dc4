/*
 * Checks the suggested send time, which is expected to be 09:00 on a working day. The table runs
 * in Berlin time from a weekday, a Friday afternoon and both weekend days. A separate test passes
 * an Israeli calendar to show that the weekend follows the calendar argument.
 */
#include "core/model/SendTimeHeuristic.h"

#include "BerlinMoments.h"

#include <gmock/gmock.h>

namespace send_time_heuristic_test {

using namespace tavix;
using namespace tavix::test;

namespace {

struct SendTimeCase {
    const char *description;
    Date from;
    Date expected;
};

class SendTimeHeuristicTest : public testing::TestWithParam<SendTimeCase> {};

TEST_P(SendTimeHeuristicTest, SuggestsNextWorkingMorning)
{
    // From Tuesday 08:58:59 the same day's 09:00 is still expected, but from 08:59:30, just 30
    // seconds ahead, it is Wednesday's.
    EXPECT_EQ(SendTimeHeuristic::bestTime(GetParam().from, berlin), GetParam().expected);
}

// 2024-03-12 is a Tuesday.
INSTANTIATE_TEST_SUITE_P(
    Cases, SendTimeHeuristicTest,
    testing::Values(SendTimeCase{"tuesdayEarly", at(2024, 3, 12, 8, 58, 59), at(2024, 3, 12, 9)},
                    SendTimeCase{"tuesdayLessThanAMinuteBefore", at(2024, 3, 12, 8, 59, 30), at(2024, 3, 13, 9)},
                    SendTimeCase{"fridayAfternoon", at(2024, 3, 15, 15), at(2024, 3, 18, 9)},
                    SendTimeCase{"saturday", at(2024, 3, 16, 7), at(2024, 3, 18, 9)},
                    SendTimeCase{"sunday", at(2024, 3, 17, 20), at(2024, 3, 18, 9)}),
    [](const auto &info) { return std::string(info.param.description); });

TEST(SendTimeHeuristicTest, WeekendComesFromTheLocale)
{
    // In Israel the weekend is Friday and Saturday, so Sunday morning is a working morning.
    const Calendar jerusalem(QStringLiteral("he_IL"), QStringLiteral("Asia/Jerusalem"));
    // A Thursday, so 15 and 16 March are skipped as weekend.
    const Date thursdayEvening = *jerusalem.date(2024, 3, 14, 18);
    EXPECT_EQ(SendTimeHeuristic::bestTime(thursdayEvening, jerusalem), *jerusalem.date(2024, 3, 17, 9));
}

} // namespace

} // namespace send_time_heuristic_test
