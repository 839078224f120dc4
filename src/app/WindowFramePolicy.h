#pragma once

// The rules that keep the main window's frame usable: a comfortable default, the test for a frame
// blown up by a layout asking for more room than the screen has, fitting a frame into a screen's
// visible area and the frame a window should take instead of its own. Pure: screens come in as
// values, so every rule is tested without a display.
//
// Frames are in Qt's screen coordinates: origin at the top-left of the virtual desktop, y growing
// downwards. "Visible" is a screen's available geometry, without panels and docks.

#include <QList>
#include <QRectF>

#include <optional>

namespace tavix::WindowFramePolicy {

inline constexpr double smallestGoodWidth = 640;
inline constexpr double smallestGoodHeight = 480;
inline constexpr double maxZoomWidth = 1440;
inline constexpr double maxZoomHeight = 1400;

struct ScreenArea {
    QRectF frame;   // the whole screen
    QRectF visible; // the part windows may use
};

// Visible size less 40 each way, within 640 × 480 and 1200 × 820, centred. On an area smaller than
// 680 × 520 it comes out larger than the area.
QRectF comfortableFrame(const QRectF &visible);
bool isWildlyOversized(const QRectF &frame, const QRectF &visible);
// Shrinks the frame to the area (keeping its top edge) and moves it inside.
QRectF fitted(const QRectF &rect, const QRectF &within);
bool approxEqual(const QRectF &a, const QRectF &b, double epsilon = 1);
// The frame the window should take, or nothing when it should stay. `saved` already passed
// isGoodFrame.
std::optional<QRectF> correctedFrame(const QRectF &current, const QRectF &visible, const std::optional<QRectF> &saved,
                                     bool isFullScreen);
// The maximised frame on a large display: at most 1440 × 1400, centred across, against the top.
QRectF zoomFrame(const QRectF &visible);

// The visible area of the screen the window overlaps most (the earlier screen on a tie); with no
// overlap, that of the window's own screen, else of the first (primary) screen.
std::optional<QRectF> visibleFrameFor(const QRectF &window, const QList<ScreenArea> &screens,
                                      std::optional<qsizetype> ownScreen);
// At least 640 × 480 and inside some screen's visible area grown by 2 on every side.
bool isGoodFrame(const QRectF &frame, const QList<ScreenArea> &screens);

} // namespace tavix::WindowFramePolicy
