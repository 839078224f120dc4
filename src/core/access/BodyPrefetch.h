#pragma once

#include "core/imap/IMAPClient.h"
#include "core/model/MailAccount.h"
#include "core/model/MailAuthModels.h"

#include <QList>
#include <QMap>
#include <QStringList>

namespace tavix {

// Recent mail downloaded ahead of time, so that it opens at once.
namespace BodyPrefetch {

struct Result {
    // Complete messages that fitted in the bytes asked for, ids as cached.
    QList<MailMessage> messages;
    // The ids of messages as large as the bytes asked for or larger: a later prefetch would only
    // cut them again.
    QStringList tooLargeIds;

    friend bool operator==(const Result &, const Result &) = default;
};

// The given UIDs read up to maxBytesPerMessage each; only a failure to connect, sign in or list
// throws.
Result prefetchBodies(IMAPClient &client, const MailAccount &account, const MailAuthSession &auth,
                      const QMap<MailFolder, QList<qint64>> &uidsByFolder, qint64 maxBytesPerMessage);

} // namespace BodyPrefetch
} // namespace tavix
