/*
 * Checks that each snooze preset turns a starting moment into the right wake-up moment in Berlin
 * time. The table holds the edges: the preset's own hour, midnight, the weekend and both clock
 * changes. Two further tests measure the length of a short night and check the text, icon and
 * raw-value helpers.
 */
#include "core/model/SnoozePreset.h"

#include "BerlinMoments.h"

#include <gmock/gmock.h>

namespace snooze_preset_test {

using namespace tavix;
using namespace tavix::test;

namespace {

struct PresetCase {
    // Doubles as the test's name through the generator below, so it must be unique and made of
    // letters, digits or underscores.
    const char *description;
    SnoozePreset preset;
    Date from;
    Date expected;
};

class SnoozePresetTest : public testing::TestWithParam<PresetCase> {};

TEST_P(SnoozePresetTest, GivesTheNamedMoment)
{
    // laterToday counts elapsed time: three hours after 00:30 on 31 March reads 04:30, because
    // 02:00 to 03:00 does not exist that night. The other presets aim at a wall-clock hour, 18:00
    // or 08:00, and a start exactly on that hour moves to the next occurrence, as eveningAtSix
    // shows.
    EXPECT_EQ(date(GetParam().preset, GetParam().from, berlin), GetParam().expected);
}

// 2024-03-16 is a Saturday; Berlin moves its clocks forward at 02:00 on Sunday 31 March 2024 and
// back at 03:00 on Sunday 27 October 2024.
INSTANTIATE_TEST_SUITE_P(
    Cases, SnoozePresetTest,
    testing::Values(
        PresetCase{"laterTodayCrossesMidnight", SnoozePreset::laterToday, at(2024, 3, 12, 22, 30), at(2024, 3, 13, 1, 30)},
        PresetCase{"laterTodayIsElapsedTimeAcrossSpringChange", SnoozePreset::laterToday, at(2024, 3, 31, 0, 30),
                   at(2024, 3, 31, 4, 30)},
        PresetCase{"eveningBeforeSix", SnoozePreset::thisEvening, at(2024, 3, 12, 17, 59), at(2024, 3, 12, 18)},
        PresetCase{"eveningAtSix", SnoozePreset::thisEvening, at(2024, 3, 12, 18), at(2024, 3, 13, 18)},
        PresetCase{"eveningLate", SnoozePreset::thisEvening, at(2024, 3, 12, 23), at(2024, 3, 13, 18)},
        PresetCase{"tomorrowJustAfterMidnight", SnoozePreset::tomorrow, at(2024, 3, 12, 0, 10), at(2024, 3, 13, 8)},
        PresetCase{"tomorrowAcrossSpringChange", SnoozePreset::tomorrow, at(2024, 3, 30, 22), at(2024, 3, 31, 8)},
        PresetCase{"tomorrowAcrossAutumnChange", SnoozePreset::tomorrow, at(2024, 10, 26, 23), at(2024, 10, 27, 8)},
        PresetCase{"weekendSaturdayEarly", SnoozePreset::thisWeekend, at(2024, 3, 16, 7), at(2024, 3, 16, 8)},
        PresetCase{"weekendSaturdayLater", SnoozePreset::thisWeekend, at(2024, 3, 16, 9), at(2024, 3, 23, 8)},
        PresetCase{"weekendFromSunday", SnoozePreset::thisWeekend, at(2024, 3, 17, 12), at(2024, 3, 23, 8)},
        PresetCase{"weekendAcrossSpringChange", SnoozePreset::thisWeekend, at(2024, 3, 30, 9), at(2024, 4, 6, 8)},
        PresetCase{"nextWeekMondayEarly", SnoozePreset::nextWeek, at(2024, 3, 18, 7, 59), at(2024, 3, 18, 8)},
        PresetCase{"nextWeekMondayAtEight", SnoozePreset::nextWeek, at(2024, 3, 18, 8), at(2024, 3, 25, 8)},
        PresetCase{"nextWeekAcrossAutumnChange", SnoozePreset::nextWeek, at(2024, 10, 25, 12), at(2024, 10, 28, 8)}),
    [](const auto &info) { return std::string(info.param.description); });

TEST(SnoozePresetTest, SpringChangeIsOneHourShorterDay)
{
    const Date sent = at(2024, 3, 30, 22);
    // From 22:00 to 08:00 the clock shows ten hours, but one is skipped at 02:00, so 9 * 3600 =
    // 32400 seconds really pass.
    EXPECT_EQ(date(SnoozePreset::tomorrow, sent, berlin).secondsSince(sent), 9 * 3600.0);
}

TEST(SnoozePresetTest, LabelsIconsAndRawValues)
{
    EXPECT_EQ(label(SnoozePreset::thisWeekend), QStringLiteral("This weekend"));
    EXPECT_EQ(icon(SnoozePreset::thisWeekend), QStringLiteral("beach.umbrella"));
    EXPECT_EQ(fromRawValue<SnoozePreset>(u"nextWeek"), SnoozePreset::nextWeek);
    // A new preset has to be counted here, and deserves rows in the table above.
    EXPECT_EQ(allCases<SnoozePreset>().size(), 5);
}

} // namespace

} // namespace snooze_preset_test
