#include "core/text/MIMEDates.h"

#include <gmock/gmock.h>

#include <QtConcurrent>

namespace mime_dates_test {

using namespace tavix;
using namespace tavix::MIMEDates;

namespace {

constexpr double kTue15Dec2026 = 1797318980; // 2026-12-15 07:16:20 UTC
constexpr double kSat5Dec2026 = 1796454980;  // 2026-12-05 07:16:20 UTC

struct DateCase {
    const char *name;
    const char16_t *value;
    std::optional<double> unixSeconds;
};

void PrintTo(const DateCase &c, std::ostream *os)
{
    *os << c.name;
}

class MailDate : public testing::TestWithParam<DateCase> {};

TEST_P(MailDate, ReadsOnlyTheWholeValue)
{
    const DateCase &c = GetParam();
    const auto date = parseEmailDate(QStringView(c.value));
    EXPECT_EQ(date ? std::optional(date->unixSeconds()) : std::nullopt, c.unixSeconds);
}

INSTANTIATE_TEST_SUITE_P(
    Table, MailDate,
    testing::Values(
        DateCase{"rfc5322", u"Tue, 15 Dec 2026 07:16:20 +0000", kTue15Dec2026},
        DateCase{"oneDigitDay", u"Sat, 5 Dec 2026 07:16:20 +0000", kSat5Dec2026},
        DateCase{"positiveOffset", u"Tue, 15 Dec 2026 09:16:20 +0200", kTue15Dec2026},
        DateCase{"commentCut", u"Tue, 15 Dec 2026 07:16:20 +0000 (UTC)", kTue15Dec2026},
        DateCase{"doubleSpacesCollapsed", u"Tue,  15 Dec 2026  07:16:20 +0000", kTue15Dec2026},
        DateCase{"surroundingWhitespace", u"\r\n Tue, 15 Dec 2026 07:16:20 +0000\t", kTue15Dec2026},
        DateCase{"zoneName", u"Tue, 15 Dec 2026 07:16:20 GMT", kTue15Dec2026},
        DateCase{"noDayName", u"15 Dec 2026 07:16:20 +0000", kTue15Dec2026},
        DateCase{"noDayNameOneDigitDay", u"5 Dec 2026 07:16:20 +0000", kSat5Dec2026},
        DateCase{"internalDate", u"15-Dec-2026 07:16:20 +0100", kTue15Dec2026 - 3600},
        DateCase{"internalDateRfcExample", u"17-Jul-1996 02:44:25 -0700", 837571465 + 7 * 3600},
        DateCase{"noSecondsZoneName", u"Tue, 15 Dec 2026 07:16 PST", kTue15Dec2026 - 20 + 8 * 3600},
        DateCase{"noSecondsOffset", u"Tue, 15 Dec 2026 07:16 +0000", kTue15Dec2026 - 20},
        DateCase{"twoDigitYear", u"Tue, 15 Dec 26 07:16:20 +0000", kTue15Dec2026},
        DateCase{"noDayNameNoSeconds", u"15 Dec 2026 07:16 +0000", kTue15Dec2026 - 20},
        DateCase{"zoneAgainstTheTimeNoSeconds", u"01 Jan 2001 00:01+0000", 978307260},
        DateCase{"zoneAgainstTheTime", u"Tue, 15 Dec 2026 09:16:20+0200", kTue15Dec2026},
        DateCase{"zoneAgainstTheTimeNegative", u"15 Dec 2026 02:16-0500", kTue15Dec2026 - 20},
        DateCase{"iso8601", u"2026-12-15T07:16:20Z", std::nullopt},
        DateCase{"empty", nullptr, std::nullopt},
        DateCase{"whitespaceOnly", u"  \r\n ", std::nullopt},
        DateCase{"onlyAComment", u"(no date)", std::nullopt},
        DateCase{"noZone", u"Tue, 15 Dec 2026 07:16:20", std::nullopt},
        DateCase{"dayNameWithoutComma", u"Tue 15 Dec 2026 07:16:20 +0000", std::nullopt},
        DateCase{"trailingText", u"Tue, 15 Dec 2026 07:16:20 +0000 extra", std::nullopt},
        DateCase{"dayOutOfRange", u"Tue, 32 Dec 2026 07:16:20 +0000", std::nullopt},
        DateCase{"hourOutOfRange", u"Tue, 15 Dec 2026 25:16:20 +0000", std::nullopt},
        DateCase{"frenchMonth", u"15 d\u00E9c 2026 07:16:20 +0000", std::nullopt}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(MailDateThreads, ParseAtTheSameTime)
{
    QList<int> rounds(64);
    const QList<bool> results = QtConcurrent::blockingMapped(rounds, [](int) {
        bool ok = true;
        for (int i = 0; i < 50; ++i) {
            const auto date = parseEmailDate(u"Sat, 5 Dec 2026 07:16:20 +0000");
            ok = ok && date && date->unixSeconds() == kSat5Dec2026;
        }
        return ok;
    });
    EXPECT_THAT(results, testing::Each(true));
}

struct RepairCase {
    const char *name;
    const char16_t *text;
    const char16_t *expected;
};

void PrintTo(const RepairCase &c, std::ostream *os)
{
    *os << c.name;
}

class CorruptedDate : public testing::TestWithParam<RepairCase> {};

TEST_P(CorruptedDate, GetsItsSeparatorBack)
{
    const RepairCase &c = GetParam();
    EXPECT_EQ(repairCorruptedDatePatterns(QString::fromUtf16(c.text)).toStdString(),
              QString::fromUtf16(c.expected).toStdString());
}

INSTANTIATE_TEST_SUITE_P(
    Table, CorruptedDate,
    testing::Values(RepairCase{"interleavedMarker", u"Paid 2024\u00E22\u00800\"315 via card", u"Paid 2024-03/15 via card"},
                    RepairCase{"lostControlWithApostrophe", u"2024\u00E220'315", u"2024-03/15"},
                    RepairCase{"lostControlWithoutQuote", u"2024\u00E220315", u"2024-03/15"},
                    RepairCase{"euroAndQuote", u"2024\u00E2\u20AC\"0315", u"2024-03/15"},
                    RepairCase{"enDash", u"on 2024\u201303/15.", u"on 2024-03/15."},
                    RepairCase{"emDash", u"2024\u201403/15", u"2024-03/15"},
                    RepairCase{"loneMarker", u"a\u00E22\u00800\"b", u"a-b"},
                    RepairCase{"digitRunTooLongForWordBoundary", u"2024\u00E220'3156", u"2024\u00E220'3156"},
                    RepairCase{"plainTextUntouched", u"Invoice 2024 \u2013 paid", u"Invoice 2024 \u2013 paid"}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace

} // namespace mime_dates_test
