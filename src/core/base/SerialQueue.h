#pragma once

// One worker thread that runs the jobs given to it one at a time, in the order they were given:
// snapshots written through it never overlap, and the last one queued is the last one written.

#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace tavix {

class SerialQueue {
public:
    explicit SerialQueue(QString label);
    // Runs the jobs still queued, then ends the worker, so no queued write is lost at exit.
    ~SerialQueue();

    SerialQueue(const SerialQueue &) = delete;
    SerialQueue &operator=(const SerialQueue &) = delete;

    const QString &label() const { return m_label; }
    // Never blocks on the running job. A job that throws is ended there; later jobs still run.
    void enqueue(std::function<void()> job);
    // Blocks until every job queued so far has finished (tests, shutdown); never call it from a job.
    void waitUntilIdle();

private:
    void run();

    QString m_label;
    std::mutex m_mutex; // guards everything below
    std::condition_variable m_changed;
    std::deque<std::function<void()>> m_jobs;
    bool m_running = false;
    bool m_stopping = false;
    std::thread m_worker; // started last, once the state above exists
};

} // namespace tavix
