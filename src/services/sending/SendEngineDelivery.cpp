#include "services/sending/SendEngine.h"

#include "core/model/MailClientError.h"
#include "core/model/OperationCancelledError.h"
#include "core/smtp/SMTPClient.h"
#include "core/store/RecipientHistoryStore.h"
#include "services/base/FeatureSettings.h"
#include "services/base/MainThreadTurn.h"
#include "services/base/OwnerGuard.h"
#include "services/sending/OutgoingPreparation.h"
#include "services/state/ToastCenter.h"
#include "services/workspace/AliasStore.h"

#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>

#include <algorithm>
#include <chrono>

// The send road: a compose draft is checked and prepared, then submitted at once or after its
// undo window; whatever is handed to SMTP sits in the Outbox until the server has accepted it.

namespace tavix {
namespace {

const QString accountGoneSentence = QStringLiteral("The account for this message is no longer connected.");
const QString unsavedSendSentence = QStringLiteral("Couldn't save the send. The draft was kept.");
const QString takenBackWaitsSentence = QStringLiteral("The message you took back waits in the Outbox, unsent.");
const QString takenBackSentence = QStringLiteral("Sending was undone while another draft was open.");

const QString sentCopyFailedSentence = QStringLiteral("The message was sent, but its copy couldn't be saved in Sent: ");

// What a submission on a worker came to; the failure travels back as a value, so any exception
// arrives intact.
struct WorkerSubmission {
    std::exception_ptr failure;
    SMTPClient::Submission submission;
};

WorkerSubmission submitOnWorker(MailAccount account, MailAuthSession auth, OutgoingMail mail)
{
    try {
        return {{}, SMTPClient::send(account, auth, mail)};
    } catch (...) {
        return {std::current_exception(), {}};
    }
}

// Runs on a worker. False when the Outbox could not record the item.
bool recordInOutbox(OutboxItem item)
{
    try {
        OutboxStore::add(item);
        return true;
    } catch (const OutboxStoreError &) {
        return false;
    }
}

// The SMTP dialogue for one mail off the main thread; throws its failure.
QCoro::Task<SMTPClient::Submission> submitMail(MailAccount account, MailAuthSession auth, OutgoingMail mail)
{
    QFuture<WorkerSubmission> submission = QtConcurrent::run(&submitOnWorker, account, auth, mail);
    const WorkerSubmission outcome = co_await submission;
    if (outcome.failure)
        std::rethrow_exception(outcome.failure);
    co_return outcome.submission;
}

QList<OutboxItem> withState(QList<OutboxItem> items, const QUuid &id, OutboxState state)
{
    for (OutboxItem &item : items)
        if (item.id == id)
            item.state = state;
    return items;
}

QList<OutboxItem> without(QList<OutboxItem> items, const QUuid &id)
{
    items.removeIf([&](const OutboxItem &item) { return item.id == id; });
    return items;
}

QString sentenceOf(std::exception_ptr failure, const QString &host)
{
    return MailClientError::mapNetworkError(failure, host).errorDescription();
}

Clock::Duration secondsDuration(double seconds)
{
    return std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(seconds));
}

const MailAccount *findAccount(const QList<MailAccount> &accounts, const QUuid &id)
{
    for (const MailAccount &account : accounts)
        if (account.id == id)
            return &account;
    return nullptr;
}

} // namespace

std::optional<OutboxItem> SendEngine::prepareOutgoing(const ComposeDraft &draft)
{
    m_state.setErrorMessage(std::nullopt);
    const OutgoingPreparation::Context context{m_state.accounts(), m_state.usingDemo(), m_state.timeNow(),
                                               &AliasStore::aliases};
    OutgoingPreparation::Result result = OutgoingPreparation::prepare(draft, context);
    if (QString *refusal = std::get_if<QString>(&result)) {
        m_state.setErrorMessage(*refusal);
        return std::nullopt;
    }
    return std::get<OutboxItem>(std::move(result));
}

std::optional<OutboxItem> SendEngine::prepareOutgoing()
{
    return prepareOutgoing(m_state.composeDraft());
}

TaskHandle SendEngine::beginSendCompose()
{
    if (m_composeSendTask)
        m_composeSendTask->cancel();
    const TaskHandle task;
    m_composeSendTask = task;
    runComposeSend(this, task);
    return task;
}

QCoro::Task<void> SendEngine::runComposeSend(QPointer<SendEngine> engine, TaskHandle task)
{
    if (engine)
        co_await engine->sendCompose(task);
}

