/*
 * Draws the rounded face, the outline and, when selected, the bar at the left edge, by handing
 * paintKept a key that names the look and a callback that draws it.
 */
#include "views/list/MessageRowBackground.h"

#include "views/kit/DisplayControls.h"

#include <QPainter>

namespace tavix::MessageRowBackground {

namespace {

void drawInPlace(QPainter &painter, const QRectF &rect, bool isSelected, bool unread, const ThemePalette &palette,
                 bool titleOnly)
{
    const double radius = cornerRadius(titleOnly);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(isSelected ? palette.rowSelectedBackground : unread ? palette.rowBackgroundUnread : palette.rowBackground);
    painter.drawRoundedRect(rect, radius, radius);
    if (isSelected) {
        // Keeps the bar off the rounded corners: a full row 54 points high gets a bar of 54 - 2 *
        // 4 = 46.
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

} // namespace

void paint(QPainter &painter, const QRectF &rect, bool isSelected, bool unread, const ThemePalette &palette,
           bool titleOnly)
{
    // Every row of a list has the same size and one of a few looks, and its smoothed rounded face
    // and outline are a good part of a row's drawing: each look is drawn once and copied after.
    const QColor face = isSelected ? palette.rowSelectedBackground : unread ? palette.rowBackgroundUnread : palette.rowBackground;
    // Has to name everything drawInPlace reads, or two looks would share one picture. Unread shows
    // through the face colour alone, and the radius follows from the title-only mark.
    const QString key = QStringLiteral("tavix-row:%1x%2:%3%4:%5:%6:%7")
                            .arg(QString::number(rect.width()), QString::number(rect.height()), isSelected ? u"s" : u"-",
                                 titleOnly ? u"t" : u"-", QString::number(face.rgba(), 16),
                                 QString::number(palette.selectionIcon.rgba(), 16), QString::number(palette.border.rgba(), 16));
    const QSizeF size = rect.size();
    // One point larger on each side, since the selected outline, 1.25 wide and half a point in,
    // reaches 0.125 beyond the face.
    paintKept(painter, rect.topLeft(), QRectF(QPointF(-1, -1), size + QSizeF(2, 2)), key,
              [&](QPainter &onto, QPointF at) { drawInPlace(onto, QRectF(at, size), isSelected, unread, palette, titleOnly); });
}

} // namespace tavix::MessageRowBackground
