#pragma once

// The "Productivity & Privacy" card of the Privacy page: the menu-bar icon, undo send, the link
// warning, notifications, the sent-mail nudge, the hover quick actions, the vault integration and
// the 1Password button with its account and a connection check. Each control writes its setting
// the moment it changes.

namespace tavix {

class MailStore;
class SettingsSection;

void fillProductivityPrivacySection(SettingsSection *section, MailStore &store);

} // namespace tavix
