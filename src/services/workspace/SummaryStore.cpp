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

// What the file held when first read, with what was stored since. A new application folder (a
// test's own home) is read afresh.
struct Memory {
    bool loaded = false;
    QString path;
    bool fileUnreadable = false;
    QHash<QString, StoredSummary> summaries;
};

Memory &memory()
{
    static Memory kept;
    return kept;
}

Memory &loaded()
{
    Memory &kept = memory();
    const QString path = filePath();
    if (kept.loaded && kept.path == path)
        return kept;
    kept = Memory{true, path, false, {}};
    const AppSupport::FileContents contents = AppSupport::readFile(path);
    if (contents.bytes) {
        if (std::optional<QHash<QString, StoredSummary>> decoded = decode(*contents.bytes))
            kept.summaries = std::move(*decoded);
        else
            kept.fileUnreadable = true;
    } else {
        kept.fileUnreadable = contents.exists;
    }
    return kept;
}

void saveAll(const Memory &kept)
{
    if (kept.fileUnreadable)
        return; // an unreadable file stays as it is
    QJsonObject object;
    for (auto entry = kept.summaries.begin(); entry != kept.summaries.end(); ++entry) {
        object.insert(entry.key(), json::Writer()
                                       .set(QStringLiteral("summary"), entry->summary)
                                       .set(QStringLiteral("bodyHash"), entry->bodyHash)
                                       .object());
    }
    try {
        AppSupport::writeProtected(json::compact(object), kept.path);
    } catch (const FileError &) {
        // The previous file stays; the summary is simply made again in a later run.
    }
}

} // namespace

std::optional<QString> summary(const QString &messageId, qint64 bodyHash)
{
    const Memory &kept = loaded();
    const auto found = kept.summaries.constFind(messageId);
    if (found == kept.summaries.constEnd() || found->bodyHash != bodyHash)
        return std::nullopt;
    return found->summary;
}

void store(const QString &summary, const QString &messageId, qint64 bodyHash)
{
    Memory &kept = loaded();
    kept.summaries.insert(messageId, StoredSummary{summary, bodyHash});
    saveAll(kept);
}

void forgetLoadedFile()
{
    memory() = Memory{};
}

} // namespace tavix::SummaryStore
