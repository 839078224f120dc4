#include "core/text/MIMEDates.h"

#include "core/base/Regex.h"
#include "core/base/TextSemantics.h"
#include "core/base/Tokens.h"

#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string_view>

namespace tavix::MIMEDates {
namespace {

// Full forms before those without seconds or with two-digit years, so a date that several
// forms accept is read by the most exact one.
constexpr std::array<const char16_t *, 13> kFormats{
    u"EEE, dd MMM yyyy HH:mm:ss Z",
    u"EEE, dd MMM yyyy HH:mm:ss zzz",
    u"EEE, d MMM yyyy HH:mm:ss Z",
    u"EEE, d MMM yyyy HH:mm:ss zzz",
    u"dd MMM yyyy HH:mm:ss Z",
    u"d MMM yyyy HH:mm:ss Z",
    u"dd MMM yyyy HH:mm:ss zzz",
    u"dd-MMM-yyyy HH:mm:ss Z", // IMAP INTERNALDATE (RFC 3501)
    u"dd-MMM-yyyy HH:mm:ss zzz",
    u"EEE, dd MMM yyyy HH:mm Z",
    u"EEE, dd MMM yyyy HH:mm zzz",
    u"EEE, dd MMM yy HH:mm:ss Z",
    u"dd MMM yyyy HH:mm Z",
};

// 1000-01-01 00:00:00 UTC.
constexpr UDate kYear1000Milliseconds = -30610224000000.0;

// SimpleDateFormat is not safe to share between threads and costly to build, so each thread
// builds its formatters once. Null entries are formats ICU refused.
using Formatters = std::array<std::unique_ptr<icu::SimpleDateFormat>, kFormats.size()>;

const Formatters &formatters()
{
    thread_local const Formatters built = [] {
        Formatters result;
        // en_US_POSIX: English day and month names whatever the user's locale.
        const icu::Locale posix("en_US_POSIX");
        for (size_t i = 0; i < kFormats.size(); ++i) {
            UErrorCode status = U_ZERO_ERROR;
            auto format = std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString(kFormats[i]), posix, status);
            if (U_FAILURE(status))
                continue;
            format->setLenient(false);
            format->setTimeZone(*icu::TimeZone::getGMT());
            result[i] = std::move(format);
        }
        return result;
    }();
    return built;
}

// RFC 5322 names of days and months, matched without regard to case as the pattern list matches
// them.
constexpr std::array<std::u16string_view, 7> kDayNames{u"sun", u"mon", u"tue", u"wed", u"thu", u"fri", u"sat"};
constexpr std::array<std::u16string_view, 12> kMonthNames{u"jan", u"feb", u"mar", u"apr", u"may", u"jun",
                                                           u"jul", u"aug", u"sep", u"oct", u"nov", u"dec"};

struct ZoneName {
    std::u16string_view name;
    int offsetMinutes;
    bool american; // one of the US zones rather than universal time
};
// RFC 822's zone names (RFC 5322 4.3), and "UTC", which the pattern list reads too.
constexpr std::array<ZoneName, 11> kZoneNames{{
    {u"ut", 0, false},
    {u"utc", 0, false},
    {u"gmt", 0, false},
    {u"est", -5 * 60, true},
    {u"edt", -4 * 60, true},
    {u"cst", -6 * 60, true},
    {u"cdt", -5 * 60, true},
    {u"mst", -7 * 60, true},
    {u"mdt", -6 * 60, true},
    {u"pst", -8 * 60, true},
    {u"pdt", -7 * 60, true},
}};

struct Zone {
    int offsetMinutes = 0;
    bool american = false;
};

// Whether `word` is `name` (in lower case) without regard to ASCII case.
bool isName(std::u16string_view name, QStringView word)
{
    return qsizetype(name.size()) == word.size()
        && std::equal(name.begin(), name.end(), word.begin(),
                      [](char16_t expected, QChar c) { return asciiLowercase(c.unicode()) == expected; });
}

// Where `word` stands in `names`; -1 when it is not there.
template <size_t N>
int indexOfName(const std::array<std::u16string_view, N> &names, QStringView word)
{
    const auto found = std::find_if(names.begin(), names.end(), [word](auto name) { return isName(name, word); });
    return found == names.end() ? -1 : int(found - names.begin());
}

std::optional<Zone> namedZone(QStringView word)
{
    for (const ZoneName &zone : kZoneNames) {
        if (isName(zone.name, word))
            return Zone{zone.offsetMinutes, zone.american};
    }
    // The military letters (J is none). RFC 822 gave their signs the wrong way round, so RFC 5322
    // reads every one of them as "-0000": the time is in UTC and nothing more is known.
    if (word.size() == 1 && isAsciiLetter(word[0]) && asciiLowercase(word[0]) != u'j')
        return Zone{};
    return std::nullopt;
}

// A cursor over a date value. Every class it knows is ASCII: a digit or letter from elsewhere in
// Unicode ends the direct reading, and the pattern list decides.
class DateScanner {
public:
    explicit DateScanner(QStringView text) : m_text(text) {}

