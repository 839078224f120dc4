#pragma once

#include "core/model/MailClientError.h"
#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <thread>

namespace tavix::test {

// Drives a blocking POP3 or SMTP session into a wait the server never answers, on virtual time:
// the test body runs `action` on a worker, which calls stallStarts() right before the wait under
// test, or passes `stalled`, which says from the test's thread when the wait has begun (the
// scripted server has heard the client's last line, say). The wait must outlast its limit less
// two seconds and end within a few seconds after it.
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
        // Let the worker take its deadline before time moves.
        std::this_thread::sleep_for(100ms);
        const Clock::Instant start = clock.now();
        clock.advance(limit - 2s);
        EXPECT_EQ(outcome.wait_for(300ms), std::future_status::timeout) << "the wait ended before its limit";
        while (outcome.wait_for(20ms) != std::future_status::ready && std::chrono::steady_clock::now() < realDeadline)
            clock.advance(1s);
        if (outcome.wait_for(0s) != std::future_status::ready) {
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
