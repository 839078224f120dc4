#pragma once

// How long messages stay in the Trash before they are deleted for good; stored by its raw value
// (see SettingsStore).

#include "core/base/RawValueEnum.h"

#include <QString>

#include <array>
#include <optional>

namespace tavix {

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
