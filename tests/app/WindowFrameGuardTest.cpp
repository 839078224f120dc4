#include "app/WindowFrameGuard.h"
#include "app/WindowFramePolicy.h"

#include "KeptSettings.h"

#include "platform/UserDefaults.h"

#include <gmock/gmock.h>

#include <QCloseEvent>
#include <QMoveEvent>
#include <QTest>
#include <QWidget>

#include <optional>

namespace window_frame_guard_test {

using namespace tavix;
using namespace tavix::test;
namespace Policy = tavix::WindowFramePolicy;
using Policy::ScreenArea;

namespace {

// A 1440 × 900 visible area under a 25-point panel, and a second display to its right.
const ScreenArea laptop{QRectF(0, 0, 1440, 925), QRectF(0, 25, 1440, 900)};
const ScreenArea external{QRectF(1440, 0, 1920, 1080), QRectF(1440, 0, 1920, 1080)};

std::string describe(const QRectF &r)
{
    return QStringLiteral("(%1, %2, %3 x %4)").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()).toStdString();
}

} // namespace

TEST(WindowFramePolicy, ComfortableFrameIsCentredWithinItsLimits)
{
    struct Case {
        QRectF visible;
        QRectF expected;
    };
    for (const Case &c : {Case{QRectF(0, 25, 1440, 900), QRectF(120, 65, 1200, 820)},
                          Case{QRectF(0, 0, 800, 600), QRectF(20, 20, 760, 560)},
                          // Smaller than 680 × 520: the frame comes out larger than the area.
                          Case{QRectF(0, 0, 600, 400), QRectF(-20, -40, 640, 480)}}) {
        EXPECT_EQ(Policy::comfortableFrame(c.visible), c.expected) << describe(c.visible);
    }
}

TEST(WindowFramePolicy, WildlyOversizedAtEitherLimitInEitherDirection)
{
    const QRectF visible(0, 0, 1000, 900);
    struct Case {
        QSizeF size;
        bool oversized;
    };
    for (const Case &c : {Case{{1000, 1215}, false}, Case{{1000, 1216}, true}, Case{{1350, 900}, false},
                          Case{{1351, 900}, true}, Case{{1000, 3000}, true}}) {
        EXPECT_EQ(Policy::isWildlyOversized(QRectF(QPointF(0, 0), c.size), visible), c.oversized)
            << c.size.width() << " x " << c.size.height();
    }
    // On a small area the absolute margin is the smaller one.
    EXPECT_TRUE(Policy::isWildlyOversized(QRectF(0, 0, 100, 500), QRectF(0, 0, 1000, 10)));
}

TEST(WindowFramePolicy, FittingMovesInsideKeepingTheSizeAndTheTopEdge)
{
    const QRectF visible = laptop.visible;
    struct Case {
        QRectF frame;
        QRectF expected;
    };
    for (const Case &c : {
             // 60 % visible on the right: moved in whole.
             Case{QRectF(1040, 100, 1000, 700), QRectF(440, 100, 1000, 700)},
             // Above the panel: moved down under it.
             Case{QRectF(100, 0, 1000, 700), QRectF(100, 25, 1000, 700)},
             // Too tall: shrunk from the bottom, the top edge stays; then moved up into the area.
             Case{QRectF(100, 25, 1000, 1000), QRectF(100, 25, 1000, 900)},
             Case{QRectF(100, 30, 1000, 1000), QRectF(100, 25, 1000, 900)},
             // Too tall and too wide: the whole area.
             Case{QRectF(-50, -50, 2000, 2000), QRectF(0, 25, 1440, 900)},
             // Hanging below the bottom: moved up.
             Case{QRectF(100, 500, 800, 600), QRectF(100, 325, 800, 600)},
         }) {
        EXPECT_EQ(Policy::fitted(c.frame, visible), c.expected) << describe(c.frame);
    }
}

struct CorrectionCase {
    const char *name;
    QRectF current;
    QRectF visible;
    std::optional<QRectF> saved;
    bool fullScreen;
    std::optional<QRectF> expected;
};

class Correction : public testing::TestWithParam<CorrectionCase> {};

