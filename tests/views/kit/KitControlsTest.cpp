/*
 * Tests small display controls one by one: buttons that act on mouse down, the wave path, badges,
 * toolbar looks, the empty state, in-app drags and painted avatars. Button tests replace the clock
 * that all instant buttons share, so the time between presses is set by hand and nothing waits.
 * The avatar test renders the same picture along two drawing paths and compares the pixels.
 */
#include "views/kit/DisplayControls.h"
#include "views/kit/InAppDrag.h"
#include "views/kit/InstantButton.h"
#include "views/kit/SymbolGlyph.h"
#include "views/kit/TavixMailMark.h"
#include "views/kit/ViewEnvironment.h"
#include "ImageDifference.h"

#include <gmock/gmock.h>

#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace kit_controls_test {

using namespace tavix;

namespace {

// Puts a virtual uptime into every instant button for the length of a test.
class VirtualUptime {
public:
    // The replacement reads this object's `now` through a captured pointer, so the old function
    // must be back before the object is gone; the destructor sees to that. Declare the clock
    // before the button, so that the button is destroyed first.
    VirtualUptime() : m_saved(InstantButton::uptime()) { InstantButton::uptime() = [this] { return now; }; }
    ~VirtualUptime() { InstantButton::uptime() = m_saved; }
    // In seconds: a test adds to it to let time pass.
    double now = 100;

private:
    std::function<double()> m_saved;
};

} // namespace

// Each pair is the gap between two presses in seconds and the number of runs expected. A gap of
// 0.03 is swallowed as a repeat, while one of 0.04 already counts as a new press.
class InstantClickRepeat : public testing::TestWithParam<std::pair<double, int>> {};

TEST_P(InstantClickRepeat, ASecondPressWithinFortyMillisecondsRunsNothing)
{
    const auto &[gap, expectedRuns] = GetParam();
    VirtualUptime clock;
    InstantButton button;
    button.resize(80, 30);
    int runs = 0;
    button.setAction([&] { ++runs; });
    // Each press is released: a button left down would stay down for every later test's clicks.
    QTest::mouseClick(&button, Qt::LeftButton);
    clock.now += gap;
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(runs, expectedRuns);
}

INSTANTIATE_TEST_SUITE_P(Gaps, InstantClickRepeat,
                         testing::Values(std::pair{0.03, 1}, std::pair{0.04, 2}, std::pair{0.5, 2}));

TEST(InstantButton, ActsOnMouseDownNotUp)
{
    VirtualUptime clock;
    InstantButton button;
    button.resize(80, 30);
    int runs = 0;
    button.setAction([&] { ++runs; });
    QTest::mousePress(&button, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(runs, 1);
    QTest::mouseRelease(&button, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(runs, 1);
}

TEST(InstantButton, DisabledRightClickedAndPassThroughPressesRunNothing)
{
    VirtualUptime clock;
    InstantButton button;
    button.resize(100, 30);
    button.setTrailingPassThrough(20);
    int runs = 0;
    button.setAction([&] { ++runs; });
    // Each press is released: a button left down would stay down for every later test's clicks.
    QTest::mouseClick(&button, Qt::RightButton, {}, QPoint(10, 10));
    // Time moves on before each further press, so the guard against quick repeats cannot be what
    // keeps the action from running.
    clock.now += 1;
    QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(90, 10)); // 10 points from the right edge
    EXPECT_EQ(runs, 0);
    clock.now += 1;
    QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(70, 10)); // 30 points from it
    EXPECT_EQ(runs, 1);
    button.setEnabled(false);
    clock.now += 1;
    // Calling press() directly is refused as well when the button is disabled, not just a mouse
    // event.
    button.press();
    EXPECT_EQ(runs, 1);
}

TEST(TavixWaveShape, PassesThroughItsSixPoints)
{
    const QPainterPath wave = tavixWavePath(QRectF(0, 0, 100, 20));
    // One move and five straight lines make six elements; a single cubic curve would add three.
    // The loop below reads all six, so a different count must end the test here.
    ASSERT_EQ(wave.elementCount(), 6);
    // In this 100 by 20 rectangle the crest and the trough lie 7 points, or 0.35 of the height,
    // above and below the middle line at 10.
    const QList<QPointF> expected{{0, 10}, {22, 10}, {34, 3}, {46, 17}, {58, 10}, {100, 10}};
    for (int i = 0; i < 6; ++i) {
        EXPECT_NEAR(wave.elementAt(i).x, expected[i].x(), 1e-9) << i;
        EXPECT_NEAR(wave.elementAt(i).y, expected[i].y(), 1e-9) << i;
    }
}

