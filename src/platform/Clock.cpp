#include "platform/Clock.h"

#include <QCoroTimer>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <time.h>

namespace tavix {

namespace {
std::atomic<Clock *> installed{nullptr};
}

Clock &Clock::shared()
{
    static ContinuousClock continuous;
    Clock *clock = installed.load();
    return clock ? *clock : continuous;
}

void Clock::setShared(Clock *clock)
{
    installed.store(clock);
}

void Clock::waitBegins(const Wait &) {}

Clock::Duration Clock::timeLeft(const Wait &wait)
{
    return wait.deadline() - now();
}

void Clock::waitEnds(const Wait &) {}

Clock::Wait::Wait(Clock &clock, Instant deadline) : m_clock(clock), m_deadline(deadline)
{
    m_clock.waitBegins(*this);
}

Clock::Wait::~Wait()
{
    m_clock.waitEnds(*this);
}

Clock::Duration Clock::Wait::left()
{
    return m_clock.timeLeft(*this);
}

Clock::Instant ContinuousClock::now() const
{
    timespec ts{};
    // CLOCK_BOOTTIME, unlike CLOCK_MONOTONIC, includes time spent suspended.
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

QCoro::Task<void> ContinuousClock::sleep(Duration duration)
{
    // QTimer counts monotonic time, which stops during suspend; re-arm until the continuous
    // deadline has really passed.
    const Instant deadline = now() + duration;
    for (Instant left = duration; left > Duration::zero(); left = deadline - now()) {
        QTimer timer;
        timer.setSingleShot(true);
        timer.setTimerType(Qt::PreciseTimer);
        timer.start(std::chrono::ceil<std::chrono::milliseconds>(left));
        co_await timer;
    }
}

void ContinuousClock::waitSlice(Instant deadline, std::chrono::milliseconds slice)
{
    const Instant left = deadline - now();
    if (left <= Duration::zero())
        return;
    const auto wait = std::min<Duration>(left, slice);
    timespec ts{time_t(wait.count() / 1'000'000'000), long(wait.count() % 1'000'000'000)};
    nanosleep(&ts, nullptr);
}

struct TestClock::Awaiter {
    TestClock *clock;
    Instant deadline;
    bool await_ready() const noexcept { return clock->now() >= deadline; }
    void await_suspend(std::coroutine_handle<> handle)
    {
        {
            std::lock_guard lock(clock->m_mutex);
            clock->m_coroutines.emplace(deadline, SleepingCoroutine{clock->beginSleep(), clock->m_now, handle});
        }
        clock->m_sleepersChanged.notify_all();
    }
    void await_resume() const noexcept {}
};

Clock::Instant TestClock::now() const
{
    std::lock_guard lock(m_mutex);
    return m_now;
}

QCoro::Task<void> TestClock::sleep(Duration duration)
{
    co_await Awaiter{this, now() + duration};
}

void TestClock::waitSlice(Instant deadline, std::chrono::milliseconds slice)
{
    Wait asleep(*this, deadline);
    if (asleep.left() <= Duration::zero())
        return;
    std::unique_lock lock(m_mutex);
    m_moved.wait_for(lock, slice, [&] { return m_now >= deadline; });
}

void TestClock::advance(Duration duration)
{
    {
        std::lock_guard lock(m_mutex);
        m_now += duration;
    }
    m_moved.notify_all();
    for (;;) {
        std::coroutine_handle<> next;
        {
            std::lock_guard lock(m_mutex);
            auto first = m_coroutines.begin();
            if (first == m_coroutines.end() || first->first > m_now)
                break;
            next = first->second.handle;
            m_coroutines.erase(first);
        }
        m_sleepersChanged.notify_all();
        next.resume();
    }
}

bool TestClock::advanceAndSettle(Duration duration, std::chrono::milliseconds within)
{
    std::map<const Wait *, std::uint64_t> asleep;
    {
        std::lock_guard lock(m_mutex);
        for (const auto &[wait, thread] : m_threads)
            asleep.emplace(wait, thread.serial);
    }
    advance(duration);
    std::unique_lock lock(m_mutex);
    return m_sleepersChanged.wait_for(lock, within, [&] {
        return std::all_of(asleep.cbegin(), asleep.cend(), [&](const auto &entry) {
            const auto thread = m_threads.find(entry.first);
            // A Wait at the same address may be a later one of the same worker.
            return thread == m_threads.end() || thread->second.serial != entry.second || thread->second.seen >= m_now;
        });
    });
}

int TestClock::sleepers() const
{
    std::lock_guard lock(m_mutex);
    return int(m_coroutines.size() + m_threads.size());
}

bool TestClock::isAsleep(const Sleeper &sleeper) const
{
    std::lock_guard lock(m_mutex);
    return findSleeper([&](const Sleeper &each) { return each.serial == sleeper.serial; }).has_value();
}

bool TestClock::waitForSleepers(int count, std::chrono::milliseconds within) const
{
    std::unique_lock lock(m_mutex);
    return m_sleepersChanged.wait_for(lock, within, [&] { return int(m_coroutines.size() + m_threads.size()) >= count; });
}

std::optional<TestClock::Sleeper> TestClock::waitForSleeper(const std::function<bool(const Sleeper &)> &which,
                                                            std::chrono::milliseconds within) const
{
    std::unique_lock lock(m_mutex);
    std::optional<Sleeper> found;
    m_sleepersChanged.wait_for(lock, within, [&] { return (found = findSleeper(which)).has_value(); });
    return found;
}

void TestClock::waitBegins(const Wait &wait)
{
    {
        std::lock_guard lock(m_mutex);
        m_threads[&wait] = Sleeper{beginSleep(), wait.deadline(), m_now};
    }
    m_sleepersChanged.notify_all();
}

Clock::Duration TestClock::timeLeft(const Wait &wait)
{
    Duration left;
    {
        std::lock_guard lock(m_mutex);
        left = wait.deadline() - m_now;
        // Only a thread that goes on waiting has taken in the time; one that is out of time is
        // about to end its wait, and counts as settled when it has.
        if (left <= Duration::zero())
            return left;
        m_threads.at(&wait).seen = m_now;
    }
    m_sleepersChanged.notify_all();
    return left;
}

void TestClock::waitEnds(const Wait &wait)
{
    {
        std::lock_guard lock(m_mutex);
        m_threads.erase(&wait);
    }
    m_sleepersChanged.notify_all();
}

std::uint64_t TestClock::beginSleep()
{
    return ++m_sleepsBegun;
}

std::optional<TestClock::Sleeper> TestClock::findSleeper(const std::function<bool(const Sleeper &)> &which) const
{
    std::optional<Sleeper> found;
    const auto consider = [&](const Sleeper &sleeper) {
        if ((!found || sleeper.serial < found->serial) && which(sleeper))
            found = sleeper;
    };
    for (const auto &[deadline, coroutine] : m_coroutines)
        consider(Sleeper{coroutine.serial, deadline, coroutine.since});
    for (const auto &[wait, thread] : m_threads)
        consider(thread);
    return found;
}

} // namespace tavix
