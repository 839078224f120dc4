#pragma once

// The extra sending addresses of each account, under "tavixmail.aliases" in the user defaults: a
// dictionary from the account id (upper-case UUID text) to its aliases in the user's order and
// case. A missing or malformed value reads as no aliases. Main thread only; nothing throws.

#include <QString>
#include <QStringList>
#include <QUuid>

namespace tavix::AliasStore {

// The account's stored aliases; empty when it has none.
QStringList aliases(const QUuid &accountId);
// Stores the entries that hold "@" once trimmed, trimmed and otherwise as given (duplicates
// included); with none left, the account's entry is removed.
void setAliases(const QStringList &aliases, const QUuid &accountId);

} // namespace tavix::AliasStore
