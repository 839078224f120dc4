#include "services/calendar/DesktopCalendarStore.h"

namespace tavix {

std::unique_ptr<CalendarStoreConnection> openDesktopCalendarStore()
{
    // No desktop calendar server is reached yet: every machine uses the local files.
    return nullptr;
}

} // namespace tavix
