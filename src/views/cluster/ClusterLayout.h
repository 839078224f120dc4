#pragma once

// The measures of the inbox cluster: how wide and tall the account columns are in the grid and
// beside the focus reader, and the soft shadows its cards cast.

#include <QColor>
#include <QRectF>

class QPainter;

namespace tavix::ClusterLayout {

inline constexpr int maxVisibleColumns = 5;
inline constexpr double horizontalPadding = 24; // left and right of the column row, each
inline constexpr double columnSpacing = 12;
inline constexpr double bottomPadding = 20;
inline constexpr double minSharedWidth = 240;
inline constexpr double heightMargin = 20;
inline constexpr double minColumnHeight = 220;
inline constexpr double focusColumnFactor = 0.92;
inline constexpr double focusMinWidth = 300;
inline constexpr double focusMaxWidth = 420;
inline constexpr double focusReaderSpacing = 14;
inline constexpr double backdropOpacity = 0.72;

// The width of each column of the grid for `accountCount` accounts in an area `availableWidth`
// wide. The floor applies to the width the columns share, so each can be narrower than it; six
// accounts and more take the five-column width and scroll.
double columnWidth(qsizetype accountCount, double availableWidth);
double columnHeight(double availableHeight);
// The column beside the focus reader.
double focusListWidth(double availableWidth);

// A soft shadow under a rounded rectangle, as a few widening, fading outlines.
void paintSoftShadow(QPainter &painter, const QRectF &rect, double cornerRadius, const QColor &colour,
                     double blurRadius, QPointF offset);

} // namespace tavix::ClusterLayout
