/*
 * Starts the mail state from saved settings, then changes it through setters that store a value,
 * announce it and run any follow-up work. Writes of the message array take a longer road: they
 * record what was there before, emit messagesChanged and hand the record to noteMessagesChanged.
 * In-place edits first take the array back from background jobs, and a cache write lost that way
 * is queued again a turn later. Sentences about unreadable files and failed writes are stored
 * apart and composed into one text at the head of the error banner. Sign-in is a coroutine, so it
 * looks again at the store and the account after its wait.
 */
#include "services/state/MailState.h"

#include "core/model/MailCredentials.h"
#include "core/oauth/OAuthTokens.h"
#include "core/store/AccountStore.h"
#include "core/store/FollowUpStore.h"
#include "core/store/MuteThreadStore.h"
#include "core/store/RuleStore.h"
#include "core/store/SavedSearchStore.h"
#include "core/store/SettingsStore.h"
#include "core/store/UnsubscribedSenderStore.h"
#include "core/store/VIPStore.h"
#include "platform/DockBadgeController.h"
#include "services/base/MainThreadTurn.h"
#include "services/base/OwnerGuard.h"
#include "services/base/ReleaseOnWorker.h"

#include <QThread>

namespace tavix {

namespace {

// Load problems come first, then the failures in the key order of the map: folder, journal,
// messageCache. A load problem "A" with failures "C" for messageCache and "B" for journal gives
// "A\nB\nC". With nothing to report the result is nullopt, not an empty string, so callers can
// test the optional itself.
std::optional<QString> composedFileProblems(const std::optional<QString> &loadProblems,
                                            const QMap<MailState::SavedFile, QString> &saveFailures)
{
    QStringList lines;
    if (loadProblems)
        lines.append(*loadProblems);
    lines.append(saveFailures.values());
    return lines.isEmpty() ? std::nullopt : std::optional(lines.join(u'\n'));
}

// One function for the whole process, shared by every store. Being a local static it is built on
// first use, so the application can install it before any MailState exists.
std::function<void()> &foregroundActivator()
{
    static std::function<void()> activate;
    return activate;
}


// A fresh new-message draft: compose starts from it.
ComposeDraft emptyDraft()
{
    ComposeDraft draft;
    // A new random id matches no existing account, so an unassigned draft is not mistaken for one
    // that belongs to an account.
    draft.accountId = QUuid::createUuid();
    return draft;
}

} // namespace

// The loaded values go straight into the members, so construction emits no change signal and saves
// nothing back. The order here follows the declarations in the class, which is the order C++
// initialises them in.
MailState::MailState(QObject *parent, TimeSource now)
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
    // The list generation is half of what identifies an address pool's source. The other half, the
    // people's version, does not move this signal, so setPeople asks for the pool itself.
    connect(this, &MailState::listGenerationChanged, this, &MailState::scheduleComposeAddressPool);
}

// Loops hold the store through a QPointer and end by themselves once it is gone; nothing is
// cancelled, drained or saved here.
MailState::~MailState()
{
    // A cache write taken back by updateMessages waits one turn in runRequeuedCacheWrite, which
    // ends without writing once the store is gone. A write still waiting at this point is
    // therefore queued here, under the same two conditions as there.
    if (m_cacheWriteRequeued && !m_usingDemo && !m_cacheWritesSuspended)
        queueMessageCacheWrite(m_messages);
}

// The counter moves before the signal, so a slot that reads it gets the new value.
void MailState::bump(qint64 &counter, void (MailState::*signal)())
{
    ++counter;
    (this->*signal)();
}

// --- Mail data -------------------------------------------------------------------------------

void MailState::setAccounts(QList<MailAccount> accounts)
{
    write(m_accounts, std::move(accounts), &MailState::accountsChanged);
}

