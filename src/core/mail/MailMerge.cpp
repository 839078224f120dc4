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
        if (const auto key = MailThreadKey::normalizeMessageId(fetched.internetMessageId))
            mergedMessageIds.insert(*key);
    }

    // Mail the user moved to Trash or Archive that the server does not show there yet.
    for (const MailMessage &message : from) {
        if (message.folder == MailFolder::mindful || mergedIds.contains(message.id))
            continue;
        if (message.folder != MailFolder::trash && message.folder != MailFolder::archive)
            continue;
        if (const auto key = MailThreadKey::normalizeMessageId(message.internetMessageId);
            key && mergedMessageIds.contains(*key))
            continue;
        merged.append(message);
    }
    return merged;
}

namespace {

// What the merge takes from the fetched account: the fetched messages with their local state, and
// their ids, which replace any cached message of the same id. Reads only the account's cached
// messages, so a caller that knows them saves a look at every other message.
struct MergedFetch {
    QList<MailMessage> merged;
    QSet<QString> mergedIds;
};

MergedFetch mergeFetched(const ScopedFetch &fetch, const QList<MailMessage> &ofAccount)
{
    const QList<MailMessage> cleanFetch =
        withoutStaleMoves(fetch.fetched, ofAccount, fetch.accountId, fetch.retiredIds);
    const QSet<QString> fetchedIds = idsOf(cleanFetch);

    QList<MailMessage> counterparts;
    for (const MailMessage &message : ofAccount) {
        if (message.accountId != fetch.accountId || message.folder == MailFolder::mindful ||
            touches(message, fetch.resetFolders))
            continue;
        if (inFolders(fetch.scopeFolders, message.folder) || fetchedIds.contains(message.id))
            counterparts.append(message);
    }

    MergedFetch result;
    result.merged = preserveLocalState(counterparts, cleanFetch, fetch.pending, fetch.unverifiedFolders);
    result.mergedIds = idsOf(result.merged);
    return result;
}

QList<MailMessage> messagesOfAccount(const QList<MailMessage> &messages, const QUuid &accountId)
{
    QList<MailMessage> ofAccount;
    for (const MailMessage &message : messages) {
        if (message.accountId == accountId)
            ofAccount.append(message);
    }
    return ofAccount;
}

// Whether a cached message that no fetched message replaces stays: other accounts and folders,
// pins; never a message of a reset folder.
bool survives(const ScopedFetch &fetch, const MailMessage &message)
{
    const bool ofAccount = message.accountId == fetch.accountId;
    // A changed UIDVALIDITY voids every old UID of the folder, pinned or not.
    if (ofAccount && touches(message, fetch.resetFolders))
        return false;
    return !(ofAccount && inFolders(fetch.scopeFolders, message.folder)) || fetch.pinnedIds.contains(message.id);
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
        if (survives(fetch, message))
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
    QList<MailMessage> ofAccount;
    QList<qsizetype> accountPositions;
    for (qsizetype position = 0; position < count; ++position) {
        const MailMessage &message = current[position];
        if (isNaN(message.date) || (position > 0 && message.date > current[position - 1].date))
            return std::nullopt;
        if (message.folder == MailFolder::mindful)
            roles[std::size_t(position)] = davivov;
        if (message.accountId == fetch.accountId) {
            ofAccount.append(message);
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
        if (role == survivor && !survives(fetch, ofAccount[i]))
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
