#pragma once

// Threads for jobs that hold a connection for as long as they run, such as IDLE watches. Each job
// gets a thread of its own rather than one of the shared pool's. Going away stops every job and
// waits for it, so no job still runs once its owner, or the process, is being torn down.

#include <QFuture>
#include <QThreadPool>

#include <functional>
#include <stop_token>

namespace tavix {

class WatcherThreads {
public:
    WatcherThreads();
    ~WatcherThreads();
    WatcherThreads(const WatcherThreads &) = delete;
    WatcherThreads &operator=(const WatcherThreads &) = delete;

    // Runs `job` on a thread of its own. The token it is given stops once `stop` does, or once
    // these threads go away.
    QFuture<void> run(std::stop_token stop, std::function<void(std::stop_token)> job);

private:
    std::stop_source m_shutdown;
    QThreadPool m_threads;
};

} // namespace tavix
