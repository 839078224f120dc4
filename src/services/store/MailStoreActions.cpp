#include "services/store/MailStore.h"

#include "services/actions/ActionEngine.h"

// What the state asks of the journal and the mailbox actions goes to the action engine.

namespace tavix {

void MailStore::markMessageReadOnOpen(const QString &messageId)
{
    m_actions->markMessageReadOnOpen(messageId);
}

void MailStore::flushAutoArchiveCandidate(const std::optional<QString> &excluding)
{
    m_actions->flushAutoArchiveCandidate(excluding);
}

void MailStore::purgeExpiredTrash(Date now)
{
    m_actions->purgeExpiredTrash(now);
}

std::function<void()> MailStore::journalBeforeCacheWrite()
{
    return m_actions->journalBeforeCacheWrite();
}

const QList<MailMutation> &MailStore::pendingMutations() const
{
    return m_actions->pendingMutations();
}

void MailStore::setPendingMutations(QList<MailMutation> mutations)
{
    m_actions->setPendingMutations(std::move(mutations));
}

void MailStore::persistMutationQueue()
{
    m_actions->persistMutationQueue();
}

void MailStore::enqueueMutations(const QList<std::pair<QString, MailMutationKind>> &changes)
{
    m_actions->enqueueMutations(changes);
}

QCoro::Task<void> MailStore::flushMutations()
{
    return m_actions->flushMutations();
}

QString MailStore::resolveRemappedId(const QString &messageId) const
{
    return m_actions->resolveRemappedId(messageId);
}

QSet<QString> MailStore::stillRetiredMessageIds() const
{
    return m_actions->stillRetiredMessageIds();
}

void MailStore::resolveHeldMoves(const QUuid &accountId, const MailMerge::FolderSet &scopeFolders,
                                 const QList<MailMessage> &fetched, const QMap<MailFolder, ServerUIDWindow> &uidWindows,
                                 quint64 fetchStartedAt)
{
    m_actions->resolveHeldMoves(accountId, scopeFolders, fetched, uidWindows, fetchStartedAt);
}

void MailStore::noteJournalNotice(const QString &sentence)
{
    m_actions->noteJournalNotice(sentence);
}

void MailStore::beginCollectingJournalNotices()
{
    m_actions->beginCollectingJournalNotices();
}

void MailStore::endCollectingJournalNotices()
{
    m_actions->endCollectingJournalNotices();
}

std::optional<QString> MailStore::withJournalNotices(std::optional<QString> banner) const
{
    return m_actions->withJournalNotices(std::move(banner));
}

void MailStore::migrateTrashTimestampsIfNeeded()
{
    m_actions->migrateTrashTimestampsIfNeeded();
}

void MailStore::userArchive(const QStringList &ids)
{
    m_actions->userArchive(ids);
}

void MailStore::userDelete(const QStringList &ids)
{
    m_actions->userDelete(ids);
}

void MailStore::toggleStar(const QString &messageId)
{
    m_actions->toggleStar(messageId);
}

void MailStore::toggleRead(const QString &messageId)
{
    m_actions->toggleRead(messageId);
}

void MailStore::permanentlyDeleteMessage(const QString &messageId)
{
    m_actions->permanentlyDeleteMessage(messageId);
}

void MailStore::archiveMessage(const QString &messageId)
{
    m_actions->archiveMessage(messageId);
}

void MailStore::markRead(const QString &messageId)
{
    m_actions->markRead(messageId);
}

} // namespace tavix
