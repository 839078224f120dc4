/*
 * Turns the app's preferences into display strings, symbol names and numbers, and keeps the chosen
 * values in the standard user defaults. Enum choices are stored as their raw values and read back
 * through one template that answers a given default when the entry is absent or unrecognised.
 * Nothing is cached here: each load and save goes straight to the store, so a loader and its saver
 * agree only because they share a key and a value form. The AI provider check is the exception, as
 * it looks in the keychain instead.
 */
#include "core/AppSettings.h"

#include "platform/KeychainHelper.h"
#include "platform/UserDefaults.h"

#include <algorithm>

namespace tavix {

QString label(AppAppearance appearance)
{
    switch (appearance) {
    case AppAppearance::system:
        return QStringLiteral("System");
    case AppAppearance::dark:
        return QStringLiteral("Dark");
    case AppAppearance::light:
        return QStringLiteral("Light");
    }
    // Reached only by a value outside the enumerators above. Leaving out a default label lets the
    // compiler warn when a new enumerator has no case, which holds for the other switches here
    // too.
    return QString();
}

// The results are SF Symbols names, identifiers and not text to show, so they must not be
// translated.
QString icon(AppAppearance appearance)
{
    switch (appearance) {
    case AppAppearance::system:
        return QStringLiteral("circle.lefthalf.filled");
    case AppAppearance::dark:
        return QStringLiteral("moon.fill");
    case AppAppearance::light:
        return QStringLiteral("sun.max.fill");
    }
    return QString();
}

QString label(MessageListDensity density)
{
    switch (density) {
    case MessageListDensity::comfortable:
        return QStringLiteral("Comfortable rows");
    case MessageListDensity::compact:
        return QStringLiteral("Compact rows");
    }
    return QString();
}

QString icon(MessageListDensity density)
{
    switch (density) {
    case MessageListDensity::comfortable:
        return QStringLiteral("list.bullet.rectangle");
    case MessageListDensity::compact:
        return QStringLiteral("rectangle.compress.vertical");
    }
    return QString();
}

// Names the density a switch would lead to, not the current one: comfortable rows give "Switch to
// compact rows". A third density would need a rule for which one comes next.
QString helpText(MessageListDensity density)
{
    switch (density) {
    case MessageListDensity::comfortable:
        return QStringLiteral("Switch to compact rows");
    case MessageListDensity::compact:
        return QStringLiteral("Switch to comfortable rows");
    }
    return QString();
}

QString label(SidebarTextSize size)
{
    switch (size) {
    case SidebarTextSize::small:
        return QStringLiteral("Small");
    case SidebarTextSize::standard:
        return QStringLiteral("Default");
    case SidebarTextSize::large:
        return QStringLiteral("Large");
    case SidebarTextSize::xlarge:
        return QStringLiteral("Extra Large");
    }
    return QString();
}

// A factor relative to the standard size, so 13 points at large come to 13 * 1.18 = 15.34. The
// fallback is 1.0 and not 0, which leaves the text at its normal size for an unlisted value.
double scale(SidebarTextSize size)
{
    switch (size) {
    case SidebarTextSize::small:
        return 0.9;
    case SidebarTextSize::standard:
        return 1.0;
    case SidebarTextSize::large:
        return 1.18;
    case SidebarTextSize::xlarge:
        return 1.35;
    }
    return 1.0;
}

QString label(AppLayoutMode mode)
{
    switch (mode) {
    case AppLayoutMode::standard:
        return QStringLiteral("Standard");
    case AppLayoutMode::cluster:
        return QStringLiteral("Inbox Cluster");
    }
    return QString();
}

QString icon(AppLayoutMode mode)
{
    switch (mode) {
    case AppLayoutMode::standard:
        return QStringLiteral("rectangle.split.3x1");
    case AppLayoutMode::cluster:
        return QStringLiteral("circle.grid.2x2.fill");
    }
    return QString();
}

// As with the density help, the text describes the other mode, the one the user would get.
QString helpText(AppLayoutMode mode)
{
    switch (mode) {
    case AppLayoutMode::standard:
        return QStringLiteral("Switch to inbox cluster view");
    case AppLayoutMode::cluster:
        return QStringLiteral("Switch to standard view");
    }
    return QString();
}

QString label(TrashRetentionPolicy policy)
{
    switch (policy) {
    case TrashRetentionPolicy::hours48:
        return QStringLiteral("After 48 hours");
    case TrashRetentionPolicy::days7:
        return QStringLiteral("After 7 days");
    case TrashRetentionPolicy::days30:
        return QStringLiteral("After 30 days");
    case TrashRetentionPolicy::never:
        return QStringLiteral("Never auto-delete");
    }
    return QString();
}

// The periods named here and in the label are plain text; retentionInterval holds the numbers, so
// the three must be changed together.
QString shortDescription(TrashRetentionPolicy policy)
{
    switch (policy) {
    case TrashRetentionPolicy::hours48:
        return QStringLiteral("auto-deletes after 48 hours");
    case TrashRetentionPolicy::days7:
        return QStringLiteral("auto-deletes after 7 days");
    case TrashRetentionPolicy::days30:
        return QStringLiteral("auto-deletes after 30 days");
    case TrashRetentionPolicy::never:
        return QStringLiteral("kept until you delete permanently");
    }
    return QString();
}

// The retention period in seconds: 48 hours are 172800, 7 days 604800 and 30 days 2592000. No
// value means no expiry at all, which callers must keep apart from a period of zero. An unlisted
// policy also gives no value, so it errs towards keeping mail.
std::optional<double> retentionInterval(TrashRetentionPolicy policy)
{
    constexpr double hour = 3600;
    switch (policy) {
    case TrashRetentionPolicy::hours48:
        return 48 * hour;
    case TrashRetentionPolicy::days7:
        return 7 * 24 * hour;
    case TrashRetentionPolicy::days30:
        return 30 * 24 * hour;
    case TrashRetentionPolicy::never:
        return std::nullopt;
    }
    return std::nullopt;
}

namespace SettingsStore {
namespace {

// These strings name the stored entries. Changing one cuts the app off from what was saved under
// the old name, and the loader then answers its default.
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
    // Two misses lead to the fallback: no string under the key, and a string that is no raw value
    // of E.
    if (const auto raw = defaults().stringValue(key)) {
        if (const auto choice = fromRawValue<E>(*raw))
            return *choice;
    }
    return fallback;
}

// Stores the raw value that loadChoice turns back into an enumerator, so renaming a raw value
// makes older entries unrecognised.
template <RawValueEnum E>
void saveChoice(const QString &key, E choice)
{
    defaults().set(key, rawValue(choice));
}

// Bounds the interval to 1 to 60 minutes: 0 becomes 1, 90 becomes 60, and 5 stays. It runs on load
// as well as on save, so an out-of-range number already in the store is bounded too.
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

// An absent or unrecognised entry counts as 30 days, not as never.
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
    // Only an absent or non-integer entry gets the default. A stored 0 is an integer, so it was
    // clamped to 1 above and does not become 5.
    return defaultAutoSyncMinutes;
}

// The clamped number is what gets stored, so a caller that saves 90 later loads 60.
void saveAutoSyncMinutes(qint64 minutes)
{
    defaults().set(autoSyncMinutesKey, clampedMinutes(minutes));
}

// The badge is on until the user turns it off. The contains check comes first so that a missing
// entry means true, whatever boolValue would answer for it.
bool loadShowDockBadge()
{
    return !defaults().contains(showDockBadgeKey) || defaults().boolValue(showDockBadgeKey);
}

void saveShowDockBadge(bool show)
{
    defaults().set(showDockBadgeKey, show);
}

// No default is spelled out here, unlike for the dock badge: a missing entry gives whatever
// boolValue answers for it.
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

// Tells whether a non-empty secret is stored under the provider's own keychain account. An empty
// entry counts the same as none, and a true result does not say that the provider accepts the key.
bool isAIConfigured(EmailAIProvider provider)
{
    const auto key = KeychainHelper::secret(keychainAccount(provider));
    return key && !key->isEmpty();
}

} // namespace SettingsStore
} // namespace tavix
