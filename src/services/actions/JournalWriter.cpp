#include "services/actions/JournalWriter.h"

#include "core/base/SerialQueue.h"
#include "core/store/MutationQueueStore.h"
#include "platform/FileError.h"

namespace tavix {

JournalWriter::JournalWriter(Save save)
    : m_save(save ? std::move(save) : Save(&MutationQueueStore::write)),
      m_queue(std::make_unique<SerialQueue>(QStringLiteral("com.hollowfen.mail.mutation-save")))
{
}

JournalWriter::~JournalWriter()
{
    // The queue runs its last drain before its thread ends; nothing handed over is lost.
    m_queue.reset();
}

quint64 JournalWriter::submit(QList<MailMutation> snapshot)
{
    bool queueDrain = false;
    quint64 generation = 0;
    {
        std::lock_guard guard(m_mutex);
        generation = ++m_submitted;
        m_pending = std::move(snapshot); // an older snapshot still waiting is simply replaced
        m_pendingGeneration = generation;
        if (!m_drainQueued) {
            m_drainQueued = true;
            queueDrain = true;
        }
    }
    if (queueDrain)
        m_queue->enqueue([this] { drain(); });
    return generation;
}

quint64 JournalWriter::submittedGeneration() const
{
    std::lock_guard guard(m_mutex);
    return m_submitted;
}

quint64 JournalWriter::writtenGeneration() const
{
    std::lock_guard guard(m_mutex);
    return m_writtenGeneration;
}

void JournalWriter::waitUntilWritten(quint64 generation) const
{
    std::unique_lock guard(m_mutex);
    m_written.wait(guard, [&] { return m_writtenGeneration >= generation; });
}

void JournalWriter::setWriteObserver(std::function<void(quint64 generation)> observer)
{
    std::lock_guard guard(m_mutex);
    m_observer = std::move(observer);
}

void JournalWriter::setFailureObserver(FailureObserver observer)
{
    std::lock_guard guard(m_mutex);
    m_failureObserver = std::move(observer);
}

std::optional<QString> JournalWriter::failure() const
{
    std::lock_guard guard(m_mutex);
    return m_failure;
}

void JournalWriter::drain()
{
    std::unique_lock guard(m_mutex);
    while (m_pending) {
        QList<MailMutation> snapshot = std::move(*m_pending);
        m_pending.reset();
        const quint64 generation = m_pendingGeneration;
        guard.unlock();
        // A failed write keeps the previous file; the next snapshot carries the whole journal again.
        std::optional<QString> failure;
        try {
            m_save(snapshot);
        } catch (const FileError &error) {
            failure = error.sentence();
        }
        // The old array may be large: it goes here, not on the thread that handed it over.
        snapshot = {};
        guard.lock();
        m_writtenGeneration = std::max(m_writtenGeneration, generation);
        const std::function<void(quint64)> observer = m_observer;
        // The first write is always told, so the owner learns that the folder takes files again.
        const bool failureChanged = !m_failureKnown || failure != m_failure;
        m_failureKnown = true;
        m_failure = failure;
        const FailureObserver failureObserver = failureChanged ? m_failureObserver : FailureObserver();
        m_written.notify_all();
        if (observer || failureObserver) {
            guard.unlock();
            if (failureObserver)
                failureObserver(failure);
            if (observer)
                observer(generation);
            guard.lock();
        }
    }
    m_drainQueued = false;
}

} // namespace tavix
