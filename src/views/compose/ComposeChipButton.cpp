/*
 * Draws a rounded tile button whose look follows two animated values, one for hover and one for
 * press, each moving between 0 and 1. Mouse events and the button's own pressed and released
 * signals set the targets through animateTo, every animation step asks for a repaint, and
 * paintEvent blends colours, line width and scale from the current values. The same rounded shape
 * serves for drawing and for deciding which clicks count.
 */
#include "views/compose/ComposeChipButton.h"

#include "views/kit/SymbolGlyph.h"
#include "views/kit/ViewEnvironment.h"

#include <QPainter>
#include <QPainterPath>

namespace tavix {

namespace {

constexpr double cornerRadius = 11;
constexpr int hoverMs = 100;
constexpr int pressMs = 80;

double mix(double from, double to, double progress)
{
    return from + (to - from) * progress;
}

QPainterPath tilePath(const QRectF &rect)
{
    QPainterPath path;
    path.addRoundedRect(rect, cornerRadius, cornerRadius);
    return path;
}

} // namespace

ComposeChipButton::ComposeChipButton(const QString &symbolName, QWidget *parent)
    : QToolButton(parent), m_symbolName(symbolName)
{
    setAutoRaise(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setPopupMode(QToolButton::InstantPopup);
    setAttribute(Qt::WA_Hover);
    setFixedSize(tileWidth, tileHeight);
    setFont(systemFont(22, QFont::DemiBold));
    // Both animations begin with 0 at each end, so the button paints at rest until the first event
    // gives them a target.
    for (QVariantAnimation *animation : {&m_hover, &m_press}) {
        animation->setStartValue(0.0);
        animation->setEndValue(0.0);
        animation->setEasingCurve(QEasingCurve::OutCubic);
        connect(animation, &QVariantAnimation::valueChanged, this, [this] { update(); });
    }
    m_hover.setDuration(hoverMs);
    m_press.setDuration(pressMs);
    connect(this, &QAbstractButton::pressed, this, [this] { animateTo(m_press, 1.0); });
    connect(this, &QAbstractButton::released, this, [this] { animateTo(m_press, 0.0); });
}

void ComposeChipButton::setSymbolName(const QString &symbolName)
{
    m_symbolName = symbolName;
    update();
}

QSize ComposeChipButton::sizeHint() const
{
    return {tileWidth, tileHeight};
}

// Restarts from the value reached so far, so a change of direction midway does not jump: leaving
// at hover 0.6 runs from 0.6 down to 0.
void ComposeChipButton::animateTo(QVariantAnimation &animation, double target)
{
    const double now = animation.currentValue().toDouble();
    animation.stop();
    animation.setStartValue(now);
    animation.setEndValue(target);
    animation.start();
}

void ComposeChipButton::enterEvent(QEnterEvent *event)
{
    animateTo(m_hover, 1.0);
    QToolButton::enterEvent(event);
}

void ComposeChipButton::leaveEvent(QEvent *event)
{
    animateTo(m_hover, 0.0);
    QToolButton::leaveEvent(event);
}

// Clicks in the cut-off corners outside the rounded shape do not press the button, although they
// lie within its rectangle.
bool ComposeChipButton::hitButton(const QPoint &pos) const
{
    return tilePath(QRectF(rect())).contains(QPointF(pos));
}

void ComposeChipButton::paintEvent(QPaintEvent *)
{
    const ThemePalette &palette = ViewEnvironment::palette(this);
    const double pressed = pressProgress();
    const double hovered = hoverProgress();
    // Hover is blended first and press last, so a full press gives 0.42 whether or not the pointer
    // hovers. With full hover and half press the fill is 0.26 + (0.42 - 0.26) * 0.5 = 0.34.
    const double fill = mix(mix(0.16, 0.26, hovered), 0.42, pressed);
    const double stroke = mix(mix(0.5, 0.85, hovered), 1.0, pressed);
    const double lineWidth = mix(1.0, 1.5, pressed);
    const double scale = mix(mix(1.0, 1.04, hovered), 0.93, pressed);
    const double opacity = isEnabled() ? 1.0 : 0.45;

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(opacity);
    const QPointF centre = QRectF(rect()).center();
    // Moving the origin to the centre and back makes the tile grow and shrink about its middle
    // instead of its top left corner.
    painter.translate(centre);
    painter.scale(scale, scale);
    painter.translate(-centre);

    // Inset by half the widest line and the growth on hover, so neither is clipped at the edges.
    const QRectF tile = QRectF(rect()).adjusted(2, 2, -2, -2);
    const QPainterPath path = tilePath(tile);
    painter.fillPath(path, withOpacity(palette.accent, fill));
    painter.setPen(QPen(withOpacity(palette.accent, stroke), lineWidth));
    painter.drawPath(path);
    paintSymbol(painter, tile, m_symbolName, font(), palette.accent);
}

} // namespace tavix
