#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <algorithm>

#include <time.h>

namespace tavix::bench {

// The longest time between two beats of a 1 ms timer on the main thread: how long the thread
// was kept from its event loop. On a loaded machine that includes time the thread was not
// scheduled at all, so the processor time the thread spent between two beats (the work that
// really held it) is kept too.
class MainThreadHeartbeat {
public:
    MainThreadHeartbeat()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            m_longest = std::max(m_longest, m_sinceBeat.nsecsElapsed());
            const qint64 cpu = threadCpuNanoseconds();
            m_longestBusy = std::max(m_longestBusy, cpu - m_cpuAtBeat);
            m_cpuAtBeat = cpu;
            m_sinceBeat.start();
        });
        m_cpuAtBeat = threadCpuNanoseconds();
        m_sinceBeat.start();
        m_timer.start();
    }
    double longestMs() const { return double(std::max(m_longest, m_sinceBeat.nsecsElapsed())) / 1e6; }
    double longestBusyMs() const { return double(std::max(m_longestBusy, threadCpuNanoseconds() - m_cpuAtBeat)) / 1e6; }

private:
    static qint64 threadCpuNanoseconds()
    {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
    }

    QTimer m_timer;
    QElapsedTimer m_sinceBeat;
    qint64 m_cpuAtBeat = 0;
    qint64 m_longest = 0;
    qint64 m_longestBusy = 0;
};

} // namespace tavix::bench
