/*
 * Throws a protocol error instead of returning a flush result, so no mutation is reported as
 * applied.
 */
#include "core/IMAPClient.h"
#include "core/MailClientError.h"

namespace tavix {

MutationFlushResult IMAPClient::applyMutations(const MailAccount &, const MailAuthSession &, const QList<MailMutation> &)
{
    throw MailClientError::protocolError(QStringLiteral("Not available yet."));
}

} // namespace tavix
