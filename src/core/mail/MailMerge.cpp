#include "core/mail/MailMerge.h"

#include "core/mail/MailThreadKey.h"
#include "core/model/StoredMessageRef.h"

#include <algorithm>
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

struct PendingKinds {
    bool seen = false;
    bool flagged = false;
    bool moving = false;
};

QHash<QString, PendingKinds> pendingByMessage(const QList<MailMutation> &pending)
{
    QHash<QString, PendingKinds> byId;
    for (const MailMutation &mutation : pending) {
        PendingKinds &kinds = byId[mutation.messageId];
        std::visit(
            [&](const auto &kind) {
                using Kind = std::decay_t<decltype(kind)>;
                if constexpr (std::is_same_v<Kind, MailMutationKind::Seen>)
                    kinds.seen = true;
                else if constexpr (std::is_same_v<Kind, MailMutationKind::Flagged>)
                    kinds.flagged = true;
                else
                    kinds.moving = true;
            },
            mutation.kind.value);
    }
    return byId;
}

bool lacks(const std::optional<QString> &body)
{
    return !body || body->isEmpty();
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
    if (pending.seen)
        fetched.unread = local.unread;
    if (pending.flagged)
        fetched.starred = local.starred;
    if (pending.moving || local.folder == MailFolder::trash || local.folder == MailFolder::archive) {
        fetched.folder = local.folder;
        fetched.trashedAt = local.trashedAt;
        if (local.folder == MailFolder::trash)
            fetched.bucketSubId.reset();
    }
    return fetched;
}

// Without a stored UIDVALIDITY the same id may name another message now: only the same
// Message-ID proves it is the one the local state belongs to.
bool sameMessage(const MailMessage &fetched, const MailMessage &local)
{
    const auto fetchedId = MailThreadKey::normalizeMessageId(fetched.internetMessageId);
    return fetchedId && fetchedId == MailThreadKey::normalizeMessageId(local.internetMessageId);
}

QList<MailMessage> withoutStaleMoves(const QList<MailMessage> &fetched, const QList<MailMessage> &current,
                                     const QUuid &accountId, const QSet<QString> &retiredIds)
{
    struct Held {
        QString id;
        MailFolder folder;
    };
    QHash<QString, Held> heldByMessageId;
    for (const MailMessage &message : current) {
        if (message.accountId != accountId || !carriesMessageId(message))
            continue;
        if (message.folder != MailFolder::trash && message.folder != MailFolder::archive)
            continue;
        if (!heldByMessageId.contains(*message.internetMessageId))
            heldByMessageId.insert(*message.internetMessageId, Held{message.id, message.folder});
    }
    const bool anyMessageId = std::any_of(fetched.cbegin(), fetched.cend(), carriesMessageId);
    if (retiredIds.isEmpty() && (!anyMessageId || heldByMessageId.isEmpty()))
        return fetched;

    QList<MailMessage> kept;
    kept.reserve(fetched.size());
    for (const MailMessage &message : fetched) {
        if (retiredIds.contains(message.id))
            continue;
        if (carriesMessageId(message)) {
            const auto held = heldByMessageId.constFind(*message.internetMessageId);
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

QList<MailMessage> preserveLocalState(const QList<MailMessage> &from, const QList<MailMessage> &into,
                                      const QList<MailMutation> &pending, const FolderSet &unverifiedFolders)
{
    QHash<QString, const MailMessage *> localById;
    localById.reserve(from.size());
    for (const MailMessage &message : from) {
        if (message.folder != MailFolder::mindful && !localById.contains(message.id))
            localById.insert(message.id, &message);
    }
    const QHash<QString, PendingKinds> pendingKinds = pendingByMessage(pending);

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
        if (fetched.internetMessageId)
            mergedMessageIds.insert(*fetched.internetMessageId);
    }

    // Mail the user moved to Trash or Archive that the server does not show there yet.
    for (const MailMessage &message : from) {
        if (message.folder == MailFolder::mindful || mergedIds.contains(message.id))
            continue;
        if (message.folder != MailFolder::trash && message.folder != MailFolder::archive)
            continue;
        if (message.internetMessageId && mergedMessageIds.contains(*message.internetMessageId))
            continue;
        merged.append(message);
    }
    return merged;
}

QList<MailMessage> applyScoped(const ScopedFetch &fetch)
{
    const QList<MailMessage> cleanFetch = withoutStaleMoves(fetch.fetched, fetch.current, fetch.accountId, fetch.retiredIds);
    const QSet<QString> fetchedIds = idsOf(cleanFetch);

    QList<MailMessage> counterparts;
    for (const MailMessage &message : fetch.current) {
        if (message.accountId != fetch.accountId || message.folder == MailFolder::mindful ||
            touches(message, fetch.resetFolders))
            continue;
        if (inFolders(fetch.scopeFolders, message.folder) || fetchedIds.contains(message.id))
            counterparts.append(message);
    }

    const QList<MailMessage> merged = preserveLocalState(counterparts, cleanFetch, fetch.pending, fetch.unverifiedFolders);
    const QSet<QString> mergedIds = idsOf(merged);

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
        const bool ofAccount = message.accountId == fetch.accountId;
        // A changed UIDVALIDITY voids every old UID of the folder, pinned or not.
        if (ofAccount && touches(message, fetch.resetFolders))
            continue;
        if (fetch.pinnedIds.contains(message.id) || !(ofAccount && inFolders(fetch.scopeFolders, message.folder)))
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
