#pragma once

// The engine of sending: the compose openers and the one draft's kept copies, the preparation of a
// draft for the road, the compose send with its undo window, the Outbox with its loop and
// schedule, and drafts saved to the server or kept on this computer. It is apart from the state
// because all of this is work the state only shows: the draft, the Outbox list and the banner stay
// the state's observed fields, written through its setters, while the timers, the sends under way
// and the record of what the store itself filled into compose live here.

#include "core/smtp/SMTPClient.h"
#include "services/actions/ActionEngine.h"
#include "services/features/FeatureEngine.h"
#include "services/sync/SyncEngine.h"
#include "services/state/MailState.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QUuid>

#include <functional>
#include <optional>

namespace tavix {

// A message the SMTP server accepted, with what lays it out again for the Sent mailbox.
struct DeliveredMail {
    MailAccount account;
    MailAuthSession auth;
    OutgoingMail mail;
    SMTPClient::Submission submission;
};

// A send waiting in its undo window.
struct PendingUndoSend {
    OutboxItem item;
    ComposeDraft draft;
    TaskHandle task;
};

class SendEngine : public QObject {
    Q_OBJECT

public:
    SendEngine(MailState &state, ActionEngine &actions, FeatureEngine &features, SyncEngine &sync,
               QObject *parent = nullptr);
    ~SendEngine() override;

    // --- Opening compose ---
    // The openers replace the one draft whole; unsaved content of the draft they replace is kept
    // on this computer first. Each clears the banner.
    void openCompose(const std::optional<MailMessage> &replyTo = std::nullopt);
    void openComposeReplyAll(const std::optional<MailMessage> &to);
    void openComposeForward(const MailMessage &message);
    void openComposeTo(const QString &email, const QString &name, std::optional<QUuid> preferredAccountId);
    void replyToSelected();
    void replyAllToSelected();
    void forwardSelected();
    // Reopens a message of a Drafts folder in compose; others are ignored.
    void editDraft(const MailMessage &message);
    ComposeDraft makeComposeDraft(const MailMessage &message) const;
    // Whether the draft holds anything beyond the account's signature block.
    static bool hasComposeContent(const ComposeDraft &draft);
    // Whether the open draft holds content a person typed, or earlier work of theirs brought back.
    bool composeHoldsTypedWork() const;
    // False, with the draft left as it was, when its typed content could not be kept first.
    bool beginComposeOpening(ComposeDraft draft);
    // The editor's own form of a draft it has just loaded (its text as the editor lays it out and
    // the formatting fragment it derives). A draft nobody typed into stays the store's filling, so
    // the next opener replaces it without keeping it.
    void adoptEditorForm(ComposeDraft draft);
    static ComposeDraft replyDraft(const MailMessage &reference);
    // Once the referenced message is whole, the open draft of that kind carries it, and a forward
    // offers the files it did not have yet.
    static QCoro::Task<void> runReferenceRefresh(QPointer<SendEngine> engine, QString messageId, ComposeKind kind);
    // Brings the referenced message's full body into the open draft before it is sent.
    QCoro::Task<void> hydrateComposeReferenceIfNeeded();

    // --- Sending ---
    // The one gate on the send road: nothing when refused, with the reason in errorMessage.
    std::optional<OutboxItem> prepareOutgoing(const ComposeDraft &draft);
    std::optional<OutboxItem> prepareOutgoing();
    // The compose window's Send: replaces (after cancelling) the previous compose send.
    TaskHandle beginSendCompose();
    QCoro::Task<void> sendCompose(TaskHandle task = {});
    void undoPendingSend();
    const std::optional<PendingUndoSend> &pendingUndoSend() const { return m_pendingUndoSend; }
    const QSet<QUuid> &outboxSendInFlight() const { return m_outboxSendInFlight; }
    // Submits one item and records the outcome in the Outbox; a second call for an item already
    // being submitted returns at once. The item goes only if the Outbox file still holds it in the
    // state it carries, which is then recorded as sending; an item already in the state sending
    // was recorded so by the caller.
    // `draft` is the compose draft of an immediate send: should the Outbox refuse to record its
    // failure, the draft goes back to compose rather than being lost.
    QCoro::Task<void> performOutgoingSend(OutboxItem item, bool announce,
                                          std::optional<ComposeDraft> draft = std::nullopt);
    // Hands one message to the account's server at once, past the Outbox, and records it sent.
    QCoro::Task<void> deliverBesideOutbox(MailAccount account, OutboxItem item);

