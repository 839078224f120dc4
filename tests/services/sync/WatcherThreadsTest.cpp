// The threads of long-lived watches: a job's own stop ends it alone, and going away stops every job
// and waits for it.
#include "services/sync/WatcherThreads.h"

#include <gmock/gmock.h>

#include <QTest>

#include <atomic>
#include <chrono>
#include <thread>

namespace watcher_threads_test {

using namespace tavix;
using namespace std::chrono_literals;

namespace {

// Runs until told to stop, then takes a moment to wind down, as a connection being closed would.
std::function<void(std::stop_token)> watch(std::atomic<int> &ended)
{
    return [&ended](std::stop_token stop) {
        while (!stop.stop_requested())
            std::this_thread::sleep_for(2ms);
        std::this_thread::sleep_for(50ms);
        ++ended;
    };
}

} // namespace

TEST(WatcherThreads, AJobsOwnStopEndsItAloneAndGoingAwayEndsTheRestBeforeReturning)
{
    std::atomic<int> ended = 0;
    std::stop_source first, second;
    auto threads = std::make_unique<WatcherThreads>();
    QFuture<void> firstWatch = threads->run(first.get_token(), watch(ended));
    QFuture<void> secondWatch = threads->run(second.get_token(), watch(ended));

    first.request_stop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return firstWatch.isFinished(); }, 5000));
    EXPECT_EQ(ended, 1);
    EXPECT_FALSE(secondWatch.isFinished());

    threads.reset();
    EXPECT_EQ(ended, 2) << "a job outlived its threads";
}

TEST(WatcherThreads, AJobStartedAfterItsStopSeesItAtOnce)
{
    std::stop_source stop;
    stop.request_stop();
    WatcherThreads threads;
    std::atomic<bool> sawStop = false;
    QFuture<void> job = threads.run(stop.get_token(), [&sawStop](std::stop_token token) { sawStop = token.stop_requested(); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return job.isFinished(); }, 5000));
    EXPECT_TRUE(sawStop);
}

} // namespace watcher_threads_test
