/*
 * Folds new mail changes into the list of pending ones and rewrites that list after a replay.
 * Queueing runs through enqueueAll, which asks the Index whether an older read or star change must
 * give way and keeps journal and Index in step. countFailedAttempts and applyReplay touch the
 * journal alone, so an Index made earlier must be rebuilt once they have removed or re-pointed
 * entries.
 */
#include "services/actions/MutationJournal.h"

#include <QHash>
#include <QSet>

#include <utility>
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

// Zero stands for a change that is neither read nor star; added and removed count it as a move or
// delete, so a further kind would need a case here.
quint8 Index::flagOf(const MailMutationKind &kind)
{
    if (std::holds_alternative<MailMutationKind::Seen>(kind.value))
        return seen;
    if (std::holds_alternative<MailMutationKind::Flagged>(kind.value))
        return flagged;
    return 0;
}

bool Index::hasSameKind(const QString &messageId, const MailMutationKind &kind) const
{
    const quint8 flag = flagOf(kind);
    return flag != 0 && (m_flags.value(messageId) & flag) != 0;
}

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
    // Clearing the bit presumes no second change of this kind is left for the message; enqueueAll
    // ensures that by removing all entries of a replaced key in one pass. Bits 3 without seen
    // leave 2, and the entry goes once they reach 0.
    const auto found = m_flags.find(mutation.messageId);
    if (found == m_flags.end())
        return;
    *found &= quint8(~flag);
    if (*found == 0)
        m_flags.erase(found);
}

void enqueue(QList<MailMutation> &journal, Index &index, MailMutation mutation)
{
    enqueueAll(journal, index, {std::move(mutation)});
}

void enqueueAll(QList<MailMutation> &journal, Index &index, QList<MailMutation> mutations)
{
    using Key = std::pair<QString, std::size_t>; // message id, kind
    const auto keyOf = [](const MailMutation &mutation) { return Key(mutation.messageId, mutation.kind.value.index()); };
    // Within the batch, the last read change and the last star change of a message win.
    QHash<Key, qsizetype> lastOf;
    // Later positions overwrite earlier ones: for read, move, read on one message the map holds 2,
    // so entry 0 is skipped below and entries 1 and 2 are appended.
    for (qsizetype i = 0; i < mutations.size(); ++i) {
        if (!isMoveOrDelete(mutations[i].kind))
            lastOf.insert(keyOf(mutations[i]), i);
    }
    QSet<Key> replaced;
    for (auto last = lastOf.cbegin(); last != lastOf.cend(); ++last) {
        if (index.hasSameKind(last.key().first, mutations[last.value()].kind))
            replaced.insert(last.key());
    }
    // One pass over the journal for the whole batch, however many entries it replaces.
    if (!replaced.isEmpty()) {
        // This must come before the appending loop, or the new entries would match their own keys
        // and be removed too.
        journal.removeIf([&](const MailMutation &pending) {
            if (isMoveOrDelete(pending.kind) || !replaced.contains(keyOf(pending)))
                return false;
            index.removed(pending);
            return true;
        });
    }
    for (qsizetype i = 0; i < mutations.size(); ++i) {
        if (!isMoveOrDelete(mutations[i].kind) && lastOf.value(keyOf(mutations[i])) != i)
            continue;
        // Indexed first, because the move on the next line empties the entry.
        index.added(mutations[i]);
        journal.append(std::move(mutations[i]));
    }
}

QList<MailMutation> countFailedAttempts(QList<MailMutation> &journal, const QSet<QUuid> &failed, qint64 limit)
{
    QList<MailMutation> dropped;
    if (failed.isEmpty())
        return dropped;
    for (MailMutation &mutation : journal) {
        if (failed.contains(mutation.id))
            ++mutation.attempts;
    }
    // The limit is tested on the raised count: with a limit of 3, an entry at 2 that fails again
    // is dropped.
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
    for (MailMutation &mutation : journal) {
        if (result.remaps.contains(mutation.messageId))
            mutation.messageId = resolve(result.remaps, mutation.messageId);
    }
}

QString resolve(const QHash<QString, QString> &remaps, const QString &messageId)
{
    QString current = messageId;
    QSet<QString> passed;
    while (true) {
        const auto next = remaps.constFind(current);
        // A to B to C ends at C. With A to B and B to A, a walk from A comes back to A and stops
        // there instead of looping.
        if (next == remaps.cend() || passed.contains(current))
            return current;
        passed.insert(current);
        current = *next;
    }
}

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
