/*
 * Keeps the muted sender addresses as a lower-cased string set under one stored key, loading and
 * saving the whole set for each newly muted address.
 */
#include "services/SenderMuteStore.h"

#include "core/base/TextSemantics.h"
#include "services/StoredStringSet.h"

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
    QSet<QString> set = muted();
    set.insert(text::lowercased(address));
    storedStringSet::save(storedKey, set);
}

} // namespace tavix::SenderMuteStore
