#include "services/workspace/SummaryStore.h"

#include "core/base/StoredJson.h"
#include "platform/AppSupport.h"
#include "platform/FileError.h"

#include <QHash>
#include <QJsonObject>

namespace tavix::SummaryStore {

namespace {

QString filePath()
{
    return AppSupport::filePath(QStringLiteral("ai-summaries.json"));
}

std::optional<QHash<QString, StoredSummary>> decode(const QByteArray &bytes)
{
    try {
        const QJsonObject object = json::parseObject(bytes);
        QHash<QString, StoredSummary> summaries;
        for (auto entry = object.begin(); entry != object.end(); ++entry) {
            const json::Reader reader = json::Reader::of(entry.value(), entry.key());
            summaries.insert(entry.key(), StoredSummary{reader.requiredString(QStringLiteral("summary")),
                                                        reader.requiredInteger(QStringLiteral("bodyHash"))});
        }
        return summaries;
    } catch (const StoredFormError &) {
        return std::nullopt;
    }
}

QHash<QString, StoredSummary> loadAll()
{
    const AppSupport::FileContents contents = AppSupport::readFile(filePath());
    if (!contents.bytes)
        return {};
    return decode(*contents.bytes).value_or(QHash<QString, StoredSummary>());
}

void saveAll(const QHash<QString, StoredSummary> &summaries)
{
    const QString path = filePath();
    const AppSupport::FileContents contents = AppSupport::readFile(path);
    if (contents.exists && (!contents.bytes || !decode(*contents.bytes)))
        return; // an unreadable file stays as it is
    QJsonObject object;
    for (auto entry = summaries.begin(); entry != summaries.end(); ++entry) {
        object.insert(entry.key(), json::Writer()
                                       .set(QStringLiteral("summary"), entry->summary)
                                       .set(QStringLiteral("bodyHash"), entry->bodyHash)
                                       .object());
    }
    try {
        AppSupport::writeProtected(json::compact(object), path);
    } catch (const FileError &) {
        // The previous file stays; the summary is simply made again next time.
    }
}

} // namespace

std::optional<QString> summary(const QString &messageId, qint64 bodyHash)
{
    const QHash<QString, StoredSummary> summaries = loadAll();
    const auto found = summaries.constFind(messageId);
    if (found == summaries.constEnd() || found->bodyHash != bodyHash)
        return std::nullopt;
    return found->summary;
}

void store(const QString &summary, const QString &messageId, qint64 bodyHash)
{
    QHash<QString, StoredSummary> summaries = loadAll();
    summaries.insert(messageId, StoredSummary{summary, bodyHash});
    saveAll(summaries);
}

} // namespace tavix::SummaryStore
