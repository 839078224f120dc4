#pragma once

// The one store of all mail state: accounts, the one array of cached messages of every account
// and folder, the selection, the preferences, the banners and the bookkeeping of every background
// job. It lives on the main thread and is touched only there; work that would block runs on a
// worker and hands its result back through a co_await.
//
// Observed fields are read through getters and written through setters. A setter stores the value
// and announces it through the field's signal only when it differs from the stored one; a change
// made in place to part of a field is always announced. Whatever a write of a field must also do
// (save a preference, recount, restart a loop) runs after every write, equal or not. Caches and
// indexes are plain members that views reach through the revision counters.
//
// The members are declared here and defined in files by concern: MailStoreState.cpp (fields,
// construction, side effects), MailStoreChangeHook.cpp (the change hook and its indexes),
// MailStoreStartup.cpp (start-up from the saved files) and the engines' own files.

#include "core/access/IMAPAccess.h"
#include "core/base/Date.h"
#include "core/base/SerialQueue.h"
#include "core/mail/MailSearchPredicate.h"
#include "core/mail/MailThreadIndex.h"
#include "core/model/AppAppearance.h"
#include "core/model/AppLayoutMode.h"
#include "core/model/BucketModels.h"
#include "core/model/MailAccount.h"
#include "core/model/MailAuthModels.h"
#include "core/model/MailModels.h"
#include "core/model/MailMutation.h"
#include "core/model/MessageListDensity.h"
#include "core/model/SidebarTextSize.h"
#include "core/model/SnoozePreset.h"
#include "core/model/TrashRetentionPolicy.h"
#include "core/text/MessageRowText.h"
#include "platform/Clock.h"
#include "services/AttachmentRef.h"
#include "services/CalendarEventDraft.h"
#include "services/FeatureSettings.h"
#include "services/FollowUpStore.h"
#include "services/MailboxTally.h"
#include "services/MessageIdIndex.h"
#include "services/MutationJournal.h"
#include "services/OutboxStore.h"
#include "services/MailPerson.h"
#include "services/PeopleStore.h"
#include "services/RuleStore.h"
#include "services/SavedSearchStore.h"
#include "services/TarnBotRosterStore.h"
#include "services/TaskHandle.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QThread>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

namespace tavix {

enum class TavixSpecialView { snoozed, followUps, allMail, focused };

// A send waiting in its undo window.
struct PendingUndoSend {
    OutboxItem item;
    ComposeDraft draft;
    TaskHandle task;
};

// What one change of the message array was, handed to the change hook instead of a copy of the
// whole previous array: either the array it replaced (a whole write), or the positions changed in
// place with their values before.
struct MessagesChange {
    std::optional<QList<MailMessage>> previousArray;
    QList<std::pair<qsizetype, MailMessage>> previousElements;
};

class MailStore : public QObject {
    Q_OBJECT

public:
    using TimeSource = std::function<Date()>;

    // Sets every field to its starting value, reading only a few settings; reads no file and
    // opens no connection. `now` is the wall clock the store reads (tests pass their own).
    explicit MailStore(QObject *parent = nullptr, TimeSource now = &Date::now);
    ~MailStore() override;

    // --- Mail data ---------------------------------------------------------------------------

    const QList<MailAccount> &accounts() const { return m_accounts; }
    void setAccounts(QList<MailAccount> accounts);

    const QList<MailMessage> &messages() const { return m_messages; }
    // A whole new array. An equal array is stored without announcement; the change hook runs
    // either way.
    void setMessages(QList<MailMessage> messages);
    // Changes the message at `position` in place: always announced, and the hook runs once.
    void updateMessage(qsizetype position, const std::function<void(MailMessage &)> &change);
    // The same for several positions at once, as one change.
    void updateMessages(const QList<qsizetype> &positions, const std::function<void(MailMessage &)> &change);

    const QList<BucketCategory> &bucketCategories() const { return m_bucketCategories; }
    void setBucketCategories(QList<BucketCategory> categories);

    const QSet<QString> &vipSenders() const { return m_vipSenders; }
    void setVipSenders(QSet<QString> senders);

    const QList<MailPerson> &people() const { return m_people; }
    void setPeople(QList<MailPerson> people);

    IMAPAccess &imap() { return *m_imap; }

    // --- Selection and navigation ------------------------------------------------------------

