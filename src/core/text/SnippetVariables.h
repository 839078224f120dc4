#pragma once

// Fills in the variables of a snippet when it is inserted: {{firstname}}, {{name}}, {{myname}},
// {{me}}, {{date}}, {{time}}, {{day}} and {{greeting}}, matched without regard to case and with
// optional spaces inside the braces. Unknown variables and malformed braces stay as typed.
// Thread-safe.

#include "core/base/Calendar.h"
#include "core/base/Date.h"

#include <QString>

#include <optional>

namespace tavix::SnippetVariables {

// The recipient and sender may be display names or address texts ("Doe, Jane",
// "\"Ann Lee\" <ann@x.org>", "<john.smith@x.org>"); dates and times are in the user's locale and
// time zone.
QString expand(const QString &text, const std::optional<QString> &recipientName,
               const std::optional<QString> &senderName, Date now);
QString expand(const QString &text, const std::optional<QString> &recipientName,
               const std::optional<QString> &senderName, Date now, const Calendar &calendar);

} // namespace tavix::SnippetVariables
