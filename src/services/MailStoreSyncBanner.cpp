#include "services/MailStore.h"

#include "platform/TavixNotifier.h"
#include "services/FeatureSettings.h"
#include "services/SyncBanner.h"
#include "services/VIPStore.h"

#include <algorithm>

namespace tavix {

void MailStore::finalizeSyncPass()
{
    migrateTrashTimestampsIfNeeded();
    purgeExpiredTrash(currentTime());
    refreshPeopleFromMessages();
    // Rules and muted threads run first, so mail they read or move away is not announced.
    applyRules();
    applyMutedThreads();
    reconcileFollowUps();
    notifyNewMailIfNeeded();
    persistCachedMessages();
    updateDockBadge();
}

void MailStore::updateSyncBanner(const QStringList &notes)
{
    if (m_showAddAccount)
        return;
    const bool hasServerMail = std::any_of(m_messages.cbegin(), m_messages.cend(), [](const MailMessage &message) {
        return message.folder != MailFolder::mindful;
    });
    // The journal's sentences (changes a reset folder discarded, changes that could not be applied)
    // stay beside the sync's own.
    setErrorMessage(withJournalNotices(SyncBanner::compose(notes, m_protectedFileError, hasServerMail)));
}

void MailStore::notifyNewMailIfNeeded()
{
    if (!m_notificationsPrimed) {
        // Mail cached at start-up and mail of the first pass is never announced.
        for (const MailMessage &message : std::as_const(m_messages))
            m_knownMessageIds.insert(message.id);
        m_notificationsPrimed = true;
        return;
    }
    if (FeatureSettings::notificationsEnabled()) {
        const QList<MailMessage> announced = SyncBanner::announcements(
            m_messages, m_knownMessageIds, FeatureSettings::notifyVIPOnly(), VIPStore::all());
        for (const MailMessage &message : announced)
            TavixNotifier::notifyNewMail(SyncBanner::notificationTitle(message), message.subject, message.id);
    }
    // Known whether announced or not, so mail merged while notifications were off stays quiet.
    for (const MailMessage &message : std::as_const(m_messages))
        m_knownMessageIds.insert(message.id);
}

} // namespace tavix