    std::optional<QUuid> selectedAccountId() const { return m_selectedAccountId; }
    void setSelectedAccountId(std::optional<QUuid> id);
    MailFolder selectedFolder() const { return m_selectedFolder; }
    void setSelectedFolder(MailFolder folder);
    std::optional<QUuid> selectedBucketSubId() const { return m_selectedBucketSubId; }
    void setSelectedBucketSubId(std::optional<QUuid> id);
    const std::optional<QString> &selectedMessageId() const { return m_selectedMessageId; }
    void setSelectedMessageId(std::optional<QString> id);
    const QString &searchQuery() const { return m_searchQuery; }
    void setSearchQuery(QString query);
    const std::optional<QString> &clusterExpandedMessageId() const { return m_clusterExpandedMessageId; }
    void setClusterExpandedMessageId(std::optional<QString> id);
    const QSet<QString> &multiSelectedIds() const { return m_multiSelectedIds; }
    void setMultiSelectedIds(QSet<QString> ids);
    const std::optional<QString> &selectedPersonEmail() const { return m_selectedPersonEmail; }
    void setSelectedPersonEmail(std::optional<QString> email);
    std::optional<TavixSpecialView> specialView() const { return m_specialView; }
    void setSpecialView(std::optional<TavixSpecialView> view);

    // --- Windows, sheets and panes -----------------------------------------------------------

    bool showCompose() const { return m_showCompose; }
    void setShowCompose(bool show);
    bool composeSendCommitted() const { return m_composeSendCommitted; }
    void setComposeSendCommitted(bool committed);
    qint64 messageWindowNonce() const { return m_messageWindowNonce; }
    void setMessageWindowNonce(qint64 nonce);
    const std::optional<QString> &pendingMessageWindowId() const { return m_pendingMessageWindowId; }
    void setPendingMessageWindowId(std::optional<QString> id);
    bool showAddAccount() const { return m_showAddAccount; }
    void setShowAddAccount(bool show);
    bool showAppSettings() const { return m_showAppSettings; }
    void setShowAppSettings(bool show);
    std::optional<QUuid> accountSettingsId() const { return m_accountSettingsId; }
    void setAccountSettingsId(std::optional<QUuid> id);
    bool clusterSidebarOpen() const { return m_clusterSidebarOpen; }
    void setClusterSidebarOpen(bool open);
    bool showOutbox() const { return m_showOutbox; }
    void setShowOutbox(bool show);
    bool showSubscriptions() const { return m_showSubscriptions; }
    void setShowSubscriptions(bool show);
    bool showCommandPalette() const { return m_showCommandPalette; }
    void setShowCommandPalette(bool show);
    bool showAttachmentHub() const { return m_showAttachmentHub; }
    void setShowAttachmentHub(bool show);
    bool showDigest() const { return m_showDigest; }
    void setShowDigest(bool show);
    const std::optional<CalendarEventDraft> &calendarDraft() const { return m_calendarDraft; }
    void setCalendarDraft(std::optional<CalendarEventDraft> draft);
    const std::optional<TarnBotDispatchDraft> &grokDispatchDraft() const { return m_grokDispatchDraft; }
    void setGrokDispatchDraft(std::optional<TarnBotDispatchDraft> draft);

    // --- Preferences kept in the settings ----------------------------------------------------

    AppAppearance appearance() const { return m_appearance; }
    void setAppearance(AppAppearance appearance);
    MessageListDensity listDensity() const { return m_listDensity; }
    void setListDensity(MessageListDensity density);
    bool titleOnlyList() const { return m_titleOnlyList; }
    void setTitleOnlyList(bool titleOnly);
    SidebarTextSize sidebarTextSize() const { return m_sidebarTextSize; }
    void setSidebarTextSize(SidebarTextSize size);
    const QList<SidebarSection> &sidebarSectionOrder() const { return m_sidebarSectionOrder; }
    void setSidebarSectionOrder(QList<SidebarSection> order);
    AppLayoutMode layoutMode() const { return m_layoutMode; }
    void setLayoutMode(AppLayoutMode mode);
    TrashRetentionPolicy trashRetention() const { return m_trashRetention; }
    void setTrashRetention(TrashRetentionPolicy policy);
    bool menuBarEnabled() const { return m_menuBarEnabled; }
    void setMenuBarEnabled(bool enabled);
    qint64 autoSyncMinutes() const { return m_autoSyncMinutes; }
    void setAutoSyncMinutes(qint64 minutes);
    bool showDockBadge() const { return m_showDockBadge; }
    void setShowDockBadge(bool show);

    // --- Status, banners and revision counters -----------------------------------------------

