#pragma once

// A moment as toasts name it: the locale's abbreviated date and short time in the calendar's time
// zone ("Mar 9, 2026, 8:00 AM" in en_US). Any thread.

#include "core/base/Calendar.h"
#include "core/base/Date.h"

#include <QString>

namespace tavix::MomentText {

QString abbreviatedDateShortTime(Date moment, const Calendar &calendar);

} // namespace tavix::MomentText
