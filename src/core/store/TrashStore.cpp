#include "core/store/TrashStore.h"

#include "platform/UserDefaults.h"

namespace tavix::TrashStore {

void recordPurge(Date at)
{
    UserDefaults::standard().set(QStringLiteral("tavixmail.trashLastPurge"), at.unixSeconds());
}

} // namespace tavix::TrashStore
