/*
 * Draws a slim rail beside a scroll area and lets the pointer scroll the area through it. The
 * area's own vertical bar stays the one source of position: it is hidden, but updateThumb reads
 * its range, page step and value, and scrollTo sets its value. The bar's signals go through
 * scheduleUpdate, which folds several into one delayed reading, while pointer input reads back at
 * once. Hover and drag together decide whether the rail is active, and followActive then eases the
 * opacity that paintEvent applies to the whole drawing.
 */
#include "views/kit/ClusterScrollList.h"

#include "views/kit/ViewEnvironment.h"

#include <QAbstractScrollArea>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace tavix {

namespace {

double clamp01(double value)
{
    return std::clamp(value, 0.0, 1.0);
}

} // namespace

ClusterScrollRail::ClusterScrollRail(QAbstractScrollArea *scrollArea, QWidget *parent)
    : QWidget(parent), m_fade(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("clusterScrollRail"));
    setFixedWidth(int(railWidth));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    setMouseTracking(true);
    m_fade->setDuration(150);
    m_fade->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_opacity = value.toDouble();
        update();
    });
    // Interpolation can stop a rounding short of the end; the rail rests exactly there.
    connect(m_fade, &QVariantAnimation::finished, this, [this] {
        m_opacity = m_fade->endValue().toDouble();
        update();
    });
    setScrollArea(scrollArea);
}

QSize ClusterScrollRail::sizeHint() const
{
    return {int(railWidth), 60};
}

void ClusterScrollRail::setScrollArea(QAbstractScrollArea *scrollArea)
{
    // The same area is skipped only while it is observed; the constructor's first call with a null
    // area still has to reach bindScrollArea.
    if (scrollArea == m_area && !m_observation.isEmpty())
        return;
    m_area = scrollArea;
    bindScrollArea();
}

// The old observation ends before the new one starts, so a rail moved to another list never
// answers the one it left.
void ClusterScrollRail::bindScrollArea()
{
    for (const QMetaObject::Connection &connection : std::as_const(m_observation))
        disconnect(connection);
    m_observation.clear();
    if (!m_area) {
        m_thumbFraction = 0;
        m_thumbHeightFraction = 1;
        update();
        return;
    }
    QScrollBar *bar = m_area->verticalScrollBar();
    m_observation.append(connect(bar, &QScrollBar::valueChanged, this, &ClusterScrollRail::scheduleUpdate));
    m_observation.append(connect(bar, &QScrollBar::rangeChanged, this, &ClusterScrollRail::scheduleUpdate));
    // Qt clears a QPointer before the destroyed signal goes out, so m_area is already null here
    // and the call takes the branch above.
    m_observation.append(connect(m_area, &QObject::destroyed, this, [this] { bindScrollArea(); }));
    updateThumb();
}

// A scroll or a change of length is read a turn later, once the list has finished laying out.
void ClusterScrollRail::scheduleUpdate()
{
    if (m_updateQueued)
        return;
    m_updateQueued = true;
    QTimer::singleShot(0, this, [this] {
        m_updateQueued = false;
        updateThumb();
    });
}

void ClusterScrollRail::updateThumb()
{
    if (!m_area)
        return;
    const QScrollBar *bar = m_area->verticalScrollBar();
    const double visible = bar->pageStep();
    const double maxScroll = std::max(0, bar->maximum() - bar->minimum());
    double document = visible + maxScroll;
    if (document <= 1)
        document = 1;
    // A page step of 400 and a range of 0 to 1200 make a document of 1600, so the visible part is
    // 0.25; at value 300 the position is 300 / 1200 = 0.25 too. A list with nothing to scroll
    // stands at 0, with no division by zero.
    const double heightFraction = visible <= 0 ? 1.0 : std::min(1.0, visible / document);
    const double fraction = maxScroll > 0 ? clamp01(double(bar->value() - bar->minimum()) / maxScroll) : 0.0;
    if (heightFraction == m_thumbHeightFraction && fraction == m_thumbFraction)
        return;
    m_thumbHeightFraction = heightFraction;
    m_thumbFraction = fraction;
    update();
}

void ClusterScrollRail::scrollTo(double proportion)
{
    if (!m_area)
        return;
    QScrollBar *bar = m_area->verticalScrollBar();
    const int maxScroll = std::max(0, bar->maximum() - bar->minimum());
    // The bar takes whole numbers, so the result is rounded to the nearest. Reading back at once
    // keeps the ball from lagging a turn behind the pointer.
    bar->setValue(bar->minimum() + int(std::lround(clamp01(proportion) * maxScroll)));
    updateThumb();
}

double ClusterScrollRail::trackHeight() const
{
    return std::max(1.0, height() - 2 * verticalPadding);
}

double ClusterScrollRail::thumbHeight() const
{
    // The thumb itself is not painted; its height sets how far the ball can travel. The floor of
    // 17 points holds in a very long list, where the fraction alone would come close to 0.
    return std::max(m_thumbHeightFraction * trackHeight(), ballSize + 8);
}

QPointF ClusterScrollRail::ballCentre() const
{
    const double travel = std::max(0.0, trackHeight() - thumbHeight());
    // In a rail 100 high the track is 92; with a visible part of 0.25 the thumb is 23 and the
    // travel 69, so the centre runs from 15.5 at the top to 84.5 at the end.
    return {railWidth * 0.5, verticalPadding + thumbHeight() * 0.5 + travel * m_thumbFraction};
}

