/*
 * Finds where held moves ended up and reads the journal for a message's other moves. findNewIds
 * indexes the held moves by normalised Message-ID, then passes over the cache once and keeps the
 * best-ranked copy for each. The two journal questions share messageKey and sameMessage; one scans
 * the entries before the index, the other those after it. Nothing passed in is changed.
 */
#include "services/actions/HeldMoves.h"

#include "core/mail/MailThreadKey.h"
#include "core/model/StoredMessageRef.h"

#include <optional>
#include <variant>

namespace tavix::HeldMoves {

// A held move without a usable Message-ID, or without a matching copy, is simply absent from the
// result.
QHash<QString, QString> findNewIds(const QHash<QString, HeldMove> &held, const QList<MailMessage> &cache)
{
    QHash<QString, QString> found;
    if (held.isEmpty())
        return found;
    // The pointers lead into `held`, which stays unchanged for the whole call. Each key has a list
    // because several held moves may share a Message-ID.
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
            // The same mail can sit in two accounts, so the account must match too. A copy still
            // under the old id is no new place.
            if (ref->accountId != move->accountId || message.id == oldId)
                continue;
            // Pairs compare the folder match first, then the UID: (true, 5) beats (false, 900),
            // and (true, 9) beats (true, 5).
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

namespace {

// The Message-ID noted with the held move goes first. If it is not empty but cannot be normalised,
// the result is empty and the mutation's own one is not tried.
std::optional<QString> messageKey(const MailMutation &mutation)
{
    if (mutation.held && !mutation.held->internetMessageId.isEmpty())
        return MailThreadKey::normalizeMessageId(mutation.held->internetMessageId);
    return mutation.internetMessageId ? MailThreadKey::normalizeMessageId(*mutation.internetMessageId) : std::nullopt;
}

// `key` must be messageKey(one); callers work it out once before their loop. Without a key only
// equal ids match, so two entries lacking a Message-ID are not taken for the same message.
bool sameMessage(const MailMutation &one, const MailMutation &other, const std::optional<QString> &key)
{
    return one.accountId == other.accountId && (one.messageId == other.messageId || (key && messageKey(other) == key));
}

} // namespace

bool placedByOwnChanges(const QList<MailMutation> &journal, qsizetype index, const QString &sourceId,
                        MailFolder folder)
{
    // This comes before the range check, so a source already in `folder` gives true even for an
    // index outside the journal.
    if (const auto ref = StoredMessageRef::fromMessageId(sourceId); ref && ref->folder == folder)
        return true;
    if (index < 0 || index >= journal.size())
        return false;
    const std::optional<QString> key = messageKey(journal[index]);
    // Any earlier move into the folder counts, not just the latest one; the entry at `index`
    // itself is left out.
    for (qsizetype earlier = 0; earlier < index; ++earlier) {
        if (sameMessage(journal[index], journal[earlier], key) && journal[earlier].kind.destination() == folder)
            return true;
    }
    return false;
}

bool movedOnLater(const QList<MailMutation> &journal, qsizetype index)
{
    if (index < 0 || index >= journal.size())
        return false;
    const std::optional<QString> key = messageKey(journal[index]);
    // Any destination counts, even the folder the message is already in. With index 2 in a journal
    // of five, entries 3 and 4 are read.
    for (qsizetype later = index + 1; later < journal.size(); ++later) {
        if (sameMessage(journal[index], journal[later], key) && journal[later].kind.destination())
            return true;
    }
    return false;
}

} // namespace tavix::HeldMoves
