#include "core/store/SettingsStore.h"

#include "platform/KeychainHelper.h"
#include "platform/UserDefaults.h"

#include <algorithm>

namespace tavix {

namespace SettingsStore {
namespace {

const QString appearanceKey = QStringLiteral("tavixmail.appearance");
const QString listDensityKey = QStringLiteral("tavixmail.listDensity");
const QString sidebarTextSizeKey = QStringLiteral("tavixmail.sidebarTextSize");
const QString layoutModeKey = QStringLiteral("tavixmail.layoutMode");
const QString trashRetentionKey = QStringLiteral("tavixmail.trashRetention");
const QString autoSyncMinutesKey = QStringLiteral("tavixmail.autoSyncMinutes");
const QString showDockBadgeKey = QStringLiteral("tavixmail.showDockBadge");
const QString titleOnlyListKey = QStringLiteral("tavixmail.titleOnlyList");
const QString demoOptInKey = QStringLiteral("tavixmail.demoOptIn");
const QString aiProviderKey = QStringLiteral("tavixmail.aiProvider");

constexpr qint64 defaultAutoSyncMinutes = 5;
constexpr qint64 minimumAutoSyncMinutes = 1;
constexpr qint64 maximumAutoSyncMinutes = 60;

UserDefaults &defaults()
{
    return UserDefaults::standard();
}

// An unknown string (say, one written by another version) stays stored until the next save.
template <RawValueEnum E>
E loadChoice(const QString &key, E fallback)
{
    if (const auto raw = defaults().stringValue(key)) {
        if (const auto choice = fromRawValue<E>(*raw))
            return *choice;
    }
    return fallback;
}

template <RawValueEnum E>
void saveChoice(const QString &key, E choice)
{
    defaults().set(key, rawValue(choice));
}

qint64 clampedMinutes(qint64 minutes)
{
    return std::clamp(minutes, minimumAutoSyncMinutes, maximumAutoSyncMinutes);
}

} // namespace

AppAppearance loadAppearance()
{
    return loadChoice(appearanceKey, AppAppearance::system);
}

void saveAppearance(AppAppearance appearance)
{
    saveChoice(appearanceKey, appearance);
}

MessageListDensity loadListDensity()
{
    return loadChoice(listDensityKey, MessageListDensity::comfortable);
}

void saveListDensity(MessageListDensity density)
{
    saveChoice(listDensityKey, density);
}

SidebarTextSize loadSidebarTextSize()
{
    return loadChoice(sidebarTextSizeKey, SidebarTextSize::standard);
}

void saveSidebarTextSize(SidebarTextSize size)
{
    saveChoice(sidebarTextSizeKey, size);
}

AppLayoutMode loadLayoutMode()
{
    return loadChoice(layoutModeKey, AppLayoutMode::standard);
}

void saveLayoutMode(AppLayoutMode mode)
{
    saveChoice(layoutModeKey, mode);
}

TrashRetentionPolicy loadTrashRetention()
{
    return loadChoice(trashRetentionKey, TrashRetentionPolicy::days30);
}

void saveTrashRetention(TrashRetentionPolicy policy)
{
    saveChoice(trashRetentionKey, policy);
}

EmailAIProvider loadAIProvider()
{
    return loadChoice(aiProviderKey, EmailAIProvider::grok);
}

void saveAIProvider(EmailAIProvider provider)
{
    saveChoice(aiProviderKey, provider);
}

qint64 loadAutoSyncMinutes()
{
    // Strings and fractions are not minutes, even when they look like a number.
    if (const auto minutes = defaults().exactIntegerValue(autoSyncMinutesKey))
        return clampedMinutes(*minutes);
    return defaultAutoSyncMinutes;
}

void saveAutoSyncMinutes(qint64 minutes)
{
    defaults().set(autoSyncMinutesKey, clampedMinutes(minutes));
}

bool loadShowDockBadge()
{
    return !defaults().contains(showDockBadgeKey) || defaults().boolValue(showDockBadgeKey);
}

void saveShowDockBadge(bool show)
{
    defaults().set(showDockBadgeKey, show);
}

bool loadTitleOnlyList()
{
    return defaults().boolValue(titleOnlyListKey);
}

void saveTitleOnlyList(bool titleOnly)
{
    defaults().set(titleOnlyListKey, titleOnly);
}

bool loadDemoOptIn()
{
    return defaults().boolValue(demoOptInKey);
}

void saveDemoOptIn(bool optIn)
{
    defaults().set(demoOptInKey, optIn);
}

bool isAIConfigured(EmailAIProvider provider)
{
    const auto key = KeychainHelper::secret(keychainAccount(provider));
    return key && !key->isEmpty();
}

} // namespace SettingsStore
} // namespace tavix
