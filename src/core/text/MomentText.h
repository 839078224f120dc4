#pragma once

// A moment as toasts name it: the locale's abbreviated date and short time in the calendar's time
// zone ("Mar 9, 2026, 8:00 AM" in en_US). Any thread.

#include "core/base/Calendar.h"
#include "core/base/Date.h"

#include <QString>

namespace tavix::MomentText {

QString abbreviatedDateShortTime(Date moment, const Calendar &calendar);
// How long ago the moment was, in its largest whole unit and the calendar's language ("3 days
// ago", "in 2 hours" for a moment ahead, "now" under a second).
QString elapsedSince(Date moment, Date now, const Calendar &calendar);
// The moment's time of day in the locale's short time style, without a date ("8:00 AM" in en_US).
QString shortTime(Date moment, const Calendar &calendar);
// The moment's day in the locale's medium date style ("Mar 9, 2026" in en_US).
QString mediumDate(Date moment, const Calendar &calendar);

} // namespace tavix::MomentText
