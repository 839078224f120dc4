#pragma once

// How messages are grouped into conversations without asking the server: message ids without
// angle brackets, trimmed and lower-cased; subjects without reply and forward prefixes; and one
// conversation key per message. Muted conversations are stored by key, so the key forms ("id:",
// "subj:", "msg:") are a stored format. Pure; any thread.

#include "core/model/MailModels.h"

#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

namespace tavix::MailThreadKey {

// One leading "<" and then one trailing ">" removed and trimmed, the letter case kept: the form a
// message record stores, so a reply sends the id exactly as it was received (its left part is
// case-sensitive). Nothing when empty.
std::optional<QString> bareMessageId(const std::optional<QString> &messageId);
// The bare id lower-cased: the form every comparison and index of ids goes through, so ids stored
// lower-cased by earlier versions still match the same ids stored as received.
std::optional<QString> normalizeMessageId(const std::optional<QString> &messageId);
// The ids between "<" and ">" of a References or In-Reply-To value, bare, in order; a value
// without any bracketed id counts as one bare id.
QStringList bareMessageIdList(const std::optional<QString> &value);
// The same ids normalised.
QStringList parseMessageIdList(const std::optional<QString> &value);

// Message-ID, In-Reply-To, each References element, then the ids inside the joined References;
// repeats are kept.
QStringList messageIds(const MailMessage &message);
QStringList messageIds(const std::optional<QString> &internetMessageId, const std::optional<QString> &inReplyTo,
                       const QStringList &references);
// The subject cleaned, lower-cased and without leading "re:", "fwd:", "aw:" and similar prefixes;
// may be empty.
QString normalize(const QString &subject);
bool hasReplyPrefix(const QString &subject);
// "id:" and the conversation's root id, else "subj:" and the normalised subject, else "msg:" and
// the message's own id.
QString conversationKey(const MailMessage &message);
// Never across accounts; by shared ids, or, for two messages without any thread header, by equal
// subjects when either side carries a reply prefix.
bool sameConversation(const MailMessage &a, const MailMessage &b);
// Davivov copies never show in a conversation; trashed mail only while viewing trashed mail.
bool includeInConversation(const MailMessage &candidate, const MailMessage &viewing);

} // namespace tavix::MailThreadKey
