#include "services/state/MailState.h"

#include <chrono>

namespace tavix {

void MailState::scheduleCacheSave(double seconds)
{
    if (m_usingDemo || m_cacheWritesSuspended)
        return;
    if (m_cacheSaveTask)
        m_cacheSaveTask->cancel();
    const TaskHandle task;
    m_cacheSaveTask = task;
    runCacheSaveTimer(this, task,
                      std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(seconds)));
}

QCoro::Task<void> MailState::runCacheSaveTimer(QPointer<MailState> store, TaskHandle task, Clock::Duration delay)
{
    co_await Clock::shared().sleep(delay);
    if (!store || task.isCancelled())
        co_return;
    store->queueMessageCacheWrite(store->m_messages);
}

void MailState::saveMailboxWithoutTrim()
{
    if (m_usingDemo || m_cacheWritesSuspended)
        return;
    if (m_cacheSaveTask)
        m_cacheSaveTask->cancel();
    queueMessageCacheWrite(m_messages);
}

} // namespace tavix
