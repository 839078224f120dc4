#include "app/WindowFrameGuard.h"

#include "platform/UserDefaults.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <array>
#include <cstdlib>

namespace tavix {

namespace Policy = WindowFramePolicy;

WindowFrameGuard::Screens WindowFrameGuard::systemScreens()
{
    return Screens{
        [] {
            QList<Policy::ScreenArea> areas;
            for (const QScreen *screen : QGuiApplication::screens())
                areas.append({QRectF(screen->geometry()), QRectF(screen->availableGeometry())});
            return areas;
        },
        [](const QWidget *window) -> std::optional<qsizetype> {
            const qsizetype index = QGuiApplication::screens().indexOf(window->screen());
            return index >= 0 ? std::optional(index) : std::nullopt;
        }};
}

WindowFrameGuard::WindowFrameGuard(QWidget *window, Screens screens)
    : QObject(window), m_window(window), m_screens(std::move(screens))
{
    // A resize the window manager makes for a user's drag looks like any other here: once resizes
    // stop for a moment, a frame that needs no correction is kept as the user's choice.
    m_settle.setSingleShot(true);
    m_settle.setInterval(300);
    connect(&m_settle, &QTimer::timeout, this, &WindowFrameGuard::resizeSettled);
    if (!m_window)
        return;
    m_window->installEventFilter(this);
    const auto screenParametersChanged = [this] { sanitize(); };
    const auto watchScreen = [this, screenParametersChanged](QScreen *screen) {
        connect(screen, &QScreen::availableGeometryChanged, this, screenParametersChanged);
        connect(screen, &QScreen::geometryChanged, this, screenParametersChanged);
    };
    for (QScreen *screen : QGuiApplication::screens())
        watchScreen(screen);
    connect(qGuiApp, &QGuiApplication::screenAdded, this, [watchScreen, screenParametersChanged](QScreen *screen) {
        watchScreen(screen);
        screenParametersChanged();
    });
    // A removed screen is still listed while this runs; the check waits for the list to settle.
    connect(qGuiApp, &QGuiApplication::screenRemoved, this,
            [this] { QTimer::singleShot(0, this, [this] { sanitize(); }); });
    watchScreens();
    applyScreenLimits();
    scheduleClamp();
}

WindowFrameGuard::~WindowFrameGuard()
{
    if (m_window)
        m_window->removeEventFilter(this);
}

std::optional<QRectF> WindowFrameGuard::savedFrame()
{
    const std::optional<QVariantList> stored = UserDefaults::standard().arrayValue(frameKey);
    if (!stored || stored->size() != 4)
        return std::nullopt;
    std::array<double, 4> numbers{};
    for (qsizetype i = 0; i < 4; ++i) {
        const QVariant &value = stored->at(i);
        const auto type = value.typeId();
        if (type != QMetaType::Double && type != QMetaType::Int && type != QMetaType::LongLong
            && type != QMetaType::UInt && type != QMetaType::ULongLong && type != QMetaType::Float)
            return std::nullopt;
        numbers[size_t(i)] = value.toDouble();
    }
    return QRectF(numbers[0], numbers[1], numbers[2], numbers[3]);
}

QRectF WindowFrameGuard::frame() const
{
    return m_window ? QRectF(m_window->geometry()) : QRectF();
}

std::optional<QRectF> WindowFrameGuard::visibleFrame() const
{
    if (!m_window)
        return std::nullopt;
    return Policy::visibleFrameFor(frame(), m_screens.list(), m_screens.own(m_window));
}

bool WindowFrameGuard::isGoodFrame(const QRectF &frame) const
{
    return Policy::isGoodFrame(frame, m_screens.list());
}

bool WindowFrameGuard::leftToWindowManager() const
{
    // A full-screen or maximised window is sized by the window manager; its frame is no choice of
    // the user's to keep or correct.
    return m_window && (m_window->isFullScreen() || m_window->isMaximized());
}

std::optional<QRectF> WindowFrameGuard::sanitizedFrame() const
{
    const std::optional<QRectF> visible = visibleFrame();
    if (!visible)
        return std::nullopt;
    std::optional<QRectF> saved = savedFrame();
    if (saved && !isGoodFrame(*saved))
        saved.reset();
    return Policy::correctedFrame(frame(), *visible, saved, leftToWindowManager());
}

bool WindowFrameGuard::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_window)
        return false;
    switch (event->type()) {
    case QEvent::Show:
        watchScreens();
        break;
    case QEvent::WindowActivate:
        sanitize();
        break;
    case QEvent::Move:
        saveFrameIfGood();
        break;
    case QEvent::Resize:
        noteProgrammaticResize();
        m_settle.start();
        break;
    case QEvent::WindowStateChange:
        handleMaximize();
        break;
    default:
        break;
    }
    return false;
}

