/*
 * Drives a list through its side rail with synthetic mouse, wheel and hover events, and checks the
 * list's scroll bar and the rail against each other. Each test calls make() once to build and show
 * a list, then either acts on the rail and reads bar(), or acts on the list and reads the rail. A
 * press on the rail shows in the scroll bar at once. A change that starts in the list reaches the
 * rail later, so settle() has to run before the rail is read.
 */
#include "views/kit/ClusterScrollList.h"

#include <gmock/gmock.h>

#include <QApplication>
#include <QEnterEvent>
#include <QListWidget>
#include <QScrollBar>
#include <QTest>

namespace cluster_scroll_list_test {

using namespace tavix;

namespace {

// A list of `rows` rows 20 points tall in a 300-point-high frame, with its rail.
class RailFixture : public testing::Test {
protected:
    void make(int rows)
    {
        list = new QListWidget;
        list->setUniformItemSizes(true);
        // Per-pixel scrolling makes the bar count pixels instead of rows, so 200 rows give
        // thousands of steps and a fraction like 0.5 can be met within 0.02.
        list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
        for (int i = 0; i < rows; ++i) {
            auto *item = new QListWidgetItem(QStringLiteral("Row %1").arg(i), list);
            item->setSizeHint(QSize(100, 20));
        }
        scrollList = std::make_unique<ClusterScrollList>(list);
        scrollList->resize(240, 300);
        scrollList->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(scrollList.get()));
        settle();
    }

