#include "core/store/MailboxValidityStore.h"

#include "core/base/StoredJson.h"
#include "core/model/StoredMessageRef.h"
#include "platform/AppSupport.h"
#include "platform/FileError.h"

#include <QHash>

#include <limits>
#include <mutex>

namespace tavix::MailboxValidityStore {

namespace {

// Not reentrant: neither public operation may be called while it is held.
std::mutex lock;
std::optional<QString> directoryOverride; // guarded by lock

QString fileLocked()
{
    QString directory;
    if (directoryOverride) {
        directory = *directoryOverride;
    } else {
        AppSupport::ensureDirectory();
        directory = AppSupport::rootDirectory();
    }
    return directory + QStringLiteral("/uidvalidity.json");
}

QString key(const QUuid &accountId, MailFolder folder)
{
    return json::uuidString(accountId) + QLatin1Char('|') + rawValue(folder);
}

// The whole map, or an empty one for a missing file and for any file that is not entirely an
// object of values within 0 to 4294967295.
QHash<QString, quint32> loadLocked()
{
    const auto bytes = AppSupport::readFile(fileLocked()).bytes;
    if (!bytes)
        return {};
    QHash<QString, quint32> map;
    try {
        const json::Reader reader(json::parseObject(*bytes));
        for (const QString &entry : reader.object().keys())
            map.insert(entry, quint32(reader.requiredInteger(entry, 0, std::numeric_limits<quint32>::max())));
    } catch (const StoredFormError &) {
        return {};
    }
    return map;
}

void saveLocked(const QHash<QString, quint32> &map)
{
    QJsonObject object;
    for (auto entry = map.cbegin(); entry != map.cend(); ++entry)
        object.insert(entry.key(), qint64(entry.value()));
    try {
        AppSupport::writeProtected(json::compact(object), fileLocked());
    } catch (const FileError &) {
        // The old file stays; the next fetch reports the values again and the next save retries.
    }
}

} // namespace

std::optional<quint32> stored(const QUuid &accountId, MailFolder folder)
{
    std::lock_guard guard(lock);
    const QHash<QString, quint32> map = loadLocked();
    const auto found = map.constFind(key(accountId, folder));
    return found == map.cend() ? std::nullopt : std::optional(*found);
}

void save(const QUuid &accountId, const QList<FolderValidityUpdate> &updates)
{
    if (updates.isEmpty())
        return;
    std::lock_guard guard(lock);
    QHash<QString, quint32> map = loadLocked();
    for (const FolderValidityUpdate &update : updates)
        map.insert(key(accountId, update.folder), update.validity);
    saveLocked(map);
}

void forget(const QUuid &accountId)
{
    std::lock_guard guard(lock);
    QHash<QString, quint32> map = loadLocked();
    const QString prefix = json::uuidString(accountId) + QLatin1Char('|');
    if (map.removeIf([&prefix](const auto &entry) { return entry.key().startsWith(prefix); }) > 0)
        saveLocked(map);
}

std::set<MailFolder> unverifiedFolders(const QUuid &accountId, const QList<MailMessage> &cached)
{
    std::set<MailFolder> cachedFolders;
    const StoredMessageRef::Reader read(accountId);
    for (const MailMessage &message : cached) {
        if (message.accountId != accountId)
            continue;
        // Davivov copies and demo mail have no UID, so no folder vouches for them.
        if (const auto ref = read(message.id))
            cachedFolders.insert(ref->folder);
    }
    if (cachedFolders.empty())
        return {};

    std::lock_guard guard(lock);
    const QHash<QString, quint32> map = loadLocked();
    std::set<MailFolder> unverified;
    for (const MailFolder folder : cachedFolders) {
        if (!map.contains(key(accountId, folder)))
            unverified.insert(folder);
    }
    return unverified;
}

void setDirectoryOverride(const std::optional<QString> &directory)
{
    std::lock_guard guard(lock);
    directoryOverride = directory;
}

} // namespace tavix::MailboxValidityStore
