// The loops that keep mail current without the user: the auto-sync timer and one IDLE watcher per
// IMAP account, whose pushes sync that account's inbox.

#include "services/sync/SyncEngine.h"

#include "core/imap/IMAPClient.h"
#include "core/model/IdleUnsupportedError.h"
#include "core/model/MailClientError.h"
#include "services/base/OwnerGuard.h"
#include "services/sync/AutoSyncRules.h"
#include "services/sync/SyncBanner.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QScopeGuard>
#include <QLoggingCategory>

#include <algorithm>

namespace tavix {

namespace {

// Silent unless enabled: the watchers' diagnostics are for developers only.
Q_LOGGING_CATEGORY(idleLog, "tavix.idle", QtWarningMsg)

bool reachesBanner(const MailClientError &error)
{
    return error.errorCase() == MailClientError::Case::authenticationFailed
        || error.errorCase() == MailClientError::Case::missingStoredPassword;
}

} // namespace

// --- Auto-sync -------------------------------------------------------------------------------

void SyncEngine::startAutoSync()
{
    if (m_autoSyncTask)
        m_autoSyncTask->cancel();
    // The interval is read once: a new one takes effect when the loop is started again.
    const TaskHandle task;
    m_autoSyncTask = task;
    runAutoSync(this, task, AutoSyncRules::autoSyncInterval(m_state.autoSyncMinutes()));
    startIdleWatchers();
}

QCoro::Task<void> SyncEngine::runAutoSync(QPointer<SyncEngine> engine, TaskHandle task, Clock::Duration interval)
{
    // The first sync comes one interval after the start; each wait starts when the sync returned.
    while (!task.isCancelled()) {
        co_await Clock::shared().sleep(interval);
        if (task.isCancelled() || !engine)
            co_return;
        if (!engine->m_state.usingDemo())
            co_await engine->sync();
    }
}

void SyncEngine::stopAutoSync()
{
    if (m_autoSyncTask)
        m_autoSyncTask->cancel();
    m_autoSyncTask.reset();
}

// --- IDLE watchers ---------------------------------------------------------------------------

void SyncEngine::startIdleWatchers()
{
    for (auto entry = m_idleWatcherTasks.begin(); entry != m_idleWatcherTasks.end();) {
        if (accountWithId(entry.key())) {
            ++entry;
            continue;
        }
        entry->cancel();
        entry = m_idleWatcherTasks.erase(entry);
    }
    if (m_state.usingDemo())
        return;
    for (const MailAccount &account : m_state.accounts()) {
        // An ended watcher keeps its entry, so an account without IDLE is not tried again.
        if (account.isPOP3() || m_idleWatcherTasks.contains(account.id))
            continue;
        m_idleWatcherTasks.insert(account.id, makeIdleWatcher(account.id));
    }
}

void SyncEngine::stopIdleWatchers()
{
    for (const TaskHandle &task : std::as_const(m_idleWatcherTasks))
        task.cancel();
    m_idleWatcherTasks.clear();
    for (const TaskHandle &task : std::as_const(m_idleSyncTasks))
        task.cancel();
    m_idleSyncTasks.clear();
}

TaskHandle SyncEngine::makeIdleWatcher(const QUuid &accountId)
{
    const TaskHandle task;
    // An engine that goes away takes its watchers' connections with it.
    connect(this, &QObject::destroyed, [task] { task.cancel(); });
    runIdleWatcher(this, task, accountId);
    return task;
}

QCoro::Task<void> SyncEngine::runIdleWatcher(QPointer<SyncEngine> engine, TaskHandle task, QUuid accountId)
{
    double retrySeconds = AutoSyncRules::idleFirstRetrySeconds;
    while (!task.isCancelled()) {
        if (!engine)
            co_return;
        // Looked up afresh on every pass, so changed settings and credentials take effect.
        const std::optional<MailAccount> account = engine->accountWithId(accountId);
        if (!account)
            co_return;
        const Date attemptStart = engine->m_state.timeNow();
        try {
            const MailAuthSession auth = co_await engine->m_state.resolveAuth(*account);
            if (!engine || task.isCancelled())
                co_return;
            const std::function<void()> onChange = [engine, accountId] {
                // Called on the watch's thread; the push is handled on the engine's.
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(),
                    [engine, accountId] {
                        if (engine)
                            engine->idlePushReceived(accountId);
                    },
                    Qt::QueuedConnection);
            };
            std::function<void(std::stop_token)> job = [account = *account, auth, onChange](std::stop_token stop) {
                IMAPClient client;
                // A read in progress would otherwise run on until the server says something.
                const std::stop_callback abandon(stop, [&client] { client.abandon(); });
                // Mail that arrived while nothing watched (before the first watch, or between a lost
                // connection and the next) is never pushed: each watch starts with an inbox sync.
                client.idleOnInbox(account, auth, onChange, stop, onChange);
            };
            QFuture<void> watch = engine->m_watcherThreads.run(task.stopToken(), std::move(job));
            co_await watch;
        } catch (const IdleUnsupportedError &) {
            // The timer alone keeps this account current.
            qCDebug(idleLog).noquote() << "idle unsupported for account " + account->email + QStringLiteral(" — polling only");
            co_return;
        } catch (const MailClientError &error) {
            qCDebug(idleLog).noquote() << "idle watcher error for " + account->email + ": " + error.errorDescription();
            if (engine && !task.isCancelled() && reachesBanner(error))
                engine->m_state.setErrorMessage(account->displayName + QStringLiteral(": ") + error.errorDescription());
        } catch (const std::exception &error) {
            qCDebug(idleLog).noquote() << "idle watcher error for " + account->email + ": " + QString::fromUtf8(error.what());
        }
        if (task.isCancelled() || !engine)
            co_return;
        retrySeconds =
            AutoSyncRules::nextIdleRetrySeconds(retrySeconds, engine->m_state.timeNow().secondsSince(attemptStart));
        co_await Clock::shared().sleep(AutoSyncRules::seconds(retrySeconds));
    }
}

