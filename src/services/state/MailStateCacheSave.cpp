#include "services/state/MailState.h"

#include "core/store/DemoMailData.h"
#include "core/store/MessageCache.h"
#include "core/store/MindfulStore.h"
#include "services/base/ReleaseOnWorker.h"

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

void MailState::persistCachedMessages()
{
    if (m_usingDemo || m_cacheWritesSuspended)
        return;
    // Nothing to drop: the array goes to the save queue as it is, without a copy of each message,
    // unless the file already holds it.
    if (!MessageCachePolicy::needsTrim(m_messages)) {
        if (m_messagesVersion != m_cacheFileHoldsVersion)
            queueMessageCacheWrite(m_messages);
        return;
    }
    writeCacheTrim(MessageCachePolicy::planTrim(m_messages, pinnedMessageIds()));
}

void MailState::persistCachedMessages(MessageCachePolicy::TrimPlan plan)
{
    if (m_usingDemo || m_cacheWritesSuspended)
        return;
    if (plan.needed && plan.pinnedIds != pinnedMessageIds()) {
        persistCachedMessages();
        return;
    }
    writeCacheTrim(std::move(plan));
}

void MailState::writeCacheTrim(MessageCachePolicy::TrimPlan plan)
{
    if (!plan.needed) {
        if (m_messagesVersion != m_cacheFileHoldsVersion)
            queueMessageCacheWrite(m_messages);
        return;
    }
    if (plan.kept.size() != m_messages.size()) {
        // Deleting their files is disk work, thousands of files after a large cache was trimmed:
        // it runs on the save queue, which keeps it in order with the writes around it.
        m_cacheSaveQueue->enqueue([evicted = std::move(plan.evicted)] {
            for (const MailMessage &message : evicted)
                MessageCachePolicy::purgeAttachments(message);
        });
        setMessages(plan.kept);
    }
    queueMessageCacheWrite(std::move(plan.kept));
}

void MailState::queueMessageCacheWrite(QList<MailMessage> messages)
{
    // This write holds the latest state: a write taken back earlier need not run as well.
    m_cacheWriteRequeued = false;
    // A write still waiting for its copy is overtaken by this one, which saves a later state.
    if (const std::shared_ptr<MessagesLease> pending = m_cacheWriteLease.lock()) {
        if (QList<MailMessage> overtaken = pending->takeBack(); !overtaken.isEmpty())
            releaseOnWorker(std::move(overtaken));
    }
    std::shared_ptr<MessagesLease> lease = lendMessages(messages);
    m_cacheWriteLease = lease;
    // The journal as it stands goes to its writer first: the cache never shows a change that the
    // journal file does not hold yet.
    std::function<void()> journalWritten = journalBeforeCacheWrite();
    m_cacheSaveQueue->enqueue([lease = std::move(lease), journalWritten = std::move(journalWritten)] {
        std::optional<QList<MailMessage>> snapshot = lease->copy();
        if (!snapshot)
            return;
        // Every change the copied messages show was handed to the journal's writer before the copy.
        if (journalWritten)
            journalWritten();
        // Mail of the demo accounts never reaches the file, even while it is still being cleared
        // away after demo mode ended.
        MessageCache::save(DemoMailData::withoutDemoMail(std::move(*snapshot)));
    });
}

bool MailState::persistMindful()
{
    return MindfulStore::save(m_messages);
}

} // namespace tavix
