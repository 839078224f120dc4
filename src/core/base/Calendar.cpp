#include "core/base/Calendar.h"

#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <cmath>
#include <limits>

namespace tavix {

namespace {

UDate udate(Date date)
{
    return date.unixSeconds() * 1000.0;
}

Date fromUDate(UDate value)
{
    return Date::fromUnixSeconds(value / 1000.0);
}

QString qstring(const icu::UnicodeString &text)
{
    return QString(reinterpret_cast<const QChar *>(text.getBuffer()), text.length());
}

icu::UnicodeString unicode(const QString &text)
{
    return icu::UnicodeString(reinterpret_cast<const UChar *>(text.utf16()), int32_t(text.size()));
}

std::unique_ptr<icu::Calendar> makeGregorian(icu::TimeZone *zone, const icu::Locale &locale)
{
    UErrorCode status = U_ZERO_ERROR;
    auto calendar = std::make_unique<icu::GregorianCalendar>(zone, locale, status);
    if (U_FAILURE(status))
        calendar = std::make_unique<icu::GregorianCalendar>(icu::TimeZone::getGMT()->clone(), icu::Locale::getRoot(), status);
    calendar->setLenient(true); // needed for the wall-time options below to apply
    calendar->setSkippedWallTimeOption(UCAL_WALLTIME_NEXT_VALID);
    calendar->setRepeatedWallTimeOption(UCAL_WALLTIME_FIRST);
    return calendar;
}

std::optional<Date> timeOf(icu::Calendar &calendar)
{
    UErrorCode status = U_ZERO_ERROR;
    const UDate value = calendar.getTime(status);
    if (U_FAILURE(status) || !std::isfinite(value))
        return std::nullopt;
    return fromUDate(value);
}

} // namespace

Calendar Calendar::current()
{
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createDefault());
    icu::UnicodeString id;
    zone->getID(id);
    return Calendar(QString::fromLatin1(icu::Locale::getDefault().getName()), qstring(id));
}

Calendar::Calendar(const QString &localeId, const QString &timeZoneId)
    : m_locale(std::make_unique<icu::Locale>(icu::Locale::createCanonical(localeId.toLatin1().constData()))),
      m_prototype(makeGregorian(icu::TimeZone::createTimeZone(unicode(timeZoneId)), *m_locale))
{
}

Calendar::Calendar(const Calendar &other)
    : m_locale(std::make_unique<icu::Locale>(*other.m_locale)), m_prototype(other.m_prototype->clone())
{
}

Calendar &Calendar::operator=(const Calendar &other)
{
    if (this != &other) {
        m_locale = std::make_unique<icu::Locale>(*other.m_locale);
        m_prototype.reset(other.m_prototype->clone());
    }
    return *this;
}

Calendar::~Calendar() = default;

QString Calendar::localeId() const
{
    return QString::fromLatin1(m_locale->getName());
}

QString Calendar::timeZoneId() const
{
    icu::UnicodeString id;
    m_prototype->getTimeZone().getID(id);
    return qstring(id);
}

const icu::TimeZone &Calendar::timeZone() const
{
    return m_prototype->getTimeZone();
}

const icu::Locale &Calendar::locale() const
{
    return *m_locale;
}

std::unique_ptr<icu::Calendar> Calendar::at(Date date) const
{
    std::unique_ptr<icu::Calendar> calendar(m_prototype->clone());
    UErrorCode status = U_ZERO_ERROR;
    calendar->setTime(udate(date), status);
    return calendar;
}

std::optional<Date> Calendar::adding(Unit unit, qint64 amount, Date date) const
{
    if (amount < std::numeric_limits<int32_t>::min() || amount > std::numeric_limits<int32_t>::max())
        return std::nullopt;
    UCalendarDateFields field = UCAL_DATE;
    switch (unit) {
    case Unit::day:
        field = UCAL_DATE;
        break;
    case Unit::week:
        field = UCAL_WEEK_OF_YEAR;
        break;
    case Unit::month:
        field = UCAL_MONTH;
        break;
    case Unit::year:
        field = UCAL_YEAR;
        break;
    }
    auto calendar = at(date);
    UErrorCode status = U_ZERO_ERROR;
    calendar->add(field, int32_t(amount), status);
    if (U_FAILURE(status))
        return std::nullopt;
    return timeOf(*calendar);
}

std::optional<Date> Calendar::settingTime(Date date, int hour, int minute, int second) const
{
    auto calendar = at(date);
    calendar->set(UCAL_HOUR_OF_DAY, hour);
    calendar->set(UCAL_MINUTE, minute);
    calendar->set(UCAL_SECOND, second);
    calendar->set(UCAL_MILLISECOND, 0);
    return timeOf(*calendar);
}

std::optional<Date> Calendar::date(int year, int month, int day, int hour, int minute, int second) const
{
    if (month < 1 || month > 12 || day < 1 || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0
        || second > 59)
        return std::nullopt;
    std::unique_ptr<icu::Calendar> calendar(m_prototype->clone());
    calendar->clear();
    calendar->set(year, month - 1, 1);
    UErrorCode status = U_ZERO_ERROR;
    if (day > calendar->getActualMaximum(UCAL_DATE, status) || U_FAILURE(status))
        return std::nullopt;
    calendar->set(year, month - 1, day, hour, minute, second);
    return timeOf(*calendar);
}

Date Calendar::startOfDay(Date date) const
{
    return settingTime(date, 0, 0, 0).value_or(date);
}

std::optional<Date> Calendar::nextDate(Date after, int weekday, int hour, int minute) const
{
    for (int step = 0; step <= 7; ++step) {
        const auto day = adding(Unit::day, step, after);
        if (!day)
            return std::nullopt;
        if (this->weekday(*day) != weekday)
            continue;
        if (const auto candidate = settingTime(*day, hour, minute, 0); candidate && *candidate > after)
            return candidate;
    }
    return std::nullopt;
}

Calendar::Components Calendar::components(Date date) const
{
    auto calendar = at(date);
    UErrorCode status = U_ZERO_ERROR;
    Components parts;
    parts.year = calendar->get(UCAL_EXTENDED_YEAR, status);
    parts.month = calendar->get(UCAL_MONTH, status) + 1;
    parts.day = calendar->get(UCAL_DATE, status);
    parts.hour = calendar->get(UCAL_HOUR_OF_DAY, status);
    parts.minute = calendar->get(UCAL_MINUTE, status);
    parts.second = calendar->get(UCAL_SECOND, status);
    parts.weekday = calendar->get(UCAL_DAY_OF_WEEK, status);
    return parts;
}

bool Calendar::isWeekend(Date date) const
{
    UErrorCode status = U_ZERO_ERROR;
    const bool weekend = m_prototype->isWeekend(udate(date), status);
    return U_SUCCESS(status) && weekend;
}

int Calendar::firstWeekday() const
{
    UErrorCode status = U_ZERO_ERROR;
    const UCalendarDaysOfWeek first = m_prototype->getFirstDayOfWeek(status);
    return U_FAILURE(status) ? 1 : int(first);
}

} // namespace tavix