void WindowFrameGuard::watchScreens()
{
    if (m_watchingWindowHandle || !m_window || !m_window->windowHandle())
        return;
    m_watchingWindowHandle = true;
    connect(m_window->windowHandle(), &QWindow::screenChanged, this, [this] { sanitize(); });
}

void WindowFrameGuard::scheduleClamp()
{
    if (!m_window)
        return;
    applyBestFrame();
    // Whatever places the window while it opens may move it off the saved frame again.
    const int generation = ++m_clampGeneration;
    for (int delay : {100, 300, 800, 1500})
        QTimer::singleShot(delay, this, [this, generation] {
            if (generation == m_clampGeneration)
                applyBestFrame();
        });
}

void WindowFrameGuard::applyBestFrame()
{
    if (m_isClamping || !m_window || leftToWindowManager())
        return;
    if (const std::optional<QRectF> saved = savedFrame(); saved && isGoodFrame(*saved)) {
        setFrame(*saved);
        return;
    }
    sanitize();
}

void WindowFrameGuard::sanitize()
{
    m_giveUpUntilUser = false;
    if (m_isClamping || !m_window)
        return;
    // Judged before the limits apply: Qt shrinks a window to a new maximum at once, which would
    // turn a frame blown up past the screen into one that merely needs fitting.
    const std::optional<QRectF> corrected = sanitizedFrame();
    applyScreenLimits();
    if (corrected)
        setFrame(*corrected);
}

void WindowFrameGuard::noteProgrammaticResize()
{
    if (m_isClamping || m_giveUpUntilUser || !m_window)
        return;
    if (QGuiApplication::mouseButtons() != Qt::NoButton) {
        // The user is dragging an edge: nothing is corrected until the drag ends.
        m_liveResize = true;
        return;
    }
    if (!sanitizedFrame()) {
        m_giveUpUntilUser = false;
        return;
    }
    if (m_correctionQueued)
        return;
    // A burst of resizes becomes one correction.
    m_correctionQueued = true;
    QTimer::singleShot(0, this, [this] {
        m_correctionQueued = false;
        if (m_isClamping || m_giveUpUntilUser || !m_window || m_liveResize)
            return;
        const std::optional<QRectF> corrected = sanitizedFrame();
        applyScreenLimits();
        if (!corrected)
            return;
        setFrame(*corrected);
        // A window that would not take the frame is left alone instead of corrected in a loop.
        if (sanitizedFrame())
            m_giveUpUntilUser = true;
    });
}

void WindowFrameGuard::resizeSettled()
{
    if (m_liveResize) {
        m_liveResize = false;
        sanitize();
        saveFrameIfGood();
        return;
    }
    if (!m_isClamping && !m_giveUpUntilUser && !sanitizedFrame())
        saveFrameIfGood();
}

void WindowFrameGuard::saveFrameIfGood()
{
    if (m_isClamping || !m_window || leftToWindowManager())
        return;
    const QRectF current = frame();
    if (!isGoodFrame(current))
        return;
    UserDefaults::standard().set(frameKey, QVariantList{current.x(), current.y(), current.width(), current.height()});
}

void WindowFrameGuard::setFrame(const QRectF &target)
{
    if (!m_window || Policy::approxEqual(frame(), target))
        return;
    m_isClamping = true;
    m_window->setGeometry(target.toRect());
    m_isClamping = false;
}

void WindowFrameGuard::applyScreenLimits()
{
    if (!m_window || m_window->isFullScreen())
        return;
    const std::optional<QRectF> visible = visibleFrame();
    if (!visible)
        return;
    const QSize limit = visible->size().toSize();
    const QSize current = m_window->maximumSize();
    if (std::abs(current.width() - limit.width()) <= 1 && std::abs(current.height() - limit.height()) <= 1)
        return;
    // The shrink this may cause is the guard's own doing, not a layout's.
    m_isClamping = true;
    m_window->setMaximumSize(limit);
    m_isClamping = false;
}

void WindowFrameGuard::handleMaximize()
{
    if (!m_window || !m_window->isMaximized() || m_window->isFullScreen())
        return;
    const std::optional<QRectF> visible = visibleFrame();
    if (!visible || (visible->width() <= Policy::maxZoomWidth && visible->height() <= Policy::maxZoomHeight))
        return;
    // On a very large display maximising gives a comfortable frame instead of the whole screen,
    // and maximising that frame again gives back the one before.
    const QRectF before = QRectF(m_window->normalGeometry());
    const QRectF zoomed = Policy::zoomFrame(*visible);
    QRectF target = zoomed;
    if (m_unzoomedFrame && Policy::approxEqual(before, zoomed)) {
        target = *m_unzoomedFrame;
        m_unzoomedFrame.reset();
    } else {
        m_unzoomedFrame = before;
    }
    m_window->setWindowState(m_window->windowState() & ~Qt::WindowMaximized);
    setFrame(target);
}

} // namespace tavix
