/*
 * Paints the application mark in layers: an accent halo, a gradient tile with a pale outline, then
 * the white envelope and the wave. The proportions come from the rectangle's width. The widget
 * fixes its own size with room around the tile and hands the drawing to a keeper under a key.
 */
#include "views/kit/TavixMailMark.h"

#include "views/kit/DisplayControls.h"
#include "views/kit/SymbolGlyph.h"
#include "views/kit/ViewEnvironment.h"

#include <QLinearGradient>
#include <QPainter>

namespace tavix {

QPainterPath tavixWavePath(const QRectF &r)
{
    const double w = r.width();
    const double h = r.height();
    const double midY = r.center().y();
    // In a rectangle 100 wide and 20 high at the origin, the line is flat at 10 up to x 22, peaks
    // at (34, 3), dips to (46, 17) and is flat again from x 58.
    QPainterPath path(QPointF(r.left(), midY));
    path.lineTo(r.left() + 0.22 * w, midY);
    path.lineTo(r.left() + 0.34 * w, r.top() + 0.15 * h);
    path.lineTo(r.left() + 0.46 * w, r.bottom() - 0.15 * h);
    path.lineTo(r.left() + 0.58 * w, midY);
    path.lineTo(r.left() + w, midY);
    return path;
}

void paintTavixMailMark(QPainter &painter, const QRectF &rect, const ThemePalette &palette)
{
    const double s = rect.width();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath tile;
    tile.addRoundedRect(rect, 0.24 * s, 0.24 * s);
    // A soft accent shadow below the tile.
    for (int i = 4; i >= 1; --i) {
        // The rings overlap, largest first, so the shadow is densest close to the tile.
        QPainterPath halo;
        halo.addRoundedRect(rect.translated(0, 4).adjusted(-i, -i, i, i), 0.24 * s + i, 0.24 * s + i);
        painter.fillPath(halo, withOpacity(palette.accent, 0.38 / 6));
    }
    QLinearGradient fill(rect.topLeft(), rect.bottomRight());
    fill.setColorAt(0, QColor::fromRgbF(0.28f, 0.62f, 0.98f));
    fill.setColorAt(0.5, QColor::fromRgbF(0.14f, 0.48f, 0.88f));
    fill.setColorAt(1, QColor::fromRgbF(0.10f, 0.40f, 0.82f));
    painter.fillPath(tile, fill);
    painter.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.28f), 1));
    painter.drawPath(tile);
    // The symbol's box is raised and shortened to leave the lower part for the wave: at side 100
    // it spans -4 to 76, and the wave 65 to 83.
    QRectF envelope = rect.translated(0, -0.04 * s);
    envelope.setHeight(rect.height() * 0.8);
    paintSymbol(painter, envelope, QStringLiteral("envelope.fill"), systemFont(0.36 * s, QFont::DemiBold), Qt::white);
    const QRectF waveRect(rect.center().x() - 0.26 * s, rect.center().y() + 0.24 * s - 0.09 * s, 0.52 * s, 0.18 * s);
    QPen wave(QColor::fromRgbF(1, 1, 1, 0.92f), 0.055 * s, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(wave);
    painter.drawPath(tavixWavePath(waveRect));
    painter.restore();
}

TavixMailMark::TavixMailMark(double size, QWidget *parent) : QWidget(parent), m_size(size)
{
    setFixedSize(sizeHint());
}

QSize TavixMailMark::sizeHint() const
{
    // The tile starts 2 pixels down, which leaves 8 below it: the halo's shift of 4 plus its
    // widest ring of 4.
    return QSize(int(m_size) + 4, int(m_size) + 10);
}

void TavixMailMark::paintEvent(QPaintEvent *)
{
    // The tile's halo, gradient and symbol are drawn once per size and accent and copied after: the
    // mark sits in the sidebar's header, which every repaint of the window's left side redraws.
    const ThemePalette &palette = ViewEnvironment::palette(this);
    QPainter painter(this);
    // The accent is the one palette colour the drawing reads; another one used there would have to
    // join this key.
    const QString key = QStringLiteral("tavix-mark:%1:%2").arg(QString::number(m_size), QString::number(palette.accent.rgba(), 16));
    const QRectF area(QPointF(0, 0), QSizeF(size()));
    paintKept(painter, QPointF(0, 0), area, key, [this, &palette](QPainter &onto, QPointF at) {
        paintTavixMailMark(onto, QRectF(at + QPointF(2, 2), QSizeF(m_size, m_size)), palette);
    });
}

} // namespace tavix
