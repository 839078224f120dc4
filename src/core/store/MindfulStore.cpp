/*
 * Stores one folder's messages as a JSON array in the message cache's record format, filtering by
 * folder both when writing and when reading. Each load sets a shared flag that decides whether
 * later saves may replace the file. The flag starts out false, so a load has to come before the
 * first save for an unreadable file to be noticed.
 */
#include "core/store/MindfulStore.h"

#include "core/store/MessageCache.h"
#include "platform/AppSupport.h"
#include "platform/FileError.h"
#include "platform/UserDefaults.h"

#include <atomic>

namespace tavix::MindfulStore {

namespace {

const QString legacyKey = QStringLiteral("tavixmail.mindful");

std::atomic<bool> refusing = false;

QString mindfulFile()
{
    return AppSupport::filePath(QStringLiteral("mindful.json"));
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

} // namespace

bool save(const QList<MailMessage> &messages)
{
    if (refusing)
        return false;
    try {
        AppSupport::writeProtected(MessageCache::encodeMessages(onlyMindful(messages)), mindfulFile());
        return true;
    } catch (const FileError &) {
        return false;
    }
}

QList<MailMessage> load()
{
    const AppSupport::FileContents file = AppSupport::readFile(mindfulFile());
    // A file holding an empty array still counts as a good load, so an emptied mailbox never falls
    // through to the older copies below.
    if (auto decoded = file.bytes ? MessageCache::decodeMessages(*file.bytes) : std::nullopt) {
        refusing = false;
        return onlyMindful(*decoded);
    }
    if (file.exists) {
        // Left for the user to repair: nothing overwrites it this run.
        refusing = true;
        return {};
    }
    // Cleared before the save below, which would otherwise be refused if an earlier load had found
    // the file unreadable.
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
