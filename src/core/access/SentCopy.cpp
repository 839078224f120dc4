#include "core/access/SentCopy.h"

#include "core/imap/MailboxRoles.h"
#include "core/model/MailClientError.h"

#include <QScopeGuard>

namespace tavix::SentCopy {

bool file(IMAPClient &client, const MailAccount &account, const MailAuthSession &auth, const QString &messageID,
          const std::function<QByteArray()> &rawMessage)
{
    const auto close = qScopeGuard([&client] { client.tearDownConnection(); });
    client.openSession(account, auth);
    const auto mailbox = MailboxRoles::mailboxName(MailFolder::sent, account.provider, client.mailboxes(account));
    if (!mailbox)
        throw MailClientError::protocolError(QStringLiteral("No ") + rawValue(MailFolder::sent)
                                             + QStringLiteral(" mailbox is available on the server."));
    client.selectMailbox(*mailbox);
    if (!client.searchHeader(u"Message-ID", messageID).isEmpty())
        return false;
    client.appendMessage(*mailbox, rawMessage(), {QStringLiteral("\\Seen")},
                         QStringLiteral("Server did not accept the copy for Sent."));
    return true;
}

} // namespace tavix::SentCopy
