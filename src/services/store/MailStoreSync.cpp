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