void MailState::setMessages(QList<MailMessage> messages)
{
    Q_ASSERT(thread() == QThread::currentThread());
    // Slots connected directly to messagesChanged run before the hook below, so they see the new
    // array while the id index and the counts may still describe the old one.
    MessagesChange change;
    // Compared before the exchange, which moves `messages` away. The result decides about the
    // signal alone; the hook runs for an equal array too.
    const bool equal = m_messages == messages;
    // The old array is moved into the record, so the hook can compare before and after without a
    // copy of the mailbox.
    change.previousArray = std::exchange(m_messages, std::move(messages));
    if (!equal)
        Q_EMIT messagesChanged();
    noteMessagesChanged(change);
    // Letting go of a large array is a pass over every message; a worker takes it.
    if (change.previousArray->size() >= 1000)
        releaseOnWorker(std::move(*change.previousArray));
}

void MailState::setLoadedMessages(QList<MailMessage> messages, MessageIdIndex index, MailboxTally tally)
{
    // The prepared index and tally travel through a member because setMessages and the hook have
    // no parameter for them. They must have been made from this same array, or ids would lead to
    // wrong positions.
    m_preparedIndexes.emplace(std::move(index), std::move(tally));
    setMessages(std::move(messages));
    // Cleared even if the write did not use them, so that a later write of another array cannot
    // pick them up.
    m_preparedIndexes.reset();
}

// A position out of range, such as the -1 that messagePosition gives for an unknown id, changes
// and announces nothing.
void MailState::updateMessage(qsizetype position, const std::function<void(MailMessage &)> &change)
{
    updateMessages({position}, change);
}

// `change` receives a reference into m_messages, so it must not add, remove or replace messages
// itself. Nothing compares the values afterwards: a valid position is announced even if the
// callback left its message as it was.
void MailState::updateMessages(const QList<qsizetype> &positions, const std::function<void(MailMessage &)> &change)
{
    Q_ASSERT(thread() == QThread::currentThread());
    // A job still copying the array gives it back, so the change below does not copy it again.
    const bool cacheWriteTakenBack = takeBackLentMessages();
    MessagesChange recorded;
    // Growing the list one by one would copy every recorded message again at each step.
    recorded.previousElements.reserve(positions.size());
    // In a list of 5 messages the positions {2, -1, 9} change and record message 2 alone. A
    // position given twice is changed twice, and its second record holds the value left by the
    // first change.
    for (const qsizetype position : positions) {
        if (position < 0 || position >= m_messages.size())
            continue;
        // The old value has to be recorded before the callback runs. Reading through as_const
        // keeps the access from detaching a shared list.
        recorded.previousElements.append({position, std::as_const(m_messages)[position]});
        change(m_messages[position]);
    }
    // With no valid position there is neither a signal nor a hook run, so the messages count as
    // unchanged.
    if (!recorded.previousElements.isEmpty()) {
        Q_EMIT messagesChanged();
        noteMessagesChanged(recorded);
    }
    // Runs even when no position was valid, because the pending write was already taken back above
    // and would otherwise be lost.
    requeueCacheWriteTakenBack(cacheWriteTakenBack);
}

void MailState::requeueCacheWriteTakenBack(bool takenBack)
{
    // Several changes in one turn share a single new write: the first raises the flag and starts
    // the wait, and the later ones find it raised and return.
    if (!takenBack || m_cacheWriteRequeued)
        return;
    // Raised before the coroutine starts, since the coroutine ends without writing when it finds
    // the flag down.
    m_cacheWriteRequeued = true;
    runRequeuedCacheWrite(this);
}

QCoro::Task<void> MailState::runRequeuedCacheWrite(QPointer<MailState> store)
{
    // The store may be destroyed during this turn, so it is reached through the QPointer and
    // tested again afterwards.
    co_await nextTurn();
    if (!store || !store->m_cacheWriteRequeued)
        co_return;
    // Lowered before the write is queued, so a change that takes this new write back can ask for
    // another.
    store->m_cacheWriteRequeued = false;
    // The write taken back saves this later state instead, unless saving has stopped since.
    if (!store->m_usingDemo && !store->m_cacheWritesSuspended)
        store->queueMessageCacheWrite(store->m_messages);
}

