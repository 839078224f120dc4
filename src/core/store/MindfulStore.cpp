#include "core/store/MindfulStore.h"

#include "core/store/MessageCache.h"
#include "platform/AppSupport.h"
#include "platform/FileError.h"
#include "platform/UserDefaults.h"

#include <QFile>
#include <QFileInfo>

#include <atomic>

namespace tavix::MindfulStore {

namespace {

const QString legacyKey = QStringLiteral("tavixmail.mindful");

std::atomic<bool> refusing = false;

QString mindfulFile()
{
    return AppSupport::rootDirectory() + QStringLiteral("/mindful.json");
}

QList<MailMessage> onlyMindful(const QList<MailMessage> &messages)
{
    QList<MailMessage> kept;
    for (const MailMessage &message : messages) {
        if (message.folder == MailFolder::mindful)
            kept.append(message);
    }
    return kept;
}

std::optional<QList<MailMessage>> readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return MessageCache::decodeMessages(bytes);
}

} // namespace

bool save(const QList<MailMessage> &messages)
{
    if (refusing)
        return false;
    try {
        AppSupport::ensureDirectory();
        AppSupport::writeProtected(MessageCache::encodeMessages(onlyMindful(messages)), mindfulFile());
        return true;
    } catch (const FileError &) {
        return false;
    }
}

QList<MailMessage> load()
{
    const QString path = mindfulFile();
    const bool existed = QFileInfo::exists(path);
    if (auto decoded = readFile(path)) {
        refusing = false;
        return onlyMindful(*decoded);
    }
    if (existed) {
        // Left for the user to repair: nothing overwrites it this run.
        refusing = true;
        return {};
    }
    refusing = false;

    UserDefaults &defaults = UserDefaults::standard();
    const std::optional<QByteArray> legacy = defaults.dataValue(legacyKey);
    if (!legacy)
        return {};
    const std::optional<QList<MailMessage>> decoded = MessageCache::decodeMessages(*legacy);
    if (!decoded)
        return {};
    QList<MailMessage> copies = onlyMindful(*decoded);
    // The key goes only once the file holds the copies, so a failed move is retried next start.
    if (save(copies))
        defaults.remove(legacyKey);
    return copies;
}

bool refusedOverwrite()
{
    return refusing;
}

} // namespace tavix::MindfulStore
