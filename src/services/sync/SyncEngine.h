#pragma once

// The engine of sync: it brings the servers' mail into the state and keeps it current. It owns the
// coordination of sync passes and their queue, the merge of a fetch into the cached mail, bodies
// on demand and their prefetch, older mail, the server search, the auto-sync timer and the IDLE
// watchers, and the banner and notifications that end a pass. All of it is background work with
// timers, tasks and threads of its own, which the state the views read needs to know nothing
// about: the engine writes its results through the state's public setters, and the state asks it
// for work only through the few hooks the store fills in.

#include "services/actions/ActionEngine.h"
#include "services/base/ReleaseOnWorker.h"
#include "services/features/FeatureEngine.h"
#include "services/state/MailState.h"
#include "services/sync/WatcherThreads.h"

#include <QFuture>
#include <QHash>
#include <QMultiHash>
#include <QObject>
#include <QPointer>
#include <QPromise>
#include <QSet>
#include <QThreadPool>

#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>

namespace tavix {

class SyncEngine : public QObject {
    Q_OBJECT

public:
    SyncEngine(MailState &state, ActionEngine &actions, FeatureEngine &features, QObject *parent = nullptr);
    ~SyncEngine() override;

    // --- Sync pass, merge, banner and cache ---------------------------------------------------

    // The outcome of one account fetch. After a failure `messages` are the account's cached
    // messages of the scope and `error` its sentence, so a merge never empties a folder.
    struct AccountMailResult {
        QList<MailMessage> messages;
        std::optional<QString> error;
        QList<FolderValidityUpdate> validityUpdates;
        QMap<MailFolder, ServerUIDWindow> uidWindows;
        QMap<MailFolder, FolderModSeq> modSeqs{};
        // m_syncSequence when the fetch began: holds noted before it can be judged by it.
        quint64 startedAt = 0;
        // The server gave no answer (a failure, a cancellation, a folder POP3 does not have):
        // `messages` are only the saved mail, and merging them would change nothing.
        bool savedMailOnly = false;
    };

    // The given messages followed by the Davivov copies, newest first; on equal dates the given
    // messages come first and each keeps its order.
    static QList<MailMessage> mergeMessages(QList<MailMessage> messages, const QList<MailMessage> &mindful);
    QCoro::Task<void> sync();
    bool syncInFlight() const { return m_syncInFlight; }
    qint64 pendingSyncRuns() const { return m_pendingSyncRuns; }
    // Merges the inbox a new account's connection test fetched, as an inbox pass would; the sync
    // that follows reports any problem.
    void adoptFirstInbox(const QUuid &accountId, MailFetchBatch batch, quint64 startedAt);
    // Every folder of one account, beside any full sync; the fetch's problem sentence, if any.
    QCoro::Task<std::optional<QString>> syncAccount(QUuid accountId);
    // Never throws: up to three tries 2 s apart for network failures, one for sign-in and protocol
    // failures. The fetch lists every UID of each folder it reaches, so the merge drops the cached
    // mail the server no longer has (no expunge check runs before it). Once `cancel` is triggered the fetch ends
    // with the cached messages and no sentence.
    QCoro::Task<AccountMailResult> fetchMail(MailAccount account, MailFetchScope scope, std::stop_token cancel = {});
    static QString friendlySyncError(std::exception_ptr error, const MailAccount &account);
    // Removes the cached messages of the scope whose UIDs the server no longer holds, one folder
    // (and one connection) at a time; whatever cannot be checked stays.
    QCoro::Task<void> dropExpungedCachedMessages(MailAccount account, MailMerge::FolderSet scopeFolders,
                                                 std::stop_token cancel = {});

    // Folds one account's fetch of the scope folders into messages; the reset note, if any.
    std::optional<QString> applyScopedFetch(const QUuid &accountId, const MailMerge::FolderSet &scopeFolders,
                                             QList<MailMessage> fetched, const QList<FolderValidityUpdate> &validityUpdates,
                                             const QMap<MailFolder, ServerUIDWindow> &uidWindows,
                                             quint64 fetchStartedAt = std::numeric_limits<quint64>::max());
    // A whole-account fetch; pins and moved mail are honoured as by a merge of every folder.
    void applyAccountMessages(const QUuid &accountId, QList<MailMessage> fetched,
                              const QMap<MailFolder, ServerUIDWindow> &uidWindows = {},
                              quint64 fetchStartedAt = std::numeric_limits<quint64>::max());
    // Where each account's folders stood on a server with CONDSTORE when their flags were last read.
    const QHash<QUuid, QMap<MailFolder, FolderModSeq>> &folderModSeqs() const { return m_folderModSeqs; }
    // After a merge: where the next flag refresh of each folder the fetch read starts.
    void noteFolderModSeqs(const QUuid &accountId, const QMap<MailFolder, FolderModSeq> &modSeqs);
    // The account's next fetch reads every flag again (the journal gave up changes it had shown).
    void forgetFolderModSeqs(const QUuid &accountId);
    QList<MailMessage> preserveLocalState(const QList<MailMessage> &cached, const QList<MailMessage> &fetched) const;
    std::optional<Date> historyFloorDate(const QUuid &accountId, const MailMerge::FolderSet &folders) const;
    QMap<MailFolder, Date> historySinceDates(const QUuid &accountId) const;