void MailState::setBucketCategories(QList<BucketCategory> categories)
{
    write(m_bucketCategories, std::move(categories), &MailState::bucketCategoriesChanged);
}

void MailState::setVipSenders(QSet<QString> senders)
{
    // An equal set returns here, sparing the recount and the redraw of the list.
    if (!write(m_vipSenders, std::move(senders), &MailState::vipSendersChanged))
        return;
    // The messages themselves did not change, so the change hook does not run and the recount is
    // asked for directly. It comes before the bump so that listGenerationChanged slots read the
    // new counts.
    recomputeMailboxCounts();
    bump(m_listGeneration, &MailState::listGenerationChanged);
}

void MailState::setPeople(QList<MailPerson> people)
{
    if (write(m_people, std::move(people), &MailState::peopleChanged)) {
        // The version must move before the pool is scheduled, because composeAddressSourceNow()
        // uses it to tell the new people from the old.
        ++m_peopleVersion;
        scheduleComposeAddressPool();
    }
}

// --- Selection -------------------------------------------------------------------------------

void MailState::setSelectedAccountId(std::optional<QUuid> id)
{
    write(m_selectedAccountId, id, &MailState::selectionChanged);
}

void MailState::setSelectedFolder(MailFolder folder)
{
    write(m_selectedFolder, folder, &MailState::selectionChanged);
}

void MailState::setSelectedBucketSubId(std::optional<QUuid> id)
{
    write(m_selectedBucketSubId, id, &MailState::selectionChanged);
}

void MailState::setSelectedMessageId(std::optional<QString> id)
{
    write(m_selectedMessageId, std::move(id), &MailState::selectionChanged);
    // Tested against the selection just stored. With candidate "a", selecting "b" or nothing hands
    // "a" over for archiving, while selecting "a" again leaves it waiting.
    if (m_autoArchiveCandidateId && m_autoArchiveCandidateId != m_selectedMessageId)
        flushAutoArchiveCandidate(m_selectedMessageId);
}

void MailState::setSearchQuery(QString query)
{
    // `query` has been moved from by the write, so the field is passed on to the search.
    if (write(m_searchQuery, std::move(query), &MailState::selectionChanged))
        scheduleServerSearch(m_searchQuery);
}

void MailState::setClusterExpandedMessageId(std::optional<QString> id)
{
    write(m_clusterExpandedMessageId, std::move(id), &MailState::selectionChanged);
}

void MailState::setMultiSelectedIds(QSet<QString> ids)
{
    write(m_multiSelectedIds, std::move(ids), &MailState::selectionChanged);
}

void MailState::setSelectedPersonEmail(std::optional<QString> email)
{
    write(m_selectedPersonEmail, std::move(email), &MailState::selectionChanged);
}

void MailState::setSpecialView(std::optional<TavixSpecialView> view)
{
    write(m_specialView, view, &MailState::selectionChanged);
}

// --- Windows, sheets and panes ---------------------------------------------------------------

void MailState::setShowCompose(bool show)
{
    // Worked out before the write, which overwrites the old value it depends on.
    const bool opening = show && !m_showCompose;
    write(m_showCompose, show, &MailState::windowsChanged);
    // Closing the window, or showing it while it is already open, leaves the send flag and the
    // kept draft's id alone.
    if (!opening)
        return;
    setComposeSendCommitted(false);
    // Whoever reopens a kept draft must call setOpeningKeptDraft(true) before showing compose;
    // otherwise the draft's id is cleared here and the window counts as a new message.
    if (!m_openingKeptDraft)
        setOpenKeptDraftId(std::nullopt);
}

void MailState::setComposeSendCommitted(bool committed)
{
    write(m_composeSendCommitted, committed, &MailState::windowsChanged);
}

