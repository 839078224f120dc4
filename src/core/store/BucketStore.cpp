/*
 * Keeps the bucket categories as one record list in the user defaults. load() either returns the
 * decoded list, backs up a value it cannot decode, or falls through to storing new defaults with
 * save().
 */
#include "core/store/BucketStore.h"

#include "core/store/StoredRecords.h"
#include "platform/UserDefaults.h"

namespace tavix::BucketStore {
namespace {

const QString storedKey = QString::fromLatin1(key);
const QString storedBackupKey = QString::fromLatin1(backupKey);

std::optional<QList<BucketCategory>> decode(const QVariant &stored)
{
    // A value of another type, such as a string, counts as undecodable and takes the backup path
    // instead of being converted.
    if (stored.typeId() != QMetaType::QByteArray)
        return std::nullopt;
    return storedRecords::decode<BucketCategory>(stored.toByteArray());
}

} // namespace

Loaded load()
{
    UserDefaults &defaults = UserDefaults::standard();
    const QVariant stored = defaults.object(storedKey);
    if (stored.isValid()) {
        if (auto categories = decode(stored)) {
            if (!categories->isEmpty())
                return {std::move(*categories), std::nullopt};
        } else {
            // The user's categories and every message's filing hang on these ids: keep the value
            // somewhere a later save cannot reach before anything else is shown.
            if (defaults.object(storedBackupKey) != stored)
                defaults.setObject(storedBackupKey, stored);
            // Nothing is saved here, so the next load meets the same value again; the comparison
            // above then skips an identical backup.
            return {BucketCategory::defaults(),
                    QStringLiteral("Couldn't read your bucket categories. A copy was kept, and the default "
                                   "categories are shown for now.")};
        }
    }
    QList<BucketCategory> categories = BucketCategory::defaults();
    save(categories);
    return {std::move(categories), std::nullopt};
}

void save(const QList<BucketCategory> &categories)
{
    storedRecords::save(storedKey, categories);
}

} // namespace tavix::BucketStore
