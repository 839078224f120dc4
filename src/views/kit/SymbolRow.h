#pragma once

// The two-line list row that several sheets and panes draw: a symbol centred in a column of its
// own, then a title line over an optional second line, each cut to the width that is left. It is
// painted rather than built from labels, so a list of thousands of rows costs only what shows.

#include <QColor>
#include <QFont>
#include <QRectF>
#include <QString>

class QPainter;

namespace tavix {

struct SymbolRowLook {
    double symbolPoints = 14;
    double symbolColumn = 22;
    double gap = 12;      // between the symbol's column and the texts
    double lineGap = 1;   // between the title and the second line
    QFont titleFont{};
    QFont subtitleFont{};
    QColor symbolColour{};
    QColor titleColour{};
    QColor subtitleColour{};
};

// The height of the row's content: the title line, and the second line when there is one.
double symbolRowContentHeight(const SymbolRowLook &look, bool hasSubtitle);

// Draws the row's content into `content` (padding already taken off), the texts centred
// vertically as a block; an empty `subtitle` draws the title alone.
void paintSymbolRow(QPainter &painter, const QRectF &content, const SymbolRowLook &look, const QString &symbol,
                    const QString &title, const QString &subtitle);

} // namespace tavix
