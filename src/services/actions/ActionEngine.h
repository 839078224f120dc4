#pragma once

// The engine of the change journal and the mailbox actions: read and star, moves, archive, delete,
// Trash and its purge, Davivov copies, Undo and the held moves. Every action changes the shared
// mail state at once and leaves its server side to the journal, which saves it and replays it in
// the background; the journal's queue, writer, timers and the ids the server changed are the
// engine's own, apart from the state the views observe. It works on the state through the state's
// public interface; the state reaches it through the hooks the store fills in.

#include "services/actions/HeldMoves.h"
#include "services/actions/JournalWriter.h"
#include "services/actions/MutationJournal.h"
#include "services/state/MailState.h"

#include <QObject>

namespace tavix {

class ActionEngine : public QObject {
    Q_OBJECT

public:
    ActionEngine(MailState &state, QObject *parent = nullptr);
    // A journal write waiting for the end of the turn still reaches the file.
    ~ActionEngine() override;

    // --- Change journal ----------------------------------------------------------------------

    // Queues the server side of a local change the caller has already made: demo mail, Davivov
    // copies, unknown accounts and POP3 accounts are never journaled (a POP3 move or delete says
    // so in the banner). Coalesces with the message's pending changes, saves the journal and
    // arranges a flush 0.15 s ahead when a move or delete waits, else 2 s ahead.
    void enqueueMutation(MailMutationKind kind, const QString &messageId);
    // The same for many changes at once: one coalescing pass, one journal write, one flush timer.
    void enqueueMutations(const QList<std::pair<QString, MailMutationKind>> &changes);
    // Writes the whole journal on its serial queue. Changes made in one turn share one write.
    void persistMutationQueue();
    // The changes waiting for the server, oldest first; announced with featureDataChanged.
    const QList<MailMutation> &pendingMutations() const { return m_pendingMutations; }
    // Replaces the whole journal (callers outside the journal: sync's reset of a folder).
    void setPendingMutations(QList<MailMutation> mutations);
    // At start-up, once the journal and the cached mail are loaded: the cached messages show what
    // the journal's waiting changes say (the cache is written after the journal, so after a kill
    // it may lag behind it).
    void showPendingChanges();
    // At start-up, before showPendingChanges(): a cached message still under the id a replay
    // moved it from (the journal took the new id and the kill came before the cache did) takes
    // the journal's id, so that changes made to it now follow its earlier ones.
    void adoptJournalIds();
    // At start-up, after adoptJournalIds(): a cached message shown in another folder than its id
    // names, with no change of it in the journal, lies where a move the journal has already let go
    // put it (the kill came before the cache heard the move's answer). It is held as such a move,
    // so that changes made to it now wait until the replay or a sync finds it by its Message-ID.
    void holdMovesTheCacheMissed();
    // Replays the journal, one account after another; never throws. A second call while one runs
    // returns at once.
    QCoro::Task<void> flushMutations();
    bool mutationFlushInFlight() const { return m_mutationFlushInFlight; }
    const QHash<QString, QString> &mutationIdRemap() const { return m_mutationIdRemap; }
    // The id a message has now, after the server moves this run has seen.
    QString resolveRemappedId(const QString &messageId) const;
    // Old ids whose server copies a sync must not bring back.
    QSet<QString> stillRetiredMessageIds() const;
    // The writer of the journal file: the journal is on disk up to its written generation.
    JournalWriter &journalWriter() const { return *m_journalWriter; }
    // Hands the journal to its writer now if a write is waiting for the end of the turn; returns
    // the generation the file must reach to hold every change made so far.
    quint64 journalGenerationNeeded();
    // What a cache write waits for: the journal handed to its writer now, and a wait (for the
    // cache's own thread) until the writer has tried every change handed over by the time it runs;
    // true when the file holds them, false when that write failed.
    std::function<bool()> journalBeforeCacheWrite();
    // Tests: runs on the main thread each time a flush hands an account's group of changes to the
    // server, before the server has answered, so a test can act "during the replay".
    void setReplayStartedHook(std::function<void(const QList<MailMutation> &group)> hook)
    {
        m_replayStartedHook = std::move(hook);
    }
    // Whether a running flush has sent the change and not heard back about it.
    bool mutationInFlight(const QUuid &mutationId) const { return m_mutationsInFlight.contains(mutationId); }
    // Sentences of the journal that the running sync keeps for its banner (a folder reset on the
    // server, changes that could not be applied); empty outside a sync.
    const QStringList &journalNotices() const { return m_journalNotices; }
    // A sentence for the banner: kept for the running sync's banner, else shown at once.
    void noteJournalNotice(const QString &sentence);
    // While a sync runs, the journal's sentences wait for its banner, which shows them after its own.
    void beginCollectingJournalNotices();
    void endCollectingJournalNotices();
    std::optional<QString> withJournalNotices(std::optional<QString> banner) const;
    // The journal as a merge of the account's fetch begun at `fetchStartedAt` must see it: the
    // read and star changes the server settled after that fetch began come first (the fetch may
    // have read the server before they reached it), then the changes still waiting.
    QList<MailMutation> pendingForMerge(const QUuid &accountId, quint64 fetchStartedAt) const;
    // Settled changes that no fetch begun before `sequence` can still be merged from any more.
    void forgetSettledBefore(quint64 sequence);