    // The housekeeping after every pass, ending with the cache write and the badge.
    void finalizeSyncPass();
    // Each note is one "Display name: sentence" line; left alone while the add-account sheet shows.
    void updateSyncBanner(const QStringList &notes);
    void notifyNewMailIfNeeded();

    // --- Bodies, prefetch, auto-sync and IDLE -------------------------------------------------

    // Every feature that needs a message whole awaits this: it returns once the message has its
    // body and files, once its download ended (either way), or at once when nothing is to be done.
    // One download per message id at a time; later callers wait for the running one. Never throws.
    QCoro::Task<void> ensureMessageAttachments(QString messageId);
    // The opened message: completes its conversation one message after another. Opening another
    // message stops the walk before its next message.
    void scheduleAttachmentLoad(const QString &messageId);
    // A mailbox action took the message away: its running download is dropped, and so is the walk
    // started for it.
    void cancelBodyWork(const QString &messageId);
    // After a sync: the newest bodies of every account, in the background; the next full sync
    // cancels it.
    void scheduleBodyPrefetch();
    void startAutoSync();
    void stopAutoSync();
    // One IDLE watcher per IMAP account; watchers of removed accounts are cancelled.
    void startIdleWatchers();
    void stopIdleWatchers();
    // A push from the account's watcher: its inbox is synced once, a second after the last push.
    void idlePushReceived(const QUuid &accountId);
    QCoro::Task<void> syncInboxOnly(QUuid accountId);
    // Tests: runs on the main thread each time the merge of a fetch's answer has been handed to a
    // worker to plan, so a test can change messages "while the merge is planned".
    void setMergePlanningHook(std::function<void()> hook) { m_mergePlanningHook = std::move(hook); }
    // Tests: runs on the main thread each time the message array has been lent to the worker that
    // gathers a fetch's cached messages, before it starts, so a test can change messages "while
    // the cache is gathered".
    void setCacheGatheringHook(std::function<void()> hook) { m_cacheGatheringHook = std::move(hook); }
    // How many inbox syncs pushes have started since construction (diagnostics and tests).
    qint64 inboxSyncCount() const { return m_inboxSyncCount; }

    // --- Older mail and server search ---------------------------------------------------------

    // Whether the shown folder's window can still grow for the accounts in view.
    bool canLoadMore() const;
    QString olderMailButtonTitle() const;
    // Widens the shown folder's window one step and fetches it, account after account; an account
    // whose fetch fails keeps the window it had. Never throws; ignored while one runs.
    QCoro::Task<void> loadOlderMessages();

    void scheduleServerSearch(const QString &query);
    // The account is being removed: its server search stops; whatever it found by then is dropped
    // when the search ends.
    void stopServerSearchOf(const QUuid &accountId);

private:
    QCoro::Task<void> performSync();
    QCoro::Task<void> syncPass(MailFetchScope scope, QStringList &notes);
    void beginSyncActivity();
    void endSyncActivity();
    // One account's fetch folded into messages, with its banner lines added to `notes`.
    void mergeAccountResult(const MailAccount &account, const MailMerge::FolderSet &scopeFolders,
                            const AccountMailResult &result, QStringList &notes);
    // applyScopedFetch of a result, which leaves messages as they are when the server gave no answer.
    std::optional<QString> mergeScopedResult(const QUuid &accountId, const MailMerge::FolderSet &scopeFolders,
                                             AccountMailResult result);
    // IMAP keeps every message's folder on the server; POP3 moves stay on this computer.
    bool serverKeepsFolders(const QUuid &accountId) const;

    // With this many cached messages, walking them holds the main thread too long: the fetch
    // gathers what it matches, and plans the merge of its answer, on a worker over a lent array.
    static constexpr qsizetype workerWalkFrom = 5000;
    // The workers of the sync's own short steps (gathering the cache, planning a merge): a pool of
    // their own, so that they never queue behind long background copies (the search and people
    // indexes) on the shared pool while a fetch waits for them.
    static QThreadPool &stepPool();
    // The account's cached messages the fetch of `folders` matches against the server.
    QList<MailMessage> gatherCached(const QUuid &accountId, const MailMerge::FolderSet &folders) const;
    // The same on a worker, over a lent array, copying only the messages it matches.
    QCoro::Task<QList<MailMessage>> gatherCachedOnWorker(QUuid accountId, MailMerge::FolderSet folders);
    // The merge of a fetch's answer planned on a worker, with what it was planned from: it is
    // written only while messages, the journal and the pins are still as they were.
    struct PlannedMerge {
        QList<MailMessage> fetched;
        MailMerge::FolderSet scopeFolders;
        QMap<MailFolder, ServerUIDWindow> uidWindows;
        QList<MailMutation> pending;
        quint64 startedAt = 0; // the fetch's start, which decides the settled changes it sees
        QSet<QString> pinnedIds;
        QSet<QString> retiredIds;
        bool localFoldersYield = true;
        qint64 messagesVersion = 0;
        // The new array, and for each of its positions the position it had or -1 (merged).
        QList<MailMessage> merged;
        std::vector<qsizetype> layout;
    };
    QCoro::Task<void> planMergeOnWorker(QUuid accountId, MailMerge::FolderSet scopeFolders, QList<MailMessage> fetched,
                                        QList<FolderValidityUpdate> validityUpdates,
                                        QMap<MailFolder, ServerUIDWindow> uidWindows, quint64 fetchStartedAt);
    bool plannedMergeHolds(const QUuid &accountId, const PlannedMerge &planned) const;
    // Writes the merge planned for exactly this answer if it still holds; false otherwise.
    bool writePlannedMerge(const QUuid &accountId, const MailMerge::FolderSet &scopeFolders,
                           const QList<MailMessage> &fetched, const QMap<MailFolder, ServerUIDWindow> &uidWindows);
    QHash<QUuid, PlannedMerge> m_plannedMerges;
    // The starts of the fetches under way; the settled changes older than all of them are let go
    // once a merge is written.
    std::multiset<quint64> m_runningFetchStarts;
    void forgetSettledChangesNoFetchNeeds();
    std::function<void()> m_mergePlanningHook;
    std::function<void()> m_cacheGatheringHook;

