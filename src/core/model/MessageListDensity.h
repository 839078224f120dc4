#pragma once

// How tall the rows of the message list are; stored by its raw value (see SettingsStore).

#include "core/base/RawValueEnum.h"

#include <QString>

#include <array>

namespace tavix {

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

} // namespace tavix
