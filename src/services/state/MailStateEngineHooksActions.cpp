#include "services/state/MailState.h"

// A state without the action engine keeps no journal and moves no mail: each of these does nothing.

namespace tavix {

void MailState::markMessageReadOnOpen(const QString &) {}

void MailState::flushAutoArchiveCandidate(const std::optional<QString> &) {}

void MailState::purgeExpiredTrash(Date) {}

std::function<void()> MailState::journalBeforeCacheWrite()
{
    return {};
}

const QList<MailMutation> &MailState::pendingMutations() const
{
    static const QList<MailMutation> none;
    return none;
}

void MailState::setPendingMutations(QList<MailMutation>) {}

void MailState::persistMutationQueue() {}

void MailState::enqueueMutations(const QList<std::pair<QString, MailMutationKind>> &) {}

QCoro::Task<void> MailState::flushMutations()
{
    co_return;
}

QString MailState::resolveRemappedId(const QString &messageId) const
{
    return messageId;
}

QSet<QString> MailState::stillRetiredMessageIds() const
{
    return {};
}

void MailState::resolveHeldMoves(const QUuid &, const MailMerge::FolderSet &, const QList<MailMessage> &,
                                 const QMap<MailFolder, ServerUIDWindow> &, quint64)
{
}

void MailState::noteJournalNotice(const QString &) {}

void MailState::beginCollectingJournalNotices() {}

void MailState::endCollectingJournalNotices() {}

std::optional<QString> MailState::withJournalNotices(std::optional<QString> banner) const
{
    return banner;
}

void MailState::migrateTrashTimestampsIfNeeded() {}

void MailState::userArchive(const QStringList &) {}

void MailState::userDelete(const QStringList &) {}

void MailState::toggleStar(const QString &) {}

void MailState::toggleRead(const QString &) {}

void MailState::permanentlyDeleteMessage(const QString &) {}

void MailState::archiveMessage(const QString &) {}

void MailState::markRead(const QString &) {}

} // namespace tavix
