#pragma once

// A background job the store started and may replace. Cancelling only raises the job's flag; the
// job looks at it after each wait and ends by itself, so a cancelled job never touches the store
// again. Handles compare by identity: two handles are equal when they are the same job.

#include <memory>

namespace tavix {

class TaskHandle {
public:
    TaskHandle() : m_cancelled(std::make_shared<bool>(false)) {}

    void cancel() const { *m_cancelled = true; }
    bool isCancelled() const { return *m_cancelled; }
    // What the job itself keeps, so that it can still read the flag after the handle is replaced.
    std::shared_ptr<const bool> flag() const { return m_cancelled; }

    friend bool operator==(const TaskHandle &a, const TaskHandle &b) { return a.m_cancelled == b.m_cancelled; }

private:
    std::shared_ptr<bool> m_cancelled;
};

} // namespace tavix
