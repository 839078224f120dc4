/*
 * Works out which folder a load of older mail concerns and keeps the day counts per account and
 * folder. The map belongs to the caller; widen and rollBack change it in place. A missing entry
 * reads as 0 days.
 */
#include "services/sync/OlderMailScope.h"

#include <algorithm>
#include <limits>

namespace tavix::OlderMailScope {

std::optional<MailFolder> folderFor(MailFolder selected)
{
    switch (selected) {
    case MailFolder::mindful:
    case MailFolder::people:
        return std::nullopt;
    case MailFolder::starred:
        return MailFolder::inbox;
    case MailFolder::inbox:
    case MailFolder::sent:
    case MailFolder::drafts:
    case MailFolder::archive:
    case MailFolder::trash:
        return selected;
    }
    return std::nullopt;
}

qint64 currentDays(const Days &days, const QList<QUuid> &accountIds, MailFolder folder)
{
    if (accountIds.isEmpty())
        return 0;
    // Windows of 90 and 30 days give 30; a further account without an entry brings the result to
    // 0. The starting maximum is never returned, as the list is not empty here.
    qint64 narrowest = std::numeric_limits<qint64>::max();
    for (const QUuid &id : accountIds) {
        const auto entry = days.constFind(id);
        narrowest = std::min(narrowest, entry == days.cend() ? qint64(0) : entry->value(folder, 0));
    }
    return narrowest;
}

void widen(Days &days, const QList<QUuid> &accountIds, MailFolder folder, qint64 to)
{
    for (const QUuid &id : accountIds)
        days[id].insert(folder, to);
}

void rollBack(Days &days, const QUuid &accountId, MailFolder folder, qint64 from)
{
    const auto entry = days.find(accountId);
    if (from > 0) {
        days[accountId].insert(folder, from);
        return;
    }
    if (entry == days.end())
        return;
    // An account left without folders is removed too, so undoing its first widening leaves no
    // empty entry behind.
    entry->remove(folder);
    if (entry->isEmpty())
        days.erase(entry);
}

} // namespace tavix::OlderMailScope
