/*
 * Stores outgoing messages with a send time and hands them to performOutgoingSend when due, or at
 * once on request. startOutboxTimer runs a loop around processDueOutbox, which cancels the loop
 * once nothing is scheduled. OutboxStore is changed first and reloadOutbox then refreshes
 * m_outbox, the copy the checks here read. m_outboxSendInFlight and m_pendingUndoSend are
 * consulted before sending or removing, so that one item is not handled by two paths.
 */
#include "services/state/MailState.h"

#include "core/store/KeptDraftStore.h"
#include "services/base/OwnerGuard.h"
#include "services/state/ToastCenter.h"

#include <QLocale>

#include <chrono>

// The Outbox loop, scheduled sending, the Outbox window's buttons, and the reopening of drafts
// kept on this computer.

namespace tavix {
namespace {

// A message due just after a pass waits for the next one: due at 10:00:05 with a pass at 10:00:00,
// it goes out at about 10:00:30.
constexpr auto outboxLoopPeriod = std::chrono::seconds(30);

const QString alreadySendingSentence = QStringLiteral("This message is already sending.");
const QString keptDraftSentence = QStringLiteral("A draft that couldn't be saved to the server was kept on this Mac.");
const QString interruptedSendSentence = QStringLiteral(
    "Sending was interrupted, so this message may already have been sent. Check Sent before sending it again.");

bool hasScheduled(const QList<OutboxItem> &items)
{
    return std::any_of(items.cbegin(), items.cend(),
                       [](const OutboxItem &item) { return item.state == OutboxState::scheduled; });
}

} // namespace

void MailState::startOutboxTimer()
{
    // The old loop keeps its own handle and ends at its next check, so cancel it before dropping
    // the member or two loops would run.
    if (m_outboxTask) {
        m_outboxTask->cancel();
        m_outboxTask.reset();
    }
    if (!hasScheduled(m_outbox))
        return;
    const TaskHandle task;
    m_outboxTask = task;
    runOutboxLoop(this, task);
}

QCoro::Task<void> MailState::runOutboxLoop(QPointer<MailState> store, TaskHandle task)
{
    while (true) {
        co_await Clock::shared().sleep(outboxLoopPeriod);
        if (task.isCancelled() || !store)
            co_return;
        co_await store->processDueOutbox(store->currentTime());
        // Checked again because the pass may have cancelled this very task, or the store may have
        // gone while a send was waiting.
        if (task.isCancelled() || !store)
            co_return;
    }
}

QCoro::Task<void> MailState::processDueOutbox(Date now)
{
    const OwnerGuard alive(this);
    // An item still in its undo period is left out below, since its own task deals with it.
    const std::optional<QUuid> pendingId =
        m_pendingUndoSend ? std::optional<QUuid>(m_pendingUndoSend->item.id) : std::nullopt;
    // Copies are gathered before the first wait, because m_outbox may change while a send is
    // running.
    QList<OutboxItem> due;
    for (const OutboxItem &item : m_outbox) {
        // A send time of 09:59 at 10:00 gives -60 and is due; 10:01 gives 60 and waits.
        if (item.state == OutboxState::scheduled && item.sendAt.secondsSince(now) <= 0 && item.id != pendingId
            && !m_outboxSendInFlight.contains(item.id))
            due.append(item);
    }
    for (const OutboxItem &item : due)
        co_await alive(performOutgoingSend(item, false));
    // Reload before the test below, so it sees the states the sends left behind.
    reloadOutbox();
    if (!hasScheduled(m_outbox) && m_outboxTask) {
        m_outboxTask->cancel();
        m_outboxTask.reset();
    }
}

void MailState::failInterruptedSends()
{
    bool changed = false;
    for (const OutboxItem &item : m_outbox) {
        // An item marked as sending with no send in flight was cut off. It becomes failed rather
        // than scheduled, because it may already have gone out and the loop would send it again.
        if (item.state != OutboxState::sending || m_outboxSendInFlight.contains(item.id))
            continue;
        OutboxItem failed = item;
        failed.state = OutboxState::failed;
        failed.lastError = interruptedSendSentence;
        OutboxStore::update(failed);
        changed = true;
    }
    // Reloading inside the loop would replace the list being walked.
    if (changed)
        reloadOutbox();
}

QCoro::Task<void> MailState::scheduleSend(Date at)
{
    QPointer<MailState> self(this);
    const OwnerGuard alive(this);
    co_await alive(hydrateComposeReferenceIfNeeded());
    // An empty result ends the method with nothing stored and compose untouched.
    std::optional<OutboxItem> item = prepareOutgoing();
    if (!item)
        co_return;
    item->sendAt = at;
    item->state = OutboxState::scheduled;
    try {
        // Stored before any cleanup: if this throws, the old draft and the compose window are
        // still there.
        OutboxStore::add(*item);
    } catch (const OutboxStoreError &) {
        setErrorMessage(QStringLiteral("Couldn't save the scheduled send. The draft was kept."));
        co_return;
    }
    setComposeSendCommitted(true);
    removeSupersededDraft(m_composeDraft.sourceDraftMessageId);
    reloadOutbox();
    releaseOpenKeptDraft();
    closeComposeAfterQueue(true);
    // Needs the reload above, since the timer starts only when m_outbox holds a scheduled item.
    startOutboxTimer();
    const QLocale locale;
    const QDateTime when = QDateTime::fromSecsSinceEpoch(qint64(at.unixSeconds())).toLocalTime();
    const QString text = QStringLiteral("Scheduled for ") + locale.toString(when.date(), QLocale::ShortFormat)
        + u' ' + locale.toString(when.time(), QLocale::ShortFormat);
    ToastCenter::shared().show(text, QStringLiteral("clock.badge.checkmark"), QStringLiteral("Outbox"),
                               ToastCenter::ordinarySeconds, false, [self] {
                                   if (self)
                                       self->setShowOutbox(true);
                               });
}

QCoro::Task<void> MailState::sendOutboxItemNow(QUuid id)
{
    // The undo countdown is cancelled first, otherwise its task could send the same item as well.
    if (m_pendingUndoSend && m_pendingUndoSend->item.id == id) {
        m_pendingUndoSend->task.cancel();
        m_pendingUndoSend.reset();
        Q_EMIT featureDataChanged();
    }
    if (m_outboxSendInFlight.contains(id))
        co_return;
    const auto found = std::find_if(m_outbox.cbegin(), m_outbox.cend(), [&](const OutboxItem &item) { return item.id == id; });
    // An item already being sent is not sent again; a failed one is retried as it stands.
    if (found == m_outbox.cend() || found->state == OutboxState::sending)
        co_return;
    const OwnerGuard alive(this);
    co_await alive(performOutgoingSend(*found, true));
}

void MailState::cancelOutboxItem(const QUuid &id)
{
    // Once the server is being handed the message, removing it would only hide a mail that goes out.
    if (m_outboxSendInFlight.contains(id)) {
        // The countdown is dropped even here, but the item itself stays in the store.
        if (m_pendingUndoSend && m_pendingUndoSend->item.id == id) {
            m_pendingUndoSend->task.cancel();
            m_pendingUndoSend.reset();
            Q_EMIT featureDataChanged();
        }
        ToastCenter::shared().show(alreadySendingSentence, QStringLiteral("paperplane"), std::nullopt,
                                   ToastCenter::ordinarySeconds, true);
        return;
    }
    if (m_pendingUndoSend && m_pendingUndoSend->item.id == id) {
        m_pendingUndoSend->task.cancel();
        m_pendingUndoSend.reset();
        Q_EMIT featureDataChanged();
    }
    OutboxStore::remove(id);
    reloadOutbox();
}

void MailState::sendDraft(const MailMessage &message)
{
    if (message.folder != MailFolder::drafts)
        return;
    setErrorMessage(std::nullopt);
    runSendDraft(this, message.id);
}

QCoro::Task<void> MailState::runSendDraft(QPointer<MailState> store, QString messageId)
{
    if (!store)
        co_return;
    co_await store->ensureMessageAttachments(messageId);
    if (!store)
        co_return;
    // Read again after the wait, since the message may have been removed or moved out of drafts
    // meanwhile.
    const std::optional<MailMessage> refreshed = store->message(messageId);
    if (!refreshed || refreshed->folder != MailFolder::drafts)
        co_return;
    // If compose already holds this draft with content, that text is sent, edits included.
    // Otherwise the current compose content must be kept first, and if that fails nothing is
    // replaced or sent.
    const bool sameDraft = store->m_composeDraft.sourceDraftMessageId == messageId
        && hasComposeContent(store->m_composeDraft);
    if (!sameDraft) {
        if (!store->keepComposeBeforeReplacing())
            co_return;
        store->fillComposeDraft(store->makeComposeDraft(*refreshed));
    }
    co_await store->sendCompose();
}

void MailState::restoreKeptDraftIfPresent()
{
    // An open or filled compose window is never overwritten by a kept draft.
    if (m_showCompose || hasComposeContent(m_composeDraft))
        return;
    const std::optional<KeptDraftStore::KeptDraft> kept = KeptDraftStore::first();
    // A draft whose upload is still running is offered only if that upload fails.
    if (!kept || m_savingKeptDraftIds.contains(kept->id))
        return;
    // Stays true while the id, content and window are set, and must be lowered once they are.
    setOpeningKeptDraft(true);
    setOpenKeptDraftId(kept->id);
    restoreComposeDraft(kept->draft);
    setShowCompose(true);
    setOpeningKeptDraft(false);
    // An earlier error is kept: the sentence goes on a new line below it, and is not added a
    // second time.
    if (!m_errorMessage || m_errorMessage->isEmpty())
        setErrorMessage(keptDraftSentence);
    else if (!m_errorMessage->contains(keptDraftSentence))
        setErrorMessage(*m_errorMessage + u'\n' + keptDraftSentence);
}

} // namespace tavix
