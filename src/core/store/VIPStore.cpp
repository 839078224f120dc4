#include "core/store/VIPStore.h"

#include "core/base/TextSemantics.h"
#include "core/store/StoredStringSet.h"

namespace tavix::VIPStore {

namespace {

const QString storedKey = QStringLiteral("tavixmail.vipSenders");

} // namespace

QSet<QString> all()
{
    return storedStringSet::load(storedKey);
}

bool toggle(const QString &address)
{
    const QString lowered = text::lowercased(address);
    QSet<QString> set = all();
    const bool nowVIP = !set.remove(lowered);
    if (nowVIP)
        set.insert(lowered);
    storedStringSet::save(storedKey, set);
    return nowVIP;
}

} // namespace tavix::VIPStore
