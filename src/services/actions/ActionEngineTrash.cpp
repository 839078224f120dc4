#include "services/actions/ActionEngine.h"

#include "core/store/AttachmentStore.h"
#include "core/store/TrashStore.h"

#include <algorithm>
#include <chrono>
#include <iterator>

// Moving to Trash and deleting for good. The purge of expired Trash mail shares the deletion.

namespace tavix {

void ActionEngine::moveMessageToTrash(const QString &messageId)
{
    moveMessagesToTrash({messageId});
}

void ActionEngine::moveMessagesToTrash(const QStringList &ids)
{
    const QSet<QString> removedCopies = removeMindfulCopies(ids);
    QList<qsizetype> positions = cachedPositions(ids);
    // A copy removed above may share its id with a message elsewhere; that one is not trashed.
    positions.removeIf([&](qsizetype position) { return removedCopies.contains(m_state.messages().at(position).id); });
    if (positions.isEmpty())
        return;
    applyTrashState(positions);
    if (m_state.selectedMessageId() && ids.contains(*m_state.selectedMessageId()))
        clearSelectionAfterTrash(*m_state.selectedMessageId());
}

void ActionEngine::applyTrashState(const QList<qsizetype> &positions)
{
    QList<std::pair<QString, MailMutationKind>> changes;
    changes.reserve(positions.size());
    for (const qsizetype position : positions) {
        const QString &id = m_state.messages().at(position).id;
        m_state.cancelBodyWork(id);
        changes.append(std::pair<QString, MailMutationKind>(id, MailMutationKind::Move{MailFolder::trash}));
    }
    enqueueMutations(changes);
    // A message already in Trash gets a new time: its clock starts again.
    m_state.updateMessages(positions, [now = m_state.timeNow()](MailMessage &message) {
        message.folder = MailFolder::trash;
        message.bucketSubId.reset();
        message.trashedAt = now;
    });
    m_state.saveMailboxWithoutTrim();
}

void ActionEngine::permanentlyDeleteMessage(const QString &messageId)
{
    permanentlyDeleteMessages({messageId});
}

void ActionEngine::permanentlyDeleteMessages(const QStringList &ids)
{
    // A Davivov copy is only removed from Davivov; it never reaches the journal.
    const QSet<QString> removedCopies = removeMindfulCopies(ids);
    QStringList rest;
    QSet<QString> seen = removedCopies;
    for (const QString &id : ids) {
        if (!seen.contains(id)) {
            seen.insert(id);
            rest.append(id);
        }
    }
    if (rest.isEmpty())
        return;
    for (const QString &id : std::as_const(rest))
        m_state.cancelBodyWork(id);
    dropMessagesForGood(rest);
    m_state.saveMailboxWithoutTrim();
    if (m_state.selectedMessageId() && rest.contains(*m_state.selectedMessageId())) {
        m_state.setClusterExpandedMessageId(std::nullopt);
        m_state.setSelectedMessageId(std::nullopt);
    }
}

void ActionEngine::dropMessagesForGood(const QStringList &ids)
{
    QList<std::pair<QString, MailMutationKind>> changes;
    changes.reserve(ids.size());
    for (const QString &id : ids)
        changes.append(std::pair<QString, MailMutationKind>(id, MailMutationKind::Delete{true}));
    // Queued even for an id no longer cached: the server may still hold the message.
    enqueueMutations(changes);
    for (const QString &id : ids) {
        if (const qsizetype position = m_state.messagePosition(id); position >= 0) {
            for (const MailAttachment &attachment : std::as_const(m_state.messages().at(position).attachments))
                AttachmentStore::deleteAttachment(id, attachment.id);
        }
        AttachmentStore::deleteAll(id);
    }
    const QSet<QString> gone(ids.cbegin(), ids.cend());
    const auto removed = [&gone](const MailMessage &message) {
        return message.folder != MailFolder::mindful && gone.contains(message.id);
    };
    if (std::any_of(m_state.messages().cbegin(), m_state.messages().cend(), removed)) {
        QList<MailMessage> kept;
        kept.reserve(m_state.messages().size());
        std::copy_if(m_state.messages().cbegin(), m_state.messages().cend(), std::back_inserter(kept),
                     [&removed](const MailMessage &message) { return !removed(message); });
        m_state.setMessages(std::move(kept));
    }
}

void ActionEngine::migrateTrashTimestampsIfNeeded()
{
    // Mail that arrived from the server's Trash starts its clock when this computer first sees it.
    QList<qsizetype> positions;
    for (qsizetype position = 0; position < m_state.messages().size(); ++position) {
        if (m_state.messages()[position].folder == MailFolder::trash && !m_state.messages()[position].trashedAt)
            positions.append(position);
    }
    if (positions.isEmpty())
        return;
    m_state.updateMessages(positions, [now = m_state.timeNow()](MailMessage &message) { message.trashedAt = now; });
    m_state.persistCachedMessages();
}

void ActionEngine::purgeExpiredTrash(Date now)
{
    const std::optional<double> ageLimit = retentionInterval(m_state.trashRetention());
    if (!ageLimit)
        return;
    const Date cutOff = now.addingSeconds(-*ageLimit);
    QStringList expired;
    for (const MailMessage &message : std::as_const(m_state.messages())) {
        // Strictly earlier: a message trashed exactly one age limit ago stays for now.
        if (message.folder == MailFolder::trash && message.trashedAt && *message.trashedAt < cutOff)
            expired.append(message.id);
    }
    if (expired.isEmpty())
        return;
    dropMessagesForGood(expired);
    const QSet<QString> gone(expired.cbegin(), expired.cend());
    if (m_state.multiSelectedIds().intersects(gone))
        m_state.setMultiSelectedIds(QSet<QString>(m_state.multiSelectedIds()).subtract(gone));
    if (m_state.selectedMessageId() && gone.contains(*m_state.selectedMessageId())) {
        m_state.setClusterExpandedMessageId(std::nullopt);
        m_state.setSelectedMessageId(std::nullopt);
    }
    m_state.persistCachedMessages();
    TrashStore::recordPurge(now);
    m_state.updateDockBadge();
}

void ActionEngine::startTrashMaintenance()
{
    if (m_trashPurgeTask)
        m_trashPurgeTask->cancel();
    const TaskHandle task;
    m_trashPurgeTask = task;
    runTrashPurgeLoop(this, task);
}

QCoro::Task<void> ActionEngine::runTrashPurgeLoop(QPointer<ActionEngine> engine, TaskHandle task)
{
    // The first purge comes an hour after the start; start-up and sync purge on their own.
    while (!task.isCancelled()) {
        co_await Clock::shared().sleep(std::chrono::hours(1));
        if (!engine || task.isCancelled())
            co_return;
        engine->purgeExpiredTrash(engine->m_state.timeNow());
    }
}

} // namespace tavix
