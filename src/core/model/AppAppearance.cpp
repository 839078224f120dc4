/*
 * Turns an appearance choice into its English label and the symbol name that stands for it. Both
 * are plain lookups without shared state, and a value outside the three enumerators gives a null
 * string.
 */
#include "core/model/AppAppearance.h"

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

} // namespace tavix
