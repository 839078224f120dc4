#pragma once

#include <QtGlobal>

namespace tavix {

// An account's colour as the account record hands it out: the slot among the theme's account
// colours, which the theme turns into a colour.
struct ColorAsset {
    static constexpr int accountColorCount = 6;

    qint64 colorIndex = 0;

    // The colour's position, colorIndex modulo the number of colours; never negative, so any stored
    // index, negative ones included, gives a colour.
    constexpr int accountColorSlot(int colorCount = accountColorCount) const
    {
        if (colorCount <= 0)
            return 0;
        const qint64 slot = colorIndex % colorCount;
        return int(slot < 0 ? slot + colorCount : slot);
    }

    friend constexpr bool operator==(const ColorAsset &, const ColorAsset &) = default;
};

} // namespace tavix