    // --- The Outbox ---
    QCoro::Task<void> scheduleSend(Date at);
    QCoro::Task<void> sendOutboxItemNow(QUuid id);
    void cancelOutboxItem(const QUuid &id);
    // The loop that sends scheduled items once due; none while nothing is scheduled.
    void startOutboxTimer();
    QCoro::Task<void> processDueOutbox(Date now);
    // An item found mid-send after a restart is failed with a warning, never sent again unasked.
    void failInterruptedSends();

    // --- Drafts ---
    // The reading pane's Send of a message in Drafts.
    void sendDraft(const MailMessage &message);
    // The compose window's Save; returns at once. Taken by value: the window passes the store's
    // own draft, which closing compose empties before the upload starts.
    void saveDraft(ComposeDraft draft);
    // Reopens the first draft kept on this computer while compose is closed and empty.
    void restoreKeptDraftIfPresent();
    // Hides compose and leaves an empty draft for the same account.
    void closeComposeAfterQueue(bool restoreKept);
    void removeSupersededDraft(const std::optional<QString> &messageId);

private:
    // Opens the undo window for an item already recorded in the Outbox.
    void stageUndoSend(const OutboxItem &staged, const ComposeDraft &draft, double delay);
    void showRecorded(const OutboxItem &item);
    void markOutboxFailed(const OutboxItem &item, const QString &error);
    void reloadOutbox();
    // A successful submission: the recent recipients learn the addresses, the account's Sent
    // mailbox gets its copy unless the server filed one itself, and the account syncs.
    void noteDelivered(const OutboxItem &item, DeliveredMail delivered);
    // Accepting a send of the open draft: the kept copy it came from is dropped.
    void releaseOpenKeptDraft();
    // Keeps such content on this computer before something replaces the draft; false when it
    // could not be kept.
    bool keepUnsavedComposeDraft();
    // The same, saying in the banner why the draft stays when it could not be kept.
    bool keepComposeBeforeReplacing();
    // Puts a draft the store made into compose, as the baseline typing is measured against.
    void fillComposeDraft(ComposeDraft draft);
    // Puts the user's earlier work back into compose.
    void restoreComposeDraft(ComposeDraft draft);
    // A draft whose send or save failed goes back into compose, or is kept on this computer
    // while compose is busy; the banner says which.
    void reopenDraftAfterFailure(const ComposeDraft &draft, const std::optional<QString> &reason,
                                 std::optional<QUuid> keptId);
    void restoreFailedDraft(const ComposeDraft &draft, const QString &sentence,
                            std::optional<QUuid> keptId = std::nullopt);
    static QCoro::Task<void> runComposeSend(QPointer<SendEngine> engine, TaskHandle task);
    static QCoro::Task<void> runUndoWindow(QPointer<SendEngine> engine, TaskHandle task, OutboxItem item,
                                           double seconds);
    static QCoro::Task<void> runOutboxLoop(QPointer<SendEngine> engine, TaskHandle task);
    static QCoro::Task<void> runSendDraft(QPointer<SendEngine> engine, QString messageId);
    static QCoro::Task<void> runDraftSave(QPointer<SendEngine> engine, ComposeDraft draft, MailAccount account,
                                          std::optional<QUuid> keptId);
    static QCoro::Task<void> runEditDraftRefresh(QPointer<SendEngine> engine, QString messageId, QString body);
    static QCoro::Task<void> runSentCopyAndSync(QPointer<SendEngine> engine, DeliveredMail delivered);
    void mergeForwardAttachments(const MailMessage &message);
    std::optional<MailMessage> composeTarget() const;
    void openForSelection(const std::function<void(const MailMessage &)> &open);
    QUuid defaultComposeAccountId() const;
    static void fillSignature(ComposeDraft &draft);

    MailState &m_state;
    ActionEngine &m_actions;
    FeatureEngine &m_features;
    SyncEngine &m_sync;

    // The open draft as the store last filled it; absent when it holds the user's earlier work.
    std::optional<ComposeDraft> m_composeFilledAs;
    // Kept copies of drafts whose upload is running.
    QSet<QUuid> m_savingKeptDraftIds;
    std::optional<TaskHandle> m_composeSendTask;
    std::optional<PendingUndoSend> m_pendingUndoSend;
    std::optional<TaskHandle> m_outboxTask;
    QSet<QUuid> m_outboxSendInFlight;
};

} // namespace tavix