// An equal number is not announced, so a caller that wants another announcement has to pass a
// different one.
void MailState::setMessageWindowNonce(qint64 nonce)
{
    write(m_messageWindowNonce, nonce, &MailState::windowsChanged);
}

void MailState::setPendingMessageWindowId(std::optional<QString> id)
{
    write(m_pendingMessageWindowId, std::move(id), &MailState::windowsChanged);
}

void MailState::setShowAddAccount(bool show)
{
    write(m_showAddAccount, show, &MailState::windowsChanged);
}

void MailState::setShowAppSettings(bool show)
{
    write(m_showAppSettings, show, &MailState::windowsChanged);
}

void MailState::setAccountSettingsId(std::optional<QUuid> id)
{
    write(m_accountSettingsId, id, &MailState::windowsChanged);
}

void MailState::setClusterSidebarOpen(bool open)
{
    write(m_clusterSidebarOpen, open, &MailState::windowsChanged);
}

void MailState::setShowOutbox(bool show)
{
    write(m_showOutbox, show, &MailState::windowsChanged);
}

void MailState::setShowSubscriptions(bool show)
{
    write(m_showSubscriptions, show, &MailState::windowsChanged);
}

void MailState::setShowCommandPalette(bool show)
{
    write(m_showCommandPalette, show, &MailState::windowsChanged);
}

void MailState::setShowAttachmentHub(bool show)
{
    write(m_showAttachmentHub, show, &MailState::windowsChanged);
}

void MailState::setShowDigest(bool show)
{
    write(m_showDigest, show, &MailState::windowsChanged);
}

// The two drafts have no equality: every write is announced.
void MailState::setCalendarDraft(std::optional<CalendarEventDraft> draft)
{
    m_calendarDraft = std::move(draft);
    Q_EMIT windowsChanged();
}

void MailState::setGrokDispatchDraft(std::optional<TarnBotDispatchDraft> draft)
{
    m_grokDispatchDraft = std::move(draft);
    Q_EMIT windowsChanged();
}

// --- Preferences: every write is saved, equal or not -----------------------------------------

void MailState::setAppearance(AppAppearance appearance)
{
    write(m_appearance, appearance, &MailState::preferencesChanged);
    SettingsStore::saveAppearance(m_appearance);
}

void MailState::setListDensity(MessageListDensity density)
{
    write(m_listDensity, density, &MailState::preferencesChanged);
    SettingsStore::saveListDensity(m_listDensity);
}

void MailState::setTitleOnlyList(bool titleOnly)
{
    write(m_titleOnlyList, titleOnly, &MailState::preferencesChanged);
    SettingsStore::saveTitleOnlyList(m_titleOnlyList);
}

void MailState::setSidebarTextSize(SidebarTextSize size)
{
    write(m_sidebarTextSize, size, &MailState::preferencesChanged);
    SettingsStore::saveSidebarTextSize(m_sidebarTextSize);
}

void MailState::setSidebarSectionOrder(QList<SidebarSection> order)
{
    write(m_sidebarSectionOrder, std::move(order), &MailState::preferencesChanged);
    // `order` was moved from by the write, so the save reads the field.
    saveSidebarSectionOrder(m_sidebarSectionOrder);
}

void MailState::setLayoutMode(AppLayoutMode mode)
{
    write(m_layoutMode, mode, &MailState::preferencesChanged);
    SettingsStore::saveLayoutMode(m_layoutMode);
    // Leaving an expanded cluster message set would outlive the layout that shows it. This runs
    // even if the layout was standard already, and announces a selection change only if a message
    // was expanded.
    if (m_layoutMode == AppLayoutMode::standard)
        setClusterExpandedMessageId(std::nullopt);
}

void MailState::setTrashRetention(TrashRetentionPolicy policy)
{
    write(m_trashRetention, policy, &MailState::preferencesChanged);
    SettingsStore::saveTrashRetention(m_trashRetention);
    // The hook is given the time but not the policy, so the new policy has to be in the field by
    // now.
    purgeExpiredTrash(currentTime());
}

