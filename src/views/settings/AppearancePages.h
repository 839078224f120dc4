#pragma once

// The cards of the Appearance and Mail & Sync pages: how the application looks, and how mail
// stays fresh and tidy. Every control writes through the store's setters the moment it changes,
// so the main window follows while the settings are still open.

namespace tavix {

class AppSettingsSheet;
class MailStore;
class SettingsSection;

void fillAppearanceSection(SettingsSection *section, MailStore &store);
// The refresh button reports in the sheet's status line.
void fillMailSyncSection(SettingsSection *section, MailStore &store, AppSettingsSheet &sheet);

// The auto-refresh intervals offered, in minutes, with their labels.
struct SyncIntervalOption {
    int minutes;
    const char *label;
};
inline constexpr SyncIntervalOption syncIntervalOptions[] = {
    {1, "Every minute"},      {2, "Every 2 minutes"},   {5, "Every 5 minutes"}, {10, "Every 10 minutes"},
    {15, "Every 15 minutes"}, {30, "Every 30 minutes"}, {60, "Every hour"},
};

} // namespace tavix