void SyncEngine::idlePushReceived(const QUuid &accountId)
{
    // A burst of pushes costs one sync, a second after the last one.
    if (const auto previous = m_idleSyncTasks.constFind(accountId); previous != m_idleSyncTasks.cend())
        previous->cancel();
    const TaskHandle task;
    m_idleSyncTasks.insert(accountId, task);
    runIdleSync(this, task, accountId);
}

QCoro::Task<void> SyncEngine::runIdleSync(QPointer<SyncEngine> engine, TaskHandle task, QUuid accountId)
{
    co_await Clock::shared().sleep(AutoSyncRules::pushDebounce);
    if (task.isCancelled() || !engine)
        co_return;
    co_await engine->syncInboxOnly(accountId);
}

QCoro::Task<void> SyncEngine::syncInboxOnly(QUuid accountId)
{
    const std::optional<MailAccount> account = accountWithId(accountId);
    if (m_state.usingDemo() || !account)
        co_return;
    const OwnerGuard alive(this);
    ++m_inboxSyncCount;
    beginSyncActivity();
    m_actions.beginCollectingJournalNotices();
    // The engine may be gone when the guard runs (an OwnerGoneError unwinding).
    const auto stopCollecting = qScopeGuard([self = QPointer<SyncEngine>(this)] {
        if (self)
            self->m_actions.endCollectingJournalNotices();
    });
    co_await alive(m_actions.flushMutations());
    AccountMailResult result = co_await alive(fetchMail(*account, MailFetchScope::inbox()));
    const std::optional<QString> note = mergeScopedResult(account->id, {MailFolder::inbox}, result);
    noteFolderModSeqs(account->id, result.modSeqs);
    if (const std::optional<QString> banner = m_actions.withJournalNotices(
            AutoSyncRules::inboxSyncBanner(account->displayName, note, result.error, m_state.protectedFileError())))
        m_state.setErrorMessage(*banner);
    else
        // The account answers again: what it failed with earlier (an outage, a lost IDLE
        // connection) is over, and no view may go on showing it.
        m_state.setErrorMessage(SyncBanner::withoutAccountProblems(m_state.errorMessage(), account->displayName,
                                                                   m_state.protectedFileError()));
    finalizeSyncPass();
    scheduleBodyPrefetch();
    endSyncActivity();
}

} // namespace tavix
