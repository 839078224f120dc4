#pragma once

// The one observable mail state: accounts, the one array of cached messages of every account and
// folder, the selection, the preferences, the banners and the revision counters, with the change
// hook and the indexes it keeps. The engines above it (actions, features, sync, sending, MCP) keep
// their own bookkeeping and timers and write this state through its setters. It lives on the main
// thread and is touched only there; work that would block runs on a worker and hands its result
// back through a co_await.
//
// Observed fields are read through getters and written through setters. A setter stores the value
// and announces it through the field's signal only when it differs from the stored one; a change
// made in place to part of a field is always announced. Whatever a write of a field must also do
// (save a preference, recount, restart a loop) runs after every write, equal or not. Caches and
// indexes are plain members that views reach through the revision counters.
//
// The members are declared here and defined in files by concern: MailState.cpp (fields,
// construction, side effects), MailStateChangeHook.cpp (the change hook and its indexes), the
// list, selection, people, buckets and cache files, and MailStateEngineHooks*.cpp (what the state
// asks of an engine, which the store above fills in). The store reads the saved files at start-up
// (MailStoreStartup.cpp).

#include "core/access/IMAPAccess.h"
#include "core/base/Calendar.h"
#include "core/base/Date.h"
#include "core/base/SerialQueue.h"
#include "core/mail/MailMerge.h"
#include "core/mail/MailSearchPredicate.h"
#include "core/mail/MailThreadIndex.h"
#include "core/model/AppAppearance.h"
#include "core/model/AppLayoutMode.h"
#include "core/model/BucketModels.h"
#include "core/model/MailAccount.h"
#include "core/model/MailAuthModels.h"
#include "core/model/MailFetchBatch.h"
#include "core/model/MailFetchScope.h"
#include "core/model/MailModels.h"
#include "core/model/MailMutation.h"
#include "core/model/MessageListDensity.h"
#include "core/model/SidebarTextSize.h"
#include "core/model/SnoozePreset.h"
#include "core/model/SnoozePreset.h"
#include "core/model/TrashRetentionPolicy.h"
#include "core/store/FollowUpStore.h"
#include "core/store/MessageCache.h"
#include "core/store/OutboxStore.h"
#include "core/store/RuleStore.h"
#include "core/store/SavedSearchStore.h"
#include "core/text/MessageRowText.h"
#include "platform/Clock.h"
#include "services/base/FeatureSettings.h"
#include "services/base/MessagesLease.h"
#include "services/base/TaskHandle.h"
#include "services/mailviews/AttachmentRef.h"
#include "services/mailviews/ComposeAddressSuggestions.h"
#include "services/mailviews/ContactSuggestions.h"
#include "services/mailviews/AskInboxRetrieval.h"
#include "services/mailviews/ListFilterKey.h"
#include "services/mailviews/MailboxTally.h"
#include "services/mailviews/MessageIdIndex.h"
#include "services/mailviews/MessageRows.h"
#include "services/mailviews/MessageSelection.h"
#include "services/mailviews/SubscriptionData.h"
#include "services/mailviews/TavixSpecialView.h"
#include "services/state/AccountSetup.h"
#include "services/workspace/CalendarEventDraft.h"
#include "services/workspace/MailPerson.h"
#include "services/workspace/PeopleMailIndex.h"
#include "services/workspace/PeopleStore.h"
#include "services/workspace/TarnBotRosterStore.h"

#include <QCoroTask>
#include <QFuture>
#include <QHash>
#include <QJsonArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPromise>
#include <QPointer>
#include <QSet>
#include <QThread>
#include <QString>
#include <QUuid>

#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

namespace tavix {

// What one change of the message array was, handed to the change hook instead of a copy of the
// whole previous array: either the array it replaced (a whole write), or the positions changed in
// place with their values before.
struct MessagesChange {
    std::optional<QList<MailMessage>> previousArray;
    QList<std::pair<qsizetype, MailMessage>> previousElements;
    // A merge written into the array in place that inserted or removed messages: for each position
    // of the new array, the position its message had before, or -1 for a message written there.
    std::optional<std::vector<qsizetype>> previousPositions;
};

class MailState : public QObject {
    Q_OBJECT

public:
    using TimeSource = std::function<Date()>;

    // Sets every field to its starting value, reading only a few settings; reads no file and
    // opens no connection. `now` is the wall clock the store reads (tests pass their own).
    explicit MailState(QObject *parent = nullptr, TimeSource now = &Date::now);
    ~MailState() override;

    // --- Mail data ---------------------------------------------------------------------------

