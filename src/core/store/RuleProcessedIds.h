#pragma once

// The list of examined ids the rule store keeps, made apart from the write so that a caller may
// make it away from the main thread.

#include <QSet>
#include <QString>
#include <QStringList>

namespace tavix::RuleStore {

// What saveProcessed() stores for these ids: all of them, or the 6000 it keeps when there are more.
// Pure; any thread.
QStringList processedIdsToKeep(const QSet<QString> &ids, const QSet<QString> &preferred = {});
// Stores a list processedIdsToKeep() made.
void saveKeptProcessedIds(const QStringList &kept);

} // namespace tavix::RuleStore
