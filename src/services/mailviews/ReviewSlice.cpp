#include "services/mailviews/ReviewSlice.h"

#include "services/mailviews/MessageFocus.h"

#include <algorithm>
#include <vector>

namespace tavix::ReviewSlice {

int rank(const MailMessage &message, const QSet<QString> &vipSenders)
{
    int points = 0;
    if (MessageFocus::isVIP(message, vipSenders))
        points += 8;
    if (message.unread)
        points += 4;
    if (MessageFocus::score(message, vipSenders) >= 2)
        points += 3;
    if (message.isUrgent)
        points += 3;
    if (message.starred)
        points += 2;
    return points;
}

QList<MailMessage> recentInbox(const QList<MailMessage> &messages, const QSet<QString> &vipSenders, Date now,
                               double hours, qsizetype limit)
{
    struct Kept {
        qsizetype position;
        int rank;
    };
    const Date cutOff = now.addingSeconds(-hours * 3600);
    std::vector<Kept> kept;
    for (qsizetype i = 0; i < messages.size(); ++i) {
        const MailMessage &message = messages[i];
        if (message.folder != MailFolder::inbox || message.date < cutOff)
            continue;
        if (message.snoozeUntil && *message.snoozeUntil > now)
            continue;
        kept.push_back({i, rank(message, vipSenders)});
    }
    std::stable_sort(kept.begin(), kept.end(), [&](const Kept &a, const Kept &b) {
        if (a.rank != b.rank)
            return a.rank > b.rank;
        return messages[a.position].date > messages[b.position].date;
    });
    QList<MailMessage> slice;
    const qsizetype count = std::min<qsizetype>(qsizetype(kept.size()), std::max<qsizetype>(limit, 0));
    slice.reserve(count);
    for (qsizetype i = 0; i < count; ++i)
        slice.append(messages[kept[size_t(i)].position]);
    return slice;
}

} // namespace tavix::ReviewSlice
