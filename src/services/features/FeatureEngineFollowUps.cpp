/*
 * Keeps the follow-up reminders: they are set by hand or by a sent message, cleared by hand or by
 * reconciliation, and announced by a loop that acts once a minute. Each change edits a copy of the
 * state's list, hands it back through the setter and then saves the list the state holds. A pass
 * of the loop reconciles before it announces, so the two steps share one view of the reminders.
 * Setting a reminder restarts the loop, since none may be running yet.
 */
#include "services/features/FeatureEngine.h"

#include "core/store/MessageCache.h"
#include "core/text/MomentText.h"
#include "services/features/FollowUpReconciliation.h"
#include "services/features/SentNudge.h"
#include "services/state/ToastCenter.h"

#include <algorithm>
#include <chrono>

namespace tavix {

namespace {

// Bounds how late a reminder is announced: with passes at 10:00:00 and 10:01:00, one due at
// 10:00:30 is announced by the second.
constexpr std::chrono::seconds followUpWakeInterval{60};

} // namespace

void FeatureEngine::addFollowUp(const MailMessage &message, Date due)
{
    // The cached message of this id wins over the caller's copy, which may be older; a negative
    // position means it is not cached, and the copy is used as passed.
    const qsizetype position = m_state.messagePosition(message.id);
    const MailMessage current = position >= 0 ? m_state.messages()[position] : message;
    QList<FollowUpItem> items = m_state.followUps();
    items.removeIf([&](const FollowUpItem &item) { return item.messageId == current.id; });
    FollowUpItem item;
    // A fresh id lets the new reminder be announced even when the one it replaces already was,
    // because announcements are remembered by reminder id and not by message.
    item.id = QUuid::createUuid();
    item.messageId = current.id;
    item.accountId = current.accountId;
    item.subject = current.subject;
    item.sender = current.fromName.isEmpty() ? current.fromEmail : current.fromName;
    item.threadMessageId = current.internetMessageId;
    item.dueDate = due;
    item.createdAt = m_state.timeNow();
    items.append(std::move(item));
    m_state.setFollowUps(std::move(items));
    m_state.loadSavedListsBeforeSaving();
    // Saves from the state, as the local list was moved into it above.
    FollowUpStore::save(m_state.followUps());
    ToastCenter::shared().show(QStringLiteral("Follow-up set for ") +
                                   MomentText::abbreviatedDateShortTime(due, m_state.userCalendar()),
                               QStringLiteral("flag"));
    // Started after the toast above, so a reminder already due is announced over it.
    startFollowUpWake();
}

void FeatureEngine::addFollowUp(const MailMessage &message, SnoozePreset preset)
{
    addFollowUp(message, date(preset, m_state.timeNow(), m_state.userCalendar()));
}

void FeatureEngine::removeFollowUp(const QString &messageId)
{
    // An id without a reminder causes neither a change of the state nor a save.
    if (!hasFollowUp(messageId))
        return;
    QList<FollowUpItem> items = m_state.followUps();
    items.removeIf([&](const FollowUpItem &item) { return item.messageId == messageId; });
    m_state.setFollowUps(std::move(items));
    m_state.loadSavedListsBeforeSaving();
    FollowUpStore::save(m_state.followUps());
}

bool FeatureEngine::hasFollowUp(const QString &messageId) const
{
    const QList<FollowUpItem> &items = m_state.followUps();
    return std::any_of(items.cbegin(), items.cend(),
                       [&](const FollowUpItem &item) { return item.messageId == messageId; });
}

// Answers true only when both doubts are ruled out. The comparison is strict, so an account
// holding exactly messagesPerAccount messages counts as full and its reminder is kept; an account
// absent from the hash counts as 0.
bool FeatureEngine::followUpMessageSurelyGone(const FollowUpItem &item,
                                              const QHash<QUuid, qsizetype> &cachedPerAccount) const
{
    // An unreadable cache leaves the store without the mail, not the mail without its reminders.
    if (m_state.cacheWritesSuspended())
        return false;
    // A full account may have lost the message to the cache's trim rather than to the user.
    return cachedPerAccount.value(item.accountId) < MessageCachePolicy::messagesPerAccount;
}

// Leaves the matching to FollowUpReconciliation::run and supplies lookups into the state and the
// action engine. The lookups capture locals of this call by reference, so they must not be kept
// beyond it.
void FeatureEngine::reconcileFollowUps()
{
    if (m_state.followUps().isEmpty())
        return;
    const QList<MailMessage> &messages = m_state.messages();
    QHash<QUuid, qsizetype> cachedPerAccount;
    bool counted = false;
    FollowUpReconciliation::Lookups lookups;
    lookups.position = [this](const QString &id) { return m_state.messagePosition(id); };
    lookups.resolve = [this](const QString &id) { return m_actions.resolveRemappedId(id); };
    // The count walks the whole message list, so it is put off until the first reminder whose
    // message is missing and then reused for the others of this run. Mindful copies are left out
    // because they are kept in a file of their own.
    lookups.keepWhenMissing = [&](const FollowUpItem &item) {
        if (!counted) {
            counted = true;
            for (const MailMessage &message : messages) {
                if (message.folder != MailFolder::mindful)
                    ++cachedPerAccount[message.accountId];
            }
        }
        return !followUpMessageSurelyGone(item, cachedPerAccount);
    };
    FollowUpReconciliation result = FollowUpReconciliation::run(m_state.followUps(), messages,
                                                                m_state.ensureThreadIndex(), followUpMailIndex(), lookups);
    // Without this the minute loop would rewrite the saved list on every pass.
    if (!result.changed)
        return;
    for (const QUuid &id : std::as_const(result.clearedByReply)) {
        // The reminder is gone, so its id need not stay among those announced.
        m_notifiedFollowUpIds.remove(id);
        ToastCenter::shared().show(QStringLiteral("Reply received — follow-up cleared"), QStringLiteral("checkmark.circle"));
    }
    m_state.setFollowUps(std::move(result.items));
    m_state.loadSavedListsBeforeSaving();
    FollowUpStore::save(m_state.followUps());
}

// The reference points at the member, whose content a later call may replace; use it at once and
// do not keep it.
const FollowUpReconciliation::MailIndex &FeatureEngine::followUpMailIndex()
{
    // Every change of the messages moves the list generation, so an index of the same generation
    // holds the positions of this very list.
    if (!m_followUpMailIndex || m_followUpMailIndexGeneration != m_state.listGeneration()) {
        m_followUpMailIndex = FollowUpReconciliation::MailIndex::build(m_state.messages());
        m_followUpMailIndexGeneration = m_state.listGeneration();
    }
    return *m_followUpMailIndex;
}

// Reconciling comes first so that a reminder whose answer has arrived is cleared instead of
// announced. A reminder that is announced stays in the list; only its id is noted.
void FeatureEngine::fireDueFollowUps()
{
    reconcileFollowUps();
    const Date now = m_state.timeNow();
    for (const FollowUpItem &item : m_state.followUps()) {
        if (!item.isDue(now) || m_notifiedFollowUpIds.contains(item.id))
            continue;
        m_notifiedFollowUpIds.insert(item.id);
        // A message without a subject is named by its sender, which is the address when there was
        // no display name.
        ToastCenter::shared().show(QStringLiteral("Follow up: ") + (item.subject.isEmpty() ? item.sender : item.subject),
                                   QStringLiteral("flag.fill"));
    }
}

void FeatureEngine::startFollowUpWake()
{
    // The previous loop is cancelled before a new one starts, otherwise both would go on acting
    // every minute. It is asleep at this point and ends when it next wakes.
    if (m_followUpWakeTask)
        m_followUpWakeTask->cancel();
    m_followUpWakeTask.reset();
    if (m_state.followUps().isEmpty())
        return;
    const TaskHandle task;
    // The member and the coroutine hold copies of one handle, which is how a later cancel reaches
    // the loop. It is stored before the call below, since a QCoro task starts running at once and
    // makes its first pass inside that call.
    m_followUpWakeTask = task;
    runFollowUpWake(this, task);
}

// Acts first, so a restart announces what is already due at once.
QCoro::Task<void> FeatureEngine::runFollowUpWake(QPointer<FeatureEngine> engine, TaskHandle task)
{
    while (!task.isCancelled()) {
        if (!engine)
            co_return;
        engine->fireDueFollowUps();
        co_await Clock::shared().sleep(followUpWakeInterval);
        // Both can change during the sleep: the engine may be destroyed, or a newer loop may have
        // replaced this one.
        if (!engine || task.isCancelled())
            co_return;
    }
}

void FeatureEngine::createSentNudge(const OutboxItem &item)
{
    std::optional<FollowUpItem> nudge =
        SentNudge::make(item, m_state.timeNow(), FeatureSettings::autoFollowUpDays(), m_state.userCalendar());
    // No nudge means the list, the file and the loop stay as they are.
    if (!nudge)
        return;
    QList<FollowUpItem> items = m_state.followUps();
    // Keeps one reminder per message, as addFollowUp does. It has to run before the move below,
    // which takes the message id out of the nudge.
    items.removeIf([&](const FollowUpItem &existing) { return existing.messageId == nudge->messageId; });
    items.append(std::move(*nudge));
    m_state.setFollowUps(std::move(items));
    m_state.loadSavedListsBeforeSaving();
    FollowUpStore::save(m_state.followUps());
    startFollowUpWake();
}

} // namespace tavix
