/*
 * Moves the user between folders, buckets and special views, and tracks which message is open and
 * which are multi-selected. Navigation methods set the new place first and then call
 * leaveMessageViews, so no selection carries over from the old list. Clicks go through
 * handleMessageClick, which toggles, extends or opens; opening ends in selectMessage, whose slower
 * work runs in a coroutine after a yield. The remaining methods derive titles, names and selected
 * messages from that same state.
 */
#include "services/state/MailState.h"

#include "core/store/SettingsStore.h"
#include "services/base/FeatureSettings.h"
#include "services/base/MainThreadTurn.h"
#include "services/mailviews/MessageSelection.h"

namespace tavix {

// --- Navigation ------------------------------------------------------------------------------

void MailState::leaveMessageViews()
{
    setSelectedMessageId(std::nullopt);
    setClusterExpandedMessageId(std::nullopt);
    setMultiSelectedIds({});
}

void MailState::selectAccount(std::optional<QUuid> accountId)
{
    // Folder, bucket and special view stay as they are; only the message selection is dropped.
    setSelectedAccountId(accountId);
    leaveMessageViews();
}

void MailState::selectFolder(MailFolder folder)
{
    if (m_specialView)
        setSpecialView(std::nullopt);
    if (m_selectedFolder != folder)
        setSelectedFolder(folder);
    setSelectedBucketSubId(std::nullopt);
    setSelectedPersonEmail(std::nullopt);
    leaveMessageViews();
    if (folder != MailFolder::people)
        return;
    // The people folder opens on its first person. With nobody to list, the person stays cleared
    // from above.
    const QList<MailPerson> people = filteredPeople();
    if (!people.isEmpty())
        setSelectedPersonEmail(people.first().normalizedEmail);
}

void MailState::selectBucketSub(std::optional<QUuid> subId)
{
    if (m_specialView)
        setSpecialView(std::nullopt);
    setSelectedBucketSubId(subId);
    leaveMessageViews();
}

void MailState::showSnoozed()
{
    if (m_specialView != TavixSpecialView::snoozed)
        setSpecialView(TavixSpecialView::snoozed);
    setSelectedBucketSubId(std::nullopt);
    setSelectedPersonEmail(std::nullopt);
    leaveMessageViews();
}

void MailState::showFollowUps()
{
    // Refreshed before the view switches, so the follow-up list is rebuilt by the time it is
    // shown.
    refreshFollowUps();
    setSpecialView(TavixSpecialView::followUps);
    setSelectedBucketSubId(std::nullopt);
    setSelectedPersonEmail(std::nullopt);
    leaveMessageViews();
}

void MailState::showAllMail()
{
    setSpecialView(TavixSpecialView::allMail);
    setSelectedBucketSubId(std::nullopt);
    setSelectedPersonEmail(std::nullopt);
    leaveMessageViews();
}

void MailState::showFocused()
{
    setSpecialView(TavixSpecialView::focused);
    setSelectedBucketSubId(std::nullopt);
    setSelectedPersonEmail(std::nullopt);
    leaveMessageViews();
}

// --- Opening and selecting -------------------------------------------------------------------

void MailState::selectMessage(std::optional<QString> messageId)
{
    // Written before the open work starts, because runOpenWork compares its id with this selection
    // after yielding.
    setSelectedMessageId(messageId);
    if (messageId)
        runOpenWork(this, *messageId);
    else
        updateDockBadge();
}

// Not stored or cancelled: rapid selections each mark their message read; only the one still
// open after the yield loads its body.
QCoro::Task<void> MailState::runOpenWork(QPointer<MailState> store, QString messageId)
{
    // The store can be destroyed during this wait, hence the guarded pointer, the check after it
    // and the id held by value.
    co_await nextTurn();
    if (!store)
        co_return;
    store->markMessageReadOnOpen(messageId);
    if (store->m_selectedMessageId == messageId)
        store->scheduleAttachmentLoad(messageId);
}

void MailState::handleMessageClick(const QString &messageId, int clickCount,
                                   MessageSelection::ClickModifiers modifiers)
{
    switch (MessageSelection::clickAction(clickCount, modifiers)) {
    case MessageSelection::ClickAction::openInOwnWindow:
        openMessageInOwnWindow(messageId);
        return;
    case MessageSelection::ClickAction::toggle:
        toggleMultiSelection(messageId);
        return;
    case MessageSelection::ClickAction::extend:
        extendSelection(messageId);
        return;
    case MessageSelection::ClickAction::open:
        // A plain click drops any multi-selection. It also calls markDeliberateOpen, a step that
        // selectNextMessage and selectPreviousMessage leave out.
        setMultiSelectedIds({});
        selectMessage(messageId);
        markDeliberateOpen(messageId);
        return;
    }
}

void MailState::toggleMultiSelection(const QString &messageId)
{
    QSet<QString> ids = m_multiSelectedIds;
    // remove returns true only if the id was present. With a and b selected, toggling b leaves a
    // and does not touch the open message; toggling c gives a, b, c and opens c.
    if (ids.remove(messageId)) {
        setMultiSelectedIds(std::move(ids));
        return;
    }
    ids.insert(messageId);
    setMultiSelectedIds(std::move(ids));
    // Sets the selection directly instead of calling selectMessage, so adding a row does not start
    // the open work that marks it read.
    setSelectedMessageId(messageId);
}

MessageSelection::RowId MailState::filteredRowId()
{
    // The returned function refers to the list behind filteredMessages rather than a copy, so use
    // it at once, before anything can rebuild that list.
    const MessageRows &rows = filteredMessages();
    return [&rows](qsizetype row) -> const QString & { return rows[row].id; };
}

void MailState::extendSelection(const QString &clickedId)
{
    const qsizetype count = filteredMessages().size();
    std::optional<QSet<QString>> extended = MessageSelection::extendedSelection(
        count, filteredRowId(), m_selectedMessageId, m_multiSelectedIds, clickedId);
    // Without a result there is no range to extend, and the click acts as a toggle.
    if (!extended) {
        toggleMultiSelection(clickedId);
        return;
    }
    setMultiSelectedIds(std::move(*extended));
    setSelectedMessageId(clickedId);
}

void MailState::openMessageInOwnWindow(const QString &messageId)
{
    setMultiSelectedIds({});
    selectMessage(messageId);
    markDeliberateOpen(messageId);
    // A draft opens in compose and returns here, so no message window is requested for it.
    if (const std::optional<MailMessage> opened = message(messageId); opened && opened->folder == MailFolder::drafts) {
        openDraftInCompose(*opened);
        return;
    }
    setPendingMessageWindowId(messageId);
    // Asking for the same message twice leaves the pending id unchanged, but the nonce still
    // moves, say from 4 to 5, so the second request can be noticed. The id is set first so that it
    // is current when the nonce changes.
    setMessageWindowNonce(m_messageWindowNonce + 1);
}

void MailState::markDeliberateOpen(const QString &messageId)
{
    // Starts empty and is written in every case, so opening a message that does not qualify also
    // clears the previous candidate.
    std::optional<QString> candidate;
    if (FeatureSettings::autoArchiveOnOpen() && !m_usingDemo) {
        const std::optional<MailMessage> opened = message(messageId);
        if (opened && opened->folder == MailFolder::inbox)
            candidate = messageId;
    }
    setAutoArchiveCandidateId(std::move(candidate));
}

void MailState::selectNextMessage()
{
    const MessageRows &rows = filteredMessages();
    // The row indexes the same list that filteredRowId reads. At the end of the list no row comes
    // back and the selection stays. selectMessage takes its id by value, so the id outlives any
    // rebuild of the rows.
    if (const std::optional<qsizetype> row = MessageSelection::nextRow(rows.size(), filteredRowId(), m_selectedMessageId))
        selectMessage(rows[*row].id);
}

void MailState::selectPreviousMessage()
{
    const MessageRows &rows = filteredMessages();
    if (const std::optional<qsizetype> row =
            MessageSelection::previousRow(rows.size(), filteredRowId(), m_selectedMessageId))
        selectMessage(rows[*row].id);
}

void MailState::clearMultiSelection()
{
    setMultiSelectedIds({});
}

// --- Derived values --------------------------------------------------------------------------

std::optional<MailMessage> MailState::selectedMessage() const
{
    return m_selectedMessageId ? message(*m_selectedMessageId) : std::nullopt;
}

QList<MailMessage> MailState::multiSelectedMessages() const
{
    QList<MailMessage> selected;
    if (m_multiSelectedIds.isEmpty())
        return selected;
    // Walking m_messages gives mailbox order, not click order, and drops selected ids that are no
    // longer in the list.
    for (const MailMessage &candidate : m_messages) {
        if (m_multiSelectedIds.contains(candidate.id))
            selected.append(candidate);
    }
    return selected;
}

QStringList MailState::selectionTargetIds() const
{
    // The position lookup is passed in because the selected ids are an unordered set.
    return MessageSelection::selectionTargets(m_multiSelectedIds, m_selectedMessageId,
                                              [this](const QString &id) { return messagePosition(id); });
}

bool MailState::showsAllMailFolder() const
{
    return MessageSelection::showsAllMailFolder(displayAccounts(), m_selectedAccountId);
}

QString MailState::listHeaderTitle() const
{
    // Title and icon come from the same call with the same arguments, so keep the two methods in
    // step.
    return MessageSelection::listHeader(m_specialView, m_selectedBucketSubId, m_selectedFolder, m_bucketCategories)
        .title;
}

QString MailState::listHeaderIcon() const
{
    return MessageSelection::listHeader(m_specialView, m_selectedBucketSubId, m_selectedFolder, m_bucketCategories)
        .icon;
}

std::optional<QString> MailState::bucketSubName(const QUuid &subId) const
{
    return MessageSelection::bucketSubName(m_bucketCategories, subId);
}

std::optional<BucketCategory> MailState::bucketCategory(const QUuid &containingSubId) const
{
    return MessageSelection::bucketCategoryContaining(m_bucketCategories, containingSubId);
}

// --- Display settings ------------------------------------------------------------------------

void MailState::moveSidebarSection(SidebarSection moved, SidebarSection above)
{
    // Dropping a section on itself leaves the order unwritten.
    if (moved == above)
        return;
    setSidebarSectionOrder(MessageSelection::movedSection(m_sidebarSectionOrder, moved, above));
}

void MailState::toggleTitleOnlyList()
{
    setTitleOnlyList(!m_titleOnlyList);
}

} // namespace tavix
