#pragma once

#include "core/base/Date.h"

// When the Trash was last purged, kept in the user defaults for diagnosis; nothing reads it back
// and no purge is skipped because of it.
namespace tavix::TrashStore {

// Writes the time under "tavixmail.trashLastPurge" as seconds since 1970.
void recordPurge(Date at);

} // namespace tavix::TrashStore
