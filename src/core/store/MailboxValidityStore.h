#pragma once

#include "core/model/MailFetchBatch.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <optional>
#include <set>

namespace tavix {

// The last UIDVALIDITY seen for every account and folder, in "uidvalidity.json" in the application
// folder. One process-wide lock makes each read, and each read-modify-write of the file, one step,
// so saves of different accounts from different threads never lose each other's entries. A
// missing or unreadable file reads as empty and is simply replaced by the next save.
namespace MailboxValidityStore {

// The remembered value, or nothing when there is none (or no readable file).
std::optional<quint32> stored(const QUuid &accountId, MailFolder folder);
// Records every update in order (a later one for the same folder wins); entries of other accounts
// and folders stay. Never fails: a file that cannot be written keeps its old content.
void save(const QUuid &accountId, const QList<FolderValidityUpdate> &updates);

// Drops every entry of the account, as when it is removed.
void forget(const QUuid &accountId);

// The account's folders whose UIDs the cached mail relies on (the folders its message ids name)
// but that have no stored UIDVALIDITY, as after a lost file: the sync passes them to the merge,
// which then trusts a UID only together with a matching Message-ID. One read of the file.
std::set<MailFolder> unverifiedFolders(const QUuid &accountId, const QList<MailMessage> &cached);

// A folder that holds the file instead of the application folder (tests); nothing restores the
// default. Set it before the store is used.
void setDirectoryOverride(const std::optional<QString> &directory);

} // namespace MailboxValidityStore
} // namespace tavix
