#pragma once

// The main window's keyboard shortcuts as the settings' Shortcuts page lists them, read from the
// commands the menu bar really holds and from the list keys, so the page changes with them.

#include "views/settings/KeyboardShortcutsReference.h"

class QMenuBar;

namespace tavix::WindowShortcuts {

// The known commands in their groups, in reference order, each with the keys its command and the
// list keys give; a command without keys is left out. A menu command with keys that the groups do
// not name is added under its menu's title, so no shortcut of the window goes unlisted.
QList<KeyboardShortcutGroup> groups(const QMenuBar &menus);

} // namespace tavix::WindowShortcuts
