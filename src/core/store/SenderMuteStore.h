#pragma once

// The muted senders, as an array of addresses under "tavixmail.mutedSenders" in the user
// defaults. Main thread only.

#include <QSet>
#include <QString>

namespace tavix::SenderMuteStore {

QSet<QString> muted(); // lower-cased
// Adds the lower-cased address, never trimmed.
void mute(const QString &address);

} // namespace tavix::SenderMuteStore
