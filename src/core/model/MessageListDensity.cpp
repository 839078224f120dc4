/*
 * Supplies the display texts and symbol name for each row density of the message list, each by a
 * plain switch over the value.
 */
#include "core/model/MessageListDensity.h"

namespace tavix {

QString label(MessageListDensity density)
{
    switch (density) {
    case MessageListDensity::comfortable:
        return QStringLiteral("Comfortable rows");
    case MessageListDensity::compact:
        return QStringLiteral("Compact rows");
    }
    // Reached only by a value outside the enumerators. Leaving out a default case lets the
    // compiler warn when a new density is not handled.
    return QString();
}

QString icon(MessageListDensity density)
{
    switch (density) {
    case MessageListDensity::comfortable:
        return QStringLiteral("list.bullet.rectangle");
    case MessageListDensity::compact:
        return QStringLiteral("rectangle.compress.vertical");
    }
    return QString();
}

QString helpText(MessageListDensity density)
{
    switch (density) {
    case MessageListDensity::comfortable:
        return QStringLiteral("Switch to compact rows");
    case MessageListDensity::compact:
        return QStringLiteral("Switch to comfortable rows");
    }
    return QString();
}

} // namespace tavix
