#include "services/sync/SyncEngine.h"

#include "core/access/CachedMailHandoff.h"
#include "core/model/MailClientError.h"
#include "core/model/StoredMessageRef.h"
#include "platform/Clock.h"
#include "services/base/OwnerGuard.h"
#include "services/base/ReleaseOnWorker.h"
#include "services/sync/ExpungeReconcile.h"
#include "services/state/FetchMerge.h"

#include <QCoroFuture>
#include <QCoroTask>
#include <QScopeGuard>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <chrono>

namespace tavix {

namespace {

constexpr int fetchTries = 3;
constexpr auto retryWait = std::chrono::seconds(2);

// A fetch that ends before it gave its worker the gathered cache tells the worker to stop waiting.
struct WithdrawOnExit {
    const std::shared_ptr<CachedMailHandoff> &handoff;
    ~WithdrawOnExit()
    {
        if (handoff)
            handoff->withdraw();
    }
};

// Sign-in and protocol failures would only fail again: they get one try.
bool worthRetrying(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const MailClientError &mailError) {
        switch (mailError.errorCase()) {
        case MailClientError::Case::authenticationFailed:
        case MailClientError::Case::protocolError:
        case MailClientError::Case::missingStoredPassword:
            return false;
        case MailClientError::Case::networkUnavailable:
        case MailClientError::Case::connectionFailed:
            return true;
        }
    } catch (...) {
    }
    return true;
}

} // namespace

void SyncEngine::beginSyncActivity()
{
    ++m_syncActivityCount;
    m_state.setSyncing(true);
}

void SyncEngine::endSyncActivity()
{
    m_syncActivityCount = std::max<qint64>(m_syncActivityCount - 1, 0);
    m_state.setSyncing(m_syncActivityCount > 0);
}

QCoro::Task<void> SyncEngine::syncPass(MailFetchScope scope, QStringList &notes)
{
    const MailMerge::FolderSet scopeFolders = FetchMerge::folders(scope);
    // The accounts are fixed when the pass begins; one removed meanwhile is not fetched further.
    const QList<MailAccount> accounts = m_state.accounts();
    const OwnerGuard alive(this);
    for (const MailAccount &account : accounts) {
        if (!m_state.accountStillPresent(account.id))
            continue;
        const AccountMailResult result = co_await alive(fetchMail(account, scope));
        mergeAccountResult(account, scopeFolders, result, notes);
    }
}

void SyncEngine::mergeAccountResult(const MailAccount &account, const MailMerge::FolderSet &scopeFolders,
                                    const AccountMailResult &result, QStringList &notes)
{
    const std::optional<QString> note = mergeScopedResult(account.id, scopeFolders, result);
    noteFolderModSeqs(account.id, result.modSeqs);
    if (note)
        notes.append(account.displayName + QStringLiteral(": ") + *note);
    if (result.error)
        notes.append(account.displayName + QStringLiteral(": ") + *result.error);
}

std::optional<QString> SyncEngine::mergeScopedResult(const QUuid &accountId, const MailMerge::FolderSet &scopeFolders,
                                                     AccountMailResult result)
{
    // The saved mail merged back changes nothing but the order of messages of equal dates, yet
    // costs a walk of the whole array and, once the order moves, every index built from it: at
    // start-up with every account failing, once per account and pass. Whatever changed locally
    // while the fetch ran stays as it is now.
    if (result.savedMailOnly) {
        m_plannedMerges.remove(accountId);
        forgetSettledChangesNoFetchNeeds();
        return std::nullopt;
    }
    return applyScopedFetch(accountId, scopeFolders, std::move(result.messages), result.validityUpdates,
                            result.uidWindows, result.startedAt);
}

void SyncEngine::adoptFirstInbox(const QUuid &accountId, MailFetchBatch batch, quint64 startedAt)
{
    if (!m_state.accountStillPresent(accountId) || batch.messages.isEmpty())
        return;
    AccountMailResult result{std::move(batch.messages),        std::nullopt,
                             std::move(batch.validityUpdates), std::move(batch.uidWindows),
                             std::move(batch.modSeqs),         startedAt};
    const auto account = std::find_if(m_state.accounts().cbegin(), m_state.accounts().cend(),
                                      [&](const MailAccount &candidate) { return candidate.id == accountId; });
    QStringList notes;
    mergeAccountResult(*account, FetchMerge::folders(MailFetchScope::inbox()), result, notes);
}

QCoro::Task<std::optional<QString>> SyncEngine::syncAccount(QUuid accountId)
{
    if (m_state.usingDemo())
        co_return std::nullopt;
    const QList<MailAccount> &accounts = m_state.accounts();
    const auto found = std::find_if(accounts.cbegin(), accounts.cend(),
                                    [&](const MailAccount &account) { return account.id == accountId; });
    if (found == accounts.cend())
        co_return std::nullopt;
    const MailAccount account = *found;
    beginSyncActivity();
    const OwnerGuard alive(this);
    const AccountMailResult result = co_await alive(fetchMail(account, MailFetchScope::all()));
    if (!m_state.showAddAccount())
        m_state.setErrorMessage(result.error);
    applyAccountMessages(account.id, result.messages, result.uidWindows, result.startedAt);
    noteFolderModSeqs(account.id, result.modSeqs);
    endSyncActivity();
    co_return result.error;
}

