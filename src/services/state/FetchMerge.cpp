/*
 * Works out which cached messages a fetch of one account concerns and which older ones return
 * after the merge. A scope becomes a folder set, historyFloor turns the loaded days into a date,
 * and historyCandidates picks the cached messages from that date on. This has to happen before the
 * merge, since restoreHistory afterwards checks those candidates against the merged list, the
 * fetched messages and the folder listings. A message can be shown in one folder while its id
 * names another, so it matters which of the two a function tests.
 */
#include "services/state/FetchMerge.h"

#include "core/mail/OlderMailWindow.h"
#include "core/model/StoredMessageRef.h"

#include <algorithm>
#include <vector>

namespace tavix::FetchMerge {

namespace {

// Restored mail stays out when the fetch itself reached this close to the floor: the server's
// listing then covers the window and what it lacks is gone.
constexpr double historyRestoreToleranceSeconds = 129600;

Date windowStart(qint64 days, Date now, const Calendar &calendar)
{
    // The cap is applied in 64 bits, before the narrowing to int, so a huge stored day count
    // cannot wrap to a small or negative one.
    return OlderMailWindow::startDate(int(std::min<qint64>(days, OlderMailWindow::maximumDays * 100)), now, calendar);
}

} // namespace

FolderSet folders(const MailFetchScope &scope)
{
    switch (scope.kind()) {
    case MailFetchScope::Kind::folder:
        // The optional is read without a test, which relies on a scope of this kind carrying its
        // folder.
        return {*scope.singleFolder()};
    case MailFetchScope::Kind::all:
        return {MailFolder::inbox, MailFolder::sent, MailFolder::drafts, MailFolder::trash, MailFolder::archive};
    case MailFetchScope::Kind::inbox:
        return {MailFolder::inbox};
    case MailFetchScope::Kind::nonInbox:
        return {MailFolder::sent, MailFolder::drafts, MailFolder::trash, MailFolder::archive};
    }
    return {};
}

QString resetNote(const FolderSet &resetFolders)
{
    QStringList labels;
    for (const MailFolder folder : resetFolders)
        labels.append(label(folder));
    // The labels are sorted, not the folders, so the sentence does not depend on the order in
    // which the set is walked.
    std::sort(labels.begin(), labels.end());
    return QStringLiteral("The mailbox was reset. Reloaded ") + labels.join(QStringLiteral(", "))
        + QStringLiteral(" from the server.");
}

bool namesFolderOf(const QString &messageId, const QUuid &accountId, const FolderSet &folders)
{
    // The folder is taken from the id, not from where a message is shown now. The account in the
    // id must match too, as another account can have the same folder.
    const std::optional<StoredMessageRef> ref = StoredMessageRef::fromMessageId(messageId);
    return ref && ref->accountId == accountId && folders.contains(ref->folder);
}

QList<MailMutation> withoutFolders(const QList<MailMutation> &pending, const QUuid &accountId,
                                   const FolderSet &folders)
{
    QList<MailMutation> kept;
    kept.reserve(pending.size());
    for (const MailMutation &mutation : pending) {
        // Comparing the mutation's own account first avoids parsing the ids of other accounts. A
        // mutation whose id does not parse is kept.
        if (mutation.accountId != accountId || !namesFolderOf(mutation.messageId, accountId, folders))
            kept.append(mutation);
    }
    return kept;
}

QSet<QString> withoutFolders(const QSet<QString> &ids, const QUuid &accountId, const FolderSet &folders)
{
    QSet<QString> kept;
    for (const QString &id : ids) {
        // Ids of other accounts and ids that do not parse stay in the set.
        if (!namesFolderOf(id, accountId, folders))
            kept.insert(id);
    }
    return kept;
}

std::optional<Date> historyFloor(const OlderMailDays &days, const QUuid &accountId, const FolderSet &folders, Date now,
                                 const Calendar &calendar)
{
    const auto entry = days.constFind(accountId);
    if (entry == days.cend())
        return std::nullopt;
    // One floor serves all the given folders: with 30 days loaded for the inbox and 90 for sent,
    // it lies 90 days back for both. A folder without an entry counts as 0 and cannot widen it.
    qint64 widest = 0;
    for (const MailFolder folder : folders)
        widest = std::max(widest, entry->value(folder, 0));
    if (widest <= 0)
        return std::nullopt;
    return windowStart(widest, now, calendar);
}

QMap<MailFolder, Date> historySince(const OlderMailDays &days, const QUuid &accountId, Date now,
                                    const Calendar &calendar)
{
    QMap<MailFolder, Date> since;
    const auto entry = days.constFind(accountId);
    if (entry == days.cend())
        return since;
    for (auto folder = entry->cbegin(); folder != entry->cend(); ++folder) {
        // A folder with zero days is left out of the map, so historyPinnedIds finds no floor for
        // it and pins none of its messages.
        if (folder.value() > 0)
            since.insert(folder.key(), windowStart(folder.value(), now, calendar));
    }
    return since;
}

QSet<QString> historyPinnedIds(const QList<MailMessage> &messages, const OlderMailDays &days, Date now,
                               const Calendar &calendar)
{
    QSet<QString> pinned;
    if (days.isEmpty())
        return pinned;
    // The floors are worked out once per account, so the walk over the messages needs only lookups
    // and no calendar arithmetic.
    QHash<QUuid, QMap<MailFolder, Date>> floors;
    for (auto account = days.cbegin(); account != days.cend(); ++account)
        floors.insert(account.key(), historySince(days, account.key(), now, calendar));
    for (const MailMessage &message : messages) {
        const auto account = floors.constFind(message.accountId);
        if (account == floors.cend())
            continue;
        const auto floor = account->constFind(message.folder);
        // The start of the window is inclusive, as in historyCandidates.
        if (floor != account->cend() && message.date >= *floor)
            pinned.insert(message.id);
    }
    return pinned;
}

QList<MailMessage> matchedByFetch(const QList<MailMessage> &messages, const QUuid &accountId, const FolderSet &folders)
{
    QList<MailMessage> matched;
    const FetchMatch matches(accountId, folders);
    for (const MailMessage &message : messages) {
        if (matches(message))
            matched.append(message);
    }
    return matched;
}

FetchMatch::FetchMatch(const QUuid &accountId, FolderSet folders)
    : m_accountId(accountId), m_folders(std::move(folders)), m_read(accountId)
{
}

bool FetchMatch::operator()(const MailMessage &message) const
{
    // Has to precede the folder and id tests: a mindful copy whose id names a fetched folder would
    // otherwise match.
    if (message.accountId != m_accountId || message.folder == MailFolder::mindful)
        return false;
    if (m_folders.contains(message.folder))
        return true;
    // Reached only when the folder shown is not among those fetched. A message shown in the
    // archive whose id names the inbox still matches a fetch of the inbox.
    const auto ref = m_read(message.id);
    return ref && ref->accountId == m_accountId && m_folders.contains(ref->folder);
}

QList<MailMessage> historyCandidates(const QList<MailMessage> &messages, const QUuid &accountId,
                                     const FolderSet &scopeFolders, std::optional<Date> floor)
{
    QList<MailMessage> candidates;
    if (!floor)
        return candidates;
    for (const MailMessage &message : messages) {
        // Tests only the folder shown; unlike FetchMatch, it does not consult the id.
        if (message.accountId == accountId && scopeFolders.contains(message.folder) && message.date >= *floor)
            candidates.append(message);
    }
    return candidates;
}

QList<MailMessage> historyToRestore(const QList<MailMessage> &candidates, std::optional<Date> floor,
                                    const QList<MailMessage> &fetched, const FolderSet &scopeFolders,
                                    const QMap<MailFolder, ServerUIDWindow> &uidWindows,
                                    const std::function<bool(const QString &)> &present)
{
    QList<MailMessage> restored;
    if (!floor || candidates.isEmpty())
        return restored;
    // The oldest date is taken over all scope folders together, not for each one. It stays unset
    // when nothing was fetched in them, and the check below then does not stop the restore.
    std::optional<Date> oldestFetched;
    for (const MailMessage &message : fetched) {
        if (scopeFolders.contains(message.folder) && (!oldestFetched || message.date < *oldestFetched))
            oldestFetched = message.date;
    }
    // The tolerance is 36 hours. With the floor at 1 March 00:00 UTC, an oldest fetched message
    // from 2 March 12:00 or before means nothing is restored, while one from 3 March lets the
    // candidates through.
    if (oldestFetched && *oldestFetched <= floor->addingSeconds(historyRestoreToleranceSeconds))
        return restored;

    for (const MailMessage &candidate : candidates) {
        if (present(candidate.id))
            continue;
        // UIDs have meaning only within one folder, so the window is looked up by the folder in
        // the id, not the one shown. A candidate whose id does not parse, or whose folder has no
        // window, cannot be shown as deleted and is restored.
        if (const std::optional<StoredMessageRef> ref = StoredMessageRef::fromMessageId(candidate.id)) {
            const auto window = uidWindows.constFind(ref->folder);
            if (window != uidWindows.cend() && window->localUIDWasDeleted(ref->uid))
                continue;
        }
        restored.append(candidate);
    }
    return restored;
}

std::optional<QList<MailMessage>> restoreHistory(const QList<MailMessage> &merged,
                                                 const QList<MailMessage> &candidates, std::optional<Date> floor,
                                                 const QList<MailMessage> &fetched, const FolderSet &scopeFolders,
                                                 const QMap<MailFolder, ServerUIDWindow> &uidWindows)
{
    if (!floor || candidates.isEmpty())
        return std::nullopt;
    // Made at the first question: a fetch that reached back far enough asks none.
    std::optional<QSet<QString>> present;
    const QList<MailMessage> restored =
        historyToRestore(candidates, floor, fetched, scopeFolders, uidWindows, [&](const QString &id) {
            if (!present) {
                present.emplace();
                present->reserve(merged.size());
                for (const MailMessage &message : merged)
                    present->insert(message.id);
            }
            return present->contains(id);
        });
    // Nullopt tells the caller that the merged list stands as it is, without a copy or a sort.
    if (restored.isEmpty())
        return std::nullopt;
    QList<MailMessage> result = merged;
    // Appended at the end before a stable sort, so on equal dates the merged messages come ahead
    // of the restored ones.
    result.append(restored);
    sortNewestFirst(result);
    return result;
}

void sortNewestFirst(QList<MailMessage> &messages)
{
    // Strictly newer, as the sort requires; equal dates therefore count as already in order.
    const auto newer = [](const MailMessage &a, const MailMessage &b) { return b.date < a.date; };
    // A mailbox read back from the cache is in order already: one pass over the dates, no copy.
    if (std::is_sorted(messages.cbegin(), messages.cend(), newer))
        return;
    // Whole messages are large; sorting their dates and positions and then moving each message
    // once costs a fraction of moving messages at every step of the sort.
    struct Key {
        Date date;
        qsizetype position;
    };
    std::vector<Key> keys;
    keys.reserve(std::size_t(messages.size()));
    // Reading through as_const avoids the detach that indexing a non-const QList can cause.
    for (qsizetype position = 0; position < messages.size(); ++position)
        keys.push_back({std::as_const(messages)[position].date, position});
    // Stability keeps equal dates in their old order: days 5, 9, 5 at positions 0, 1, 2 come out
    // as positions 1, 0, 2.
    std::stable_sort(keys.begin(), keys.end(), [](const Key &a, const Key &b) { return b.date < a.date; });
    QList<MailMessage> sorted;
    sorted.reserve(messages.size());
    // Each position occurs once among the keys, so no message is moved from twice. The old list is
    // left with moved-from items until the assignment below replaces it.
    for (const Key &key : keys)
        sorted.append(std::move(messages[key.position]));
    messages = std::move(sorted);
}

} // namespace tavix::FetchMerge