    bool isSyncing() const { return m_isSyncing; }
    qint64 menuBarRevision() const { return m_menuBarRevision; }
    const std::optional<QString> &errorMessage() const { return m_errorMessage; }
    void setErrorMessage(std::optional<QString> message);
    qint64 inboxClusterEpoch() const { return m_inboxClusterEpoch; }
    qint64 clusterChromeRevision() const { return m_clusterChromeRevision; }
    bool isServerSearching() const { return m_isServerSearching; }
    bool serverSearchActive() const { return m_serverSearchActive; }
    bool isLoadingMore() const { return m_isLoadingMore; }
    const std::optional<QString> &olderMailStatus() const { return m_olderMailStatus; }
    qint64 peopleRevision() const { return m_peopleRevision; }
    bool usingDemo() const { return m_usingDemo; }
    const std::optional<QString> &protectedFileError() const { return m_protectedFileError; }
    qint64 listGeneration() const { return m_listGeneration; }
    qint64 summaryRevision() const { return m_summaryRevision; }
    void bumpSummaryRevision();
    const std::optional<QString> &menuBarRefreshNote() const { return m_menuBarRefreshNote; }
    void setMenuBarRefreshNote(std::optional<QString> note);
    qint64 mindfulRevision() const { return m_mindfulRevision; }
    const std::optional<QString> &attachmentLoadMessageId() const { return m_attachmentLoadMessageId; }

    // --- Sync bookkeeping --------------------------------------------------------------------

    bool cacheWritesSuspended() const { return m_cacheWritesSuspended; }
    qint64 fetchLimitPerFolder() const { return m_fetchLimitPerFolder; }
    const QSet<QUuid> &removedAccountIds() const { return m_removedAccountIds; }
    const QSet<QString> &serverSearchPinnedIds() const { return m_serverSearchPinnedIds; }

    // --- Feature data of other parts of the application --------------------------------------

    const ComposeDraft &composeDraft() const { return m_composeDraft; }
    void setComposeDraft(ComposeDraft draft);
    bool openingKeptDraft() const { return m_openingKeptDraft; }
    void setOpeningKeptDraft(bool opening);
    std::optional<QUuid> openKeptDraftId() const { return m_openKeptDraftId; }
    void setOpenKeptDraftId(std::optional<QUuid> id);
    const QList<MailMutation> &pendingMutations() const { return m_pendingMutations; }
    const std::optional<QString> &autoArchiveCandidateId() const { return m_autoArchiveCandidateId; }
    void setAutoArchiveCandidateId(std::optional<QString> id);
    const QList<FollowUpItem> &followUps() const { return m_followUps; }
    void setFollowUps(QList<FollowUpItem> items);
    const QList<MailRule> &mailRules() const { return m_mailRules; }
    void setMailRules(QList<MailRule> rules);
    const QList<SavedSearch> &savedSearches() const { return m_savedSearches; }
    void setSavedSearches(QList<SavedSearch> searches);
    const QSet<QString> &mutedThreads() const { return m_mutedThreads; }
    void setMutedThreads(QSet<QString> keys);
    const QList<OutboxItem> &outbox() const { return m_outbox; }
    void setOutbox(QList<OutboxItem> items);
    const QSet<QString> &unsubscribedSenders() const { return m_unsubscribedSenders; }
    void setUnsubscribedSenders(QSet<QString> senders);
    const QSet<QString> &unsubscribePending() const { return m_unsubscribePending; }
    void setUnsubscribePending(QSet<QString> senders);
    const std::optional<QString> &digestText() const { return m_digestText; }
    void setDigestText(std::optional<QString> text);
    bool digestLoading() const { return m_digestLoading; }
    void setDigestLoading(bool loading);
    const std::optional<Date> &digestGeneratedAt() const { return m_digestGeneratedAt; }
    void setDigestGeneratedAt(std::optional<Date> at);
    const std::optional<QString> &digestError() const { return m_digestError; }
    void setDigestError(std::optional<QString> error);
    const QHash<QString, QUuid> &bucketSuggestions() const { return m_bucketSuggestions; }
    void setBucketSuggestions(QHash<QString, QUuid> suggestions);
    const QHash<QString, QStringList> &quickReplySuggestions() const { return m_quickReplySuggestions; }
    void setQuickReplySuggestions(QHash<QString, QStringList> suggestions);
    const QSet<QString> &quickReplyLoading() const { return m_quickReplyLoading; }
    void setQuickReplyLoading(QSet<QString> ids);

    // --- Change journal, Undo, read and star -------------------------------------------------

