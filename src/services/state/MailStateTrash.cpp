#include "services/state/MailState.h"

#include "core/store/AttachmentStore.h"

#include <algorithm>
#include <iterator>

// Moving to Trash and deleting for good. The purge of expired Trash mail shares the deletion.

namespace tavix {

void MailState::moveMessageToTrash(const QString &messageId)
{
    moveMessagesToTrash({messageId});
}

void MailState::moveMessagesToTrash(const QStringList &ids)
{
    const QSet<QString> removedCopies = removeMindfulCopies(ids);
    QList<qsizetype> positions = cachedPositions(ids);
    // A copy removed above may share its id with a message elsewhere; that one is not trashed.
    positions.removeIf([&](qsizetype position) { return removedCopies.contains(m_messages.at(position).id); });
    if (positions.isEmpty())
        return;
    applyTrashState(positions);
    if (m_selectedMessageId && ids.contains(*m_selectedMessageId))
        clearSelectionAfterTrash(*m_selectedMessageId);
}

void MailState::applyTrashState(const QList<qsizetype> &positions)
{
    QList<std::pair<QString, MailMutationKind>> changes;
    changes.reserve(positions.size());
    for (const qsizetype position : positions) {
        const QString &id = m_messages.at(position).id;
        cancelBodyWork(id);
        changes.append(std::pair<QString, MailMutationKind>(id, MailMutationKind::Move{MailFolder::trash}));
    }
    enqueueMutations(changes);
    // A message already in Trash gets a new time: its clock starts again.
    updateMessages(positions, [now = currentTime()](MailMessage &message) {
        message.folder = MailFolder::trash;
        message.bucketSubId.reset();
        message.trashedAt = now;
    });
    saveMailboxWithoutTrim();
}

void MailState::permanentlyDeleteMessage(const QString &messageId)
{
    permanentlyDeleteMessages({messageId});
}

void MailState::permanentlyDeleteMessages(const QStringList &ids)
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
        cancelBodyWork(id);
    dropMessagesForGood(rest);
    saveMailboxWithoutTrim();
    if (m_selectedMessageId && rest.contains(*m_selectedMessageId)) {
        setClusterExpandedMessageId(std::nullopt);
        setSelectedMessageId(std::nullopt);
    }
}

void MailState::dropMessagesForGood(const QStringList &ids)
{
    QList<std::pair<QString, MailMutationKind>> changes;
    changes.reserve(ids.size());
    for (const QString &id : ids)
        changes.append(std::pair<QString, MailMutationKind>(id, MailMutationKind::Delete{true}));
    // Queued even for an id no longer cached: the server may still hold the message.
    enqueueMutations(changes);
    for (const QString &id : ids) {
        if (const qsizetype position = messagePosition(id); position >= 0) {
            for (const MailAttachment &attachment : std::as_const(m_messages.at(position).attachments))
                AttachmentStore::deleteAttachment(id, attachment.id);
        }
        AttachmentStore::deleteAll(id);
    }
    const QSet<QString> gone(ids.cbegin(), ids.cend());
    const auto removed = [&gone](const MailMessage &message) {
        return message.folder != MailFolder::mindful && gone.contains(message.id);
    };
    if (std::any_of(m_messages.cbegin(), m_messages.cend(), removed)) {
        QList<MailMessage> kept;
        kept.reserve(m_messages.size());
        std::copy_if(m_messages.cbegin(), m_messages.cend(), std::back_inserter(kept),
                     [&removed](const MailMessage &message) { return !removed(message); });
        setMessages(std::move(kept));
    }
}

} // namespace tavix
