#include "services/store/MailStore.h"

#include "core/base/TextSemantics.h"
#include "core/store/AccountStore.h"
#include "core/store/MailboxValidityStore.h"
#include "core/store/MessageCache.h"
#include "core/store/MindfulStore.h"
#include "core/store/SettingsStore.h"
#include "services/actions/ActionEngine.h"
#include "services/base/MainThreadTurn.h"
#include "services/sync/SyncEngine.h"

namespace tavix {

void MailStore::setAccountColor(const QUuid &id, qint64 colorIndex)
{
    if (m_usingDemo)
        return;
    const std::optional<qsizetype> position = AccountSetup::positionOfId(m_accounts, id);
    if (!position)
        return;
    const qint64 wrapped = ColorAsset{colorIndex}.accountColorSlot();
    if (m_accounts[*position].colorIndex == wrapped)
        return;
    MailAccount account = m_accounts[*position];
    account.colorIndex = wrapped;
    replaceAccount(*position, account);
    AccountStore::save(m_accounts);
}

void MailStore::updateAccountDisplayName(const QUuid &id, const QString &displayName)
{
    const std::optional<qsizetype> position = AccountSetup::positionOfId(m_accounts, id);
    if (!position)
        return;
    const QString name = text::trimmedWhitespaceAndNewlines(displayName);
    if (name.isEmpty() || name == m_accounts[*position].displayName)
        return;
    MailAccount account = m_accounts[*position];
    account.displayName = name;
    replaceAccount(*position, account);
    AccountStore::save(m_accounts);
}

void MailStore::updateAccountPassword(const QUuid &id, const QString &password)
{
    const std::optional<qsizetype> position = AccountSetup::positionOfId(m_accounts, id);
    if (!position)
        return;
    const QString trimmed = text::trimmedWhitespaceAndNewlines(password);
    if (trimmed.isEmpty())
        return;
    MailAccount account = m_accounts[*position];
    account.authMethod = MailAuthMethod::appPassword;
    replaceAccount(*position, account);
    // A keychain that refused keeps the password only until the app quits; the user should know.
    if (const std::optional<QString> refused = AccountStore::setPassword(trimmed, m_accounts[*position], m_accounts))
        setErrorMessage(*refused);
}

void MailStore::replaceAccount(qsizetype position, const MailAccount &account)
{
    QList<MailAccount> accounts = m_accounts;
    if (position < accounts.size())
        accounts[position] = account;
    else
        accounts.append(account);
    setAccounts(std::move(accounts));
}

void MailStore::deleteAccount(const QUuid &id)
{
    if (m_usingDemo)
        return;
    QSet<QUuid> removedIds = m_removedAccountIds;
    removedIds.insert(id);
    write(m_removedAccountIds, std::move(removedIds), &MailState::syncBookkeepingChanged);
    // Its server search stops; whatever it found by then is dropped when the search ends.
    m_sync->stopServerSearchOf(id);
    const std::optional<qsizetype> position = AccountSetup::positionOfId(m_accounts, id);
    const std::optional<MailAccount> account =
        position ? std::optional(m_accounts[*position]) : std::optional<MailAccount>();

    QList<MailMessage> kept;
    QList<MailMessage> removed;
    for (const MailMessage &message : std::as_const(m_messages))
        (message.accountId == id ? removed : kept).append(message);
    setMessages(std::move(kept));
    if (!MindfulStore::save(m_messages))
        setErrorMessage(MindfulStore::removeAccountFailedSentence);
    removeAccountLeftovers(id, removed);

    QList<MailAccount> accounts = m_accounts;
    if (position)
        accounts.removeAt(*position);
    setAccounts(accounts);
    if (account)
        AccountStore::deletePassword(*account, m_accounts);
    else
        AccountStore::save(m_accounts);

    if (m_selectedAccountId == id)
        setSelectedAccountId(m_accounts.isEmpty() ? std::nullopt : std::optional(m_accounts.first().id));
    if (m_accountSettingsId == id)
        setAccountSettingsId(std::nullopt);
    if (!m_accounts.isEmpty()) {
        // Only a removal changes which accounts are watched.
        if (position)
            m_sync->startIdleWatchers();
    } else {
        setUsingDemo(SettingsStore::loadDemoOptIn());
        setSelectedAccountId(std::nullopt);
        m_sync->stopAutoSync();
        m_sync->stopIdleWatchers();
        if (!m_usingDemo)
            setMessages({});
    }
    updateDockBadge();
    runSyncOnNextTurn(this);
}

QCoro::Task<void> MailStore::runSyncOnNextTurn(QPointer<MailStore> store)
{
    co_await nextTurn();
    if (store)
        co_await store->syncEngine().sync();
}

// What else belonged to the account: left behind, its Outbox items would fail for ever and its
// journal entries would be replayed against an account that no longer exists.
void MailStore::removeAccountLeftovers(const QUuid &id, const QList<MailMessage> &removed)
{
    QList<MailMutation> mutations = m_actions->pendingMutations();
    if (mutations.removeIf([&id](const MailMutation &mutation) { return mutation.accountId == id; }) > 0) {
        m_actions->setPendingMutations(std::move(mutations));
        m_actions->persistMutationQueue();
    }

    QList<OutboxItem> outbox = m_outbox;
    if (outbox.removeIf([&id](const OutboxItem &item) { return item.accountId == id; }) > 0)
        setOutbox(std::move(outbox));
    // The file is the Outbox's authority and may hold items this run has not loaded.
    QList<OutboxItem> stored = OutboxStore::load();
    if (!OutboxStore::refusedOverwrite()
        && stored.removeIf([&id](const OutboxItem &item) { return item.accountId == id; }) > 0) {
        try {
            OutboxStore::save(stored);
        } catch (const OutboxStoreError &) {
            // The file keeps its previous content; the items are gone from this run.
        }
    }

    // Behind every snapshot queued before, so none of them can bring the account's mail back.
    m_cacheSaveQueue->enqueue([id, removed] {
        MessageCache::remove(id);
        MailboxValidityStore::forget(id);
        for (const MailMessage &message : removed)
            MessageCachePolicy::purgeAttachments(message);
    });
}

} // namespace tavix
