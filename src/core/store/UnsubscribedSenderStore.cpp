#include "core/store/UnsubscribedSenderStore.h"

#include "core/store/StoredStringSet.h"

namespace tavix::UnsubscribedSenderStore {

namespace {

const QString storedKey = QStringLiteral("tavixmail.unsubscribedSenders");

} // namespace

QSet<QString> all()
{
    return storedStringSet::loadLowercased(storedKey);
}

void mark(const QString &address)
{
    storedStringSet::addLowercased(storedKey, address, storedStringSet::Order::sorted);
}

} // namespace tavix::UnsubscribedSenderStore
