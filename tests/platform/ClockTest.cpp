/*
 * Checks the real clock against a short sleep and the virtual one against coroutines and threads
 * that wait on it. Virtual time starts at zero and moves only when a test advances it, so exact
 * times such as 129s can be expected. Where the waiter runs on another thread, the test first
 * waits until the clock lists it as a sleeper, and only then pushes time on. PeerWait supplies
 * such a waiter for the tests of single sleepers, their deadlines and their serial numbers.
 */
#include "platform/Clock.h"

#include <gmock/gmock.h>

#include <QCoroTask>

#include <future>
#include <thread>

namespace clock_test {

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
    // The clock and the list come in as parameters because a coroutine frame keeps its parameters,
    // while captures stay in the lambda object.
    auto sleeper = [](TestClock &c, std::chrono::seconds d, int id, std::vector<int> &out) -> QCoro::Task<void> {
        co_await c.sleep(d);
        out.push_back(id);
    };
    // The later deadline starts first, so waking in starting order would give 2, 1 and fail.
    auto late = sleeper(clock, 120s, 2, woke);
    auto early = sleeper(clock, 30s, 1, woke);
    EXPECT_EQ(clock.sleepers(), 2);

    // One second short of the earlier deadline of 30s.
    clock.advance(29s);
    EXPECT_TRUE(woke.empty());
    // This single jump to 129s passes both deadlines, 30s and 120s, yet the wakes must still come
    // in deadline order.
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
        // A slice may end before the deadline, so the clock is asked again after each one.
        while (clock.now() < deadline)
            clock.waitSlice(deadline, 50ms);
        done = true;
    });
    // Were the clock advanced before the worker read it, the deadline would become 21s + 20s =
    // 41s, and join() would wait for a push that never comes.
    ASSERT_TRUE(clock.waitForSleepers(1, 10s));
    EXPECT_FALSE(done);
    clock.advance(21s);
    worker.join();
    EXPECT_TRUE(done);
}

namespace {

// A worker's wait for a peer, shaped like a socket wait: real-time slices until the peer answers,
// or the clock passes the deadline.
class PeerWait {
public:
    PeerWait(Clock &clock, Clock::Duration limit)
        : m_outcome(std::async(std::launch::async, [this, &clock, limit] {
              // The Wait is destroyed when the lambda returns, before the future becomes ready, so
              // tests can look at the sleepers right after outcome().
              Clock::Wait wait(clock, clock.now() + limit);
              while (wait.left() > Clock::Duration::zero())
                  if (m_answer.wait_for(20ms) == std::future_status::ready)
                      return true;
              return false;
          }))
    {
    }
    // The future of std::async blocks in its destructor until the thread ends; answering first
    // lets the thread finish without the virtual deadline.
    ~PeerWait() { answer(); }

    void answer()
    {
        // A promise takes only one value and throws on a second, and the destructor answers again
        // after a test already did.
        if (!m_answered.exchange(true))
            m_answering.set_value();
    }
    // Whether the peer answered before the deadline; nullopt while the wait goes on.
    std::optional<bool> outcome(std::chrono::milliseconds within = 10s)
    {
        if (m_outcome.wait_for(within) != std::future_status::ready)
            return std::nullopt;
        // get() empties the future, so no further call may follow one that returned a value.
        return m_outcome.get();
    }

private:
    std::promise<void> m_answering;
    std::shared_future<void> m_answer = m_answering.get_future().share();
    std::atomic<bool> m_answered{false};
    // Declared last: the thread starts here and uses the members above, and destruction joins it
    // before they go.
    std::future<bool> m_outcome;
};

} // namespace

TEST(TestClock, AThreadInAWaitIsASleeperThatSeesEachAdvanceUntilItsDeadline)
{
    TestClock clock;
    // A start other than zero tells the deadline, 5s + 30s = 35s, from the bare limit.
    clock.advance(5s);
    PeerWait peer(clock, 30s);
    const auto sleeper = clock.waitForSleeper([](const TestClock::Sleeper &s) { return s.deadline == 35s; }, 10s);
    ASSERT_TRUE(sleeper) << "the wait never began";
    EXPECT_EQ(clock.sleepers(), 1);

    ASSERT_TRUE(clock.advanceAndSettle(29s, 10s));
    EXPECT_TRUE(clock.isAsleep(*sleeper)) << "the wait ended a second before its deadline";
    // No time is allowed here, since a settled advance means the sleeper has already seen 5s + 29s
    // = 34s.
    EXPECT_TRUE(clock.waitForSleeper([](const TestClock::Sleeper &s) { return s.seen == 34s; }, 0ms));
    ASSERT_TRUE(clock.advanceAndSettle(1s, 10s));
    EXPECT_FALSE(clock.isAsleep(*sleeper));
    // An empty optional does not equal false, so a wait still going on fails here too.
    EXPECT_EQ(peer.outcome(), false);
    EXPECT_EQ(clock.sleepers(), 0);
}

TEST(TestClock, AnAnsweredWaitLeavesTheSleepersAndLaterSleepsCountOnward)
{
    TestClock clock;
    PeerWait first(clock, 20s);
    const auto firstSleeper = clock.waitForSleeper([](const TestClock::Sleeper &) { return true; }, 10s);
    ASSERT_TRUE(firstSleeper);
    first.answer();
    EXPECT_EQ(first.outcome(), true);
    EXPECT_FALSE(clock.isAsleep(*firstSleeper));
    EXPECT_EQ(clock.sleepers(), 0);

    PeerWait second(clock, 20s);
    // The clock has not moved, so both waits have the deadline 20s and only the serial tells them
    // apart.
    const auto secondSleeper =
        clock.waitForSleeper([&](const TestClock::Sleeper &s) { return s.serial > firstSleeper->serial; }, 10s);
    ASSERT_TRUE(secondSleeper);
    EXPECT_EQ(secondSleeper->deadline, 20s);
    // Nothing else sleeps, so waiting for a second sleeper runs out.
    EXPECT_FALSE(clock.waitForSleepers(2, 50ms));
    EXPECT_FALSE(clock.waitForSleeper([](const TestClock::Sleeper &s) { return s.deadline > 20s; }, 50ms));
}

TEST(Clock, SharedClockCanBeReplacedForTests)
{
    TestClock clock;
    Clock::setShared(&clock);
    EXPECT_EQ(&Clock::shared(), &clock);
    // The local clock must not stay shared once this test returns.
    Clock::setShared(nullptr);
    EXPECT_NE(&Clock::shared(), &clock);
}

} // namespace clock_test
