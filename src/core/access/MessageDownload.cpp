/*
 * Turns a stored message id into one download over a single IMAP session: sign in, find and select
 * the mailbox, fetch by UID.
 */
#include "core/access/MessageDownload.h"

#include "core/imap/MailboxRoles.h"
#include "core/model/StoredMessageRef.h"
#include "core/store/MailboxValidityStore.h"

#include <QScopeGuard>

namespace tavix::MessageDownload {

std::optional<MailMessage> fetchStoredMessage(IMAPClient &client, const MailAccount &account,
                                              const MailAuthSession &auth, const QString &messageId,
                                              bool persistAttachments)
{
    const auto ref = StoredMessageRef::fromMessageId(messageId);
    // Checked before connecting: under another account the same folder and UID would name an
    // unrelated message.
    if (!ref || ref->accountId != account.id)
        return std::nullopt;

    // Set before openSession, so a sign-in that throws still closes the connection.
    const auto close = qScopeGuard([&client] { client.tearDownConnection(); });
    client.openSession(account, auth);
    // The id holds only our folder; the server's name for it is looked up in its mailbox list.
    const auto mailbox = MailboxRoles::mailboxName(ref->folder, account.provider, client.mailboxes(account));
    if (!mailbox)
        return std::nullopt;
    // A UID names the same message only under the validity it was stored with.
    if (client.selectMailbox(*mailbox, MailboxValidityStore::stored(account.id, ref->folder)).validityChanged)
        return std::nullopt;
    return client.fetchMessage(ref->uid, account.id, ref->folder, persistAttachments);
}

} // namespace tavix::MessageDownload
