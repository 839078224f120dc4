// Mail that changes by itself, at the sizes of a large mailbox.
//
// Follow-up reconciliation of 200 reminders against 50,000 cached messages, with the conversation
// index already warm as the store keeps it: goal under 16 ms, so the one-minute loop never costs a
// frame. A rules pass of 20 rules over 5,000 inbox messages no rule has examined: one change of
// the message array, goal under 50 ms.

#include "RealisticMailbox.h"

#include "core/model/MailAccount.h"
#include "core/store/RuleStore.h"
#include "services/actions/ActionEngine.h"
#include "services/features/FeatureEngine.h"
#include "services/store/MailStore.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

using namespace tavix;

namespace {

void BM_ReconcileFollowUps(benchmark::State &state)
{
    MailStore store(nullptr);
    QList<MailMessage> messages = bench::realisticMailbox(10, 5000, 200);
    store.setAccounts(bench::accountsOf(messages));
    store.setMessages(messages);
    // Reminders spread over the whole list, each set just after its message arrived, so most of
    // the mail is newer than some reminder; a fifth are sent nudges waiting for an answer.
    QList<FollowUpItem> items;
    for (int i = 0; i < 200; ++i) {
        const MailMessage &message = messages[i * 250];
        FollowUpItem item;
        item.id = QUuid::createUuid();
        item.messageId = message.id;
        item.accountId = message.accountId;
        item.subject = message.subject;
        item.createdAt = message.date.addingSeconds(1);
        item.dueDate = message.date.addingSeconds(86400);
        if (i % 5 == 0) {
            item.isSentNudge = true;
            item.recipients = QStringList{QStringLiteral("nobody%1@example.net").arg(i)};
        }
        items.append(item);
    }
    store.setFollowUps(items);
    (void)store.ensureThreadIndex();
    for (auto _ : state) {
        store.featureEngine().reconcileFollowUps();
        benchmark::DoNotOptimize(store.followUps().size());
    }
    if (store.followUps().size() != items.size())
        state.SkipWithError("the reconciliation dropped reminders it should have kept");
}
BENCHMARK(BM_ReconcileFollowUps)->Unit(benchmark::kMillisecond);

void BM_RulesPassOverNewInbox(benchmark::State &state)
{
    MailStore store(nullptr);
    // Ten accounts of 500, so the cache trim after the pass removes nothing.
    const QList<MailMessage> messages = bench::realisticMailbox(10, 500, 200);
    store.setAccounts(bench::accountsOf(messages));
    QList<MailRule> rules;
    for (int i = 0; i < 20; ++i) {
        MailRule rule{.id = QUuid::createUuid(), .name = QStringLiteral("Rule"),
                      .field = i % 2 == 0 ? RuleField::sender : RuleField::subject, .op = RuleOp::contains,
                      .value = i % 2 == 0 ? QStringLiteral("sender%1@").arg(i) : QStringLiteral("invoice")};
        rule.markRead = i % 3 == 0;
        rule.star = i % 3 == 1;
        rule.archive = i % 7 == 6;
        rules.append(rule);
    }
    store.setMailRules(rules);
    qsizetype changes = 0;
    QObject::connect(&store, &MailStore::messagesChanged, [&changes] { ++changes; });
    for (auto _ : state) {
        state.PauseTiming();
        RuleStore::saveProcessed({});
        store.setMessages(messages);
        store.actionEngine().setPendingMutations({});
        QCoreApplication::processEvents();
        changes = 0;
        state.ResumeTiming();
        store.featureEngine().applyRules();
    }
    if (changes != 1)
        state.SkipWithError("a rules pass must be one change of the messages");
}
BENCHMARK(BM_RulesPassOverNewInbox)->Unit(benchmark::kMillisecond);

} // namespace
