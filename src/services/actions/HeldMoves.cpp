#include "services/actions/HeldMoves.h"

#include "core/mail/MailThreadKey.h"
#include "core/model/StoredMessageRef.h"

#include <optional>
#include <variant>

namespace tavix::HeldMoves {

QHash<QString, QString> findNewIds(const QHash<QString, HeldMove> &held, const QList<MailMessage> &cache)
{
    QHash<QString, QString> found;
    if (held.isEmpty())
        return found;
    QHash<QString, QList<const HeldMove *>> wanted; // normalised Message-ID -> held moves waiting for it
    QHash<const HeldMove *, QString> oldIdOf;
    for (auto entry = held.cbegin(); entry != held.cend(); ++entry) {
        const std::optional<QString> key = MailThreadKey::normalizeMessageId(entry->internetMessageId);
        if (!key)
            continue;
        wanted[*key].append(&entry.value());
        oldIdOf.insert(&entry.value(), entry.key());
    }
    // The best match so far of each held move: in the destination before elsewhere, then the
    // highest UID (the message arrived there last).
    QHash<QString, std::pair<bool, qint64>> best;
    for (const MailMessage &message : cache) {
        const std::optional<QString> key = MailThreadKey::normalizeMessageId(message.internetMessageId);
        if (!key)
            continue;
        const auto waiting = wanted.constFind(*key);
        if (waiting == wanted.cend())
            continue;
        const auto ref = StoredMessageRef::fromMessageId(message.id);
        // Only a copy the server has where it is shown stands for the message.
        if (!ref || ref->folder != message.folder)
            continue;
        for (const HeldMove *move : *waiting) {
            const QString &oldId = oldIdOf[move];
            if (ref->accountId != move->accountId || message.id == oldId)
                continue;
            const std::pair<bool, qint64> rank(ref->folder == move->folder, ref->uid);
            const auto current = best.constFind(oldId);
            if (current == best.cend() || rank > *current) {
                best.insert(oldId, rank);
                found.insert(oldId, message.id);
            }
        }
    }
    return found;
}

bool placedByOwnChanges(const QList<MailMutation> &journal, qsizetype index, const QString &sourceId,
                        MailFolder folder)
{
    if (const auto ref = StoredMessageRef::fromMessageId(sourceId); ref && ref->folder == folder)
        return true;
    if (index < 0 || index >= journal.size())
        return false;
    const MailMutation &move = journal[index];
    const auto keyOf = [](const MailMutation &mutation) -> std::optional<QString> {
        if (mutation.held && !mutation.held->internetMessageId.isEmpty())
            return MailThreadKey::normalizeMessageId(mutation.held->internetMessageId);
        return mutation.internetMessageId ? MailThreadKey::normalizeMessageId(*mutation.internetMessageId) : std::nullopt;
    };
    const std::optional<QString> key = keyOf(move);
    for (qsizetype earlier = 0; earlier < index; ++earlier) {
        const MailMutation &mutation = journal[earlier];
        if (mutation.accountId != move.accountId)
            continue;
        if (mutation.messageId != move.messageId && mutation.messageId != sourceId && (!key || keyOf(mutation) != key))
            continue;
        if (const auto *moved = std::get_if<MailMutationKind::Move>(&mutation.kind.value); moved && moved->folder == folder)
            return true;
        const auto *deletion = std::get_if<MailMutationKind::Delete>(&mutation.kind.value);
        if (deletion && !deletion->permanent && folder == MailFolder::trash)
            return true;
    }
    return false;
}

} // namespace tavix::HeldMoves
