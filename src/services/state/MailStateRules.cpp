/*
 * Runs the active mail rules over the messages and edits the rule list. A pass works out changed
 * messages, mutations and examined ids first, and applyRules then writes them into the shared
 * state. Rule edits replace m_mailRules through its setter and save it afterwards.
 */
#include "services/state/MailState.h"

#include "services/state/MailRulesPass.h"
#include "services/state/ToastCenter.h"

namespace tavix {

void MailState::applyRules()
{
    QList<MailRule> active;
    for (const MailRule &rule : std::as_const(m_mailRules)) {
        if (MailRulesPass::isActive(rule))
            active.append(rule);
    }
    // Nothing is recorded while no rule can act, so the first active rule sees the whole inbox.
    if (active.isEmpty())
        return;
    MailRulesPass pass = MailRulesPass::run(m_messages, active, RuleStore::processedIds(),
                                            [this](const QUuid &subId) { return bucketExists(subId); });
    if (!pass.positions.isEmpty()) {
        // One change of the array for the whole pass.
        updateMessages(pass.positions, [&pass](MailMessage &message) { message = pass.changed.value(message.id); });
        enqueueMutations(pass.mutations);
    }
    // Saved even when no message changed, because the next pass is handed these ids through
    // processedIds.
    RuleStore::saveProcessed(pass.examined, pass.stillInInbox);
    if (!pass.positions.isEmpty()) {
        persistCachedMessages();
        updateDockBadge();
    }
}

void MailState::runRulesNow()
{
    // Emptying the record first lets applyRules look again at messages that earlier passes had
    // examined.
    RuleStore::saveProcessed({});
    applyRules();
    ToastCenter::shared().show(QStringLiteral("Rules applied"), QStringLiteral("line.3.horizontal.decrease.circle"));
}

void MailState::addRule(MailRule rule)
{
    QList<MailRule> rules = m_mailRules;
    rules.append(std::move(rule));
    setMailRules(std::move(rules));
    saveRules();
}

void MailState::removeRule(const QUuid &ruleId)
{
    QList<MailRule> rules = m_mailRules;
    rules.removeIf([&](const MailRule &rule) { return rule.id == ruleId; });
    setMailRules(std::move(rules));
    // saveRules writes m_mailRules, so it has to follow the setter.
    saveRules();
}

void MailState::saveRules()
{
    RuleStore::save(m_mailRules);
}

} // namespace tavix
