#include "core/text/MomentText.h"

#include <gtest/gtest.h>

namespace moment_text_test {

using namespace tavix;

namespace {

struct MomentCase {
    const char *locale;
    const char *zone;
    double referenceSeconds;
    const char16_t *expected;
};

class MomentTextTest : public testing::TestWithParam<MomentCase> {};

TEST_P(MomentTextTest, ShowsTheLocalWallTimeInTheLocalesOwnForm)
{
    const MomentCase &c = GetParam();
    const Calendar calendar(QString::fromLatin1(c.locale), QString::fromLatin1(c.zone));
    EXPECT_EQ(MomentText::abbreviatedDateShortTime(Date::fromReferenceSeconds(c.referenceSeconds), calendar),
              QString::fromUtf16(c.expected));
}

// 12:00 UTC on either side of New York's change to summer time on 8 March 2026.
INSTANTIATE_TEST_SUITE_P(
    Moments, MomentTextTest,
    testing::Values(MomentCase{"en_US", "America/New_York", 794664000, u"Mar 8, 2026, 8:00\u202FAM"},
                    MomentCase{"en_US", "America/New_York", 794577600, u"Mar 7, 2026, 7:00\u202FAM"},
                    MomentCase{"de_DE", "Europe/Berlin", 794664000, u"08.03.2026, 13:00"},
                    MomentCase{"en_GB", "UTC", 794664000, u"8 Mar 2026, 12:00"}));

} // namespace

} // namespace moment_text_test
