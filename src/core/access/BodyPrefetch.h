#pragma once

#include "core/imap/IMAPClient.h"
#include "core/model/MailAccount.h"
#include "core/model/MailAuthModels.h"

#include <QList>
#include <QMap>

namespace tavix {

// Recent mail downloaded ahead of time, so that it opens at once.
namespace BodyPrefetch {

// Complete messages of the given UIDs that fit in maxBytesPerMessage, ids as cached; only a
// failure to connect, sign in or list throws.
QList<MailMessage> prefetchBodies(IMAPClient &client, const MailAccount &account, const MailAuthSession &auth,
                                  const QMap<MailFolder, QList<qint64>> &uidsByFolder, qint64 maxBytesPerMessage);

} // namespace BodyPrefetch
} // namespace tavix
