#include "services/state/MailState.h"

#include "core/store/TrashStore.h"
#include "services/base/FeatureSettings.h"

#include <chrono>

// The mailbox actions and the change journal fill these in; start-up and the field writes call
// them already.

namespace tavix {

void MailState::migrateTrashTimestampsIfNeeded()
{
    // Mail that arrived from the server's Trash starts its clock when this computer first sees it.
    QList<qsizetype> positions;
    for (qsizetype position = 0; position < m_messages.size(); ++position) {
        if (m_messages[position].folder == MailFolder::trash && !m_messages[position].trashedAt)
            positions.append(position);
    }
    if (positions.isEmpty())
        return;
    updateMessages(positions, [now = currentTime()](MailMessage &message) { message.trashedAt = now; });
    persistCachedMessages();
}

void MailState::purgeExpiredTrash(Date now)
{
    const std::optional<double> ageLimit = retentionInterval(m_trashRetention);
    if (!ageLimit)
        return;
    const Date cutOff = now.addingSeconds(-*ageLimit);
    QStringList expired;
    for (const MailMessage &message : std::as_const(m_messages)) {
        // Strictly earlier: a message trashed exactly one age limit ago stays for now.
        if (message.folder == MailFolder::trash && message.trashedAt && *message.trashedAt < cutOff)
            expired.append(message.id);
    }
    if (expired.isEmpty())
        return;
    dropMessagesForGood(expired);
    const QSet<QString> gone(expired.cbegin(), expired.cend());
    if (m_multiSelectedIds.intersects(gone))
        setMultiSelectedIds(QSet<QString>(m_multiSelectedIds).subtract(gone));
    if (m_selectedMessageId && gone.contains(*m_selectedMessageId)) {
        setClusterExpandedMessageId(std::nullopt);
        setSelectedMessageId(std::nullopt);
    }
    persistCachedMessages();
    TrashStore::recordPurge(now);
    updateDockBadge();
}

void MailState::startTrashMaintenance()
{
    if (m_trashPurgeTask)
        m_trashPurgeTask->cancel();
    const TaskHandle task;
    m_trashPurgeTask = task;
    runTrashPurgeLoop(this, task);
}

QCoro::Task<void> MailState::runTrashPurgeLoop(QPointer<MailState> store, TaskHandle task)
{
    // The first purge comes an hour after the start; start-up and sync purge on their own.
    while (!task.isCancelled()) {
        co_await Clock::shared().sleep(std::chrono::hours(1));
        if (!store || task.isCancelled())
            co_return;
        store->purgeExpiredTrash(store->currentTime());
    }
}

void MailState::flushAutoArchiveCandidate(const std::optional<QString> &excluding)
{
    if (m_isAutoArchiving)
        return;
    if (!FeatureSettings::autoArchiveOnOpen() || m_usingDemo) {
        setAutoArchiveCandidateId(std::nullopt);
        return;
    }
    if (!m_autoArchiveCandidateId || (excluding && *excluding == *m_autoArchiveCandidateId))
        return;
    const QString candidate = *m_autoArchiveCandidateId;
    setAutoArchiveCandidateId(std::nullopt);
    const qsizetype position = messagePosition(candidate);
    // The user may have moved, deleted or archived it meanwhile.
    if (position < 0 || m_messages[position].folder != MailFolder::inbox)
        return;
    m_isAutoArchiving = true;
    userArchive({candidate});
    m_isAutoArchiving = false;
}

} // namespace tavix
