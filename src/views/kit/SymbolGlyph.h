#pragma once

// Icons are named by symbol; on this desktop each is drawn as one text glyph.

#include <QColor>
#include <QFont>
#include <QRectF>
#include <QString>

class QPainter;

namespace tavix {

// The glyph a symbol name is drawn as; unknown names get a plain dot.
QString symbolGlyph(const QString &symbol);
void paintSymbol(QPainter &painter, const QRectF &rect, const QString &symbol, const QFont &font, const QColor &colour);

} // namespace tavix
