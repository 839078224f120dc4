#include "platform/Clock.h"

#include <gmock/gmock.h>

#include <QCoroTask>
#include <QThread>

#include <thread>

using namespace std::chrono_literals;
using tavix::Clock;
using tavix::ContinuousClock;
using tavix::TestClock;

TEST(ContinuousClock, CountsForwardAndSleepsAtLeastTheDuration)
{
    ContinuousClock clock;
    const auto start = clock.now();
    QCoro::waitFor([](ContinuousClock &c) -> QCoro::Task<void> { co_await c.sleep(20ms); }(clock));
    EXPECT_GE(clock.now() - start, 20ms);
}

TEST(TestClock, SleepersWakeInDeadlineOrderOnlyWhenTimePasses)
{
    TestClock clock;
    std::vector<int> woke;
    auto sleeper = [](TestClock &c, std::chrono::seconds d, int id, std::vector<int> &out) -> QCoro::Task<void> {
        co_await c.sleep(d);
        out.push_back(id);
    };
    auto late = sleeper(clock, 120s, 2, woke);
    auto early = sleeper(clock, 30s, 1, woke);
    EXPECT_EQ(clock.sleepers(), 2);

    clock.advance(29s);
    EXPECT_TRUE(woke.empty());
    clock.advance(100s);
    EXPECT_THAT(woke, testing::ElementsAre(1, 2));
    EXPECT_EQ(clock.sleepers(), 0);
    EXPECT_EQ(clock.now(), 129s);
}

TEST(TestClock, AdvanceEndsABlockingWaitOnAnotherThread)
{
    TestClock clock;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        const auto deadline = clock.now() + 20s;
        while (clock.now() < deadline)
            clock.waitSlice(deadline, 50ms);
        done = true;
    });
    QThread::msleep(30);
    EXPECT_FALSE(done);
    clock.advance(21s);
    worker.join();
    EXPECT_TRUE(done);
}

TEST(Clock, SharedClockCanBeReplacedForTests)
{
    TestClock clock;
    Clock::setShared(&clock);
    EXPECT_EQ(&Clock::shared(), &clock);
    Clock::setShared(nullptr);
    EXPECT_NE(&Clock::shared(), &clock);
}
