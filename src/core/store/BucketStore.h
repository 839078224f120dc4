#pragma once

#include "core/model/BucketModels.h"

#include <QList>
#include <QString>

#include <optional>

// The bucket categories, kept as one JSON array in the user defaults. Stateless; any thread.
namespace tavix::BucketStore {

inline constexpr char key[] = "tavixmail.buckets";
// Where stored categories that cannot be read are kept before the defaults take their place.
inline constexpr char backupKey[] = "tavixmail.buckets.backup";

struct Loaded {
    QList<BucketCategory> categories;
    // Set when the stored categories could not be read: the defaults are shown and the stored value
    // was copied under backupKey, so saving over it loses nothing.
    std::optional<QString> problem;
};

// The stored categories as they were saved. With nothing stored, or an empty list, the defaults
// are stored at once, so their ids (which messages refer to) stay the same from then on.
// Undecodable data is copied under backupKey and left in place; the defaults are then returned
// unsaved, with fresh ids on every load.
Loaded load();
// Replaces the stored list; an empty list is stored as such and answered with defaults on the
// next load.
void save(const QList<BucketCategory> &categories);

} // namespace tavix::BucketStore
