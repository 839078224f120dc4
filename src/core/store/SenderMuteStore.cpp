#include "core/store/SenderMuteStore.h"

#include "core/store/StoredStringSet.h"

namespace tavix::SenderMuteStore {

namespace {

const QString storedKey = QStringLiteral("tavixmail.mutedSenders");

} // namespace

QSet<QString> muted()
{
    return storedStringSet::loadLowercased(storedKey);
}

void mute(const QString &address)
{
    storedStringSet::addLowercased(storedKey, address);
}

} // namespace tavix::SenderMuteStore
