#pragma once

// Light, dark, or as the system is; stored by its raw value (see SettingsStore).

#include "core/base/RawValueEnum.h"

#include <QString>

#include <array>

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

} // namespace tavix
