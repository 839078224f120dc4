#pragma once

// Icons are named by symbol ("star.fill", "paperclip", "chevron.down" ...). Each name has a vector
// icon: the desktop theme's own where a freedesktop name fits and the theme has it, else one of the
// icons bundled with the application. An icon is drawn as a silhouette in the colour the caller
// gives, at the caller's size and sharp at the screen's pixel ratio.

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QPixmap>
#include <QRectF>
#include <QString>
#include <QStringList>

class QLabel;
class QPainter;
class QWidget;

namespace tavix {

// Every symbol name that has an icon, in no particular order.
QStringList symbolNames();
bool hasSymbolIcon(const QString &symbol);

// The icon of a symbol tinted with one colour; a disabled control draws it faded. Unknown names
// give an empty icon.
QIcon symbolIcon(const QString &symbol, const QColor &colour);
// A square pixmap `side` device-independent pixels wide, for a screen of the given pixel ratio.
QPixmap symbolPixmap(const QString &symbol, double side, const QColor &colour, double devicePixelRatio = 1.0);
// Shows the symbol's icon on a label, `side` points square, at the label's pixel ratio.
void setSymbolPixmap(QLabel *label, const QString &symbol, double side, const QColor &colour);
// A label showing the symbol's icon as large as text of `points` would be.
QLabel *symbolLabel(const QString &symbol, double points, const QColor &colour, QWidget *parent);

// The side of the icon drawn beside or instead of text in `font`.
double symbolSide(const QFont &font);
// Draws the icon as large as text in `font`, centred in `rect` (never larger than it).
void paintSymbol(QPainter &painter, const QRectF &rect, const QString &symbol, const QFont &font, const QColor &colour);
// Draws the icon filling the largest square centred in `rect`.
void paintSymbolIcon(QPainter &painter, const QRectF &rect, const QString &symbol, const QColor &colour);
// An icon followed by text, laid out as one line: its width, and drawing it aligned in `rect`.
// An empty symbol draws the text alone; an empty text, the icon alone.
double symbolTextWidth(const QString &symbol, const QString &text, const QFont &font);
void paintSymbolText(QPainter &painter, const QRectF &rect, const QString &symbol, const QString &text,
                     const QFont &font, const QColor &colour, Qt::Alignment alignment = Qt::AlignCenter);

// A one-character stand-in for places that can only hold plain text; empty where there is none.
QString symbolGlyph(const QString &symbol);

} // namespace tavix
