#include "app/WindowFramePolicy.h"

#include <algorithm>
#include <cmath>

namespace tavix::WindowFramePolicy {

namespace {

double area(const QRectF &rect)
{
    return rect.isEmpty() ? 0 : rect.width() * rect.height();
}

} // namespace

QRectF comfortableFrame(const QRectF &visible)
{
    const double width = std::max(std::min(visible.width() - 40, 1200.0), smallestGoodWidth);
    const double height = std::max(std::min(visible.height() - 40, 820.0), smallestGoodHeight);
    return QRectF(visible.left() + (visible.width() - width) * 0.5, visible.top() + (visible.height() - height) * 0.5,
                  width, height);
}

bool isWildlyOversized(const QRectF &frame, const QRectF &visible)
{
    return frame.height() > visible.height() + 480 || frame.height() > visible.height() * 1.35
        || frame.width() > visible.width() + 480 || frame.width() > visible.width() * 1.35;
}

QRectF fitted(const QRectF &rect, const QRectF &within)
{
    QRectF r = rect;
    if (r.width() > within.width())
        r.setWidth(within.width());
    // Only the bottom edge comes up: the title bar stays where the user put it.
    if (r.height() > within.height())
        r.setHeight(within.height());
    if (r.right() > within.right())
        r.moveLeft(r.left() - (r.right() - within.right()));
    if (r.left() < within.left())
        r.moveLeft(within.left());
    if (r.top() < within.top())
        r.moveTop(within.top());
    if (r.bottom() > within.bottom())
        r.moveTop(within.bottom() - r.height());
    if (r.width() > within.width())
        r.setWidth(within.width());
    if (r.height() > within.height())
        r.setHeight(within.height());
    return r;
}

bool approxEqual(const QRectF &a, const QRectF &b, double epsilon)
{
    return std::abs(a.x() - b.x()) <= epsilon && std::abs(a.y() - b.y()) <= epsilon
        && std::abs(a.width() - b.width()) <= epsilon && std::abs(a.height() - b.height()) <= epsilon;
}

std::optional<QRectF> correctedFrame(const QRectF &current, const QRectF &visible, const std::optional<QRectF> &saved,
                                     bool isFullScreen)
{
    if (isFullScreen)
        return std::nullopt;
    if (visible.width() <= 1 || visible.height() <= 1)
        return std::nullopt;
    const double windowArea = area(current);
    const QRectF overlap = current.intersected(visible);
    if (windowArea > 0 && area(overlap) >= 0.5 * windowArea && !isWildlyOversized(current, visible)) {
        const QRectF fit = fitted(current, visible);
        if (approxEqual(fit, current))
            return std::nullopt;
        return fit;
    }
    const QRectF fallback = saved ? *saved : comfortableFrame(visible);
    if (approxEqual(fallback, current))
        return std::nullopt;
    return fallback;
}

QRectF zoomFrame(const QRectF &visible)
{
    const double width = std::min(visible.width(), maxZoomWidth);
    const double height = std::min(visible.height(), maxZoomHeight);
    return QRectF(visible.left() + (visible.width() - width) * 0.5, visible.top(), width, height);
}

std::optional<QRectF> visibleFrameFor(const QRectF &window, const QList<ScreenArea> &screens,
                                      std::optional<qsizetype> ownScreen)
{
    if (screens.isEmpty())
        return std::nullopt;
    qsizetype best = -1;
    double bestOverlap = 0;
    for (qsizetype i = 0; i < screens.size(); ++i) {
        const double overlap = area(window.intersected(screens[i].frame));
        if (overlap > bestOverlap) {
            bestOverlap = overlap;
            best = i;
        }
    }
    if (best >= 0)
        return screens[best].visible;
    if (ownScreen && *ownScreen >= 0 && *ownScreen < screens.size())
        return screens[*ownScreen].visible;
    return screens.first().visible;
}

bool isGoodFrame(const QRectF &frame, const QList<ScreenArea> &screens)
{
    if (frame.width() < smallestGoodWidth || frame.height() < smallestGoodHeight)
        return false;
    return std::any_of(screens.cbegin(), screens.cend(), [&](const ScreenArea &screen) {
        return screen.visible.adjusted(-2, -2, 2, 2).contains(frame);
    });
}

} // namespace tavix::WindowFramePolicy