void MailState::setMenuBarEnabled(bool enabled)
{
    write(m_menuBarEnabled, enabled, &MailState::preferencesChanged);
    FeatureSettings::setMenuBarEnabled(m_menuBarEnabled);
}

void MailState::setAutoSyncMinutes(qint64 minutes)
{
    // The setting is clamped; the field keeps what was written.
    write(m_autoSyncMinutes, minutes, &MailState::preferencesChanged);
    SettingsStore::saveAutoSyncMinutes(m_autoSyncMinutes);
    // In demo mode or without accounts the new interval is stored and saved, but no loop is
    // started for it.
    if (!m_usingDemo && !m_accounts.isEmpty())
        startAutoSync();
}

void MailState::setShowDockBadge(bool show)
{
    write(m_showDockBadge, show, &MailState::preferencesChanged);
    SettingsStore::saveShowDockBadge(m_showDockBadge);
    updateDockBadge();
}

// --- Status ----------------------------------------------------------------------------------

void MailState::setErrorMessage(std::optional<QString> message)
{
    write(m_errorMessage, std::move(message), &MailState::statusChanged);
}

void MailState::setAwaitingSavedMail(bool awaiting)
{
    write(m_awaitingSavedMail, awaiting, &MailState::statusChanged);
}

void MailState::bumpSummaryRevision()
{
    bump(m_summaryRevision, &MailState::summaryRevisionChanged);
}

void MailState::setMenuBarRefreshNote(std::optional<QString> note)
{
    write(m_menuBarRefreshNote, std::move(note), &MailState::statusChanged);
    // Moves even when the note is the same text as before, so showing a note again still redraws
    // the menu bar.
    bump(m_menuBarRevision, &MailState::menuBarRevisionChanged);
}

// --- Feature data ----------------------------------------------------------------------------

void MailState::setComposeDraft(ComposeDraft draft)
{
    // Written without a comparison, so even an identical draft emits composeDraftChanged.
    m_composeDraft = std::move(draft);
    Q_EMIT composeDraftChanged();
}

void MailState::setOpeningKeptDraft(bool opening)
{
    write(m_openingKeptDraft, opening, &MailState::featureDataChanged);
}

void MailState::setOpenKeptDraftId(std::optional<QUuid> id)
{
    write(m_openKeptDraftId, id, &MailState::featureDataChanged);
}

// Noting a candidate archives nothing by itself; setSelectedMessageId hands it over at its next
// call with a different message.
void MailState::setAutoArchiveCandidateId(std::optional<QString> id)
{
    write(m_autoArchiveCandidateId, std::move(id), &MailState::featureDataChanged);
}

void MailState::setFollowUps(QList<FollowUpItem> items)
{
    write(m_followUps, std::move(items), &MailState::featureDataChanged);
}

namespace {

// The stored records, then those of this run that the file does not hold yet.
template <typename Item>
QList<Item> storedThenNew(QList<Item> stored, const QList<Item> &current)
{
    // Stored ids 1, 2 and current ids 2, 3 give 1, 2, 3, with the stored record kept for 2. Since
    // `stored` grows during the loop, an id that appears twice in `current` is also added once.
    for (const Item &item : current) {
        if (std::none_of(stored.cbegin(), stored.cend(), [&](const Item &kept) { return kept.id == item.id; }))
            stored.append(item);
    }
    return stored;
}

} // namespace

void MailState::loadSavedListsBeforeSaving()
{
    if (m_savedListsLoaded)
        return;
    // Set before the setters below, whose signals could lead a slot back into this method; it then
    // returns at once instead of reading the files again.
    m_savedListsLoaded = true;
    setMailRules(storedThenNew(RuleStore::load(), m_mailRules));
    setFollowUps(storedThenNew(FollowUpStore::load(), m_followUps));
    setSavedSearches(storedThenNew(SavedSearchStore::load(), m_savedSearches));
    // Muted threads are bare keys without records to choose between, so a plain union is enough.
    setMutedThreads(MuteThreadStore::all() | m_mutedThreads);
}

