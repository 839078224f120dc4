#pragma once

// What the subscriptions window lists, read from the cached mail: the newsletter senders of the
// inboxes that offer a way to unsubscribe, and how much each sender address has sent. Both group
// by the sender key (the address lower-cased) and are made in one pass over the messages. Pure;
// any thread.

#include "core/model/MailModels.h"
#include "services/mailviews/SenderStat.h"

#include <QList>
#include <QString>

namespace tavix {

// A sender of inbox mail that carries a usable List-Unsubscribe header.
struct SubscriptionSender {
    QString email{};     // the sender key
    QString name{};      // the display sender of the first counted message
    qint64 count = 0;    // counted messages
    MailMessage sample{}; // the newest counted message; of equal dates the first met

    friend bool operator==(const SubscriptionSender &, const SubscriptionSender &) = default;
};

namespace SubscriptionData {

// The sender key of an address: lower-cased.
QString senderKey(const QString &address);

struct Result {
    // By count, highest first; equal counts by address.
    QList<SubscriptionSender> subscriptionSenders;
    // Every sender with an address, whatever the folder, by total, highest first; equal totals by
    // address. The caller keeps those with enough mail (atLeast).
    QList<SenderStat> senderStats;
};

Result compute(const QList<MailMessage> &messages);
// The statistics of senders with at least `minimumCount` messages, in the same order.
QList<SenderStat> atLeast(const QList<SenderStat> &stats, qint64 minimumCount);

} // namespace SubscriptionData
} // namespace tavix
