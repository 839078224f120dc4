/*
 * Maps the settings enums to what the interface and the Trash clean-up need from them: English
 * labels, symbol names, tooltips, a font factor and a retention time in seconds. Each function is
 * a stateless switch that can be called in any order. The switches have no default branch, so a
 * compiler that checks enum switches can point out a newly added enumerator. The return after each
 * switch catches values outside the enum, such as a bad cast.
 */
#include "core/model/AppSettings.h"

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
    return QString();
}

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

// Describes what a click leads to, not the present state: `comfortable` returns the sentence about
// compact rows, and the reverse.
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
        // The shown word differs from the enumerator and from its raw value "standard", so this
        // text can change without touching stored settings.
        return QStringLiteral("Default");
    case SidebarTextSize::large:
        return QStringLiteral("Large");
    case SidebarTextSize::xlarge:
        return QStringLiteral("Extra Large");
    }
    return QString();
}

// The factors are relative to `standard`, which leaves sizes as they are: a 10-point font becomes
// 9 points at `small`, 11.8 at `large` and 13.5 at `xlarge`.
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
    // An unexpected value falls back to the neutral factor; 0 would make the scaled text vanish.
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

// These phrases start in lower case, unlike the labels. The periods are written out separately
// here, in label() and in retentionInterval(), so a changed period must be changed in all three.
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

std::optional<double> retentionInterval(TrashRetentionPolicy policy)
{
    // One hour in seconds, so the results are 172,800 for 48 hours, 604,800 for 7 days and
    // 2,592,000 for 30 days.
    constexpr double hour = 3600;
    switch (policy) {
    case TrashRetentionPolicy::hours48:
        return 48 * hour;
    case TrashRetentionPolicy::days7:
        return 7 * 24 * hour;
    case TrashRetentionPolicy::days30:
        return 30 * 24 * hour;
    case TrashRetentionPolicy::never:
        // An empty result means no deadline at all. Callers must test for it before doing
        // arithmetic, since reading it as 0 seconds would mean immediate deletion.
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace tavix
