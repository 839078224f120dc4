#pragma once

// The desktop's own calendar server, the store a desktop user's other programs share. The service
// asks here first and falls back to the local iCalendar files when this gives nothing.

#include "services/calendar/CalendarStoreConnection.h"

#include <memory>

namespace tavix {

// A connection to the desktop's calendar server, or nothing when this build has no way to it or
// no server answers. Never throws.
std::unique_ptr<CalendarStoreConnection> openDesktopCalendarStore();

} // namespace tavix
