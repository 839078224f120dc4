#include "core/text/MomentText.h"

#include <QDateTime>
#include <QLocale>

#include <unicode/datefmt.h>
#include <unicode/dtfmtsym.h>
#include <unicode/dtptngen.h>
#include <unicode/smpdtfmt.h>
#include <unicode/reldatefmt.h>
#include <unicode/timezone.h>

#include <cmath>
#include <memory>

namespace tavix::MomentText {

namespace {

QString fromICU(const icu::UnicodeString &text)
{
    return QString(reinterpret_cast<const QChar *>(text.getBuffer()), text.length());
}

} // namespace

QString abbreviatedDateShortTime(Date moment, const Calendar &calendar)
{
    // A formatter per call: toasts are rare, and ICU formatters must not be shared unguarded.
    std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium, icu::DateFormat::kShort, calendar.locale()));
    if (!format)
        return moment.toDateTime().toString(Qt::ISODate);
    format->setTimeZone(calendar.timeZone());
    icu::UnicodeString result;
    format->format(moment.unixSeconds() * 1000.0, result);
    return QString(reinterpret_cast<const QChar *>(result.getBuffer()), result.length());
}

QString shortTime(Date moment, const Calendar &calendar)
{
    std::unique_ptr<icu::DateFormat> format(icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, calendar.locale()));
    if (!format)
        return moment.toDateTime().toString(QStringLiteral("HH:mm"));
    format->setTimeZone(calendar.timeZone());
    icu::UnicodeString result;
    format->format(moment.unixSeconds() * 1000.0, result);
    return fromICU(result);
}

QString completeDateShortTime(Date moment)
{
    const QDateTime local = moment.toDateTime().toLocalTime();
    const QLocale locale;
    QString time = locale.timeFormat(QLocale::ShortFormat);
    time.remove(QStringLiteral(":ss"));
    return locale.toString(local.date(), QLocale::LongFormat) + u' ' + locale.toString(local.time(), time);
}

QString elapsedSince(Date moment, Date now, const Calendar &calendar)
{
    const double seconds = now.secondsSince(moment);
    const double magnitude = std::abs(seconds);
    struct Step {
        double length;
        UDateRelativeUnit unit;
    };
    static constexpr Step steps[] = {
        {365.0 * 86400, UDAT_RELATIVE_YEARS}, {30.0 * 86400, UDAT_RELATIVE_MONTHS}, {7.0 * 86400, UDAT_RELATIVE_WEEKS},
        {86400, UDAT_RELATIVE_DAYS},          {3600, UDAT_RELATIVE_HOURS},          {60, UDAT_RELATIVE_MINUTES},
        {1, UDAT_RELATIVE_SECONDS},
    };
    UErrorCode status = U_ZERO_ERROR;
    icu::RelativeDateTimeFormatter format(calendar.locale(), status);
    if (U_FAILURE(status))
        return abbreviatedDateShortTime(moment, calendar);
    icu::UnicodeString result;
    for (const Step &step : steps) {
        if (magnitude < step.length)
            continue;
        const double count = std::floor(magnitude / step.length);
        format.format(count, seconds >= 0 ? UDAT_DIRECTION_LAST : UDAT_DIRECTION_NEXT, step.unit, result, status);
        return U_FAILURE(status) ? abbreviatedDateShortTime(moment, calendar) : fromICU(result);
    }
    format.format(UDAT_DIRECTION_PLAIN, UDAT_ABSOLUTE_NOW, result, status);
    return U_FAILURE(status) ? abbreviatedDateShortTime(moment, calendar) : fromICU(result);
}

QString mediumDate(Date moment, const Calendar &calendar)
{
    std::unique_ptr<icu::DateFormat> format(icu::DateFormat::createDateInstance(icu::DateFormat::kMedium, calendar.locale()));
    if (!format)
        return moment.toDateTime().date().toString(Qt::ISODate);
    format->setTimeZone(calendar.timeZone());
    icu::UnicodeString result;
    format->format(moment.unixSeconds() * 1000.0, result);
    return fromICU(result);
}

QString fromSkeleton(Date moment, const QString &skeleton, const Calendar &calendar)
{
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(calendar.locale(), status));
    if (U_FAILURE(status) || !generator)
        return abbreviatedDateShortTime(moment, calendar);
    const icu::UnicodeString pattern = generator->getBestPattern(
        icu::UnicodeString(reinterpret_cast<const UChar *>(skeleton.utf16()), int32_t(skeleton.size())), status);
    if (U_FAILURE(status))
        return abbreviatedDateShortTime(moment, calendar);
    icu::SimpleDateFormat format(pattern, calendar.locale(), status);
    if (U_FAILURE(status))
        return abbreviatedDateShortTime(moment, calendar);
    format.setTimeZone(calendar.timeZone());
    icu::UnicodeString result;
    format.format(moment.unixSeconds() * 1000.0, result);
    return fromICU(result);
}

QStringList veryShortWeekdaySymbols(const Calendar &calendar)
{
    UErrorCode status = U_ZERO_ERROR;
    icu::DateFormatSymbols symbols(calendar.locale(), status);
    QStringList names;
    int32_t count = 0;
    const icu::UnicodeString *weekdays =
        U_SUCCESS(status) ? symbols.getWeekdays(count, icu::DateFormatSymbols::STANDALONE, icu::DateFormatSymbols::NARROW)
                          : nullptr;
    // ICU's list has an empty first entry, so that Sunday sits at UCAL_SUNDAY (1).
    for (int32_t day = 1; weekdays && day < count; ++day)
        names.append(fromICU(weekdays[day]));
    if (names.size() != 7)
        names = {QStringLiteral("S"), QStringLiteral("M"), QStringLiteral("T"), QStringLiteral("W"),
                 QStringLiteral("T"), QStringLiteral("F"), QStringLiteral("S")};
    return names;
}

MomentFormat::MomentFormat(const QString &skeleton, const Calendar &calendar)
{
    UErrorCode status = U_ZERO_ERROR;
    if (skeleton.isEmpty()) {
        m_format.reset(icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, calendar.locale()));
    } else {
        std::unique_ptr<icu::DateTimePatternGenerator> generator(
            icu::DateTimePatternGenerator::createInstance(calendar.locale(), status));
        if (U_SUCCESS(status) && generator) {
            const icu::UnicodeString pattern = generator->getBestPattern(
                icu::UnicodeString(reinterpret_cast<const UChar *>(skeleton.utf16()), int32_t(skeleton.size())), status);
            if (U_SUCCESS(status)) {
                auto made = std::make_unique<icu::SimpleDateFormat>(pattern, calendar.locale(), status);
                if (U_SUCCESS(status))
                    m_format = std::move(made);
            }
        }
    }
    if (m_format)
        m_format->setTimeZone(calendar.timeZone());
}

MomentFormat::~MomentFormat() = default;

QString MomentFormat::format(Date moment) const
{
    if (!m_format)
        return moment.toDateTime().toString(Qt::ISODate);
    icu::UnicodeString result;
    m_format->format(moment.unixSeconds() * 1000.0, result);
    return fromICU(result);
}

} // namespace tavix::MomentText
