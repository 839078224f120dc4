#include "services/mailviews/SenderStat.h"

#include "core/base/RecordComparison.h"

namespace tavix {

bool operator==(const SenderStat &a, const SenderStat &b)
{
    return record::sameText(a.email, b.email) && record::sameText(a.name, b.name) && a.total == b.total
           && a.unread == b.unread && a.canUnsubscribe == b.canUnsubscribe && a.lastDate == b.lastDate;
}

size_t qHash(const SenderStat &stat, size_t seed)
{
    return record::Hasher(seed)
        .add(stat.email)
        .add(stat.name)
        .add(stat.total)
        .add(stat.unread)
        .add(stat.canUnsubscribe)
        .add(stat.lastDate)
        .result();
}

} // namespace tavix
