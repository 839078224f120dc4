/*
 * Throws a protocol error, which callers can tell apart from a search without hits.
 */
#include "core/IMAPClient.h"
#include "core/MailClientError.h"

namespace tavix {

QList<MailMessage> IMAPClient::searchAccountMail(const MailAccount &, const MailAuthSession &, const QString &, qint64)
{
    throw MailClientError::protocolError(QStringLiteral("Not available yet."));
}

} // namespace tavix
