#pragma once

#include "core/imap/IMAPClient.h"
#include "core/model/MailAccount.h"
#include "core/model/MailAuthModels.h"

#include <QByteArray>
#include <QStringList>

namespace tavix {

// A draft stored on the server, over a connection of its own.
namespace DraftUpload {

// Stores the raw message in the folder's mailbox with the given flags.
void appendMessage(IMAPClient &client, const MailAccount &account, const MailAuthSession &auth, MailFolder folder,
                   const QByteArray &rawMessage, const QStringList &flags);

} // namespace DraftUpload
} // namespace tavix