    std::optional<MailAccount> accountWithId(const QUuid &id) const;
    // `planned`: the account's request, made for messages as they still are; none makes it here.
    QCoro::Task<void> prefetchBodies(MailAccount account, TaskHandle task,
                                     std::optional<QMap<MailFolder, QList<qint64>>> planned = std::nullopt);
    void mergePrefetchedBodies(const QList<MailMessage> &fetched);
    bool adoptSourceBodyIfReady(const QString &mindfulId);
    QCoro::Task<void> performBodyFetch(QString localMessageId, QString serverMessageId, MailAccount account,
                                       TaskHandle task);
    TaskHandle makeIdleWatcher(const QUuid &accountId);
    static QCoro::Task<void> runBodyPrefetch(QPointer<SyncEngine> engine, TaskHandle task, QList<MailAccount> accounts);
    static QCoro::Task<void> runBodyFetch(QPointer<SyncEngine> engine, TaskHandle task, QString localMessageId,
                                          QString serverMessageId, MailAccount account,
                                          std::shared_ptr<QPromise<void>> done);
    static QCoro::Task<void> runAttachmentLoad(QPointer<SyncEngine> engine, TaskHandle task, QString messageId);
    static QCoro::Task<void> runAutoSync(QPointer<SyncEngine> engine, TaskHandle task, Clock::Duration interval);
    static QCoro::Task<void> runIdleWatcher(QPointer<SyncEngine> engine, TaskHandle task, QUuid accountId);
    static QCoro::Task<void> runIdleSync(QPointer<SyncEngine> engine, TaskHandle task, QUuid accountId);

    std::optional<MailFolder> olderMailFolder() const;
    // The selected account, or every account.
    QList<MailAccount> accountsInView() const;
    qint64 currentOlderDays(MailFolder folder) const;
    void clearServerSearchResults();
    static QCoro::Task<void> runServerSearchAfterPause(QPointer<SyncEngine> engine, TaskHandle task, QString query);
    static QCoro::Task<void> runServerSearch(QPointer<SyncEngine> engine, TaskHandle task, QString query);

    MailState &m_state;
    ActionEngine &m_actions;
    FeatureEngine &m_features;

    // The pass queue.
    bool m_syncInFlight = false;
    qint64 m_pendingSyncRuns = 0;
    qint64 m_syncActivityCount = 0;
    QHash<QUuid, QMap<MailFolder, FolderModSeq>> m_folderModSeqs;

    // New-mail notifications.
    QSet<QString> m_knownMessageIds;
    bool m_notificationsPrimed = false;
    // messagesVersion when m_knownMessageIds last took in every message: unchanged mail since has
    // nothing to announce, and nothing to learn.
    std::optional<qint64> m_knownMessagesVersion;

    // Background jobs.
    std::optional<TaskHandle> m_autoSyncTask;
    QHash<QUuid, TaskHandle> m_idleWatcherTasks;
    QHash<QUuid, TaskHandle> m_idleSyncTasks;
    QHash<QString, TaskHandle> m_inFlightBodyFetches;
    // When each running download of m_inFlightBodyFetches ends, for the callers that wait for it.
    QHash<QString, QFuture<void>> m_bodyFetchEnds;
    std::optional<TaskHandle> m_serverSearchTask;
    // The server-search requests under way, by account: removing the account stops its own.
    QMultiHash<QUuid, TaskHandle> m_serverSearchRequests;
    std::optional<TaskHandle> m_attachmentLoadTask;
    std::optional<TaskHandle> m_bodyPrefetchTask;
    // Messages the prefetch found too large to read whole; it asks for them no more.
    QSet<QString> m_prefetchTooLargeIds;
    qint64 m_inboxSyncCount = 0;

    // The IDLE watches' threads: an engine that goes away stops its watches and waits for them.
    WatcherThreads m_watcherThreads;
};

} // namespace tavix
