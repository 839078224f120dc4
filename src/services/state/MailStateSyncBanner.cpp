#include "services/state/MailState.h"

#include "core/store/VIPStore.h"
#include "platform/TavixNotifier.h"
#include "services/base/FeatureSettings.h"
#include "services/state/SyncBanner.h"

#include <algorithm>

namespace tavix {

void MailState::finalizeSyncPass()
{
    migrateTrashTimestampsIfNeeded();
    purgeExpiredTrash(currentTime());
    refreshPeopleFromMessages();
    // Rules and muted threads run first, so mail they read or move away is not announced.
    answerMergedMail();
    notifyNewMailIfNeeded();
    persistCachedMessages();
    updateDockBadge();
}

void MailState::updateSyncBanner(const QStringList &notes)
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

void MailState::notifyNewMailIfNeeded()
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
