#pragma once

// The review panel's place over the reading pane: a column along the host's trailing edge that
// is there only while the shared review controller says the panel is open, sliding in from that
// edge with a fade and out the same way.

#include <QPointer>
#include <QWidget>

class QGraphicsOpacityEffect;
class QParallelAnimationGroup;

namespace tavix {

class TarnBotController;

class TarnBotReadingOverlay : public QWidget {
    Q_OBJECT
public:
    static constexpr int panelWidth = 360;
    static constexpr int animationMs = 200;

    // Lays itself over `host`'s trailing edge and follows `controller`.
    TarnBotReadingOverlay(TarnBotController &controller, QWidget *host);

    // Where the column rests while open, in the host's coordinates.
    QRect openGeometry() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void follow(bool presented);
    QRect closedGeometry() const;

    QPointer<QWidget> m_host;
    QGraphicsOpacityEffect *m_opacity = nullptr;
    QParallelAnimationGroup *m_animation = nullptr;
    bool m_presented = false;
};

} // namespace tavix
