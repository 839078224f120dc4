#include "services/actions/ActionEngine.h"

#include "services/state/ToastCenter.h"

namespace tavix {

QList<ActionEngine::MessageStateSnapshot> ActionEngine::snapshotStates(const QStringList &ids) const
{
    QList<MessageStateSnapshot> snapshots;
    for (const QString &id : ids) {
        const qsizetype position = m_state.messagePosition(id);
        if (position < 0)
            continue;
        const MailMessage &message = m_state.messages().at(position);
        if (message.folder == MailFolder::mindful)
            continue;
        snapshots.append(MessageStateSnapshot{message.id, message.folder, message.bucketSubId, message.trashedAt, message.unread});
    }
    return snapshots;
}

void ActionEngine::offerUndo(QList<MessageStateSnapshot> snapshots, const QString &message, const QString &systemImage)
{
    if (snapshots.isEmpty())
        return;
    QPointer<ActionEngine> self(this);
    ToastCenter::shared().show(message, systemImage, QStringLiteral("Undo"), ToastCenter::moveUndoSeconds, false,
                               [self, snapshots = std::move(snapshots)] {
                                   if (self)
                                       self->restoreStates(snapshots);
                               });
}

void ActionEngine::restoreStates(const QList<MessageStateSnapshot> &snapshots)
{
    // The current id and the folder before the restore of every snapshot whose message is still cached.
    struct Found {
        const MessageStateSnapshot *snapshot;
        QString currentId;
        MailFolder folderNow;
    };
    QList<Found> found;
    QList<qsizetype> positions;
    QHash<QString, const MessageStateSnapshot *> byCurrentId;
    for (const MessageStateSnapshot &snapshot : snapshots) {
        const QString currentId = resolveRemappedId(snapshot.id);
        const qsizetype position = m_state.messagePosition(currentId);
        if (position < 0)
            continue;
        found.append(Found{&snapshot, currentId, m_state.messages().at(position).folder});
        positions.append(position);
        byCurrentId.insert(currentId, &snapshot);
    }
    if (found.isEmpty())
        return;
    // One change of the array for the whole Undo; each message keeps the id it has now.
    m_state.updateMessages(positions, [&byCurrentId](MailMessage &message) {
        const MessageStateSnapshot *snapshot = byCurrentId.value(message.id);
        if (!snapshot)
            return;
        message.folder = snapshot->folder;
        message.bucketSubId = snapshot->bucketSubId;
        message.trashedAt = snapshot->trashedAt;
        message.unread = snapshot->unread;
    });

    QList<std::pair<QString, MailMutationKind>> movesBack;
    bool withdrawn = false;
    for (const Found &entry : std::as_const(found)) {
        if (entry.snapshot->folder == entry.folderNow)
            continue; // buckets and trash times never reach the server
        // A pending move the server has not seen is withdrawn. One already sent (in flight) is
        // answered by a move back: withdrawing it would let the server's reply undo the Undo.
        bool pending = false;
        bool inFlight = false;
        m_pendingMutations.removeIf([&](const MailMutation &mutation) {
            if (!MutationJournal::isMoveOrDelete(mutation.kind) || resolveRemappedId(mutation.messageId) != entry.currentId)
                return false;
            // A held move has already happened on the server, like one in flight.
            if (m_mutationsInFlight.contains(mutation.id) || mutation.held) {
                inFlight = true;
                return false;
            }
            pending = true;
            return true;
        });
        withdrawn = withdrawn || pending;
        if (!pending || inFlight)
            movesBack.append(std::pair<QString, MailMutationKind>(entry.currentId, MailMutationKind::Move{entry.snapshot->folder}));
    }
    if (withdrawn) {
        m_journalIndex.reset();
        Q_EMIT m_state.featureDataChanged();
        persistMutationQueue();
    }
    if (!movesBack.isEmpty())
        enqueueMutations(movesBack);
    m_state.saveMailboxWithoutTrim();
    m_state.updateDockBadge();
}

} // namespace tavix
