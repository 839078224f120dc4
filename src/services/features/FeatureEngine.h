#pragma once

// The engine of the time features and the mail rules: snooze and its wake loop, follow-up
// reminders with their wake loop, the nudges set on sent mail and the reconciliation that clears
// answered reminders, the rules pass, VIP senders and muted threads, the list's quick actions and
// the saved searches. The lists people see (follow-ups, rules, saved searches, muted threads, VIP
// senders) stay in the state, which the views observe, and are written through its setters; what
// only this engine reads (its timers, the reminders already announced this run, the mail index of
// the reconciliation) lives here, so that the state does not carry the features' bookkeeping.

#include "core/model/SnoozePreset.h"
#include "services/actions/ActionEngine.h"
#include "services/base/FeatureSettings.h"
#include "services/base/TaskHandle.h"
#include "services/features/FollowUpReconciliation.h"
#include "services/features/MailRulesPass.h"
#include "services/state/MailState.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

namespace tavix {

class FeatureEngine : public QObject {
    Q_OBJECT

public:
    FeatureEngine(MailState &state, ActionEngine &actions, QObject *parent = nullptr);
    ~FeatureEngine() override;

    // --- Snooze ------------------------------------------------------------------------------

    // Snoozing is local only: nothing is journaled. An id no cached message has changes nothing.
    void snooze(const QString &messageId, Date until);
    void snooze(const QString &messageId, SnoozePreset preset);
    void snoozeSelected(SnoozePreset preset);
    void unsnooze(const QString &messageId);
    // Brings back, unread, every message whose snooze ended by `now`.
    void wakeSnoozed(Date now);
    // (Re)starts the wake loop, which runs only while some message is snoozed.
    void startSnoozeWake();

    // --- Follow-ups --------------------------------------------------------------------------

    // One reminder per message: a new one replaces the old.
    void addFollowUp(const MailMessage &message, Date due);
    void addFollowUp(const MailMessage &message, SnoozePreset preset);
    void removeFollowUp(const QString &messageId);
    bool hasFollowUp(const QString &messageId) const;
    // The reminder a successful interactive send sets when the user asked for nudges; none when
    // every recipient is a no-reply address.
    void createSentNudge(const OutboxItem &item);
    // Binds nudges to their copy in Sent, follows messages the server moved, and clears the
    // reminders whose answer arrived or whose message is surely gone.
    void reconcileFollowUps();
    // (Re)starts the reminders' loop, which runs only while a reminder exists.
    void startFollowUpWake();

    // --- Rules, VIPs and muted threads -------------------------------------------------------

    // The active rules act on the inbox mail they have not examined yet.
    void applyRules();
    // Forgets which inbox messages the rules examined, runs them and says so. Over a large
    // mailbox the pass is made on a worker from a copy of the messages and applied in one step when
    // it comes back, unless the messages changed meanwhile (it is then made again); a second press
    // while a pass is out supersedes it, so the rules are applied once. rulesRunFinished follows.
    void runRulesNow();
    bool rulesRunPending() const { return m_rulesRunPending; }
    // Tests: called on the main thread once each worker pass has been started.
    void setRulesPlanningHook(std::function<void()> hook) { m_rulesPlanningHook = std::move(hook); }
    // From this many cached messages on, "Run now" makes its pass on a worker.
    static constexpr qsizetype rulesWorkerFrom = 5000;
    void addRule(MailRule rule);
    void removeRule(const QUuid &ruleId);
    // Replaces the stored rule of the same id with this one and stores the list; an id no rule has
    // changes nothing.
    void updateRule(const MailRule &rule);
    void saveRules();

    void toggleVIP(const MailMessage &message);
    bool isThreadMuted(const MailMessage &message) const;
    void toggleMuteThread(const MailMessage &message);
    // Inbox mail of a muted conversation is archived and marked read.
    void applyMutedThreads();

    // --- Quick actions and saved searches ----------------------------------------------------

    void performQuickAction(QuickAction action, const MailMessage &message);

    void saveCurrentSearch();
    void removeSavedSearch(const QUuid &searchId);
    void applySavedSearch(const SavedSearch &search);

Q_SIGNALS:
    // "Run now" ended: its pass was applied (or superseded by a later press) and its toast shown.
    void rulesRunFinished();

private:
    // The rules active now; none while no rule can act.
    QList<MailRule> activeRules() const;
    // Writes a pass made over the current messages: its changes in one step, its journal entries in
    // order, the examined ids (those to keep, when the caller made them already) and the cache, with
    // the trim the caller planned over the messages as the pass leaves them.
    void applyRulesPass(MailRulesPass pass, std::optional<QStringList> examinedToKeep,
                        std::optional<MessageCachePolicy::TrimPlan> trim = std::nullopt);
    static QCoro::Task<void> runRulesNowOnWorker(QPointer<FeatureEngine> engine, quint64 press);
    void finishRulesRun();
    // The multi-selection, else the open message.
    QSet<QString> snoozeTargetIds() const;
    void fireDueFollowUps();
    // Whether the reconciliation may take a missing message as gone for good.
    bool followUpMessageSurelyGone(const FollowUpItem &item, const QHash<QUuid, qsizetype> &cachedPerAccount) const;
    // Built on the first reconciliation after the message list changed.
    const FollowUpReconciliation::MailIndex &followUpMailIndex();
    static QCoro::Task<void> runSnoozeWake(QPointer<FeatureEngine> engine, TaskHandle task);
    static QCoro::Task<void> runFollowUpWake(QPointer<FeatureEngine> engine, TaskHandle task);

    MailState &m_state;
    ActionEngine &m_actions;

    std::optional<TaskHandle> m_snoozeWakeTask;
    std::optional<TaskHandle> m_followUpWakeTask;
    // Reminders announced as due this run: each is announced once until the application quits.
    QSet<QUuid> m_notifiedFollowUpIds;
    std::optional<FollowUpReconciliation::MailIndex> m_followUpMailIndex;
    qint64 m_followUpMailIndexGeneration = -1;

    // Counts the presses of "Run now": a worker pass whose press is no longer the latest is dropped.
    quint64 m_rulesRunPresses = 0;
    bool m_rulesRunPending = false;
    std::function<void()> m_rulesPlanningHook;
};

} // namespace tavix