void MailState::setMailRules(QList<MailRule> rules)
{
    write(m_mailRules, std::move(rules), &MailState::featureDataChanged);
}

void MailState::setSavedSearches(QList<SavedSearch> searches)
{
    write(m_savedSearches, std::move(searches), &MailState::featureDataChanged);
}

void MailState::setMutedThreads(QSet<QString> keys)
{
    write(m_mutedThreads, std::move(keys), &MailState::featureDataChanged);
}

void MailState::setOutbox(QList<OutboxItem> items)
{
    write(m_outbox, std::move(items), &MailState::featureDataChanged);
}

void MailState::setUnsubscribedSenders(QSet<QString> senders)
{
    write(m_unsubscribedSenders, std::move(senders), &MailState::featureDataChanged);
}

void MailState::setUnsubscribePending(QSet<QString> senders)
{
    write(m_unsubscribePending, std::move(senders), &MailState::featureDataChanged);
}

void MailState::setDigestText(std::optional<QString> text)
{
    write(m_digestText, std::move(text), &MailState::featureDataChanged);
}

void MailState::setDigestLoading(bool loading)
{
    write(m_digestLoading, loading, &MailState::featureDataChanged);
}

void MailState::setDigestGeneratedAt(std::optional<Date> at)
{
    write(m_digestGeneratedAt, at, &MailState::featureDataChanged);
}

void MailState::setDigestError(std::optional<QString> error)
{
    write(m_digestError, std::move(error), &MailState::featureDataChanged);
}

void MailState::setBucketSuggestions(QHash<QString, QUuid> suggestions)
{
    write(m_bucketSuggestions, std::move(suggestions), &MailState::featureDataChanged);
}

void MailState::setQuickReplySuggestions(QHash<QString, QStringList> suggestions)
{
    write(m_quickReplySuggestions, std::move(suggestions), &MailState::featureDataChanged);
}

void MailState::setQuickReplyLoading(QSet<QString> ids)
{
    write(m_quickReplyLoading, std::move(ids), &MailState::featureDataChanged);
}

// --- Derived ---------------------------------------------------------------------------------

bool MailState::showsClusterInbox() const
{
    return m_layoutMode == AppLayoutMode::cluster && m_selectedFolder == MailFolder::inbox;
}

bool MailState::needsOnboarding() const
{
    // Not while start-up still reads the accounts: a returning user's list is merely not in yet.
    return m_accounts.isEmpty() && !m_usingDemo && !m_awaitingSavedMail;
}

void MailState::updateDockBadge()
{
    // Zero means no badge, so switching the setting off and having no unread mail take the same
    // path.
    DockBadgeController::update(m_showDockBadge ? unreadCount() : 0);
}

void MailState::addProtectedFileProblem(const QString &text)
{
    // Load problems pile up one per line, and setSaveFailure leaves them in place.
    m_fileLoadProblems = m_fileLoadProblems ? *m_fileLoadProblems + u'\n' + text : text;
    m_protectedFileError = composedFileProblems(m_fileLoadProblems, m_saveFailures);
    // m_protectedFileError is assigned without write(), so its change has to be announced by hand.
    Q_EMIT statusChanged();
    // Replaces the whole banner, unlike setSaveFailure, which keeps whatever followed the file
    // problems.
    setErrorMessage(m_protectedFileError);
}