    const QList<MailAccount> &accounts() const { return m_accounts; }
    void setAccounts(QList<MailAccount> accounts);

    const QList<MailMessage> &messages() const { return m_messages; }
    // A whole new array. An equal array is stored without announcement; the change hook runs
    // either way.
    void setMessages(QList<MailMessage> messages);
    // A whole write whose id index and counts the worker that loaded the array has already made,
    // from this very array, at `now` and with the VIP senders it was given: on a large cache they
    // are the longest part of the write.
    void setLoadedMessages(QList<MailMessage> messages, MessageIdIndex index, MailboxTally tally);
    // The message cache file holds exactly the messages as they are now (outside Davivov): until
    // they change, writing the cache back would only write the same file again.
    void noteCacheFileHoldsMessages() { m_cacheFileHoldsVersion = m_messagesVersion; }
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
    // The banner's sentences about the application's files: those the start found unreadable,
    // then those whose latest write failed. Other banners begin with it.
    const std::optional<QString> &protectedFileError() const { return m_protectedFileError; }
    // What the store writes on its own (the change journal, the message cache), and the folder
    // they go into, as a start that could not write there found it.
    enum class SavedFile { folder, journal, messageCache };
    // Shows the sentence of a failed write ("Couldn't save …") at the head of the banner, or
    // takes it away again (nothing) once a write of that file succeeded; what else the banner says
    // stays. Any outcome of a write of a file replaces what the start found about the folder.
    void setSaveFailure(SavedFile file, const std::optional<QString> &sentence);
    bool hasSaveFailure(SavedFile file) const { return m_saveFailures.contains(file); }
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
    // The saved lists (rules, follow-ups, saved searches, muted threads) are read by start-up in
    // every mode. Before a list is saved in a run that never read it, the stored one is read and
    // kept ahead of what this run added, so no save writes over a list it never loaded.
    void markSavedListsLoaded() { m_savedListsLoaded = true; }
    void loadSavedListsBeforeSaving();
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

    // The sign-in of one account: its app password, or its OAuth token refreshed when due.
    // Throws MailClientError.
    QCoro::Task<MailAuthSession> resolveAuth(MailAccount account);

    // Message cache and Davivov file writes.
    void scheduleCacheSave(double seconds);
    // Blocks until every write of the message cache queued so far has ended (tests).
    void waitUntilCacheWritesEnded() { m_cacheSaveQueue->waitUntilIdle(); }
    void saveMailboxWithoutTrim();
    bool persistMindful();

protected:
    void queueMessageCacheWrite(QList<MailMessage> messages);
    static QCoro::Task<void> runCacheSaveTimer(QPointer<MailState> store, TaskHandle task, Clock::Duration delay);
    // On the main thread once a write of the message cache has ended: its failure's sentence, or
    // nothing; held back when the journal it waited for could not be written. A failure is shown,
    // and after either the cache is written again until it is on disk.
    void cacheWriteEnded(const std::optional<QString> &failure, bool heldBack);
    static QCoro::Task<void> runCacheSaveRetry(QPointer<MailState> store);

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
    // Tests: runs on the worker each time a warm-up of the thread index starts its build, before it
    // reads the array, so a test can hold a build while messages change.
    void setThreadWarmBuildHook(std::function<void()> hook) { m_threadWarmBuildHook = std::move(hook); }
    const QHash<QString, MailSearchDocument> &searchCorpus() const { return m_searchCorpus; }
    bool searchCorpusReady() const { return m_searchCorpusReady; }
    qint64 searchCorpusGeneration() const { return m_searchCorpusGeneration; }

    // The cached message list and cluster snapshots, with the keys they were made under. The
    // list computation fills them; the change hook patches them in place.
    const MessageRows &filteredCache() const { return m_filteredCache; }
    const std::optional<QString> &filteredCacheKey() const { return m_filteredCacheKey; }
    void storeFilteredCache(QList<MailMessage> rows, QString key);
    void storeFilteredCache(MessageRows rows, QString key);
    const QList<InboxClusterSnapshot> &inboxClusterCache() const { return m_inboxClusterCache; }
    void storeInboxClusterCache(QList<InboxClusterSnapshot> snapshots, QString key);

    // Shows the unread count on the launcher entry when showDockBadge is on, no badge otherwise.
    void updateDockBadge();

    // --- Message list, search and conversations ----------------------------------------------

