#include "core/store/MutationQueueStore.h"

#include "core/store/StoredRecords.h"
#include "platform/AppSupport.h"
#include "platform/FileError.h"

#include <mutex>

namespace tavix::MutationQueueStore {

namespace {

std::mutex lock; // guards everything below and keeps loads and saves from interleaving
std::optional<QString> directoryOverride;
bool refusing = false;
std::optional<QString> problem;

QString fileLocked()
{
    QString directory;
    if (directoryOverride) {
        directory = *directoryOverride;
    } else {
        AppSupport::ensureDirectory();
        directory = AppSupport::rootDirectory();
    }
    return directory + QStringLiteral("/pending-mutations.json");
}

} // namespace

QList<MailMutation> load()
{
    std::lock_guard guard(lock);
    const AppSupport::FileContents file = AppSupport::readFile(fileLocked());
    // The whole journal, or nothing when any part of it does not decode.
    if (auto mutations = file.bytes ? storedRecords::decode<MailMutation>(*file.bytes) : std::nullopt) {
        refusing = false;
        problem.reset();
        return *mutations;
    }
    refusing = file.exists;
    problem = file.exists ? std::optional(QStringLiteral("Couldn't read saved mailbox changes. That file was left unchanged."))
                          : std::nullopt;
    return {};
}

void save(const QList<MailMutation> &mutations)
{
    std::lock_guard guard(lock);
    if (refusing)
        return;
    try {
        AppSupport::writeProtected(storedRecords::encode(mutations), fileLocked());
    } catch (const FileError &) {
        // The previous file stays; the in-memory journal is untouched and the next save retries.
    }
}

bool refusedOverwrite()
{
    std::lock_guard guard(lock);
    return refusing;
}

std::optional<QString> loadProblem()
{
    std::lock_guard guard(lock);
    return problem;
}

void setDirectoryOverride(const std::optional<QString> &directory)
{
    std::lock_guard guard(lock);
    directoryOverride = directory;
}

} // namespace tavix::MutationQueueStore
