/*
 * Both fetches throw a protocol error instead of returning no value, which a caller could take to
 * mean that the message does not exist.
 */
#include "core/IMAPClient.h"
#include "core/MailClientError.h"

namespace tavix {

std::optional<MailMessage> IMAPClient::fetchStoredMessage(const MailAccount &, const MailAuthSession &, const QString &,
                                                          bool)
{
    throw MailClientError::protocolError(QStringLiteral("Not available yet."));
}

std::optional<MailMessage> IMAPClient::fetchMessage(qint64, const QUuid &, MailFolder, bool)
{
    throw MailClientError::protocolError(QStringLiteral("Not available yet."));
}

} // namespace tavix
