// The merge of one account's fetch into the cached mail: what a removed account, a reset folder,
// held moves and loaded older mail ask of it. The array is written by the state.

#include "services/sync/SyncEngine.h"

#include "core/base/Calendar.h"
#include "core/store/MailboxValidityStore.h"
#include "services/state/FetchMerge.h"

namespace tavix {

std::optional<QString> SyncEngine::applyScopedFetch(const QUuid &accountId, const MailMerge::FolderSet &scopeFolders,
                                                    QList<MailMessage> fetched,
                                                    const QList<FolderValidityUpdate> &validityUpdates,
                                                    const QMap<MailFolder, ServerUIDWindow> &uidWindows,
                                                    quint64 fetchStartedAt)
{
    // A fetch still running when its account was removed must not bring any of it back.
    if (m_state.removedAccountIds().contains(accountId))
        return std::nullopt;
    MailMerge::FolderSet resetFolders;
    for (const FolderValidityUpdate &update : validityUpdates) {
        if (update.changed)
            resetFolders.insert(update.folder);
    }
    if (!resetFolders.empty()) {
        // The old UIDs of a reset folder name other messages now: their changes and pins go too.
        const QList<MailMutation> kept =
            FetchMerge::withoutFolders(m_actions.pendingMutations(), accountId, resetFolders);
        if (kept.size() != m_actions.pendingMutations().size())
            m_actions.noteJournalNotice(QStringLiteral(
                "The mailbox was reset on the server. Pending changes for that folder were not applied."));
        m_actions.setPendingMutations(kept);
        m_state.setServerSearchPinnedIds(
            FetchMerge::withoutFolders(m_state.serverSearchPinnedIds(), accountId, resetFolders));
        m_actions.persistMutationQueue();
    }
    m_actions.resolveHeldMoves(accountId, scopeFolders, fetched, uidWindows, fetchStartedAt);
    const std::optional<Date> floor = historyFloorDate(accountId, scopeFolders);
    const QList<MailMessage> candidates =
        FetchMerge::historyCandidates(m_state.messages(), accountId, scopeFolders, floor);

    MailMerge::ScopedFetch fetch{.current = m_state.messages(),
                                 .accountId = accountId,
                                 .scopeFolders = scopeFolders,
                                 .fetched = fetched,
                                 .pending = m_actions.pendingMutations(),
                                 .pinnedIds = m_state.serverSearchPinnedIds(),
                                 .resetFolders = resetFolders,
                                 .retiredIds = m_actions.stillRetiredMessageIds(),
                                 .unverifiedFolders = MailboxValidityStore::unverifiedFolders(accountId, m_state.messages()),
                                 .uidWindows = uidWindows,
                                 .localFoldersYield = serverKeepsFolders(accountId)};
    if (!m_state.applyScopedInPlace(fetch, floor, candidates, uidWindows)) {
        QList<MailMessage> merged = MailMerge::applyScoped(fetch);
        std::optional<QList<MailMessage>> restored =
            FetchMerge::restoreHistory(merged, candidates, floor, fetched, scopeFolders, uidWindows);
        m_state.setMessages(restored ? std::move(*restored) : std::move(merged));
    }

    if (!validityUpdates.isEmpty())
        MailboxValidityStore::save(accountId, validityUpdates);
    if (resetFolders.empty())
        return std::nullopt;
    return FetchMerge::resetNote(resetFolders);
}

void SyncEngine::applyAccountMessages(const QUuid &accountId, QList<MailMessage> fetched,
                                      const QMap<MailFolder, ServerUIDWindow> &uidWindows, quint64 fetchStartedAt)
{
    if (m_state.removedAccountIds().contains(accountId))
        return;
    // Merged like a fetch of every folder, so server-search hits and moved mail stay as they are.
    const MailMerge::FolderSet allFolders = FetchMerge::folders(MailFetchScope::all());
    m_actions.resolveHeldMoves(accountId, allFolders, fetched, uidWindows, fetchStartedAt);
    MailMerge::ScopedFetch fetch{.current = m_state.messages(),
                                 .accountId = accountId,
                                 .scopeFolders = allFolders,
                                 .fetched = std::move(fetched),
                                 .pending = m_actions.pendingMutations(),
                                 .pinnedIds = m_state.serverSearchPinnedIds(),
                                 .resetFolders = {},
                                 .retiredIds = m_actions.stillRetiredMessageIds(),
                                 .unverifiedFolders = MailboxValidityStore::unverifiedFolders(accountId, m_state.messages()),
                                 .uidWindows = uidWindows,
                                 .localFoldersYield = serverKeepsFolders(accountId)};
    if (!m_state.applyScopedInPlace(fetch, std::nullopt, {}, {}))
        m_state.setMessages(MailMerge::applyScoped(fetch));
    m_state.persistCachedMessages();
}

bool SyncEngine::serverKeepsFolders(const QUuid &accountId) const
{
    const auto account = std::find_if(m_state.accounts().cbegin(), m_state.accounts().cend(),
                                      [&](const MailAccount &candidate) { return candidate.id == accountId; });
    return account == m_state.accounts().cend() || !account->isPOP3();
}

QList<MailMessage> SyncEngine::preserveLocalState(const QList<MailMessage> &cached,
                                                  const QList<MailMessage> &fetched) const
{
    return MailMerge::preserveLocalState(cached, fetched, m_actions.pendingMutations());
}

// The user's calendar is made only for an account with older mail asked for: making it reads the
// time zone and locale data, which the first time in a run is a stretch of its own.
std::optional<Date> SyncEngine::historyFloorDate(const QUuid &accountId, const MailMerge::FolderSet &folders) const
{
    if (!m_state.olderMailDays().contains(accountId))
        return std::nullopt;
    return FetchMerge::historyFloor(m_state.olderMailDays(), accountId, folders, m_state.timeNow(),
                                    Calendar::current());
}

QMap<MailFolder, Date> SyncEngine::historySinceDates(const QUuid &accountId) const
{
    if (!m_state.olderMailDays().contains(accountId))
        return {};
    return FetchMerge::historySince(m_state.olderMailDays(), accountId, m_state.timeNow(), Calendar::current());
}

} // namespace tavix
