/*
 * Answers an append by throwing a protocol error before any argument is used, so callers must
 * catch it.
 */
#include "core/IMAPClient.h"
#include "core/MailClientError.h"

namespace tavix {

void IMAPClient::appendMessage(const MailAccount &, const MailAuthSession &, MailFolder, const QByteArray &,
                               const QStringList &)
{
    throw MailClientError::protocolError(QStringLiteral("Not available yet."));
}

} // namespace tavix
