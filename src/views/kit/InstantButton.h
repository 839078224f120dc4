#pragma once

// Buttons that act when the mouse goes down, not when it comes up. A second press within 0.04 s
// of the last accepted one is taken for the same press and runs nothing.

#include <QAbstractButton>

#include <functional>

namespace tavix {

struct InstantClickStamp {
    static constexpr double repeatWindow = 0.04;
    double beganAt = -1;
    // True when a press at `now` (seconds of uptime) runs; it then becomes the last press.
    bool accept(double now);
};

// A button whose action runs on mouse-down. Right-clicks are left to the button's own context
// menu or its row's; a strip along the right edge can let clicks fall through to the parent.
class InstantButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit InstantButton(QWidget *parent = nullptr);

    void setTrailingPassThrough(int width) { m_trailingPassThrough = width; }
    // The action; run by presses and by keyboard or assistive activation alike.
    void setAction(std::function<void()> action) { m_action = std::move(action); }
    // Runs the press step as a mouse-down does.
    void press();

    // The uptime source of every instant button; tests put a virtual one in.
    static std::function<double()> &uptime();

Q_SIGNALS:
    void pressedInstantly();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    bool hitButton(const QPoint &pos) const override;

private:
    InstantClickStamp m_stamp;
    int m_trailingPassThrough = 0;
    std::function<void()> m_action;
};

} // namespace tavix
