#include "services/state/MailState.h"

#include "core/base/Calendar.h"
#include "core/store/MailboxValidityStore.h"
#include "services/state/FetchMerge.h"

namespace tavix {

std::optional<QString> MailState::applyScopedFetch(const QUuid &accountId, const MailMerge::FolderSet &scopeFolders,
                                                   QList<MailMessage> fetched,
                                                   const QList<FolderValidityUpdate> &validityUpdates,
                                                   const QMap<MailFolder, ServerUIDWindow> &uidWindows,
                                                   quint64 fetchStartedAt)
{
    // A fetch still running when its account was removed must not bring any of it back.
    if (m_removedAccountIds.contains(accountId))
        return std::nullopt;
    MailMerge::FolderSet resetFolders;
    for (const FolderValidityUpdate &update : validityUpdates) {
        if (update.changed)
            resetFolders.insert(update.folder);
    }
    if (!resetFolders.empty()) {
        // The old UIDs of a reset folder name other messages now: their changes and pins go too.
        const QList<MailMutation> kept = FetchMerge::withoutFolders(pendingMutations(), accountId, resetFolders);
        if (kept.size() != pendingMutations().size())
            noteJournalNotice(QStringLiteral(
                "The mailbox was reset on the server. Pending changes for that folder were not applied."));
        setPendingMutations(kept);
        QSet<QString> pins = FetchMerge::withoutFolders(m_serverSearchPinnedIds, accountId, resetFolders);
        if (pins != m_serverSearchPinnedIds) {
            m_serverSearchPinnedIds = std::move(pins);
            Q_EMIT syncBookkeepingChanged();
        }
        persistMutationQueue();
    }
    resolveHeldMoves(accountId, scopeFolders, fetched, uidWindows, fetchStartedAt);
    const std::optional<Date> floor = historyFloorDate(accountId, scopeFolders);
    const QList<MailMessage> candidates = FetchMerge::historyCandidates(m_messages, accountId, scopeFolders, floor);

    MailMerge::ScopedFetch fetch{.current = m_messages,
                                 .accountId = accountId,
                                 .scopeFolders = scopeFolders,
                                 .fetched = fetched,
                                 .pending = pendingMutations(),
                                 .pinnedIds = m_serverSearchPinnedIds,
                                 .resetFolders = resetFolders,
                                 .retiredIds = stillRetiredMessageIds(),
                                 .unverifiedFolders = MailboxValidityStore::unverifiedFolders(accountId, m_messages),
                                 .uidWindows = uidWindows,
                                 .localFoldersYield = serverKeepsFolders(accountId)};
    if (!applyScopedInPlace(fetch, floor, candidates, uidWindows)) {
        QList<MailMessage> merged = MailMerge::applyScoped(fetch);
        std::optional<QList<MailMessage>> restored =
            FetchMerge::restoreHistory(merged, candidates, floor, fetched, scopeFolders, uidWindows);
        setMessages(restored ? std::move(*restored) : std::move(merged));
    }

    if (!validityUpdates.isEmpty())
        MailboxValidityStore::save(accountId, validityUpdates);
    if (resetFolders.empty())
        return std::nullopt;
    return FetchMerge::resetNote(resetFolders);
}

void MailState::applyAccountMessages(const QUuid &accountId, QList<MailMessage> fetched,
                                     const QMap<MailFolder, ServerUIDWindow> &uidWindows, quint64 fetchStartedAt)
{
    if (m_removedAccountIds.contains(accountId))
        return;
    // Merged like a fetch of every folder, so server-search hits and moved mail stay as they are.
    const MailMerge::FolderSet allFolders = FetchMerge::folders(MailFetchScope::all());
    resolveHeldMoves(accountId, allFolders, fetched, uidWindows, fetchStartedAt);
    MailMerge::ScopedFetch fetch{.current = m_messages,
                                 .accountId = accountId,
                                 .scopeFolders = allFolders,
                                 .fetched = std::move(fetched),
                                 .pending = pendingMutations(),
                                 .pinnedIds = m_serverSearchPinnedIds,
                                 .resetFolders = {},
                                 .retiredIds = stillRetiredMessageIds(),
                                 .unverifiedFolders = MailboxValidityStore::unverifiedFolders(accountId, m_messages),
                                 .uidWindows = uidWindows,
                                 .localFoldersYield = serverKeepsFolders(accountId)};
    if (!applyScopedInPlace(fetch, std::nullopt, {}, {}))
        setMessages(MailMerge::applyScoped(fetch));
    persistCachedMessages();
}

bool MailState::serverKeepsFolders(const QUuid &accountId) const
{
    const auto account = std::find_if(m_accounts.cbegin(), m_accounts.cend(),
                                      [&](const MailAccount &candidate) { return candidate.id == accountId; });
    return account == m_accounts.cend() || !account->isPOP3();
}

// Most merges replace a few messages of one folder among tens of thousands: written as a change of
// those positions, the list is neither copied nor compared whole, and the change hook hears of the
// touched positions alone. The plan gives the very list the full merge builds; where it cannot
// (cached ids not unique, a list out of date order, history to restore), the full merge runs.
bool MailState::applyScopedInPlace(MailMerge::ScopedFetch &fetch, const std::optional<Date> &historyFloor,
                                   const QList<MailMessage> &historyCandidates,
                                   const QMap<MailFolder, ServerUIDWindow> &uidWindows)
{
    if (m_idIndex.hasDuplicates())
        return false;
    const auto positionOf = [this](const QString &id) { return m_idIndex.find(m_messages, id); };
    std::optional<MailMerge::ScopedPlan> plan = MailMerge::planScoped(fetch, positionOf);
    if (!plan)
        return false;
    if (historyFloor && !historyCandidates.isEmpty()) {
        std::vector<bool> stays(std::size_t(m_messages.size()), false);
        QSet<QString> mergedIds;
        for (const qsizetype entry : plan->layout) {
            if (entry >= 0)
                stays[std::size_t(entry)] = true;
        }
        for (const MailMessage &message : std::as_const(plan->merged))
            mergedIds.insert(message.id);
        const auto present = [&](const QString &id) {
            const qsizetype position = positionOf(id);
            return mergedIds.contains(id) || (position >= 0 && stays[std::size_t(position)]);
        };
        if (!FetchMerge::historyToRestore(historyCandidates, historyFloor, fetch.fetched, fetch.scopeFolders,
                                          uidWindows, present)
                 .isEmpty())
            return false;
    }
    // The fetch shares the array; let go of it, or the write would copy every message.
    fetch.current = {};
    // A job still copying the array gives it back, so the write below does not copy it again.
    const bool cacheWriteTakenBack = takeBackLentMessages();
    writeMergePlan(std::move(*plan));
    requeueCacheWriteTakenBack(cacheWriteTakenBack);
    return true;
}

void MailState::writeMergePlan(MailMerge::ScopedPlan plan)
{
    Q_ASSERT(thread() == QThread::currentThread());
    std::vector<qsizetype> &layout = plan.layout;
    const qsizetype before = m_messages.size();
    const qsizetype after = qsizetype(layout.size());
    bool shifted = after != before;
    for (qsizetype position = 0; !shifted && position < after; ++position)
        shifted = layout[position] >= 0 && layout[position] != position;

    if (!shifted) {
        // Every message stays in its place: only merged messages that differ are written.
        MessagesChange change;
        for (qsizetype position = 0; position < after; ++position) {
            if (layout[position] >= 0)
                continue;
            MailMessage &incoming = plan.merged[-layout[position] - 1];
            if (std::as_const(m_messages)[position] == incoming)
                continue;
            change.previousElements.append({position, std::exchange(m_messages[position], std::move(incoming))});
        }
        if (!change.previousElements.isEmpty())
            Q_EMIT messagesChanged();
        noteMessagesChanged(change);
        return;
    }

    // Messages that stay keep their order, so each moves once: those moving towards the front
    // from the front on, those moving back from the back on, each into a place already vacated.
    if (after > before)
        m_messages.resize(after);
    MailMessage *slots = m_messages.data();
    for (qsizetype position = 0; position < after; ++position) {
        if (layout[position] > position)
            slots[position] = std::move(slots[layout[position]]);
    }
    for (qsizetype position = after - 1; position >= 0; --position) {
        if (layout[position] >= 0 && layout[position] < position)
            slots[position] = std::move(slots[layout[position]]);
    }
    for (qsizetype position = 0; position < after; ++position) {
        if (layout[position] >= 0)
            continue;
        slots[position] = std::move(plan.merged[-layout[position] - 1]);
        layout[position] = -1;
    }
    if (after < before)
        m_messages.resize(after);

    MessagesChange change;
    change.previousPositions = std::move(layout);
    Q_EMIT messagesChanged();
    noteMessagesChanged(change);
}

QList<MailMessage> MailState::preserveLocalState(const QList<MailMessage> &cached,
                                                 const QList<MailMessage> &fetched) const
{
    return MailMerge::preserveLocalState(cached, fetched, pendingMutations());
}

std::optional<Date> MailState::historyFloorDate(const QUuid &accountId, const MailMerge::FolderSet &folders) const
{
    return FetchMerge::historyFloor(m_olderMailDays, accountId, folders, currentTime(), Calendar::current());
}

QMap<MailFolder, Date> MailState::historySinceDates(const QUuid &accountId) const
{
    return FetchMerge::historySince(m_olderMailDays, accountId, currentTime(), Calendar::current());
}

QSet<QString> MailState::pinnedMessageIds()
{
    QSet<QString> pinned = m_multiSelectedIds;
    if (m_selectedMessageId) {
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

QSet<QString> MailState::olderMailPinnedIds() const
{
    return FetchMerge::historyPinnedIds(m_messages, m_olderMailDays, currentTime(), Calendar::current());
}

} // namespace tavix
