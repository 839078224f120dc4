#pragma once

#include "core/model/MailMutation.h"

#include <QList>
#include <QString>

#include <optional>

// The journal file of pending changes, "pending-mutations.json" in the application folder: a
// compact JSON array of MailMutation records in journal order, rewritten whole on every save.
// A file that is present but unreadable is never overwritten: after such a load every save is
// skipped until a later load succeeds. Safe from any thread: loads and saves never interleave.
namespace tavix::MutationQueueStore {

// The journal in file order; empty for a missing or unreadable file (see refusedOverwrite()).
QList<MailMutation> load();
// Replaces the file with the list. Never fails: a write error keeps the previous file, and the
// next save writes the whole journal again.
void save(const QList<MailMutation> &mutations);
// The same save for the journal's writer, which tells the user and tries again: a write error
// throws FileError and keeps the previous file. Nothing happens while the file is refused.
void write(const QList<MailMutation> &mutations);

// True after a load found the file present but unreadable; saves then change nothing.
bool refusedOverwrite();
// "Couldn't read saved mailbox changes. That file was left unchanged." after such a load.
std::optional<QString> loadProblem();

// A folder that holds the file instead of the application folder (tests). Set it before use.
void setDirectoryOverride(const std::optional<QString> &directory);

} // namespace tavix::MutationQueueStore
