/*
 * Checks the reading of mail dates and the repair of dates whose separators were damaged.
 * parseEmailDate is the entry that callers use; readRFC5322Date reads directly, and
 * parseEmailDateWithPatterns is the older list of patterns beside it. A table and a fixture file
 * pin down the instants, a generated grid holds the two readers against each other, and another
 * test lets many threads parse at once. Instants are compared as Unix seconds, which are whole
 * numbers here and so exact in a double.
 */
#include "core/text/MIMEDates.h"
#include "TestSupport.h"

#include <gmock/gmock.h>

#include <QDateTime>
#include <QRegularExpression>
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
    // Empty when the value has to be refused.
    std::optional<double> unixSeconds;
};

void PrintTo(const DateCase &c, std::ostream *os)
{
    *os << c.name;
}

class MailDate : public testing::TestWithParam<DateCase> {};

// The value has to match from end to end once white space and comments are taken off. A missing
// zone or a word after it refuses the date rather than giving a guess.
TEST_P(MailDate, ReadsOnlyTheWholeValue)
{
    const DateCase &c = GetParam();
    const auto date = parseEmailDate(QStringView(c.value));
    EXPECT_EQ(date ? std::optional(date->unixSeconds()) : std::nullopt, c.unixSeconds);
}

// Expected values are derived from the two constants: +0100 puts 07:16:20 an hour earlier in UTC,
// hence - 3600; a time without seconds loses 20; PST is eight hours behind UTC, hence + 8 * 3600.
// The unclosed comment ends in a backslash with no character after it to quote, so the cut has to
// stop at the end of the text.
INSTANTIATE_TEST_SUITE_P(
    Table, MailDate,
    testing::Values(
        DateCase{"rfc5322", u"Tue, 15 Dec 2026 07:16:20 +0000", kTue15Dec2026},
        DateCase{"oneDigitDay", u"Sat, 5 Dec 2026 07:16:20 +0000", kSat5Dec2026},
        DateCase{"positiveOffset", u"Tue, 15 Dec 2026 09:16:20 +0200", kTue15Dec2026},
        DateCase{"commentCut", u"Tue, 15 Dec 2026 07:16:20 +0000 (UTC)", kTue15Dec2026},
        DateCase{"unclosedCommentEndingInBackslash", u"Tue, 15 Dec 2026 07:16:20 +0000 (a\\", kTue15Dec2026},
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

// Dates as mail writes them, read whichever way the value needs.
TEST(MailDateFixture, EveryHeaderDateNamesItsInstant)
{
    const QString fixture = QString::fromUtf8(test::readFixture(QStringLiteral("dates/header-dates.txt")));
    int cases = 0;
    for (const QStringView line : QStringView(fixture).split(u'\n', Qt::SkipEmptyParts)) {
        if (line.startsWith(u'#'))
            continue;
        // Each line holds the expected instant or "none", a tab, and then the header value, so a
        // tab at position 0 would mean that the instant is missing.
        const qsizetype tab = line.indexOf(u'\t');
        ASSERT_GT(tab, 0) << line.toString().toStdString();
        QString value = line.sliced(tab + 1).toString();
        // The fixture writes tabs and line ends as escapes, because real ones would break its own
        // line format.
        value.replace(u"\\t"_qs, u"\t"_qs).replace(u"\\r"_qs, u"\r"_qs).replace(u"\\n"_qs, u"\n"_qs);
        std::optional<double> expected;
        if (line.first(tab) != u"none") {
            // Qt reads an ISO date without a zone as local time, so the instants in the fixture
            // need one to hold on every machine.
            const QDateTime instant = QDateTime::fromString(line.first(tab).toString(), Qt::ISODate);
            ASSERT_TRUE(instant.isValid()) << line.toString().toStdString();
            expected = double(instant.toSecsSinceEpoch());
        }
        const auto date = parseEmailDate(value);
        EXPECT_EQ(date ? std::optional(date->unixSeconds()) : std::nullopt, expected) << value.toStdString();
        ++cases;
    }
    // Without this a fixture with no cases would pass unnoticed.
    EXPECT_GT(cases, 0);
}

// The values of a grid of forms both readers know: day name or none, days, months, years of two and
// four digits, times with and without seconds, zones as offsets and names, and the dashed form.
QStringList dateGrid()
{
    // The lists make 3240 spaced values and, for those without a day name, 1620 dashed ones. Some
    // name days that do not exist, such as 31 Feb; the comparison only looks at what the readers
    // accept.
    QStringList values;
    const QStringList dayNames{QString(), u"sat, "_qs};
    const QStringList days{u"1"_qs, u"05"_qs, u"29"_qs, u"31"_qs};
    const QStringList months{u"Jan"_qs, u"Feb"_qs, u"dec"_qs};
    const QStringList years{u"1970"_qs, u"2000"_qs, u"2100"_qs, u"26"_qs, u"99"_qs};
    const QStringList times{u"07:16:20"_qs, u"7:16:20"_qs, u"23:59"_qs};
    const QStringList zones{u"+0000"_qs, u"-0000"_qs, u"+0530"_qs, u"-1200"_qs, u"GMT"_qs,
                            u"utc"_qs,   u"Z"_qs,     u"EST"_qs,   u"pdt"_qs};
    for (const QString &dayName : dayNames) {
        for (const QString &day : days) {
            for (const QString &month : months) {
                for (const QString &year : years) {
                    for (const QString &time : times) {
                        for (const QString &zone : zones) {
                            values.append(dayName + day + u' ' + month + u' ' + year + u' ' + time + u' ' + zone);
                            if (dayName.isEmpty())
                                values.append(day + u'-' + month + u'-' + year + u' ' + time + u' ' + zone);
                        }
                    }
                }
            }
        }
    }
    return values;
}

// The direct reader takes over from the pattern list: what both read, they read alike, and what the
// patterns read with a four-digit year the direct reader reads too (a two-digit year at the edge of
// its window is left to the patterns). Three-digit years are the exception: see below.
TEST(MailDateReaders, TheDirectReaderAgreesWithThePatternsWhereBothRead)
{
    const QStringList grid = dateGrid();
    QStringList values = grid;
    const QString fixture = QString::fromUtf8(test::readFixture(QStringLiteral("dates/header-dates.txt")));
    for (const QStringView line : QStringView(fixture).split(u'\n', Qt::SkipEmptyParts)) {
        if (!line.startsWith(u'#'))
            values.append(line.sliced(line.indexOf(u'\t') + 1).toString());
    }
    // Finds a year of two or three digits by the time that follows it. A four-digit year cannot
    // match, since white space has to come right after the third digit at the latest, so no match
    // is taken as four.
    const QRegularExpression shortYear(u"[ -](\\d{2,3})\\s+\\d"_qs);
    int bothRead = 0;
    for (qsizetype i = 0; i < values.size(); ++i) {
        const QString &value = values[i];
        const QRegularExpressionMatch year = shortYear.match(value);
        const qsizetype yearDigits = year.hasMatch() ? year.capturedLength(1) : 4;
        const auto direct = readRFC5322Date(value);
        const auto patterns = parseEmailDateWithPatterns(value);
        if (direct && patterns && yearDigits != 3) {
            EXPECT_EQ(direct->unixSeconds(), patterns->unixSeconds()) << value.toStdString();
            ++bothRead;
        }
        // Grid values come first in the list, so the index tells them from fixture lines. For
        // these the direct reader may not refuse what the patterns accept.
        if (i < grid.size() && patterns && yearDigits == 4) {
            EXPECT_TRUE(direct) << value.toStdString();
        }
    }
    // Guards against a pass in which the readers hardly ever accept the same value and nothing is
    // compared.
    EXPECT_GT(bothRead, values.size() / 4);
}

// Forms the patterns read wrongly or not at all, which the direct reader now reads by RFC 5322.
TEST(MailDateReaders, ObsoleteFormsReadByTheirRules)
{
    // A three-digit year is 1900 plus its value (RFC 5322 4.3); the patterns took "100" for the
    // year 100.
    EXPECT_EQ(parseEmailDate(u"Sat, 01 Jan 100 00:00:00 GMT").value_or(Date()).unixSeconds(), 946684800);
    // The same value through the patterns lands in the year 100, long before 1970, so its Unix
    // time is negative.
    const auto patterns = parseEmailDateWithPatterns(u"Sat, 01 Jan 100 00:00:00 GMT");
    ASSERT_TRUE(patterns);
    EXPECT_LT(patterns->unixSeconds(), 0);
    // Military letters other than Z carried the wrong sign in RFC 822; they say nothing beyond UTC.
    EXPECT_EQ(parseEmailDate(u"Tue, 15 Dec 2026 07:16:20 Y"), parseEmailDate(u"Tue, 15 Dec 2026 07:16:20 +0000"));
    EXPECT_FALSE(parseEmailDateWithPatterns(u"Tue, 15 Dec 2026 07:16:20 Y"));
}

// The direct reader, its two-digit years and the pattern list, from many threads at once.
TEST(MailDateThreads, ParseAtTheSameTime)
{
    // Only the number of elements matters, their values are ignored. 64 tasks of 50 rounds with
    // three values make 9600 parses, spread over Qt's thread pool.
    QList<int> rounds(64);
    const QList<bool> results = QtConcurrent::blockingMapped(rounds, [](int) {
        bool ok = true;
        for (int i = 0; i < 50; ++i) {
            for (const QStringView value : {QStringView(u"Sat, 5 Dec 2026 07:16:20 +0000"),
                                            QStringView(u"Sat, 5 Dec 26 07:16:20 +0000"),
                                            QStringView(u"Sat, 5 Dec 2026 08:16:20 GMT+01:00")}) {
                const auto date = parseEmailDate(value);
                // Results are gathered in a flag and checked after the threads are done, so no
                // GoogleTest assertion runs in a worker. All three values name the same instant;
                // 08:16:20 at GMT+01:00 is 07:16:20 UTC.
                ok = ok && date && date->unixSeconds() == kSat5Dec2026;
            }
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
                    RepairCase{"plainTextUntouched", u"Invoice 2024 \u2013 paid", u"Invoice 2024 \u2013 paid"},
                    RepairCase{"proseDashBeforeDatedOne", u"Q1 \u2014 paid 2024\u201403/15", u"Q1 \u2014 paid 2024-03/15"},
                    RepairCase{"arabicIndicDigits", u"\u0662\u0660\u0662\u0664\u201303/15",
                               u"\u0662\u0660\u0662\u0664-03/15"},
                    RepairCase{"leadAfterLetterUntouched", u"caf\u00E220'315", u"caf\u00E220'315"}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace

} // namespace mime_dates_test
