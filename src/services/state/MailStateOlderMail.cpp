/*
 * Widens, step by step, how many days of mail are asked for in the selected folder. The window is
 * kept per account and folder in m_olderMailDays, while the title and the load itself work from
 * one figure for all accounts in view. A load widens the window first, then fetches account by
 * account, merging each result and undoing the step where the fetch failed.
 */
#include "services/state/MailState.h"

#include "core/mail/OlderMailWindow.h"
#include "services/base/MainThreadTurn.h"
#include "services/base/OwnerGuard.h"
#include "services/state/FetchMerge.h"
#include "services/state/OlderMailScope.h"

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

std::optional<MailFolder> MailState::olderMailFolder() const
{
    return OlderMailScope::folderFor(m_selectedFolder);
}

QList<MailAccount> MailState::accountsInView() const
{
    // No selected account means the view spans all of them.
    if (!m_selectedAccountId)
        return m_accounts;
    QList<MailAccount> shown;
    for (const MailAccount &account : m_accounts) {
        if (account.id == *m_selectedAccountId)
            shown.append(account);
    }
    return shown;
}

qint64 MailState::currentOlderDays(MailFolder folder) const
{
    return OlderMailScope::currentDays(m_olderMailDays, accountIds(accountsInView()), folder);
}

bool MailState::canLoadMore() const
{
    const std::optional<MailFolder> folder = olderMailFolder();
    // An empty nextDays() means there is no wider step left, so the button has nothing to offer.
    return !m_usingDemo && folder && OlderMailWindow::nextDays(int(currentOlderDays(*folder))).has_value();
}

QString MailState::olderMailButtonTitle() const
{
    const std::optional<MailFolder> folder = olderMailFolder();
    return OlderMailWindow::idleTitle(folder ? int(currentOlderDays(*folder)) : 0);
}

void MailState::setOlderMailDays(QHash<QUuid, QMap<MailFolder, qint64>> days)
{
    write(m_olderMailDays, std::move(days), &MailState::syncBookkeepingChanged);
}

QCoro::Task<void> MailState::loadOlderMessages()
{
    const std::optional<MailFolder> shownFolder = olderMailFolder();
    const QList<MailAccount> accounts = accountsInView();
    if (m_usingDemo || m_isLoadingMore || !shownFolder || accounts.isEmpty())
        co_return;
    const MailFolder folder = *shownFolder;
    const qint64 from = currentOlderDays(folder);
    const std::optional<int> to = OlderMailWindow::nextDays(int(from));
    if (!to)
        co_return;

    const OwnerGuard alive(this);
    // Set before the first co_await, so a second call made while this one is suspended returns at
    // the check above.
    write(m_isLoadingMore, true, &MailState::statusChanged);
    write(m_olderMailStatus, std::optional<QString>(OlderMailWindow::loadingTitle(int(from), *to)),
          &MailState::statusChanged);
    co_await alive(nextTurn());

    // Every account in view moves to the same step, so the fetches below ask for the new window.
    OlderMailScope::Days widened = m_olderMailDays;
    OlderMailScope::widen(widened, accountIds(accounts), folder, *to);
    setOlderMailDays(std::move(widened));

    QStringList notes;
    const MailMerge::FolderSet scopeFolders{folder};
    for (const MailAccount &account : accounts) {
        const AccountMailResult result = co_await alive(fetchMail(account, MailFetchScope::folder(folder)));
        if (result.error) {
            // Starts from the current map, not from a copy made before the loop: if two accounts
            // fail, the second rollback must keep the first. Accounts that succeeded stay at the
            // wider step.
            OlderMailScope::Days restored = m_olderMailDays;
            OlderMailScope::rollBack(restored, account.id, folder, from);
            setOlderMailDays(std::move(restored));
        }
        // Runs after a failed fetch too, with the window already rolled back; notes gathers across
        // accounts for the banner below.
        mergeAccountResult(account, scopeFolders, result, notes);
    }
    // Once for the whole load, after the last account is merged.
    finalizeSyncPass();
    if (!notes.isEmpty())
        updateSyncBanner(notes);
    write(m_isLoadingMore, false, &MailState::statusChanged);
    write(m_olderMailStatus, std::optional<QString>(), &MailState::statusChanged);
}

} // namespace tavix
