#pragma once

// Which folder and accounts a load of older mail widens, how wide their window is now, and the
// bookkeeping of widening it and of putting one account back after its fetch failed. Pure
// functions over the per-account, per-folder days; any thread.

#include "core/model/MailModels.h"
#include "services/state/FetchMerge.h"

#include <QList>
#include <QUuid>

#include <optional>

namespace tavix::OlderMailScope {

using Days = FetchMerge::OlderMailDays;

// The folder whose window grows while `selected` is shown: Starred reads the inbox; Davivov and
// People have no server history to widen.
std::optional<MailFolder> folderFor(MailFolder selected);

// The narrowest window of the folder over the accounts; an account without an entry has none (0),
// and so has an empty list of accounts.
qint64 currentDays(const Days &days, const QList<QUuid> &accountIds, MailFolder folder);

// Every account gets `to` days for the folder, also one that was further ahead.
void widen(Days &days, const QList<QUuid> &accountIds, MailFolder folder, qint64 to);

// The account's window of the folder back to `from` days; no entry at all when `from` is none.
void rollBack(Days &days, const QUuid &accountId, MailFolder folder, qint64 from);

} // namespace tavix::OlderMailScope
