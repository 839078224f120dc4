#pragma once

#include "core/model/MailModels.h"
#include "core/model/OperationCancelledError.h"

#include <QList>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

namespace tavix {

// The cached messages a fetch matches against the server, handed to the fetch's worker once the
// caller has gathered them. Gathering a large cache takes as long as signing in, so the worker
// opens its session and lists the mailboxes meanwhile, and waits only where it needs them.
class CachedMailHandoff {
public:
    CachedMailHandoff() = default;
    // Already gathered: the worker never waits.
    explicit CachedMailHandoff(QList<MailMessage> cached) : m_cached(std::move(cached)) {}
    CachedMailHandoff(const CachedMailHandoff &) = delete;
    CachedMailHandoff &operator=(const CachedMailHandoff &) = delete;

    // On the caller's thread, once: the whole gathering. Only a complete one may be given: a
    // fetch told "nothing cached" would report every cached message as new, and leave the
    // flags of those beyond the window unread.
    void give(QList<MailMessage> cached)
    {
        {
            const std::lock_guard lock(m_mutex);
            if (m_cached || m_withdrawn)
                return;
            m_cached = std::move(cached);
        }
        m_changed.notify_all();
    }
    // On the caller's thread: no gathering is coming (the caller ended first); the worker stops.
    void withdraw()
    {
        {
            const std::lock_guard lock(m_mutex);
            if (m_cached)
                return;
            m_withdrawn = true;
        }
        m_changed.notify_all();
    }

    // On the worker: the gathering, once given. Throws OperationCancelledError when it was
    // withdrawn, or when `stopped` turns true while waiting (the fetch was abandoned).
    const QList<MailMessage> &wait(const std::function<bool()> &stopped) const
    {
        using namespace std::chrono_literals;
        std::unique_lock lock(m_mutex);
        for (;;) {
            if (m_cached)
                return *m_cached;
            if (m_withdrawn || (stopped && stopped()))
                throw OperationCancelledError();
            // An abandoned client is noticed within a slice: it says so by a flag, not a wake-up.
            m_changed.wait_for(lock, 20ms);
        }
    }

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::optional<QList<MailMessage>> m_cached;
    bool m_withdrawn = false;
};

} // namespace tavix