    // The rows of the message list in display order, for the selected folder, sub-bucket or
    // special view, searched with searchQuery. Computed again only when listFilterKey() moved.
    const MessageRows &filteredMessages();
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

protected:
    MessageRows computeFilteredMessages();
    // The messages of `messages` that match the search text, in their order.
    QList<MailMessage> applySearch(const QList<MailMessage> &messages);
    bool messageMatchesSearch(const MailMessage &message);
    bool matchesSearch(const MailSearchMatcher &matcher, const MailMessage &message) const;
    // The message's document of the search corpus; none while the corpus is not ready or when
    // the message came after its build.
    const MailSearchDocument *searchDocument(const MailMessage &message) const;
    void prefetchSearchDocument(qsizetype position) const;
    // The active predicate with its texts folded, made once per search text.
    const MailSearchMatcher &activeSearchMatcher();

public:
    // --- Start-up ----------------------------------------------------------------------------

    // Fills the store from the saved files and starts its loops; once per process (a second call
    // returns at once). Never fails: unreadable files are named in protectedFileError.
    bool bootstrapStarted() const { return m_bootstrapStarted; }
    // From the start of start-up until its read of the accounts and the cached mail is in: until
    // then an empty account list or an empty folder says nothing yet, and views show neither the
    // first-run screens nor an empty folder's state. False for a store that never starts up.
    bool awaitingSavedMail() const { return m_awaitingSavedMail; }
    // Start-up's own; announced as a status change.
    void setAwaitingSavedMail(bool awaiting);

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
    // Shows the note for 1.8 seconds; a newer note replaces it and restarts the wait.
    void flashMenuBarNote(const QString &note);

    // Does nothing unless demo mode is on; mail of real accounts is never dropped.
    void disableDemoMode();
    bool usingDemoAccounts() const { return m_usingDemo; }
    // The demo accounts in demo mode, the real ones otherwise.
    const QList<MailAccount> &displayAccounts() const;

    using AttachmentRef = ::tavix::AttachmentRef;
    QList<AttachmentRef> allAttachments() const;

protected:
    void commitBucketCategories(QList<BucketCategory> categories);
    void unfileMessages(const QSet<QUuid> &subIds);
    void persistPeople();
    static QCoro::Task<void> clearMenuBarNoteLater(QPointer<MailState> store, TaskHandle task);

    // One writer, so the saves reach the file in the order they were asked for.
    PeopleSaveQueue m_peopleSaveQueue;

public:
    // The add-contact sheet's suggestions: correspondents not yet saved as contacts.
    QList<PersonSuggestion> contactSuggestions(const QString &matching, qsizetype limit);
    // A compose address field's suggestions for the typed text, over the draft's To, Cc and Bcc,
    // the people, the cached mail and the recent recipients; never an own address (the demo
    // accounts' in demo mode) nor one in `excluding`.
    QList<PersonSuggestion> composeAddressSuggestions(const QString &typed, const QSet<QString> &excluding,
                                                      qsizetype limit);
    // A committed entry as its chip shows it, named from the draft, the people or the cached mail.
    QString composeDisplayEntry(const QString &entry);
    // The people's and the cached mail's suggestion candidates as last gathered. A small mailbox
    // is gathered again here once either changed; a large one on a worker, so a key press only
    // ranks: until that lands the pool is the one before the change (composeAddressPoolLanded).
    const ComposeAddressSuggestions::Pool &composeAddressPool();
    // Keeps the pool gathered from now on: starts a gathering for the mail and people as they are,
    // and another after each change of either. An open compose address field asks for this.
    void warmComposeAddressPool();
    // Mailboxes with up to this many messages and people together are gathered in place.
    static constexpr qsizetype composeAddressInlineLimit = 1000;
    using ComposeAddressGatherer = std::function<ComposeAddressSuggestions::Pool(const QList<MailPerson> &,
                                                                                 const QList<MailMessage> &)>;
    // Tests only: the gathering a worker runs, in place of the real one.
    void setComposeAddressGathererForTests(ComposeAddressGatherer gatherer)
    {
        m_composeAddressGatherer = std::move(gatherer);
    }

protected:
    // The parse of each To and Cc text met, so suggestions do not parse the mailbox again.
    QHash<QString, QList<MessageRowText::AddressEntry>> m_toAddressCache;
    ContactSuggestions::AddressParser rememberingAddressParser();

public:
    // The calendar wake and due times are reckoned and shown in: the user's, unless a test set one.
    Calendar userCalendar() const;
    void setUserCalendar(std::optional<Calendar> calendar);

protected:
    std::optional<Calendar> m_userCalendar;

public:
    // --- Merge writes and the cache trim ------------------------------------------------------

