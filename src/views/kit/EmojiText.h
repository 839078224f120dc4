#pragma once

// Text that mixes emoji with letters: every emoji cluster is drawn in the colour emoji font, the
// rest in the requested system font and colour, so a subject keeps its colour glyphs while its
// letters take the row's weight. Pure functions over the text; main thread for drawing only.

#include <QColor>
#include <QFont>
#include <QList>
#include <QRectF>
#include <QString>

#include <optional>

class QPainter;

namespace tavix {

// One stretch of a styled text; a run without a colour draws the emoji in its own colours.
struct EmojiTextRun {
    QString text;
    QFont font;
    std::optional<QColor> colour;
};

namespace EmojiText {

bool containsEmoji(QStringView text);
// Text without emoji is one run, so the common case costs one scan.
QList<EmojiTextRun> preserving(const QString &text, double size, int weight, const QColor &colour);
// Draws the runs on one line from the left of `rect`, cut with an ellipsis where they would pass its
// right edge. Returns the width drawn.
double drawLine(QPainter &painter, const QRectF &rect, const QList<EmojiTextRun> &runs);
// The width the runs take on one line.
double lineWidth(const QList<EmojiTextRun> &runs);

} // namespace EmojiText

} // namespace tavix
