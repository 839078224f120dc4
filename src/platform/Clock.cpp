#include "platform/Clock.h"

#include <QCoroTimer>
#include <QTimer>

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
        std::lock_guard lock(clock->m_mutex);
        clock->m_sleepers.emplace(deadline, handle);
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
            auto first = m_sleepers.begin();
            if (first == m_sleepers.end() || first->first > m_now)
                break;
            next = first->second;
            m_sleepers.erase(first);
        }
        next.resume();
    }
}

int TestClock::sleepers() const
{
    std::lock_guard lock(m_mutex);
    return int(m_sleepers.size());
}

} // namespace tavix