    // The merge written into messages as a change of the touched positions only; false, with
    // nothing changed, where only a whole new list gives the merge's result.
    bool applyScopedInPlace(MailMerge::ScopedFetch &fetch, const std::optional<Date> &historyFloor,
                            const QList<MailMessage> &historyCandidates,
                            const QMap<MailFolder, ServerUIDWindow> &uidWindows);
    void writeMergePlan(MailMerge::ScopedPlan plan);
    // Moves with every change of the message array: a plan made from a copy of it holds only
    // while the version is the one the copy was lent at.
    qint64 messagesVersion() const { return m_messagesVersion; }
    // The array lent to a job that plans on a worker; any change of messages takes it back.
    std::shared_ptr<MessagesLease> lendMessagesForPlanning() { return lendMessages(m_messages); }
    // The array a merge planned on a worker built from the array lent at `version`, with the
    // plan's layout (MailMerge::ScopedPlan, where an entry < 0 is a message the merge wrote): it
    // replaces the array whole, so nothing is copied or moved here even while a job shares the
    // array, and the change hook hears what the layout says. False, with nothing changed, when
    // messages changed since.
    bool writePlannedMerge(QList<MailMessage> merged, std::vector<qsizetype> layout, qint64 version);
    // What the trim keeps beyond the newest 500 per account.
    QSet<QString> pinnedMessageIds();
    QSet<QString> olderMailPinnedIds() const;

protected:

    // Counts held moves noted and fetches started, so a fetch knows which holds it can judge.
    quint64 m_syncSequence = 0;

public:
    // Raises the application after the browser sign-in; the application installs how.
    void bringAppToForeground();
    static void setForegroundActivator(std::function<void()> activate);

public:
    // --- Selection, navigation and inbox clusters ----------------------------------------------

    // Navigation: each sets the view it names and clears the open message, the expanded cluster
    // message and the multi-selection (and, for a folder or special view, the sub-bucket and the
    // selected person).
    void selectAccount(std::optional<QUuid> accountId);
    void selectFolder(MailFolder folder);
    void selectBucketSub(std::optional<QUuid> subId);
    void showSnoozed();
    void showFollowUps();
    void showAllMail();
    void showFocused();

    // Opens a message: it is marked read one main-thread turn later, and its body loads then if it
    // is still the open one. Nil only closes the open message and refreshes the badge.
    void selectMessage(std::optional<QString> messageId);
    // A click on a list row, with the caller's click count and keys.
    void handleMessageClick(const QString &messageId, int clickCount, MessageSelection::ClickModifiers modifiers);
    void toggleMultiSelection(const QString &messageId);
    void extendSelection(const QString &clickedId);
    // Drafts open in compose; anything else asks the shell for a message window.
    void openMessageInOwnWindow(const QString &messageId);
    void markDeliberateOpen(const QString &messageId);
    void selectNextMessage();
    void selectPreviousMessage();
    void clearMultiSelection();

    std::optional<MailMessage> selectedMessage() const;
    // In the order of messages(), not of the list.
    QList<MailMessage> multiSelectedMessages() const;
    QStringList selectionTargetIds() const;
    bool isAllInboxes() const { return !m_selectedAccountId.has_value(); }
    bool isBucketView() const { return m_selectedBucketSubId.has_value(); }
    bool showsAllMailFolder() const;
    QString listHeaderTitle() const;
    QString listHeaderIcon() const;
    std::optional<QString> bucketSubName(const QUuid &subId) const;
    std::optional<BucketCategory> bucketCategory(const QUuid &containingSubId) const;

    void moveSidebarSection(SidebarSection moved, SidebarSection above);
    void toggleTitleOnlyList();