    // Queues the server side of a local change the caller has already made: demo mail, Davivov
    // copies, unknown accounts and POP3 accounts are never journaled (a POP3 move or delete says
    // so in the banner). Coalesces with the message's pending changes, saves the journal and
    // arranges a flush 0.15 s ahead when a move or delete waits, else 2 s ahead.
    void enqueueMutation(MailMutationKind kind, const QString &messageId);
    // The same for many changes at once: one coalescing pass, one journal write, one flush timer.
    void enqueueMutations(const QList<std::pair<QString, MailMutationKind>> &changes);
    // Writes the whole journal on its serial queue. Changes made in one turn share one write.
    void persistMutationQueue();
    // Replaces the whole journal (callers outside the journal: sync's reset of a folder).
    void setPendingMutations(QList<MailMutation> mutations);
    // Replays the journal, one account after another; never throws. A second call while one runs
    // returns at once.
    QCoro::Task<void> flushMutations();
    bool mutationFlushInFlight() const { return m_mutationFlushInFlight; }
    const QHash<QString, QString> &mutationIdRemap() const { return m_mutationIdRemap; }
    // The id a message has now, after the server moves this run has seen.
    QString resolveRemappedId(const QString &messageId) const;
    // Old ids whose server copies a sync must not bring back.
    QSet<QString> stillRetiredMessageIds() const;
    // The sign-in of one account: its app password, or its OAuth token refreshed when due.
    // Throws MailClientError.
    QCoro::Task<MailAuthSession> resolveAuth(MailAccount account);

    // Message cache and Davivov file writes.
    void scheduleCacheSave(double seconds);
    void saveMailboxWithoutTrim();
    void persistMindful();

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

private:
    // One read or star write on a single message: the debounced cache save and the journal entry.
    void noteSingleReadStarChange(qsizetype position, MailMutationKind kind);
    void bulkSet(const std::function<void(MailMessage &)> &change, const std::function<MailMutationKind()> &kind);
    // The multi-selection, else the open message.
    QSet<QString> actionTargetIds() const;
    void scheduleMutationFlush(double seconds);
    void applyMutationRemaps(const QHash<QString, QString> &remaps);
    void queueMessageCacheWrite(QList<MailMessage> messages);
    static QCoro::Task<void> runMutationFlushTimer(QPointer<MailStore> store, TaskHandle task);
    static QCoro::Task<void> runCacheSaveTimer(QPointer<MailStore> store, TaskHandle task, Clock::Duration delay);
    static QCoro::Task<void> runJournalWrite(QPointer<MailStore> store);

    // Kept beside m_pendingMutations; absent until the next change needs it again.
    std::optional<MutationJournal::Index> m_journalIndex;
    bool m_journalWriteQueued = false;
    // When the armed flush timer fires; while it has not, a later due time only moves it on.
    Clock::Instant m_mutationFlushDue{};
    bool m_mutationFlushArmed = false;
    // Changes a running flush has sent and not heard back about.
    QSet<QUuid> m_mutationsInFlight;

public:
    // --- Derived flags -----------------------------------------------------------------------

    // The cluster layout shows exactly while this holds.
    bool showsClusterInbox() const;
    // The first-run flow shows exactly while this holds.
    bool needsOnboarding() const;

    // --- Indexes and counts the change hook keeps --------------------------------------------

    // The cached message with this id (its first occurrence), if any.
    std::optional<MailMessage> message(const QString &id) const;
    // Its position in messages(), or -1.
    qsizetype messagePosition(const QString &id) const;
    qint64 unreadCount() const { return m_tally.counts().unread; }
    qint64 mindfulCount() const { return m_tally.counts().mindful; }
    qint64 trashCount() const { return m_tally.counts().trash; }
    qint64 snoozedCount() const { return m_tally.counts().snoozed; }
    qint64 focusedCount() const { return m_tally.counts().focused; }

    int focusScore(const MailMessage &message) const;
    bool isFocused(const MailMessage &message) const;
    // The key the cached message list was computed under: every input of the list that
    // listGeneration does not cover.
    QString listFilterKey() const;
    // The parse of the search text, kept until the text changes.
    const MailSearchPredicate &activeSearchPredicate();
    // The conversation index over messages(), built now if it is not yet.
    const MailThreadIndex &ensureThreadIndex();
    bool hasThreadIndex() const { return m_threadIndex.has_value(); }
    const QHash<QString, MailSearchDocument> &searchCorpus() const { return m_searchCorpus; }
    bool searchCorpusReady() const { return m_searchCorpusReady; }
    qint64 searchCorpusGeneration() const { return m_searchCorpusGeneration; }

    // The cached message list and cluster snapshots, with the keys they were made under. The
    // list computation fills them; the change hook patches them in place.
    const QList<MailMessage> &filteredCache() const { return m_filteredCache; }
    const std::optional<QString> &filteredCacheKey() const { return m_filteredCacheKey; }
    void storeFilteredCache(QList<MailMessage> rows, QString key);
    const QList<InboxClusterSnapshot> &inboxClusterCache() const { return m_inboxClusterCache; }
    void storeInboxClusterCache(QList<InboxClusterSnapshot> snapshots, QString key);

    // Shows the unread count on the launcher entry when showDockBadge is on, no badge otherwise.
    void updateDockBadge();