TEST(TavixIconBadge, DrawsInAccentUnlessTintedAndScalesItsCorner)
{
    // The host is declared before the badges so that it is destroyed after them. A parent that
    // went first would try to delete children that live on the stack.
    QWidget host;
    ViewEnvironment::setPalette(&host, ThemePalette::light());
    TavixIconBadge plain(QStringLiteral("tray.fill"), 64, 28, std::nullopt, &host);
    TavixIconBadge tinted(QStringLiteral("tray.fill"), 32, 14, QColor(Qt::red), &host);
    // Without a tint of its own, the badge takes the accent of the palette set on its host.
    EXPECT_EQ(plain.resolvedTint(), ThemePalette::light().accent);
    EXPECT_EQ(tinted.resolvedTint(), QColor(Qt::red));
    // The radius is 0.28 of the side: 64 gives 17.92 and 32 gives 8.96.
    EXPECT_NEAR(TavixIconBadge::cornerRadius(64), 17.92, 1e-9);
    EXPECT_NEAR(TavixIconBadge::cornerRadius(32), 8.96, 1e-9);
}

struct ToolbarCase {
    ToolbarButtonLook look;
    bool symbolOnly;
    bool textOnly;
    bool accentFill;
};

class ToolbarButtonVariant : public testing::TestWithParam<ToolbarCase> {};

// When both textOnly and iconOnly are set, the icon wins. A button that is prominent and
// destructive still gets the accent fill, with white on it.
TEST_P(ToolbarButtonVariant, ShowsTheRightContentAndColours)
{
    const ToolbarCase &c = GetParam();
    TavixToolbarButton button(QStringLiteral("Reply"), QStringLiteral("paperplane.fill"), c.look, [] {});
    EXPECT_EQ(button.shownSymbol(), c.textOnly ? QString() : QStringLiteral("paperplane.fill"));
    EXPECT_EQ(button.shownText(), c.symbolOnly ? QString() : QStringLiteral("Reply"));
    // The title stays in the tooltip even when the button shows only its symbol.
    EXPECT_EQ(button.toolTip(), QStringLiteral("Reply"));
    // The button has no parent and no palette was set for it, so the dark palette is the one to
    // compare with.
    EXPECT_EQ(button.fillColour() == ThemePalette::dark().accentFill, c.accentFill);
    if (c.accentFill) {
        EXPECT_EQ(button.foregroundColour(), QColor(Qt::white));
    }
}

INSTANTIATE_TEST_SUITE_P(Looks, ToolbarButtonVariant,
                         testing::Values(ToolbarCase{{}, false, false, false},
                                         ToolbarCase{{.textOnly = true}, false, true, false},
                                         ToolbarCase{{.iconOnly = true}, true, false, false},
                                         ToolbarCase{{.textOnly = true, .iconOnly = true}, true, false, false},
                                         ToolbarCase{{.prominent = true, .destructive = true}, false, false, true}));

TEST(TavixEmptyState, ShowsAButtonOnlyWithBothTitleAndAction)
{
    // An empty function counts as no action, so the title alone makes no button.
    EXPECT_EQ(TavixEmptyState(QStringLiteral("tray"), QStringLiteral("Empty"), QStringLiteral("Nothing"),
                              QStringLiteral("Refresh"), {}).actionButton(),
              nullptr);
    EXPECT_EQ(TavixEmptyState(QStringLiteral("tray"), QStringLiteral("Empty"), QStringLiteral("Nothing"), std::nullopt,
                              [] {}).actionButton(),
              nullptr);
    int runs = 0;
    TavixEmptyState full(QStringLiteral("tray"), QStringLiteral("Empty"), QStringLiteral("Nothing"),
                         QStringLiteral("Refresh"), [&] { ++runs; });
    ASSERT_NE(full.actionButton(), nullptr);
    full.actionButton()->click();
    EXPECT_EQ(runs, 1);
}

