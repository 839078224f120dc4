/*
 * Holds the store's state and the setters that change it. Most setters go through write(), which
 * takes the field, the new value and the signal to send, and whose result tells some of them
 * whether to go on. Messages take their own route: each change is announced, described to
 * noteMessagesChanged, and coordinated with cache writes that may be borrowing the array.
 * Preference setters save the field after writing it. Some setters trigger further work that reads
 * the field just written, so the order inside them matters.
 */
#include "services/MailStore.h"
#include "services/MainThreadTurn.h"

#include "core/store/SettingsStore.h"
#include "platform/DockBadgeController.h"
#include "services/ReleaseOnWorker.h"
#include "services/UnsubscribedSenderStore.h"
#include "services/VIPStore.h"

#include <QThread>

namespace tavix {

namespace {

// A fresh new-message draft: compose starts from it.
ComposeDraft emptyDraft()
{
    ComposeDraft draft;
    // The random id is not null, yet it matches none of the accounts, so a lookup by it has to
    // cope with finding nothing.
    draft.accountId = QUuid::createUuid();
    return draft;
}

} // namespace

// Saved settings go straight into the members rather than through the setters, so construction
// sends no change signal and writes nothing back.
MailStore::MailStore(QObject *parent, TimeSource now)
    : QObject(parent),
      m_now(std::move(now)),
      m_vipSenders(VIPStore::all()),
      m_imap(std::make_unique<IMAPAccess>()),
      m_appearance(SettingsStore::loadAppearance()),
      m_listDensity(SettingsStore::loadListDensity()),
      m_titleOnlyList(SettingsStore::loadTitleOnlyList()),
      m_sidebarTextSize(SettingsStore::loadSidebarTextSize()),
      m_sidebarSectionOrder(loadSidebarSectionOrder()),
      m_layoutMode(SettingsStore::loadLayoutMode()),
      m_trashRetention(SettingsStore::loadTrashRetention()),
      m_menuBarEnabled(FeatureSettings::menuBarEnabled()),
      m_autoSyncMinutes(SettingsStore::loadAutoSyncMinutes()),
      m_showDockBadge(SettingsStore::loadShowDockBadge()),
      m_cacheSaveQueue(std::make_unique<SerialQueue>(QStringLiteral("com.hollowfen.mail.cache-save"))),
      m_composeDraft(emptyDraft()),
      m_unsubscribedSenders(UnsubscribedSenderStore::all())
{
    m_journalWriter = std::make_shared<JournalWriter>();
}

// Loops hold the store through a QPointer and end by themselves once it is gone; nothing is
// cancelled, drained or saved here.
MailStore::~MailStore()
{
    // A journal write waiting for the end of the turn still reaches the file: a store that goes
    // away (the program quits) right after a change must not lose it.
    if (m_journalWriteQueued)
        enqueueJournalWrite();
    // A cache write taken back by updateMessages is still owed here: its retry waits for a later
    // turn and would find the store gone.
    if (m_cacheWriteRequeued && !m_usingDemo && !m_cacheWritesSuspended)
        queueMessageCacheWrite(m_messages);
}

void MailStore::bump(qint64 &counter, void (MailStore::*signal)())
{
    // Raised before the signal, so a slot that reads the counter sees the new number: 4 becomes 5,
    // then the signal goes out. There is no comparison, so each call emits.
    ++counter;
    (this->*signal)();
}

// --- Mail data -------------------------------------------------------------------------------

void MailStore::setAccounts(QList<MailAccount> accounts)
{
    write(m_accounts, std::move(accounts), &MailStore::accountsChanged);
}

void MailStore::setMessages(QList<MailMessage> messages)
{
    // The array may only be changed on the thread the store lives in; the assertion checks this in
    // debug builds.
    Q_ASSERT(thread() == QThread::currentThread());
    MessagesChange change;
    // Has to be worked out before the exchange, after which m_messages already holds the new list.
    const bool equal = m_messages == messages;
    change.previousArray = std::exchange(m_messages, std::move(messages));
    if (!equal)
        Q_EMIT messagesChanged();
    // Called for an equal array too, unlike the signal. It must come before the release below,
    // which moves the previous array out of the record.
    noteMessagesChanged(change);
    // Letting go of a large array is a pass over every message; a worker takes it.
    if (change.previousArray->size() >= 1000)
        releaseOnWorker(std::move(*change.previousArray));
}

void MailStore::updateMessage(qsizetype position, const std::function<void(MailMessage &)> &change)
{
    updateMessages({position}, change);
}

// Changes messages in place and records their earlier state. Positions out of range are skipped:
// with 3 messages and positions 0 and 7, only 0 is recorded and changed. A position listed twice
// is recorded twice, the second time with the message as the first change left it.
void MailStore::updateMessages(const QList<qsizetype> &positions, const std::function<void(MailMessage &)> &change)
{
    Q_ASSERT(thread() == QThread::currentThread());
    // A job still copying the array gives it back, so the change below does not copy it again.
    const bool cacheWriteTakenBack = takeBackLentMessages();
    MessagesChange recorded;
    // Growing the list one by one would copy every recorded message again at each step.
    recorded.previousElements.reserve(positions.size());
    for (const qsizetype position : positions) {
        if (position < 0 || position >= m_messages.size())
            continue;
        // The copy is taken before change() runs, because the earlier state is what gets recorded.
        // Reading through as_const keeps this access from detaching the shared list.
        recorded.previousElements.append({position, std::as_const(m_messages)[position]});
        change(m_messages[position]);
    }
    // With no valid position nothing is announced. A change that leaves its message equal is
    // announced all the same, as nothing is compared here.
    if (!recorded.previousElements.isEmpty()) {
        Q_EMIT messagesChanged();
        noteMessagesChanged(recorded);
    }
    // Needed even when no position was valid: the write has been taken back by then and would
    // otherwise be lost.
    requeueCacheWriteTakenBack(cacheWriteTakenBack);
}

void MailStore::requeueCacheWriteTakenBack(bool takenBack)
{
    // Several updates in one turn share a single retry. The first sets the flag and starts the
    // coroutine; later ones return here, and the retry saves the array as it stands by then.
    if (!takenBack || m_cacheWriteRequeued)
        return;
    m_cacheWriteRequeued = true;
    runRequeuedCacheWrite(this);
}

// The store arrives as a QPointer kept in the coroutine frame, because it may be destroyed while
// this waits. No member may be touched after the wait until the pointer has been checked.
QCoro::Task<void> MailStore::runRequeuedCacheWrite(QPointer<MailStore> store)
{
    co_await nextTurn();
    if (!store || !store->m_cacheWriteRequeued)
        co_return;
    // Cleared before the saving conditions are tested, so a later update can start a new retry
    // even if this one saves nothing.
    store->m_cacheWriteRequeued = false;
    // The write taken back saves this later state instead, unless saving has stopped since.
    if (!store->m_usingDemo && !store->m_cacheWritesSuspended)
        store->queueMessageCacheWrite(store->m_messages);
}

void MailStore::setBucketCategories(QList<BucketCategory> categories)
{
    write(m_bucketCategories, std::move(categories), &MailStore::bucketCategoriesChanged);
}

void MailStore::setVipSenders(QSet<QString> senders)
{
    // An equal set stops here, which spares the recount and leaves the list generation alone.
    if (!write(m_vipSenders, std::move(senders), &MailStore::vipSendersChanged))
        return;
    recomputeMailboxCounts();
    // Comes after the recount, so listeners that rebuild the list on this signal find current
    // counts.
    bump(m_listGeneration, &MailStore::listGenerationChanged);
}

void MailStore::setPeople(QList<MailPerson> people)
{
    write(m_people, std::move(people), &MailStore::peopleChanged);
}

// --- Selection -------------------------------------------------------------------------------

void MailStore::setSelectedAccountId(std::optional<QUuid> id)
{
    // The selection setters share one signal, so a slot cannot tell which field moved and has to
    // read the ones it depends on.
    write(m_selectedAccountId, id, &MailStore::selectionChanged);
}

void MailStore::setSelectedFolder(MailFolder folder)
{
    write(m_selectedFolder, folder, &MailStore::selectionChanged);
}

void MailStore::setSelectedBucketSubId(std::optional<QUuid> id)
{
    write(m_selectedBucketSubId, id, &MailStore::selectionChanged);
}

void MailStore::setSelectedMessageId(std::optional<QString> id)
{
    write(m_selectedMessageId, std::move(id), &MailStore::selectionChanged);
    // Compared with the selection just written. With candidate "a", selecting "a" keeps it
    // waiting, while selecting "b" or clearing the selection hands it over for flushing. The check
    // does not depend on whether the write changed anything.
    if (m_autoArchiveCandidateId && m_autoArchiveCandidateId != m_selectedMessageId)
        flushAutoArchiveCandidate(m_selectedMessageId);
}

void MailStore::setSearchQuery(QString query)
{
    // Passes the field because query has been moved from. Setting an equal query starts no new
    // search.
    if (write(m_searchQuery, std::move(query), &MailStore::selectionChanged))
        scheduleServerSearch(m_searchQuery);
}

void MailStore::setClusterExpandedMessageId(std::optional<QString> id)
{
    write(m_clusterExpandedMessageId, std::move(id), &MailStore::selectionChanged);
}

void MailStore::setMultiSelectedIds(QSet<QString> ids)
{
    write(m_multiSelectedIds, std::move(ids), &MailStore::selectionChanged);
}

void MailStore::setSelectedPersonEmail(std::optional<QString> email)
{
    write(m_selectedPersonEmail, std::move(email), &MailStore::selectionChanged);
}

void MailStore::setSpecialView(std::optional<TavixSpecialView> view)
{
    write(m_specialView, view, &MailStore::selectionChanged);
}

// --- Windows, sheets and panes ---------------------------------------------------------------

void MailStore::setShowCompose(bool show)
{
    // Read before the write below replaces the old value. Only a step from false to true counts as
    // opening; showing a window that is already open resets nothing.
    const bool opening = show && !m_showCompose;
    write(m_showCompose, show, &MailStore::windowsChanged);
    if (!opening)
        return;
    setComposeSendCommitted(false);
    // A caller that opens a kept draft must set m_openingKeptDraft beforehand. Otherwise the id is
    // cleared, so that a new message is not tied to the draft opened last.
    if (!m_openingKeptDraft)
        setOpenKeptDraftId(std::nullopt);
}

void MailStore::setComposeSendCommitted(bool committed)
{
    write(m_composeSendCommitted, committed, &MailStore::windowsChanged);
}

void MailStore::setMessageWindowNonce(qint64 nonce)
{
    write(m_messageWindowNonce, nonce, &MailStore::windowsChanged);
}

void MailStore::setPendingMessageWindowId(std::optional<QString> id)
{
    write(m_pendingMessageWindowId, std::move(id), &MailStore::windowsChanged);
}

void MailStore::setShowAddAccount(bool show)
{
    write(m_showAddAccount, show, &MailStore::windowsChanged);
}

void MailStore::setShowAppSettings(bool show)
{
    write(m_showAppSettings, show, &MailStore::windowsChanged);
}

void MailStore::setAccountSettingsId(std::optional<QUuid> id)
{
    write(m_accountSettingsId, id, &MailStore::windowsChanged);
}

void MailStore::setClusterSidebarOpen(bool open)
{
    write(m_clusterSidebarOpen, open, &MailStore::windowsChanged);
}

void MailStore::setShowOutbox(bool show)
{
    write(m_showOutbox, show, &MailStore::windowsChanged);
}

void MailStore::setShowSubscriptions(bool show)
{
    write(m_showSubscriptions, show, &MailStore::windowsChanged);
}

void MailStore::setShowCommandPalette(bool show)
{
    write(m_showCommandPalette, show, &MailStore::windowsChanged);
}

void MailStore::setShowAttachmentHub(bool show)
{
    write(m_showAttachmentHub, show, &MailStore::windowsChanged);
}

void MailStore::setShowDigest(bool show)
{
    write(m_showDigest, show, &MailStore::windowsChanged);
}

// The two drafts have no equality: every write is announced.
void MailStore::setCalendarDraft(std::optional<CalendarEventDraft> draft)
{
    m_calendarDraft = std::move(draft);
    Q_EMIT windowsChanged();
}

void MailStore::setGrokDispatchDraft(std::optional<TarnBotDispatchDraft> draft)
{
    m_grokDispatchDraft = std::move(draft);
    Q_EMIT windowsChanged();
}

// --- Preferences: every write is saved, equal or not -----------------------------------------

void MailStore::setAppearance(AppAppearance appearance)
{
    write(m_appearance, appearance, &MailStore::preferencesChanged);
    SettingsStore::saveAppearance(m_appearance);
}

void MailStore::setListDensity(MessageListDensity density)
{
    write(m_listDensity, density, &MailStore::preferencesChanged);
    SettingsStore::saveListDensity(m_listDensity);
}

void MailStore::setTitleOnlyList(bool titleOnly)
{
    write(m_titleOnlyList, titleOnly, &MailStore::preferencesChanged);
    SettingsStore::saveTitleOnlyList(m_titleOnlyList);
}

void MailStore::setSidebarTextSize(SidebarTextSize size)
{
    write(m_sidebarTextSize, size, &MailStore::preferencesChanged);
    SettingsStore::saveSidebarTextSize(m_sidebarTextSize);
}

void MailStore::setSidebarSectionOrder(QList<SidebarSection> order)
{
    write(m_sidebarSectionOrder, std::move(order), &MailStore::preferencesChanged);
    // Saves from the member, since order has been moved from.
    saveSidebarSectionOrder(m_sidebarSectionOrder);
}

void MailStore::setLayoutMode(AppLayoutMode mode)
{
    write(m_layoutMode, mode, &MailStore::preferencesChanged);
    SettingsStore::saveLayoutMode(m_layoutMode);
    // The expanded message goes with the cluster layout; its own setter is used so that selection
    // listeners hear of it.
    if (m_layoutMode == AppLayoutMode::standard)
        setClusterExpandedMessageId(std::nullopt);
}

void MailStore::setTrashRetention(TrashRetentionPolicy policy)
{
    write(m_trashRetention, policy, &MailStore::preferencesChanged);
    SettingsStore::saveTrashRetention(m_trashRetention);
    // Placed after the write and the save, so the call already meets the new policy.
    purgeExpiredTrash(currentTime());
}

void MailStore::setMenuBarEnabled(bool enabled)
{
    write(m_menuBarEnabled, enabled, &MailStore::preferencesChanged);
    FeatureSettings::setMenuBarEnabled(m_menuBarEnabled);
}

void MailStore::setAutoSyncMinutes(qint64 minutes)
{
    // The setting is clamped; the field keeps what was written.
    write(m_autoSyncMinutes, minutes, &MailStore::preferencesChanged);
    SettingsStore::saveAutoSyncMinutes(m_autoSyncMinutes);
    // Skipped in demo mode and while there are no accounts, but otherwise made for an equal number
    // of minutes as well.
    if (!m_usingDemo && !m_accounts.isEmpty())
        startAutoSync();
}

void MailStore::setShowDockBadge(bool show)
{
    write(m_showDockBadge, show, &MailStore::preferencesChanged);
    SettingsStore::saveShowDockBadge(m_showDockBadge);
    // Has to follow the write, because updateDockBadge reads m_showDockBadge.
    updateDockBadge();
}

// --- Status ----------------------------------------------------------------------------------

void MailStore::setErrorMessage(std::optional<QString> message)
{
    write(m_errorMessage, std::move(message), &MailStore::statusChanged);
}

void MailStore::bumpSummaryRevision()
{
    bump(m_summaryRevision, &MailStore::summaryRevisionChanged);
}

void MailStore::setMenuBarRefreshNote(std::optional<QString> note)
{
    write(m_menuBarRefreshNote, std::move(note), &MailStore::statusChanged);
    // Grows even when the note is equal, so a refresh that ends with the same text is still
    // noticed.
    bump(m_menuBarRevision, &MailStore::menuBarRevisionChanged);
}

// --- Feature data ----------------------------------------------------------------------------

void MailStore::setComposeDraft(ComposeDraft draft)
{
    // Replaced without a comparison, so listeners run even if the same draft is set again.
    m_composeDraft = std::move(draft);
    Q_EMIT composeDraftChanged();
}

void MailStore::setOpeningKeptDraft(bool opening)
{
    write(m_openingKeptDraft, opening, &MailStore::featureDataChanged);
}

void MailStore::setOpenKeptDraftId(std::optional<QUuid> id)
{
    write(m_openKeptDraftId, id, &MailStore::featureDataChanged);
}

void MailStore::setAutoArchiveCandidateId(std::optional<QString> id)
{
    // Only remembers the candidate; setSelectedMessageId decides when it is flushed.
    write(m_autoArchiveCandidateId, std::move(id), &MailStore::featureDataChanged);
}

void MailStore::setFollowUps(QList<FollowUpItem> items)
{
    write(m_followUps, std::move(items), &MailStore::featureDataChanged);
}

void MailStore::setMailRules(QList<MailRule> rules)
{
    // Does not save the rules; addRule and removeRule call saveRules after this setter.
    write(m_mailRules, std::move(rules), &MailStore::featureDataChanged);
}

void MailStore::setSavedSearches(QList<SavedSearch> searches)
{
    write(m_savedSearches, std::move(searches), &MailStore::featureDataChanged);
}

void MailStore::setMutedThreads(QSet<QString> keys)
{
    write(m_mutedThreads, std::move(keys), &MailStore::featureDataChanged);
}

void MailStore::setOutbox(QList<OutboxItem> items)
{
    write(m_outbox, std::move(items), &MailStore::featureDataChanged);
}

void MailStore::setUnsubscribedSenders(QSet<QString> senders)
{
    // Changes the field alone; UnsubscribedSenderStore, which filled it at construction, is not
    // written here.
    write(m_unsubscribedSenders, std::move(senders), &MailStore::featureDataChanged);
}

void MailStore::setUnsubscribePending(QSet<QString> senders)
{
    write(m_unsubscribePending, std::move(senders), &MailStore::featureDataChanged);
}

void MailStore::setDigestText(std::optional<QString> text)
{
    write(m_digestText, std::move(text), &MailStore::featureDataChanged);
}

void MailStore::setDigestLoading(bool loading)
{
    write(m_digestLoading, loading, &MailStore::featureDataChanged);
}

void MailStore::setDigestGeneratedAt(std::optional<Date> at)
{
    write(m_digestGeneratedAt, at, &MailStore::featureDataChanged);
}

void MailStore::setDigestError(std::optional<QString> error)
{
    write(m_digestError, std::move(error), &MailStore::featureDataChanged);
}

void MailStore::setBucketSuggestions(QHash<QString, QUuid> suggestions)
{
    write(m_bucketSuggestions, std::move(suggestions), &MailStore::featureDataChanged);
}

void MailStore::setQuickReplySuggestions(QHash<QString, QStringList> suggestions)
{
    write(m_quickReplySuggestions, std::move(suggestions), &MailStore::featureDataChanged);
}

void MailStore::setQuickReplyLoading(QSet<QString> ids)
{
    write(m_quickReplyLoading, std::move(ids), &MailStore::featureDataChanged);
}

// --- Derived ---------------------------------------------------------------------------------

bool MailStore::showsClusterInbox() const
{
    // In cluster layout this is still false for any folder other than the inbox.
    return m_layoutMode == AppLayoutMode::cluster && m_selectedFolder == MailFolder::inbox;
}

bool MailStore::needsOnboarding() const
{
    // Demo mode counts as set up, so it gives false there even without accounts.
    return m_accounts.isEmpty() && !m_usingDemo;
}

void MailStore::updateDockBadge()
{
    // Zero is passed on when the badge is off, instead of skipping the call, so a number sent
    // earlier is replaced: with 12 unread and the badge switched off, the controller receives 0.
    DockBadgeController::update(m_showDockBadge ? unreadCount() : 0);
}

} // namespace tavix
