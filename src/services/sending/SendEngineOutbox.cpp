/*
 * Sends Outbox items when they fall due or on request, and puts drafts back into compose.
 * Scheduling records an item and starts a loop that wakes periodically and passes what is due to
 * performOutgoingSend, which the send-now button uses too. The loop and the buttons consult
 * m_outboxSendInFlight and m_pendingUndoSend, so that one message isn't sent along two paths. The
 * shown list follows the store through reloadOutbox. The engine may be gone after a wait, hence
 * the guards around awaited calls.
 */
#include "services/sending/SendEngine.h"

#include "core/text/MomentText.h"
#include "core/store/KeptDraftStore.h"
#include "services/base/OwnerGuard.h"
#include "services/state/ToastCenter.h"

#include <QLocale>

#include <chrono>

// The Outbox loop, scheduled sending, the Outbox window's buttons, and the reopening of drafts
// kept on this computer.

namespace tavix {
namespace {

// The loop sleeps before it looks, so this is also the usual lateness: with a loop started at
// 10:00:00, an item due at 10:00:05 goes out at about 10:00:30.
constexpr auto outboxLoopPeriod = std::chrono::seconds(30);

const QString alreadySendingSentence = QStringLiteral("This message is already sending.");
const QString keptDraftSentence = QStringLiteral("A draft that couldn't be saved to the server was kept on this computer.");
const QString interruptedSendSentence = QStringLiteral(
    "Sending was interrupted, so this message may already have been sent. Check Sent before sending it again.");

bool hasScheduled(const QList<OutboxItem> &items)
{
    return std::any_of(items.cbegin(), items.cend(),
                       [](const OutboxItem &item) { return item.state == OutboxState::scheduled; });
}

} // namespace

// Replaces a running loop, so at most one stays active, and starts none when nothing is scheduled.
// It reads the shown list, so a new item must be in that list before this is called.
void SendEngine::startOutboxTimer()
{
    if (m_outboxTask) {
        m_outboxTask->cancel();
        m_outboxTask.reset();
    }
    if (!hasScheduled(m_state.outbox()))
        return;
    const TaskHandle task;
    m_outboxTask = task;
    runOutboxLoop(this, task);
}

// Cancellation is checked after the sleep and again after the pass, because processDueOutbox
// itself cancels the task once nothing scheduled remains.
QCoro::Task<void> SendEngine::runOutboxLoop(QPointer<SendEngine> engine, TaskHandle task)
{
    while (true) {
        co_await Clock::shared().sleep(outboxLoopPeriod);
        if (task.isCancelled() || !engine)
            co_return;
        co_await engine->processDueOutbox(engine->m_state.timeNow());
        if (task.isCancelled() || !engine)
            co_return;
    }
}

QCoro::Task<void> SendEngine::processDueOutbox(Date now)
{
    const OwnerGuard alive(this);
    // The message still in its undo window is left to runUndoWindow. When a later send takes over
    // that slot, the earlier item no longer matches and is picked up here.
    const std::optional<QUuid> pendingId =
        m_pendingUndoSend ? std::optional<QUuid>(m_pendingUndoSend->item.id) : std::nullopt;
    // Collected before sending, because performOutgoingSend replaces the shown list while this
    // pass waits.
    QList<OutboxItem> due;
    for (const OutboxItem &item : m_state.outbox()) {
        // With now at 12:00:10, an item set for 12:00:00 gives -10 and is due; one set for
        // 12:00:30 gives 20 and waits.
        if (item.state == OutboxState::scheduled && item.sendAt.secondsSince(now) <= 0 && item.id != pendingId
            && !m_outboxSendInFlight.contains(item.id))
            due.append(item);
    }
    for (const OutboxItem &item : due)
        co_await alive(performOutgoingSend(item, false));
    reloadOutbox();
    if (!hasScheduled(m_state.outbox()) && m_outboxTask) {
        m_outboxTask->cancel();
        m_outboxTask.reset();
    }
}

// An item marked as sending with no submission in flight was cut off. It is failed rather than
// retried, since the server may already have accepted it and a retry could deliver it twice.
void SendEngine::failInterruptedSends()
{
    // The reload waits until the loop ends, because it replaces the list being walked.
    bool changed = false;
    for (const OutboxItem &item : m_state.outbox()) {
        if (item.state != OutboxState::sending || m_outboxSendInFlight.contains(item.id))
            continue;
        OutboxItem failed = item;
        failed.state = OutboxState::failed;
        failed.lastError = interruptedSendSentence;
        OutboxStore::update(failed);
        changed = true;
    }
    if (changed)
        reloadOutbox();
}

QCoro::Task<void> SendEngine::scheduleSend(Date at)
{
    QPointer<SendEngine> self(this);
    const OwnerGuard alive(this);
    co_await alive(hydrateComposeReferenceIfNeeded());
    std::optional<OutboxItem> item = prepareOutgoing();
    if (!item)
        co_return;
    item->sendAt = at;
    item->state = OutboxState::scheduled;
    // Recorded before compose is touched, so a failed write leaves the draft open.
    try {
        OutboxStore::add(*item);
    } catch (const OutboxStoreError &) {
        m_state.setErrorMessage(QStringLiteral("Couldn't save the scheduled send. The draft was kept."));
        co_return;
    }
    m_state.setComposeSendCommitted(true);
    removeSupersededDraft(m_state.composeDraft().sourceDraftMessageId);
    // Must come before startOutboxTimer, which would otherwise not see the new item.
    reloadOutbox();
    releaseOpenKeptDraft();
    closeComposeAfterQueue(true);
    startOutboxTimer();
    // The Outbox names the moment the same way.
    const QString text = QStringLiteral("Scheduled for ") + MomentText::abbreviatedDateShortTime(at, m_state.userCalendar());
    ToastCenter::shared().show(text, QStringLiteral("clock.badge.checkmark"), QStringLiteral("Outbox"),
                               ToastCenter::ordinarySeconds, false, [self] {
                                   if (self)
                                       self->m_state.setShowOutbox(true);
                               });
}

QCoro::Task<void> SendEngine::sendOutboxItemNow(QUuid id)
{
    // Ends the undo window first, so its timer doesn't wake later and send the item again.
    if (m_pendingUndoSend && m_pendingUndoSend->item.id == id) {
        m_pendingUndoSend->task.cancel();
        m_pendingUndoSend.reset();
        Q_EMIT m_state.featureDataChanged();
    }
    if (m_outboxSendInFlight.contains(id))
        co_return;
    const QList<OutboxItem> &outbox = m_state.outbox();
    const auto found = std::find_if(outbox.cbegin(), outbox.cend(), [&](const OutboxItem &item) { return item.id == id; });
    // An item already being sent is not sent again; a failed one is retried as it stands.
    if (found == outbox.cend() || found->state == OutboxState::sending)
        co_return;
    const OwnerGuard alive(this);
    co_await alive(performOutgoingSend(*found, true));
}

void SendEngine::cancelOutboxItem(const QUuid &id)
{
    // Once the server is being handed the message, removing it would only hide a mail that goes out.
    if (m_outboxSendInFlight.contains(id)) {
        // The item stays, but undo is withdrawn because it can no longer stop the message.
        if (m_pendingUndoSend && m_pendingUndoSend->item.id == id) {
            m_pendingUndoSend->task.cancel();
            m_pendingUndoSend.reset();
            Q_EMIT m_state.featureDataChanged();
        }
        ToastCenter::shared().show(alreadySendingSentence, QStringLiteral("paperplane"), std::nullopt,
                                   ToastCenter::ordinarySeconds, true);
        return;
    }
    if (m_pendingUndoSend && m_pendingUndoSend->item.id == id) {
        m_pendingUndoSend->task.cancel();
        m_pendingUndoSend.reset();
        Q_EMIT m_state.featureDataChanged();
    }
    OutboxStore::remove(id);
    reloadOutbox();
}

void SendEngine::sendDraft(const MailMessage &message)
{
    if (message.folder != MailFolder::drafts)
        return;
    m_state.setErrorMessage(std::nullopt);
    runSendDraft(this, message.id);
}

QCoro::Task<void> SendEngine::runSendDraft(QPointer<SendEngine> engine, QString messageId)
{
    if (!engine)
        co_return;
    // The message is looked up again after this wait, as it may have left Drafts meanwhile.
    co_await engine->m_sync.ensureMessageAttachments(messageId);
    if (!engine)
        co_return;
    const std::optional<MailMessage> refreshed = engine->m_state.message(messageId);
    if (!refreshed || refreshed->folder != MailFolder::drafts)
        co_return;
    // When compose already holds this draft, its current text is sent instead of being overwritten
    // by the stored message.
    const bool sameDraft = engine->m_state.composeDraft().sourceDraftMessageId == messageId
        && hasComposeContent(engine->m_state.composeDraft());
    if (!sameDraft) {
        if (!engine->keepComposeBeforeReplacing())
            co_return;
        engine->fillComposeDraft(engine->makeComposeDraft(*refreshed));
    }
    co_await engine->sendCompose();
}

// Acts only when compose is closed and empty, so it never replaces work in progress. The kept copy
// stays in the store.
void SendEngine::restoreKeptDraftIfPresent()
{
    if (m_state.showCompose() || hasComposeContent(m_state.composeDraft()))
        return;
    const std::optional<KeptDraftStore::KeptDraft> kept = KeptDraftStore::first();
    // A draft whose upload is still running is offered only if that upload fails.
    if (!kept || m_savingKeptDraftIds.contains(kept->id))
        return;
    m_state.setOpeningKeptDraft(true);
    m_state.setOpenKeptDraftId(kept->id);
    restoreComposeDraft(kept->draft);
    m_state.setShowCompose(true);
    m_state.setOpeningKeptDraft(false);
    // An earlier error stays visible with the sentence added below it; the contains check stops
    // repeated calls from stacking it.
    if (!m_state.errorMessage() || m_state.errorMessage()->isEmpty())
        m_state.setErrorMessage(keptDraftSentence);
    else if (!m_state.errorMessage()->contains(keptDraftSentence))
        m_state.setErrorMessage(*m_state.errorMessage() + u'\n' + keptDraftSentence);
}

} // namespace tavix
