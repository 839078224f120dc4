/*
 * Posts toasts through a ToastCenter and checks what the ToastOverlay given that centre and a
 * light-palette window then draws. Tests read the overlay's labels, buttons and geometry, or click
 * its buttons, and then look at the centre and a run counter to see what the click did. Texts, the
 * parts on view and action runs are read straight after the call. The resting position and the
 * widget's final disappearance are polled instead, because they may take a moment to settle.
 */
#include "views/kit/ToastOverlay.h"

#include "services/state/ToastCenter.h"
#include "theme/ThemePalette.h"
#include "views/kit/ViewEnvironment.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <memory>

namespace toast_overlay_test {

using namespace tavix;

namespace {

// A window with its own toast centre and the overlay over it.
class ToastFixture : public testing::Test {
protected:
    void SetUp() override
    {
        window.resize(900, 600);
        // Set before the overlay is built, so that the first toast already finds the light palette
        // on its window.
        ViewEnvironment::setPalette(&window, ThemePalette::light());
        overlay = std::make_unique<ToastOverlay>(center, &window);
        window.show();
    }

    // The action keeps the bare pointer, so the counter must live for as long as the action can
    // still be called.
    void showUndo(int *runs)
    {
        center.show(QStringLiteral("Archived 1 message"), QStringLiteral("archivebox"), QStringLiteral("Undo"),
                    ToastCenter::moveUndoSeconds, false, [runs] { ++*runs; });
    }

    ToastCenter center;
    QWidget window;
    // Declared last so that it is destroyed first, while the centre and the window it was given
    // still exist.
    std::unique_ptr<ToastOverlay> overlay;
};

} // namespace

TEST_F(ToastFixture, NothingIsDrawnWithoutAToast)
{
    EXPECT_FALSE(overlay->isVisible());
    EXPECT_FALSE(overlay->isShowingToast());
}

TEST_F(ToastFixture, AToastSitsAtTheBottomCentreWithItsButtons)
{
    center.show(QStringLiteral("Draft saved"), QStringLiteral("tray.and.arrow.down"));
    ASSERT_TRUE(overlay->isVisible());
    EXPECT_EQ(overlay->messageLabel()->text(), QStringLiteral("Draft saved"));
    // No action title: no divider and no action button; close is always there.
    EXPECT_FALSE(overlay->actionButton()->isVisibleTo(overlay.get()));
    EXPECT_TRUE(overlay->closeButton()->isVisibleTo(overlay.get()));
    // In the 900 by 600 window the centre must lie within 449 to 451 and the bottom edge within
    // 541 to 599. Polling lets a toast that is still moving arrive first.
    EXPECT_TRUE(QTest::qWaitFor([&] {
        const QRect g = overlay->geometry();
        return std::abs(g.center().x() - window.width() / 2) <= 1 && g.bottom() < window.height()
            && g.bottom() > window.height() - 60;
    }, 2000));
}

TEST_F(ToastFixture, AnErrorColoursOnlyItsSymbolWithDanger)
{
    center.show(QStringLiteral("Could not send"), QStringLiteral("exclamationmark.triangle.fill"), std::nullopt, 5, true);
    const ThemePalette &palette = ThemePalette::light();
    // The HexArgb name includes the opacity, so a match pins the alpha as well as the colour.
    EXPECT_TRUE(overlay->symbolLabel()->styleSheet().contains(palette.danger.name(QColor::HexArgb)));
    EXPECT_TRUE(overlay->messageLabel()->styleSheet().contains(palette.text.name(QColor::HexArgb)));
}

TEST_F(ToastFixture, AShownToastTakesTheColoursOfANewAppearance)
{
    int runs = 0;
    showUndo(&runs);
    ViewEnvironment::setPalette(&window, ThemePalette::dark());
    QPalette darker = window.palette();
    darker.setColor(QPalette::Window, ThemePalette::dark().background);
    window.setPalette(darker);
    EXPECT_TRUE(overlay->messageLabel()->styleSheet().contains(ThemePalette::dark().text.name(QColor::HexArgb)));
}

TEST_F(ToastFixture, TheActionHidesTheToastFirstAndRunsOnceWhileCloseNeverRunsIt)
{
    int runs = 0;
    showUndo(&runs);
    ASSERT_TRUE(overlay->actionButton()->isVisibleTo(overlay.get()));
    EXPECT_EQ(overlay->actionButton()->text(), QStringLiteral("Undo"));
    QTest::mouseClick(overlay->actionButton(), Qt::LeftButton);
    EXPECT_EQ(runs, 1);
    // The centre drops the toast at once, while the widget may stay visible a little longer, hence
    // the wait below.
    EXPECT_FALSE(center.current().has_value());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !overlay->isVisible(); }, 3000));

    showUndo(&runs);
    QTest::mouseClick(overlay->closeButton(), Qt::LeftButton);
    // Still 1 from the first toast's click, so closing the second one added no run.
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(overlay->isShowingToast());
}

TEST_F(ToastFixture, ANewToastReplacesTheOldOneAndItsAction)
{
    int runs = 0;
    showUndo(&runs);
    center.show(QStringLiteral("Moved to Trash"), QStringLiteral("trash"));
    EXPECT_EQ(overlay->messageLabel()->text(), QStringLiteral("Moved to Trash"));
    EXPECT_FALSE(overlay->actionButton()->isVisibleTo(overlay.get()));
    // The current toast has no action, so a count of 0 shows that the replaced toast's action went
    // with it.
    center.performAction();
    EXPECT_EQ(runs, 0);
}

TEST_F(ToastFixture, ALongMessageIsCutToTwoLines)
{
    // Each run of five letters becomes "word ", giving 120 words in 600 characters, so the text
    // has spaces to wrap at.
    center.show(QString(600, QLatin1Char('w')).replace(QStringLiteral("wwwww"), QStringLiteral("word ")), QStringLiteral("info"));
    const double line = QFontMetricsF(overlay->messageLabel()->font()).lineSpacing();
    EXPECT_LE(overlay->messageLabel()->height(), std::ceil(2 * line));
    EXPECT_LE(overlay->messageLabel()->width(), ToastOverlay::maximumMessageWidth);
}

} // namespace toast_overlay_test
