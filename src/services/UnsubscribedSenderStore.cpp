/*
 * Keeps a stored set of lower-cased addresses; mark() loads the whole set, adds one and saves it
 * all, so marking an address again adds no second entry.
 */
#include "services/UnsubscribedSenderStore.h"

#include "core/base/TextSemantics.h"
#include "services/StoredStringSet.h"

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
    QSet<QString> set = all();
    set.insert(text::lowercased(address));
    storedStringSet::save(storedKey, set, storedStringSet::Order::sorted);
}

} // namespace tavix::UnsubscribedSenderStore
