/*
 * Pins the exact wording that MomentText gives to dates, times and elapsed spans in several
 * locales. The first tests pass each call a Calendar built from a locale and a zone name, so their
 * results do not hang on the machine's settings. The header test instead works through the
 * process-wide default QLocale and the machine's own time zone, so it has to put that default back
 * before it ends.
 */
#include "core/text/MomentText.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QLocale>

namespace moment_text_test {

using namespace tavix;

namespace {

struct MomentCase {
    const char *locale;
    const char *zone;
    // Counted from 1 January 2001, 00:00 UTC: 794664000 is 9197 days and 12 hours, which is noon
    // UTC on 8 March 2026.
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

TEST(MomentTextElapsed, NamesTheLargestWholeUnitInTheLocalesLanguage)
{
    const Calendar english(QStringLiteral("en_US"), QStringLiteral("UTC"));
    const Calendar german(QStringLiteral("de_DE"), QStringLiteral("UTC"));
    const Date now = Date::fromReferenceSeconds(794664000);
    const struct {
        double secondsAgo;
        const Calendar &calendar;
        const char16_t *expected;
    } cases[] = {
        {0.4, english, u"now"},
        {59, english, u"59 seconds ago"},
        {3 * 3600 + 59 * 60, english, u"3 hours ago"},
        {86400, english, u"1 day ago"},
        {2 * 86400, german, u"vor 2 Tagen"},
        {400 * 86400, english, u"1 year ago"},
        {-2 * 3600, english, u"in 2 hours"},
    };
    // The moment is now minus secondsAgo, so a negative value lies in the future: -2 * 3600 reads
    // "in 2 hours". Units are cut, not rounded: 3 hours 59 minutes stays "3 hours ago".
    for (const auto &c : cases)
        EXPECT_EQ(MomentText::elapsedSince(now.addingSeconds(-c.secondsAgo), now, c.calendar), QString::fromUtf16(c.expected))
            << c.secondsAgo;
    EXPECT_EQ(MomentText::mediumDate(now, english), QStringLiteral("Mar 8, 2026"));
    EXPECT_EQ(MomentText::mediumDate(now, german), QStringLiteral("08.03.2026"));
}

} // namespace

TEST(MomentTextHeader, TheShortTimeNeverShowsSecondsInAnyLocale)
{
    // A default-constructed QLocale copies the current default, which the loop replaces. The
    // checks are EXPECT rather than ASSERT, so a failed one still reaches the line that restores
    // it.
    const QLocale saved;
    // 08:05:07 local time: the seconds are what the C locale's short time would add.
    const QDateTime local(QDate(2026, 12, 19), QTime(8, 5, 7), Qt::LocalTime);
    const Date moment = Date::fromUnixSeconds(double(local.toSecsSinceEpoch()));
    const struct {
        QLocale locale;
        const char *time;
    } cases[] = {{QLocale::c(), "08:05"}, {QLocale(QStringLiteral("en_US")), "8:05"}, {QLocale(QStringLiteral("de_DE")), "08:05"}};
    for (const auto &c : cases) {
        QLocale::setDefault(c.locale);
        const QString text = MomentText::completeDateShortTime(moment);
        EXPECT_TRUE(text.contains(QString::fromLatin1(c.time))) << text.toStdString();
        EXPECT_FALSE(text.contains(QStringLiteral(":07"))) << text.toStdString();
        EXPECT_TRUE(text.startsWith(c.locale.toString(local.date(), QLocale::LongFormat))) << text.toStdString();
    }
    QLocale::setDefault(saved);
}

} // namespace moment_text_test
