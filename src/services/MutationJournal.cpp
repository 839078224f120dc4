/*
 * Maintains the list of mail changes waiting to be replayed, and the id changes that replay
 * brings. Index answers from per-message flags whether a seen or flagged change is already
 * waiting, so enqueue scans the journal only when there is one to replace. After a replay,
 * applyReplay drops settled entries and renames messages, while countFailedAttempts gives up on
 * entries that failed too often. These two change the list alone, so an Index kept beside it has
 * to be brought up to date separately.
 */
#include "services/MutationJournal.h"

#include <variant>

namespace tavix::MutationJournal {

bool isMoveOrDelete(const MailMutationKind &kind)
{
    return std::holds_alternative<MailMutationKind::Move>(kind.value)
        || std::holds_alternative<MailMutationKind::Delete>(kind.value);
}

Index::Index(const QList<MailMutation> &journal)
{
    m_flags.reserve(journal.size());
    for (const MailMutation &mutation : journal)
        added(mutation);
}

// Zero stands for the kinds that are only counted, not tracked per message; added and removed both
// branch on it.
quint8 Index::flagOf(const MailMutationKind &kind)
{
    if (std::holds_alternative<MailMutationKind::Seen>(kind.value))
        return seen;
    if (std::holds_alternative<MailMutationKind::Flagged>(kind.value))
        return flagged;
    return 0;
}

// Moves and deletes always answer false, so enqueue never replaces one and they pile up in order.
bool Index::hasSameKind(const QString &messageId, const MailMutationKind &kind) const
{
    const quint8 flag = flagOf(kind);
    return flag != 0 && (m_flags.value(messageId) & flag) != 0;
}

// One bit per kind is enough because enqueue keeps at most one seen and one flagged entry for a
// message.
void Index::added(const MailMutation &mutation)
{
    if (const quint8 flag = flagOf(mutation.kind))
        m_flags[mutation.messageId] |= flag;
    else
        ++m_movesAndDeletes;
}

void Index::removed(const MailMutation &mutation)
{
    const quint8 flag = flagOf(mutation.kind);
    if (flag == 0) {
        --m_movesAndDeletes;
        return;
    }
    const auto found = m_flags.find(mutation.messageId);
    if (found == m_flags.end())
        return;
    *found &= quint8(~flag);
    // Drops the message once no flag is left, so the hash holds only messages with a waiting
    // change.
    if (*found == 0)
        m_flags.erase(found);
}

// The newer change goes to the end instead of taking the old place, so it replays after what was
// queued in between: Seen A, Move A plus a new Seen A becomes Move A, Seen A.
void enqueue(QList<MailMutation> &journal, Index &index, MailMutation mutation)
{
    if (index.hasSameKind(mutation.messageId, mutation.kind)) {
        // The invariant leaves at most one such entry; the index says there is one.
        const auto superseded = [&](const MailMutation &pending) {
            return pending.messageId == mutation.messageId && pending.kind.value.index() == mutation.kind.value.index();
        };
        for (qsizetype i = journal.size() - 1; i >= 0; --i) {
            if (superseded(journal[i])) {
                // The index is told first, while the journal entry it reads still exists.
                index.removed(journal[i]);
                journal.remove(i);
                break;
            }
        }
    }
    // The index has to see the mutation before it is moved from.
    index.added(mutation);
    journal.append(std::move(mutation));
}

// With a limit of 3, an entry at 2 attempts that fails again reaches 3, leaves the journal and is
// returned to the caller, in journal order.
QList<MailMutation> countFailedAttempts(QList<MailMutation> &journal, const QSet<QUuid> &failed, qint64 limit)
{
    QList<MailMutation> dropped;
    if (failed.isEmpty())
        return dropped;
    for (MailMutation &mutation : journal) {
        if (failed.contains(mutation.id))
            ++mutation.attempts;
    }
    journal.removeIf([&](const MailMutation &mutation) {
        if (mutation.attempts < limit)
            return false;
        dropped.append(mutation);
        return true;
    });
    return dropped;
}

void applyReplay(QList<MailMutation> &journal, const MutationFlushResult &result)
{
    if (!result.settled.isEmpty())
        journal.removeIf([&](const MailMutation &mutation) { return result.settled.contains(mutation.id); });
    if (result.remaps.isEmpty())
        return;
    // Follows a single step of the remaps and changes only the message id; the entry's own id and
    // attempts stay.
    for (MailMutation &mutation : journal) {
        const auto moved = result.remaps.constFind(mutation.messageId);
        if (moved != result.remaps.cend())
            mutation.messageId = *moved;
    }
}

// Follows a chain of renames to its end: with a to b and b to c, a gives c. An id without a remap
// returns itself, and the passed set stops a loop, so a to b and b to a ends back at a.
QString resolve(const QHash<QString, QString> &remaps, const QString &messageId)
{
    QString current = messageId;
    QSet<QString> passed;
    while (true) {
        const auto next = remaps.constFind(current);
        if (next == remaps.cend() || passed.contains(current))
            return current;
        passed.insert(current);
        current = *next;
    }
}

// Collects the old ids whose message, looked up under its latest id, is gone or lies in archive or
// trash. An old id whose message is in another folder, such as the Inbox, is left out.
QSet<QString> stillRetired(const QHash<QString, QString> &remaps,
                           const std::function<std::optional<MailFolder>(const QString &)> &folderOf)
{
    QSet<QString> retired;
    for (auto pair = remaps.cbegin(); pair != remaps.cend(); ++pair) {
        const std::optional<MailFolder> folder = folderOf(resolve(remaps, pair.key()));
        if (!folder || *folder == MailFolder::archive || *folder == MailFolder::trash)
            retired.insert(pair.key());
    }
    return retired;
}

} // namespace tavix::MutationJournal
