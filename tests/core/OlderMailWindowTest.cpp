/*
 * Checks that an instant becomes the right calendar day for IMAP SINCE and Gmail after: searches,
 * which take a date without a time.
 */
#include "core/OlderMailWindow.h"

#include <gmock/gmock.h>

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
    // 03:00 UTC on 1 December is still 22:00 on 30 November in New York, so both the day and the
    // month step back.
    EXPECT_EQ(OlderMailWindow::imapSince(utc(2024, 12, 1, 3, 0), QTimeZone("America/New_York")),
              QStringLiteral("30-Nov-2024"));
}

TEST(OlderMailWindow, GmailAfterNamesTheDayBefore)
{
    EXPECT_EQ(OlderMailWindow::gmailAfter(utc(2024, 1, 1, 0, 0), QTimeZone::utc()), QStringLiteral("2023/12/31"));
    EXPECT_EQ(OlderMailWindow::gmailAfter(utc(2024, 1, 1, 23, 59), QTimeZone::utc()), QStringLiteral("2023/12/31"));
    // 23:30 UTC is 08:30 on 6 March in Tokyo, and the day before that is 5 March.
    EXPECT_EQ(OlderMailWindow::gmailAfter(utc(2024, 3, 5, 23, 30), QTimeZone("Asia/Tokyo")), QStringLiteral("2024/03/05"));
}
