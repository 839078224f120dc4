/*
 * Checks the day arithmetic behind loading older mail: the dates given to IMAP and Gmail searches,
 * the growth of the window, its titles and its starting midnight. Instants are built with an
 * explicit time zone, through utc or a Berlin calendar, so the expected days do not hang on the
 * machine's own zone.
 */
#include "core/mail/OlderMailWindow.h"

#include <gmock/gmock.h>

namespace older_mail_window_test {

using namespace tavix;

namespace {

Date utc(int year, int month, int day, int hour, int minute)
{
    return Date::fromDateTime(QDateTime(QDate(year, month, day), QTime(hour, minute), QTimeZone::utc()));
}

} // namespace

TEST(OlderMailWindow, ImapSinceWritesTheDayInTheTimeZoneWithEnglishMonths)
{
    EXPECT_EQ(OlderMailWindow::imapSince(utc(2024, 3, 5, 12, 0), QTimeZone::utc()), QStringLiteral("05-Mar-2024"));
    // 23:30 UTC is already the next day east of UTC.
    EXPECT_EQ(OlderMailWindow::imapSince(utc(2024, 3, 5, 23, 30), QTimeZone("Europe/Berlin")),
              QStringLiteral("06-Mar-2024"));
    // 03:00 UTC is 22:00 the evening before in New York, so the day and the month both step back.
    EXPECT_EQ(OlderMailWindow::imapSince(utc(2024, 12, 1, 3, 0), QTimeZone("America/New_York")),
              QStringLiteral("30-Nov-2024"));
}

TEST(OlderMailWindow, GmailAfterNamesTheDayBefore)
{
    EXPECT_EQ(OlderMailWindow::gmailAfter(utc(2024, 1, 1, 0, 0), QTimeZone::utc()), QStringLiteral("2023/12/31"));
    EXPECT_EQ(OlderMailWindow::gmailAfter(utc(2024, 1, 1, 23, 59), QTimeZone::utc()), QStringLiteral("2023/12/31"));
    // 23:30 UTC is 08:30 on 6 March in Tokyo, and the day before that is the 5th.
    EXPECT_EQ(OlderMailWindow::gmailAfter(utc(2024, 3, 5, 23, 30), QTimeZone("Asia/Tokyo")), QStringLiteral("2024/03/05"));
}

TEST(OlderMailWindow, WindowsGrowToTwoWeeksThenStop)
{
    QList<int> steps{0};
    // Each result is fed back in, so the loop ends only because nextDays returns no value at 14.
    while (const auto next = OlderMailWindow::nextDays(steps.last()))
        steps.append(*next);
    EXPECT_EQ(steps, (QList<int>{0, 5, 7, 9, 11, 13, 14}));
    // A negative count starts like 0, an odd one grows by two (1 to 3), and one past the limit has
    // no next step.
    EXPECT_EQ(OlderMailWindow::nextDays(-3), 5);
    EXPECT_EQ(OlderMailWindow::nextDays(1), 3);
    EXPECT_EQ(OlderMailWindow::nextDays(12), 14);
    EXPECT_EQ(OlderMailWindow::nextDays(30), std::nullopt);
}

TEST(OlderMailWindow, ControlAndProgressTexts)
{
    const QString older = QStringLiteral("Load older messages");
    const QString twoMore = QStringLiteral("Load 2 more days");
    // From 13 days, two more would pass 14, so the title names the limit instead.
    const QList<std::pair<int, QString>> idle{{-1, older}, {0, older}, {1, twoMore}, {12, twoMore},
                                              {13, QStringLiteral("Load back to two weeks")}, {14, older}};
    for (const auto &[days, title] : idle)
        EXPECT_EQ(OlderMailWindow::idleTitle(days), title) << days;

    EXPECT_EQ(OlderMailWindow::loadingTitle(0, 5), QStringLiteral("Loading the last 5 days\u2026"));
    EXPECT_EQ(OlderMailWindow::loadingTitle(5, 7), QStringLiteral("Loading 2 more days\u2026"));
    EXPECT_EQ(OlderMailWindow::loadingTitle(12, 14), QStringLiteral("Loading 2 more days\u2026"));
    EXPECT_EQ(OlderMailWindow::loadingTitle(13, 14), QStringLiteral("Loading back to two weeks\u2026"));
}

TEST(OlderMailWindow, StartDateIsALocalMidnightDaysBack)
{
    const Calendar berlin(QStringLiteral("de_DE"), QStringLiteral("Europe/Berlin"));
    const auto local = [&](int month, int day, int hour) { return *berlin.date(2024, month, day, hour); };
    // Noon on 30 March, the day before summer time begins.
    EXPECT_EQ(OlderMailWindow::startDate(1, local(3, 30, 12), berlin), local(3, 30, 0));
    // The current day counts as the first, so five days up to the 30th begin on the 26th.
    EXPECT_EQ(OlderMailWindow::startDate(5, local(3, 30, 12), berlin), local(3, 26, 0));
    // The day after the change: five days back spans it and still lands on a midnight.
    const Date start = OlderMailWindow::startDate(5, local(4, 1, 0), berlin);
    EXPECT_EQ(start, local(3, 28, 0));
    EXPECT_EQ(berlin.hour(start), 0);
    // Midnight on 28 March is still UTC+1, hence 23:00 UTC the day before. Going back four times
    // 24 hours from 1 April would give 22:00 UTC, an hour short of that midnight.
    EXPECT_EQ(start.secondsSince(Date::fromDateTime(QDateTime(QDate(2024, 3, 27), QTime(23, 0), QTimeZone::utc()))), 0);
}

} // namespace older_mail_window_test
