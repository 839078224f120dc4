#pragma once

// The list of one inbox-cluster column: a scroll area whose own vertical scroll bar never shows,
// with a slim rail beside it. The rail's ball shows where the list stands; dragging the ball, or
// pressing or dragging anywhere on the track, scrolls the list. The rail follows every scroll,
// whatever made it, and every change of the list's length, one turn of the event loop later.

#include <QAbstractScrollArea>
#include <QPointer>
#include <QWidget>

class QVariantAnimation;

namespace tavix {

class ClusterScrollRail : public QWidget {
    Q_OBJECT
public:
    static constexpr double railWidth = 12;
    static constexpr double ballSize = 9;
    static constexpr double trackWidth = 2;
    static constexpr double verticalPadding = 4;
    static constexpr double idleOpacity = 0.42;

    explicit ClusterScrollRail(QAbstractScrollArea *scrollArea = nullptr, QWidget *parent = nullptr);

    // Observes another scroll area (or none); the earlier observation ends first.
    void setScrollArea(QAbstractScrollArea *scrollArea);
    QAbstractScrollArea *scrollArea() const { return m_area; }

    // Scroll position as a fraction of the scrollable range (0 at the top, 1 at the end), and
    // the visible part of the list, 0 to 1.
    double thumbFraction() const { return m_thumbFraction; }
    double thumbHeightFraction() const { return m_thumbHeightFraction; }
    bool isDragging() const { return m_dragging; }
    bool isHovered() const { return m_hovered; }
    bool isActive() const { return m_hovered || m_dragging; }
    // The rail's drawn opacity, which eases between 0.42 and 1 as it turns active or idle.
    double shownOpacity() const { return m_opacity; }

    // The track's geometry in the rail's coordinates.
    double trackHeight() const;
    double thumbHeight() const;
    // The ball's centre, in the rail's coordinates.
    QPointF ballCentre() const;

    // Reads the scroll area again now.
    void updateThumb();
    // Scrolls the area to a fraction of its range, clamped to 0…1.
    void scrollTo(double proportion);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    void bindScrollArea();
    void scheduleUpdate();
    void setHovered(bool hovered);
    void followActive();
    // The pointer's place on the track as a fraction of its height, clamped to 0…1.
    double trackProportion(double y) const;

    QPointer<QAbstractScrollArea> m_area;
    QList<QMetaObject::Connection> m_observation;
    double m_thumbFraction = 0;
    double m_thumbHeightFraction = 1;
    bool m_dragging = false;
    bool m_trackPressed = false;
    bool m_hovered = false;
    double m_dragStartFraction = 0;
    double m_dragStartY = 0;
    bool m_updateQueued = false;
    double m_opacity = idleOpacity;
    QVariantAnimation *m_fade;
};

// The scroll area and its rail side by side, 4 points apart, centred vertically. The list keeps
// the scroll area as its child; its vertical scroll bar is switched off for good.
class ClusterScrollList : public QWidget {
    Q_OBJECT
public:
    explicit ClusterScrollList(QAbstractScrollArea *content, QWidget *parent = nullptr);

    QAbstractScrollArea *content() const { return m_content; }
    ClusterScrollRail *rail() const { return m_rail; }

private:
    QAbstractScrollArea *m_content;
    ClusterScrollRail *m_rail;
};

} // namespace tavix
