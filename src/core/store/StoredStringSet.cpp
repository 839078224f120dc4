#include "core/store/StoredStringSet.h"

#include "core/base/TextSemantics.h"
#include "platform/UserDefaults.h"

#include <QStringList>

#include <algorithm>

namespace tavix::storedStringSet {

namespace {

QStringList stored(const QString &key)
{
    return UserDefaults::standard().stringArrayValue(key).value_or(QStringList());
}

} // namespace

QSet<QString> load(const QString &key)
{
    const QStringList list = stored(key);
    return QSet<QString>(list.begin(), list.end());
}

QSet<QString> loadLowercased(const QString &key)
{
    QSet<QString> set;
    for (const QString &entry : stored(key))
        set.insert(text::lowercased(entry));
    return set;
}

void save(const QString &key, const QSet<QString> &set, Order order)
{
    QStringList list(set.begin(), set.end());
    if (order == Order::sorted)
        std::sort(list.begin(), list.end());
    UserDefaults::standard().set(key, list);
}

void addLowercased(const QString &key, const QString &entry, Order order)
{
    QSet<QString> set = loadLowercased(key);
    set.insert(text::lowercased(entry));
    save(key, set, order);
}

} // namespace tavix::storedStringSet
