#pragma once

// The text size of the sidebar; stored by its raw value (see SettingsStore).

#include "core/base/RawValueEnum.h"

#include <QString>

#include <array>

namespace tavix {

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

} // namespace tavix
