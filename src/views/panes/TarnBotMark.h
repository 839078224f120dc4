#pragma once

// The mark of the inbox review and the bot features: a small dark rounded tile with a white
// four-pointed spark and a blue rim. It throbs while a review runs (`blinking`), glows and wears a
// ring of spinning rays when the last review found something (`lit`), and glows steadily while
// its panel is open (`presented`). It draws itself only; clicks pass through it.
//
// The throb and the rays are redraws on a timer that runs only while something moves (blinking or
// lit): an idle mark costs no wake-ups.

#include <QColor>
#include <QPainterPath>
#include <QTimer>
#include <QWidget>

class QVariantAnimation;

namespace tavix {

class TarnBotMark : public QWidget {
    Q_OBJECT
public:
    // The mark's own colours: its look does not follow the theme.
    static inline const QColor tavixBlue = QColor::fromRgbF(0.22f, 0.55f, 0.92f);
    static inline const QColor slateTop = QColor::fromRgbF(0.16f, 0.20f, 0.26f);
    static inline const QColor slateBot = QColor::fromRgbF(0.07f, 0.09f, 0.13f);
    // Redraw intervals: 20 frames a second for the throb, 24 while the rays turn.
    static constexpr int throbIntervalMs = 50;
    static constexpr int raysIntervalMs = 42;
    static constexpr int glowAnimationMs = 280;
    static constexpr double raysTurnSeconds = 6;

    explicit TarnBotMark(double size, QWidget *parent = nullptr);

    double markSize() const { return m_size; }
    bool blinking() const { return m_blinking; }
    bool lit() const { return m_lit; }
    bool presented() const { return m_presented; }
    void setBlinking(bool blinking);
    void setLit(bool lit);
    void setPresented(bool presented);
    void setState(bool blinking, bool lit, bool presented);

    // The redraw timer; running only while the mark throbs or its rays turn.
    const QTimer &frameTimer() const { return m_frames; }

    // The rim's and the spark's opacities at time `t` (seconds since 2001-01-01 UTC), once the
    // glow has settled.
    double rimOpacity(double t) const;
    double sparkOpacity(double t) const;

    // The four-pointed spark inside `rect`: long points up, right, down and left at half the
    // smaller side from the centre, inner corners on the diagonals at 0.28 of that.
    static QPainterPath sparkPath(const QRectF &rect);

    // Tests and screenshots: draw every frame at this time instead of the clock's.
    void setFrameTimeForTests(std::optional<double> t);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void follow(bool animate);
    double frameTime() const;
    void paintRays(QPainter &painter, QPointF centre, double t) const;
    void paintTile(QPainter &painter, QPointF centre, double rim, double spark) const;

    double m_size;
    bool m_blinking = false;
    bool m_lit = false;
    bool m_presented = false;
    // 0 to 1: how far the steady glow (lit or presented) and the rays have come in.
    double m_glow = 0;
    double m_rays = 0;
    QVariantAnimation *m_glowAnimation;
    QVariantAnimation *m_raysAnimation;
    QTimer m_frames;
    std::optional<double> m_fixedTime;
};

} // namespace tavix
