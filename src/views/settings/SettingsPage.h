#pragma once

// The pages of the settings window, in the order its page list shows them.

#include <QString>

#include <array>
#include <optional>

namespace tavix {

enum class SettingsPage { appearance, mail, privacy, ai, mcp, composing, rules, accounts, shortcuts, about };

inline constexpr std::array<SettingsPage, 10> allSettingsPages{
    SettingsPage::appearance, SettingsPage::mail,     SettingsPage::privacy,   SettingsPage::ai,
    SettingsPage::mcp,        SettingsPage::composing, SettingsPage::rules,    SettingsPage::accounts,
    SettingsPage::shortcuts,  SettingsPage::about};

// The page's name, equal to its case's name.
QString rawValue(SettingsPage page);
// The page whose name is exactly the text, letter case included.
std::optional<SettingsPage> settingsPageFromRawValue(const QString &text);
QString title(SettingsPage page);
QString symbolName(SettingsPage page);

} // namespace tavix
