#include "services/state/MailState.h"

#include "services/base/MainThreadTurn.h"
#include "services/mailviews/InboxClusters.h"

namespace tavix {

QString MailState::inboxClusterKey() const
{
    return InboxClusters::key(m_inboxClusterEpoch, m_searchQuery, displayAccounts());
}

const QList<InboxClusterSnapshot> &MailState::inboxClusters()
{
    QString key = inboxClusterKey();
    if (key == m_inboxClusterCacheKey)
        return m_inboxClusterCache;
    MessageList::SearchStep search;
    if (!m_searchQuery.isEmpty())
        search = [this](const MailMessage &message) { return messageMatchesSearch(message); };
    storeInboxClusterCache(InboxClusters::build(m_messages, displayAccounts(), search), std::move(key));
    return m_inboxClusterCache;
}

void MailState::enterClusterView()
{
    const bool wasCluster = m_layoutMode == AppLayoutMode::cluster;
    setLayoutMode(AppLayoutMode::cluster);
    setSelectedAccountId(std::nullopt);
    if (m_selectedFolder != MailFolder::inbox)
        setSelectedFolder(MailFolder::inbox);
    setSelectedMessageId(std::nullopt);
    setClusterExpandedMessageId(std::nullopt);
    setMultiSelectedIds({});
    // Re-entering keeps the sidebar as the user left it.
    if (!wasCluster)
        setClusterSidebarOpen(true);
}

void MailState::chooseLayoutMode(AppLayoutMode mode)
{
    if (mode == AppLayoutMode::cluster) {
        enterClusterView();
        return;
    }
    setLayoutMode(AppLayoutMode::standard);
    setClusterExpandedMessageId(std::nullopt);
    setClusterSidebarOpen(false);
}

void MailState::toggleLayoutMode()
{
    chooseLayoutMode(m_layoutMode == AppLayoutMode::cluster ? AppLayoutMode::standard : AppLayoutMode::cluster);
}

void MailState::toggleClusterMessage(const QString &messageId)
{
    if (m_clusterExpandedMessageId == messageId) {
        setClusterExpandedMessageId(std::nullopt);
        setSelectedMessageId(std::nullopt);
        return;
    }
    setClusterExpandedMessageId(messageId);
    setSelectedMessageId(messageId);
    scheduleClusterOpenWork(messageId);
}

void MailState::openClusterMessage(const QString &messageId)
{
    setClusterExpandedMessageId(messageId);
    setSelectedMessageId(messageId);
    scheduleClusterOpenWork(messageId);
}

void MailState::scheduleClusterOpenWork(const QString &messageId)
{
    runClusterOpenWork(this, messageId);
}

// The expansion is drawn first; a message collapsed or replaced before the next turn is neither
// loaded nor marked read.
QCoro::Task<void> MailState::runClusterOpenWork(QPointer<MailState> store, QString messageId)
{
    co_await nextTurn();
    if (!store || store->m_clusterExpandedMessageId != messageId)
        co_return;
    store->scheduleAttachmentLoad(messageId);
    store->markMessageReadOnOpen(messageId);
}

} // namespace tavix
