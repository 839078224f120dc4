#pragma once

// The later moments offered wherever the user picks one (snooze, follow-up reminders, send
// later). Pure functions of the moment and calendar.

#include "core/base/Calendar.h"
#include "core/base/Date.h"
#include "core/base/RawValueEnum.h"

#include <QString>

#include <array>

namespace tavix {

enum class SnoozePreset { laterToday, thisEvening, tomorrow, thisWeekend, nextWeek };

template <>
struct RawValues<SnoozePreset> {
    static constexpr bool listable = true;
    static constexpr std::array<std::pair<SnoozePreset, QStringView>, 5> cases{{
        {SnoozePreset::laterToday, u"laterToday"},
        {SnoozePreset::thisEvening, u"thisEvening"},
        {SnoozePreset::tomorrow, u"tomorrow"},
        {SnoozePreset::thisWeekend, u"thisWeekend"},
        {SnoozePreset::nextWeek, u"nextWeek"},
    }};
};

QString label(SnoozePreset preset);
QString icon(SnoozePreset preset);

// The moment the preset names, seen from `from`: three hours later; the next 18:00; 08:00 on the
// next day; the next Saturday 08:00; the next Monday 08:00. Never fails: a step the calendar
// cannot form falls back to a plain offset.
Date date(SnoozePreset preset, Date from, const Calendar &calendar);

} // namespace tavix