    // --- Message list, search and conversations ----------------------------------------------

    // The rows of the message list in display order, for the selected folder, sub-bucket or
    // special view, searched with searchQuery. Computed again only when listFilterKey() moved.
    const QList<MailMessage> &filteredMessages();
    // One folder's messages for one account, or for every account when none is given, newest
    // first.
    static QList<MailMessage> mailboxMessages(const QList<MailMessage> &from, const std::optional<QUuid> &accountId,
                                              MailFolder folder, Date now);
    // Which copy of one mail wins when several folders hold it; higher wins.
    static int mailboxCopyRank(MailFolder folder);
    bool isVIP(const MailMessage &message) const;
    // The drafts of the selected account, or of every account when none is selected.
    qsizetype scopedDraftCount() const;

    // The conversation of a message, newest first, one copy per mail; never empty.
    QList<MailMessage> threadMessages(const MailMessage &message);
    // What to show once `deleted` is discarded: the newest other Inbox, Sent or Archive message of
    // its conversation, else the newest other one, else nothing.
    std::optional<QString> conversationFallbackId(const MailMessage &deleted);

private:
    QList<MailMessage> computeFilteredMessages();
    // The messages of `messages` that match the search text, in their order.
    QList<MailMessage> applySearch(const QList<MailMessage> &messages);
    bool messageMatchesSearch(const MailMessage &message);
    bool matchesSearch(const MailSearchPredicate &predicate, const MailMessage &message) const;

public:
    // --- Start-up ----------------------------------------------------------------------------

    // Fills the store from the saved files and starts its loops; once per process (a second call
    // returns at once). Never fails: unreadable files are named in protectedFileError.
    QCoro::Task<void> bootstrap();
    bool bootstrapStarted() const { return m_bootstrapStarted; }

    // --- Buckets, people, menu bar, demo mode and attachments ---------------------------------

    // Bucket edits save the categories before they return; an id that matches nothing changes
    // and saves nothing.
    qint64 bucketMessageCount(const QUuid &subId) const;
    bool bucketExists(const QUuid &subId) const;
    void addBucketCategory(BucketTemplate bucketTemplate);
    void addCustomBucketCategory(const QString &name);
    void addBucketSub(const QUuid &categoryId, const QString &name);
    void moveBucketCategory(const QUuid &draggedId, const QUuid &aboveTargetId);
    void moveBucketCategoryToTop(const QUuid &categoryId);
    void toggleBucketCategoryCollapsed(const QUuid &categoryId);
    void renameBucketCategory(const QUuid &categoryId, const QString &name);
    void renameBucketSub(const QUuid &categoryId, const QUuid &subId, const QString &name);
    // Also un-files the messages of the removed sub-buckets (one change of messages), leaves a
    // bucket view that showed one of them, and writes the message cache.
    void deleteBucketCategory(const QUuid &categoryId);
    void deleteBucketSub(const QUuid &categoryId, const QUuid &subId);

    // The People pane. Own addresses come from the demo accounts while demo mode is on.
    QList<MailPerson> filteredPeople() const;
    std::optional<MailPerson> selectedPerson() const;
    QList<MailMessage> messagesForSelectedPerson() const;
    qint64 newPeopleCount() const;
    qint64 personalPeopleCount() const;
    // Selects the address lower-cased, clears its new flag and saves the list; nil only deselects.
    void selectPerson(const std::optional<QString> &email);
    // False when the address cannot be one or is listed already; a new contact is selected.
    bool addContact(const QString &displayName, const QString &email);
    // Searches the inbox for the person and selects their newest message, if any.
    void showPersonInMail(const MailPerson &person);
    // Opens the message in its folder, and in its bucket view when it is filed.
    void openMessageFromPerson(const MailMessage &message);

    // The menu-bar extra: at most six unread inbox messages, VIP senders first.
    QList<MailMessage> menuBarMessages() const;
    // Shows the message in the unified inbox of the main window.
    void openFromMenuBar(const MailMessage &message);
    // Starts a sync; while one runs, the note says the refresh waits for it.
    void menuBarRefresh();
    // Shows the note for 1.8 seconds; a newer note replaces it and restarts the wait.
    void flashMenuBarNote(const QString &note);

    // Demo mode: built-in mail of two demo accounts while no real account exists.
    // Does nothing while an account exists.
    void enableDemoMode();
    // Does nothing unless demo mode is on; mail of real accounts is never dropped.
    void disableDemoMode();
    bool usingDemoAccounts() const { return m_usingDemo; }
    // The demo accounts in demo mode, the real ones otherwise.
    const QList<MailAccount> &displayAccounts() const;

