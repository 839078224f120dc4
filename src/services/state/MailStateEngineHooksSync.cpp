// What the sync engine reads and writes of the state, and what the state asks of it: the state
// alone does nothing; the store above hands the work to its sync engine.

#include "services/state/MailState.h"

namespace tavix {

// --- Written by the sync engine --------------------------------------------------------------

void MailState::setSyncing(bool syncing)
{
    write(m_isSyncing, syncing, &MailState::statusChanged);
    bump(m_menuBarRevision, &MailState::menuBarRevisionChanged);
}

void MailState::setOlderMailDays(QHash<QUuid, QMap<MailFolder, qint64>> days)
{
    write(m_olderMailDays, std::move(days), &MailState::syncBookkeepingChanged);
}

void MailState::setLoadingMore(bool loading)
{
    write(m_isLoadingMore, loading, &MailState::statusChanged);
}

void MailState::setOlderMailStatus(std::optional<QString> status)
{
    write(m_olderMailStatus, std::move(status), &MailState::statusChanged);
}

void MailState::setServerSearching(bool searching)
{
    write(m_isServerSearching, searching, &MailState::statusChanged);
}

void MailState::setServerSearchActive(bool active)
{
    write(m_serverSearchActive, active, &MailState::statusChanged);
}

void MailState::setServerSearchPinnedIds(QSet<QString> ids)
{
    write(m_serverSearchPinnedIds, std::move(ids), &MailState::syncBookkeepingChanged);
}

void MailState::setAttachmentLoadMessageId(std::optional<QString> id)
{
    write(m_attachmentLoadMessageId, std::move(id), &MailState::statusChanged);
}

void MailState::setAttachmentLoadEnded(bool ended)
{
    write(m_attachmentLoadEnded, ended, &MailState::statusChanged);
}

// --- What the state asks of the sync engine --------------------------------------------------

void MailState::scheduleServerSearch(const QString &)
{
}

void MailState::startAutoSync()
{
}

void MailState::scheduleAttachmentLoad(const QString &)
{
}

void MailState::cancelBodyWork(const QString &)
{
}

void MailState::forgetFolderModSeqs(const QUuid &)
{
}

} // namespace tavix
