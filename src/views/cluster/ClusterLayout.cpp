#include "views/cluster/ClusterLayout.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace tavix::ClusterLayout {

double columnWidth(qsizetype accountCount, double availableWidth)
{
    const double k = double(std::min<qsizetype>(std::max<qsizetype>(accountCount, 1), maxVisibleColumns));
    const double shared = std::max(minSharedWidth, availableWidth - 2 * horizontalPadding - columnSpacing * (k - 1));
    return shared / k;
}

double columnHeight(double availableHeight)
{
    return std::max(minColumnHeight, availableHeight - heightMargin);
}

double focusListWidth(double availableWidth)
{
    const double oneColumn = std::max(minSharedWidth, availableWidth - 2 * horizontalPadding);
    return std::min(std::max(oneColumn * focusColumnFactor, focusMinWidth), focusMaxWidth);
}

void paintSoftShadow(QPainter &painter, const QRectF &rect, double cornerRadius, const QColor &colour,
                     double blurRadius, QPointF offset)
{
    if (colour.alpha() == 0 || blurRadius <= 0)
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // Each step adds a thin ring of the colour; together they fall off towards the outer edge.
    const int steps = std::max(3, int(std::ceil(blurRadius / 2)));
    QColor ring = colour;
    ring.setAlphaF(float(colour.alphaF() / steps));
    painter.setBrush(ring);
    const QRectF base = rect.translated(offset);
    // The card covers its own middle; painting only the band around it keeps a large card cheap.
    const double inner = cornerRadius + 1;
    const QRect outer = base.adjusted(-blurRadius - 1, -blurRadius - 1, blurRadius + 1, blurRadius + 1).toAlignedRect();
    const QRect hidden = rect.adjusted(inner, inner, -inner, -inner).toRect();
    painter.setClipRegion(hidden.isValid() ? QRegion(outer).subtracted(QRegion(hidden)) : QRegion(outer),
                          Qt::IntersectClip);
    for (int step = steps; step >= 1; --step) {
        const double grow = blurRadius * double(step) / steps - blurRadius / 2;
        painter.drawRoundedRect(base.adjusted(-grow, -grow, grow, grow), cornerRadius + std::max(0.0, grow),
                                cornerRadius + std::max(0.0, grow));
    }
    painter.restore();
}

} // namespace tavix::ClusterLayout
