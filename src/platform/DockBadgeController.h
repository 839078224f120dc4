#pragma once

#include <QString>

// The unread badge on the application's launcher entry. Linux docks and panels (GNOME's and
// KDE's among them) read it from the launcher-entry signal on the session bus, keyed by the
// application's desktop file; a desktop that does not listen simply shows nothing. Main thread.
namespace tavix::DockBadgeController {

// The count in decimal when it is 1 or more; no badge otherwise.
void update(qint64 unreadCount);
// What the launcher was last told: the count shown, 0 for no badge.
qint64 shownCount();

// The desktop file the launcher entry belongs to.
inline constexpr char desktopFileName[] = "tavixmail.desktop";

} // namespace tavix::DockBadgeController
