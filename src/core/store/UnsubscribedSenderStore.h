#pragma once

// The senders already unsubscribed from, as an array of addresses under
// "tavixmail.unsubscribedSenders" in the user defaults. Main thread only.

#include <QSet>
#include <QString>

namespace tavix::UnsubscribedSenderStore {

QSet<QString> all(); // lower-cased
// Adds the lower-cased address, never trimmed, and stores the list sorted.
void mark(const QString &address);

} // namespace tavix::UnsubscribedSenderStore
