#pragma once

#include "core/access/CachedMailHandoff.h"
#include "core/imap/IMAPClient.h"
#include "core/model/MailAccount.h"
#include "core/model/MailAuthModels.h"
#include "core/model/MailFetchBatch.h"
#include "core/model/MailFetchScope.h"

#include <QList>
#include <QMap>

#include <optional>

namespace tavix {

// One sync of the folders a scope covers, over one session of the client.
namespace AccountFetch {

// New messages as header records, held ones (`cached`) with fresh flags, each folder's
// UIDVALIDITY and UID window. A folder other than the inbox that fails keeps its saved mail and is
// named in the warning. `historySince` widens a folder's listing to the mail received since its
// date.
//
// A cached message is the server's message of a folder only when its id names that folder and
// UID; a message moved here but not yet on the server never stands for one. The cached messages
// of a folder outside its newest window have their flags refreshed too: those whose flags changed
// come back with the others, those the listing no longer holds are named in the window's
// `confirmedMissing`. Where the server offers CONDSTORE and `modSeqs` holds the folder's
// mod-sequence under its current UIDVALIDITY, only the flags changed since are asked for; the
// batch's `modSeqs` says where the next refresh starts.
MailFetchBatch fetchAccountMail(IMAPClient &client, const MailAccount &account, const MailAuthSession &auth,
                                qint64 limitPerFolder, const MailFetchScope &scope, const QList<MailMessage> &cached,
                                const QMap<MailFolder, Date> &historySince,
                                const QMap<MailFolder, FolderModSeq> &modSeqs = {});
// The same with the cached messages still being gathered: the session is opened and the mailboxes
// listed first, then the fetch waits for them.
MailFetchBatch fetchAccountMailWhileGathering(IMAPClient &client, const MailAccount &account,
                                             const MailAuthSession &auth, qint64 limitPerFolder,
                                             const MailFetchScope &scope, const CachedMailHandoff &cached,
                                             const QMap<MailFolder, Date> &historySince,
                                             const QMap<MailFolder, FolderModSeq> &modSeqs);
// The UIDs of the selected mailbox the fetch looks at: the newest `limit`, and those since the date
// when one is given, with every UID the search found. A Gmail account's archive is every mail not
// in another role mailbox.
ServerUIDWindow listMessageUIDs(IMAPClient &client, MailFolder folder, MailProvider provider, qint64 limit,
                                std::optional<Date> since);
// The inbox lists at least its 100 newest UIDs.
qint64 limitForFolder(MailFolder folder, qint64 defaultLimit);

} // namespace AccountFetch
} // namespace tavix
