#include "core/mail/MailMerge.h"

#include "core/mail/MailThreadKey.h"
#include "core/model/StoredMessageRef.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <variant>

namespace tavix::MailMerge {

namespace {

bool carriesMessageId(const MailMessage &message)
{
    return message.internetMessageId && !message.internetMessageId->isEmpty();
}

std::optional<MailFolder> folderInId(const QString &id)
{
    if (auto ref = StoredMessageRef::fromMessageId(id))
        return ref->folder;
    return std::nullopt;
}

bool inFolders(const FolderSet &folders, MailFolder folder)
{
    return folders.contains(folder);
}

// Whether the message sits in, or its id names, one of the folders.
bool touches(const MailMessage &message, const FolderSet &folders)
{
    if (folders.empty())
        return false;
    if (inFolders(folders, message.folder))
        return true;
    const auto idFolder = folderInId(message.id);
    return idFolder && inFolders(folders, *idFolder);
}

// What the journal still holds for one message: which kinds of change wait, and the state the
// last of each kind gives the message (what the user last chose, whatever the cache says).
struct PendingKinds {
    bool seen = false;
    bool flagged = false;
    bool moving = false;
    bool held = false; // a move the server made, or found made, without a new UID
    bool seenValue = false;
    bool flaggedValue = false;
    std::optional<MailFolder> movedTo{}; // the last move's destination; nothing for a removal for good
};

QHash<QString, PendingKinds> pendingByMessage(const QList<MailMutation> &pending)
{
    QHash<QString, PendingKinds> byId;
    for (const MailMutation &mutation : pending) {
        PendingKinds &kinds = byId[mutation.messageId];
        std::visit(
            [&](const auto &kind) {
                using Kind = std::decay_t<decltype(kind)>;
                if constexpr (std::is_same_v<Kind, MailMutationKind::Seen>) {
                    kinds.seen = true;
                    kinds.seenValue = kind.value;
                } else if constexpr (std::is_same_v<Kind, MailMutationKind::Flagged>) {
                    kinds.flagged = true;
                    kinds.flaggedValue = kind.value;
                } else if constexpr (std::is_same_v<Kind, MailMutationKind::Move>) {
                    kinds.moving = true;
                    kinds.movedTo = kind.folder;
                } else {
                    kinds.moving = true;
                    kinds.movedTo = kind.permanent ? std::nullopt : std::optional<MailFolder>(MailFolder::trash);
                }
            },
            mutation.kind.value);
        if (mutation.held)
            kinds.held = true;
    }
    return byId;
}

bool lacks(const MailBody &body)
{
    return body.isEmpty();
}

MailMessage mergeOne(MailMessage fetched, const MailMessage &local, PendingKinds pending)
{
    const bool lacksHTML = lacks(fetched.bodyHTML);
    const bool lacksText = lacks(fetched.bodyText);
    if (lacksHTML && (!lacks(local.bodyHTML) || (lacksText && local.bodyLoaded))) {
        fetched.bodyHTML = local.bodyHTML;
        if (lacksText)
            fetched.bodyText = local.bodyText;
        fetched.bodyLoaded = true;
        if (fetched.attachments.isEmpty())
            fetched.attachments = local.attachments;
        if (!fetched.hasAttachments)
            fetched.hasAttachments = local.hasAttachments;
    }
    fetched.bucketSubId = local.bucketSubId;
    fetched.snoozeUntil = local.snoozeUntil;
    if (!fetched.listUnsubscribe && local.listUnsubscribe) {
        fetched.listUnsubscribe = local.listUnsubscribe;
        fetched.listUnsubscribeOneClick = local.listUnsubscribeOneClick;
    }
    // A waiting change stands as the journal has it: after a kill the cache may lag behind it.
    if (pending.seen)
        fetched.unread = !pending.seenValue;
    if (pending.flagged)
        fetched.starred = pending.flaggedValue;
    // The local folder stands while its move waits for the server; otherwise the server's does,
    // and the trash clock runs on only for mail that stays in Trash.
    if (pending.moving) {
        fetched.folder = pending.movedTo.value_or(local.folder);
        fetched.trashedAt = local.trashedAt;
    } else if (local.folder == MailFolder::trash && fetched.folder == MailFolder::trash) {
        fetched.trashedAt = local.trashedAt;
    }
    if (fetched.folder == MailFolder::trash)
        fetched.bucketSubId.reset();
    return fetched;
}

// Without a stored UIDVALIDITY the same id may name another message now: only the same
// Message-ID proves it is the one the local state belongs to.
bool sameMessage(const MailMessage &fetched, const MailMessage &local)
{
    const auto fetchedId = MailThreadKey::normalizeMessageId(fetched.internetMessageId);
    return fetchedId && fetchedId == MailThreadKey::normalizeMessageId(local.internetMessageId);
}

// Whether a cached message lies where it does because of a move the server has not made yet: a
// move of it is pending, or its folder is this computer's own (an id that names no server message,
// or a server that keeps no folders, such as POP3) and it lies in Trash or Archive.
bool isLocalPlacement(const MailMessage &message, const QHash<QString, PendingKinds> &pendingKinds,
                      bool localFoldersYield, const StoredMessageRef::Reader &read)
{
    if (pendingKinds.value(message.id).moving)
        return true;
    if (message.folder != MailFolder::trash && message.folder != MailFolder::archive)
        return false;
    return !localFoldersYield || !read(message.id);
}

// The fetched copies that are not the message the user moved elsewhere: an old id retired by a
// completed move, or another copy of a message whose move to Trash or Archive is still waiting for
// the server. A message another client moved (back into the Inbox, say) is no stale copy: the
// cached copy of its former folder is not waiting for anything and leaves when that folder syncs.
QList<MailMessage> withoutStaleMoves(const QList<MailMessage> &fetched, const QList<const MailMessage *> &current,
                                     const QUuid &accountId, const QSet<QString> &retiredIds,
                                     const QHash<QString, PendingKinds> &pendingKinds, bool localFoldersYield)
{
    const StoredMessageRef::Reader read(accountId);
    struct Held {
        QString id;
        MailFolder folder;
    };
    QHash<QString, Held> heldByMessageId;
    for (const MailMessage *cached : current) {
        const MailMessage &message = *cached;
        if (message.accountId != accountId || !carriesMessageId(message))
            continue;
        if (message.folder != MailFolder::trash && message.folder != MailFolder::archive)
            continue;
        if (!isLocalPlacement(message, pendingKinds, localFoldersYield, read))
            continue;
        // A held move has happened on the server, or found the message gone: a copy elsewhere is
        // where the message is, not a stale one.
        if (pendingKinds.value(message.id).held)
            continue;
        const auto key = MailThreadKey::normalizeMessageId(message.internetMessageId);
        if (key && !heldByMessageId.contains(*key))
            heldByMessageId.insert(*key, Held{message.id, message.folder});
    }
    const bool anyMessageId = std::any_of(fetched.cbegin(), fetched.cend(), carriesMessageId);
    if (retiredIds.isEmpty() && (!anyMessageId || heldByMessageId.isEmpty()))
        return fetched;

    QList<MailMessage> kept;
    kept.reserve(fetched.size());
    for (const MailMessage &message : fetched) {
        if (retiredIds.contains(message.id))
            continue;
        if (const auto key = MailThreadKey::normalizeMessageId(message.internetMessageId)) {
            const auto held = heldByMessageId.constFind(*key);
            // An all-mail archive also lists sent mail and drafts: those are not stale copies.
            if (held != heldByMessageId.cend() && held->id != message.id && held->folder != message.folder &&
                !(held->folder == MailFolder::archive &&
                  (message.folder == MailFolder::sent || message.folder == MailFolder::drafts)))
                continue;
        }
        kept.append(message);
    }
    return kept;
}

QSet<QString> idsOf(const QList<MailMessage> &messages)
{
    QSet<QString> ids;
    ids.reserve(messages.size());
    for (const MailMessage &message : messages)
        ids.insert(message.id);
    return ids;
}

} // namespace

namespace {

QList<MailMessage> carryLocalState(const QList<MailMessage> &from, const QList<MailMessage> &into,
                                   const QHash<QString, PendingKinds> &pendingKinds, const FolderSet &unverifiedFolders,
                                   bool addLocalFilings, bool localFoldersYield)
{
    const StoredMessageRef::Reader read(from.isEmpty() ? QUuid() : from.first().accountId);
    QHash<QString, const MailMessage *> localById;
    localById.reserve(from.size());
    for (const MailMessage &message : from) {
        if (message.folder != MailFolder::mindful && !localById.contains(message.id))
            localById.insert(message.id, &message);
    }

    QList<MailMessage> merged;
    merged.reserve(into.size());
    QSet<QString> mergedIds;
    QSet<QString> mergedMessageIds;
    for (const MailMessage &fetched : into) {
        const MailMessage *local = localById.value(fetched.id);
        if (local && touches(*local, unverifiedFolders) && !sameMessage(fetched, *local))
            local = nullptr;
        merged.append(local ? mergeOne(fetched, *local, pendingKinds.value(fetched.id)) : fetched);
        mergedIds.insert(fetched.id);
        if (addLocalFilings) {
            if (const auto key = MailThreadKey::normalizeMessageId(fetched.internetMessageId))
                mergedMessageIds.insert(*key);
        }
    }
    if (!addLocalFilings)
        return merged;

    // Mail the user moved to Trash or Archive that the server does not show there yet.
    for (const MailMessage &message : from) {
        if (message.folder == MailFolder::mindful || mergedIds.contains(message.id))
            continue;
        if (message.folder != MailFolder::trash && message.folder != MailFolder::archive)
            continue;
        if (!isLocalPlacement(message, pendingKinds, localFoldersYield, read))
            continue;
        if (const auto key = MailThreadKey::normalizeMessageId(message.internetMessageId);
            key && mergedMessageIds.contains(*key))
            continue;
        merged.append(message);
    }
    return merged;
}

} // namespace

QList<MailMessage> preserveLocalState(const QList<MailMessage> &from, const QList<MailMessage> &into,
                                      const QList<MailMutation> &pending, const FolderSet &unverifiedFolders)
{
    return carryLocalState(from, into, pendingByMessage(pending), unverifiedFolders, true, true);
}

namespace {

// What the merge takes from the fetched account: the fetched messages with their local state and
// the cached messages rewritten because their folder yields to the server, with their ids, which
// replace any cached message of the same id; and the ids of the account's cached messages that
// leave. Reads only the account's cached messages, so a caller that knows them saves a look at
// every other message.
struct MergedFetch {
    QList<MailMessage> merged;
    QSet<QString> mergedIds;
    QSet<QString> droppedIds;
};

MergedFetch mergeFetched(const ScopedFetch &fetch, const QList<const MailMessage *> &ofAccount)
{
    const QHash<QString, PendingKinds> pendingKinds = pendingByMessage(fetch.pending);
    const QList<MailMessage> cleanFetch = withoutStaleMoves(fetch.fetched, ofAccount, fetch.accountId, fetch.retiredIds,
                                                            pendingKinds, fetch.localFoldersYield);
    const QSet<QString> fetchedIds = idsOf(cleanFetch);
    // Made at the first local placement that asks: most merges meet none.
    std::optional<QSet<QString>> fetchedMessageIds;
    const auto fetchedHasMessageId = [&](const QString &key) {
        if (!fetchedMessageIds) {
            fetchedMessageIds.emplace();
            for (const MailMessage &message : cleanFetch) {
                if (const auto normalized = MailThreadKey::normalizeMessageId(message.internetMessageId))
                    fetchedMessageIds->insert(*normalized);
            }
        }
        return fetchedMessageIds->contains(key);
    };

    MergedFetch result;
    const StoredMessageRef::Reader read(fetch.accountId);
    QList<MailMessage> counterparts;
    QList<MailMessage> yielded; // cached messages that stay, back in the server's folder
    for (const MailMessage *cached : ofAccount) {
        const MailMessage &message = *cached;
        if (message.accountId != fetch.accountId || message.folder == MailFolder::mindful)
            continue;
        if (touches(message, fetch.resetFolders)) {
            result.droppedIds.insert(message.id);
            continue;
        }
        const std::optional<StoredMessageRef> ref = read(message.id);
        const bool serverMessage = ref && ref->accountId == fetch.accountId;
        const bool moving = pendingKinds.value(message.id).moving;
        // Shown in another folder than the server's, with no move of it waiting: the server's stands.
        const bool yields = fetch.localFoldersYield && serverMessage && !moving && message.folder != ref->folder;
        // Copied only when it is rewritten or merged: most cached messages just stay.
        std::optional<MailMessage> rewritten;
        if (yields) {
            rewritten = message;
            rewritten->folder = ref->folder;
            if (rewritten->folder != MailFolder::trash)
                rewritten->trashedAt.reset();
        }
        const MailMessage &local = rewritten ? *rewritten : message;
        if (fetchedIds.contains(message.id)) {
            counterparts.append(local);
            continue;
        }
        const ServerUIDWindow *window = nullptr;
        if (serverMessage && inFolders(fetch.scopeFolders, ref->folder)) {
            const auto found = fetch.uidWindows.constFind(ref->folder);
            if (found != fetch.uidWindows.cend())
                window = &*found;
        }
        // Gone from the folder its id names, and not on its way anywhere by a move of ours.
        if (window && !moving && window->localUIDWasDeleted(ref->uid)) {
            result.droppedIds.insert(message.id);
            continue;
        }
        bool stays = !inFolders(fetch.scopeFolders, local.folder) || fetch.pinnedIds.contains(message.id);
        // Moved here locally, unless the server already shows the message (by its Message-ID).
        if (!stays && isLocalPlacement(local, pendingKinds, fetch.localFoldersYield, read)) {
            const auto key = MailThreadKey::normalizeMessageId(local.internetMessageId);
            stays = !key || !fetchedHasMessageId(*key)
                || (local.folder != MailFolder::trash && local.folder != MailFolder::archive);
        }
        // Beyond the newest window, still on the server where it is shown.
        if (!stays && window && ref->folder == local.folder && window->everyUID)
            stays = window->everyUID->contains(ref->uid);
        // Given its UID after the folder was selected for the listing (a move of ours ran
        // meanwhile): this listing cannot tell, a later one will.
        if (!stays && window && ref->folder == local.folder && window->uidNext)
            stays = ref->uid >= *window->uidNext;
        if (!stays) {
            result.droppedIds.insert(message.id);
            continue;
        }
        if (rewritten)
            yielded.append(std::move(*rewritten));
    }

    result.merged = carryLocalState(counterparts, cleanFetch, pendingKinds, fetch.unverifiedFolders, false,
                                    fetch.localFoldersYield);
    result.merged.append(yielded);
    result.mergedIds = idsOf(result.merged);
    return result;
}

QList<const MailMessage *> messagesOfAccount(const QList<MailMessage> &messages, const QUuid &accountId)
{
    QList<const MailMessage *> ofAccount;
    for (const MailMessage &message : messages) {
        if (message.accountId == accountId)
            ofAccount.append(&message);
    }
    return ofAccount;
}

// Whether a cached message that no merged message replaces stays: every message of another
// account, and those of the fetched account the merge did not drop.
bool survives(const ScopedFetch &fetch, const MergedFetch &part, const MailMessage &message)
{
    return message.accountId != fetch.accountId || !part.droppedIds.contains(message.id);
}

bool isNaN(Date date)
{
    return std::isnan(date.referenceSeconds());
}

} // namespace

QList<MailMessage> applyScoped(const ScopedFetch &fetch)
{
    const MergedFetch part = mergeFetched(fetch, messagesOfAccount(fetch.current, fetch.accountId));
    const QList<MailMessage> &merged = part.merged;
    const QSet<QString> &mergedIds = part.mergedIds;

    // The order is settled on dates beside pointers, so the sort never reaches into the messages
    // and each message is copied once, straight into its place.
    struct Placed {
        Date date;
        const MailMessage *message;
    };
    QList<Placed> order;
    order.reserve(fetch.current.size() + merged.size());
    const auto place = [&order](const MailMessage &message) { order.append(Placed{message.date, &message}); };
    for (const MailMessage &message : fetch.current) {
        if (message.folder == MailFolder::mindful || mergedIds.contains(message.id))
            continue;
        if (survives(fetch, part, message))
            place(message);
    }
    for (const MailMessage &message : merged)
        place(message);
    for (const MailMessage &message : fetch.current) {
        if (message.folder == MailFolder::mindful)
            place(message);
    }
    std::stable_sort(order.begin(), order.end(), [](const Placed &a, const Placed &b) { return a.date > b.date; });

    QList<MailMessage> result;
    result.reserve(order.size());
    for (const Placed &placed : std::as_const(order))
        result.append(*placed.message);
    return result;
}

std::optional<ScopedPlan> planScoped(const ScopedFetch &fetch, const PositionOf &positionOf)
{
    const QList<MailMessage> &current = fetch.current;
    const qsizetype count = current.size();

    // One look at every cached message: its date (the list must be newest first already) and
    // whether it is of the fetched account. Everything else reads only the account's messages.
    enum Role : std::uint8_t { survivor, dropped, davivov };
    std::vector<std::uint8_t> roles(std::size_t(count), survivor);
    QList<const MailMessage *> ofAccount;
    QList<qsizetype> accountPositions;
    for (qsizetype position = 0; position < count; ++position) {
        const MailMessage &message = current[position];
        if (isNaN(message.date) || (position > 0 && message.date > current[position - 1].date))
            return std::nullopt;
        if (message.folder == MailFolder::mindful)
            roles[std::size_t(position)] = davivov;
        if (message.accountId == fetch.accountId) {
            ofAccount.append(&message);
            accountPositions.append(position);
        }
    }

    MergedFetch part = mergeFetched(fetch, ofAccount);
    for (const MailMessage &message : std::as_const(part.merged)) {
        if (isNaN(message.date))
            return std::nullopt;
    }
    // A merged message takes the place of the cached one of its id, whatever its account.
    for (const QString &id : std::as_const(part.mergedIds)) {
        const qsizetype position = positionOf(id);
        if (position >= 0 && position < count && roles[std::size_t(position)] != davivov)
            roles[std::size_t(position)] = dropped;
    }
    for (qsizetype i = 0; i < ofAccount.size(); ++i) {
        std::uint8_t &role = roles[std::size_t(accountPositions[i])];
        if (role == survivor && !survives(fetch, part, *ofAccount[i]))
            role = dropped;
    }

    ScopedPlan plan;
    plan.merged = std::move(part.merged);
    std::stable_sort(plan.merged.begin(), plan.merged.end(),
                     [](const MailMessage &a, const MailMessage &b) { return a.date > b.date; });

    // The three runs (survivors, merged, Davivov copies) are each newest first, so the stable
    // sort of the full merge is a merge of them that keeps survivors before merged messages before
    // Davivov copies on equal dates. Survivors and copies keep their cached order only when no
    // copy comes before a survivor of the same date; otherwise only the full merge gives the order.
    plan.layout.reserve(std::size_t(count + plan.merged.size()));
    qsizetype next = 0;
    std::optional<Date> lastCopyDate;
    const auto mergedBefore = [&](Date date, bool orEqual) {
        while (next < plan.merged.size() &&
               (plan.merged[next].date > date || (orEqual && plan.merged[next].date == date)))
            plan.layout.push_back(-(next++) - 1);
    };
    for (qsizetype position = 0; position < count; ++position) {
        const std::uint8_t role = roles[std::size_t(position)];
        if (role == dropped)
            continue;
        const Date date = current[position].date;
        if (role == survivor) {
            if (lastCopyDate == date)
                return std::nullopt;
            mergedBefore(date, false);
        } else {
            mergedBefore(date, true);
            lastCopyDate = date;
        }
        plan.layout.push_back(position);
    }
    while (next < plan.merged.size())
        plan.layout.push_back(-(next++) - 1);
    return plan;
}

QList<MailMessage> applyPlan(const QList<MailMessage> &current, const ScopedPlan &plan)
{
    QList<MailMessage> result;
    result.reserve(qsizetype(plan.layout.size()));
    for (const qsizetype entry : plan.layout)
        result.append(entry >= 0 ? current[entry] : plan.merged[-entry - 1]);
    return result;
}

ScopedPlan withoutUnchanged(ScopedPlan plan, const QList<MailMessage> &current, const PositionOf &positionOf)
{
    std::vector<qsizetype> &layout = plan.layout;
    const std::size_t size = layout.size();
    // Current messages keep their order: a message taken from the current list must lie after
    // the one kept before it and before the one kept after it.
    std::vector<qsizetype> nextKept(size);
    qsizetype next = current.size();
    for (std::size_t i = size; i-- > 0;) {
        nextKept[i] = next;
        if (layout[i] >= 0)
            next = layout[i];
    }
    std::vector<bool> used(std::size_t(plan.merged.size()), false);
    qsizetype lastKept = -1;
    for (std::size_t i = 0; i < size; ++i) {
        if (layout[i] >= 0) {
            lastKept = layout[i];
            continue;
        }
        const qsizetype index = -layout[i] - 1;
        const MailMessage &merged = plan.merged[index];
        const qsizetype position = positionOf(merged.id);
        if (position > lastKept && position < nextKept[i] && current[position] == merged) {
            layout[i] = position;
            lastKept = position;
        } else {
            used[std::size_t(index)] = true;
        }
    }
    QList<MailMessage> kept;
    std::vector<qsizetype> renumbered(used.size(), -1);
    for (std::size_t index = 0; index < used.size(); ++index) {
        if (!used[index])
            continue;
        renumbered[index] = kept.size();
        kept.append(std::move(plan.merged[qsizetype(index)]));
    }
    for (qsizetype &entry : layout) {
        if (entry < 0)
            entry = -renumbered[std::size_t(-entry - 1)] - 1;
    }
    plan.merged = std::move(kept);
    return plan;
}

QHash<QString, MailMessage> withPendingChanges(const QList<MailMessage> &messages, const QList<MailMutation> &pending)
{
    QHash<QString, MailMessage> changed;
    if (pending.isEmpty())
        return changed;
    const QHash<QString, PendingKinds> kinds = pendingByMessage(pending);
    for (const MailMessage &message : messages) {
        const auto found = kinds.constFind(message.id);
        if (found == kinds.cend() || message.folder == MailFolder::mindful)
            continue;
        MailMessage shown = message;
        if (found->seen)
            shown.unread = !found->seenValue;
        if (found->flagged)
            shown.starred = found->flaggedValue;
        if (found->movedTo && shown.folder != *found->movedTo) {
            shown.folder = *found->movedTo;
            if (shown.folder != MailFolder::inbox)
                shown.bucketSubId.reset();
            if (shown.folder != MailFolder::trash)
                shown.trashedAt.reset();
        }
        if (!(shown == message))
            changed.insert(message.id, std::move(shown));
    }
    return changed;
}

QList<MailMessage> remap(const QList<MailMessage> &messages, const QHash<QString, QString> &remaps)
{
    if (remaps.isEmpty())
        return messages;
    QList<MailMessage> result = messages;
    for (MailMessage &message : result) {
        const auto target = remaps.constFind(message.id);
        if (target == remaps.cend())
            continue;
        message.id = *target;
        if (const auto folder = folderInId(message.id))
            message.folder = *folder;
    }
    return result;
}

} // namespace tavix::MailMerge
