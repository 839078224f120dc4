/*
 * Both functions go through storedStringSet with one shared key, so loading and saving always
 * address the same stored entry.
 */
#include "core/store/MuteThreadStore.h"

#include "core/store/StoredStringSet.h"

namespace tavix::MuteThreadStore {

namespace {

const QString storedKey = QStringLiteral("tavixmail.mutedThreads");

} // namespace

QSet<QString> all()
{
    return storedStringSet::load(storedKey);
}

void save(const QSet<QString> &conversationKeys)
{
    storedStringSet::save(storedKey, conversationKeys);
}

} // namespace tavix::MuteThreadStore