QCoro::Task<void> SendEngine::sendCompose(TaskHandle task)
{
    const OwnerGuard alive(this);
    co_await alive(hydrateComposeReferenceIfNeeded());
    if (task.isCancelled())
        co_return;
    const std::optional<OutboxItem> item = prepareOutgoing();
    if (!item || task.isCancelled())
        co_return;
    const ComposeDraft draft = m_state.composeDraft();
    const bool undoable = FeatureSettings::undoSendSeconds() >= 1;
    const double delay = double(std::max<qint64>(FeatureSettings::undoSendSeconds(), 1));
    // On file before compose closes and before the dialogue starts: a crash mid-send leaves the
    // message in the Outbox, and a send that cannot be recorded never starts.
    OutboxItem recorded = *item;
    if (undoable) {
        recorded.state = OutboxState::scheduled;
        recorded.sendAt = m_state.timeNow().addingSeconds(delay);
    } else {
        recorded.state = OutboxState::sending;
    }
    // Written on a worker: the item's attachment files may be 25 MiB, too much for the main thread.
    const bool saved = co_await alive(QtConcurrent::run(&recordInOutbox, recorded));
    if (!saved) {
        m_state.setErrorMessage(unsavedSendSentence);
        co_return;
    }
    if (task.isCancelled()) {
        // A second Send, or the window, stopped this send while it was being recorded: the record
        // goes again, so that the message leaves once at most.
        co_await alive(QtConcurrent::run(&OutboxStore::remove, recorded.id));
        // A reload meanwhile may have shown it.
        m_state.setOutbox(without(m_state.outbox(), recorded.id));
        co_return;
    }
    if (undoable) {
        stageUndoSend(recorded, draft, delay);
        co_return;
    }
    showRecorded(recorded);
    m_state.setComposeSendCommitted(true);
    removeSupersededDraft(draft.sourceDraftMessageId);
    releaseOpenKeptDraft();
    closeComposeAfterQueue(true);
    co_await alive(performOutgoingSend(recorded, true, draft));
}

// Put in the list shown rather than reloaded, so its attachments are not read back from their files
// on the main thread as a second copy.
void SendEngine::showRecorded(const OutboxItem &item)
{
    QList<OutboxItem> shown = m_state.outbox();
    shown.append(item);
    std::stable_sort(shown.begin(), shown.end(), [](const OutboxItem &a, const OutboxItem &b) { return a.sendAt < b.sendAt; });
    m_state.setOutbox(std::move(shown));
}

void SendEngine::stageUndoSend(const OutboxItem &staged, const ComposeDraft &draft, double delay)
{
    if (m_pendingUndoSend) {
        // The earlier send stays scheduled; the Outbox loop sends it once due.
        m_pendingUndoSend->task.cancel();
        m_pendingUndoSend.reset();
        Q_EMIT m_state.featureDataChanged();
    }
    showRecorded(staged);
    m_state.setComposeSendCommitted(true);
    removeSupersededDraft(draft.sourceDraftMessageId);
    releaseOpenKeptDraft();
    closeComposeAfterQueue(true);
    startOutboxTimer();

    const TaskHandle task;
    m_pendingUndoSend = PendingUndoSend{staged, draft, task};
    Q_EMIT m_state.featureDataChanged();
    runUndoWindow(this, task, staged, delay);
    QPointer<SendEngine> self(this);
    ToastCenter::shared().show(QStringLiteral("Sending\u2026"), QStringLiteral("paperplane"), QStringLiteral("Undo"), delay,
                               false, [self] {
                                   if (self)
                                       self->undoPendingSend();
                               });
}

QCoro::Task<void> SendEngine::runUndoWindow(QPointer<SendEngine> engine, TaskHandle task, OutboxItem item,
                                            double seconds)
{
    co_await Clock::shared().sleep(secondsDuration(seconds));
    if (task.isCancelled() || !engine)
        co_return;
    co_await engine->performOutgoingSend(item, true);
    if (engine && engine->m_pendingUndoSend && engine->m_pendingUndoSend->item.id == item.id) {
        engine->m_pendingUndoSend.reset();
        Q_EMIT engine->m_state.featureDataChanged();
    }
}

void SendEngine::undoPendingSend()
{
    if (!m_pendingUndoSend)
        return;
    const PendingUndoSend pending = *std::exchange(m_pendingUndoSend, std::nullopt);
    pending.task.cancel();
    Q_EMIT m_state.featureDataChanged();
    if (m_outboxSendInFlight.contains(pending.item.id)) {
        ToastCenter::shared().show(QStringLiteral("This message is already sending."), QStringLiteral("paperplane"),
                                   std::nullopt, ToastCenter::ordinarySeconds, true);
        return;
    }
    // The draft open now is the user's work too: when it cannot be kept, it stays, and the message
    // taken back waits in the Outbox, stopped, rather than either being lost.
    if (!keepComposeBeforeReplacing()) {
        markOutboxFailed(pending.item, takenBackSentence);
        m_state.setErrorMessage(m_state.errorMessage().value_or(QString()) + u' ' + takenBackWaitsSentence);
        return;
    }
    OutboxStore::remove(pending.item.id);
    reloadOutbox();
    restoreComposeDraft(pending.draft);
    m_state.setShowCompose(true);
}

QCoro::Task<void> SendEngine::deliverBesideOutbox(MailAccount account, OutboxItem item)
{
    const OwnerGuard alive(this);
    const MailAuthSession auth = co_await alive(m_state.resolveAuth(account));
    const OutgoingMail mail = OutgoingPreparation::outgoingMail(item);
    const SMTPClient::Submission submission = co_await alive(submitMail(account, auth, mail));
    noteDelivered(item, {account, auth, mail, submission});
}

