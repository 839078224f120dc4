/*
 * Carries out the moves, deletions, starring and bucket filing that a user or other code asks for.
 * The user-facing methods take a snapshot of the messages first, hand the ids to the plain methods
 * that do the work, clear the multi-selection and then offer an undo. The plain methods turn ids
 * into array positions, change the messages through m_state, queue entries for the server where
 * one is needed and save. Davivov copies share the message array but are saved separately with
 * persistMindful, so nearly every path has to tell them apart. Positions hold only until the array
 * changes, which is why ids, not positions, are passed between methods.
 */
#include "services/actions/ActionEngine.h"

#include "services/base/FeatureSettings.h"
#include "services/state/ToastCenter.h"

#include <algorithm>

// Moving, archiving, deleting and bucket filing. Every operation works on a list of ids and
// changes the messages in one change of the array, so a bulk action runs the change hook once,
// queues its journal entries in one pass and writes the cache once; the single-message operations
// are the same code with one id.

namespace tavix {

namespace {

// A count of 0 or 1 gives the fixed wording without a number. With a count of 3, "Archived " and "
// messages" become "Archived 3 messages"; the caller supplies the spaces around the number.
QString counted(qsizetype count, const QString &one, const QString &prefix, const QString &suffix)
{
    return count <= 1 ? one : prefix + QString::number(count) + suffix;
}

void showPlainToast(const QString &text, const QString &systemImage)
{
    ToastCenter::shared().show(text, systemImage, std::nullopt, ToastCenter::ordinarySeconds, false);
}

} // namespace

// Pairs each target with its position and sorts the pairs. Targets at positions 7 and 2 come out
// as 2, then 7. An id that is no longer in the array has a negative position, so it sorts to the
// front and is still returned; later steps have to cope with it.
QStringList ActionEngine::orderedActionTargets() const
{
    const QSet<QString> targets = m_state.actionTargetIds();
    // A set has no order; the order of the message array keeps the journal deterministic. Each
    // id is looked up once, not at every comparison.
    QList<std::pair<qsizetype, QString>> placed;
    placed.reserve(targets.size());
    for (const QString &id : targets)
        placed.append({m_state.messagePosition(id), id});
    std::sort(placed.begin(), placed.end());
    QStringList ids;
    ids.reserve(placed.size());
    // The reference is not const so that the strings can be moved out; placed is not used again.
    for (auto &[position, id] : placed)
        ids.append(std::move(id));
    return ids;
}

// Keeps the order of the ids, drops unknown ones and lists a repeated message once: ids found at
// 5, 5, nowhere and 2 give 5, 2. The result must be used before messages are added to or removed
// from the array.
QList<qsizetype> ActionEngine::cachedPositions(const QStringList &ids) const
{
    QList<qsizetype> positions;
    QSet<qsizetype> seen;
    for (const QString &id : ids) {
        const qsizetype position = m_state.messagePosition(id);
        if (position >= 0 && !seen.contains(position)) {
            seen.insert(position);
            positions.append(position);
        }
    }
    return positions;
}

void ActionEngine::userArchive(const QStringList &ids)
{
    if (ids.isEmpty())
        return;
    // The snapshot has to come before the move, because undo needs the state the messages had
    // until now.
    QList<MessageStateSnapshot> snapshot = snapshotStates(ids);
    moveMessagesToFolder(ids, MailFolder::archive);
    m_state.setMultiSelectedIds({});
    // The text is built before offerUndo because the snapshot is moved away there and its size
    // could no longer be relied on.
    const QString text = counted(snapshot.size(), QStringLiteral("Archived"), QStringLiteral("Archived "),
                                 QStringLiteral(" messages"));
    offerUndo(std::move(snapshot), text, QStringLiteral("archivebox"));
}

void ActionEngine::userDelete(const QStringList &ids)
{
    if (ids.isEmpty())
        return;
    // Grouping happens before any change, since it depends on the folder each message is in now.
    // After the deletion, a message just moved to Trash could not be told from one that already
    // lay there.
    const DeleteGroups groups = groupForDelete(ids);
    // Only a move to Trash can be undone; what already lay in Trash is gone for good.
    QList<MessageStateSnapshot> snapshot = snapshotStates(groups.others);
    deleteGroups(groups);
    m_state.setMultiSelectedIds({});
    // One toast is visible at a time, so the last one shown is the one that stays.
    if (!groups.mindful.isEmpty()) {
        showPlainToast(counted(groups.mindful.size(), QStringLiteral("Removed from Davivov"), QStringLiteral("Removed "),
                               QStringLiteral(" from Davivov")),
                       QStringLiteral("leaf"));
    }
    if (!groups.drafts.isEmpty()) {
        showPlainToast(counted(groups.drafts.size(), QStringLiteral("Draft discarded"), QStringLiteral("Discarded "),
                               QStringLiteral(" drafts")),
                       QStringLiteral("trash"));
    }
    if (!snapshot.isEmpty()) {
        const QString text = counted(snapshot.size(), QStringLiteral("Moved to Trash"), QStringLiteral("Moved "),
                                     QStringLiteral(" to Trash"));
        offerUndo(std::move(snapshot), text, QStringLiteral("trash"));
    }
}

// Drops ids that are unknown, already in the target folder or Davivov copies, so the snapshot and
// the number in the toast cover only the rest. Three ids of which one is already in the target
// folder give "Moved 2 to" and the folder's label. If none is left, the multi-selection stays as
// it was.
void ActionEngine::userMoveToFolder(const QStringList &ids, MailFolder folder)
{
    QStringList kept;
    for (const QString &id : ids) {
        const qsizetype position = m_state.messagePosition(id);
        if (position < 0)
            continue;
        const MailFolder current = m_state.messages().at(position).folder;
        if (current != MailFolder::mindful && current != folder)
            kept.append(id);
    }
    if (kept.isEmpty())
        return;
    QList<MessageStateSnapshot> snapshot = snapshotStates(kept);
    moveMessagesToFolder(kept, folder);
    m_state.setMultiSelectedIds({});
    const QString systemImage = folder == MailFolder::inbox ? QStringLiteral("tray.and.arrow.down") : icon(folder);
    const QString text = counted(snapshot.size(), QStringLiteral("Moved to ") + label(folder), QStringLiteral("Moved "),
                                 QStringLiteral(" to ") + label(folder));
    offerUndo(std::move(snapshot), text, systemImage);
}

void ActionEngine::userMoveToInbox(const QStringList &ids)
{
    userMoveToFolder(ids, MailFolder::inbox);
}

// An empty bucketSubId takes the messages out of their bucket, and the toast text follows from it.
void ActionEngine::userMoveToBucket(const QStringList &ids, const std::optional<QUuid> &bucketSubId)
{
    if (ids.isEmpty())
        return;
    QList<MessageStateSnapshot> snapshot = snapshotStates(ids);
    assignMessagesToBucket(ids, bucketSubId);
    m_state.setMultiSelectedIds({});
    offerUndo(std::move(snapshot), bucketSubId ? QStringLiteral("Moved to bucket") : QStringLiteral("Removed from bucket"),
              QStringLiteral("tray.full"));
}

void ActionEngine::archiveSelectedOrMulti()
{
    userArchive(orderedActionTargets());
}

void ActionEngine::deleteSelectedOrMulti()
{
    userDelete(orderedActionTargets());
}

void ActionEngine::bulkMoveToBucket(const std::optional<QUuid> &bucketSubId)
{
    userMoveToBucket(orderedActionTargets(), bucketSubId);
}

void ActionEngine::bulkArchive()
{
    archiveSelectedOrMulti();
}

void ActionEngine::bulkDelete()
{
    deleteSelectedOrMulti();
}

// Does the move without the snapshot, the undo offer and the filtering of userMoveToFolder.
void ActionEngine::moveMessageToFolder(const QString &messageId, MailFolder folder)
{
    moveMessagesToFolder({messageId}, folder);
}

void ActionEngine::archiveMessage(const QString &messageId)
{
    moveMessagesToFolder({messageId}, MailFolder::archive);
}

// Uses the same grouping as userDelete but offers no undo. A draft, or a message already in Trash,
// is therefore gone for good after this call.
void ActionEngine::deleteMessage(const QString &messageId)
{
    deleteGroups(groupForDelete({messageId}));
}

void ActionEngine::assignMessageToBucket(const QString &messageId, const std::optional<QUuid> &bucketSubId)
{
    assignMessagesToBucket({messageId}, bucketSubId);
}

// Mindful, trash and starred are not plain folder changes and return early through their own
// methods; the rest of the method handles the remaining folders. Callers that want an undo must
// take their snapshot before calling.
void ActionEngine::moveMessagesToFolder(const QStringList &ids, MailFolder folder)
{
    switch (folder) {
    case MailFolder::mindful:
        // The original stays in its folder; only a copy is added.
        for (const QString &id : ids)
            duplicateToMindful(id);
        return;
    case MailFolder::trash:
        moveMessagesToTrash(ids);
        return;
    // Starring sets a flag, so the messages stay in the folder they are in.
    case MailFolder::starred:
        starMessages(ids);
        return;
    default:
        break;
    }

    QStringList mindfulIds;
    for (const QString &id : ids) {
        const qsizetype position = m_state.messagePosition(id);
        if (position >= 0 && m_state.messages()[position].folder == MailFolder::mindful)
            mindfulIds.append(id);
    }
    if (!mindfulIds.isEmpty()) {
        // Archiving a copy takes it out of Davivov; no other folder takes one.
        if (folder == MailFolder::archive)
            removeMindfulCopies(mindfulIds);
        else
            m_state.persistMindful();
    }

    // Looked up only now, because removing copies above shifts the positions of the messages
    // behind them.
    QList<qsizetype> positions = cachedPositions(ids);
    positions.removeIf(
        [this](qsizetype position) { return m_state.messages().at(position).folder == MailFolder::mindful; });
    if (positions.isEmpty())
        return;
    // Ids are read back from the positions, so a repeated id yields one journal entry and unknown
    // ids yield none.
    QStringList moved;
    moved.reserve(positions.size());
    for (const qsizetype position : std::as_const(positions))
        moved.append(m_state.messages().at(position).id);
    QList<std::pair<QString, MailMutationKind>> changes;
    changes.reserve(moved.size());
    for (const QString &id : std::as_const(moved)) {
        m_state.cancelBodyWork(id);
        changes.append(std::pair<QString, MailMutationKind>(id, MailMutationKind::Move{folder}));
    }
    enqueueMutations(changes);
    // A message moved back to the Inbox keeps its bucket; every other folder un-files it.
    const bool keepBucket = folder == MailFolder::inbox;
    m_state.updateMessages(positions, [folder, keepBucket](MailMessage &message) {
        message.folder = folder;
        if (!keepBucket)
            message.bucketSubId.reset();
        // Trash was handled above, so the target here is another folder and a trash date no longer
        // applies.
        message.trashedAt.reset();
    });
    m_state.saveMailboxWithoutTrim();
    // Must follow the update, as it compares the folder the message has now with the one on
    // display.
    leaveMovedSelection(moved);
}

// Davivov copies get the star as well, but no journal entry, because the server does not know
// them. Messages already starred are not filtered out and are queued again.
void ActionEngine::starMessages(const QStringList &ids)
{
    const QList<qsizetype> positions = cachedPositions(ids);
    QList<std::pair<QString, MailMutationKind>> changes;
    bool mindfulTouched = false;
    for (const qsizetype position : positions) {
        const MailMessage &message = m_state.messages().at(position);
        if (message.folder == MailFolder::mindful)
            mindfulTouched = true;
        else
            changes.append(std::pair<QString, MailMutationKind>(message.id, MailMutationKind::Flagged{true}));
    }
    if (positions.isEmpty())
        return;
    m_state.updateMessages(positions, [](MailMessage &message) { message.starred = true; });
    enqueueMutations(changes);
    if (mindfulTouched)
        m_state.persistMindful();
    m_state.saveMailboxWithoutTrim();
}

// Does nothing unless the open message is among those moved. It stays open if its new folder is
// the one on display; otherwise clearSelectionAfterTrash decides, and keeps it while the current
// list still shows it.
void ActionEngine::leaveMovedSelection(const QStringList &movedIds)
{
    if (!m_state.selectedMessageId() || !movedIds.contains(*m_state.selectedMessageId()))
        return;
    const qsizetype position = m_state.messagePosition(*m_state.selectedMessageId());
    if (position >= 0 && m_state.messages().at(position).folder == m_state.selectedFolder())
        return;
    clearSelectionAfterTrash(*m_state.selectedMessageId());
}

// Every id lands in exactly one group. An unknown id has no folder, matches none of the
// comparisons and falls into others.
ActionEngine::DeleteGroups ActionEngine::groupForDelete(const QStringList &ids) const
{
    DeleteGroups groups;
    for (const QString &id : ids) {
        const qsizetype position = m_state.messagePosition(id);
        const std::optional<MailFolder> folder =
            position >= 0 ? std::optional<MailFolder>(m_state.messages().at(position).folder) : std::nullopt;
        if (folder == MailFolder::mindful)
            groups.mindful.append(id);
        else if (folder == MailFolder::drafts)
            groups.drafts.append(id);
        else if (folder == MailFolder::trash)
            groups.trashed.append(id);
        else
            groups.others.append(id);
    }
    return groups;
}

// Each group is passed on as ids, so a removal in one step cannot make the next step hit the wrong
// message.
void ActionEngine::deleteGroups(const DeleteGroups &groups)
{
    if (!groups.mindful.isEmpty())
        removeMindfulCopies(groups.mindful);
    if (!groups.drafts.isEmpty())
        discardDrafts(groups.drafts);
    if (!groups.trashed.isEmpty())
        permanentlyDeleteMessages(groups.trashed);
    if (!groups.others.isEmpty())
        moveMessagesToTrash(groups.others);
}

void ActionEngine::discardDrafts(const QStringList &ids)
{
    // A draft never goes to Trash. What to show instead is decided before it is gone.
    QStringList fallbacks;
    for (const QString &id : ids) {
        if (const std::optional<MailMessage> draft = m_state.message(id)) {
            if (std::optional<QString> fallback = m_state.conversationFallbackId(*draft))
                fallbacks.append(*fallback);
        }
    }
    permanentlyDeleteMessages(ids);
    // If a message is still selected after the deletion, the user's view is left alone.
    if (m_state.selectedMessageId())
        return;
    for (const QString &fallback : std::as_const(fallbacks)) {
        // A fallback can itself be one of the drafts just deleted, so the first one that still
        // exists is taken.
        if (m_state.messagePosition(fallback) >= 0) {
            m_state.selectMessage(fallback);
            return;
        }
    }
}

// Davivov copies can be filed too, which needs a save of their own file besides the cache. An
// empty bucketSubId clears the bucket.
void ActionEngine::assignMessagesToBucket(const QStringList &ids, const std::optional<QUuid> &bucketSubId)
{
    const QList<qsizetype> positions = cachedPositions(ids);
    const bool mindfulTouched = std::any_of(positions.cbegin(), positions.cend(), [this](qsizetype position) {
        return m_state.messages().at(position).folder == MailFolder::mindful;
    });
    if (positions.isEmpty())
        return;
    // Buckets live only on this computer: nothing is queued for the server.
    m_state.updateMessages(positions, [&bucketSubId](MailMessage &message) { message.bucketSubId = bucketSubId; });
    if (mindfulTouched)
        m_state.persistMindful();
    m_state.persistCachedMessages();
}

// Archives the remembered message at most once, with the same toast and undo as a manual archive.
// If excluding names the candidate, it stays remembered for a later call. With the setting off or
// in demo mode, the candidate is dropped without archiving.
void ActionEngine::flushAutoArchiveCandidate(const std::optional<QString> &excluding)
{
    if (m_isAutoArchiving)
        return;
    if (!FeatureSettings::autoArchiveOnOpen() || m_state.usingDemo()) {
        m_state.setAutoArchiveCandidateId(std::nullopt);
        return;
    }
    if (!m_state.autoArchiveCandidateId() || (excluding && *excluding == *m_state.autoArchiveCandidateId()))
        return;
    const QString candidate = *m_state.autoArchiveCandidateId();
    // Cleared before the folder check, so a candidate that has left the Inbox is forgotten too.
    m_state.setAutoArchiveCandidateId(std::nullopt);
    const qsizetype position = m_state.messagePosition(candidate);
    // The user may have moved, deleted or archived it meanwhile.
    if (position < 0 || m_state.messages()[position].folder != MailFolder::inbox)
        return;
    // While this is set, a call that comes back here during userArchive returns at once.
    m_isAutoArchiving = true;
    userArchive({candidate});
    m_isAutoArchiving = false;
}

} // namespace tavix
