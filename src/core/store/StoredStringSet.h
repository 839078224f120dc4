#pragma once

// A set of strings kept as an array of strings under one user-defaults key, as the sender lists
// keep theirs. An unset or malformed value reads as empty; the next save replaces it.

#include <QSet>
#include <QString>

namespace tavix::storedStringSet {

// The entries as stored.
QSet<QString> load(const QString &key);
// The entries lower-cased, so that entries differing only in case become one.
QSet<QString> loadLowercased(const QString &key);
enum class Order { any, sorted };
void save(const QString &key, const QSet<QString> &set, Order order = Order::any);
// Adds the entry lower-cased (never trimmed) to the lower-cased entries and stores them.
void addLowercased(const QString &key, const QString &entry, Order order = Order::any);

} // namespace tavix::storedStringSet
