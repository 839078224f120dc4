#include "services/workspace/SignatureStore.h"

#include "core/base/RecordComparison.h"
#include "core/base/StoredJson.h"
#include "core/base/TextSemantics.h"
#include "platform/AppSupport.h"
#include "platform/UserDefaults.h"

#include <QFile>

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
const QString drawingsFolder = QStringLiteral("signatures");

using Lists = QMap<QString, QList<NamedSignature>>;

UserDefaults &defaults()
{
    return UserDefaults::standard();
}

QString accountKey(const QUuid &accountId)
{
    return json::uuidString(accountId);
}

// Nothing when the value is there but is not a whole set of lists.
std::optional<Lists> readLists()
{
    if (!defaults().contains(listsKey))
        return Lists();
    const auto data = defaults().dataValue(listsKey);
    if (!data)
        return std::nullopt;
    try {
        const QJsonObject object = json::parseObject(*data);
        Lists lists;
        for (auto entry = object.begin(); entry != object.end(); ++entry) {
            if (!entry.value().isArray())
                return std::nullopt;
            QList<NamedSignature> signatures;
            for (const QJsonValue &value : entry.value().toArray())
                signatures.append(NamedSignature::fromJson(value));
            lists.insert(entry.key(), signatures);
        }
        return lists;
    } catch (const StoredFormError &) {
        return std::nullopt;
    }
}

// Nothing when the value is there but is not a dictionary of strings.
std::optional<QVariantMap> readDefaults()
{
    if (!defaults().contains(defaultsKey))
        return QVariantMap();
    const auto stored = defaults().dictionaryValue(defaultsKey);
    if (!stored)
        return std::nullopt;
    for (const QVariant &value : *stored) {
        if (value.typeId() != QMetaType::QString)
            return std::nullopt;
    }
    return *stored;
}

bool readable()
{
    return readLists().has_value() && readDefaults().has_value();
}

std::optional<QByteArray> storedDrawing(const QUuid &signatureId)
{
    const AppSupport::FileContents file = AppSupport::readFile(drawingPath(signatureId));
    return file.bytes;
}