    using AttachmentRef = ::tavix::AttachmentRef;
    QList<AttachmentRef> allAttachments() const;

private:
    void commitBucketCategories(QList<BucketCategory> categories);
    void unfileMessages(const QSet<QUuid> &subIds);
    void persistPeople();
    static QCoro::Task<void> runDetachedSync(QPointer<MailStore> store);
    static QCoro::Task<void> clearMenuBarNoteLater(QPointer<MailStore> store, TaskHandle task);

    // One writer, so the saves reach the file in the order they were asked for.
    PeopleSaveQueue m_peopleSaveQueue;

public:
    // --- Window ---
    // Defined by another engineer; stub until it lands.
    void selectAccount(std::optional<QUuid> accountId);
    void selectFolder(MailFolder folder);
    void selectMessage(std::optional<QString> messageId);
    void selectNextMessage();
    void selectPreviousMessage();
    void showSnoozed();
    void showAllMail();
    void showFocused();
    void showFollowUps();
    void toggleLayoutMode();
    void moveSidebarSection(SidebarSection moved, SidebarSection above);
    bool isAllInboxes() const;
    bool showsAllMailFolder() const;
    QStringList selectionTargetIds() const;
    QList<MailMessage> multiSelectedMessages() const;
    void openAppSettings();
    void openAccountSettings(const QUuid &accountId);
    void openDigest();
    void openCompose(std::optional<MailMessage> replyTo);
    void openComposeReplyAll(const MailMessage &message);
    void openComposeForward(const MailMessage &message);
    void replyToSelected();
    void replyAllToSelected();
    void forwardSelected();
    void editDraft(const MailMessage &message);
    void sendDraft(const MailMessage &message);
    void openMessageInOwnWindow(const QString &messageId);
    void openClusterMessage(const QString &messageId);
    void userArchive(const QStringList &ids);
    void userDelete(const QStringList &ids);
    void userMoveToInbox(const QStringList &ids);
    void userMoveToFolder(const QStringList &ids, MailFolder folder);
    void userMoveToBucket(const QStringList &ids, std::optional<QUuid> bucketSubId);
    void moveMessageToFolder(const QString &messageId, MailFolder folder);
    void duplicateToMindful(const QString &messageId);
    void applySavedSearch(const SavedSearch &search);
    void removeSavedSearch(const QUuid &searchId);
    void setAccountColor(const QUuid &accountId, qint64 colorIndex);
    void deleteAccount(const QUuid &accountId);
    QCoro::Task<void> syncAccount(QUuid accountId);
    void toggleVIP(const MailMessage &message);
    void toggleMuteThread(const MailMessage &message);
    bool hasFollowUp(const QString &messageId) const;
    void removeFollowUp(const QString &messageId);
    void unsnooze(const QString &messageId);
    void unsubscribe(const MailMessage &message);
    void snooze(const QString &messageId, Date until);
    void snoozeSelected(SnoozePreset preset);
    void addFollowUp(const MailMessage &message, Date due);
    void openInTarnBot(const MailMessage &message, std::optional<QString> selectedText);
    void beginTarnBotDispatch(const MailMessage &message, std::optional<QString> selectedText);
    void beginAddToCalendar(const MailMessage &message, std::optional<QString> selectedText);

    // --- Engines ------------------------------------------------------------------------------
    // Called by start-up; each is filled in by the engine it belongs to.

    // The given messages followed by the Davivov copies, newest first; on equal dates the given
    // messages come first and each keeps its order.
    static QList<MailMessage> mergeMessages(QList<MailMessage> messages, const QList<MailMessage> &mindful);
    QCoro::Task<void> sync();
    void startAutoSync();
    void refreshPeopleFromMessages();
    void persistCachedMessages();
    void migrateTrashTimestampsIfNeeded();
    void purgeExpiredTrash(Date now);
    void startTrashMaintenance();
    void wakeSnoozed(Date now);
    void applyRules();
    void applyMutedThreads();
    void reconcileFollowUps();
    void startSnoozeWake();
    void startFollowUpWake();
    void startOutboxTimer();
    void restoreKeptDraftIfPresent();
    QCoro::Task<void> processDueOutbox(Date now);
    void scheduleServerSearch(const QString &query);
    void flushAutoArchiveCandidate(const std::optional<QString> &excluding);

Q_SIGNALS:
    void accountsChanged();
    void messagesChanged();
    void bucketCategoriesChanged();
    void vipSendersChanged();
    void peopleChanged();
    void selectionChanged();
    void windowsChanged();
    void preferencesChanged();
    void statusChanged();
    void syncBookkeepingChanged();
    void featureDataChanged();
    void composeDraftChanged();
    // The revision counters views redraw on.
    void menuBarRevisionChanged();
    void listGenerationChanged();
    void inboxClusterEpochChanged();
    void clusterChromeRevisionChanged();
    void peopleRevisionChanged();
    void summaryRevisionChanged();
    void mindfulRevisionChanged();
    // A corpus build landed.
    void searchCorpusLanded();
    // A deferred thread index build landed.
    void threadIndexLanded();

private:

