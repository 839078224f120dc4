#include "services/mailviews/SubscriptionData.h"

#include "core/base/TextSemantics.h"
#include "core/model/UnsubscribeInfo.h"
#include "core/text/MessageRowText.h"

#include <QHash>

#include <algorithm>
#include <vector>

namespace tavix::SubscriptionData {
namespace {

// What is gathered of one sender key: its statistics and, once an inbox message of it offers a
// way out, its subscription.
struct SenderEntry {
    QString key{};
    QString name{};
    qint64 total = 0;
    qint64 unread = 0;
    bool canUnsubscribe = false;
    Date last{};
    QString subscriptionName{};
    qint64 subscriptionCount = 0;
    qsizetype sample = -1;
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
    std::vector<SenderEntry> senders;
    QHash<QString, qsizetype> byKey;
    // Each address as written, mapped to its sender: a sender's mail mostly writes its address one
    // way, so the key is made once per spelling rather than once per message.
    QHash<QString, qsizetype> byAddress;
    // A newsletter sends the same header with every issue: each is parsed once.
    QHash<QString, bool> targets;
    byAddress.reserve(1024);
    const auto offersTarget = [&](const MailMessage &message) {
        if (!message.listUnsubscribe || message.listUnsubscribe->isEmpty())
            return false;
        const auto found = targets.constFind(*message.listUnsubscribe);
        if (found != targets.cend())
            return *found;
        const bool target = hasTarget(message);
        targets.insert(*message.listUnsubscribe, target);
        return target;
    };
    for (qsizetype i = 0; i < messages.size(); ++i) {
        const MailMessage &message = messages[i];
        if (message.fromEmail.isEmpty())
            continue;
        auto spelling = byAddress.constFind(message.fromEmail);
        if (spelling == byAddress.cend()) {
            const QString key = senderKey(message.fromEmail);
            auto known = byKey.constFind(key);
            if (known == byKey.cend()) {
                senders.emplace_back().key = key;
                known = byKey.insert(key, qsizetype(senders.size()) - 1);
            }
            spelling = byAddress.insert(message.fromEmail, *known);
        }
        SenderEntry &sender = senders[size_t(*spelling)];
        const bool inbox = message.folder == MailFolder::inbox;
        const bool firstOfSender = sender.total == 0;
        // The header is read once per message, and only where one of the two results needs it.
        const bool target = (inbox || !sender.canUnsubscribe) && offersTarget(message);
        if (firstOfSender)
            sender.last = message.date;
        ++sender.total;
        if (message.unread)
            ++sender.unread;
        if (target)
            sender.canUnsubscribe = true;
        if (message.date > sender.last)
            sender.last = message.date;
        if (sender.name.isEmpty())
            sender.name = message.fromName;
        if (inbox && target) {
            if (sender.sample < 0) {
                sender.subscriptionName = listTitle(message);
                sender.subscriptionCount = 1;
                sender.sample = i;
            } else {
                ++sender.subscriptionCount;
                if (message.date > messages[sender.sample].date)
                    sender.sample = i;
            }
        }
    }

    Result result;
    result.senderStats.reserve(qsizetype(senders.size()));
    for (SenderEntry &sender : senders) {
        if (sender.sample >= 0)
            result.subscriptionSenders.append(SubscriptionSender{sender.key, std::move(sender.subscriptionName),
                                                                 sender.subscriptionCount, messages[sender.sample]});
        result.senderStats.append(SenderStat{std::move(sender.key), std::move(sender.name), sender.total,
                                             sender.unread, sender.canUnsubscribe, sender.last});
    }
    std::sort(result.subscriptionSenders.begin(), result.subscriptionSenders.end(),
              [](const SubscriptionSender &a, const SubscriptionSender &b) {
                  if (a.count != b.count)
                      return a.count > b.count;
                  return a.email < b.email;
              });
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