double ClusterScrollRail::trackProportion(double y) const
{
    return clamp01((y - verticalPadding) / trackHeight());
}

void ClusterScrollRail::paintEvent(QPaintEvent *)
{
    const ThemePalette &palette = ViewEnvironment::palette(this);
    const bool active = isActive();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(m_opacity);
    painter.setPen(Qt::NoPen);

    const double h = trackHeight();
    painter.setBrush(withOpacity(palette.border, active ? 0.22 : 0.12));
    painter.drawRoundedRect(QRectF((railWidth - trackWidth) / 2, verticalPadding, trackWidth, h), trackWidth / 2,
                            trackWidth / 2);

    const QPointF centre = ballCentre();
    const double scale = m_dragging ? 1.12 : 1.0;
    const double radius = ballSize / 2 * scale;
    // The shadow: a few widening rings that fade out, one point below the ball.
    const double shadowRadius = active ? 4 : 2;
    const QColor shadow = withOpacity(palette.accent, active ? 0.28 : 0.12);
    for (int ring = int(shadowRadius); ring >= 1; --ring) {
        QColor c = shadow;
        // The rings are filled discs that overlap, so the colour builds up towards the ball. An
        // active rail draws 4, each with a fifth of the shadow's alpha; an idle one draws 2, each
        // with a third.
        c.setAlphaF(float(shadow.alphaF() / (shadowRadius + 1)));
        painter.setBrush(c);
        painter.drawEllipse(centre + QPointF(0, 1), radius + ring, radius + ring);
    }
    QLinearGradient fill(centre.x(), centre.y() - radius, centre.x(), centre.y() + radius);
    fill.setColorAt(0, withOpacity(palette.accent, active ? 0.92 : 0.62));
    fill.setColorAt(1, withOpacity(palette.accent, active ? 0.72 : 0.48));
    painter.setBrush(fill);
    painter.setPen(QPen(withOpacity(QColor(Qt::white), active ? 0.55 : 0.35), 0.75 * scale));
    painter.drawEllipse(centre, radius, radius);
}

void ClusterScrollRail::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    event->accept();
    const QPointF pos = event->position();
    const QPointF centre = ballCentre();
    // The ball is caught within 4.5 + 1.5 = 6 points of its centre each way, a square slightly
    // larger than the ball.
    const bool onBall = std::abs(pos.x() - centre.x()) <= ballSize / 2 + 1.5
        && std::abs(pos.y() - centre.y()) <= ballSize / 2 + 1.5;
    if (onBall) {
        // A press on the ball starts a drag of the ball and never counts as a press of the track.
        m_dragging = true;
        m_dragStartFraction = m_thumbFraction;
        m_dragStartY = pos.y();
        followActive();
        update();
        return;
    }
    m_trackPressed = true;
    scrollTo(trackProportion(pos.y()));
}

void ClusterScrollRail::mouseMoveEvent(QMouseEvent *event)
{
    const double y = event->position().y();
    if (m_dragging) {
        // The drag is measured from where it began, so a press off the ball's centre does not make
        // it jump. With 69 points of travel, moving 34.5 down adds 0.5; the floor of 1 avoids
        // dividing by zero when the thumb fills the track.
        const double travel = std::max(1.0, trackHeight() - thumbHeight());
        scrollTo(m_dragStartFraction + (y - m_dragStartY) / travel);
        return;
    }
    // The button is tested as well as the flag, so a release that never reached the rail does not
    // leave the list following the pointer.
    if (m_trackPressed && event->buttons().testFlag(Qt::LeftButton))
        scrollTo(trackProportion(y));
}

void ClusterScrollRail::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    m_trackPressed = false;
    if (m_dragging) {
        m_dragging = false;
        // The rail goes idle here only if the pointer has left it too.
        followActive();
        update();
    }
}

void ClusterScrollRail::enterEvent(QEnterEvent *event)
{
    QWidget::enterEvent(event);
    setHovered(true);
}

void ClusterScrollRail::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    setHovered(false);
}

void ClusterScrollRail::setHovered(bool hovered)
{
    if (hovered == m_hovered)
        return;
    m_hovered = hovered;
    followActive();
    update();
}

void ClusterScrollRail::followActive()
{
    const double target = isActive() ? 1.0 : idleOpacity;
    if (m_fade->state() == QAbstractAnimation::Running && m_fade->endValue().toDouble() == target)
        return;
    m_fade->stop();
    if (m_opacity == target)
        return;
    // A fade turned round midway starts from the opacity shown now: leaving at 0.7 eases from 0.7
    // to 0.42 with no jump.
    m_fade->setStartValue(m_opacity);
    m_fade->setEndValue(target);
    m_fade->start();
}

ClusterScrollList::ClusterScrollList(QAbstractScrollArea *content, QWidget *parent)
    : QWidget(parent), m_content(content)
{
    // Hidden for good, also where the desktop asks for scroll bars that always show.
    m_content->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_content->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    m_content->setParent(this);
    row->addWidget(m_content, 1);
    // A hidden bar still keeps its range and value, which is what this rail reads and sets.
    m_rail = new ClusterScrollRail(m_content, this);
    row->addWidget(m_rail);
}

} // namespace tavix
