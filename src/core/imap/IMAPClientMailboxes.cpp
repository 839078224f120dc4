// Mailbox discovery, selection and the connection test of IMAPClient.

#include "core/imap/IMAPClient.h"

#include "core/model/MailClientError.h"

namespace tavix {

QList<ListedMailbox> IMAPClient::listMailboxes()
{
    // Bytes, not text: a name sent as a literal may hold anything, and is read whole.
    return parseListReply(commandBinary(QStringLiteral("LIST \"\" \"*\"")),
                          {.abandoned = &m_connection.abandonedFlag()});
}

QList<ListedMailbox> IMAPClient::mailboxes(const MailAccount &account)
{
    const auto cached = m_mailboxCache.constFind(account.id);
    if (cached != m_mailboxCache.cend() && !cached->isEmpty())
        return *cached;
    QList<ListedMailbox> listed = listMailboxes();
    // An empty listing is not kept, so the next call asks again.
    if (!listed.isEmpty())
        m_mailboxCache.insert(account.id, listed);
    return listed;
}

QString IMAPClient::selectMailbox(const QString &name)
{
    if (name.compare(QLatin1String("INBOX"), Qt::CaseInsensitive) == 0)
        return command(QStringLiteral("SELECT INBOX"));
    return command(IMAPWire::Command(u"SELECT").string(name, IMAPWire::Argument::mailboxName));
}

void IMAPClient::testConnection(const MailAccount &account, const MailAuthSession &auth)
{
    const QString host = account.resolvedIMAPHost();
    try {
        connect(host, account.imapPort);
        login(account, auth);
        // Signing in is not enough: the account must be able to open its inbox.
        command(QStringLiteral("SELECT INBOX"));
    } catch (...) {
        tearDownConnection();
        throw MailClientError::mapNetworkError(std::current_exception(), host);
    }
    tearDownConnection();
}

} // namespace tavix
