/*
 * Tracks messages that a replay moved without learning their new id, and finds them again once
 * they are cached in the new folder. The first function reads the replay's result and names the
 * old ids with their destinations; the second matches held moves against the cache by Message-ID,
 * account and folder. Neither keeps state between calls.
 */
#include "services/HeldMoves.h"

#include "core/mail/MailThreadKey.h"
#include "core/model/StoredMessageRef.h"

#include <optional>
#include <variant>

namespace tavix::HeldMoves {

namespace {

// A permanent deletion has no destination, so it is never held, while an ordinary one counts as a
// move to trash.
std::optional<MailFolder> destination(const MailMutationKind &kind)
{
    if (const auto *move = std::get_if<MailMutationKind::Move>(&kind.value))
        return move->folder;
    if (const auto *deletion = std::get_if<MailMutationKind::Delete>(&kind.value); deletion && !deletion->permanent)
        return MailFolder::trash;
    return std::nullopt;
}

} // namespace

QHash<QString, MailFolder> movedWithoutNewId(const QList<MailMutation> &sent, const MutationFlushResult &result)
{
    QHash<QString, MailFolder> held;
    QHash<QString, QString> working; // journal id -> the id the replay used at that point
    for (const MailMutation &mutation : sent) {
        // Follows earlier remaps within the group: if a first move turned id A into B, a second
        // move journaled under A is looked up as B.
        const QString workingId = working.value(mutation.messageId, mutation.messageId);
        const std::optional<MailFolder> folder = destination(mutation.kind);
        if (!folder || !result.settled.contains(mutation.id))
            continue;
        if (const auto remapped = result.remaps.constFind(workingId); remapped != result.remaps.cend()) {
            working.insert(mutation.messageId, *remapped);
            continue;
        }
        const auto ref = StoredMessageRef::fromMessageId(workingId);
        // Settled without a move: already there, or its folder was reset and nothing was applied.
        if (!ref || ref->folder == *folder || result.invalidatedFolders.contains(ref->folder))
            continue;
        // Insert replaces an earlier entry, so when one id is held twice the later destination
        // stands.
        held.insert(workingId, *folder);
    }
    return held;
}

QHash<QString, QString> findNewIds(const QHash<QString, HeldMove> &held, const QList<MailMessage> &cache)
{
    QHash<QString, QString> found;
    if (held.isEmpty())
        return found;
    QHash<QString, QList<const HeldMove *>> wanted; // normalised Message-ID -> held moves waiting for it
    // The keys are addresses of values inside held, which stay valid because held is not changed
    // during the call.
    QHash<const HeldMove *, QString> oldIdOf;
    for (auto entry = held.cbegin(); entry != held.cend(); ++entry) {
        const std::optional<QString> key = MailThreadKey::normalizeMessageId(entry->internetMessageId);
        if (!key)
            continue;
        wanted[*key].append(&entry.value());
        oldIdOf.insert(&entry.value(), entry.key());
    }
    QHash<QString, qint64> bestUid;
    for (const MailMessage &message : cache) {
        const std::optional<QString> key = MailThreadKey::normalizeMessageId(message.internetMessageId);
        if (!key)
            continue;
        const auto waiting = wanted.constFind(*key);
        if (waiting == wanted.cend())
            continue;
        const auto ref = StoredMessageRef::fromMessageId(message.id);
        if (!ref)
            continue;
        for (const HeldMove *move : *waiting) {
            const QString &oldId = oldIdOf[move];
            if (ref->accountId != move->accountId || ref->folder != move->folder || message.id == oldId)
                continue;
            // The default of -1 lets the first match in with any UID from 0 up. With UIDs 57 and
            // 40 the result is 57 in either cache order.
            if (ref->uid > bestUid.value(oldId, -1)) {
                bestUid.insert(oldId, ref->uid);
                found.insert(oldId, message.id);
            }
        }
    }
    return found;
}

} // namespace tavix::HeldMoves
