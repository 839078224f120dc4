#pragma once

// The moment suggested for sending a message later. A pure function of the moment and calendar.

#include "core/base/Calendar.h"
#include "core/base/Date.h"

namespace tavix::SendTimeHeuristic {

// 09:00 today when that is more than a minute away on a working day, else 09:00 on the next
// working day (weekend days from the calendar's locale); an hour later if no day qualifies.
Date bestTime(Date from, const Calendar &calendar);

} // namespace tavix::SendTimeHeuristic
