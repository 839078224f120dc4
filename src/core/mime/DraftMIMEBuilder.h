#pragma once

#include "core/model/MailAccount.h"
#include "core/mime/OutgoingMIMEMessage.h"

#include <QByteArray>

// The raw message of a draft, as it is stored in the account's Drafts mailbox.
namespace tavix::DraftMIMEBuilder {

// The outgoing message's headers, layouts and refusals (OutgoingMIMEMessage), with what a draft
// needs apart: To, Cc and Bcc as typed (names outside ASCII encoded as in any header), since a
// draft may hold recipients still being written, and each only when not blank; Bcc kept, so a draft opened again still has its blind copies; no
// dot-stuffing and no closing "." line, since the bytes go whole into an IMAP APPEND literal.
// Built for the current time in the system's time zone; throws MailClientError::protocolError
// where the outgoing message would.
QByteArray build(const MailAccount &account, const OutgoingMail &draft);

} // namespace tavix::DraftMIMEBuilder
