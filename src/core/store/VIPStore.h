#pragma once

// The senders the user marked as VIP, as an array of addresses under "tavixmail.vipSenders" in
// the user defaults. Main thread only.

#include <QSet>
#include <QString>

namespace tavix::VIPStore {

// As stored (an entry written in capitals by hand stays so).
QSet<QString> all();
// Adds or removes the lower-cased address (never trimmed); true when it is a VIP afterwards.
bool toggle(const QString &address);

} // namespace tavix::VIPStore
