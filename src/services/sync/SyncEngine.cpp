#include "services/sync/SyncEngine.h"

#include "core/store/DemoMailData.h"
#include "services/base/OwnerGuard.h"
#include "services/state/FetchMerge.h"

#include <QScopeGuard>

#include <algorithm>

namespace tavix {

SyncEngine::SyncEngine(MailState &state, ActionEngine &actions, FeatureEngine &features, QObject *parent)
    : QObject(parent)
    , m_state(state)
    , m_actions(actions)
    , m_features(features)
{
}

SyncEngine::~SyncEngine() = default;

QList<MailMessage> SyncEngine::mergeMessages(QList<MailMessage> messages, const QList<MailMessage> &mindful)
{
    messages.append(mindful);
    FetchMerge::sortNewestFirst(messages);
    return messages;
}

// Only this entry coalesces: while a full sync runs, a call asks for at most two more runs and
// returns at once.
QCoro::Task<void> SyncEngine::sync()
{
    const OwnerGuard alive(this);
    if (m_state.usingDemo()) {
        co_await alive(performSync());
        co_return;
    }
    if (m_syncInFlight) {
        m_pendingSyncRuns = std::min<qint64>(m_pendingSyncRuns + 1, 2);
        co_return;
    }
    m_syncInFlight = true;
    co_await alive(performSync());
    while (m_pendingSyncRuns > 0) {
        --m_pendingSyncRuns;
        co_await alive(performSync());
    }
    m_syncInFlight = false;
    m_pendingSyncRuns = 0;
}

QCoro::Task<void> SyncEngine::performSync()
{
    if (m_bodyPrefetchTask)
        m_bodyPrefetchTask->cancel();
    beginSyncActivity();
    if (!m_state.showAddAccount())
        m_state.setErrorMessage(std::nullopt);
    if (m_state.usingDemo()) {
        QList<MailMessage> mindful;
        for (const MailMessage &message : m_state.messages()) {
            if (message.folder == MailFolder::mindful)
                mindful.append(message);
        }
        m_state.setMessages(mergeMessages(DemoMailData::messages(m_state.timeNow()), mindful));
        DemoMailData::seedAttachmentsIfNeeded();
        m_state.refreshPeopleFromMessages();
        endSyncActivity();
        co_return;
    }
    const OwnerGuard alive(this);
    m_actions.beginCollectingJournalNotices();
    // The engine may be gone when the guard runs (an OwnerGoneError unwinding).
    const auto stopCollecting = qScopeGuard([self = QPointer<SyncEngine>(this)] {
        if (self)
            self->m_actions.endCollectingJournalNotices();
    });
    co_await alive(m_actions.flushMutations());
    QStringList notes;
    // The inbox pass is finished, saved and notified before the other folders are fetched.
    co_await alive(syncPass(MailFetchScope::inbox(), notes));
    finalizeSyncPass();
    updateSyncBanner(notes);
    co_await alive(syncPass(MailFetchScope::nonInbox(), notes));
    finalizeSyncPass();
    updateSyncBanner(notes);
    scheduleBodyPrefetch();
    endSyncActivity();
}

} // namespace tavix
