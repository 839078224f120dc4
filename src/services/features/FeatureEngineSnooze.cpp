/*
 * Hides nothing by itself: snoozing writes an end time into the cached message, and a loop that
 * looks once a minute clears the times that have passed and marks those messages unread. Each
 * change is saved at once, with mindful messages going to their own store as well. Snoozing also
 * closes the message and takes it out of the selection, then restarts the loop, which may not have
 * been running.
 */
#include "services/features/FeatureEngine.h"

#include "core/text/MomentText.h"
#include "services/state/ToastCenter.h"

#include <algorithm>
#include <chrono>

namespace tavix {

namespace {

// Also the delay before the first look: a loop started at 9:00:00 brings back a message snoozed
// until 9:00:10 at about 9:01:00.
constexpr std::chrono::seconds snoozeWakeInterval{60};

} // namespace

void FeatureEngine::snooze(const QString &messageId, Date until)
{
    // A negative position means no cached message has this id; nothing is changed and no toast is
    // shown.
    const qsizetype position = m_state.messagePosition(messageId);
    if (position < 0)
        return;
    m_state.cancelBodyWork(messageId);
    // A time already past is accepted: the next pass of the wake loop brings the message back.
    m_state.updateMessage(position, [until](MailMessage &message) { message.snoozeUntil = until; });
    if (m_state.messages()[position].folder == MailFolder::mindful)
        m_state.persistMindful();
    m_state.saveMailboxWithoutTrim();
    // Only the open message is closed; snoozing another one from the list leaves the reader where
    // it was.
    if (m_state.selectedMessageId() == messageId) {
        m_state.setSelectedMessageId(std::nullopt);
        m_state.setClusterExpandedMessageId(std::nullopt);
    }
    if (m_state.multiSelectedIds().contains(messageId)) {
        QSet<QString> remaining = m_state.multiSelectedIds();
        remaining.remove(messageId);
        m_state.setMultiSelectedIds(std::move(remaining));
    }
    m_state.updateDockBadge();
    startSnoozeWake();
    // The toast's Undo can be pressed after the engine is gone, so it holds a guarded pointer and
    // a copy of the id instead of `this` and a reference.
    QPointer<FeatureEngine> self(this);
    ToastCenter::shared().show(QStringLiteral("Snoozed until ") +
                                   MomentText::abbreviatedDateShortTime(until, m_state.userCalendar()),
                               QStringLiteral("clock"), QStringLiteral("Undo"), ToastCenter::ordinarySeconds, false,
                               [self, messageId] {
                                   if (self)
                                       self->unsnooze(messageId);
                               });
}

void FeatureEngine::snooze(const QString &messageId, SnoozePreset preset)
{
    snooze(messageId, date(preset, m_state.timeNow(), m_state.userCalendar()));
}

QSet<QString> FeatureEngine::snoozeTargetIds() const
{
    if (!m_state.multiSelectedIds().isEmpty())
        return m_state.multiSelectedIds();
    if (m_state.selectedMessageId())
        return {*m_state.selectedMessageId()};
    return {};
}

// The end time is worked out once, so the whole selection comes back together. Unlike the snooze
// of a single message, this one offers no Undo.
void FeatureEngine::snoozeSelected(SnoozePreset preset)
{
    const Calendar calendar = m_state.userCalendar();
    const Date until = date(preset, m_state.timeNow(), calendar);
    // Must be taken before the selection is cleared below; it is a copy, so the toast can still
    // count it afterwards.
    const QSet<QString> targets = snoozeTargetIds();
    if (targets.isEmpty())
        return;
    for (const QString &id : targets)
        m_state.cancelBodyWork(id);
    const QList<MailMessage> &messages = m_state.messages();
    QList<qsizetype> positions;
    bool mindfulTouched = false;
    for (const QString &id : targets) {
        // Selected ids that are no longer cached are skipped.
        if (const qsizetype position = m_state.messagePosition(id); position >= 0) {
            positions.append(position);
            mindfulTouched = mindfulTouched || messages[position].folder == MailFolder::mindful;
        }
    }
    // A set yields its ids in no fixed order, so positions such as 7, 2, 5 are put in list order,
    // 2, 5, 7, for the single update of the array.
    std::sort(positions.begin(), positions.end());
    m_state.updateMessages(positions, [until](MailMessage &message) { message.snoozeUntil = until; });
    m_state.setSelectedMessageId(std::nullopt);
    m_state.setClusterExpandedMessageId(std::nullopt);
    m_state.setMultiSelectedIds({});
    m_state.saveMailboxWithoutTrim();
    if (mindfulTouched)
        m_state.persistMindful();
    m_state.updateDockBadge();
    startSnoozeWake();
    ToastCenter::shared().show(QStringLiteral("Snoozed %1 until %2")
                                   .arg(targets.size())
                                   .arg(MomentText::abbreviatedDateShortTime(until, calendar)),
                               QStringLiteral("clock"));
}

// Clears the time but leaves the unread mark as it was, unlike wakeSnoozed. The loop is not
// touched; a pass that finds nothing due changes nothing.
void FeatureEngine::unsnooze(const QString &messageId)
{
    const qsizetype position = m_state.messagePosition(messageId);
    if (position < 0)
        return;
    m_state.updateMessage(position, [](MailMessage &message) { message.snoozeUntil.reset(); });
    if (m_state.messages()[position].folder == MailFolder::mindful)
        m_state.persistMindful();
    m_state.saveMailboxWithoutTrim();
    m_state.updateDockBadge();
}

void FeatureEngine::wakeSnoozed(Date now)
{
    const QList<MailMessage> &messages = m_state.messages();
    if (messages.isEmpty())
        return;
    QList<qsizetype> positions;
    bool mindfulTouched = false;
    for (qsizetype position = 0; position < messages.size(); ++position) {
        const MailMessage &message = messages[position];
        // The end time itself counts as over: a message snoozed until 9:00:00 wakes in a pass made
        // at exactly 9:00:00.
        if (message.snoozeUntil && *message.snoozeUntil <= now) {
            positions.append(position);
            mindfulTouched = mindfulTouched || message.folder == MailFolder::mindful;
        }
    }
    // Spares the loop a save of the mailbox in each minute in which nothing is due.
    if (positions.isEmpty())
        return;
    // Waking is local: the unread mark is not journaled.
    m_state.updateMessages(positions, [](MailMessage &message) {
        message.snoozeUntil.reset();
        message.unread = true;
    });
    // Davivov copies live only in their own file, so a woken one must be saved there too or it
    // would come back snoozed after a restart.
    if (mindfulTouched)
        m_state.persistMindful();
    m_state.persistCachedMessages();
    m_state.updateDockBadge();
}

void FeatureEngine::startSnoozeWake()
{
    // At most one loop may stay active, so the old one is cancelled even when no new one follows.
    // It ends after its current sleep without another pass.
    if (m_snoozeWakeTask)
        m_snoozeWakeTask->cancel();
    m_snoozeWakeTask.reset();
    const QList<MailMessage> &messages = m_state.messages();
    const bool anySnoozed = std::any_of(messages.cbegin(), messages.cend(),
                                        [](const MailMessage &message) { return message.snoozeUntil.has_value(); });
    // With nothing snoozed the handle stays empty and no loop runs until the next snooze starts
    // one.
    if (!anySnoozed)
        return;
    const TaskHandle task;
    m_snoozeWakeTask = task;
    runSnoozeWake(this, task);
}

// Sleeps first: start-up has just woken what was overdue.
QCoro::Task<void> FeatureEngine::runSnoozeWake(QPointer<FeatureEngine> engine, TaskHandle task)
{
    while (!task.isCancelled()) {
        co_await Clock::shared().sleep(snoozeWakeInterval);
        // Checked after the sleep, during which the engine may have been destroyed or the loop
        // replaced.
        if (!engine || task.isCancelled())
            co_return;
        // The time is read after the sleep, so messages that fell due during it are included.
        engine->wakeSnoozed(engine->m_state.timeNow());
    }
}

} // namespace tavix
