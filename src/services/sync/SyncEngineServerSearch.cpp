#include "services/sync/SyncEngine.h"

#include "platform/Clock.h"
#include "services/sync/ServerSearchResults.h"

#include <chrono>

namespace tavix {

namespace {

// A pause in typing this long before the servers are asked, so keystrokes do not reach them.
constexpr auto typingPause = std::chrono::milliseconds(450);

} // namespace

void SyncEngine::scheduleServerSearch(const QString &query)
{
    if (m_serverSearchTask) {
        m_serverSearchTask->cancel();
        m_serverSearchTask.reset();
    }
    const QString trimmed = ServerSearchResults::trimmedQuery(query);
    if (m_state.usingDemo() || !ServerSearchResults::isSearchable(trimmed)) {
        clearServerSearchResults();
        return;
    }
    // The flags and pins of the earlier search stay until this one has an answer.
    const TaskHandle task;
    m_serverSearchTask = task;
    runServerSearchAfterPause(this, task, trimmed);
}

void SyncEngine::stopServerSearchOf(const QUuid &accountId)
{
    for (const TaskHandle &request : m_serverSearchRequests.values(accountId))
        request.cancel();
}

void SyncEngine::clearServerSearchResults()
{
    m_state.setServerSearchActive(false);
    const bool hadPins = !m_state.serverSearchPinnedIds().isEmpty();
    m_state.setServerSearchPinnedIds({});
    // The trim may evict those messages now.
    if (hadPins)
        m_state.persistCachedMessages();
    m_state.setServerSearching(false);
}

QCoro::Task<void> SyncEngine::runServerSearchAfterPause(QPointer<SyncEngine> engine, TaskHandle task, QString query)
{
    co_await Clock::shared().sleep(typingPause);
    if (!engine || task.isCancelled())
        co_return;
    co_await runServerSearch(engine, task, std::move(query));
}

QCoro::Task<void> SyncEngine::runServerSearch(QPointer<SyncEngine> engine, TaskHandle task, QString query)
{
    if (engine->m_state.usingDemo() || engine->m_state.accounts().isEmpty())
        co_return;
    engine->m_state.setServerSearching(true);
    QList<MailMessage> hits;
    QList<std::pair<QUuid, QString>> failures;
    // One account after the other: each search takes its own turn on the bulk lane.
    const QList<MailAccount> accounts = engine->accountsInView();
    for (const MailAccount &account : accounts) {
        if (!engine->m_state.accountStillPresent(account.id))
            continue;
        const TaskHandle request;
        engine->m_serverSearchRequests.insert(account.id, request);
        std::optional<QString> failure;
        try {
            const MailAuthSession auth = co_await engine->m_state.resolveAuth(account);
            if (!engine)
                co_return;
            hits.append(co_await engine->m_state.imap().searchAccountMail(
                account, auth, query, ServerSearchResults::limitPerAccount, request.stopToken()));
        } catch (...) {
            failure = friendlySyncError(std::current_exception(), account);
        }
        if (!engine)
            co_return;
        engine->m_serverSearchRequests.remove(account.id, request);
        if (failure && !request.isCancelled())
            failures.append({account.id, account.displayName + QStringLiteral(": ") + *failure});
    }
    // A search the field has moved past answers nothing; whatever it found is dropped.
    MailState &state = engine->m_state;
    if (task.isCancelled() || !ServerSearchResults::stillAnswers(query, state.searchQuery())) {
        state.setServerSearching(false);
        co_return;
    }
    // Nor does it answer for an account removed meanwhile: its mail must not come back.
    hits.removeIf([&](const MailMessage &hit) { return !state.accountStillPresent(hit.accountId); });
    QStringList failureLines;
    for (const auto &[accountId, line] : std::as_const(failures)) {
        if (state.accountStillPresent(accountId))
            failureLines.append(line);
    }
    if (!hits.isEmpty()) {
        state.setServerSearchActive(true);
        QSet<QString> pins;
        pins.reserve(hits.size());
        for (const MailMessage &hit : std::as_const(hits))
            pins.insert(hit.id);
        state.setServerSearchPinnedIds(std::move(pins));
        state.setMessages(ServerSearchResults::merge(state.messages(), hits, engine->m_actions.pendingMutations()));
        state.persistCachedMessages();
    } else if (!failureLines.isEmpty() && !state.showAddAccount()) {
        state.setErrorMessage(ServerSearchResults::failureBanner(failureLines));
    }
    state.setServerSearching(false);
}

} // namespace tavix