    // Stores `value`; announces through `signal` when it differs. True when it differed.
    template <typename T>
    bool write(T &field, T value, void (MailStore::*signal)());
    void bump(qint64 &counter, void (MailStore::*signal)());
    Date currentTime() const { return m_now(); }

    // Change hook.
    void noteMessagesChanged(const MessagesChange &change);
    void rebuildIdIndex();
    void reindexAfter(const QList<MailMessage> &before);
    void recomputeMailboxCounts();
    bool structureChanged(const MessagesChange &change) const;
    bool presentationOnly(const MessagesChange &change) const;
    bool searchableTextChanged(const MessagesChange &change) const;
    bool patchCachesInPlace(const MessagesChange &change, const QString &keyBefore);
    void refreshClusterCacheInPlace(const QSet<QString> &changedIds);
    void scheduleSearchCorpusRebuild();
    void warmThreadIndex();

    // Start-up.
    void addProtectedFileProblem(const QString &text);
    static QCoro::Task<void> runFirstSync(QPointer<MailStore> store);
    static QCoro::Task<void> runCorpusBuild(QPointer<MailStore> store, TaskHandle task, QList<MailMessage> messages,
                                            qint64 generation, qint64 stamp);
    static QCoro::Task<void> runThreadWarm(QPointer<MailStore> store, TaskHandle task, QList<MailMessage> messages,
                                           qint64 generation);

    TimeSource m_now;
    bool m_bootstrapStarted = false;

    // Mail data.
    QList<MailAccount> m_accounts;
    QList<MailMessage> m_messages;
    QList<BucketCategory> m_bucketCategories;
    QSet<QString> m_vipSenders;
    QList<MailPerson> m_people;
    std::unique_ptr<IMAPAccess> m_imap;

    // Selection and navigation.
    std::optional<QUuid> m_selectedAccountId;
    MailFolder m_selectedFolder = MailFolder::inbox;
    std::optional<QUuid> m_selectedBucketSubId;
    std::optional<QString> m_selectedMessageId;
    QString m_searchQuery;
    std::optional<QString> m_clusterExpandedMessageId;
    QSet<QString> m_multiSelectedIds;
    std::optional<QString> m_selectedPersonEmail;
    std::optional<TavixSpecialView> m_specialView;

    // Windows, sheets and panes.
    bool m_showCompose = false;
    bool m_composeSendCommitted = false;
    qint64 m_messageWindowNonce = 0;
    std::optional<QString> m_pendingMessageWindowId;
    bool m_showAddAccount = false;
    bool m_showAppSettings = false;
    std::optional<QUuid> m_accountSettingsId;
    bool m_clusterSidebarOpen = true;
    bool m_showOutbox = false;
    bool m_showSubscriptions = false;
    bool m_showCommandPalette = false;
    bool m_showAttachmentHub = false;
    bool m_showDigest = false;
    std::optional<CalendarEventDraft> m_calendarDraft;
    std::optional<TarnBotDispatchDraft> m_grokDispatchDraft;

    // Preferences.
    AppAppearance m_appearance;
    MessageListDensity m_listDensity;
    bool m_titleOnlyList;
    SidebarTextSize m_sidebarTextSize;
    QList<SidebarSection> m_sidebarSectionOrder;
    AppLayoutMode m_layoutMode;
    TrashRetentionPolicy m_trashRetention;
    bool m_menuBarEnabled;
    qint64 m_autoSyncMinutes;
    bool m_showDockBadge;

    // Status, banners and revision counters.
    bool m_isSyncing = false;
    qint64 m_menuBarRevision = 0;
    std::optional<QString> m_errorMessage;
    qint64 m_inboxClusterEpoch = 0;
    qint64 m_clusterChromeRevision = 0;
    bool m_isServerSearching = false;
    bool m_serverSearchActive = false;
    bool m_isLoadingMore = false;
    std::optional<QString> m_olderMailStatus;
    qint64 m_peopleRevision = 0;
    bool m_usingDemo = false;
    std::optional<QString> m_protectedFileError;
    qint64 m_listGeneration = 0;
    qint64 m_summaryRevision = 0;
    std::optional<QString> m_menuBarRefreshNote;
    qint64 m_mindfulRevision = 0;
    std::optional<QString> m_attachmentLoadMessageId;

