// The state's requests of the sync engine. The engines are gone while the store is being
// destroyed; a request then does what the state alone does.

#include "services/store/MailStore.h"

#include "services/sync/SyncEngine.h"

namespace tavix {

void MailStore::scheduleServerSearch(const QString &query)
{
    if (m_sync)
        m_sync->scheduleServerSearch(query);
}

void MailStore::startAutoSync()
{
    if (m_sync)
        m_sync->startAutoSync();
}

void MailStore::scheduleAttachmentLoad(const QString &messageId)
{
    if (m_sync)
        m_sync->scheduleAttachmentLoad(messageId);
}

QCoro::Task<void> MailStore::ensureMessageAttachments(QString messageId)
{
    if (!m_sync)
        return MailState::ensureMessageAttachments(std::move(messageId));
    return m_sync->ensureMessageAttachments(std::move(messageId));
}

QCoro::Task<std::optional<QString>> MailStore::syncAccount(QUuid accountId)
{
    if (!m_sync)
        return MailState::syncAccount(accountId);
    return m_sync->syncAccount(accountId);
}

void MailStore::cancelBodyWork(const QString &messageId)
{
    if (m_sync)
        m_sync->cancelBodyWork(messageId);
}

void MailStore::forgetFolderModSeqs(const QUuid &accountId)
{
    if (m_sync)
        m_sync->forgetFolderModSeqs(accountId);
}

} // namespace tavix