    bool atEnd() const { return m_at >= m_text.size(); }
    char16_t peek() const { return atEnd() ? u'\0' : m_text[m_at].unicode(); }

    bool take(char16_t c)
    {
        if (peek() != c)
            return false;
        ++m_at;
        return true;
    }

    // Folding white space and comments (RFC 5322 CFWS); true when there was any. A comment that
    // is never closed runs to the end, as the cleaning cuts everything from its "(".
    bool skipCFWS()
    {
        const qsizetype start = m_at;
        while (!atEnd()) {
            const char16_t c = peek();
            if (c == u' ' || c == u'\t' || c == u'\r' || c == u'\n') {
                ++m_at;
            } else if (c == u'(') {
                int depth = 0;
                for (; !atEnd(); ++m_at) {
                    const char16_t inside = peek();
                    if (inside == u'\\') {
                        // A quoted pair: the next character is plain text. A backslash that ends
                        // the value has none.
                        if (m_at + 1 < m_text.size())
                            ++m_at;
                    } else if (inside == u'(') {
                        ++depth;
                    } else if (inside == u')' && --depth == 0) {
                        break;
                    }
                }
                if (!atEnd())
                    ++m_at; // the closing ")"
            } else {
                break;
            }
        }
        return m_at > start;
    }

    // A run of ASCII letters.
    QStringView word()
    {
        const qsizetype start = m_at;
        while (!atEnd() && isAsciiLetter(m_text[m_at]))
            ++m_at;
        return m_text.sliced(start, m_at - start);
    }

