#pragma once

// Four small sets of strings in the user defaults, each stored as an array of strings: VIP sender
// addresses ("tavixmail.vipSenders"), muted conversation keys ("tavixmail.mutedThreads"), muted
// senders ("tavixmail.mutedSenders") and senders already unsubscribed from
// ("tavixmail.unsubscribedSenders"). Addresses are lower-cased on writing, never trimmed; an unset
// or malformed value reads as empty and the next change replaces it. Main thread only.

#include <QSet>
#include <QString>

namespace tavix {

namespace VIPStore {
// As stored (an entry written in capitals by hand stays so).
QSet<QString> all();
// Adds or removes the lower-cased address; true when it is a VIP afterwards.
bool toggle(const QString &address);
} // namespace VIPStore

namespace MuteThreadStore {
// Conversation keys as made by MailThreadKey::conversationKey.
QSet<QString> all();
void save(const QSet<QString> &conversationKeys);
} // namespace MuteThreadStore

namespace SenderMuteStore {
QSet<QString> muted(); // lower-cased
void mute(const QString &address);
} // namespace SenderMuteStore

namespace UnsubscribedSenderStore {
QSet<QString> all(); // lower-cased
// Adds the lower-cased address and stores the list sorted.
void mark(const QString &address);
} // namespace UnsubscribedSenderStore

} // namespace tavix
