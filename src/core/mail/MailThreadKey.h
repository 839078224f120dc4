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

// One leading "<" and then one trailing ">" removed, trimmed and lower-cased; nothing when empty.
std::optional<QString> normalizeMessageId(const std::optional<QString> &messageId);
// The ids between "<" and ">" of a References or In-Reply-To value, normalised, in order; a value
// without any bracketed id counts as one bare id.
QStringList parseMessageIdList(const std::optional<QString> &value);

// Message-ID, In-Reply-To, each References element, then the ids inside the joined References;
// repeats are kept.
QStringList messageIds(const MailMessage &message);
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
