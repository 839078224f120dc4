/*
 * Tries 09:00 today, then the mornings of up to eight following days, skipping weekends.
 */
#include "core/model/SendTimeHeuristic.h"

namespace tavix::SendTimeHeuristic {

Date bestTime(Date from, const Calendar &calendar)
{
    if (!calendar.isWeekend(from)) {
        // At 08:59:30 on a working day, 09:00 is only 30 seconds off, so the search moves on to
        // later days.
        if (const auto today = calendar.settingTime(from, 9, 0, 0); today && *today > from.addingSeconds(60))
            return *today;
    }
    Date day = from;
    for (int step = 0; step < 8; ++step) {
        const auto next = calendar.adding(Calendar::Unit::day, 1, day);
        if (!next)
            break;
        day = *next;
        if (calendar.isWeekend(day))
            continue;
        if (const auto morning = calendar.settingTime(day, 9, 0, 0))
            return *morning;
    }
    return from.addingSeconds(3600);
}

} // namespace tavix::SendTimeHeuristic