TEST_P(Correction, GivesTheFrameTheWindowShouldTake)
{
    const CorrectionCase &c = GetParam();
    EXPECT_EQ(Policy::correctedFrame(c.current, c.visible, c.saved, c.fullScreen), c.expected);
}

const QRectF savedFrame(200, 100, 1000, 700);

INSTANTIATE_TEST_SUITE_P(
    Rules, Correction,
    testing::Values(
        CorrectionCase{"DefaultSizeOnScreenStays", QRectF(120, 65, 1200, 760), laptop.visible, {}, false, {}},
        CorrectionCase{"FullScreenIsLeftAlone", QRectF(5000, 5000, 10, 10), laptop.visible, savedFrame, true, {}},
        CorrectionCase{"NoUsableAreaIsLeftAlone", QRectF(5000, 5000, 10, 10), QRectF(0, 0, 1, 900), savedFrame, false, {}},
        CorrectionCase{"SixtyPercentVisibleIsFitted", QRectF(840, 100, 1000, 700), laptop.visible, savedFrame, false,
                       QRectF(440, 100, 1000, 700)},
        CorrectionCase{"MostlyOffScreenTakesTheSavedFrame", QRectF(1340, 100, 1000, 700), laptop.visible, savedFrame,
                       false, savedFrame},
        CorrectionCase{"MostlyOffScreenWithoutSavedIsComfortable", QRectF(1340, 100, 1000, 700), laptop.visible, {},
                       false, QRectF(120, 65, 1200, 820)},
        CorrectionCase{"NowhereOnScreenIsComfortable", QRectF(-3000, -3000, 800, 600), laptop.visible, {}, false,
                       QRectF(120, 65, 1200, 820)},
        CorrectionCase{"ThreeThousandHighTakesTheSavedFrame", QRectF(100, 25, 1000, 3000), laptop.visible, savedFrame,
                       false, savedFrame},
        CorrectionCase{"ThreeThousandHighWithoutSavedIsComfortable", QRectF(100, 25, 1000, 3000), laptop.visible, {},
                       false, QRectF(120, 65, 1200, 820)},
        CorrectionCase{"HalfAPointOffIsLeftAlone", QRectF(1340.5, 100, 1000, 700), laptop.visible,
                       QRectF(1340, 100, 1000, 700), false, {}},
        CorrectionCase{"FittedWithinOnePointIsLeftAlone", QRectF(440.6, 100, 1000, 700), QRectF(0, 25, 1440, 900), {},
                       false, {}}),
    [](const testing::TestParamInfo<CorrectionCase> &info) { return std::string(info.param.name); });

TEST(WindowFramePolicy, TheVisibleAreaIsThatOfTheScreenOverlappedMost)
{
    const QList<ScreenArea> both{laptop, external};
    EXPECT_EQ(Policy::visibleFrameFor(QRectF(1000, 100, 1000, 700), both, std::nullopt), external.visible);
    EXPECT_EQ(Policy::visibleFrameFor(QRectF(100, 100, 1000, 700), both, std::nullopt), laptop.visible);
    // An equal overlap goes to the earlier screen.
    EXPECT_EQ(Policy::visibleFrameFor(QRectF(1340, 100, 200, 100), both, std::nullopt), laptop.visible);
    // Overlapping none: the window's own screen, else the first.
    EXPECT_EQ(Policy::visibleFrameFor(QRectF(9000, 9000, 800, 600), both, 1), external.visible);
    EXPECT_EQ(Policy::visibleFrameFor(QRectF(9000, 9000, 800, 600), both, std::nullopt), laptop.visible);
    EXPECT_EQ(Policy::visibleFrameFor(QRectF(0, 0, 800, 600), {}, std::nullopt), std::nullopt);
}