void MailState::setSaveFailure(SavedFile file, const std::optional<QString> &sentence)
{
    bool changed = false;
    // An outcome for the journal or the cache says more than the start's finding about the folder,
    // so that finding goes. Its removal alone is enough to rebuild the banner.
    if (file != SavedFile::folder)
        changed = m_saveFailures.remove(SavedFile::folder) > 0;
    if (sentence) {
        // value() gives an empty string for a file without an entry, so an empty sentence for such
        // a file counts as no change.
        if (m_saveFailures.value(file) != *sentence) {
            m_saveFailures.insert(file, *sentence);
            changed = true;
        }
    } else if (m_saveFailures.remove(file) > 0) {
        changed = true;
    }
    // Repeating the same failure stops here, so it does not bring back a banner that was cleared
    // in the meantime.
    if (!changed)
        return;
    // The previous text is kept because it is the prefix that has to be cut from the banner below.
    const std::optional<QString> before = std::exchange(m_protectedFileError,
                                                        composedFileProblems(m_fileLoadProblems, m_saveFailures));
    // The file problems lead the banner; whatever follows them (a server's sentence) stays.
    QString rest = m_errorMessage.value_or(QString());
    // If the banner is "Couldn't save X\n\nServer down" and the write of X now succeeds, the
    // prefix and the blank line are cut and "Server down" remains. A banner that does not begin
    // with the old text is kept whole as the rest.
    if (before && rest.startsWith(*before)) {
        rest.remove(0, before->size());
        if (rest.startsWith(QStringLiteral("\n\n")))
            rest.remove(0, 2);
    }
    std::optional<QString> banner = m_protectedFileError;
    // With neither file problems nor a rest, the banner stays nullopt and setErrorMessage clears
    // it.
    if (!rest.isEmpty())
        banner = banner ? *banner + QStringLiteral("\n\n") + rest : rest;
    Q_EMIT statusChanged();
    setErrorMessage(std::move(banner));
}

// Takes the account by value, since a reference could dangle while the coroutine is suspended. A
// missing password and missing tokens throw the same error, before anything is awaited.
QCoro::Task<MailAuthSession> MailState::resolveAuth(MailAccount account)
{
    if (account.authMethod == MailAuthMethod::appPassword) {
        const std::optional<QString> password = AccountStore::password(account);
        if (!password)
            throw MailClientError::missingStoredPassword();
        co_return MailAuthSession::password(MailCredentials::normalizePassword(*password, account.provider));
    }
    const std::optional<OAuthTokenSet> tokens = AccountStore::oauthTokens(account);
    if (!tokens)
        throw MailClientError::missingStoredPassword();
    // The refresh can outlast the store, so the wait goes through this guard before members such
    // as m_accounts are used again.
    const OwnerGuard alive(this);
    std::optional<OAuthTokenSet> valid;
    try {
        valid = co_await alive(OAuthTokens::validAccessTokenFor(account.provider, *tokens));
    } catch (...) {
        // The guard is asked first, before the failure is reported as one of authentication.
        alive.check();
        // The refresh's own sentence is not shown on this road.
        throw MailClientError::authenticationFailed(account.provider, MailAuthMethod::oauth);
    }
    // Only new tokens are worth a keychain write, and never for an account removed meanwhile.
    if (!(*valid == *tokens) && accountStillPresent(account.id))
        AccountStore::setOAuthTokens(*valid, account, m_accounts);
    // An account removed during the wait still gets its session back; just the saving of the
    // tokens is skipped.
    co_return MailAuthSession::oauth(valid->accessToken);
}

// The list alone is not enough: an id noted as removed counts as gone even while m_accounts still
// holds it.
bool MailState::accountStillPresent(const QUuid &accountId) const
{
    return !m_removedAccountIds.contains(accountId)
        && std::any_of(m_accounts.cbegin(), m_accounts.cend(),
                       [&](const MailAccount &account) { return account.id == accountId; });
}

void MailState::bringAppToForeground()
{
    // Calling an empty std::function would throw, so without an installed activator this does
    // nothing.
    if (foregroundActivator())
        foregroundActivator()();
}

// Replaces the earlier activator for the whole process; passing an empty function uninstalls it.
void MailState::setForegroundActivator(std::function<void()> activate)
{
    foregroundActivator() = std::move(activate);
}

} // namespace tavix
