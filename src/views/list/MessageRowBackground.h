#pragma once

// The selected, unread or plain background of one message in a list: the message list's rows and
// the inbox cluster's message blocks draw the same one.

#include "theme/ThemePalette.h"

#include <QRectF>

class QPainter;

namespace tavix {

namespace MessageRowBackground {

inline double cornerRadius(bool titleOnly)
{
    return titleOnly ? 8 : 10;
}

void paint(QPainter &painter, const QRectF &rect, bool isSelected, bool unread, const ThemePalette &palette,
           bool titleOnly);

} // namespace MessageRowBackground

} // namespace tavix