TEST(WindowFramePolicy, AGoodFrameIsLargeEnoughAndInsideAScreenWithinTwoPoints)
{
    const QList<ScreenArea> both{laptop, external};
    EXPECT_TRUE(Policy::isGoodFrame(QRectF(-2, 23, 640, 480), both));
    EXPECT_FALSE(Policy::isGoodFrame(QRectF(-3, 23, 640, 480), both));
    EXPECT_FALSE(Policy::isGoodFrame(QRectF(10, 30, 639, 480), both));
    EXPECT_FALSE(Policy::isGoodFrame(QRectF(10, 30, 640, 479), both));
    EXPECT_TRUE(Policy::isGoodFrame(QRectF(1500, 10, 1800, 1000), both));
    // Across the two screens is inside neither.
    EXPECT_FALSE(Policy::isGoodFrame(QRectF(1000, 100, 1000, 700), both));
}

TEST(WindowFramePolicy, ZoomIsCappedCentredAndAgainstTheTop)
{
    EXPECT_EQ(Policy::zoomFrame(QRectF(0, 25, 2560, 1415)), QRectF(560, 25, 1440, 1400));
    EXPECT_EQ(Policy::zoomFrame(laptop.visible), laptop.visible);
}

namespace {

// A window that counts the closes it is asked for, and can be pinned to one position the way a
// window manager may refuse to move a window.
class StubbornWindow : public QWidget {
public:
    int closes = 0;
    std::optional<QPoint> pinnedAt;

protected:
    void closeEvent(QCloseEvent *event) override
    {
        ++closes;
        event->accept();
    }
    void moveEvent(QMoveEvent *) override
    {
        if (pinnedAt && pos() != *pinnedAt)
            move(*pinnedAt);
    }
};

// A shown top-level window and a guard that sees the given screens instead of the system's.
class GuardFixture : public testing::Test {
protected:
    void SetUp() override { UserDefaults::standard().remove(WindowFrameGuard::frameKey); }

    void attach(const QRectF &frame, QList<ScreenArea> screens = {laptop})
    {
        areas = std::move(screens);
        window.setGeometry(frame.toRect());
        window.show();
        QCoreApplication::processEvents();
        guard = std::make_unique<WindowFrameGuard>(
            &window, WindowFrameGuard::Screens{[this] { return areas; }, [](const QWidget *) { return std::nullopt; }});
    }
    static void save(const QVariantList &numbers) { UserDefaults::standard().set(WindowFrameGuard::frameKey, numbers); }
    QRectF frame() const { return QRectF(window.geometry()); }
    bool framed(const QRectF &expected) const
    {
        return QTest::qWaitFor([&] { return frame() == expected; }, 2000);
    }
    // Until the guard's timed re-checks after attaching are over.
    static void waitForRechecks() { QTest::qWait(1700); }

    KeptSettings kept{WindowFrameGuard::frameKey};
    QList<ScreenArea> areas;
    StubbornWindow window;
    std::unique_ptr<WindowFrameGuard> guard;
};

} // namespace

TEST_F(GuardFixture, RestoresAGoodSavedFrameAndKeepsItThroughTheFirstMoments)
{
    save({200.0, 100.0, 1000.0, 700.0});
    attach(QRectF(50, 50, 1200, 760));
    EXPECT_TRUE(framed(QRectF(200, 100, 1000, 700))) << describe(frame());
    EXPECT_EQ(window.maximumSize(), QSize(1440, 900));
    // Something shrinks the window while it opens: the saved frame comes back.
    window.resize(600, 400);
    EXPECT_TRUE(framed(QRectF(200, 100, 1000, 700))) << describe(frame());
}

struct SavedCase {
    const char *name;
    QVariantList stored;
    std::optional<QRectF> reads;
    QRectF opening;
    QRectF expected;
};

class SavedFrameGuard : public GuardFixture, public testing::WithParamInterface<SavedCase> {};