    // One snapshot per shown account: its inbox, searched, newest first. Rebuilt only when the
    // epoch, the query or the shown accounts moved; patched in place by the change hook otherwise.
    const QList<InboxClusterSnapshot> &inboxClusters();
    QString inboxClusterKey() const;
    const QString &inboxClusterCacheKey() const { return m_inboxClusterCacheKey; }
    void enterClusterView();
    // The layout switch: cluster enters the cluster view, standard leaves it and closes its sidebar.
    void chooseLayoutMode(AppLayoutMode mode);
    void toggleLayoutMode();
    // Expands the message in its column, or collapses it when it is the expanded one.
    void toggleClusterMessage(const QString &messageId);
    void openClusterMessage(const QString &messageId);

protected:
    MessageSelection::RowId filteredRowId();
    void leaveMessageViews();
    void scheduleClusterOpenWork(const QString &messageId);
    static QCoro::Task<void> runOpenWork(QPointer<MailState> store, QString messageId);
    static QCoro::Task<void> runClusterOpenWork(QPointer<MailState> store, QString messageId);
    // The message list's share of the change hook's in-place patch.
    bool patchListAfterWholeWrite(const QList<MailMessage> &before);
    void patchOwnedListRows(const MessagesChange &change);
    void dropPositionedList();
    // Moves only when the thread structure changes, so a change that keeps every conversation
    // (a VIP edit) leaves the thread-index warm-up running.
    qint64 m_threadShapeGeneration = 0;

public:
    // --- Window ---
    void openAppSettings();
    void openAccountSettings(const QUuid &accountId);
    // Shows the digest sheet; the store starts a digest when there is none yet.
    virtual void openDigest();
    virtual void unsubscribe(const MailMessage &message);
    virtual void openInTarnBot(const MailMessage &message, std::optional<QString> selectedText);
    virtual void beginTarnBotDispatch(const MailMessage &message, std::optional<QString> selectedText);
    void beginAddToCalendar(const MailMessage &message, std::optional<QString> selectedText);

public:
    // --- Message list ---
    void toggleListDensity();

public:
    // --- People and the message cache, refreshed by start-up and the engines -----------------

    // Recounts the contacts' messages and dates on a worker; the result lands a few turns later
    // (peopleRevisionChanged when something changed). A newer call supersedes an older one.
    void refreshPeopleFromMessages();
    // True from a refresh until its result has landed.
    bool refreshingPeople() const { return m_refreshingPeople; }
    void persistCachedMessages();
    // The same with the trim worked out ahead over the messages as they are now; when the pinned
    // ids changed since, the trim is worked out again here.
    void persistCachedMessages(MessageCachePolicy::TrimPlan plan);

    // --- Reading pane ---
    // Whether the attachment download of attachmentLoadMessageId() has ended, whatever it brought;
    // announced with statusChanged.
    bool attachmentLoadEnded() const { return m_attachmentLoadEnded; }
    // Defined by another engineer; stub until it lands.
    void printMessage(const MailMessage &message);

protected:
    bool m_attachmentLoadEnded = false;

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
    // A pool of compose address candidates gathered on a worker is now in place.
    void composeAddressPoolLanded();
    void inboxClusterEpochChanged();
    void clusterChromeRevisionChanged();
    void peopleRevisionChanged();
    void summaryRevisionChanged();
    void mindfulRevisionChanged();
    // A corpus build landed.
    void searchCorpusLanded();
    // A deferred thread index build landed.
    void threadIndexLanded();

protected:

    // Stores `value`; announces through `signal` when it differs. True when it differed.
    template <typename T>
    bool write(T &field, T value, void (MailState::*signal)());
    // Demo mode decides which accounts are shown, so a change of it is announced as one of the
    // accounts too: views that list accounts rebuild at once.
    void setUsingDemo(bool on);
    void bump(qint64 &counter, void (MailState::*signal)());
    Date currentTime() const { return m_now(); }

    // Change hook.
    void noteMessagesChanged(const MessagesChange &change);
    void rebuildIdIndex();
    void reindexAfter(const QList<MailMessage> &before);
    void reindexFrom(const std::vector<qsizetype> &previousPositions);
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
    static QCoro::Task<void> runCorpusBuild(QPointer<MailState> store, TaskHandle task,
                                            std::shared_ptr<MessagesLease> lease, qint64 generation, qint64 stamp);
    static QCoro::Task<void> runThreadWarm(QPointer<MailState> store, TaskHandle task,
                                           std::shared_ptr<MessagesLease> lease, qint64 generation);
    static QCoro::Task<void> runPeopleRefresh(QPointer<MailState> store, TaskHandle task,
                                              std::shared_ptr<MessagesLease> lease,
                                              std::shared_ptr<const PeopleMailIndex> index, qint64 mailVersion,
                                              QList<MailAccount> accounts, QList<MailPerson> people,
                                              qint64 generation);
    // The index of the messages' parties when it was made from the messages as they are now.
    const PeopleMailIndex *currentPeopleMailIndex() const;
    // The messages from or to the address, newest first, through the index when it is current.
    QList<MailMessage> messagesOfAddress(const QString &email) const;
    bool peopleMailChanged(const MessagesChange &change) const;
    void installPeopleMailIndex(std::shared_ptr<const PeopleMailIndex> index, qint64 version);
    void schedulePeopleMailIndexBuild();
    static QCoro::Task<void> runPeopleMailIndexBuild(QPointer<MailState> store, TaskHandle task,
                                                     std::shared_ptr<MessagesLease> lease,
                                                     std::shared_ptr<const PeopleMailIndex> previous,
                                                     qint64 generation, qint64 version);

