#include "services/mailviews/SubscriptionData.h"

#include "core/base/TextSemantics.h"
#include "core/model/UnsubscribeInfo.h"
#include "core/text/MessageRowText.h"

#include <QHash>

#include <algorithm>

namespace tavix::SubscriptionData {
namespace {

struct SubscriptionEntry {
    QString name;
    qint64 count = 0;
    qsizetype sample = 0;
};

struct StatEntry {
    QString name;
    qint64 total = 0;
    qint64 unread = 0;
    bool canUnsubscribe = false;
    Date last;
};

bool hasTarget(const MailMessage &message)
{
    // Nearly all mail carries no header at all; the parse is the costly part of the pass.
    if (!message.listUnsubscribe || message.listUnsubscribe->isEmpty())
        return false;
    return UnsubscribeInfo::parse(message.listUnsubscribe).has_value();
}

} // namespace

QString senderKey(const QString &address)
{
    // Addresses are nearly always ASCII and mostly lower-case already: then the text is shared,
    // not copied.
    bool plain = true;
    for (const QChar character : address) {
        const char16_t unit = character.unicode();
        if (unit >= 0x80 || (unit >= u'A' && unit <= u'Z')) {
            plain = false;
            break;
        }
    }
    return plain ? address : text::lowercased(address);
}

Result compute(const QList<MailMessage> &messages)
{
    QHash<QString, SubscriptionEntry> subscriptions;
    QHash<QString, StatEntry> stats;
    stats.reserve(1024);
    for (qsizetype i = 0; i < messages.size(); ++i) {
        const MailMessage &message = messages[i];
        if (message.fromEmail.isEmpty())
            continue;
        const QString key = senderKey(message.fromEmail);
        const bool inbox = message.folder == MailFolder::inbox;
        StatEntry &stat = stats[key];
        const bool firstOfSender = stat.total == 0;
        // The header is read once per message, and only where one of the two results needs it.
        const bool target = (inbox || !stat.canUnsubscribe) && hasTarget(message);
        if (firstOfSender)
            stat.last = message.date;
        ++stat.total;
        if (message.unread)
            ++stat.unread;
        if (target)
            stat.canUnsubscribe = true;
        if (message.date > stat.last)
            stat.last = message.date;
        if (stat.name.isEmpty())
            stat.name = message.fromName;
        if (inbox && target) {
            auto found = subscriptions.find(key);
            if (found == subscriptions.end()) {
                subscriptions.insert(key, SubscriptionEntry{listTitle(message), 1, i});
            } else {
                ++found->count;
                if (message.date > messages[found->sample].date)
                    found->sample = i;
            }
        }
    }

    Result result;
    result.subscriptionSenders.reserve(subscriptions.size());
    for (auto it = subscriptions.cbegin(); it != subscriptions.cend(); ++it)
        result.subscriptionSenders.append(
            SubscriptionSender{it.key(), it->name, it->count, messages[it->sample]});
    std::sort(result.subscriptionSenders.begin(), result.subscriptionSenders.end(),
              [](const SubscriptionSender &a, const SubscriptionSender &b) {
                  if (a.count != b.count)
                      return a.count > b.count;
                  return a.email < b.email;
              });
    result.senderStats.reserve(stats.size());
    for (auto it = stats.cbegin(); it != stats.cend(); ++it)
        result.senderStats.append(
            SenderStat{it.key(), it->name, it->total, it->unread, it->canUnsubscribe, it->last});
    std::sort(result.senderStats.begin(), result.senderStats.end(), [](const SenderStat &a, const SenderStat &b) {
        if (a.total != b.total)
            return a.total > b.total;
        return a.email < b.email;
    });
    return result;
}

QList<SenderStat> atLeast(const QList<SenderStat> &stats, qint64 minimumCount)
{
    QList<SenderStat> kept;
    for (const SenderStat &stat : stats)
        if (stat.total >= minimumCount)
            kept.append(stat);
    return kept;
}

} // namespace tavix::SubscriptionData
