#include "services/state/MailState.h"

#include "core/store/MessageCache.h"
#include "core/text/MomentText.h"
#include "services/state/FollowUpReconciliation.h"
#include "services/state/SentNudge.h"
#include "services/state/ToastCenter.h"

#include <algorithm>
#include <chrono>

namespace tavix {

namespace {

constexpr std::chrono::seconds followUpWakeInterval{60};

} // namespace

void MailState::addFollowUp(const MailMessage &message, Date due)
{
    const qsizetype position = messagePosition(message.id);
    const MailMessage current = position >= 0 ? m_messages[position] : message;
    QList<FollowUpItem> items = m_followUps;
    items.removeIf([&](const FollowUpItem &item) { return item.messageId == current.id; });
    FollowUpItem item;
    item.id = QUuid::createUuid();
    item.messageId = current.id;
    item.accountId = current.accountId;
    item.subject = current.subject;
    item.sender = current.fromName.isEmpty() ? current.fromEmail : current.fromName;
    item.threadMessageId = current.internetMessageId;
    item.dueDate = due;
    item.createdAt = currentTime();
    items.append(std::move(item));
    setFollowUps(std::move(items));
    FollowUpStore::save(m_followUps);
    ToastCenter::shared().show(QStringLiteral("Follow-up set for ") + MomentText::abbreviatedDateShortTime(due, userCalendar()),
                               QStringLiteral("flag"));
    // Started after the toast above, so a reminder already due is announced over it.
    startFollowUpWake();
}

void MailState::addFollowUp(const MailMessage &message, SnoozePreset preset)
{
    addFollowUp(message, date(preset, currentTime(), userCalendar()));
}

void MailState::removeFollowUp(const QString &messageId)
{
    if (!hasFollowUp(messageId))
        return;
    QList<FollowUpItem> items = m_followUps;
    items.removeIf([&](const FollowUpItem &item) { return item.messageId == messageId; });
    setFollowUps(std::move(items));
    FollowUpStore::save(m_followUps);
}

bool MailState::hasFollowUp(const QString &messageId) const
{
    return std::any_of(m_followUps.cbegin(), m_followUps.cend(),
                       [&](const FollowUpItem &item) { return item.messageId == messageId; });
}

bool MailState::followUpMessageSurelyGone(const FollowUpItem &item, const QHash<QUuid, qsizetype> &cachedPerAccount) const
{
    // An unreadable cache leaves the store without the mail, not the mail without its reminders.
    if (m_cacheWritesSuspended)
        return false;
    // A full account may have lost the message to the cache's trim rather than to the user.
    return cachedPerAccount.value(item.accountId) < MessageCachePolicy::messagesPerAccount;
}

void MailState::reconcileFollowUps()
{
    if (m_followUps.isEmpty())
        return;
    QHash<QUuid, qsizetype> cachedPerAccount;
    bool counted = false;
    FollowUpReconciliation::Lookups lookups;
    lookups.position = [this](const QString &id) { return messagePosition(id); };
    lookups.resolve = [this](const QString &id) { return resolveRemappedId(id); };
    lookups.keepWhenMissing = [&](const FollowUpItem &item) {
        if (!counted) {
            counted = true;
            for (const MailMessage &message : std::as_const(m_messages)) {
                if (message.folder != MailFolder::mindful)
                    ++cachedPerAccount[message.accountId];
            }
        }
        return !followUpMessageSurelyGone(item, cachedPerAccount);
    };
    FollowUpReconciliation result = FollowUpReconciliation::run(m_followUps, m_messages, ensureThreadIndex(),
                                                                followUpMailIndex(), lookups);
    if (!result.changed)
        return;
    for (const QUuid &id : std::as_const(result.clearedByReply)) {
        m_notifiedFollowUpIds.remove(id);
        ToastCenter::shared().show(QStringLiteral("Reply received — follow-up cleared"), QStringLiteral("checkmark.circle"));
    }
    setFollowUps(std::move(result.items));
    FollowUpStore::save(m_followUps);
}

const FollowUpReconciliation::MailIndex &MailState::followUpMailIndex()
{
    // Every change of the messages moves the list generation, so an index of the same generation
    // holds the positions of this very list.
    if (!m_followUpMailIndex || m_followUpMailIndexGeneration != m_listGeneration) {
        m_followUpMailIndex = FollowUpReconciliation::MailIndex::build(m_messages);
        m_followUpMailIndexGeneration = m_listGeneration;
    }
    return *m_followUpMailIndex;
}

void MailState::fireDueFollowUps()
{
    reconcileFollowUps();
    const Date now = currentTime();
    for (const FollowUpItem &item : std::as_const(m_followUps)) {
        if (!item.isDue(now) || m_notifiedFollowUpIds.contains(item.id))
            continue;
        m_notifiedFollowUpIds.insert(item.id);
        ToastCenter::shared().show(QStringLiteral("Follow up: ") + (item.subject.isEmpty() ? item.sender : item.subject),
                                   QStringLiteral("flag.fill"));
    }
}

void MailState::startFollowUpWake()
{
    if (m_followUpWakeTask)
        m_followUpWakeTask->cancel();
    m_followUpWakeTask.reset();
    if (m_followUps.isEmpty())
        return;
    const TaskHandle task;
    m_followUpWakeTask = task;
    runFollowUpWake(this, task);
}

// Acts first, so a restart announces what is already due at once.
QCoro::Task<void> MailState::runFollowUpWake(QPointer<MailState> store, TaskHandle task)
{
    while (!task.isCancelled()) {
        if (!store)
            co_return;
        store->fireDueFollowUps();
        co_await Clock::shared().sleep(followUpWakeInterval);
        if (!store || task.isCancelled())
            co_return;
    }
}

void MailState::createSentNudge(const OutboxItem &item)
{
    std::optional<FollowUpItem> nudge =
        SentNudge::make(item, currentTime(), FeatureSettings::autoFollowUpDays(), userCalendar());
    if (!nudge)
        return;
    QList<FollowUpItem> items = m_followUps;
    items.removeIf([&](const FollowUpItem &existing) { return existing.messageId == nudge->messageId; });
    items.append(std::move(*nudge));
    setFollowUps(std::move(items));
    FollowUpStore::save(m_followUps);
    startFollowUpWake();
}

} // namespace tavix
