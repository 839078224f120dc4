/*
 * Runs jobs on a private thread pool and gives each one token that joins the caller's stop with
 * the pool's shutdown.
 */
#include "services/sync/WatcherThreads.h"

#include <QtConcurrent/QtConcurrentRun>

namespace tavix {

WatcherThreads::WatcherThreads()
{
    m_threads.setMaxThreadCount(64);
}

WatcherThreads::~WatcherThreads()
{
    // Asked before the wait, which would otherwise last until jobs ended by themselves.
    m_shutdown.request_stop();
    m_threads.waitForDone();
}

QFuture<void> WatcherThreads::run(std::stop_token stop, std::function<void(std::stop_token)> job)
{
    return QtConcurrent::run(&m_threads, [job = std::move(job), stop = std::move(stop),
                                          shutdown = m_shutdown.get_token()] {
        std::stop_source either;
        // A stop requested earlier runs this callback at once.
        const std::stop_callback onStop(stop, [&either] { either.request_stop(); });
        const std::stop_callback onShutdown(shutdown, [&either] { either.request_stop(); });
        job(either.get_token());
    });
}

} // namespace tavix
