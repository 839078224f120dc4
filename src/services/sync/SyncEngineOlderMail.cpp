/*
 * Loads older mail for the folder on screen in every account in view, and answers what the
 * load-more button says and whether it is enabled. The button and the loading step read the same
 * stored day counts, by account and folder. loadOlderMessages widens those counts first, then
 * fetches and merges one account after the other, and finishes with a single sync pass for them
 * all.
 */
#include "services/sync/SyncEngine.h"

#include "core/mail/OlderMailWindow.h"
#include "services/base/MainThreadTurn.h"
#include "services/base/OwnerGuard.h"
#include "services/state/FetchMerge.h"
#include "services/sync/OlderMailScope.h"

namespace tavix {

namespace {

QList<QUuid> accountIds(const QList<MailAccount> &accounts)
{
    QList<QUuid> ids;
    ids.reserve(accounts.size());
    for (const MailAccount &account : accounts)
        ids.append(account.id);
    return ids;
}

} // namespace

std::optional<MailFolder> SyncEngine::olderMailFolder() const
{
    return OlderMailScope::folderFor(m_state.selectedFolder());
}

// With no account selected this is all of them. A selected id that matches no account gives an
// empty list, and loadOlderMessages then stops before changing anything.
QList<MailAccount> SyncEngine::accountsInView() const
{
    const std::optional<QUuid> selected = m_state.selectedAccountId();
    if (!selected)
        return m_state.accounts();
    QList<MailAccount> shown;
    for (const MailAccount &account : m_state.accounts()) {
        if (account.id == *selected)
            shown.append(account);
    }
    return shown;
}

qint64 SyncEngine::currentOlderDays(MailFolder folder) const
{
    return OlderMailScope::currentDays(m_state.olderMailDays(), accountIds(accountsInView()), folder);
}

bool SyncEngine::canLoadMore() const
{
    const std::optional<MailFolder> folder = olderMailFolder();
    return !m_state.usingDemo() && folder && OlderMailWindow::nextDays(int(currentOlderDays(*folder))).has_value();
}

QString SyncEngine::olderMailButtonTitle() const
{
    const std::optional<MailFolder> folder = olderMailFolder();
    return OlderMailWindow::idleTitle(folder ? int(currentOlderDays(*folder)) : 0);
}

QCoro::Task<void> SyncEngine::loadOlderMessages()
{
    const std::optional<MailFolder> shownFolder = olderMailFolder();
    const QList<MailAccount> accounts = accountsInView();
    if (m_state.usingDemo() || m_state.isLoadingMore() || !shownFolder || accounts.isEmpty())
        co_return;
    const MailFolder folder = *shownFolder;
    const qint64 from = currentOlderDays(folder);
    const std::optional<int> to = OlderMailWindow::nextDays(int(from));
    if (!to)
        co_return;

    const OwnerGuard alive(this);
    // Set before the first await, so a second call made while this one waits returns at the
    // isLoadingMore check.
    m_state.setLoadingMore(true);
    m_state.setOlderMailStatus(OlderMailWindow::loadingTitle(int(from), *to));
    co_await alive(nextTurn());

    // Every account in view moves to the same step, so the fetches below ask for the new window.
    OlderMailScope::Days widened = m_state.olderMailDays();
    OlderMailScope::widen(widened, accountIds(accounts), folder, *to);
    m_state.setOlderMailDays(std::move(widened));

    QStringList notes;
    const MailMerge::FolderSet scopeFolders{folder};
    for (const MailAccount &account : accounts) {
        const AccountMailResult result = co_await alive(fetchMail(account, MailFetchScope::folder(folder)));
        if (result.error) {
            // The counts are read again after the await, not taken from the copy widened above, so
            // other changes made meanwhile are kept. The roll-back comes before the merge, and
            // names this account only.
            OlderMailScope::Days restored = m_state.olderMailDays();
            OlderMailScope::rollBack(restored, account.id, folder, from);
            m_state.setOlderMailDays(std::move(restored));
        }
        mergeAccountResult(account, scopeFolders, result, notes);
    }
    finalizeSyncPass();
    if (!notes.isEmpty())
        updateSyncBanner(notes);
    m_state.setLoadingMore(false);
    m_state.setOlderMailStatus(std::nullopt);
}

} // namespace tavix
