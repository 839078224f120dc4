/*
 * Names the snooze choices and turns each into a moment, counted from a given start in the given
 * calendar. Choices tied to a clock time go through the calendar, and each calendar step has a
 * fallback, so date() returns a moment even when the calendar finds none.
 */
#include "core/model/SnoozePreset.h"

namespace tavix {

namespace {

// Weekday numbers as the calendar counts them, with Sunday as 1.
constexpr int saturday = 7;
constexpr int monday = 2;

Date nextTime(int hour, int minute, Date after, const Calendar &calendar)
{
    const Date today = calendar.settingTime(after, hour, minute, 0).value_or(after);
    // Strictly later: at 17:59 "this evening" is 18:00 today, but at exactly 18:00 it is
    // tomorrow's. A failed settingTime() yields `after` itself, which also fails this test and
    // moves on to the next day.
    if (today > after)
        return today;
    const Date nextDay = calendar.adding(Calendar::Unit::day, 1, after).value_or(after);
    return calendar.settingTime(nextDay, hour, minute, 0).value_or(nextDay);
}

Date nextWeekday(int weekday, int hour, Date after, const Calendar &calendar)
{
    // Without a matching date, falls back to 24 hours later.
    return calendar.nextDate(after, weekday, hour, 0).value_or(after.addingSeconds(86400));
}

} // namespace

QString label(SnoozePreset preset)
{
    switch (preset) {
    case SnoozePreset::laterToday:
        return QStringLiteral("Later today");
    case SnoozePreset::thisEvening:
        return QStringLiteral("This evening");
    case SnoozePreset::tomorrow:
        return QStringLiteral("Tomorrow");
    case SnoozePreset::thisWeekend:
        return QStringLiteral("This weekend");
    case SnoozePreset::nextWeek:
        return QStringLiteral("Next week");
    }
    return QString();
}

QString icon(SnoozePreset preset)
{
    switch (preset) {
    case SnoozePreset::laterToday:
        return QStringLiteral("clock");
    case SnoozePreset::thisEvening:
        return QStringLiteral("sunset");
    case SnoozePreset::tomorrow:
        return QStringLiteral("sunrise");
    case SnoozePreset::thisWeekend:
        return QStringLiteral("beach.umbrella");
    case SnoozePreset::nextWeek:
        return QStringLiteral("calendar");
    }
    return QString();
}

Date date(SnoozePreset preset, Date from, const Calendar &calendar)
{
    switch (preset) {
    case SnoozePreset::laterToday:
        // Elapsed time, not wall time: three hours later even across a daylight-saving change.
        return from.addingSeconds(10800);
    case SnoozePreset::thisEvening:
        return nextTime(18, 0, from, calendar);
    case SnoozePreset::tomorrow: {
        // Counts calendar days, not nights: at 01:00 on Tuesday this gives Wednesday 08:00, not
        // the same morning.
        const Date nextDay = calendar.adding(Calendar::Unit::day, 1, from).value_or(from);
        return calendar.settingTime(nextDay, 8, 0, 0).value_or(nextDay);
    }
    case SnoozePreset::thisWeekend:
        return nextWeekday(saturday, 8, from, calendar);
    case SnoozePreset::nextWeek:
        return nextWeekday(monday, 8, from, calendar);
    }
    return from;
}

} // namespace tavix
