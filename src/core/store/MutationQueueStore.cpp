#include "core/store/MutationQueueStore.h"

#include "core/store/ProtectedStoreFile.h"

#include <mutex>

namespace tavix::MutationQueueStore {

namespace {

std::mutex lock; // guards everything below and keeps loads and saves from interleaving
std::optional<QString> directoryOverride;

ProtectedStoreFile &journalLocked()
{
    static ProtectedStoreFile file(QStringLiteral("Couldn't read saved mailbox changes. That file was left unchanged."));
    return file;
}

QString fileLocked()
{
    if (directoryOverride)
        return *directoryOverride + QStringLiteral("/pending-mutations.json");
    return ProtectedStoreFile::applicationFile(QStringLiteral("pending-mutations.json"));
}

} // namespace

QList<MailMutation> load()
{
    std::lock_guard guard(lock);
    return journalLocked().loadRecords<MailMutation>(fileLocked());
}

void save(const QList<MailMutation> &mutations)
{
    std::lock_guard guard(lock);
    // A failed write keeps the previous file; the in-memory journal is untouched and the next save retries.
    journalLocked().saveRecords(mutations, fileLocked());
}

void write(const QList<MailMutation> &mutations)
{
    std::lock_guard guard(lock);
    journalLocked().writeReportingFailure(storedRecords::encode(mutations), fileLocked());
}

bool refusedOverwrite()
{
    std::lock_guard guard(lock);
    return journalLocked().refusedOverwrite();
}

std::optional<QString> loadProblem()
{
    std::lock_guard guard(lock);
    return journalLocked().loadProblem();
}

void setDirectoryOverride(const std::optional<QString> &directory)
{
    std::lock_guard guard(lock);
    directoryOverride = directory;
}

} // namespace tavix::MutationQueueStore
