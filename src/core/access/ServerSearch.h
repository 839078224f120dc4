#pragma once

#include "core/imap/IMAPClient.h"
#include "core/model/MailAccount.h"
#include "core/model/MailAuthModels.h"

#include <QList>
#include <QString>

namespace tavix {

// A local search widened with matching mail the cache does not hold.
namespace ServerSearch {

// Messages matching the query in the account's role mailboxes, newest first, at most `limit`.
QList<MailMessage> searchAccountMail(IMAPClient &client, const MailAccount &account, const MailAuthSession &auth,
                                     const QString &query, qint64 limit);

} // namespace ServerSearch
} // namespace tavix
