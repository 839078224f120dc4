/*
 * Runs the active mail rules over the message array and edits the rule list. A pass makes its
 * changes in one update, queues the matching mutations and then records what it examined. Adding
 * or removing a rule saves the list without starting a pass.
 */
#include "services/MailStore.h"

#include "services/MailRulesPass.h"
#include "services/ToastCenter.h"

namespace tavix {

void MailStore::applyRules()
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
    // Recorded even when no message changed, or the same mail would be examined again on the next
    // pass.
    RuleStore::saveProcessed(pass.examined, pass.stillInInbox);
    if (!pass.positions.isEmpty()) {
        persistCachedMessages();
        updateDockBadge();
    }
}

void MailStore::runRulesNow()
{
    // Emptying the record first lets the pass consider mail it has already examined.
    RuleStore::saveProcessed({});
    applyRules();
    ToastCenter::shared().show(QStringLiteral("Rules applied"), QStringLiteral("line.3.horizontal.decrease.circle"));
}

void MailStore::addRule(MailRule rule)
{
    QList<MailRule> rules = m_mailRules;
    rules.append(std::move(rule));
    setMailRules(std::move(rules));
    saveRules();
}

void MailStore::removeRule(const QUuid &ruleId)
{
    QList<MailRule> rules = m_mailRules;
    // An unknown id leaves the list as it was, which is still saved.
    rules.removeIf([&](const MailRule &rule) { return rule.id == ruleId; });
    setMailRules(std::move(rules));
    saveRules();
}

void MailStore::saveRules()
{
    RuleStore::save(m_mailRules);
}

} // namespace tavix
