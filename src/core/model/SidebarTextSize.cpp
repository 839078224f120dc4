/*
 * Maps each sidebar text size to its display name and font factor; at large, a 10-point font
 * becomes 11.8 points.
 */
#include "core/model/SidebarTextSize.h"

namespace tavix {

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
    // A value outside the enumerators leaves the fonts at their normal size.
    return 1.0;
}

} // namespace tavix
