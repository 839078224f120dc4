// What ends every sync pass: the housekeeping, the banner and the new-mail notifications.

#include "services/sync/SyncEngine.h"

#include "core/store/VIPStore.h"
#include "platform/TavixNotifier.h"
#include "services/base/FeatureSettings.h"
#include "services/sync/SyncBanner.h"

#include <algorithm>

namespace tavix {

void SyncEngine::finalizeSyncPass()
{
    m_actions.migrateTrashTimestampsIfNeeded();
    m_actions.purgeExpiredTrash(m_state.timeNow());
    m_state.refreshPeopleFromMessages();
    // Rules and muted threads run first, so mail they read or move away is not announced.
    m_features.applyRules();
    m_features.applyMutedThreads();
    m_features.reconcileFollowUps();
    notifyNewMailIfNeeded();
    m_state.persistCachedMessages();
    m_state.updateDockBadge();
}

void SyncEngine::updateSyncBanner(const QStringList &notes)
{
    if (m_state.showAddAccount())
        return;
    const QList<MailMessage> &messages = m_state.messages();
    const bool hasServerMail = std::any_of(messages.cbegin(), messages.cend(), [](const MailMessage &message) {
        return message.folder != MailFolder::mindful;
    });
    // The journal's sentences (changes a reset folder discarded, changes that could not be applied)
    // stay beside the sync's own.
    m_state.setErrorMessage(
        m_actions.withJournalNotices(SyncBanner::compose(notes, m_state.protectedFileError(), hasServerMail)));
}

void SyncEngine::notifyNewMailIfNeeded()
{
    // A pass that changed no mail (every account failing, say) leaves nothing to announce; over a
    // large cache the walk below would hold the window for nothing.
    if (m_knownMessagesVersion == m_state.messagesVersion())
        return;
    m_knownMessagesVersion = m_state.messagesVersion();
    if (!m_notificationsPrimed) {
        // Mail cached at start-up and mail of the first pass is never announced.
        m_knownMessageIds.reserve(m_state.messages().size());
        for (const MailMessage &message : m_state.messages())
            m_knownMessageIds.insert(message.id);
        m_notificationsPrimed = true;
        return;
    }
    if (FeatureSettings::notificationsEnabled()) {
        const QList<MailMessage> announced = SyncBanner::announcements(
            m_state.messages(), m_knownMessageIds, FeatureSettings::notifyVIPOnly(), VIPStore::all());
        for (const MailMessage &message : announced)
            TavixNotifier::notifyNewMail(SyncBanner::notificationTitle(message), message.subject, message.id);
    }
    // Known whether announced or not, so mail merged while notifications were off stays quiet.
    for (const MailMessage &message : m_state.messages())
        m_knownMessageIds.insert(message.id);
}

} // namespace tavix