QCoro::Task<SyncEngine::AccountMailResult> SyncEngine::fetchMail(MailAccount account, MailFetchScope scope,
                                                                 std::stop_token cancel)
{
    const OwnerGuard alive(this);
    const MailMerge::FolderSet folders = FetchMerge::folders(scope);
    // Holds noted from here on may have been made after this fetch listed their destination.
    const quint64 startedAt = m_state.nextSyncSequence();
    m_runningFetchStarts.insert(startedAt);
    // Removed however the fetch ends; its merge, which follows at once, still counts on what
    // settled after it began.
    const auto noLongerRunning = qScopeGuard([engine = QPointer<SyncEngine>(this), startedAt] {
        if (engine)
            engine->m_runningFetchStarts.erase(engine->m_runningFetchStarts.find(startedAt));
    });
    // The fetch itself lists every UID of each folder it reaches and names the cached ones the
    // server no longer has, on its own connection: the expunge check of old, a connection and a
    // search of every cached UID per folder before it, would only repeat that.

    // Every way out with this result brings only the saved mail; an answer of the server goes out
    // in a result of its own.
    AccountMailResult result;
    result.startedAt = startedAt;
    result.savedMailOnly = true;
    // What the fetch matches against the server: the account's messages shown in the scope, and
    // those whose ids name a folder of the scope (moved elsewhere here, not yet on the server).
    QList<MailMessage> cached;
    // A large cache is gathered on a worker while the fetch connects, signs in and lists the
    // mailboxes: the fetch waits for it only then, and nothing here reads `cached` before it is joined.
    std::optional<QCoro::Task<QList<MailMessage>>> gathering;
    std::shared_ptr<CachedMailHandoff> handoff;
    const WithdrawOnExit withdraw{handoff};
    if (m_state.messages().size() >= workerWalkFrom) {
        if (account.isPOP3()) {
            cached = co_await alive(gatherCachedOnWorker(account.id, folders));
        } else {
            gathering.emplace(gatherCachedOnWorker(account.id, folders));
            handoff = std::make_shared<CachedMailHandoff>();
        }
    } else {
        cached = gatherCached(account.id, folders);
    }
    // After a failure the merge gets the cached messages the scope shows, so no folder empties.
    const auto savedMail = [&folders](const QList<MailMessage> &fromCache) {
        QList<MailMessage> shown;
        for (const MailMessage &message : fromCache) {
            if (folders.contains(message.folder))
                shown.append(message);
        }
        return shown;
    };
    // A POP3 server has nothing but an inbox.
    if (account.isPOP3() && !folders.contains(MailFolder::inbox)) {
        result.messages = savedMail(cached);
        co_return result;
    }

    for (int attempt = 1; attempt <= fetchTries; ++attempt) {
        const bool stopped = !m_state.accountStillPresent(account.id) || cancel.stop_requested();
        std::exception_ptr failure;
        std::optional<QCoro::Task<MailFetchBatch>> fetching;
        if (!stopped) {
            try {
                const MailAuthSession auth = co_await alive(m_state.resolveAuth(account));
                const qint64 limit = m_state.fetchLimitPerFolder();
                const QMap<MailFolder, Date> since = historySinceDates(account.id);
                const QMap<MailFolder, FolderModSeq> modSeqs = m_folderModSeqs.value(account.id);
                // Started here and awaited below: it runs while the gathering ends.
                fetching.emplace(gathering
                                     ? m_state.imap().fetchAccountMailWhileGathering(account, auth, limit, scope, handoff,
                                                                                     since, cancel, modSeqs)
                                     : m_state.imap().fetchAccountMail(account, auth, limit, scope, cached, since,
                                                                       cancel, modSeqs));
            } catch (...) {
                failure = std::current_exception();
            }
        }
        if (gathering) {
            // Always a complete gathering: one the store interrupted is made again, so the
            // fetch is never told that nothing is cached.
            cached = co_await alive(std::move(*gathering));
            gathering.reset();
            handoff->give(cached);
        }
        if (stopped) {
            result.messages = savedMail(cached);
            co_return result;
        }
        if (!failure) {
            try {
                MailFetchBatch batch = co_await alive(std::move(*fetching));
                AccountMailResult answer{std::move(batch.messages),        std::move(batch.warning),
                                         std::move(batch.validityUpdates), std::move(batch.uidWindows),
                                         std::move(batch.modSeqs),         startedAt};
                co_await alive(planMergeOnWorker(account.id, folders, answer.messages, answer.validityUpdates,
                                                 answer.uidWindows, startedAt));
                // The gathered copies are freed on a worker: a pass over every cached message of
                // the scope, which would hold the main thread just as the merge is written.
                if (handoff)
                    releaseOnWorker(std::exchange(handoff, nullptr));
                releaseOnWorker(std::exchange(cached, {}));
                co_return answer;
            } catch (...) {
                failure = std::current_exception();
            }
        }
        alive.check();
        // A cancelled fetch is no failure: the caller asked it to end.
        if (cancel.stop_requested()) {
            result.messages = savedMail(cached);
            co_return result;
        }
        if (!worthRetrying(failure) || attempt == fetchTries) {
            result.error = friendlySyncError(failure, account);
            result.messages = savedMail(cached);
            co_return result;
        }
        co_await alive(Clock::shared().sleep(retryWait));
    }
    result.messages = savedMail(cached);
    co_return result;
}

