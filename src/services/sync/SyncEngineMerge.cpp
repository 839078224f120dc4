// The merge of one account's fetch into the cached mail: what a removed account, a reset folder,
// held moves and loaded older mail ask of it. The array is written by the state.

#include "services/sync/SyncEngine.h"

#include "core/base/Calendar.h"
#include "core/store/MailboxValidityStore.h"
#include "services/base/OwnerGuard.h"
#include "services/state/FetchMerge.h"

#include <QCoroFuture>
#include <QScopeGuard>
#include <QtConcurrent/QtConcurrentRun>

namespace tavix {

namespace {

struct WorkerMergePlan {
    bool takenBack = false;                    // the array changed before the worker had copied it
    std::optional<MailMerge::ScopedPlan> plan; // none: only the full merge gives the result
    QList<MailMessage> merged;                 // the new array the plan describes
};

// On a worker: the merge planned over a copy of the message array made now from the lent array,
// as applyScopedInPlace plans it.
WorkerMergePlan planMergeOverCopy(const std::shared_ptr<MessagesLease> &lease, MailMerge::ScopedFetch fetch)
{
    std::optional<QList<MailMessage>> current = lease->copy();
    if (!current)
        return {.takenBack = true, .plan = std::nullopt, .merged = {}};
    fetch.current = std::move(*current);
    fetch.unverifiedFolders = MailboxValidityStore::unverifiedFolders(fetch.accountId, fetch.current);
    QHash<QString, qsizetype> positions;
    positions.reserve(fetch.current.size());
    for (qsizetype position = 0; position < fetch.current.size(); ++position) {
        // Repeated ids are left to the full merge, as the store's own plan leaves them.
        positions.insert(fetch.current[position].id, position);
        if (positions.size() != position + 1)
            return {};
    }
    const auto positionOf = [&positions](const QString &id) { return positions.value(id, -1); };
    std::optional<MailMerge::ScopedPlan> plan = MailMerge::planScoped(fetch, positionOf);
    if (!plan)
        return {};
    MailMerge::ScopedPlan trimmed = MailMerge::withoutUnchanged(std::move(*plan), fetch.current, positionOf);
    // The new array is built here, from this copy, so the main thread only swaps it in.
    QList<MailMessage> merged;
    merged.reserve(qsizetype(trimmed.layout.size()));
    for (const qsizetype entry : trimmed.layout)
        merged.append(std::move(entry >= 0 ? fetch.current[entry] : trimmed.merged[-entry - 1]));
    trimmed.merged.clear();
    return {.takenBack = false, .plan = std::move(trimmed), .merged = std::move(merged)};
}

} // namespace

QCoro::Task<void> SyncEngine::planMergeOnWorker(QUuid accountId, MailMerge::FolderSet scopeFolders,
                                                QList<MailMessage> fetched,
                                                QList<FolderValidityUpdate> validityUpdates,
                                                QMap<MailFolder, ServerUIDWindow> uidWindows, quint64 fetchStartedAt)
{
    m_plannedMerges.remove(accountId);
    // A reset folder, held moves and older mail to restore are settled on the main thread before
    // the merge: those merges are planned there, as are those of a small cache.
    const bool reset = std::any_of(validityUpdates.cbegin(), validityUpdates.cend(),
                                   [](const FolderValidityUpdate &update) { return update.changed; });
    const bool held = std::any_of(m_actions.pendingMutations().cbegin(), m_actions.pendingMutations().cend(),
                                  [&](const MailMutation &mutation) { return mutation.held && mutation.accountId == accountId; });
    if (m_state.messages().size() < workerWalkFrom || reset || held || historyFloorDate(accountId, scopeFolders))
        co_return;
    const OwnerGuard alive(this);
    // A change made meanwhile (a flag, a move, a sync of another folder) leaves the plan out of
    // date: it is made again from the array and journal as they are then.
    for (int attempt = 0; attempt < 3; ++attempt) {
        PlannedMerge planned{.fetched = fetched,
                             .scopeFolders = scopeFolders,
                             .uidWindows = uidWindows,
                             .pending = m_actions.pendingForMerge(accountId, fetchStartedAt),
                             .startedAt = fetchStartedAt,
                             .pinnedIds = m_state.serverSearchPinnedIds(),
                             .retiredIds = m_actions.stillRetiredMessageIds(),
                             .localFoldersYield = serverKeepsFolders(accountId),
                             .messagesVersion = m_state.messagesVersion(),
                             .merged = {},
                             .layout = {}};
        MailMerge::ScopedFetch fetch{.current = {},
                                     .accountId = accountId,
                                     .scopeFolders = scopeFolders,
                                     .fetched = fetched,
                                     .pending = planned.pending,
                                     .pinnedIds = planned.pinnedIds,
                                     .resetFolders = {},
                                     .retiredIds = planned.retiredIds,
                                     .unverifiedFolders = {},
                                     .uidWindows = uidWindows,
                                     .localFoldersYield = planned.localFoldersYield};
        std::shared_ptr<MessagesLease> lease = m_state.lendMessagesForPlanning();
        // Handed back behind a pointer: a future keeps its result until its last watcher goes,
        // after this coroutine has gone on, and a result still sharing the merged array would make
        // the next change of messages copy every one of them here.
        QFuture<std::shared_ptr<WorkerMergePlan>> planning = QtConcurrent::run(
            &stepPool(), [lease = std::move(lease), fetch = std::move(fetch)]() mutable {
                return std::make_shared<WorkerMergePlan>(planMergeOverCopy(lease, std::move(fetch)));
            });
        if (m_mergePlanningHook)
            m_mergePlanningHook();
        const std::shared_ptr<WorkerMergePlan> planResult = co_await alive(std::move(planning));
        WorkerMergePlan made = std::move(*planResult);
        if (!made.takenBack && !made.plan)
            co_return;
        if (made.plan && plannedMergeHolds(accountId, planned)) {
            planned.layout = std::move(made.plan->layout);
            planned.merged = std::move(made.merged);
            m_plannedMerges.insert(accountId, std::move(planned));
            co_return;
        }
    }
}

bool SyncEngine::plannedMergeHolds(const QUuid &accountId, const PlannedMerge &planned) const
{
    const QList<MailMutation> pending = m_actions.pendingForMerge(accountId, planned.startedAt);
    return planned.messagesVersion == m_state.messagesVersion()
        && (planned.pending.isSharedWith(pending) || planned.pending == pending)
        && planned.pinnedIds == m_state.serverSearchPinnedIds()
        && planned.retiredIds == m_actions.stillRetiredMessageIds()
        && planned.localFoldersYield == serverKeepsFolders(accountId);
}

bool SyncEngine::writePlannedMerge(const QUuid &accountId, const MailMerge::FolderSet &scopeFolders,
                                   const QList<MailMessage> &fetched,
                                   const QMap<MailFolder, ServerUIDWindow> &uidWindows)
{
    const auto found = m_plannedMerges.find(accountId);
    if (found == m_plannedMerges.end())
        return false;
    PlannedMerge planned = std::move(*found);
    m_plannedMerges.erase(found);
    // Only the answer it was planned for, untouched since.
    if (!planned.fetched.isSharedWith(fetched) || !planned.uidWindows.isSharedWith(uidWindows)
        || planned.scopeFolders != scopeFolders || !plannedMergeHolds(accountId, planned))
        return false;
    return m_state.writePlannedMerge(std::move(planned.merged), std::move(planned.layout), planned.messagesVersion);
}

std::optional<QString> SyncEngine::applyScopedFetch(const QUuid &accountId, const MailMerge::FolderSet &scopeFolders,
                                                    QList<MailMessage> fetched,
                                                    const QList<FolderValidityUpdate> &validityUpdates,
                                                    const QMap<MailFolder, ServerUIDWindow> &uidWindows,
                                                    quint64 fetchStartedAt)
{
    const auto forget = qScopeGuard([this] { forgetSettledChangesNoFetchNeeds(); });
    // A fetch still running when its account was removed must not bring any of it back.
    if (m_state.removedAccountIds().contains(accountId)) {
        m_plannedMerges.remove(accountId);
        return std::nullopt;
    }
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
    m_actions.adoptServerCopies(accountId, scopeFolders, fetched);
    if (resetFolders.empty() && writePlannedMerge(accountId, scopeFolders, fetched, uidWindows)) {
        if (!validityUpdates.isEmpty())
            MailboxValidityStore::save(accountId, validityUpdates);
        return std::nullopt;
    }
    const std::optional<Date> floor = historyFloorDate(accountId, scopeFolders);
    const QList<MailMessage> candidates =
        FetchMerge::historyCandidates(m_state.messages(), accountId, scopeFolders, floor);

    QList<MailMutation> pending = m_actions.pendingForMerge(accountId, fetchStartedAt);
    if (!resetFolders.empty())
        pending = FetchMerge::withoutFolders(pending, accountId, resetFolders);
    MailMerge::ScopedFetch fetch{.current = m_state.messages(),
                                 .accountId = accountId,
                                 .scopeFolders = scopeFolders,
                                 .fetched = fetched,
                                 .pending = std::move(pending),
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
    const auto forget = qScopeGuard([this] { forgetSettledChangesNoFetchNeeds(); });
    m_plannedMerges.remove(accountId);
    if (m_state.removedAccountIds().contains(accountId))
        return;
    // Merged like a fetch of every folder, so server-search hits and moved mail stay as they are.
    const MailMerge::FolderSet allFolders = FetchMerge::folders(MailFetchScope::all());
    m_actions.resolveHeldMoves(accountId, allFolders, fetched, uidWindows, fetchStartedAt);
    m_actions.adoptServerCopies(accountId, allFolders, fetched);
    MailMerge::ScopedFetch fetch{.current = m_state.messages(),
                                 .accountId = accountId,
                                 .scopeFolders = allFolders,
                                 .fetched = std::move(fetched),
                                 .pending = m_actions.pendingForMerge(accountId, fetchStartedAt),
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

void SyncEngine::forgetSettledChangesNoFetchNeeds()
{
    // With no fetch under way, every later one begins after what settled so far.
    m_actions.forgetSettledBefore(m_runningFetchStarts.empty() ? m_state.syncSequence() + 1
                                                               : *m_runningFetchStarts.begin());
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
