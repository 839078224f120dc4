#include "services/state/MailState.h"

#include "core/store/DemoMailData.h"
#include "core/store/MessageCache.h"
#include "services/base/OwnerGuard.h"
#include "services/base/ReleaseOnWorker.h"
#include "services/state/AutoSyncRules.h"
#include "services/state/FetchMerge.h"

#include <QScopeGuard>

#include <algorithm>

namespace tavix {

QList<MailMessage> MailState::mergeMessages(QList<MailMessage> messages, const QList<MailMessage> &mindful)
{
    messages.append(mindful);
    FetchMerge::sortNewestFirst(messages);
    return messages;
}

// Only this entry coalesces: while a full sync runs, a call asks for at most two more runs and
// returns at once.
QCoro::Task<void> MailState::sync()
{
    const OwnerGuard alive(this);
    if (m_usingDemo) {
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

QCoro::Task<void> MailState::performSync()
{
    if (m_bodyPrefetchTask)
        m_bodyPrefetchTask->cancel();
    beginSyncActivity();
    if (!m_showAddAccount)
        setErrorMessage(std::nullopt);
    if (m_usingDemo) {
        QList<MailMessage> mindful;
        for (const MailMessage &message : std::as_const(m_messages)) {
            if (message.folder == MailFolder::mindful)
                mindful.append(message);
        }
        setMessages(mergeMessages(DemoMailData::messages(currentTime()), mindful));
        DemoMailData::seedAttachmentsIfNeeded();
        refreshPeopleFromMessages();
        endSyncActivity();
        co_return;
    }
    const OwnerGuard alive(this);
    beginCollectingJournalNotices();
    // The store may be gone when the guard runs (an OwnerGoneError unwinding).
    const auto stopCollecting = qScopeGuard([self = QPointer<MailState>(this)] {
        if (self)
            self->endCollectingJournalNotices();
    });
    co_await alive(flushMutations());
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

void MailState::startAutoSync()
{
    if (m_autoSyncTask)
        m_autoSyncTask->cancel();
    // The interval is read once: a new one takes effect when the loop is started again.
    const TaskHandle task;
    m_autoSyncTask = task;
    runAutoSync(this, task, AutoSyncRules::autoSyncInterval(m_autoSyncMinutes));
    startIdleWatchers();
}

// Runs after every sync pass: a pass that changes no count or date publishes and saves nothing.
void MailState::refreshPeopleFromMessages()
{
    const QList<MailAccount> &accounts = displayAccounts();
    QList<MailPerson> refreshed =
        PeopleStore::ingestMessages(m_messages, accounts, PeopleStore::ownEmails(accounts), m_people);
    if (refreshed == m_people)
        return;
    setPeople(std::move(refreshed));
    bump(m_peopleRevision, &MailState::peopleRevisionChanged);
    persistPeople();
}

} // namespace tavix