    // Lets the rail read the list: it answers a turn after each change.
    void settle()
    {
        // Two passes, so that work which the first turn leaves for the next one is done as well.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }

    ClusterScrollRail *rail() const { return scrollList->rail(); }
    QScrollBar *bar() const { return list->verticalScrollBar(); }
    // Fraction 0 is the top of the track, just under the padding, and 1 is its bottom; the cast
    // drops any part of a pixel.
    QPoint onTrack(double fraction) const
    {
        return QPoint(int(ClusterScrollRail::railWidth / 2),
                      int(ClusterScrollRail::verticalPadding + fraction * rail()->trackHeight()));
    }

    // Null until make() runs, as is scrollList, so rail(), bar() and onTrack() may be called only
    // after it. The fixture never deletes the list itself.
    QListWidget *list = nullptr;
    std::unique_ptr<ClusterScrollList> scrollList;
};

} // namespace

TEST_F(RailFixture, AListShorterThanItsColumnCentresTheBallAndTheRailMovesNothing)
{
    make(5);
    EXPECT_EQ(list->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_FALSE(bar()->isVisible());
    EXPECT_EQ(rail()->thumbHeightFraction(), 1);
    EXPECT_NEAR(rail()->ballCentre().y(), rail()->height() / 2.0, 0.5);
    // Five rows take 100 of 300 points, so the thumb fills the track and neither this click near
    // its end nor the 80-point drag below has any distance to scroll.
    QTest::mouseClick(rail(), Qt::LeftButton, {}, onTrack(0.98));
    QTest::mousePress(rail(), Qt::LeftButton, {}, rail()->ballCentre().toPoint());
    QTest::mouseMove(rail(), rail()->ballCentre().toPoint() + QPoint(0, 80));
    QTest::mouseRelease(rail(), Qt::LeftButton, {}, rail()->ballCentre().toPoint() + QPoint(0, 80));
    EXPECT_EQ(bar()->value(), 0);
}

TEST_F(RailFixture, PressingTheEndsOfTheTrackJumpsToTheEndsOfTheList)
{
    make(200);
    ASSERT_GT(bar()->maximum(), 0);
    QTest::mouseClick(rail(), Qt::LeftButton, {}, QPoint(6, rail()->height() - 1));
    EXPECT_EQ(bar()->value(), bar()->maximum());
    // Read without settle(): the rail must report the new place in the same turn as its own press.
    EXPECT_EQ(rail()->thumbFraction(), 1);
    QTest::mouseClick(rail(), Qt::LeftButton, {}, QPoint(6, 0));
    EXPECT_EQ(bar()->value(), 0);
    // Moving while still pressed keeps scrolling with the pointer.
    QTest::mousePress(rail(), Qt::LeftButton, {}, onTrack(0.9));
    QTest::mouseMove(rail(), onTrack(0.5));
    EXPECT_NEAR(double(bar()->value()) / bar()->maximum(), 0.5, 0.02);
    QTest::mouseRelease(rail(), Qt::LeftButton, {}, onTrack(0.5));
}

TEST_F(RailFixture, DraggingTheBallByItsTravelScrollsFromStartToEndAndNoFurther)
{
    make(200);
    const QPoint start = rail()->ballCentre().toPoint();
    // Rounded up, because a whole-pixel move shorter than the travel could stop just before the
    // maximum that is checked exactly below.
    const int travel = int(std::ceil(rail()->trackHeight() - rail()->thumbHeight()));
    // A press on the ball is not a press on the track: nothing jumps.
    QTest::mousePress(rail(), Qt::LeftButton, {}, start);
    EXPECT_TRUE(rail()->isDragging());
    EXPECT_EQ(bar()->value(), 0);
    QTest::mouseMove(rail(), start + QPoint(0, travel / 2));
    EXPECT_NEAR(double(bar()->value()) / bar()->maximum(), 0.5, 0.02);
    QTest::mouseMove(rail(), start + QPoint(0, travel));
    EXPECT_EQ(bar()->value(), bar()->maximum());
    QTest::mouseMove(rail(), start + QPoint(0, travel + 60));
    EXPECT_EQ(bar()->value(), bar()->maximum());
    QTest::mouseRelease(rail(), Qt::LeftButton, {}, start + QPoint(0, travel + 60));
    EXPECT_FALSE(rail()->isDragging());
    // At the end of the list the thumb's lower edge meets the track's bottom, which leaves the
    // ball half a thumb above it.
    EXPECT_NEAR(rail()->ballCentre().y(), ClusterScrollRail::verticalPadding + rail()->trackHeight() - rail()->thumbHeight() / 2, 0.5);
}

TEST_F(RailFixture, AWheelScrollMovesTheBallWithoutWakingTheRailAndHoverFadesItInAndOut)
{
    make(200);
    const double before = rail()->ballCentre().y();
    // An angle of -240 is two standard wheel notches of 120, downwards.
    QWheelEvent wheel(QPointF(50, 50), list->viewport()->mapToGlobal(QPointF(50, 50)), QPoint(), QPoint(0, -240),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(list->viewport(), &wheel);
    ASSERT_GT(bar()->value(), 0);
    settle();
    EXPECT_GT(rail()->ballCentre().y(), before);
    EXPECT_NEAR(rail()->thumbFraction(), double(bar()->value()) / bar()->maximum(), 1e-9);
    EXPECT_FALSE(rail()->isActive());
    EXPECT_EQ(rail()->shownOpacity(), ClusterScrollRail::idleOpacity);

    QEnterEvent enter(QPointF(6, 50), rail()->mapToGlobal(QPointF(6, 50)), rail()->mapToGlobal(QPointF(6, 50)));
    QApplication::sendEvent(rail(), &enter);
    EXPECT_TRUE(rail()->isActive());
    // Still below full just after the pointer enters, which shows that the opacity is animated and
    // not set in one step.
    EXPECT_LT(rail()->shownOpacity(), 1.0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return rail()->shownOpacity() == 1.0; }, 1000));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(rail(), &leave);
    EXPECT_TRUE(QTest::qWaitFor([&] { return rail()->shownOpacity() == ClusterScrollRail::idleOpacity; }, 1000));
}

TEST_F(RailFixture, MoreRowsShrinkTheThumbWithoutScrolling)
{
    make(30);
    const double before = rail()->thumbHeightFraction();
    ASSERT_LT(before, 1);
    for (int i = 0; i < 30; ++i)
        new QListWidgetItem(QStringLiteral("More %1").arg(i), list);
    // The new rows need the same 20-point hint, so that the content doubles from 600 to 1200
    // points and the thumb halves, from about 0.5 to 0.25.
    for (int i = 0; i < list->count(); ++i)
        list->item(i)->setSizeHint(QSize(100, 20));
    // The list lays out inserted rows on a delay, so the scroll range is not up to date straight
    // away.
    QTest::qWait(20);
    settle();
    EXPECT_NEAR(rail()->thumbHeightFraction(), before / 2, 0.02);
    EXPECT_EQ(bar()->value(), 0);
}

TEST_F(RailFixture, ARailMovedToAnotherListNoLongerFollowsTheFirst)
{
    make(200);
    QListWidget other;
    rail()->setScrollArea(&other);
    // Only the first list is scrolled. The rail now reads the empty one, so its fraction must stay
    // at 0.
    bar()->setValue(bar()->maximum());
    settle();
    EXPECT_EQ(rail()->thumbFraction(), 0);
}

} // namespace cluster_scroll_list_test
