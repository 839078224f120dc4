#pragma once

#include "core/imap/IMAPClient.h"
#include "core/model/MailAccount.h"
#include "core/model/MailAuthModels.h"

#include <QByteArray>
#include <QString>

#include <functional>

namespace tavix {

// The copy of a sent message in the account's Sent mailbox, over a connection of its own. Servers
// that file submitted mail themselves (Gmail, Outlook) already hold it; others (Dovecot) do not,
// and the Message-ID tells the two apart whatever the server.
namespace SentCopy {

// Whether the copy was stored: false when Sent already held a message with that Message-ID. The
// message is laid out only when it is to be stored, and stored marked \Seen.
bool file(IMAPClient &client, const MailAccount &account, const MailAuthSession &auth, const QString &messageID,
          const std::function<QByteArray()> &rawMessage);

} // namespace SentCopy
} // namespace tavix
