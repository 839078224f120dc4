#pragma once

#include "core/imap/IMAPClient.h"
#include "core/model/MailAccount.h"
#include "core/model/MailAuthModels.h"

#include <QString>

#include <optional>

namespace tavix {

// A message opened before its body was fetched, downloaded whole.
namespace MessageDownload {

// The message a stored id names; nothing when the id names no message of this account, its
// mailbox is gone or was reset, or the server has no such UID.
std::optional<MailMessage> fetchStoredMessage(IMAPClient &client, const MailAccount &account,
                                              const MailAuthSession &auth, const QString &messageId,
                                              bool persistAttachments);

} // namespace MessageDownload
} // namespace tavix
