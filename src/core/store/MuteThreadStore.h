#pragma once

// The muted conversations, as an array of conversation keys (as made by
// MailThreadKey::conversationKey) under "tavixmail.mutedThreads" in the user defaults. Main
// thread only.

#include <QSet>
#include <QString>

namespace tavix::MuteThreadStore {

QSet<QString> all();
// Replaces the stored keys, unchanged.
void save(const QSet<QString> &conversationKeys);

} // namespace tavix::MuteThreadStore
