#include "views/list/MessageRowBackground.h"

#include <QPainter>

namespace tavix::MessageRowBackground {

void paint(QPainter &painter, const QRectF &rect, bool isSelected, bool unread, const ThemePalette &palette,
           bool titleOnly)
{
    const double radius = cornerRadius(titleOnly);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(isSelected ? palette.rowSelectedBackground : unread ? palette.rowBackgroundUnread : palette.rowBackground);
    painter.drawRoundedRect(rect, radius, radius);
    if (isSelected) {
        const double inset = titleOnly ? 2 : 4;
        painter.setBrush(palette.selectionIcon);
        painter.drawRoundedRect(QRectF(rect.left(), rect.top() + inset, 3, rect.height() - 2 * inset), 2, 2);
    }
    painter.setBrush(Qt::NoBrush);
    if (isSelected)
        painter.setPen(QPen(withOpacity(palette.selectionIcon, 0.45), 1.25));
    else
        painter.setPen(QPen(withOpacity(palette.border, 0.45), 1));
    painter.drawRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    painter.restore();
}

} // namespace tavix::MessageRowBackground
