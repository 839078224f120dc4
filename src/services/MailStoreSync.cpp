#include "services/MailStore.h"

#include "core/store/DemoMailData.h"
#include "core/store/MessageCache.h"

#include <algorithm>

namespace tavix {

QList<MailMessage> MailStore::mergeMessages(QList<MailMessage> messages, const QList<MailMessage> &mindful)
{
    messages.append(mindful);
    std::stable_sort(messages.begin(), messages.end(),
                     [](const MailMessage &a, const MailMessage &b) { return b.date < a.date; });
    return messages;
}

QCoro::Task<void> MailStore::sync()
{
    if (m_bodyPrefetchTask)
        m_bodyPrefetchTask->cancel();
    if (!m_showAddAccount)
        setErrorMessage(std::nullopt);
    if (m_usingDemo) {
        QList<MailMessage> mindful;
        for (const MailMessage &message : std::as_const(m_messages)) {
            if (message.folder == MailFolder::mindful)
                mindful.append(message);
        }
        setMessages(mergeMessages(DemoMailData::messages(currentTime()), mindful));
        DemoMailData::seedAttachmentsIfNeeded();
        refreshPeopleFromMessages();
    }
    // Server accounts are fetched by the sync engine.
    co_return;
}

void MailStore::startAutoSync()
{
    // The auto-sync loop and the IDLE watchers belong to the sync engine.
}

// Runs after every sync pass: a pass that changes no count or date publishes and saves nothing.
void MailStore::refreshPeopleFromMessages()
{
    const QList<MailAccount> &accounts = displayAccounts();
    QList<MailPerson> refreshed =
        PeopleStore::ingestMessages(m_messages, accounts, PeopleStore::ownEmails(accounts), m_people);
    if (refreshed == m_people)
        return;
    setPeople(std::move(refreshed));
    bump(m_peopleRevision, &MailStore::peopleRevisionChanged);
    persistPeople();
}

void MailStore::scheduleServerSearch(const QString &)
{
    // Server search belongs to the sync engine.
}

void MailStore::persistCachedMessages()
{
    if (m_usingDemo || m_cacheWritesSuspended)
        return;
    // Nothing to drop: the array goes to the save queue as it is, without a copy of each message.
    if (!MessageCachePolicy::needsTrim(m_messages)) {
        queueMessageCacheWrite(m_messages);
        return;
    }
    QSet<QString> pinned = m_multiSelectedIds;
    pinned.unite(m_serverSearchPinnedIds);
    if (m_selectedMessageId)
        pinned.insert(*m_selectedMessageId);
    const QList<MailMessage> before = m_messages;
    QList<MailMessage> trimmed = MessageCachePolicy::trim(before, pinned);
    if (trimmed.size() != before.size()) {
        const QSet<QString> evicted = MessageCachePolicy::evictedIds(before, trimmed);
        for (const QString &id : evicted) {
            if (const qsizetype position = messagePosition(id); position >= 0)
                MessageCachePolicy::purgeAttachments(m_messages[position]);
        }
        setMessages(trimmed);
    }
    queueMessageCacheWrite(std::move(trimmed));
}

void MailStore::queueMessageCacheWrite(QList<MailMessage> messages)
{
    // Mail of the demo accounts never reaches the file, even while it is still being cleared away
    // after demo mode ended.
    m_cacheSaveQueue->enqueue(
        [snapshot = DemoMailData::withoutDemoMail(std::move(messages))] { MessageCache::save(snapshot); });
}

} // namespace tavix