    // Background jobs borrow the message array through leases, which a change of messages takes
    // back rather than copy the array; true when a pending cache write was among them.
    std::shared_ptr<MessagesLease> lendMessages(const QList<MailMessage> &messages);
    void writeCacheTrim(MessageCachePolicy::TrimPlan plan);
    bool takeBackLentMessages();
    // A cache write taken back saves the later state instead, at the end of the turn: by then the
    // change that took it back has its journal entry, which reaches the writer first.
    void requeueCacheWriteTakenBack(bool takenBack);
    static QCoro::Task<void> runRequeuedCacheWrite(QPointer<MailState> store);
    bool m_cacheWriteRequeued = false;
    QList<std::weak_ptr<MessagesLease>> m_messageLeases;
    std::weak_ptr<MessagesLease> m_cacheWriteLease;

    TimeSource m_now;
    bool m_bootstrapStarted = false;
    bool m_awaitingSavedMail = false;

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
    std::optional<QString> m_fileLoadProblems;
    QMap<SavedFile, QString> m_saveFailures;
    bool m_cacheSaveRetrying = false;
    bool m_cacheWriteHeldBack = false;
    qint64 m_listGeneration = 0;
    qint64 m_messagesVersion = 0;
    qint64 m_cacheFileHoldsVersion = -1; // the messages version the cache file is known to hold
    qint64 m_summaryRevision = 0;
    std::optional<QString> m_menuBarRefreshNote;
    qint64 m_mindfulRevision = 0;
    std::optional<QString> m_attachmentLoadMessageId;

    // Sync bookkeeping.
    QHash<QUuid, QMap<MailFolder, qint64>> m_olderMailDays;
    bool m_cacheWritesSuspended = false;
    QSet<QUuid> m_removedAccountIds;
    QSet<QString> m_serverSearchPinnedIds;
    qint64 m_fetchLimitPerFolder = 40;

    // Background jobs.
    std::optional<TaskHandle> m_cacheSaveTask;
    std::optional<TaskHandle> m_threadWarmTask;
    bool m_threadWarmOnWorker = false; // a warm-up's build is running on a worker
    std::function<void()> m_threadWarmBuildHook;
    std::optional<TaskHandle> m_peopleRefreshTask;
    qint64 m_peopleRefreshGeneration = 0;
    bool m_refreshingPeople = false;
    // Who the cached messages are from and to, made by the people refresh and made again after
    // each change of the messages' senders, To, dates, accounts or places once there is one. It
    // answers only while its version is the messages' current one.
    std::shared_ptr<const PeopleMailIndex> m_peopleMailIndex;
    qint64 m_peopleMailVersion = 0;
    qint64 m_peopleMailIndexVersion = -1;
    std::optional<TaskHandle> m_peopleMailIndexTask;
    qint64 m_peopleMailIndexGeneration = 0;
    std::optional<TaskHandle> m_menuBarNoteTask;

    // The message cache's writes, one after another (the journal has its own writer).
    std::unique_ptr<SerialQueue> m_cacheSaveQueue;

    // Caches and indexes (plain).
    QList<InboxClusterSnapshot> m_inboxClusterCache;
    QString m_inboxClusterCacheKey;
    QHash<QString, QStringList> m_threadCache;
    std::optional<MailThreadIndex> m_threadIndex;
    MessageIdIndex m_idIndex;
    MailboxTally m_tally;
    // Handed in by setLoadedMessages for the write it makes, and taken by that write's reindex.
    std::optional<std::pair<MessageIdIndex, MailboxTally>> m_preparedIndexes;
    std::optional<QString> m_filteredCacheKey;
    MessageRows m_filteredCache;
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
    std::optional<MailSearchMatcher> m_parsedSearchMatcher;

