#pragma once

#include "core/imap/IMAPClient.h"
#include "core/model/MailAccount.h"
#include "core/model/MailAuthModels.h"

#include <QList>
#include <QMap>
#include <QSet>

namespace tavix {

// Which cached UIDs a server no longer holds, asked folder by folder without listing whole
// mailboxes.
namespace ExpungeCheck {

// Per folder, the cached UIDs the server no longer holds; folders with none are left out.
QMap<MailFolder, QSet<qint64>> expungedCachedUIDs(IMAPClient &client, const MailAccount &account,
                                                  const MailAuthSession &auth,
                                                  const QMap<MailFolder, QList<qint64>> &cachedUIDs);

} // namespace ExpungeCheck
} // namespace tavix