QCoro::Task<void> SendEngine::performOutgoingSend(OutboxItem item, bool announce, std::optional<ComposeDraft> draft)
{
    if (m_outboxSendInFlight.contains(item.id))
        co_return;
    m_outboxSendInFlight.insert(item.id);
    QPointer<SendEngine> self(this);
    const OwnerGuard alive(this);

    // The file decides whether the item may still go: a pass, Send now, the undo window and a
    // cancel may all have acted on it since the caller looked. Rewriting the list runs on a worker.
    if (item.state != OutboxState::sending) {
        const bool claimed = co_await alive(QtConcurrent::run(&OutboxStore::markSending, item.id, item.state));
        if (!claimed) {
            m_outboxSendInFlight.remove(item.id);
            co_return;
        }
        // Changed in the list shown now, never in a copy taken before the wait.
        m_state.setOutbox(withState(m_state.outbox(), item.id, OutboxState::sending));
    }

    const MailAccount *found = findAccount(m_state.accounts(), item.accountId);
    if (!found) {
        m_outboxSendInFlight.remove(item.id);
        markOutboxFailed(item, accountGoneSentence);
        co_return;
    }
    const MailAccount account = *found;

    std::optional<QString> failure;
    std::optional<DeliveredMail> delivered;
    try {
        const MailAuthSession auth = co_await alive(m_state.resolveAuth(account));
        const OutgoingMail mail = OutgoingPreparation::outgoingMail(item);
        const SMTPClient::Submission submission = co_await alive(submitMail(account, auth, mail));
        delivered = DeliveredMail{account, auth, mail, submission};
    } catch (...) {
        failure = sentenceOf(std::current_exception(), account.resolvedSMTPHost());
    }
    alive.check();
    m_outboxSendInFlight.remove(item.id);

    if (failure) {
        markOutboxFailed(item, *failure);
        const QList<OutboxItem> &outbox = m_state.outbox();
        const bool recorded = std::any_of(outbox.cbegin(), outbox.cend(),
                                          [&](const OutboxItem &stored) { return stored.id == item.id; });
        if (!recorded && draft) {
            // The Outbox could not keep it: the draft goes back to the user instead.
            restoreFailedDraft(*draft, QStringLiteral("Couldn't send the message: ") + *failure);
            co_return;
        }
        ToastCenter::shared().show(QStringLiteral("Send failed \u2014 saved to Outbox"),
                                   QStringLiteral("exclamationmark.triangle.fill"), QStringLiteral("Outbox"),
                                   ToastCenter::ordinarySeconds, true, [self] {
                                       if (self)
                                           self->m_state.setShowOutbox(true);
                                   });
        co_return;
    }

    noteDelivered(item, *delivered);
    co_await alive(QtConcurrent::run(&OutboxStore::remove, item.id));
    m_state.setOutbox(without(m_state.outbox(), item.id));
    if (FeatureSettings::autoFollowUpSent())
        m_features.createSentNudge(item);
    if (announce)
        ToastCenter::shared().show(QStringLiteral("Message sent"), QStringLiteral("paperplane.fill"));
}

void SendEngine::noteDelivered(const OutboxItem &item, DeliveredMail delivered)
{
    RecipientHistoryStore::record(OutgoingPreparation::historyAddresses(item));
    runSentCopyAndSync(this, std::move(delivered));
}

QCoro::Task<void> SendEngine::runSentCopyAndSync(QPointer<SendEngine> engine, DeliveredMail delivered)
{
    co_await nextTurn();
    if (!engine)
        co_return;
    // The sync starts at once, as after every send; the copy goes beside it on the other lane and
    // is in the window's Sent from the sync that first finds it there.
    QCoro::Task<std::optional<QString>> sync = engine->m_sync.syncAccount(delivered.account.id);
    if (delivered.account.isPOP3())
        co_return;
    const MailAccount account = delivered.account;
    const OutgoingMail mail = delivered.mail;
    const SMTPClient::Submission submission = delivered.submission;
    std::function<QByteArray()> layOut = [account, mail, submission] {
        return OutgoingMIMEMessage::buildStored(account, mail, submission.transport, submission.identity);
    };
    std::optional<QString> failure;
    try {
        co_await engine->m_state.imap().fileSentCopy(account, delivered.auth, submission.identity.messageID,
                                                     std::move(layOut));
    } catch (const OperationCancelledError &) {
        co_return;
    } catch (...) {
        failure = sentenceOf(std::current_exception(), account.resolvedIMAPHost());
    }
    if (!engine || !failure)
        co_return;
    // The message itself was delivered: only its copy is missing. Said once the sync is over, which
    // would otherwise clear the banner again.
    co_await sync;
    if (engine)
        engine->m_state.setErrorMessage(sentCopyFailedSentence + *failure);
}

void SendEngine::markOutboxFailed(const OutboxItem &item, const QString &error)
{
    OutboxItem failed = item;
    failed.state = OutboxState::failed;
    failed.lastError = error;
    OutboxStore::update(failed);
    reloadOutbox();
}

void SendEngine::reloadOutbox()
{
    m_state.setOutbox(OutboxStore::load());
}

} // namespace tavix
