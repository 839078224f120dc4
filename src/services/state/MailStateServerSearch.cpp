#include "services/state/MailState.h"

#include "platform/Clock.h"
#include "services/state/ServerSearchResults.h"

#include <chrono>

namespace tavix {

namespace {

// A pause in typing this long before the servers are asked, so keystrokes do not reach them.
constexpr auto typingPause = std::chrono::milliseconds(450);

} // namespace

void MailState::scheduleServerSearch(const QString &query)
{
    if (m_serverSearchTask) {
        m_serverSearchTask->cancel();
        m_serverSearchTask.reset();
    }
    const QString trimmed = ServerSearchResults::trimmedQuery(query);
    if (m_usingDemo || !ServerSearchResults::isSearchable(trimmed)) {
        clearServerSearchResults();
        return;
    }
    // The flags and pins of the earlier search stay until this one has an answer.
    const TaskHandle task;
    m_serverSearchTask = task;
    runServerSearchAfterPause(this, task, trimmed);
}

void MailState::clearServerSearchResults()
{
    write(m_serverSearchActive, false, &MailState::statusChanged);
    const bool hadPins = !m_serverSearchPinnedIds.isEmpty();
    write(m_serverSearchPinnedIds, QSet<QString>{}, &MailState::syncBookkeepingChanged);
    // The trim may evict those messages now.
    if (hadPins)
        persistCachedMessages();
    write(m_isServerSearching, false, &MailState::statusChanged);
}

QCoro::Task<void> MailState::runServerSearchAfterPause(QPointer<MailState> store, TaskHandle task, QString query)
{
    co_await Clock::shared().sleep(typingPause);
    if (!store || task.isCancelled())
        co_return;
    co_await runServerSearch(store, task, std::move(query));
}

QCoro::Task<void> MailState::runServerSearch(QPointer<MailState> store, TaskHandle task, QString query)
{
    if (store->m_usingDemo || store->m_accounts.isEmpty())
        co_return;
    store->write(store->m_isServerSearching, true, &MailState::statusChanged);
    QList<MailMessage> hits;
    QList<std::pair<QUuid, QString>> failures;
    // One account after the other: each search takes its own turn on the bulk lane.
    const QList<MailAccount> accounts = store->accountsInView();
    for (const MailAccount &account : accounts) {
        if (!store->accountStillPresent(account.id))
            continue;
        const TaskHandle request;
        store->m_serverSearchRequests.insert(account.id, request);
        std::optional<QString> failure;
        try {
            const MailAuthSession auth = co_await store->resolveAuth(account);
            if (!store)
                co_return;
            hits.append(co_await store->m_imap->searchAccountMail(
                account, auth, query, ServerSearchResults::limitPerAccount, request.stopToken()));
        } catch (...) {
            failure = friendlySyncError(std::current_exception(), account);
        }
        if (!store)
            co_return;
        store->m_serverSearchRequests.remove(account.id, request);
        if (failure && !request.isCancelled())
            failures.append({account.id, account.displayName + QStringLiteral(": ") + *failure});
    }
    // A search the field has moved past answers nothing; whatever it found is dropped.
    if (task.isCancelled() || !ServerSearchResults::stillAnswers(query, store->m_searchQuery)) {
        store->write(store->m_isServerSearching, false, &MailState::statusChanged);
        co_return;
    }
    // Nor does it answer for an account removed meanwhile: its mail must not come back.
    hits.removeIf([&](const MailMessage &hit) { return !store->accountStillPresent(hit.accountId); });
    QStringList failureLines;
    for (const auto &[accountId, line] : std::as_const(failures)) {
        if (store->accountStillPresent(accountId))
            failureLines.append(line);
    }
    if (!hits.isEmpty()) {
        store->write(store->m_serverSearchActive, true, &MailState::statusChanged);
        QSet<QString> pins;
        pins.reserve(hits.size());
        for (const MailMessage &hit : std::as_const(hits))
            pins.insert(hit.id);
        store->write(store->m_serverSearchPinnedIds, std::move(pins), &MailState::syncBookkeepingChanged);
        store->setMessages(ServerSearchResults::merge(store->m_messages, hits, store->pendingMutations()));
        store->persistCachedMessages();
    } else if (!failureLines.isEmpty() && !store->m_showAddAccount) {
        store->setErrorMessage(ServerSearchResults::failureBanner(failureLines));
    }
    store->write(store->m_isServerSearching, false, &MailState::statusChanged);
}

} // namespace tavix
