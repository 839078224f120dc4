#pragma once

// Message ids as conversations compare them: without angle brackets, trimmed and lower-cased.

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

} // namespace tavix::MailThreadKey
