#include "app/OverlayPaneArrowScrollHandler.h"

#include "app/MailListKeyRouter.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QKeyEvent>
#include <QScrollBar>
#include <QWidget>

namespace tavix {

OverlayPaneArrowScrollHandler::OverlayPaneArrowScrollHandler(QWidget *host) : QObject(host), m_host(host)
{
    qApp->installEventFilter(this);
}

OverlayPaneArrowScrollHandler::~OverlayPaneArrowScrollHandler()
{
    qApp->removeEventFilter(this);
}

QAbstractScrollArea *OverlayPaneArrowScrollHandler::scrollTarget(QWidget *window, QWidget *focus)
{
    for (QWidget *w = focus; w && w != window->parentWidget(); w = w->parentWidget()) {
        if (auto *area = qobject_cast<QAbstractScrollArea *>(w); area && area->isVisible())
            return area;
    }
    QAbstractScrollArea *largest = nullptr;
    qint64 largestArea = -1;
    // Depth first, a widget before its children; a later one of equal size wins.
    for (QAbstractScrollArea *area : window->findChildren<QAbstractScrollArea *>()) {
        if (!area->isVisible() || area->window() != window)
            continue;
        const qint64 size = qint64(area->width()) * area->height();
        if (size >= largestArea) {
            largest = area;
            largestArea = size;
        }
    }
    return largest;
}

bool OverlayPaneArrowScrollHandler::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress || !m_host)
        return false;
    auto *key = static_cast<QKeyEvent *>(event);
    if (key->key() != Qt::Key_Up && key->key() != Qt::Key_Down)
        return false;
    if (MailListKeyRouter::hasSignificantModifiers(key->modifiers()) || MailListKeyRouter::isMenuTracking())
        return false;
    QWidget *window = m_host->window();
    auto *target = qobject_cast<QWidget *>(watched);
    if (!target || target->window() != window || !window->isActiveWindow())
        return false;
    QWidget *focus = QApplication::focusWidget();
    if (MailListKeyRouter::isTyping(focus))
        return false;
    QAbstractScrollArea *area = scrollTarget(window, focus ? focus : target);
    if (!area)
        return false;
    area->verticalScrollBar()->triggerAction(key->key() == Qt::Key_Down ? QAbstractSlider::SliderSingleStepAdd
                                                                        : QAbstractSlider::SliderSingleStepSub);
    return true;
}

} // namespace tavix
