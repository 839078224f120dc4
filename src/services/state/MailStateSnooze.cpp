/*
 * Gives messages a snoozeUntil time and clears it when that time has passed, marking them unread
 * again. Snoozing updates the message, saves, refreshes the badge and calls startSnoozeWake, whose
 * loop runs wakeSnoozed at a fixed interval. Messages in the mindful folder need persistMindful
 * besides the general save, so each path that changes snoozeUntil checks for them.
 */
#include "services/state/MailState.h"

#include "core/text/MomentText.h"
#include "services/state/ToastCenter.h"

#include <algorithm>
#include <chrono>

namespace tavix {

namespace {

// Sets how late a message can return: one due just after a pass waits up to about a minute.
constexpr std::chrono::seconds snoozeWakeInterval{60};

} // namespace

Calendar MailState::userCalendar() const
{
    // A calendar set through setUserCalendar wins; without one the current calendar is used.
    return m_userCalendar ? *m_userCalendar : Calendar::current();
}

void MailState::setUserCalendar(std::optional<Calendar> calendar)
{
    m_userCalendar = std::move(calendar);
}

void MailState::snooze(const QString &messageId, Date until)
{
    const qsizetype position = messagePosition(messageId);
    if (position < 0)
        return;
    cancelBodyWork(messageId);
    // A time already past is accepted: the next pass of the wake loop brings the message back.
    updateMessage(position, [until](MailMessage &message) { message.snoozeUntil = until; });
    if (m_messages[position].folder == MailFolder::mindful)
        persistMindful();
    saveMailboxWithoutTrim();
    // The open message is closed only if it is the one being snoozed; snoozing another row leaves
    // the reader alone.
    if (m_selectedMessageId == messageId) {
        setSelectedMessageId(std::nullopt);
        setClusterExpandedMessageId(std::nullopt);
    }
    if (m_multiSelectedIds.contains(messageId)) {
        QSet<QString> remaining = m_multiSelectedIds;
        remaining.remove(messageId);
        setMultiSelectedIds(std::move(remaining));
    }
    updateDockBadge();
    startSnoozeWake();
    // The toast can outlive the store, so its Undo action checks a guarded pointer.
    QPointer<MailState> self(this);
    ToastCenter::shared().show(QStringLiteral("Snoozed until ") + MomentText::abbreviatedDateShortTime(until, userCalendar()),
                               QStringLiteral("clock"), QStringLiteral("Undo"), ToastCenter::ordinarySeconds, false,
                               [self, messageId] {
                                   if (self)
                                       self->unsnooze(messageId);
                               });
}

void MailState::snooze(const QString &messageId, SnoozePreset preset)
{
    snooze(messageId, date(preset, currentTime(), userCalendar()));
}

void MailState::snoozeSelected(SnoozePreset preset)
{
    const Calendar calendar = userCalendar();
    // Worked out once, so the whole selection gets the same wake time.
    const Date until = date(preset, currentTime(), calendar);
    // Taken before the selection is cleared further down, which would otherwise leave no targets.
    const QSet<QString> targets = actionTargetIds();
    if (targets.isEmpty())
        return;
    for (const QString &id : targets)
        cancelBodyWork(id);
    QList<qsizetype> positions;
    bool mindfulTouched = false;
    for (const QString &id : targets) {
        if (const qsizetype position = messagePosition(id); position >= 0) {
            positions.append(position);
            mindfulTouched = mindfulTouched || m_messages[position].folder == MailFolder::mindful;
        }
    }
    // The set yields ids in no fixed order, so positions such as 7, 2, 5 are put into list order
    // as 2, 5, 7.
    std::sort(positions.begin(), positions.end());
    updateMessages(positions, [until](MailMessage &message) { message.snoozeUntil = until; });
    setSelectedMessageId(std::nullopt);
    setClusterExpandedMessageId(std::nullopt);
    setMultiSelectedIds({});
    saveMailboxWithoutTrim();
    if (mindfulTouched)
        persistMindful();
    updateDockBadge();
    startSnoozeWake();
    ToastCenter::shared().show(QStringLiteral("Snoozed %1 until %2")
                                   .arg(targets.size())
                                   .arg(MomentText::abbreviatedDateShortTime(until, calendar)),
                               QStringLiteral("clock"));
}

void MailState::unsnooze(const QString &messageId)
{
    const qsizetype position = messagePosition(messageId);
    if (position < 0)
        return;
    // Unlike wakeSnoozed, this leaves the unread state as it was.
    updateMessage(position, [](MailMessage &message) { message.snoozeUntil.reset(); });
    if (m_messages[position].folder == MailFolder::mindful)
        persistMindful();
    saveMailboxWithoutTrim();
    updateDockBadge();
}

void MailState::wakeSnoozed(Date now)
{
    if (m_messages.isEmpty())
        return;
    QList<qsizetype> positions;
    bool mindfulTouched = false;
    for (qsizetype position = 0; position < m_messages.size(); ++position) {
        const MailMessage &message = m_messages[position];
        // The limit is inclusive: a message snoozed until 09:00 wakes in a pass at exactly 09:00,
        // one set to 09:01 does not.
        if (message.snoozeUntil && *message.snoozeUntil <= now) {
            positions.append(position);
            mindfulTouched = mindfulTouched || message.folder == MailFolder::mindful;
        }
    }
    // Most passes can end here, without saving or touching the badge.
    if (positions.isEmpty())
        return;
    // Waking is local: the unread mark is not journaled.
    updateMessages(positions, [](MailMessage &message) {
        message.snoozeUntil.reset();
        message.unread = true;
    });
    // Davivov copies live only in their own file, so a woken one must be saved there too or it
    // would come back snoozed after a restart.
    if (mindfulTouched)
        persistMindful();
    persistCachedMessages();
    updateDockBadge();
}

void MailState::startSnoozeWake()
{
    // Without this each snooze would add another loop. The replacement starts a full interval, so
    // a snooze 40 seconds into the old wait moves the next pass to 60 seconds from now.
    if (m_snoozeWakeTask)
        m_snoozeWakeTask->cancel();
    m_snoozeWakeTask.reset();
    const bool anySnoozed = std::any_of(m_messages.cbegin(), m_messages.cend(),
                                        [](const MailMessage &message) { return message.snoozeUntil.has_value(); });
    if (!anySnoozed)
        return;
    const TaskHandle task;
    m_snoozeWakeTask = task;
    runSnoozeWake(this, task);
}

// Sleeps first: start-up has just woken what was overdue.
QCoro::Task<void> MailState::runSnoozeWake(QPointer<MailState> store, TaskHandle task)
{
    while (!task.isCancelled()) {
        co_await Clock::shared().sleep(snoozeWakeInterval);
        // Both may have changed during the sleep, so they are checked before the store is used.
        if (!store || task.isCancelled())
            co_return;
        store->wakeSnoozed(store->currentTime());
    }
}

} // namespace tavix
