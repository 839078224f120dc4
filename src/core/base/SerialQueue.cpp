#include "core/base/SerialQueue.h"

#include <QtGlobal>

namespace tavix {

SerialQueue::SerialQueue(QString label) : m_label(std::move(label)), m_worker([this] { run(); }) {}

SerialQueue::~SerialQueue()
{
    {
        std::lock_guard guard(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    m_worker.join();
}

void SerialQueue::enqueue(std::function<void()> job)
{
    {
        std::lock_guard guard(m_mutex);
        m_jobs.push_back(std::move(job));
    }
    m_changed.notify_all();
}

void SerialQueue::waitUntilIdle()
{
    std::unique_lock guard(m_mutex);
    m_changed.wait(guard, [this] { return m_jobs.empty() && !m_running; });
}

void SerialQueue::run()
{
    std::unique_lock guard(m_mutex);
    for (;;) {
        m_changed.wait(guard, [this] { return !m_jobs.empty() || m_stopping; });
        if (m_jobs.empty())
            return; // stopping, with nothing left to run
        std::function<void()> job = std::move(m_jobs.front());
        m_jobs.pop_front();
        m_running = true;
        guard.unlock();
        try {
            job();
        } catch (const std::exception &error) {
            qWarning("%s: a queued job failed: %s", qPrintable(m_label), error.what());
        } catch (...) {
            qWarning("%s: a queued job failed", qPrintable(m_label));
        }
        guard.lock();
        m_running = false;
        m_changed.notify_all();
    }
}

} // namespace tavix
