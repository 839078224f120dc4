#pragma once

#include <QString>
#include <QStringList>

// The addresses mail was recently sent to, most recent first, for the compose window's
// suggestions. Kept in the user defaults; called on the main thread only, so one call's read and
// write are never interleaved with another's.
namespace tavix::RecipientHistoryStore {

inline constexpr qsizetype maximumCount = 40;

// The stored list; empty when nothing, or something other than an array of strings, is stored.
QStringList load();
// Moves each given address (trimmed, lower-cased; ignored without "@" or when 3 characters or
// shorter) to the front, in the given order, so the last one ends up first; keeps the newest 40.
// Always rewrites the stored list, even when nothing was added.
void record(const QStringList &addresses);

} // namespace tavix::RecipientHistoryStore
