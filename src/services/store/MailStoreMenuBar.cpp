#include "services/store/MailStore.h"

#include "core/store/SettingsStore.h"
#include "services/actions/ActionEngine.h"
#include "services/sync/SyncEngine.h"

namespace tavix {

void MailStore::menuBarRefresh()
{
    // Read before the sync starts: a running sync only queues one more pass for this request.
    const bool syncRunning = m_sync->syncInFlight();
    runDetachedSync(this);
    if (syncRunning)
        flashMenuBarNote(QStringLiteral("Refresh queued — sync in progress"));
}

QCoro::Task<void> MailStore::runDetachedSync(QPointer<MailStore> store)
{
    if (store)
        co_await store->syncEngine().sync();
}

void MailStore::enableDemoMode()
{
    if (!m_accounts.isEmpty())
        return;
    SettingsStore::saveDemoOptIn(true);
    setUsingDemo(true);
    runDetachedSync(this);
    m_actions->startTrashMaintenance();
    updateDockBadge();
}

} // namespace tavix
