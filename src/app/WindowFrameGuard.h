#pragma once

// Keeps the main window's frame usable without help from the views inside it: it opens at the
// frame the user last chose when that still fits a screen, comes back onto a screen when a display
// goes or is rearranged, is not blown up by a layout asking for more room than the screen has, and
// maximises to a comfortable size on a very large display. The frame is the window's geometry as
// Qt places it; the decorations around it are the window manager's.

#include "app/WindowFramePolicy.h"

#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QTimer>

#include <functional>
#include <optional>

class QScreen;
class QWidget;

namespace tavix {

class WindowFrameGuard : public QObject {
    Q_OBJECT
public:
    inline static const QString frameKey = QStringLiteral("tavixmail.mainWindowFrame.v1");

    // The screens, and which of them holds the window (if any): the system's unless a test gives
    // its own.
    struct Screens {
        std::function<QList<WindowFramePolicy::ScreenArea>()> list;
        std::function<std::optional<qsizetype>(const QWidget *window)> own;
    };
    static Screens systemScreens();

    // Attaches to a top-level window for the guard's lifetime; the window is never taken over: the
    // guard only watches its events and lets every one of them through.
    explicit WindowFrameGuard(QWidget *window, Screens screens = systemScreens());
    ~WindowFrameGuard() override;

    // The stored frame when it has the right shape: four numbers x, y, width, height.
    static std::optional<QRectF> savedFrame();
    bool isGivingUpUntilUser() const { return m_giveUpUntilUser; }
    // The visible area the window belongs to now.
    std::optional<QRectF> visibleFrame() const;

    // The user or the system acted (the window became active, a screen changed): the frame is
    // tested again and corrected if it must be.
    void sanitize();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void scheduleClamp();
    void applyBestFrame();
    void noteProgrammaticResize();
    void resizeSettled();
    void saveFrameIfGood();
    void setFrame(const QRectF &frame);
    void applyScreenLimits();
    void handleMaximize();
    void watchScreens();
    std::optional<QRectF> sanitizedFrame() const;
    bool isGoodFrame(const QRectF &frame) const;
    bool leftToWindowManager() const;
    QRectF frame() const;

    QPointer<QWidget> m_window;
    Screens m_screens;
    QTimer m_settle;
    int m_clampGeneration = 0;
    bool m_isClamping = false;
    bool m_giveUpUntilUser = false;
    bool m_correctionQueued = false;
    bool m_liveResize = false;
    bool m_watchingWindowHandle = false;
    std::optional<QRectF> m_unzoomedFrame;
};

} // namespace tavix
