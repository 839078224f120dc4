#include "services/store/MailStore.h"

#include "services/actions/ActionEngine.h"

// What the state asks of the journal and the mailbox actions goes to the action engine. The engine
// is gone only while the store is being destroyed; nothing is left to answer then.

namespace tavix {

void MailStore::markMessageReadOnOpen(const QString &messageId)
{
    if (m_actions)
        m_actions->markMessageReadOnOpen(messageId);
}

void MailStore::flushAutoArchiveCandidate(const std::optional<QString> &excluding)
{
    if (m_actions)
        m_actions->flushAutoArchiveCandidate(excluding);
}

void MailStore::purgeExpiredTrash(Date now)
{
    if (m_actions)
        m_actions->purgeExpiredTrash(now);
}

std::function<bool()> MailStore::journalBeforeCacheWrite()
{
    return m_actions ? m_actions->journalBeforeCacheWrite() : std::function<bool()>();
}

QSet<QString> MailStore::journalMessageIds() const
{
    QSet<QString> ids;
    if (m_actions) {
        for (const MailMutation &mutation : m_actions->pendingMutations())
            ids.insert(mutation.messageId);
    }
    return ids;
}

} // namespace tavix
