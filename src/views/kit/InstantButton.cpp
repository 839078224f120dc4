#include "views/kit/InstantButton.h"

#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

namespace tavix {

bool InstantClickStamp::accept(double now)
{
    if (now - beganAt < repeatWindow)
        return false;
    beganAt = now;
    return true;
}

InstantButton::InstantButton(QWidget *parent) : QAbstractButton(parent)
{
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::ArrowCursor);
}

std::function<double()> &InstantButton::uptime()
{
    static std::function<double()> source = [] {
        static QElapsedTimer timer = [] {
            QElapsedTimer t;
            t.start();
            return t;
        }();
        return double(timer.nsecsElapsed()) / 1e9;
    };
    return source;
}

void InstantButton::press()
{
    if (!isEnabled())
        return;
    if (!m_stamp.accept(uptime()()))
        return;
    Q_EMIT pressedInstantly();
    if (m_action)
        m_action();
}

bool InstantButton::hitButton(const QPoint &pos) const
{
    if (!rect().contains(pos))
        return false;
    return !(m_trailingPassThrough > 0 && pos.x() > width() - m_trailingPassThrough);
}

void InstantButton::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !hitButton(event->position().toPoint())) {
        // Right-clicks and the pass-through strip belong to what lies beneath.
        event->ignore();
        return;
    }
    // Consumed even when disabled, so the press never reaches the views beneath.
    event->accept();
    press();
}

void InstantButton::mouseReleaseEvent(QMouseEvent *event)
{
    event->setAccepted(event->button() == Qt::LeftButton);
}

void InstantButton::mouseMoveEvent(QMouseEvent *event)
{
    // A press that turns into a drag is the row's to start; the button keeps nothing.
    event->ignore();
}

void InstantButton::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        press();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void InstantButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.drawText(rect(), Qt::AlignCenter, text());
}

} // namespace tavix
