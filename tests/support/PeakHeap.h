#pragma once

// How far the heap in use of this process rose at its highest during a stretch of work, sampled
// from the allocator (glibc's mallinfo2, every arena and every mapped block) on a thread of its
// own. Unlike the resident size it does not depend on which freed pages the work happens to
// reuse, so two stretches of work can be compared. The whole process counts, peers included.

#include <QtGlobal>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include <malloc.h>

namespace tavix::test {

class PeakHeap {
public:
    PeakHeap() : m_start(inUse()), m_peak(m_start)
    {
        m_sampler = std::thread([this] {
            while (!m_done.load()) {
                m_peak.store(std::max(m_peak.load(), inUse()));
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    ~PeakHeap() { stop(); }
    PeakHeap(const PeakHeap &) = delete;
    PeakHeap &operator=(const PeakHeap &) = delete;

    // The highest rise in bytes since the start; sampling ends with the first call.
    qint64 rise()
    {
        stop();
        return m_peak.load() - m_start;
    }

private:
    static qint64 inUse()
    {
        const struct mallinfo2 info = mallinfo2();
        return qint64(info.uordblks + info.hblkhd);
    }
    void stop()
    {
        if (!m_sampler.joinable())
            return;
        m_peak.store(std::max(m_peak.load(), inUse()));
        m_done.store(true);
        m_sampler.join();
    }

    qint64 m_start;
    std::atomic<qint64> m_peak;
    std::atomic<bool> m_done{false};
    std::thread m_sampler;
};

} // namespace tavix::test