TEST_P(SavedFrameGuard, IsRestoredOnlyWhenItHasTheRightShapeAndFitsAScreen)
{
    const SavedCase &c = GetParam();
    save(c.stored);
    EXPECT_EQ(WindowFrameGuard::savedFrame(), c.reads);
    attach(c.opening);
    EXPECT_TRUE(framed(c.expected)) << describe(frame());
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, SavedFrameGuard,
    testing::Values(
        SavedCase{"OnAScreenThatStillExists", {200.0, 100.0, 1000.0, 700.0}, QRectF(200, 100, 1000, 700),
                  QRectF(100, 100, 1200, 760), QRectF(200, 100, 1000, 700)},
        // The external display is gone: the window keeps its frame on the laptop.
        SavedCase{"OnADisplayThatIsGone", {1600.0, 100.0, 1000.0, 700.0}, QRectF(1600, 100, 1000, 700),
                  QRectF(100, 100, 1200, 760), QRectF(100, 100, 1200, 760)},
        // The window mostly off screen then takes the comfortable frame.
        SavedCase{"ThreeNumbers", {10.0, 20.0, 800.0}, std::nullopt, QRectF(1300, 100, 1000, 700),
                  QRectF(120, 65, 1200, 820)},
        SavedCase{"AStringAmongThem", {QStringLiteral("10"), 20.0, 800.0, 600.0}, std::nullopt,
                  QRectF(1300, 100, 1000, 700), QRectF(120, 65, 1200, 820)}),
    [](const testing::TestParamInfo<SavedCase> &info) { return std::string(info.param.name); });

TEST_F(GuardFixture, AProgrammaticResizeBeyondTheScreenIsUndone)
{
    attach(QRectF(100, 100, 1000, 700));
    waitForRechecks();
    // A layout asking for 3000 points past the screen's limit: the comfortable frame, since
    // nothing is saved.
    window.setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    window.resize(1000, 3000);
    EXPECT_TRUE(framed(QRectF(120, 65, 1200, 820))) << describe(frame());
    EXPECT_EQ(window.maximumSize(), QSize(1440, 900));
}

TEST_F(GuardFixture, ACorrectionTheWindowRefusesIsGivenUpUntilTheUserActs)
{
    attach(QRectF(100, 100, 1000, 700));
    waitForRechecks();
    window.pinnedAt = QPoint(1300, 100);
    window.move(1300, 100);
    QCoreApplication::processEvents();
    window.resize(1000, 710);
    EXPECT_TRUE(QTest::qWaitFor([this] { return guard->isGivingUpUntilUser(); }, 2000));
    // Further resizes are left alone; the window becoming active again tries once more.
    window.resize(960, 700);
    QCoreApplication::processEvents();
    EXPECT_EQ(frame().size(), QSizeF(960, 700));
    EXPECT_TRUE(guard->isGivingUpUntilUser());
    QEvent activate(QEvent::WindowActivate);
    QCoreApplication::sendEvent(&window, &activate);
    EXPECT_FALSE(guard->isGivingUpUntilUser());
}

TEST_F(GuardFixture, MovingSavesOnlyGoodFrames)
{
    attach(QRectF(100, 100, 1000, 700));
    waitForRechecks();
    window.move(150, 120);
    const QRectF moved = frame();
    EXPECT_EQ(moved.size(), QSizeF(1000, 700));
    EXPECT_TRUE(QTest::qWaitFor([&] { return WindowFrameGuard::savedFrame() == moved; }, 2000));
    // Too small to keep: neither the move nor the settled resize saves it.
    window.resize(600, 400);
    window.move(160, 130);
    QTest::qWait(400);
    EXPECT_EQ(WindowFrameGuard::savedFrame(), moved);
}

TEST_F(GuardFixture, MaximisingOnALargeDisplayGivesTheCappedFrameAndThenTheOneBefore)
{
    const ScreenArea large{QRectF(0, 0, 2560, 1440), QRectF(0, 25, 2560, 1415)};
    attach(QRectF(100, 100, 1000, 700), {large});
    waitForRechecks();
    window.setWindowState(Qt::WindowMaximized);
    EXPECT_TRUE(framed(QRectF(560, 25, 1440, 1400))) << describe(frame());
    EXPECT_FALSE(window.isMaximized());
    window.setWindowState(Qt::WindowMaximized);
    EXPECT_TRUE(framed(QRectF(100, 100, 1000, 700))) << describe(frame());
    // Every event still reaches the window itself.
    window.close();
    EXPECT_EQ(window.closes, 1);
}

} // namespace window_frame_guard_test