// Writes the drawing to its file unless the file already holds exactly it. False when it could
// not be written; the caller then keeps it inline.
bool keepDrawing(const QUuid &signatureId, const QByteArray &png)
{
    if (storedDrawing(signatureId) == png)
        return true;
    try {
        AppSupport::ensureDirectory();
        AppSupport::ensureOwnerOnlyFolder(AppSupport::filePath(drawingsFolder));
        AppSupport::writeProtected(png, drawingPath(signatureId));
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

void forgetDrawing(const QUuid &signatureId)
{
    QFile::remove(drawingPath(signatureId));
}

// Only images still carried in memory are written out: those of older inline lists and the one
// a caller just changed. Everything else already lives in its file.
void writeLists(Lists lists)
{
    QJsonObject object;
    for (auto entry = lists.begin(); entry != lists.end(); ++entry) {
        QJsonArray array;
        for (NamedSignature signature : entry.value()) {
            if (signature.imageData && keepDrawing(signature.id, *signature.imageData))
                signature.imageData.reset();
            array.append(signature.toJson());
        }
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

std::optional<QUuid> recordedDefault(const QUuid &accountId)
{
    return json::parseUuid(readDefaults().value_or(QVariantMap()).value(accountKey(accountId)).toString());
}

void recordDefault(const QUuid &accountId, const std::optional<QUuid> &signatureId)
{
    QVariantMap map = readDefaults().value_or(QVariantMap());
    if (signatureId)
        map.insert(accountKey(accountId), json::uuidString(*signatureId));
    else
        map.remove(accountKey(accountId));
    defaults().set(defaultsKey, map);
}

// Signatures as stored, images attached from their files where the list does not carry them.
QList<NamedSignature> withDrawings(QList<NamedSignature> signatures)
{
    for (NamedSignature &signature : signatures) {
        if (!signature.imageData)
            signature.imageData = storedDrawing(signature.id);
    }
    return signatures;
}

// Each account is migrated once: from then on it has an entry, even an empty one. Nothing is
// written (and nothing is listed) while the stored values cannot be read. Images stay in files.
QList<NamedSignature> ensureMigrated(const QUuid &accountId)
{
    if (!readable())
        return {};
    const QString key = accountKey(accountId);
    Lists lists = *readLists();
    if (auto found = lists.constFind(key); found != lists.constEnd())
        return found.value();

    QList<NamedSignature> list;
    const QString legacy = legacyMap().value(key);
    if (!text::trimmedWhitespaceAndNewlines(legacy).isEmpty()) {
        const NamedSignature migrated{.id = QUuid::createUuid(), .name = QStringLiteral("Default"), .body = legacy};
        list.append(migrated);
        recordDefault(accountId, migrated.id);
    }
    lists.insert(key, list);
    writeLists(lists);
    return list;
}

void store(const QUuid &accountId, const QList<NamedSignature> &list)
{
    Lists lists = readLists().value_or(Lists());
    lists.insert(accountKey(accountId), list);
    writeLists(lists);
}

} // namespace

QString drawingPath(const QUuid &signatureId)
{
    return AppSupport::filePath(drawingsFolder) + QLatin1Char('/') + json::uuidString(signatureId)
           + QStringLiteral(".png");
}

std::optional<QString> loadProblem()
{
    if (readable())
        return std::nullopt;
    return unreadableSentence;
}

QList<NamedSignature> list(const QUuid &accountId)
{
    return withDrawings(ensureMigrated(accountId));
}

std::optional<NamedSignature> defaultSignature(const QUuid &accountId)
{
    const QList<NamedSignature> signatures = ensureMigrated(accountId);
    if (signatures.isEmpty())
        return std::nullopt;
    const auto id = recordedDefault(accountId);
    for (const NamedSignature &signature : signatures) {
        if (id && signature.id == *id)
            return withDrawings({signature}).first();
    }
    return withDrawings({signatures.first()}).first();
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
    const NamedSignature added{.id = QUuid::createUuid(),
                               .name = name.isEmpty() ? QStringLiteral("Untitled") : name,
                               .body = body};
    if (!readable())
        return added;
    QList<NamedSignature> signatures = ensureMigrated(accountId);
    signatures.append(added);
    store(accountId, signatures);
    if (signatures.size() == 1)
        setDefault(added.id, accountId);
    return added;
}

void updateSignature(const NamedSignature &signature, const QUuid &accountId)
{
    if (!readable())
        return;
    QList<NamedSignature> signatures = ensureMigrated(accountId);
    for (NamedSignature &existing : signatures) {
        if (existing.id == signature.id) {
            existing = signature;
            if (!signature.imageData)
                forgetDrawing(signature.id);
            store(accountId, signatures);
            return;
        }
    }
}

void removeSignature(const QUuid &signatureId, const QUuid &accountId)
{
    if (!readable())
        return;
    QList<NamedSignature> signatures = ensureMigrated(accountId);
    signatures.removeIf([&](const NamedSignature &signature) { return signature.id == signatureId; });
    store(accountId, signatures);
    forgetDrawing(signatureId);

    if (recordedDefault(accountId) != signatureId)
        return;
    recordDefault(accountId, signatures.isEmpty() ? std::nullopt : std::optional<QUuid>(signatures.first().id));
}

void setDefault(const QUuid &signatureId, const QUuid &accountId)
{
    if (!readable())
        return;
    recordDefault(accountId, signatureId);
}

std::optional<QByteArray> drawing(const QUuid &accountId)
{
    const auto found = defaultSignature(accountId);
    return found ? found->imageData : std::nullopt;
}

std::optional<QByteArray> drawing(const QUuid &signatureId, const QUuid &accountId)
{
    for (const NamedSignature &signature : ensureMigrated(accountId)) {
        if (signature.id == signatureId)
            return withDrawings({signature}).first().imageData;
    }
    return std::nullopt;
}

} // namespace SignatureStore
} // namespace tavix
