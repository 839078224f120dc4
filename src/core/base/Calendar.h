#pragma once

// Wall-clock arithmetic in one time zone, with the weekend and first weekday of one locale, over
// ICU's Gregorian calendar. A wall time that a daylight-saving change skips resolves to the first
// moment after the gap; a repeated wall time to its first occurrence. Copies are independent;
// a const Calendar may be used from several threads at once.

#include "core/base/Date.h"

#include <QString>

#include <memory>
#include <optional>

#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class Calendar;
class Locale;
class TimeZone;
U_NAMESPACE_END

namespace tavix {

class Calendar {
public:
    enum class Unit { day, week, month, year };

    struct Components {
        int year = 0;
        int month = 0; // 1 to 12
        int day = 0;
        int hour = 0;
        int minute = 0;
        int second = 0;
        int weekday = 0; // 1 Sunday to 7 Saturday
    };

    // The user's: ICU's default locale and time zone (from the environment).
    static Calendar current();
    // A locale such as "en_US" or "de_DE" and an Olson zone such as "Europe/Berlin"; an unknown
    // zone is GMT.
    Calendar(const QString &localeId, const QString &timeZoneId);
    Calendar(const Calendar &other);
    Calendar &operator=(const Calendar &other);
    ~Calendar();

    QString localeId() const;
    QString timeZoneId() const;
    const icu::TimeZone &timeZone() const;
    const icu::Locale &locale() const;

    // Calendar arithmetic keeping the wall time: one month after 31 January is the last day of
    // February. Nothing when the result cannot be formed (an amount beyond any calendar).
    std::optional<Date> adding(Unit unit, qint64 amount, Date date) const;
    // The day of `date` at that wall time.
    std::optional<Date> settingTime(Date date, int hour, int minute, int second) const;
    // That day (month 1 to 12) at that wall time; nothing for a day that does not exist.
    std::optional<Date> date(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) const;
    Date startOfDay(Date date) const;
    // The first moment strictly after `after` on that weekday (1 Sunday to 7 Saturday) at
    // hour:minute:00, looking at most a week ahead.
    std::optional<Date> nextDate(Date after, int weekday, int hour, int minute) const;

    Components components(Date date) const;
    int weekday(Date date) const { return components(date).weekday; }
    int hour(Date date) const { return components(date).hour; }
    // By the locale's weekend days.
    bool isWeekend(Date date) const;
    // The weekday a week starts on in the locale (1 Sunday to 7 Saturday).
    int firstWeekday() const;

private:
    std::unique_ptr<icu::Calendar> at(Date date) const;

    std::unique_ptr<icu::Locale> m_locale;
    std::unique_ptr<icu::Calendar> m_prototype;
};

} // namespace tavix
