#pragma once

// A background job the store started and may replace. Cancelling only raises the job's flag; the
// job looks at it after each wait and ends by itself, so a cancelled job never touches the store
// again. Handles compare by identity: two handles are equal when they are the same job.
// Cancelling also triggers the job's stop token, which work handed to the mail gate or to a worker
// thread watches, so that a network wait ends at once rather than at its next look at the flag.

#include <memory>
#include <stop_token>

namespace tavix {

class TaskHandle {
public:
    TaskHandle() : m_cancelled(std::make_shared<bool>(false)) {}

    void cancel() const
    {
        *m_cancelled = true;
        m_stop.request_stop();
    }
    bool isCancelled() const { return *m_cancelled; }
    // What the job itself keeps, so that it can still read the flag after the handle is replaced.
    std::shared_ptr<const bool> flag() const { return m_cancelled; }
    std::stop_token stopToken() const { return m_stop.get_token(); }

    friend bool operator==(const TaskHandle &a, const TaskHandle &b) { return a.m_cancelled == b.m_cancelled; }

private:
    std::shared_ptr<bool> m_cancelled;
    // Shares its state between copies, like the flag; request_stop() is thread-safe but not
    // const, hence mutable.
    mutable std::stop_source m_stop;
};

} // namespace tavix
