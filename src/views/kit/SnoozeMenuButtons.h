#pragma once

// The menu items of every time-choosing submenu of the message context menu, one per snooze
// preset in a fixed order, each naming the preset and the moment it stands for as the menu opens
// ("Tomorrow · Mar 9, 2026, 8:00 AM"). The items do nothing themselves: a choice goes to `onPick`.

#include "core/base/Calendar.h"
#include "core/base/Date.h"
#include "core/model/SnoozePreset.h"

#include <QString>

#include <functional>

class QMenu;
class QObject;

namespace tavix {

namespace SnoozeMenuButtons {

// The item's title: the preset's label, " · " and its moment in the calendar's locale and zone.
QString title(SnoozePreset preset, Date now, const Calendar &calendar);
// Adds the five items to `menu`; their actions live no longer than `context`.
void add(QMenu &menu, QObject *context, Date now, const Calendar &calendar, std::function<void(SnoozePreset)> onPick);

} // namespace SnoozeMenuButtons

} // namespace tavix
