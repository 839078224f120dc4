#pragma once

#include <QCoroTask>

#include <chrono>
#include <condition_variable>
#include <coroutine>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace tavix {

// The one source of elapsed time for time limits, sleeps and debounces. The real clock keeps
// counting through system suspend, so a 120-second limit is 120 seconds of wall time even when the
// machine slept in between; tests install a TestClock and move time on by hand.
class Clock {
public:
    using Duration = std::chrono::nanoseconds;
    using Instant = std::chrono::nanoseconds; // since an arbitrary fixed origin

    class Wait;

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

protected:
    // What a Wait tells its clock. Only a test clock listens: the real one has nothing to track.
    virtual void waitBegins(const Wait &wait);
    virtual Duration timeLeft(const Wait &wait);
    virtual void waitEnds(const Wait &wait);
};

// A worker thread's wait for something other than the clock (bytes on a socket, say) that must
// end by a deadline of the clock. While one lives, its thread counts as asleep on the clock, which
// lets a test move time only once the thread has taken its deadline. Make it only once the thread
// really has to wait, and read the time through it while it lasts.
class Clock::Wait {
public:
    Wait(Clock &clock, Instant deadline);
    ~Wait();
    Wait(const Wait &) = delete;
    Wait &operator=(const Wait &) = delete;

    Instant deadline() const { return m_deadline; }
    // Until the deadline, as the clock reads now; zero or less once it has passed.
    Duration left();

private:
    Clock &m_clock;
    const Instant m_deadline;
};

class ContinuousClock final : public Clock {
public:
    Instant now() const override;
    QCoro::Task<void> sleep(Duration duration) override;
    void waitSlice(Instant deadline, std::chrono::milliseconds slice) override;
};

// Virtual time for tests: sleeps end only when advance() moves time past their deadline.
//
// A sleeper is a coroutine in sleep(), or a thread in waitSlice() or inside a Wait. Tests wait for
// the sleepers they expect before they move time, instead of guessing how long a worker needs to
// reach its wait.
class TestClock final : public Clock {
public:
    struct Sleeper {
        std::uint64_t serial = 0; // sleeps are numbered from 1 in the order they begin
        Instant deadline{};
        Instant seen{}; // the latest time the sleeper read from this clock with time still left
    };

    Instant now() const override;
    QCoro::Task<void> sleep(Duration duration) override;
    void waitSlice(Instant deadline, std::chrono::milliseconds slice) override;

    // Moves time on and resumes, in deadline order, every sleeping coroutine whose deadline has
    // passed. Call it on the thread whose coroutines sleep (the test's main thread).
    void advance(Duration duration);
    // advance(), then blocks for at most `within` of real time until each thread that was asleep
    // has seen the new time: it has gone back to sleep with time still left, or its wait is over.
    // Whether they all did in time.
    bool advanceAndSettle(Duration duration, std::chrono::milliseconds within);

    // Number of coroutines and threads currently asleep on this clock.
    int sleepers() const;
    // Whether that sleep is still going on.
    bool isAsleep(const Sleeper &sleeper) const;
    // Blocks the calling thread for at most `within` of real time until at least `count` sleep on
    // this clock, or until one for which `which` holds does (the first such, oldest first); `which`
    // runs under the clock's lock and must not call it. A coroutine only falls asleep while its
    // thread runs events, so wait for those on that thread with a polling wait instead.
    bool waitForSleepers(int count, std::chrono::milliseconds within) const;
    std::optional<Sleeper> waitForSleeper(const std::function<bool(const Sleeper &)> &which,
                                          std::chrono::milliseconds within) const;

protected:
    void waitBegins(const Wait &wait) override;
    Duration timeLeft(const Wait &wait) override;
    void waitEnds(const Wait &wait) override;

private:
    struct Awaiter;
    struct SleepingCoroutine {
        std::uint64_t serial;
        Instant since;
        std::coroutine_handle<> handle;
    };

    std::uint64_t beginSleep(); // under m_mutex
    std::optional<Sleeper> findSleeper(const std::function<bool(const Sleeper &)> &which) const; // under m_mutex

    mutable std::mutex m_mutex;
    std::condition_variable m_moved;
    mutable std::condition_variable m_sleepersChanged;
    Instant m_now{0};
    std::uint64_t m_sleepsBegun = 0;
    std::multimap<Instant, SleepingCoroutine> m_coroutines;
    std::map<const Wait *, Sleeper> m_threads;
};

} // namespace tavix
