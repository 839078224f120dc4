#pragma once

// The look-and-housekeeping choices of the app, with their labels. They are stored as their
// raw-value strings (see SettingsStore); a missing or unknown value reads as the setting's default.

#include "core/model/MailModels.h"
#include "core/base/RawValueEnum.h"

#include <QString>

#include <array>
#include <optional>

namespace tavix {

enum class AppAppearance { system, dark, light };

template <>
struct RawValues<AppAppearance> {
    static constexpr bool listable = true;
    static constexpr std::array<std::pair<AppAppearance, QStringView>, 3> cases{{
        {AppAppearance::system, u"system"},
        {AppAppearance::dark, u"dark"},
        {AppAppearance::light, u"light"},
    }};
};

QString label(AppAppearance appearance);
QString icon(AppAppearance appearance);

enum class MessageListDensity { comfortable, compact };

template <>
struct RawValues<MessageListDensity> {
    static constexpr bool listable = true;
    static constexpr std::array<std::pair<MessageListDensity, QStringView>, 2> cases{{
        {MessageListDensity::comfortable, u"comfortable"},
        {MessageListDensity::compact, u"compact"},
    }};
};

QString label(MessageListDensity density);
QString icon(MessageListDensity density);
// The tooltip of the density switch: it names the other density.
QString helpText(MessageListDensity density);

enum class SidebarTextSize { small, standard, large, xlarge };

template <>
struct RawValues<SidebarTextSize> {
    static constexpr bool listable = true;
    static constexpr std::array<std::pair<SidebarTextSize, QStringView>, 4> cases{{
        {SidebarTextSize::small, u"small"},
        {SidebarTextSize::standard, u"standard"},
        {SidebarTextSize::large, u"large"},
        {SidebarTextSize::xlarge, u"xlarge"},
    }};
};

QString label(SidebarTextSize size);
// The factor applied to every font size of the sidebar.
double scale(SidebarTextSize size);

enum class AppLayoutMode { standard, cluster };

template <>
struct RawValues<AppLayoutMode> {
    static constexpr bool listable = true;
    static constexpr std::array<std::pair<AppLayoutMode, QStringView>, 2> cases{{
        {AppLayoutMode::standard, u"standard"},
        {AppLayoutMode::cluster, u"cluster"},
    }};
};

QString label(AppLayoutMode mode);
QString icon(AppLayoutMode mode);
// The tooltip of the layout switch: it names the other layout.
QString helpText(AppLayoutMode mode);

enum class TrashRetentionPolicy { hours48, days7, days30, never };

template <>
struct RawValues<TrashRetentionPolicy> {
    static constexpr bool listable = true;
    static constexpr std::array<std::pair<TrashRetentionPolicy, QStringView>, 4> cases{{
        {TrashRetentionPolicy::hours48, u"hours48"},
        {TrashRetentionPolicy::days7, u"days7"},
        {TrashRetentionPolicy::days30, u"days30"},
        {TrashRetentionPolicy::never, u"never"},
    }};
};

QString label(TrashRetentionPolicy policy);
// The phrase of the Trash list's subtitle.
QString shortDescription(TrashRetentionPolicy policy);
// Seconds after the move to Trash at which a message is deleted; nothing for `never`.
std::optional<double> retentionInterval(TrashRetentionPolicy policy);

} // namespace tavix
