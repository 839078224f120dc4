#include "services/state/MailState.h"

#include "core/store/DemoMailData.h"
#include "core/store/MessageCache.h"
#include "core/store/MindfulStore.h"
#include "platform/FileError.h"
#include "services/base/ReleaseOnWorker.h"

#include <QCoreApplication>

#include <chrono>

namespace tavix {

namespace {

// How long after a failed write of the message cache it is written again, unless a change of the
// mail writes it sooner.
constexpr std::chrono::seconds cacheRetryDelay{10};

} // namespace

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
    std::function<bool()> journalWritten = journalBeforeCacheWrite();
    m_cacheSaveQueue->enqueue([lease = std::move(lease), journalWritten = std::move(journalWritten),
                               store = QPointer<MailState>(this)] {
        std::optional<QList<MailMessage>> snapshot = lease->copy();
        if (!snapshot)
            return;
        // Every change the copied messages show was handed to the journal's writer before the copy.
        // A journal that could not be written holds the cache back: after a kill, a change the
        // cache showed and the journal lacked would never reach the server.
        const bool journalHoldsThem = !journalWritten || journalWritten();
        std::optional<QString> failure;
        if (journalHoldsThem) {
            // Mail of the demo accounts never reaches the file, even while it is still being cleared
            // away after demo mode ended.
            try {
                MessageCache::write(DemoMailData::withoutDemoMail(std::move(*snapshot)));
            } catch (const FileError &error) {
                // The write is atomic: the last good file stays whole until a later write succeeds.
                failure = error.sentence();
            }
        }
        // The pointer is only read on the main thread, where the store may have gone meanwhile. A
        // write still running as the process ends has nobody left to tell.
        QCoreApplication *const application = QCoreApplication::instance();
        if (!application)
            return;
        QMetaObject::invokeMethod(
            application,
            [store, failure, journalHoldsThem] {
                if (store)
                    store->cacheWriteEnded(failure, !journalHoldsThem);
            },
            Qt::QueuedConnection);
    });
}

void MailState::cacheWriteEnded(const std::optional<QString> &failure, bool heldBack)
{
    // A write held back for the journal says nothing of the cache's own file; the journal's
    // sentence is in the banner already.
    if (!heldBack)
        setSaveFailure(SavedFile::messageCache, failure);
    m_cacheWriteHeldBack = heldBack;
    if ((!failure && !heldBack) || m_cacheSaveRetrying)
        return;
    m_cacheSaveRetrying = true;
    runCacheSaveRetry(this);
}

QCoro::Task<void> MailState::runCacheSaveRetry(QPointer<MailState> store)
{
    // One retry at a time, until a write reports success; each writes the mail as it stands then.
    while (true) {
        co_await Clock::shared().sleep(cacheRetryDelay);
        if (!store)
            co_return;
        const bool unsaved = store->hasSaveFailure(SavedFile::messageCache) || store->m_cacheWriteHeldBack;
        if (!unsaved || store->m_usingDemo || store->m_cacheWritesSuspended) {
            store->m_cacheSaveRetrying = false;
            co_return;
        }
        store->queueMessageCacheWrite(store->m_messages);
    }
}

bool MailState::persistMindful()
{
    return MindfulStore::save(m_messages);
}

} // namespace tavix