    // Feature data.
    ComposeDraft m_composeDraft;
    bool m_openingKeptDraft = false;
    std::optional<QUuid> m_openKeptDraftId;
    std::optional<QString> m_autoArchiveCandidateId;
    QList<FollowUpItem> m_followUps;
    QList<MailRule> m_mailRules;
    QList<SavedSearch> m_savedSearches;
    QSet<QString> m_mutedThreads;
    QList<OutboxItem> m_outbox;
    bool m_savedListsLoaded = false;
    QSet<QString> m_unsubscribedSenders;
    QSet<QString> m_unsubscribePending;
    std::optional<QString> m_digestText;
    bool m_digestLoading = false;
    std::optional<Date> m_digestGeneratedAt;
    std::optional<QString> m_digestError;
    QHash<QString, QUuid> m_bucketSuggestions;
    QHash<QString, QStringList> m_quickReplySuggestions;
    QSet<QString> m_quickReplyLoading;

public:
    // --- Older mail and server search ---
    // Per account and folder, the days of older mail loaded; lasts until the application quits.
    const QHash<QUuid, QMap<MailFolder, qint64>> &olderMailDays() const { return m_olderMailDays; }

protected:
    // --- List speed ---
    // The list key's inputs when its text was last built, and that text.
    mutable ListFilterKeyInputs m_listKeyInputs;
    mutable std::optional<QString> m_listKeyText;
    // Contact candidates of the cached mail, kept while the mail, the people and the own addresses
    // they were gathered from stay the same.
    QList<ContactSuggestions::Candidate> m_contactCandidates;
    std::optional<qint64> m_contactCandidatesGeneration;
    QList<MailPerson> m_contactCandidatesPeople;
    QSet<QString> m_contactCandidatesOwnEmails;
    // The compose address pool and what it was gathered from: the list generation and the
    // people's version. Each gathering is numbered as it starts; a pool only ever replaces one
    // of a lower number, so a worker that finishes late never puts older mail back.
    struct ComposeAddressSource {
        qint64 listGeneration = -1;
        qint64 peopleVersion = -1;
        friend bool operator==(const ComposeAddressSource &, const ComposeAddressSource &) = default;
    };
    ComposeAddressSource composeAddressSourceNow() const { return {m_listGeneration, m_peopleVersion}; }
    void scheduleComposeAddressPool();
    // False when a pool of a later gathering is in place already.
    bool installComposeAddressPool(qint64 number, ComposeAddressSource source,
                                   ComposeAddressSuggestions::Pool pool);
    static QCoro::Task<void> runComposeAddressGather(QPointer<MailState> store, std::shared_ptr<MessagesLease> lease,
                                                     QList<MailPerson> people, ComposeAddressSource source,
                                                     qint64 number, ComposeAddressGatherer gatherer);
    ComposeAddressSuggestions::Pool m_composeAddressPool;
    ComposeAddressSource m_composeAddressPoolSource;
    qint64 m_composeAddressPoolNumber = 0;
    qint64 m_composeAddressGatherings = 0;
    std::optional<ComposeAddressSource> m_composeAddressGathering; // the source of the worker under way
    bool m_composeAddressPoolWanted = false;
    ComposeAddressGatherer m_composeAddressGatherer;
    qint64 m_peopleVersion = 0;
    // The corpus again in the order of the array it was built from, with that array's ids.
    QList<QString> m_searchCorpusIds;
    QList<MailSearchDocument> m_searchCorpusByPosition;

public:
    // --- What the features engine reaches of the state -----------------------------------------
    // A VIP edit reorders the menu bar's list, which redraws on this counter.
    void bumpMenuBarRevision() { bump(m_menuBarRevision, &MailState::menuBarRevisionChanged); }

public:
    // --- Ask inbox, subscriptions and the review: reads of the cached mail ---
    // The messages a question is answered from, best first, at most `limit` (keyword ranking over
    // every cached message; see AskInboxRetrieval).
    QList<MailMessage> rankMessagesForQuestion(const QString &question, qsizetype limit) const;
    // The inbox newsletter senders that offer unsubscribing, by count; made once per change of
    // the messages and kept until the next.
    const QList<SubscriptionSender> &subscriptionSenders();
    // Senders with at least `minimumCount` messages of any folder, by total; from the same pass.
    QList<SenderStat> senderStats(qint64 minimumCount);
    // The review's slice: inbox mail of the last `hours` not snoozed, most important first.
    QList<MailMessage> recentInboxForGrok(double hours, qsizetype limit) const;
    // The word index a question is ranked with, when it was made from the messages as they are
    // now; null otherwise. The first call starts a build on a worker, and from then on the index
    // is made again after each change of the searchable texts.
    std::shared_ptr<const AskInboxRetrieval::Index> askInboxIndex();

protected:
    void scheduleAskInboxIndexBuild();
    static QCoro::Task<void> runAskInboxIndexBuild(QPointer<MailState> store, TaskHandle task,
                                                   std::shared_ptr<MessagesLease> lease, qint64 generation,
                                                   qint64 stamp);
    std::shared_ptr<const AskInboxRetrieval::Index> m_askInboxIndex;
    bool m_askInboxIndexWanted = false;
    std::optional<TaskHandle> m_askInboxIndexTask;
    qint64 m_askInboxIndexGeneration = 0;
    // The version of the searchable texts the index was made from, and the one being made.
    qint64 m_askInboxIndexStamp = -1;
    qint64 m_askInboxIndexBuildingStamp = -1;
    std::optional<SubscriptionData::Result> m_subscriptionData;
    qint64 m_subscriptionDataGeneration = -1;

public:
    // --- For the MCP bridge ---
    // A client's search takes the window's own road, the same search corpus, so that its answers
    // are the ones the user would get.
    const MailSearchDocument *cachedSearchDocument(const MailMessage &message) const { return searchDocument(message); }
    bool matchesSearchWith(const MailSearchMatcher &matcher, const MailMessage &message) const
    {
        return matchesSearch(matcher, message);
    }

