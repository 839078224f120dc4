// The loops that keep mail current without the user: the auto-sync timer and one IDLE watcher per
// IMAP account, whose pushes sync that account's inbox.

#include "services/state/MailState.h"

#include "core/imap/IMAPClient.h"
#include "core/model/IdleUnsupportedError.h"
#include "core/model/MailClientError.h"
#include "services/base/OwnerGuard.h"
#include "services/state/AutoSyncRules.h"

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

QCoro::Task<void> MailState::runAutoSync(QPointer<MailState> store, TaskHandle task, Clock::Duration interval)
{
    // The first sync comes one interval after the start; each wait starts when the sync returned.
    while (!task.isCancelled()) {
        co_await Clock::shared().sleep(interval);
        if (task.isCancelled() || !store)
            co_return;
        if (!store->m_usingDemo)
            co_await store->sync();
    }
}

void MailState::stopAutoSync()
{
    if (m_autoSyncTask)
        m_autoSyncTask->cancel();
    m_autoSyncTask.reset();
}

// --- IDLE watchers ---------------------------------------------------------------------------

void MailState::startIdleWatchers()
{
    for (auto entry = m_idleWatcherTasks.begin(); entry != m_idleWatcherTasks.end();) {
        if (accountWithId(entry.key())) {
            ++entry;
            continue;
        }
        entry->cancel();
        entry = m_idleWatcherTasks.erase(entry);
    }
    if (m_usingDemo)
        return;
    for (const MailAccount &account : std::as_const(m_accounts)) {
        // An ended watcher keeps its entry, so an account without IDLE is not tried again.
        if (account.isPOP3() || m_idleWatcherTasks.contains(account.id))
            continue;
        m_idleWatcherTasks.insert(account.id, makeIdleWatcher(account.id));
    }
}

void MailState::stopIdleWatchers()
{
    for (const TaskHandle &task : std::as_const(m_idleWatcherTasks))
        task.cancel();
    m_idleWatcherTasks.clear();
    for (const TaskHandle &task : std::as_const(m_idleSyncTasks))
        task.cancel();
    m_idleSyncTasks.clear();
}

TaskHandle MailState::makeIdleWatcher(const QUuid &accountId)
{
    const TaskHandle task;
    // A store that goes away takes its watchers' connections with it.
    connect(this, &QObject::destroyed, [task] { task.cancel(); });
    runIdleWatcher(this, task, accountId);
    return task;
}

QCoro::Task<void> MailState::runIdleWatcher(QPointer<MailState> store, TaskHandle task, QUuid accountId)
{
    double retrySeconds = AutoSyncRules::idleFirstRetrySeconds;
    while (!task.isCancelled()) {
        if (!store)
            co_return;
        // Looked up afresh on every pass, so changed settings and credentials take effect.
        const std::optional<MailAccount> account = store->accountWithId(accountId);
        if (!account)
            co_return;
        const Date attemptStart = store->currentTime();
        try {
            const MailAuthSession auth = co_await store->resolveAuth(*account);
            if (!store || task.isCancelled())
                co_return;
            const std::function<void()> onChange = [store, accountId] {
                // Called on the watch's thread; the push is handled on the store's.
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(),
                    [store, accountId] {
                        if (store)
                            store->idlePushReceived(accountId);
                    },
                    Qt::QueuedConnection);
            };
            std::function<void(std::stop_token)> job = [account = *account, auth, onChange](std::stop_token stop) {
                IMAPClient client;
                // A read in progress would otherwise run on until the server says something.
                const std::stop_callback abandon(stop, [&client] { client.abandon(); });
                client.idleOnInbox(account, auth, onChange, stop);
            };
            QFuture<void> watch = store->m_watcherThreads.run(task.stopToken(), std::move(job));
            co_await watch;
        } catch (const IdleUnsupportedError &) {
            // The timer alone keeps this account current.
            qCDebug(idleLog).noquote() << "idle unsupported for account " + account->email + QStringLiteral(" — polling only");
            co_return;
        } catch (const MailClientError &error) {
            qCDebug(idleLog).noquote() << "idle watcher error for " + account->email + ": " + error.errorDescription();
            if (store && !task.isCancelled() && reachesBanner(error))
                store->setErrorMessage(account->displayName + QStringLiteral(": ") + error.errorDescription());
        } catch (const std::exception &error) {
            qCDebug(idleLog).noquote() << "idle watcher error for " + account->email + ": " + QString::fromUtf8(error.what());
        }
        if (task.isCancelled() || !store)
            co_return;
        retrySeconds =
            AutoSyncRules::nextIdleRetrySeconds(retrySeconds, store->currentTime().secondsSince(attemptStart));
        co_await Clock::shared().sleep(AutoSyncRules::seconds(retrySeconds));
    }
}

void MailState::idlePushReceived(const QUuid &accountId)
{
    // A burst of pushes costs one sync, a second after the last one.
    if (const auto previous = m_idleSyncTasks.constFind(accountId); previous != m_idleSyncTasks.cend())
        previous->cancel();
    const TaskHandle task;
    m_idleSyncTasks.insert(accountId, task);
    runIdleSync(this, task, accountId);
}

QCoro::Task<void> MailState::runIdleSync(QPointer<MailState> store, TaskHandle task, QUuid accountId)
{
    co_await Clock::shared().sleep(AutoSyncRules::pushDebounce);
    if (task.isCancelled() || !store)
        co_return;
    co_await store->syncInboxOnly(accountId);
}

QCoro::Task<void> MailState::syncInboxOnly(QUuid accountId)
{
    const std::optional<MailAccount> account = accountWithId(accountId);
    if (m_usingDemo || !account)
        co_return;
    const OwnerGuard alive(this);
    ++m_inboxSyncCount;
    beginSyncActivity();
    beginCollectingJournalNotices();
    // The store may be gone when the guard runs (an OwnerGoneError unwinding).
    const auto stopCollecting = qScopeGuard([self = QPointer<MailState>(this)] {
        if (self)
            self->endCollectingJournalNotices();
    });
    co_await alive(flushMutations());
    AccountMailResult result = co_await alive(fetchMail(*account, MailFetchScope::inbox()));
    const std::optional<QString> note =
        applyScopedFetch(account->id, {MailFolder::inbox}, std::move(result.messages),
                         std::move(result.validityUpdates), result.uidWindows, result.startedAt);
    noteFolderModSeqs(account->id, result.modSeqs);
    if (const std::optional<QString> banner = withJournalNotices(
            AutoSyncRules::inboxSyncBanner(account->displayName, note, result.error, m_protectedFileError)))
        setErrorMessage(*banner);
    finalizeSyncPass();
    scheduleBodyPrefetch();
    endSyncActivity();
}

} // namespace tavix
