#include "services/features/FeatureEngine.h"

#include "core/store/RuleStore.h"
#include "services/features/MailRulesPass.h"
#include "services/state/ToastCenter.h"

#include <algorithm>

namespace tavix {

void FeatureEngine::applyRules()
{
    QList<MailRule> active;
    for (const MailRule &rule : m_state.mailRules()) {
        if (MailRulesPass::isActive(rule))
            active.append(rule);
    }
    // Nothing is recorded while no rule can act, so the first active rule sees the whole inbox.
    if (active.isEmpty())
        return;
    MailRulesPass pass = MailRulesPass::run(m_state.messages(), active, RuleStore::processedIds(),
                                            [this](const QUuid &subId) { return m_state.bucketExists(subId); });
    if (!pass.positions.isEmpty()) {
        // One change of the array for the whole pass.
        // The store walks the positions in the order given, so the changed messages follow them.
        qsizetype next = 0;
        m_state.updateMessages(pass.positions, [&pass, &next](MailMessage &message) {
            Q_ASSERT(pass.changed.at(next).id == message.id);
            message = std::move(pass.changed[next++]);
        });
        m_actions.enqueueMutations(pass.mutations);
    }
    RuleStore::saveProcessed(pass.examined, pass.stillInInbox);
    if (!pass.positions.isEmpty()) {
        m_state.persistCachedMessages();
        m_state.updateDockBadge();
    }
}

void FeatureEngine::runRulesNow()
{
    RuleStore::saveProcessed({});
    applyRules();
    ToastCenter::shared().show(QStringLiteral("Rules applied"), QStringLiteral("line.3.horizontal.decrease.circle"));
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
    RuleStore::save(m_state.mailRules());
}

} // namespace tavix