    // --- Written by the sync engine ------------------------------------------------------------
    // The observable fields a sync writes, and the few pieces of the state it reads besides.
    Date timeNow() const { return m_now(); }
    bool accountStillPresent(const QUuid &accountId) const;
    // The menu bar redraws either way.
    void setSyncing(bool syncing);
    void setOlderMailDays(QHash<QUuid, QMap<MailFolder, qint64>> days);
    void setLoadingMore(bool loading);
    void setOlderMailStatus(std::optional<QString> status);
    void setServerSearching(bool searching);
    void setServerSearchActive(bool active);
    void setServerSearchPinnedIds(QSet<QString> ids);
    void setAttachmentLoadMessageId(std::optional<QString> id);
    void setAttachmentLoadEnded(bool ended);

public:
    // --- For the action engine ---------------------------------------------------------------
    // The multi-selection, else the open message: what the action keys and snoozing work on.
    QSet<QString> actionTargetIds() const
    {
        if (!m_multiSelectedIds.isEmpty())
            return m_multiSelectedIds;
        if (m_selectedMessageId)
            return {*m_selectedMessageId};
        return {};
    }
    void bumpMindfulRevision() { bump(m_mindfulRevision, &MailState::mindfulRevisionChanged); }
    // The next tick of the clock that orders held moves against the fetches begun after them.
    quint64 nextSyncSequence() { return ++m_syncSequence; }
    // The tick of the latest fetch begun: a fetch begun at or before it may not see what changes now.
    quint64 syncSequence() const { return m_syncSequence; }

protected:
    // --- What the state asks of the engines ---------------------------------------------------
    // Work of an engine that a change of the state starts. The store above, which owns the
    // engines, fills these in; the state alone does nothing.

    // actions
    // Opening a message marks it read, one turn after the open.
    virtual void markMessageReadOnOpen(const QString &messageId);
    // The open message changed: the message kept for archiving on leaving it is archived now.
    virtual void flushAutoArchiveCandidate(const std::optional<QString> &excluding);
    // A shorter Trash retention purges at once.
    virtual void purgeExpiredTrash(Date now);
    // Before a cache write: the journal's waiting changes go to its writer, and the wait returned,
    // run on the cache's thread once it has copied the messages, lasts until the journal's writer
    // has tried to write every change handed over by then; it answers whether the file holds them.
    // When it does not (the write failed), the cache is not written either: it never shows a
    // change the journal lacks.
    virtual std::function<bool()> journalBeforeCacheWrite();
    // The messages a change waiting in the journal names.
    virtual QSet<QString> journalMessageIds() const;

    // features
    // The follow-ups view is about to show: reminders whose answer arrived leave it first.
    virtual void refreshFollowUps();

    // sync
    // The search text changed: the servers are searched once typing pauses.
    virtual void scheduleServerSearch(const QString &query);
    // The auto-sync interval changed: the loop starts again with it.
    virtual void startAutoSync();
    // A message was opened: its conversation's bodies and files load.
    virtual void scheduleAttachmentLoad(const QString &messageId);

public:
    // A mailbox action took the message away: its download and the walk started for it stop.
    virtual void cancelBodyWork(const QString &messageId);
    // The journal gave up changes of the account: its next fetch reads every flag again.
    virtual void forgetFolderModSeqs(const QUuid &accountId);

protected:

    // sending
    // Opening a message of Drafts on its own opens it in compose.
    virtual void openDraftInCompose(const MailMessage &message);
};

// In the header, since every file of the store writes fields through it.
template <typename T>
bool MailState::write(T &field, T value, void (MailState::*signal)())
{
    Q_ASSERT(thread() == QThread::currentThread());
    const bool changed = !(field == value);
    field = std::move(value);
    if (changed)
        (this->*signal)();
    return changed;
}

} // namespace tavix