QThreadPool &SyncEngine::stepPool()
{
    // Never freed: a worker may still be ending a step as the program exits.
    static QThreadPool *const pool = [] {
        auto *made = new QThreadPool;
        made->setMaxThreadCount(4);
        return made;
    }();
    return *pool;
}

QList<MailMessage> SyncEngine::gatherCached(const QUuid &accountId, const MailMerge::FolderSet &folders) const
{
    return FetchMerge::matchedByFetch(m_state.messages(), accountId, folders);
}

QCoro::Task<QList<MailMessage>> SyncEngine::gatherCachedOnWorker(QUuid accountId, MailMerge::FolderSet folders)
{
    const OwnerGuard alive(this);
    // A change of messages while the worker walks takes the array back; the walk starts again
    // from the array as it is then, and after a few such tries runs here.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Only the account's messages of the scope are copied: at start-up every account gathers at
        // once, and a whole array per gathering would hold the cache many times over.
        // Made apart from the await: a capturing lambda within the awaited expression is one of
        // the shapes the compiler's coroutines get wrong.
        // Handed back behind a pointer: a future's result is read as a copy.
        std::shared_ptr<MessagesLease> lease = m_state.lendMessagesForPlanning();
        if (m_cacheGatheringHook)
            m_cacheGatheringHook();
        QFuture<std::shared_ptr<std::optional<QList<MailMessage>>>> walk =
            QtConcurrent::run(&stepPool(), [lease = std::move(lease), accountId, folders] {
                return std::make_shared<std::optional<QList<MailMessage>>>(
                    lease->select(FetchMerge::FetchMatch(accountId, folders)));
            });
        const std::shared_ptr<std::optional<QList<MailMessage>>> gathered = co_await alive(std::move(walk));
        if (*gathered)
            co_return std::move(**gathered);
    }
    co_return gatherCached(accountId, folders);
}

void SyncEngine::noteFolderModSeqs(const QUuid &accountId, const QMap<MailFolder, FolderModSeq> &modSeqs)
{
    if (modSeqs.isEmpty() || !m_state.accountStillPresent(accountId))
        return;
    QMap<MailFolder, FolderModSeq> &known = m_folderModSeqs[accountId];
    for (auto folder = modSeqs.cbegin(); folder != modSeqs.cend(); ++folder)
        known.insert(folder.key(), folder.value());
}

void SyncEngine::forgetFolderModSeqs(const QUuid &accountId)
{
    m_folderModSeqs.remove(accountId);
}

QString SyncEngine::friendlySyncError(std::exception_ptr error, const MailAccount &account)
{
    // A MailClientError keeps its own sentence; anything else is read as a network failure.
    return MailClientError::mapNetworkError(error, account.resolvedIMAPHost()).errorDescription();
}

QCoro::Task<void> SyncEngine::dropExpungedCachedMessages(MailAccount account, MailMerge::FolderSet scopeFolders,
                                                         std::stop_token cancel)
{
    if (account.isPOP3())
        co_return;
    const ExpungeReconcile::CachedUIDs cached = ExpungeReconcile::collect(m_state.messages(), account.id, scopeFolders);
    if (cached.uidsByFolder.isEmpty())
        co_return;
    const OwnerGuard alive(this);
    std::optional<MailAuthSession> auth;
    try {
        auth = co_await alive(m_state.resolveAuth(account));
    } catch (...) {
        // The fetch that follows resolves the sign-in again and reports its own failure.
        alive.check();
        co_return;
    }
    for (const MailFolder folder : ExpungeReconcile::checkOrder(cached)) {
        if (cancel.stop_requested())
            co_return;
        // One folder per call: each is its own turn on the bulk lane.
        QMap<MailFolder, QList<qint64>> asked;
        asked.insert(folder, cached.uidsByFolder.value(folder));
        QMap<MailFolder, QSet<qint64>> gone;
        try {
            gone = co_await alive(m_state.imap().expungedCachedUIDs(account, *auth, std::move(asked), cancel));
        } catch (...) {
            // A folder that cannot be checked keeps its cached mail.
            alive.check();
            continue;
        }
        const QSet<QString> ids = ExpungeReconcile::goneIds(cached, folder, gone.value(folder));
        if (ids.isEmpty())
            continue;
        QList<MailMessage> kept;
        kept.reserve(m_state.messages().size());
        for (const MailMessage &message : m_state.messages()) {
            if (!ids.contains(message.id))
                kept.append(message);
        }
        m_state.setMessages(std::move(kept));
        m_state.setServerSearchPinnedIds(QSet<QString>(m_state.serverSearchPinnedIds()).subtract(ids));
        m_state.persistCachedMessages();
    }
}

} // namespace tavix
