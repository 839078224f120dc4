#include "services/features/FeatureEngine.h"

#include "core/store/RuleStore.h"
#include "core/store/RuleProcessedIds.h"
#include "services/base/OwnerGuard.h"
#include "services/base/ReleaseOnWorker.h"
#include "services/features/MailRulesPass.h"
#include "services/state/ToastCenter.h"

#include <QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace tavix {

namespace {

// What a worker made of the rules over a copy of the messages.
struct WorkerRulesPass {
    bool takenBack = false; // the messages changed before the worker had copied them
    MailRulesPass pass;
    QStringList examinedToKeep;
    MessageCachePolicy::TrimPlan trim;
};

// On a worker: the pass over a copy of the lent array, the examined ids to store and the cache trim
// of the array as the pass leaves it, all of which the main thread would otherwise work out.
WorkerRulesPass runRulesOverCopy(const std::shared_ptr<MessagesLease> &lease, const QList<MailRule> &active,
                                 QSet<QString> examined, const QSet<QUuid> &existingBuckets, QSet<QString> pinnedIds)
{
    std::optional<QList<MailMessage>> messages = lease->copy();
    if (!messages)
        return {.takenBack = true, .pass = {}, .examinedToKeep = {}, .trim = {}};
    WorkerRulesPass made;
    made.pass = MailRulesPass::run(*messages, active, std::move(examined),
                                   [&existingBuckets](const QUuid &subId) { return existingBuckets.contains(subId); });
    made.examinedToKeep = RuleStore::processedIdsToKeep(made.pass.examined, made.pass.stillInInbox);
    for (qsizetype i = 0; i < made.pass.positions.size(); ++i)
        (*messages)[made.pass.positions[i]] = made.pass.changed[i];
    made.trim = MessageCachePolicy::planTrim(*messages, std::move(pinnedIds));
    return made;
}

} // namespace

QList<MailRule> FeatureEngine::activeRules() const
{
    QList<MailRule> active;
    for (const MailRule &rule : m_state.mailRules()) {
        if (MailRulesPass::isActive(rule))
            active.append(rule);
    }
    return active;
}

void FeatureEngine::applyRules()
{
    const QList<MailRule> active = activeRules();
    // Nothing is recorded while no rule can act, so the first active rule sees the whole inbox.
    if (active.isEmpty())
        return;
    applyRulesPass(MailRulesPass::run(m_state.messages(), active, RuleStore::processedIds(),
                                      [this](const QUuid &subId) { return m_state.bucketExists(subId); }),
                   std::nullopt);
}

void FeatureEngine::applyRulesPass(MailRulesPass pass, std::optional<QStringList> examinedToKeep,
                                   std::optional<MessageCachePolicy::TrimPlan> trim)
{
    const qint64 versionBefore = m_state.messagesVersion();
    if (!pass.positions.isEmpty()) {
        // One change of the array for the whole pass, touching only the messages a rule changed.
        // The store walks the positions in the order given, so the changed messages follow them.
        qsizetype next = 0;
        m_state.updateMessages(pass.positions, [&pass, &next](MailMessage &message) {
            Q_ASSERT(pass.changed.at(next).id == message.id);
            message = std::move(pass.changed[next++]);
        });
        m_actions.enqueueMutations(pass.mutations);
    }
    if (examinedToKeep)
        RuleStore::saveKeptProcessedIds(*examinedToKeep);
    else
        RuleStore::saveProcessed(pass.examined, pass.stillInInbox);
    if (!pass.positions.isEmpty()) {
        // The trim planned with the pass holds while the change above was the only one since.
        if (trim && m_state.messagesVersion() == versionBefore + 1)
            m_state.persistCachedMessages(std::move(*trim));
        else
            m_state.persistCachedMessages();
        m_state.updateDockBadge();
    }
}

void FeatureEngine::runRulesNow()
{
    RuleStore::saveProcessed({});
    const quint64 press = ++m_rulesRunPresses;
    if (m_state.messages().size() >= rulesWorkerFrom) {
        m_rulesRunPending = true;
        runRulesNowOnWorker(this, press);
        return;
    }
    applyRules();
    finishRulesRun();
}

void FeatureEngine::finishRulesRun()
{
    m_rulesRunPending = false;
    ToastCenter::shared().show(QStringLiteral("Rules applied"), QStringLiteral("line.3.horizontal.decrease.circle"));
    Q_EMIT rulesRunFinished();
}

QCoro::Task<void> FeatureEngine::runRulesNowOnWorker(QPointer<FeatureEngine> engine, quint64 press)
{
    const OwnerGuard alive(engine);
    // A change of the messages made meanwhile (a star, a move, a sync) leaves the pass out of
    // date: it is made again from the messages as they are then, and at last here.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const QList<MailRule> active = engine->activeRules();
        if (active.isEmpty())
            break;
        MailState &state = engine->m_state;
        QSet<QUuid> existingBuckets;
        for (const MailRule &rule : active) {
            if (rule.bucketSubId && state.bucketExists(*rule.bucketSubId))
                existingBuckets.insert(*rule.bucketSubId);
        }
        const qint64 version = state.messagesVersion();
        const bool trimNeeded = MessageCachePolicy::needsTrim(state.messages());
        QFuture<WorkerRulesPass> running = QtConcurrent::run(
            [lease = state.lendMessagesForPlanning(), active, examined = RuleStore::processedIds(), existingBuckets,
             pinned = trimNeeded ? state.pinnedMessageIds() : QSet<QString>()]() mutable {
                return runRulesOverCopy(lease, active, std::move(examined), existingBuckets, std::move(pinned));
            });
        if (engine->m_rulesPlanningHook)
            engine->m_rulesPlanningHook();
        WorkerRulesPass made = co_await alive(std::move(running));
        // A later press made its own pass, which applies and says so.
        if (press != engine->m_rulesRunPresses)
            co_return;
        if (made.takenBack || version != engine->m_state.messagesVersion())
            continue;
        // The pass also rests on which sub-buckets exist; one deleted meanwhile files nothing.
        bool bucketsHold = true;
        for (const QUuid &subId : std::as_const(existingBuckets))
            bucketsHold = bucketsHold && engine->m_state.bucketExists(subId);
        if (!bucketsHold)
            continue;
        engine->applyRulesPass(std::move(made.pass), std::move(made.examinedToKeep), std::move(made.trim));
        releaseOnWorker(std::move(made));
        engine->finishRulesRun();
        co_return;
    }
    engine->applyRules();
    engine->finishRulesRun();
}

void FeatureEngine::addRule(MailRule rule)
{
    QList<MailRule> rules = m_state.mailRules();
    rules.append(std::move(rule));
    m_state.setMailRules(std::move(rules));
    saveRules();
}

void FeatureEngine::removeRule(const QUuid &ruleId)
{
    QList<MailRule> rules = m_state.mailRules();
    rules.removeIf([&](const MailRule &rule) { return rule.id == ruleId; });
    m_state.setMailRules(std::move(rules));
    saveRules();
}

void FeatureEngine::updateRule(const MailRule &rule)
{
    QList<MailRule> rules = m_state.mailRules();
    const auto found = std::find_if(rules.begin(), rules.end(), [&](const MailRule &r) { return r.id == rule.id; });
    if (found == rules.end())
        return;
    *found = rule;
    m_state.setMailRules(std::move(rules));
    saveRules();
}

void FeatureEngine::saveRules()
{
    m_state.loadSavedListsBeforeSaving();
    RuleStore::save(m_state.mailRules());
}

} // namespace tavix
