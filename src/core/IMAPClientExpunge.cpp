/*
 * Throws a protocol error instead of returning an empty map, which could pass for a report that
 * nothing was expunged.
 */
#include "core/IMAPClient.h"
#include "core/MailClientError.h"

namespace tavix {

QMap<MailFolder, QSet<qint64>> IMAPClient::expungedCachedUIDs(const MailAccount &, const MailAuthSession &,
                                                              const QMap<MailFolder, QList<qint64>> &)
{
    throw MailClientError::protocolError(QStringLiteral("Not available yet."));
}

} // namespace tavix
