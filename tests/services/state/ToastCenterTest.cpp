/*
 * Checks the life of a toast: showing it, replacing it, hiding it after its duration or on
 * dismissal, and running its action. A TestClock is installed as the shared clock, so most timing
 * is tested by advancing it by hand. The tests read the current toast after each step, and some
 * count the change signal.
 */
#include "services/state/ToastCenter.h"

#include "platform/Clock.h"

#include <gmock/gmock.h>

#include <QSignalSpy>

#include <chrono>

namespace toast_center_test {

using namespace tavix;
using namespace std::chrono_literals;

namespace {

class ToastCenterTest : public testing::Test {
protected:
    void SetUp() override { Clock::setShared(&clock); }
    void TearDown() override { Clock::setShared(nullptr); }

    // Declared before the center, so it is destroyed after it.
    TestClock clock;
    ToastCenter center;
};

TEST_F(ToastCenterTest, NewToastReplacesOldOneAndDropsItsActionAndTimer)
{
    int firstRuns = 0;
    center.show(QStringLiteral("Archived"), QStringLiteral("archivebox"), QStringLiteral("Undo"), 2, false,
                [&] { ++firstRuns; });
    const QUuid firstId = center.current()->id;
    center.show(QStringLiteral("Message sent"), QStringLiteral("paperplane"), std::nullopt, 7);

    ASSERT_TRUE(center.current());
    EXPECT_NE(center.current()->id, firstId);
    EXPECT_EQ(center.current()->message, QStringLiteral("Message sent"));

    // Three seconds is past the first toast's 2 but short of the second's 7, so a leftover timer
    // would hide the wrong toast.
    clock.advance(3s); // the first toast's timer was due here
    ASSERT_TRUE(center.current());
    EXPECT_EQ(center.current()->message, QStringLiteral("Message sent"));
    center.performAction(); // the second toast has no action: this only hides it
    EXPECT_FALSE(center.current());
    EXPECT_EQ(firstRuns, 0);
}

TEST_F(ToastCenterTest, ToastHidesAfterItsDuration)
{
    center.show(QStringLiteral("Moved"), QStringLiteral("folder"), std::nullopt, 7);
    // 6900 ms plus 100 ms lands exactly on the 7 seconds, which pins the moment of hiding from
    // both sides.
    clock.advance(6900ms);
    EXPECT_TRUE(center.current());
    clock.advance(100ms);
    EXPECT_FALSE(center.current());
}

TEST_F(ToastCenterTest, ActionRunsOnceAfterTheToastIsGone)
{
    int runs = 0;
    bool shownWhileRunning = true;
    center.show(QStringLiteral("Deleted"), QStringLiteral("trash"), QStringLiteral("Undo"), 7, false, [&] {
        ++runs;
        // Read inside the action, this records whether the toast was already cleared when the
        // action began.
        shownWhileRunning = center.current().has_value();
    });
    center.performAction();
    center.performAction();
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(shownWhileRunning);
    EXPECT_FALSE(center.current());
}

TEST_F(ToastCenterTest, ActionMayAnnounceItsResultWithANewToast)
{
    // If the center cleared its toast after running the action, "Restored" would be wiped at once.
    center.show(QStringLiteral("Archived"), QStringLiteral("archivebox"), QStringLiteral("Undo"), 7, false,
                [this] { center.show(QStringLiteral("Restored"), QStringLiteral("arrow.uturn.backward")); });
    center.performAction();
    ASSERT_TRUE(center.current());
    EXPECT_EQ(center.current()->message, QStringLiteral("Restored"));
    clock.advance(5s);
    EXPECT_FALSE(center.current());
}

TEST_F(ToastCenterTest, DismissDropsActionAndIsHarmlessWhenIdle)
{
    center.dismiss();
    EXPECT_FALSE(center.current());

    int runs = 0;
    center.show(QStringLiteral("Snoozed"), QStringLiteral("clock"), QStringLiteral("Undo"), 5, false, [&] { ++runs; });
    center.dismiss();
    // Performing after a dismissal must find no action left to run.
    center.performAction();
    EXPECT_EQ(runs, 0);
}

TEST_F(ToastCenterTest, ZeroDurationHidesOnTheNextTurn)
{
    QSignalSpy changes(&center, &ToastCenter::currentChanged);
    center.show(QStringLiteral("Done"), QStringLiteral("checkmark"), std::nullopt, 0);
    EXPECT_TRUE(center.current());
    // show() has already sent its own signal, so this waits for the next one, which is the hiding.
    ASSERT_TRUE(changes.wait(5000));
    EXPECT_FALSE(center.current());
}

TEST_F(ToastCenterTest, SameTextGivesDistinctToasts)
{
    QSignalSpy changes(&center, &ToastCenter::currentChanged);
    center.show(QStringLiteral("Saved"), QStringLiteral("tray"));
    // A copy is needed because the next call replaces the current toast.
    const ToastItem first = *center.current();
    center.show(QStringLiteral("Saved"), QStringLiteral("tray"));
    EXPECT_FALSE(first == *center.current());
    // One signal per show: replacing a toast does not announce a separate hide.
    EXPECT_EQ(changes.count(), 2);
}

TEST_F(ToastCenterTest, ErrorFlagAndActionTitleAreShown)
{
    center.show(QStringLiteral("Send failed — saved to Outbox"), QStringLiteral("exclamationmark.triangle.fill"),
                QStringLiteral("Outbox"), 5, true, [] {});
    EXPECT_TRUE(center.current()->isError);
    EXPECT_EQ(center.current()->actionTitle, QStringLiteral("Outbox"));
}

} // namespace

} // namespace toast_center_test
