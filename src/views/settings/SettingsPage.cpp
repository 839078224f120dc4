#include "views/settings/SettingsPage.h"

namespace tavix {

QString rawValue(SettingsPage page)
{
    switch (page) {
    case SettingsPage::appearance:
        return QStringLiteral("appearance");
    case SettingsPage::mail:
        return QStringLiteral("mail");
    case SettingsPage::privacy:
        return QStringLiteral("privacy");
    case SettingsPage::ai:
        return QStringLiteral("ai");
    case SettingsPage::mcp:
        return QStringLiteral("mcp");
    case SettingsPage::composing:
        return QStringLiteral("composing");
    case SettingsPage::rules:
        return QStringLiteral("rules");
    case SettingsPage::accounts:
        return QStringLiteral("accounts");
    case SettingsPage::shortcuts:
        return QStringLiteral("shortcuts");
    case SettingsPage::about:
        return QStringLiteral("about");
    }
    return {};
}

std::optional<SettingsPage> settingsPageFromRawValue(const QString &text)
{
    for (const SettingsPage page : allSettingsPages) {
        if (rawValue(page) == text)
            return page;
    }
    return std::nullopt;
}

QString title(SettingsPage page)
{
    switch (page) {
    case SettingsPage::appearance:
        return QStringLiteral("Appearance");
    case SettingsPage::mail:
        return QStringLiteral("Mail & Sync");
    case SettingsPage::privacy:
        return QStringLiteral("Privacy");
    case SettingsPage::ai:
        return QStringLiteral("AI");
    case SettingsPage::mcp:
        return QStringLiteral("Grok / MCP");
    case SettingsPage::composing:
        return QStringLiteral("Composing");
    case SettingsPage::rules:
        return QStringLiteral("Rules");
    case SettingsPage::accounts:
        return QStringLiteral("Accounts");
    case SettingsPage::shortcuts:
        return QStringLiteral("Shortcuts");
    case SettingsPage::about:
        return QStringLiteral("About");
    }
    return {};
}

QString symbolName(SettingsPage page)
{
    switch (page) {
    case SettingsPage::appearance:
        return QStringLiteral("paintbrush");
    case SettingsPage::mail:
        return QStringLiteral("arrow.triangle.2.circlepath");
    case SettingsPage::privacy:
        return QStringLiteral("hand.raised");
    case SettingsPage::ai:
        return QStringLiteral("sparkles");
    case SettingsPage::mcp:
        return QStringLiteral("link");
    case SettingsPage::composing:
        return QStringLiteral("square.and.pencil");
    case SettingsPage::rules:
        return QStringLiteral("line.3.horizontal.decrease.circle");
    case SettingsPage::accounts:
        return QStringLiteral("person.crop.circle");
    case SettingsPage::shortcuts:
        return QStringLiteral("keyboard");
    case SettingsPage::about:
        return QStringLiteral("info.circle");
    }
    return {};
}

} // namespace tavix
