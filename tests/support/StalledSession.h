#pragma once

#include "core/model/MailClientError.h"
#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <optional>

namespace tavix::test {

// Drives a blocking POP3 or SMTP session into a wait the server never answers, on virtual time:
// the test body runs `action` on a worker, which calls stallStarts() right before the wait under
// test, or passes `stalled`, which says from the test's thread when the wait is about to begin (the
// scripted server has heard the client's last line, say). The wait under test is the one that
// ends `limit` after it began; it must outlast its limit less two seconds and end within a few
// seconds after it.
class StalledSession : public testing::Test {
protected:
    void SetUp() override { Clock::setShared(&clock); }
    void TearDown() override { Clock::setShared(nullptr); }

    std::optional<MailClientError> runStalled(const std::function<void()> &action, Clock::Duration limit,
                                              const std::function<bool()> &stalled = {})
    {
        using namespace std::chrono_literals;
        m_stalling = false;
        auto outcome = std::async(std::launch::async, [&]() -> std::optional<MailClientError> {
            try {
                action();
            } catch (const MailClientError &error) {
                return error;
            }
            return std::nullopt;
        });
        const auto realDeadline = std::chrono::steady_clock::now() + 10s;
        while (!(stalled ? stalled() : m_stalling.load()) && outcome.wait_for(5ms) != std::future_status::ready
               && std::chrono::steady_clock::now() < realDeadline) {
        }
        // Time moves only once the worker sleeps in the wait under test, the one that ends `limit`
        // from now, and each step only once it has seen the last. Bytes that trickle in may end one
        // receive and begin the next, towards the same end.
        const Clock::Instant start = clock.now();
        const auto waitingAt = [&](Clock::Instant time) {
            return clock.waitForSleeper(
                [end = start + limit, time](const TestClock::Sleeper &sleeper) {
                    return sleeper.deadline == end && sleeper.seen >= time;
                },
                10s);
        };
        EXPECT_TRUE(waitingAt(start)) << "the worker never waited out the limit";
        clock.advance(limit - 2s);
        const auto waiting = waitingAt(clock.now());
        EXPECT_TRUE(waiting) << "the wait ended before its limit";
        while (waiting && clock.isAsleep(*waiting) && std::chrono::steady_clock::now() < realDeadline)
            clock.advanceAndSettle(1s, 10s);
        if (outcome.wait_for(10s) != std::future_status::ready) {
            ADD_FAILURE() << "the wait did not end";
            clock.advance(std::chrono::hours(1));
        }
        EXPECT_LE(clock.now() - start, limit + 5s) << "the wait outlasted its limit";
        return outcome.get();
    }
    // Called by the action on its worker.
    void stallStarts() { m_stalling = true; }

    TestClock clock;

private:
    std::atomic<bool> m_stalling{false};
};

} // namespace tavix::test
