#include "services/workspace/AliasStore.h"

#include "core/base/StoredJson.h"
#include "core/base/TextSemantics.h"
#include "platform/UserDefaults.h"

#include <QVariantMap>

namespace tavix::AliasStore {

namespace {

const QString aliasesKey = QStringLiteral("tavixmail.aliases");

// The whole dictionary, or an empty one unless every value is a list of strings.
QVariantMap loadAll()
{
    const auto stored = UserDefaults::standard().dictionaryValue(aliasesKey);
    if (!stored)
        return {};
    for (const QVariant &value : *stored) {
        if (value.typeId() != QMetaType::QVariantList)
            return {};
        for (const QVariant &element : value.toList()) {
            if (element.typeId() != QMetaType::QString)
                return {};
        }
    }
    return *stored;
}

void saveAll(const QVariantMap &all)
{
    UserDefaults::standard().set(aliasesKey, all);
}

} // namespace

QStringList aliases(const QUuid &accountId)
{
    return loadAll().value(json::uuidString(accountId)).toStringList();
}

void setAliases(const QStringList &aliases, const QUuid &accountId)
{
    QVariantMap all = loadAll();
    QStringList cleaned;
    for (const QString &alias : aliases) {
        const QString trimmed = text::trimmedWhitespaceAndNewlines(alias);
        if (trimmed.contains(QLatin1Char('@')))
            cleaned.append(trimmed);
    }
    const QString key = json::uuidString(accountId);
    if (cleaned.isEmpty())
        all.remove(key);
    else
        all.insert(key, cleaned);
    saveAll(all);
}

} // namespace tavix::AliasStore