    // --- Held moves ----------------------------------------------------------------------------

    // Called by a sync once it has merged a folder: changes held back after a move whose new UID
    // the server did not report are re-pointed at the message found there by its Message-ID.
    void repointHeldMoves();
    // The held moves of the journal, by the id of the message they hold.
    QHash<QString, HeldMoves::HeldMove> heldMoves() const;
    // The ids of messages whose changes wait behind a held move.
    QSet<QString> heldMessageIds() const;
    // Before a merge: held moves of the account whose message the fetch brought find it there by
    // its Message-ID. The others wait for the next replay, which searches their whole destination
    // (the scope, windows and start of the fetch no longer decide anything).
    void resolveHeldMoves(const QUuid &accountId, const MailMerge::FolderSet &scopeFolders,
                          const QList<MailMessage> &fetched, const QMap<MailFolder, ServerUIDWindow> &uidWindows,
                          quint64 fetchStartedAt);
    void followHeldMoves(const QHash<QString, QString> &found);
    // Held messages found again (old id -> id now): a copy cached under the new id gives way to
    // the local copy, which carries what the user did since.
    void adoptFoundHolds(const QHash<QString, QString> &found);
    // Held messages the replay found nowhere: their changes and local copies go, with a sentence.
    void settleLostHolds(const QSet<QString> &lost);
    // Before a merge: a message moved here into Archive or Trash, its move still in the journal,
    // that the fetch lists in that folder under another UID by its Message-ID, is that copy (a
    // replay whose answer did not arrive made the move). The merge keeps one message per Message-ID
    // and drops the local copy, so the journal and the local copy take the server's id first.
    void adoptServerCopies(const QUuid &accountId, const MailMerge::FolderSet &scopeFolders,
                           const QList<MailMessage> &fetched);

    // --- Undo ----------------------------------------------------------------------------------

    // The state of one message before a mailbox action, so that Undo can put it back.
    struct MessageStateSnapshot {
        QString id;
        MailFolder folder = MailFolder::inbox;
        std::optional<QUuid> bucketSubId;
        std::optional<Date> trashedAt;
        bool unread = false;
    };
    QList<MessageStateSnapshot> snapshotStates(const QStringList &ids) const;
    // Shows the action's toast with Undo for 7 s; nothing without snapshots.
    void offerUndo(QList<MessageStateSnapshot> snapshots, const QString &message, const QString &systemImage);
    void restoreStates(const QList<MessageStateSnapshot> &snapshots);

    // --- Read and star -------------------------------------------------------------------------

    // Read and star changes; none offers Undo.
    void toggleStar(const QString &messageId);
    void toggleRead(const QString &messageId);
    void markRead(const QString &messageId);
    // What opening a message does to it; the selection calls it one turn after the open.
    void markMessageReadOnOpen(const QString &messageId);
    void toggleReadSelected();
    void bulkMarkRead(bool unread);
    void bulkStar(bool starred);
    void markAllInboxRead();
    // Every unread row of the current list; the cache is saved and the badge refreshed even when
    // nothing was unread.
    void markAllReadInCurrentFolder();

    // --- Moving, deleting, trash and Davivov ---------------------------------------------------

    // Each takes ids of cached messages (others are skipped) and changes them all in one change of
    // messages; the user operations take the Undo snapshot first and show one toast.
    void userArchive(const QStringList &ids);
    void userDelete(const QStringList &ids);
    void userMoveToFolder(const QStringList &ids, MailFolder folder);
    void userMoveToInbox(const QStringList &ids);
    void userMoveToBucket(const QStringList &ids, const std::optional<QUuid> &bucketSubId);
    void archiveSelectedOrMulti();
    void deleteSelectedOrMulti();
    void bulkMoveToBucket(const std::optional<QUuid> &bucketSubId);
    // The pane's bulk toolbar: the same targets as the keys, the multi-selection else the open
    // message.
    void bulkArchive();
    void bulkDelete();
    // Single-message operations: no snapshot, no toast.
    void moveMessageToFolder(const QString &messageId, MailFolder folder);
    void archiveMessage(const QString &messageId);
    void deleteMessage(const QString &messageId);
    void assignMessageToBucket(const QString &messageId, const std::optional<QUuid> &bucketSubId);
    void moveMessageToTrash(const QString &messageId);
    // Queues the server deletion even when no cached message has the id.
    void permanentlyDeleteMessage(const QString &messageId);
    void duplicateToMindful(const QString &messageId);
    // With archiving on open turned on, the Inbox message opened on purpose is archived once the
    // open message is another one; `excluding` is the one open now.
    void flushAutoArchiveCandidate(const std::optional<QString> &excluding);

