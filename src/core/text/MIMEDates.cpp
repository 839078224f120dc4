#include "core/text/MIMEDates.h"

#include "core/base/Regex.h"
#include "core/base/TextSemantics.h"
#include "core/base/Tokens.h"

#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <algorithm>
#include <array>
#include <memory>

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

std::optional<Date> parseEmailDate(QStringView value)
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
    if (hasLead) {
        result = interleaved.replaceAll(result, u"$1-0$2/$3");
        result = lostByte.replaceAll(result, u"$1-0$2/$3");
        result = euroQuote.replaceAll(result, u"$1-0$2/$3");
    }
    if (result.contains(QChar(0x2013)) || result.contains(QChar(0x2014)))
        result = dash.replaceAll(result, u"$1-$2/$3");
    if (hasLead)
        result.replace(marker, QStringLiteral("-"));
    return result;
}

} // namespace tavix::MIMEDates
