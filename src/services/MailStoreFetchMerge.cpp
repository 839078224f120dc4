/*
 * Merges fetched mail of one account into the message array and works out which messages are
 * pinned. Both merge paths ignore removed accounts, repoint held moves first, and then hand the
 * current array, the pending mutations and the pinned and retired ids to MailMerge::applyScoped.
 * The scoped path also deals with reset folders and restores history, while the whole-account path
 * ends by persisting the cache. History floors and history pins derive from m_olderMailDays and
 * the current time.
 */
#include "services/MailStore.h"

#include "core/base/Calendar.h"
#include "core/store/MailboxValidityStore.h"
#include "services/FetchMerge.h"

namespace tavix {

// Returns a note only when at least one folder was reset; a removed account and an ordinary merge
// both give nullopt.
std::optional<QString> MailStore::applyScopedFetch(const QUuid &accountId, const MailMerge::FolderSet &scopeFolders,
                                                   QList<MailMessage> fetched,
                                                   const QList<FolderValidityUpdate> &validityUpdates,
                                                   const QMap<MailFolder, ServerUIDWindow> &uidWindows)
{
    // A fetch still running when its account was removed must not bring any of it back.
    if (m_removedAccountIds.contains(accountId))
        return std::nullopt;
    // Of two updates with one marked changed, one folder lands in this set, yet both updates are
    // saved at the end.
    MailMerge::FolderSet resetFolders;
    for (const FolderValidityUpdate &update : validityUpdates) {
        if (update.changed)
            resetFolders.insert(update.folder);
    }
    if (!resetFolders.empty()) {
        // The old UIDs of a reset folder name other messages now: their changes and pins go too.
        setPendingMutations(FetchMerge::withoutFolders(m_pendingMutations, accountId, resetFolders));
        QSet<QString> pins = FetchMerge::withoutFolders(m_serverSearchPinnedIds, accountId, resetFolders);
        // Compared first, so that a reset which touches no pin sends no signal.
        if (pins != m_serverSearchPinnedIds) {
            m_serverSearchPinnedIds = std::move(pins);
            Q_EMIT syncBookkeepingChanged();
        }
        persistMutationQueue();
    }
    // Has to run before m_messages and m_pendingMutations are read below: it can give local
    // messages their server ids, and the merge must see those.
    repointHeldMovesFrom(fetched);
    const std::optional<Date> floor = historyFloorDate(accountId, scopeFolders);
    // Collected before the merge, because setMessages below replaces the array they come from.
    const QList<MailMessage> candidates = FetchMerge::historyCandidates(m_messages, accountId, scopeFolders, floor);

    // The fetched list is copied in rather than moved, since restoreHistory reads it again after
    // the merge.
    MailMerge::ScopedFetch fetch{.current = m_messages,
                                 .accountId = accountId,
                                 .scopeFolders = scopeFolders,
                                 .fetched = fetched,
                                 .pending = m_pendingMutations,
                                 .pinnedIds = m_serverSearchPinnedIds,
                                 .resetFolders = resetFolders,
                                 .retiredIds = stillRetiredMessageIds(),
                                 .unverifiedFolders = MailboxValidityStore::unverifiedFolders(accountId, m_messages)};
    QList<MailMessage> merged = MailMerge::applyScoped(fetch);
    std::optional<QList<MailMessage>> restored =
        FetchMerge::restoreHistory(merged, candidates, floor, fetched, scopeFolders, uidWindows);
    setMessages(restored ? std::move(*restored) : std::move(merged));

    // Stays behind the merge: unverifiedFolders above asks the same store and must be answered
    // from the state before this fetch.
    if (!validityUpdates.isEmpty())
        MailboxValidityStore::save(accountId, validityUpdates);
    if (resetFolders.empty())
        return std::nullopt;
    return FetchMerge::resetNote(resetFolders);
}

void MailStore::applyAccountMessages(const QUuid &accountId, QList<MailMessage> fetched)
{
    if (m_removedAccountIds.contains(accountId))
        return;
    repointHeldMovesFrom(fetched);
    // Merged like a fetch of every folder, so server-search hits and moved mail stay as they are.
    const MailMerge::FolderSet allFolders = FetchMerge::folders(MailFetchScope::all());
    setMessages(MailMerge::applyScoped({.current = m_messages,
                                        .accountId = accountId,
                                        .scopeFolders = allFolders,
                                        .fetched = std::move(fetched),
                                        .pending = m_pendingMutations,
                                        .pinnedIds = m_serverSearchPinnedIds,
                                        .resetFolders = {},
                                        .retiredIds = stillRetiredMessageIds(),
                                        .unverifiedFolders =
                                            MailboxValidityStore::unverifiedFolders(accountId, m_messages)}));
    // This path persists the cache itself; applyScopedFetch makes no such call.
    persistCachedMessages();
}

QList<MailMessage> MailStore::preserveLocalState(const QList<MailMessage> &cached,
                                                 const QList<MailMessage> &fetched) const
{
    return MailMerge::preserveLocalState(cached, fetched, m_pendingMutations);
}

std::optional<Date> MailStore::historyFloorDate(const QUuid &accountId, const MailMerge::FolderSet &folders) const
{
    return FetchMerge::historyFloor(m_olderMailDays, accountId, folders, currentTime(), Calendar::current());
}

QMap<MailFolder, Date> MailStore::historySinceDates(const QUuid &accountId) const
{
    return FetchMerge::historySince(m_olderMailDays, accountId, currentTime(), Calendar::current());
}

// Builds a union of ids. With A open in a thread of A and B, and C multi-selected, the result
// holds A, B and C, but not the rest of C's thread.
QSet<QString> MailStore::pinnedMessageIds()
{
    QSet<QString> pinned = m_multiSelectedIds;
    if (m_selectedMessageId) {
        // Inserted before the lookup, so the id stays pinned even when no message is found for it.
        pinned.insert(*m_selectedMessageId);
        // The whole open conversation stays; multi-selected messages keep only themselves.
        if (const std::optional<MailMessage> open = message(*m_selectedMessageId)) {
            for (const MailMessage &member : threadMessages(*open))
                pinned.insert(member.id);
        }
    }
    pinned.unite(m_serverSearchPinnedIds);
    pinned.unite(olderMailPinnedIds());
    // A reminder outlives the trim: its message stays until an answer or the user clears it.
    for (const FollowUpItem &item : std::as_const(m_followUps))
        pinned.insert(item.messageId);
    return pinned;
}

QSet<QString> MailStore::olderMailPinnedIds() const
{
    return FetchMerge::historyPinnedIds(m_messages, m_olderMailDays, currentTime(), Calendar::current());
}

} // namespace tavix
