/*
 * Draws a capsule with an arrow and a short title over a soft shadow, and leaves clicks to
 * InstantButton, which receives the action. sizeHint() and paintEvent() work out the same fonts,
 * gap and shadow margin independently, so a change to one has to be made in the other or the
 * content no longer fits the capsule.
 */
#include "views/reading/ScrollToTopButton.h"

#include "theme/ThemePalette.h"
#include "views/kit/SymbolGlyph.h"
#include "views/kit/ViewEnvironment.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

namespace tavix {

namespace {

constexpr int horizontalPadding = 14;
constexpr int verticalPadding = 9;
constexpr int glyphGap = 6;
// Room around the capsule for its shadow, which falls 3 points down with an 8-point blur.
constexpr int shadowMargin = 8;

} // namespace

ScrollToTopButton::ScrollToTopButton(std::function<void()> action, QWidget *parent) : InstantButton(parent)
{
    setText(QStringLiteral("Top"));
    setToolTip(QStringLiteral("Back to top of email"));
    setAccessibleName(QStringLiteral("Scroll to top of email"));
    setAction(std::move(action));
    setCursor(Qt::PointingHandCursor);
}

// The shadow margin is added on every side, so the widget is 16 wider and higher than the capsule
// it shows.
QSize ScrollToTopButton::sizeHint() const
{
    const QFontMetrics glyph(systemFont(12, QFont::Bold));
    const QFontMetrics title(systemFont(13, QFont::DemiBold));
    const int width = int(symbolSide(systemFont(12, QFont::Bold))) + glyphGap +
                      title.horizontalAdvance(text()) + 2 * horizontalPadding;
    const int height = std::max(glyph.height(), title.height()) + 2 * verticalPadding;
    return QSize(width + 2 * shadowMargin, height + 2 * shadowMargin);
}

void ScrollToTopButton::paintEvent(QPaintEvent *)
{
    const ThemePalette &palette = ViewEnvironment::palette(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Shifts the capsule up by 3, leaving 5 above and 11 below for the shadow's drop. In a widget
    // 50 high it runs from 5 to 39, still 50 - 16 = 34 high.
    const QRectF capsule = QRectF(rect()).adjusted(shadowMargin, shadowMargin - 3, -shadowMargin, -shadowMargin - 3);
    const double radius = capsule.height() / 2;

    // A soft shadow from a few widening, fading outlines.
    painter.setPen(Qt::NoPen);
    // The steps 8, 6, 4 and 2 grow the shape by 4, 3, 2 and 1 on each side. Each layer has the
    // same faint alpha, int(71.4 / 8) = 8; the shadow darkens towards the capsule because more
    // layers overlap there.
    for (int step = shadowMargin; step > 0; step -= 2) {
        painter.setBrush(QColor(0, 0, 0, int(255 * 0.28 / shadowMargin)));
        const QRectF blur = capsule.translated(0, 3).adjusted(-step / 2.0, -step / 2.0, step / 2.0, step / 2.0);
        painter.drawRoundedRect(blur, blur.height() / 2, blur.height() / 2);
    }
    painter.setBrush(palette.accentFill);
    painter.setPen(QPen(withOpacity(Qt::white, 0.18), 1));
    painter.drawRoundedRect(capsule, radius, radius);

    const QFont glyphFont = systemFont(12, QFont::Bold);
    const QFont titleFont = systemFont(13, QFont::DemiBold);
    const int glyphWidth = int(symbolSide(glyphFont));
    const int titleWidth = QFontMetrics(titleFont).horizontalAdvance(text());
    // Centres arrow, gap and title as one run: with widths 14, 6 and 26 it starts 23 left of the
    // middle.
    double x = capsule.center().x() - (glyphWidth + glyphGap + titleWidth) / 2.0;
    paintSymbol(painter, QRectF(x, capsule.top(), glyphWidth, capsule.height()), QStringLiteral("arrow.up"), glyphFont,
                Qt::white);
    x += glyphWidth + glyphGap;
    painter.setPen(Qt::white);
    painter.setFont(titleFont);
    painter.drawText(QRectF(x, capsule.top(), titleWidth, capsule.height()), Qt::AlignCenter, text());
}

} // namespace tavix
