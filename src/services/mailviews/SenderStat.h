#pragma once

// How much mail one sender address has sent, for the subscriptions window's frequent senders;
// computed by the mail store and never stored.

#include "core/base/Date.h"

#include <QString>

namespace tavix {

struct SenderStat {
    QString email{}; // also the identity
    QString name{};  // the sender's display name
    qint64 total = 0;
    qint64 unread = 0;
    bool canUnsubscribe = false; // a usable unsubscribe offer was found in the sender's mail
    Date lastDate{};             // the newest message

    const QString &id() const { return email; }

    friend bool operator==(const SenderStat &a, const SenderStat &b);
};

size_t qHash(const SenderStat &stat, size_t seed = 0);

} // namespace tavix
