#pragma once

#include <QCoroTask>

#include <chrono>
#include <condition_variable>
#include <coroutine>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace tavix {

// The one source of elapsed time for time limits, sleeps and debounces. The real clock keeps
// counting through system suspend, so a 120-second limit is 120 seconds of wall time even when the
// machine slept in between; tests install a TestClock and move time on by hand.
class Clock {
public:
    using Duration = std::chrono::nanoseconds;
    using Instant = std::chrono::nanoseconds; // since an arbitrary fixed origin

    virtual ~Clock() = default;

    // Safe from any thread.
    virtual Instant now() const = 0;

    // Suspends the calling coroutine (on the thread that owns the current event loop) for at least
    // the given duration of this clock.
    virtual QCoro::Task<void> sleep(Duration duration) = 0;

    // Blocks the calling worker thread for at most `slice` of real time or until this clock has
    // reached `deadline`, whichever comes first. Blocking loops poll their deadline through this,
    // so a test clock can end their waits at once.
    virtual void waitSlice(Instant deadline, std::chrono::milliseconds slice) = 0;

    // The clock everything uses; the continuous clock unless a test installed another.
    static Clock &shared();
    // Installs a clock for the whole process (tests); nullptr restores the continuous clock.
    static void setShared(Clock *clock);
};

class ContinuousClock final : public Clock {
public:
    Instant now() const override;
    QCoro::Task<void> sleep(Duration duration) override;
    void waitSlice(Instant deadline, std::chrono::milliseconds slice) override;
};

// Virtual time for tests: sleeps end only when advance() moves time past their deadline.
class TestClock final : public Clock {
public:
    Instant now() const override;
    QCoro::Task<void> sleep(Duration duration) override;
    void waitSlice(Instant deadline, std::chrono::milliseconds slice) override;

    // Moves time on and resumes, in deadline order, every sleeper whose deadline has passed.
    // Call it on the thread whose coroutines sleep (the test's main thread).
    void advance(Duration duration);
    // Number of coroutines currently sleeping on this clock.
    int sleepers() const;

private:
    struct Awaiter;
    mutable std::mutex m_mutex;
    std::condition_variable m_moved;
    Instant m_now{0};
    std::multimap<Instant, std::coroutine_handle<>> m_sleepers;
};

} // namespace tavix
