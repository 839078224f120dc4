#include "services/workspace/SignatureStore.h"

#include "core/base/RecordComparison.h"
#include "core/base/StoredJson.h"
#include "core/base/TextSemantics.h"
#include "platform/UserDefaults.h"

#include <QJsonArray>
#include <QMap>
#include <QVariantMap>

namespace tavix {

QJsonObject NamedSignature::toJson() const
{
    return json::Writer()
        .set(QStringLiteral("id"), id)
        .set(QStringLiteral("name"), name)
        .set(QStringLiteral("body"), body)
        .setOptionalData(QStringLiteral("imageData"), imageData)
        .object();
}

NamedSignature NamedSignature::fromJson(const QJsonValue &value)
{
    const json::Reader reader = json::Reader::of(value, QStringLiteral("signature"));
    return NamedSignature{.id = reader.requiredUuid(QStringLiteral("id")),
                          .name = reader.requiredString(QStringLiteral("name")),
                          .body = reader.requiredString(QStringLiteral("body")),
                          .imageData = reader.optionalData(QStringLiteral("imageData"))};
}

bool operator==(const NamedSignature &a, const NamedSignature &b)
{
    return a.id == b.id && record::sameText(a.name, b.name) && record::sameText(a.body, b.body)
           && a.imageData == b.imageData;
}

size_t qHash(const NamedSignature &signature, size_t seed)
{
    return record::Hasher(seed).add(signature.id).add(signature.name).add(signature.body).add(signature.imageData).result();
}

namespace SignatureStore {

namespace {

const QString listsKey = QStringLiteral("tavixmail.signaturesV2");
const QString defaultsKey = QStringLiteral("tavixmail.signatureDefaults");
const QString legacyKey = QStringLiteral("tavixmail.signatures");

using Lists = QMap<QString, QList<NamedSignature>>;

UserDefaults &defaults()
{
    return UserDefaults::standard();
}

QString accountKey(const QUuid &accountId)
{
    return json::uuidString(accountId);
}

Lists loadLists()
{
    const auto data = defaults().dataValue(listsKey);
    if (!data)
        return {};
    try {
        const QJsonObject object = json::parseObject(*data);
        Lists lists;
        for (auto entry = object.begin(); entry != object.end(); ++entry) {
            if (!entry.value().isArray())
                return {};
            QList<NamedSignature> signatures;
            for (const QJsonValue &value : entry.value().toArray())
                signatures.append(NamedSignature::fromJson(value));
            lists.insert(entry.key(), signatures);
        }
        return lists;
    } catch (const StoredFormError &) {
        return {};
    }
}

void saveLists(const Lists &lists)
{
    QJsonObject object;
    for (auto entry = lists.begin(); entry != lists.end(); ++entry) {
        QJsonArray array;
        for (const NamedSignature &signature : entry.value())
            array.append(signature.toJson());
        object.insert(entry.key(), array);
    }
    defaults().set(listsKey, json::compact(object));
}

QMap<QString, QString> legacyMap()
{
    const auto data = defaults().dataValue(legacyKey);
    if (!data)
        return {};
    try {
        const QJsonObject object = json::parseObject(*data);
        QMap<QString, QString> texts;
        for (auto entry = object.begin(); entry != object.end(); ++entry) {
            if (!entry.value().isString())
                return {};
            texts.insert(entry.key(), entry.value().toString());
        }
        return texts;
    } catch (const StoredFormError &) {
        return {};
    }
}

// Kept only when every value is a string.
QVariantMap loadDefaults()
{
    const auto stored = defaults().dictionaryValue(defaultsKey);
    if (!stored)
        return {};
    for (const QVariant &value : *stored) {
        if (value.typeId() != QMetaType::QString)
            return {};
    }
    return *stored;
}

void saveDefaults(const QVariantMap &map)
{
    defaults().set(defaultsKey, map);
}

std::optional<QUuid> recordedDefault(const QUuid &accountId)
{
    return json::parseUuid(loadDefaults().value(accountKey(accountId)).toString());
}

// Each account is migrated once: from then on it has an entry, even an empty one.
QList<NamedSignature> ensureMigrated(const QUuid &accountId)
{
    const QString key = accountKey(accountId);
    Lists lists = loadLists();
    if (auto found = lists.constFind(key); found != lists.constEnd())
        return found.value();

    QList<NamedSignature> list;
    const QString legacy = legacyMap().value(key);
    if (!text::trimmedWhitespaceAndNewlines(legacy).isEmpty()) {
        const NamedSignature migrated{.id = QUuid::createUuid(), .name = QStringLiteral("Default"), .body = legacy};
        list.append(migrated);
        QVariantMap map = loadDefaults();
        map.insert(key, json::uuidString(migrated.id));
        saveDefaults(map);
    }
    lists.insert(key, list);
    saveLists(lists);
    return list;
}

void store(const QUuid &accountId, const QList<NamedSignature> &list)
{
    Lists lists = loadLists();
    lists.insert(accountKey(accountId), list);
    saveLists(lists);
}

} // namespace

QList<NamedSignature> list(const QUuid &accountId)
{
    return ensureMigrated(accountId);
}

std::optional<NamedSignature> defaultSignature(const QUuid &accountId)
{
    const QList<NamedSignature> signatures = list(accountId);
    if (signatures.isEmpty())
        return std::nullopt;
    if (const auto id = recordedDefault(accountId)) {
        for (const NamedSignature &signature : signatures) {
            if (signature.id == *id)
                return signature;
        }
    }
    return signatures.first();
}

QString signature(const QUuid &accountId)
{
    const auto found = defaultSignature(accountId);
    return found ? found->body : QString();
}

QString draftBlock(const QUuid &accountId)
{
    const QString body = signature(accountId);
    return body.isEmpty() ? QString() : QStringLiteral("\n\n") + body;
}

NamedSignature addSignature(const QString &name, const QString &body, const QUuid &accountId)
{
    QList<NamedSignature> signatures = ensureMigrated(accountId);
    const NamedSignature added{.id = QUuid::createUuid(),
                               .name = name.isEmpty() ? QStringLiteral("Untitled") : name,
                               .body = body};
    signatures.append(added);
    store(accountId, signatures);
    if (signatures.size() == 1)
        setDefault(added.id, accountId);
    return added;
}

void updateSignature(const NamedSignature &signature, const QUuid &accountId)
{
    QList<NamedSignature> signatures = ensureMigrated(accountId);
    for (NamedSignature &existing : signatures) {
        if (existing.id == signature.id) {
            existing = signature;
            store(accountId, signatures);
            return;
        }
    }
}

void removeSignature(const QUuid &signatureId, const QUuid &accountId)
{
    QList<NamedSignature> signatures = ensureMigrated(accountId);
    signatures.removeIf([&](const NamedSignature &signature) { return signature.id == signatureId; });
    store(accountId, signatures);

    if (recordedDefault(accountId) != signatureId)
        return;
    QVariantMap map = loadDefaults();
    if (signatures.isEmpty())
        map.remove(accountKey(accountId));
    else
        map.insert(accountKey(accountId), json::uuidString(signatures.first().id));
    saveDefaults(map);
}

void setDefault(const QUuid &signatureId, const QUuid &accountId)
{
    QVariantMap map = loadDefaults();
    map.insert(accountKey(accountId), json::uuidString(signatureId));
    saveDefaults(map);
}

} // namespace SignatureStore
} // namespace tavix