    // A run of ASCII digits of `minDigits` to `maxDigits`; nothing when the run is shorter or longer.
    std::optional<int> number(int minDigits, int maxDigits, int *digitCount = nullptr)
    {
        int value = 0;
        int count = 0;
        while (!atEnd() && isAsciiDigit(m_text[m_at])) {
            if (++count > maxDigits)
                return std::nullopt;
            value = value * 10 + (m_text[m_at].unicode() - u'0');
            ++m_at;
        }
        if (count < minDigits)
            return std::nullopt;
        if (digitCount)
            *digitCount = count;
        return value;
    }

private:
    QStringView m_text;
    qsizetype m_at = 0;
};

constexpr bool isLeapYear(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

constexpr int daysInMonth(int year, int month)
{
    constexpr std::array<int, 12> kDays{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : kDays[size_t(month - 1)];
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
constexpr qint64 daysSinceUnixEpoch(int year, int month, int day)
{
    const qint64 y = month <= 2 ? year - 1 : year;
    const qint64 era = (y >= 0 ? y : y - 399) / 400;
    const qint64 yearOfEra = y - era * 400;
    const qint64 dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const qint64 dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

// The pattern list reads dates before 15 October 1582 in the Julian calendar.
constexpr int firstGregorianYear = 1583;
// The pattern list reads a US zone name by the clocks of the zone's city, which kept local mean
// time before 1884, and in Chicago Eastern time for most of 1936; from 1937 on they agree with the
// fixed offsets of RFC 5322.
constexpr int firstYearOfFixedZoneNames = 1937;

// The first year of the century a two-digit year is placed in by the pattern list: the hundred
// years from eighty years before the process first asked. The year whose two digits are the
// window's first (which may fall on either side of the window by the day) is left to the pattern
// list.
const std::optional<int> &twoDigitYearWindowStart()
{
    static const std::optional<int> start = []() -> std::optional<int> {
        UErrorCode status = U_ZERO_ERROR;
        const icu::SimpleDateFormat format(icu::UnicodeString(u"yy"), icu::Locale("en_US_POSIX"), status);
        const UDate instant = format.get2DigitYearStart(status);
        // Its year as the calendar behind the patterns counts it: Gregorian, in local time.
        icu::GregorianCalendar calendar(status);
        calendar.setTime(instant, status);
        const int32_t year = calendar.get(UCAL_YEAR, status);
        if (U_FAILURE(status))
            return std::nullopt;
        return int(year);
    }();
    return start;
}

std::optional<int> fullYear(int digits, int value)
{
    switch (digits) {
    case 2: {
        const auto &start = twoDigitYearWindowStart();
        if (!start || value == *start % 100)
            return std::nullopt;
        return *start / 100 * 100 + value + (value < *start % 100 ? 100 : 0);
    }
    case 3:
        return 1900 + value; // RFC 5322 4.3
    case 4:
        return value >= firstGregorianYear ? std::optional(value) : std::nullopt;
    default:
        return std::nullopt;
    }
}

} // namespace

QString cleanEmailDate(QStringView value)
{
    QString cleaned = text::trimmedWhitespaceAndNewlines(value);
    const qsizetype comment = cleaned.indexOf(u'(');
    if (comment >= 0) {
        cleaned.truncate(comment);
        cleaned = trimmedSpacesAndTabs(cleaned).toString();
    }
    while (cleaned.contains(QStringLiteral("  ")))
        cleaned.replace(QStringLiteral("  "), QStringLiteral(" "));
    return cleaned;
}

std::optional<Date> readRFC5322Date(QStringView value)
{
    DateScanner scan(value);
    scan.skipCFWS();
    if (isAsciiLetter(QChar(scan.peek()))) {
        // A day name needs its comma; without it the value is no date.
        if (indexOfName(kDayNames, scan.word()) < 0)
            return std::nullopt;
        scan.skipCFWS();
        if (!scan.take(u','))
            return std::nullopt;
        scan.skipCFWS();
    }
    const auto day = scan.number(1, 2);
    if (!day)
        return std::nullopt;
    // INTERNALDATE joins day, month and year with dashes (RFC 3501 date-time).
    const bool dashed = scan.take(u'-');
    if (!dashed && !scan.skipCFWS())
        return std::nullopt;
    const int month = indexOfName(kMonthNames, scan.word()) + 1;
    if (month == 0 || (dashed ? !scan.take(u'-') : !scan.skipCFWS()))
        return std::nullopt;
    int yearDigits = 0;
    const auto yearValue = scan.number(2, 4, &yearDigits);
    if (!yearValue || !scan.skipCFWS())
        return std::nullopt;
    const auto year = fullYear(yearDigits, *yearValue);
    if (!year)
        return std::nullopt;

    const auto hour = scan.number(1, 2);
    scan.skipCFWS();
    if (!hour || !scan.take(u':'))
        return std::nullopt;
    scan.skipCFWS();
    const auto minute = scan.number(2, 2);
    if (!minute)
        return std::nullopt;
    bool spaced = scan.skipCFWS();
    int second = 0;
    if (scan.take(u':')) {
        scan.skipCFWS();
        const auto seconds = scan.number(2, 2);
        if (!seconds)
            return std::nullopt;
        second = *seconds;
        spaced = scan.skipCFWS();
    }

    int offsetMinutes = 0;
    if (const char16_t sign = scan.peek(); sign == u'+' || sign == u'-') {
        // A numeric zone may stand against the time ("00:01+0000").
        scan.take(sign);
        const auto zone = scan.number(4, 4);
        if (!zone || *zone / 100 > 23 || *zone % 100 > 59)
            return std::nullopt;
        offsetMinutes = (*zone / 100 * 60 + *zone % 100) * (sign == u'-' ? -1 : 1);
    } else {
        const auto named = spaced ? namedZone(scan.word()) : std::nullopt;
        if (!named || (named->american && *year < firstYearOfFixedZoneNames))
            return std::nullopt;
        offsetMinutes = named->offsetMinutes;
    }
    scan.skipCFWS();
    if (!scan.atEnd())
        return std::nullopt;

    if (*day < 1 || *day > daysInMonth(*year, month) || *hour > 23 || *minute > 59 || second > 59)
        return std::nullopt;
    const qint64 seconds = daysSinceUnixEpoch(*year, month, *day) * 86400 + *hour * 3600 + *minute * 60 + second
        - qint64(offsetMinutes) * 60;
    return Date::fromUnixSeconds(double(seconds));
}

std::optional<Date> parseEmailDate(QStringView value)
{
    if (auto date = readRFC5322Date(value))
        return date;
    return parseEmailDateWithPatterns(value);
}

std::optional<Date> parseEmailDateWithPatterns(QStringView value)
{
    QString cleaned = cleanEmailDate(value);
    if (cleaned.isEmpty())
        return std::nullopt;
    // Some senders write the zone against the time ("00:01+0000"); every form expects a space.
    if (const qsizetype sign = cleaned.size() - 5; sign >= 3 && (cleaned[sign] == u'+' || cleaned[sign] == u'-')
        && cleaned[sign - 3] == u':' && isAsciiDigit(cleaned[sign - 2]) && isAsciiDigit(cleaned[sign - 1])
        && std::all_of(cleaned.cbegin() + sign + 1, cleaned.cend(), [](QChar c) { return isAsciiDigit(c); }))
        cleaned.insert(sign, u' ');
    const icu::UnicodeString source(false, reinterpret_cast<const UChar *>(cleaned.utf16()),
                                    static_cast<int32_t>(cleaned.size()));
    icu::UnicodeString pattern;
    for (const auto &format : formatters()) {
        if (!format)
            continue;
        icu::ParsePosition position(0);
        const UDate milliseconds = format->parse(source, position);
        if (position.getErrorIndex() < 0 && position.getIndex() == source.length()) {
            // "yyyy" reads "26" literally, as the year 26; such a value is left to the
            // two-digit-year form, which places it in the current century.
            if (milliseconds < kYear1000Milliseconds && format->toPattern(pattern).indexOf(u"yyyy") >= 0)
                continue;
            return Date::fromUnixSeconds(milliseconds / 1000.0);
        }
    }
    return std::nullopt;
}

namespace {

// Whether `first` or `second` occurs right after a unit that may end a decimal digit: every
// pattern below has four digits before its mark, and prose has its dashes after letters and
// spaces. Any unit past ASCII counts, so digits of other scripts still reach the patterns.
bool followsPossibleDigit(QStringView text, char16_t first, char16_t second)
{
    for (qsizetype at = 1; at < text.size(); ++at) {
        const char16_t unit = text[at].unicode();
        if (unit != first && unit != second)
            continue;
        const char16_t before = text[at - 1].unicode();
        if ((before >= u'0' && before <= u'9') || before >= 0x80)
            return true;
    }
    return false;
}

} // namespace

QString repairCorruptedDatePatterns(const QString &text)
{
    // The marker: "â", "2", U+0080, "0" and a double quote, what an interleaved dash turns into.
    static const QString marker = QStringLiteral(u"\u00E22\u00800\"");
    static const Regex interleaved = Regex::compile(u"(\\d{4})\\x{00E2}2\\x{0080}0\"(\\d)(\\d{2})\\b");
    static const Regex lostByte = Regex::compile(u"(\\d{4})\\x{00E2}20[\"']?(\\d)(\\d{2})\\b");
    static const Regex euroQuote = Regex::compile(u"(\\d{4})\\x{00E2}\\x{20AC}?[\"']0(\\d)(\\d{2})\\b");
    static const Regex dash = Regex::compile(u"(\\d{4})[\\x{2013}\\x{2014}](\\d{2})/(\\d{2})\\b");

    // Every step needs an "â" or a dash; most display text has neither and skips the searches.
    const bool hasLead = text.contains(QChar(0x00E2));
    QString result = text;
    if (hasLead && followsPossibleDigit(text, 0x00E2, 0x00E2)) {
        result = interleaved.replaceAll(result, u"$1-0$2/$3");
        result = lostByte.replaceAll(result, u"$1-0$2/$3");
        result = euroQuote.replaceAll(result, u"$1-0$2/$3");
    }
    if (followsPossibleDigit(result, 0x2013, 0x2014))
        result = dash.replaceAll(result, u"$1-$2/$3");
    if (hasLead)
        result.replace(marker, QStringLiteral("-"));
    return result;
}

} // namespace tavix::MIMEDates
