/*
 * Gives each main window layout its English label, symbol name and switch tooltip through
 * stateless lookups; a value outside the two enumerators gives a null string.
 */
#include "core/model/AppLayoutMode.h"

namespace tavix {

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

// The texts are crossed on purpose: `standard` returns the cluster sentence and `cluster` the
// standard one.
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

} // namespace tavix