    // Sync bookkeeping.
    QHash<QUuid, QMap<MailFolder, qint64>> m_olderMailDays;
    bool m_syncInFlight = false;
    qint64 m_pendingSyncRuns = 0;
    qint64 m_syncActivityCount = 0;
    bool m_cacheWritesSuspended = false;
    QSet<QUuid> m_removedAccountIds;
    QSet<QString> m_knownMessageIds;
    bool m_notificationsPrimed = false;
    QSet<QString> m_serverSearchPinnedIds;
    qint64 m_fetchLimitPerFolder = 40;

    // Background jobs.
    std::optional<TaskHandle> m_trashPurgeTask;
    std::optional<TaskHandle> m_autoSyncTask;
    QHash<QUuid, TaskHandle> m_idleWatcherTasks;
    QHash<QUuid, TaskHandle> m_idleSyncTasks;
    QHash<QString, TaskHandle> m_inFlightBodyFetches;
    std::optional<TaskHandle> m_cacheSaveTask;
    std::optional<TaskHandle> m_composeSendTask;
    std::optional<TaskHandle> m_threadWarmTask;
    std::optional<TaskHandle> m_serverSearchTask;
    std::optional<TaskHandle> m_attachmentLoadTask;
    std::optional<TaskHandle> m_bodyPrefetchTask;
    std::optional<TaskHandle> m_snoozeWakeTask;
    std::optional<TaskHandle> m_followUpWakeTask;
    std::optional<TaskHandle> m_outboxTask;
    std::optional<TaskHandle> m_mutationFlushTask;
    std::optional<TaskHandle> m_menuBarNoteTask;

    // The two serial queues: message-cache writes, and journal writes.
    std::unique_ptr<SerialQueue> m_cacheSaveQueue;
    std::unique_ptr<SerialQueue> m_mutationSaveQueue;

    // Caches and indexes (plain).
    QList<InboxClusterSnapshot> m_inboxClusterCache;
    QString m_inboxClusterCacheKey;
    QHash<QString, QStringList> m_threadCache;
    std::optional<MailThreadIndex> m_threadIndex;
    MessageIdIndex m_idIndex;
    MailboxTally m_tally;
    std::optional<QString> m_filteredCacheKey;
    QList<MailMessage> m_filteredCache;
    // Row of each id in m_filteredCache, made on the first in-place patch after the list changed.
    QHash<QString, qsizetype> m_filteredRowById;
    QHash<QString, MailSearchDocument> m_searchCorpus;
    bool m_searchCorpusReady = false;
    std::optional<TaskHandle> m_searchCorpusTask;
    qint64 m_searchCorpusGeneration = 0;
    // Which version of the searchable texts the corpus was built from, and the one being built.
    // The version moves whenever a change alters a searchable text, however slightly.
    qint64 m_searchTextVersion = 0;
    qint64 m_searchCorpusStamp = -1;
    qint64 m_searchCorpusBuildingStamp = -1;
    QString m_parsedSearchQuery = QString(QChar(u'\0'));
    MailSearchPredicate m_parsedSearchPredicate;

    // Feature data.
    ComposeDraft m_composeDraft;
    bool m_openingKeptDraft = false;
    std::optional<QUuid> m_openKeptDraftId;
    QHash<QString, QString> m_mutationIdRemap;
    QSet<QUuid> m_outboxSendInFlight;
    QSet<QUuid> m_notifiedFollowUpIds;
    std::optional<PendingUndoSend> m_pendingUndoSend;
    QList<MailMutation> m_pendingMutations;
    bool m_mutationFlushInFlight = false;
    std::optional<QString> m_autoArchiveCandidateId;
    bool m_isAutoArchiving = false;
    QList<FollowUpItem> m_followUps;
    QList<MailRule> m_mailRules;
    QList<SavedSearch> m_savedSearches;
    QSet<QString> m_mutedThreads;
    QList<OutboxItem> m_outbox;
    QSet<QString> m_unsubscribedSenders;
    QSet<QString> m_unsubscribePending;
    std::optional<QString> m_digestText;
    bool m_digestLoading = false;
    std::optional<Date> m_digestGeneratedAt;
    std::optional<QString> m_digestError;
    QHash<QString, QUuid> m_bucketSuggestions;
    QHash<QString, QStringList> m_quickReplySuggestions;
    QSet<QString> m_quickReplyLoading;
};

// In the header, since every file of the store writes fields through it.
template <typename T>
bool MailStore::write(T &field, T value, void (MailStore::*signal)())
{
    Q_ASSERT(thread() == QThread::currentThread());
    const bool changed = !(field == value);
    field = std::move(value);
    if (changed)
        (this->*signal)();
    return changed;
}

} // namespace tavix
