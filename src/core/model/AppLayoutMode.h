#pragma once

// The main window's layout; stored by its raw value (see SettingsStore).

#include "core/base/RawValueEnum.h"

#include <QString>

#include <array>

namespace tavix {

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

} // namespace tavix
