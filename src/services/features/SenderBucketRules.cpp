#include "services/features/SenderBucketRules.h"

#include "core/base/StoredJson.h"
#include "core/base/TextSemantics.h"
#include "platform/AppSupport.h"
#include "platform/FileError.h"

#include <QHash>
#include <QJsonObject>

namespace tavix::SenderBucketRules {

namespace {

QString filePath()
{
    return AppSupport::filePath(QStringLiteral("sender-bucket-rules.json"));
}

QHash<QString, QString> loadAll()
{
    const AppSupport::FileContents contents = AppSupport::readFile(filePath());
    if (!contents.bytes)
        return {};
    try {
        const QJsonObject object = json::parseObject(*contents.bytes);
        QHash<QString, QString> rules;
        for (auto entry = object.begin(); entry != object.end(); ++entry) {
            if (!entry.value().isString())
                return {};
            rules.insert(entry.key(), entry.value().toString());
        }
        return rules;
    } catch (const StoredFormError &) {
        return {};
    }
}

void saveAll(const QHash<QString, QString> &rules)
{
    QJsonObject object;
    for (auto entry = rules.begin(); entry != rules.end(); ++entry)
        object.insert(entry.key(), entry.value());
    try {
        // Owner-only like every other file of the application: it tells who writes to the user.
        AppSupport::writeProtected(json::compact(object), filePath());
    } catch (const FileError &) {
    }
}

} // namespace

std::optional<QUuid> bucket(const QString &senderEmail)
{
    return json::parseUuid(loadAll().value(text::lowercased(senderEmail)));
}

void remember(const QString &senderEmail, const QUuid &bucketSubId)
{
    QHash<QString, QString> rules = loadAll();
    rules.insert(text::lowercased(senderEmail), json::uuidString(bucketSubId));
    saveAll(rules);
}

} // namespace tavix::SenderBucketRules