TEST(InAppDrag, TakesOnlyTheFirstLineOfADragStartedHere)
{
    // The caller owns the returned data, hence the smart pointer.
    const std::unique_ptr<QMimeData> ours(InAppDrag::mimeData(QStringLiteral("INBOX:1\nINBOX:2")));
    EXPECT_EQ(InAppDrag::text(ours.get()), QStringLiteral("INBOX:1"));

    QMimeData foreign;
    foreign.setText(QStringLiteral("INBOX:1"));
    // Plain text from elsewhere is refused even when it reads exactly like a dragged message.
    EXPECT_EQ(InAppDrag::text(&foreign), std::nullopt);

    const std::unique_ptr<QMimeData> empty(InAppDrag::mimeData(QString()));
    // A drag with no text gives no value, not an empty string.
    EXPECT_EQ(InAppDrag::text(empty.get()), std::nullopt);
    EXPECT_EQ(InAppDrag::text(nullptr), std::nullopt);
}

TEST(TavixEmptyState, GivesTheWrappedMessageTheHeightOfItsLines)
{
    const QString message = QStringLiteral("Choose an email from the list, or drag one to Davivov to save it for later.");
    // 220 is narrower than the 300-point limit on the label, so the window sets the wrap there; at
    // 560 and 900 the limit does.
    for (int width : {220, 560, 900}) {
        TavixEmptyState state(QStringLiteral("tray"), QStringLiteral("Empty"), message, std::nullopt, {});
        state.resize(width, 700);
        state.show();
        // The layout must have run before the label is measured.
        QCoreApplication::processEvents();
        QLabel *label = nullptr;
        for (QLabel *candidate : state.findChildren<QLabel *>())
            if (candidate->text() == message)
                label = candidate;
        ASSERT_NE(label, nullptr);
        EXPECT_LE(label->width(), 300) << width;
        // A label lower than its height for the width it got would cut off the last lines.
        EXPECT_GE(label->height(), label->heightForWidth(label->width())) << width;
        EXPECT_NEAR(label->geometry().center().x(), state.width() / 2, 2) << width;
    }
}

namespace {

using tavix::test::largestDifference;

// The composition mode picks the path under test, because the same paintAvatar() call either
// copies the kept picture or draws in place depending on it.
class AvatarHost : public QWidget {
public:
    AvatarHost(QPointF at, QPainter::CompositionMode mode, QWidget *parent) : QWidget(parent), m_at(at), m_mode(mode) {}

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setCompositionMode(m_mode);
        paintAvatar(painter, m_at, QStringLiteral("RW"), QColor(40, 120, 220), 32);
    }

private:
    QPointF m_at;
    QPainter::CompositionMode m_mode;
};

} // namespace

// Avatars are drawn once into a kept picture and copied from it after: the copy must land where
// drawing in place puts the avatar, at fractions of a pixel and inside a child widget too.
TEST(Avatar, KeptPictureMatchesDrawingInPlace)
{
    // One whole-pixel position and two with fractions, where a copy rounded to the nearest pixel
    // would show.
    for (const QPointF at : {QPointF(2, 3), QPointF(2.5, 3.25), QPointF(7.75, 0.4)}) {
        const auto drawn = [&](QPainter::CompositionMode mode) {
            QWidget window;
            window.resize(120, 60);
            window.setAutoFillBackground(true);
            window.setPalette(QPalette(Qt::white));
            auto *host = new AvatarHost(at, mode, &window);
            // The offset inside the window gives the painter a shifted origin, which the copy has
            // to take into account.
            host->setGeometry(13, 9, 100, 48);
            return window.grab().toImage().convertToFormat(QImage::Format_RGB32);
        };
        // On an opaque background, source-atop blends as source-over does, but is drawn in place.
        const QImage inPlace = drawn(QPainter::CompositionMode_SourceAtop);
        const QImage kept = drawn(QPainter::CompositionMode_SourceOver);
        const QImage again = drawn(QPainter::CompositionMode_SourceOver);
        EXPECT_LE(largestDifference(inPlace, kept), 2) << at.x() << "," << at.y();
        // Two drawings from the kept picture must agree exactly, while drawing in place may differ
        // slightly at the edges.
        EXPECT_EQ(kept, again);
        // Guards the comparisons above, which would also hold if nothing had been painted at all.
        EXPECT_NE(kept, drawn(QPainter::CompositionMode_Clear)) << "the avatar was drawn";
    }
}

} // namespace kit_controls_test