    // Trash kept within the retention: start-up, sync and an hourly loop purge it.
    void migrateTrashTimestampsIfNeeded();
    void purgeExpiredTrash(Date now);
    void startTrashMaintenance();

private:
    // One read or star write on a single message: the debounced cache save and the journal entry.
    void noteSingleReadStarChange(qsizetype position, MailMutationKind kind);
    void bulkSet(const std::function<void(MailMessage &)> &change, const std::function<MailMutationKind()> &kind);
    void scheduleMutationFlush(double seconds);
    // Carries server moves into the store: the merged pairs are followed to the end of each chain,
    // for the moved messages and the selection; the journal is re-pointed first.
    void applyMutationRemaps(const QHash<QString, QString> &remaps);
    // Every journal entry named by an old id names the message's id now (whole chains).
    void repointJournal();
    // One replay's answer for the account's group: settled entries leave (a move the server made
    // without a new UID stays, held), the rest follow the moves, the store follows them too.
    void applyFlushResult(const QList<MailMutation> &group, const MutationFlushResult &result);
    // Ready once the journal is on disk up to the generation needed now.
    QFuture<void> journalOnDisk();
    void setMutationFlushInFlight(bool inFlight);
    static QCoro::Task<void> runMutationFlushTimer(QPointer<ActionEngine> engine, TaskHandle task);
    static QCoro::Task<void> runJournalWrite(QPointer<ActionEngine> engine);
    void enqueueJournalWrite();
    // On the main thread when the writer's failure changed: shown, and the journal handed over
    // again until a write succeeds.
    void journalWriteFailureChanged(const std::optional<QString> &failure);
    static QCoro::Task<void> runJournalRetry(QPointer<ActionEngine> engine);

    QStringList orderedActionTargets() const;
    // Positions of the cached messages with these ids, each once, in the order of the ids.
    QList<qsizetype> cachedPositions(const QStringList &ids) const;
    void moveMessagesToFolder(const QStringList &ids, MailFolder folder);
    void starMessages(const QStringList &ids);
    void moveMessagesToTrash(const QStringList &ids);
    void applyTrashState(const QList<qsizetype> &positions);
    void permanentlyDeleteMessages(const QStringList &ids);
    // The journal entries, attachment files and cached copies of messages deleted for good.
    void dropMessagesForGood(const QStringList &ids);
    void discardDrafts(const QStringList &ids);
    void assignMessagesToBucket(const QStringList &ids, const std::optional<QUuid> &bucketSubId);
    struct DeleteGroups {
        QStringList mindful;
        QStringList drafts;
        QStringList trashed; // already in Trash: deleted for good
        QStringList others;  // moved to Trash; uncached ids are skipped there
    };
    DeleteGroups groupForDelete(const QStringList &ids) const;
    void deleteGroups(const DeleteGroups &groups);
    // The ids of the Davivov copies it removed.
    QSet<QString> removeMindfulCopies(const QStringList &ids);
    void clearSelectionAfterTrash(const QString &messageId);
    void leaveMovedSelection(const QStringList &movedIds);
    static QCoro::Task<void> runTrashPurgeLoop(QPointer<ActionEngine> engine, TaskHandle task);

    MailState &m_state;

    QList<MailMutation> m_pendingMutations;
    // Kept beside m_pendingMutations; absent until the next change needs it again.
    std::optional<MutationJournal::Index> m_journalIndex;
    bool m_journalWriteQueued = false;
    bool m_journalRetrying = false;
    bool m_mutationFlushInFlight = false;
    std::optional<TaskHandle> m_mutationFlushTask;
    // When the armed flush timer fires; while it has not, a later due time only moves it on.
    Clock::Instant m_mutationFlushDue{};
    bool m_mutationFlushArmed = false;
    // Changes a running flush has sent and not heard back about.
    QSet<QUuid> m_mutationsInFlight;
    QHash<QString, QString> m_mutationIdRemap;
    std::shared_ptr<JournalWriter> m_journalWriter;
    std::function<void(const QList<MailMutation> &)> m_replayStartedHook;
    QStringList m_journalNotices;
    // Syncs running that show the journal's sentences in their own banner.
    int m_journalNoticeCollectors = 0;
    // Read and star changes the server settled, with the sync sequence when they did, until no
    // fetch that began before them is left to merge.
    struct SettledFlagChange {
        MailMutation mutation;
        quint64 settledAt = 0;
    };
    QList<SettledFlagChange> m_settledFlagChanges;


    std::optional<TaskHandle> m_trashPurgeTask;
    bool m_isAutoArchiving = false;
};

} // namespace tavix
