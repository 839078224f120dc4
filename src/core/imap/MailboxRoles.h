#pragma once

// Which server mailbox stands for each of the client's folders on one account. The choice rests on
// the LIST names and the provider: a fixed table of candidate names per folder, compared without
// regard to letter case; a folder none of whose names is listed falls back to the mailbox that LIST
// marks with the folder's special-use attribute (a localised server, say). Every function here is
// pure and never fails; the assignment is computed afresh at every use.

#include "core/imap/IMAPListReply.h"
#include "core/model/MailAccount.h"
#include "core/model/MailModels.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

namespace tavix {

struct MailboxPairing {
    QString mailbox{}; // exactly as the server listed it
    MailFolder folder = MailFolder::inbox;

    friend bool operator==(const MailboxPairing &, const MailboxPairing &) = default;
};

namespace MailboxRoles {

// The archive of a Gmail account, whether or not the server lists it.
inline constexpr QStringView gmailArchiveMailbox = u"[Gmail]/All Mail";

// True when the two whole names are equal without regard to letter case; no trimming, no delimiter
// or prefix handling.
bool mailboxMatches(QStringView a, QStringView b);

// The candidate names of a folder in order of preference; empty for the folders without a server
// mailbox, and for a Gmail account's archive, which is fixed.
QStringList candidateNames(MailFolder folder, MailProvider provider);

// The special-use attribute that marks a folder's mailbox in a LIST reply ("\Sent", ...); empty
// for the folders that have none.
QString specialUseAttribute(MailFolder folder);

// At most one pairing per folder, in the order inbox, sent, drafts, trash, archive (archive never
// for Gmail). The candidate order decides, not the LIST order; among names that differ only in
// letter case the first listed wins.
QList<MailboxPairing> mapMailboxes(const QList<ListedMailbox> &mailboxes, MailProvider provider);

// The server mailbox of one folder; nothing when the folder has none on this account. Without a
// listed inbox the inbox is "INBOX".
std::optional<QString> mailboxName(MailFolder folder, MailProvider provider, const QList<ListedMailbox> &mailboxes);

// The UID that ends a message id: the last non-empty piece between colons, read as a signed
// decimal; nothing when there is no such number.
std::optional<qint64> uidFromMessageId(QStringView messageId);

} // namespace MailboxRoles

} // namespace tavix
