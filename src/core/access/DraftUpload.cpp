/*
 * Opens a session, finds the mailbox that plays the given folder's role and appends the raw
 * message there, closing the connection however the attempt ends.
 */
#include "core/access/DraftUpload.h"

#include "core/imap/MailboxRoles.h"
#include "core/model/MailClientError.h"

#include <QScopeGuard>

namespace tavix::DraftUpload {

void appendMessage(IMAPClient &client, const MailAccount &account, const MailAuthSession &auth, MailFolder folder,
                   const QByteArray &rawMessage, const QStringList &flags)
{
    // Set before openSession, so that a failed sign-in is torn down too.
    const auto close = qScopeGuard([&client] { client.tearDownConnection(); });
    client.openSession(account, auth);
    // The role is matched against the server's own listing, which needs the open session.
    const auto mailbox = MailboxRoles::mailboxName(folder, account.provider, client.mailboxes(account));
    if (!mailbox)
        throw MailClientError::protocolError(QStringLiteral("No ") + rawValue(folder)
                                             + QStringLiteral(" mailbox is available on the server."));
    client.appendMessage(*mailbox, rawMessage, flags);
}

} // namespace tavix::DraftUpload
