// Mail rules and the muted-conversation sweep: both act on inbox mail by themselves and queue
// their server changes in the journal, without Undo.
#include "ActionStore.h"

#include "core/mail/MailThreadKey.h"
#include "core/store/MuteThreadStore.h"
#include "services/actions/ActionEngine.h"
#include "services/features/FeatureEngine.h"
#include "services/sync/SyncEngine.h"

#include <gmock/gmock.h>

#include <QSignalSpy>
#include <QThread>
#include <QThreadPool>

#include <algorithm>

namespace mail_store_rules_test {

using namespace tavix;
using namespace tavix::test;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::UnorderedElementsAre;

namespace {

using Seen = MailMutationKind::Seen;
using Flagged = MailMutationKind::Flagged;
using Move = MailMutationKind::Move;

// Exercises the passes that act on inbox mail by themselves: rules file, mark read, star or
// archive, and the mute sweep marks read and archives. A pass over few messages is done when the
// call returns; from a set number on, "Run now" goes to a worker, and the test must wait for its
// finished signal. Passes record the ids they examined, and a later ordinary pass leaves those out
// until "Run now" forgets them. Tests compare the messages, this record, the journal and the count
// of change signals.
const QUuid receipts = QUuid::fromString(QStringLiteral("ABCDEF01-2345-4678-89AB-CDEF01234567"));
// Left out of the categories the fixture sets up, so a rule that files here points at a bucket
// that does not exist.
const QUuid deletedBucket = QUuid::fromString(QStringLiteral("DEADBEEF-2345-4678-89AB-CDEF01234567"));

// Builds a rule on the sender that does nothing until the callback sets an action; left empty, it
// counts as inactive.
MailRule rule(const QString &value, const std::function<void(MailRule &)> &actions)
{
    MailRule r{.id = QUuid::createUuid(), .name = QStringLiteral("Rule"), .field = RuleField::sender,
               .op = RuleOp::contains, .value = value};
    actions(r);
    return r;
}

// Gives the rules three messages to tell apart: one from Carol, one from a shop address at another
// domain and one in Sent, which a pass must leave alone.
class MailStoreRules : public ActionStoreTest {
protected:
    void SetUp() override
    {
        ActionStoreTest::SetUp();
        store.setBucketCategories({BucketCategory::make(
            {.id = QUuid::createUuid(), .name = QStringLiteral("Money"),
             .subBuckets = QList<BucketSubItem>{{receipts, QStringLiteral("Receipts")}}})});
        store.setMessages({mail(1), mail(2, MailFolder::inbox, [](MailMessage &m) {
                               m.fromEmail = QStringLiteral("shop@example.com");
                           }),
                           mail(3, MailFolder::sent)});
    }

    QSet<QString> examined() const { return RuleStore::processedIds(); }
};

} // namespace

TEST_F(MailStoreRules, WithoutAnActiveRuleAPassReadsAndRecordsNothing)
{
    // A record from before the pass: had one run, the ids of messages 1 and 2 would join this one.
    RuleStore::saveProcessed({QStringLiteral("earlier")});
    // The first rule has an action but is switched off; the second is on but has no action.
    // Neither is reason enough to run.
    store.setMailRules({rule(QStringLiteral("carol"), [](MailRule &r) { r.markRead = true; r.enabled = false; }),
                        rule(QStringLiteral("carol"), [](MailRule &) {})});
    QSignalSpy changes(&store, &MailStore::messagesChanged);
    store.featureEngine().applyRules();
    EXPECT_EQ(changes.size(), 0);
    EXPECT_EQ(examined(), QSet<QString>{QStringLiteral("earlier")});
}

TEST_F(MailStoreRules, LaterRulesSeeEarlierEffectsSoNothingIsQueuedTwice)
{
    const auto readAndStar = [](MailRule &r) {
        r.markRead = true;
        r.star = true;
    };
    // Both rules match Carol's address. The second finds the message already read and starred by
    // the first, so it adds nothing: the journal has two entries, not four. The shop address is at
    // another domain and matches neither.
    store.setMailRules({rule(QStringLiteral("carol@"), readAndStar), rule(QStringLiteral("example.org"), readAndStar)});
    QSignalSpy changes(&store, &MailStore::messagesChanged);
    store.featureEngine().applyRules();

    EXPECT_EQ(changes.size(), 1);
    EXPECT_THAT(journalShape(store.actionEngine().pendingMutations()),
                UnorderedElementsAre(std::pair<QString, MailMutationKind>(actionId(1), Seen{true}),
                                     std::pair<QString, MailMutationKind>(actionId(1), Flagged{true})));
    EXPECT_FALSE(current(actionId(1)).unread);
    EXPECT_TRUE(current(actionId(1)).starred);
    EXPECT_TRUE(current(actionId(2)).unread); // matched no rule, still examined
    EXPECT_EQ(examined(), (QSet<QString>{actionId(1), actionId(2)})); // the Sent message is never examined
}

struct FilingCase {
    const char *description;
    QList<MailRule> rules;
    MailFolder folder;
    std::optional<QUuid> bucket;
    bool changed;
};

class MailStoreRuleFiling : public MailStoreRules, public testing::WithParamInterface<FilingCase> {};

TEST_P(MailStoreRuleFiling, FilesAndArchivesInTheFixedOrder)
{
    store.setMailRules(GetParam().rules);
    QSignalSpy changes(&store, &MailStore::messagesChanged);
    store.featureEngine().applyRules();
    const MailMessage after = current(actionId(1));
    EXPECT_EQ(after.folder, GetParam().folder);
    EXPECT_EQ(after.bucketSubId, GetParam().bucket);
    EXPECT_EQ(changes.size(), GetParam().changed ? 1 : 0);
    const qsizetype moves = std::count_if(store.actionEngine().pendingMutations().cbegin(), store.actionEngine().pendingMutations().cend(),
                                          [](const MailMutation &m) { return m.kind == MailMutationKind(Move{MailFolder::archive}); });
    // A message that ends in the archive needs a queued move, and one that stays must have none.
    EXPECT_EQ(moves > 0, GetParam().folder == MailFolder::archive);
    EXPECT_TRUE(examined().contains(actionId(1)));
}

// Within one rule the bucket is set first and archiving then clears it, so the second case ends
// without one. Across two rules the list's order counts: the first archives, the next still runs
// on the archived message and files it, so the third case ends with both. The bucket that does not
// exist changes nothing, so no signal is due.
INSTANTIATE_TEST_SUITE_P(
    Filing, MailStoreRuleFiling,
    testing::Values(
        FilingCase{"bucket", {rule(QStringLiteral("carol"), [](MailRule &r) { r.bucketSubId = receipts; })},
                   MailFolder::inbox, receipts, true},
        FilingCase{"bucketAndArchiveInOneRule",
                   {rule(QStringLiteral("carol"), [](MailRule &r) { r.bucketSubId = receipts; r.archive = true; })},
                   MailFolder::archive, std::nullopt, true},
        FilingCase{"archiveThenBucket",
                   {rule(QStringLiteral("carol"), [](MailRule &r) { r.archive = true; }),
                    rule(QStringLiteral("carol"), [](MailRule &r) { r.bucketSubId = receipts; })},
                   MailFolder::archive, receipts, true},
        FilingCase{"deletedBucket", {rule(QStringLiteral("carol"), [](MailRule &r) { r.bucketSubId = deletedBucket; })},
                   MailFolder::inbox, std::nullopt, false}),
    [](const testing::TestParamInfo<FilingCase> &info) { return std::string(info.param.description); });

TEST_F(MailStoreRules, ExaminedMailWaitsForRunNow)
{
    // Matches neither message, but being active it makes the pass record both as examined.
    store.setMailRules({rule(QStringLiteral("nobody"), [](MailRule &r) { r.star = true; })});
    store.featureEngine().applyRules();
    // Adding a rule saves it but does not go back over examined mail, so message 2 stays unstarred
    // through the next pass.
    store.featureEngine().addRule(rule(QStringLiteral("shop"), [](MailRule &r) { r.star = true; }));
    EXPECT_EQ(RuleStore::load(), store.mailRules());
    store.featureEngine().applyRules();
    EXPECT_FALSE(current(actionId(2)).starred);

    // Forgets the record and passes over the whole inbox. Two messages are few enough to be done
    // before the call returns.
    store.featureEngine().runRulesNow();
    EXPECT_TRUE(current(actionId(2)).starred);
    EXPECT_EQ(toastText(), QStringLiteral("Rules applied"));

    store.featureEngine().removeRule(store.mailRules().first().id);
    EXPECT_EQ(RuleStore::load().size(), 1);
}

namespace {
// Enough newsletters in the inbox that "Run now" makes its pass on a worker.
void addNewsletters(MailStore &store, const std::function<MailMessage(qint64)> &make)
{
    QList<MailMessage> messages = store.messages();
    for (qint64 uid = 10; uid < 10 + FeatureEngine::rulesWorkerFrom; ++uid)
        messages.append(make(uid));
    store.setMessages(messages);
}

// Compares the kind with its value, so Seen true does not count a Seen false. Two would mean the
// same change was queued twice.
qsizetype journaled(const MailStore &store, const QString &id, const MailMutationKind &kind)
{
    const QList<MailMutation> &journal = store.actionEngine().pendingMutations();
    return std::count_if(journal.cbegin(), journal.cend(),
                         [&](const MailMutation &m) { return m.messageId == id && m.kind == kind; });
}

} // namespace

TEST_F(MailStoreRules, AStarAndAMoveMadeWhileRunNowPassesOnAWorkerSurviveIt)
{
    addNewsletters(store, [this](qint64 uid) {
        return mail(uid, MailFolder::inbox, [](MailMessage &m) { m.fromEmail = QStringLiteral("news@example.com"); });
    });
    const auto read = [](MailRule &r) { r.markRead = true; };
    store.setMailRules({rule(QStringLiteral("carol@"), read), rule(QStringLiteral("news@"), read),
                        rule(QStringLiteral("shop@"), [](MailRule &r) { r.archive = true; })});
    int plannings = 0;
    store.featureEngine().setRulesPlanningHook([&] {
        // The hook runs again when the pass is planned anew, and the user must act at the first
        // planning alone: a second toggle would take the star off.
        if (++plannings > 1)
            return;
        // Given time to copy the lent messages, the worker is matching its copy when the user acts.
        QThread::msleep(300);
        // One action hits a message that a rule also changes, the other a message that leaves the
        // inbox before its rule is applied.
        store.actionEngine().toggleStar(actionId(1));
        store.actionEngine().archiveMessage(actionId(10));
    });
    QSignalSpy finished(&store.featureEngine(), &FeatureEngine::rulesRunFinished);
    store.featureEngine().runRulesNow();
    // Still pending after the call returns: the pass went to the worker.
    EXPECT_TRUE(store.featureEngine().rulesRunPending());
    ASSERT_TRUE(finished.wait(20000));
    // The hook holds a reference to the local counter, so it is taken out before the test ends.
    store.featureEngine().setRulesPlanningHook({});

    EXPECT_GE(plannings, 2) << "the pass is made on a worker, and again after the change";
    EXPECT_FALSE(store.featureEngine().rulesRunPending());
    EXPECT_EQ(toastText(), QStringLiteral("Rules applied"));
    EXPECT_TRUE(current(actionId(1)).starred);
    EXPECT_FALSE(current(actionId(1)).unread);
    // Archived before the pass saw it, the newsletter is left as the user left it.
    EXPECT_EQ(current(actionId(10)).folder, MailFolder::archive);
    EXPECT_TRUE(current(actionId(10)).unread);
    // The one move is the user's own; the pass adds neither a move nor a read mark.
    EXPECT_EQ(journaled(store, actionId(10), Move{MailFolder::archive}), 1);
    EXPECT_EQ(journaled(store, actionId(10), Seen{true}), 0);
    EXPECT_FALSE(current(actionId(11)).unread);
    EXPECT_EQ(journaled(store, actionId(11), Seen{true}), 1);
    EXPECT_EQ(current(actionId(2)).folder, MailFolder::archive);
    EXPECT_EQ(journaled(store, actionId(1), Flagged{true}), 1);
    EXPECT_EQ(journaled(store, actionId(1), Seen{true}), 1);
}

TEST_F(MailStoreRules, TwoRunNowPressesAtOnceApplyOnce)
{
    addNewsletters(store, [this](qint64 uid) {
        return mail(uid, MailFolder::inbox, [](MailMessage &m) { m.fromEmail = QStringLiteral("news@example.com"); });
    });
    store.setMailRules({rule(QStringLiteral("news@"), [](MailRule &r) { r.markRead = true; r.star = true; })});
    int plannings = 0;
    store.featureEngine().setRulesPlanningHook([&] { ++plannings; });
    QSignalSpy finished(&store.featureEngine(), &FeatureEngine::rulesRunFinished);
    QSignalSpy changes(&store, &MailStore::messagesChanged);
    store.featureEngine().runRulesNow();
    // Pressed again while the first pass is still out. This press supersedes it, so both are
    // planned but one reports and applies.
    store.featureEngine().runRulesNow();
    ASSERT_TRUE(finished.wait(20000));
    // Both passes have come back, the superseded one included.
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    store.featureEngine().setRulesPlanningHook({});

    EXPECT_EQ(plannings, 2);
    EXPECT_EQ(finished.size(), 1);
    EXPECT_FALSE(store.featureEngine().rulesRunPending());
    EXPECT_EQ(toastText(), QStringLiteral("Rules applied"));
    // The pass's change and the trim of the cache it leaves.
    EXPECT_LE(changes.size(), 2);
    const QList<MailMutation> &journal = store.actionEngine().pendingMutations();
    // One read mark and one star for each newsletter; the two older inbox messages match no rule.
    // A plan applied twice would give more.
    EXPECT_EQ(journal.size(), 2 * FeatureEngine::rulesWorkerFrom);
    for (const qint64 uid : {qint64(10), qint64(11), qint64(10 + FeatureEngine::rulesWorkerFrom - 1)}) {
        EXPECT_EQ(journaled(store, actionId(uid), Seen{true}), 1) << uid;
        EXPECT_EQ(journaled(store, actionId(uid), Flagged{true}), 1) << uid;
    }
    EXPECT_TRUE(current(actionId(11)).starred);
}

TEST_F(MailStoreRules, AStoreClosedWhileRunNowPassesOnAWorkerIsLeftAlone)
{
    auto closing = std::make_unique<MailStore>(nullptr);
    closing->setAccounts(store.accounts());
    addNewsletters(*closing, [this](qint64 uid) {
        return mail(uid, MailFolder::inbox, [](MailMessage &m) { m.fromEmail = QStringLiteral("news@example.com"); });
    });
    closing->setMailRules({rule(QStringLiteral("news@"), [](MailRule &r) { r.markRead = true; })});
    closing->featureEngine().runRulesNow();
    ASSERT_TRUE(closing->featureEngine().rulesRunPending());
    // Destroys the store while the pass is out. Waiting for the pool and processing events then
    // lets the worker finish and hand over what it queued, so a late result would show its effect
    // before the checks.
    closing.reset();
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    // The press forgot what was examined; the pass that came back too late recorded nothing.
    EXPECT_TRUE(examined().isEmpty());
    EXPECT_TRUE(toastText().isEmpty());
}

// A sync pass hands its mail to the rules and the muted threads before any of it is announced.
TEST_F(MailStoreRules, ASyncPassRunsTheRulesAndTheMutedThreads)
{
    // The rule and the mute concern different messages, so their effects can be told apart:
    // message 2 is starred and stays, message 1 is read and archived.
    store.setMailRules({rule(QStringLiteral("shop"), [](MailRule &r) { r.star = true; })});
    store.setMutedThreads({MailThreadKey::conversationKey(current(actionId(1)))});
    store.syncEngine().finalizeSyncPass();
    EXPECT_TRUE(current(actionId(2)).starred);
    EXPECT_EQ(current(actionId(2)).folder, MailFolder::inbox);
    EXPECT_EQ(current(actionId(1)).folder, MailFolder::archive);
    EXPECT_FALSE(current(actionId(1)).unread);
}

TEST_F(MailStoreRules, MutingMarksReadAndArchivesTheInboxMessagesOfTheConversation)
{
    // Subject and In-Reply-To are the same throughout and make one conversation; just the unread
    // state and the bucket vary.
    const auto inThread = [](bool unread, std::optional<QUuid> bucket = std::nullopt) {
        return [unread, bucket](MailMessage &m) {
            m.subject = QStringLiteral("Re: Party");
            m.inReplyTo = QStringLiteral("<party@example.org>");
            m.unread = unread;
            m.bucketSubId = bucket;
        };
    };
    // Two unread messages, one of them in a bucket, a read one, a copy in Sent and a message
    // outside the conversation.
    store.setMessages({mail(1, MailFolder::inbox, inThread(true)), mail(2, MailFolder::inbox, inThread(true, receipts)),
                       mail(3, MailFolder::inbox, inThread(false)), mail(4, MailFolder::sent, inThread(true)),
                       mail(5)});
    QSignalSpy changes(&store, &MailStore::messagesChanged);
    store.featureEngine().toggleMuteThread(store.messages().first());

    EXPECT_EQ(changes.size(), 1);
    // Message 3 was read before, so it has a move but no read mark: five entries for three
    // messages, the read mark ahead of the move.
    EXPECT_THAT(journalShape(store.actionEngine().pendingMutations()),
                ElementsAre(std::pair<QString, MailMutationKind>(actionId(1), Seen{true}),
                            std::pair<QString, MailMutationKind>(actionId(1), Move{MailFolder::archive}),
                            std::pair<QString, MailMutationKind>(actionId(2), Seen{true}),
                            std::pair<QString, MailMutationKind>(actionId(2), Move{MailFolder::archive}),
                            std::pair<QString, MailMutationKind>(actionId(3), Move{MailFolder::archive})));
    for (const qint64 uid : {1, 2, 3}) {
        EXPECT_EQ(current(actionId(uid)).folder, MailFolder::archive);
        EXPECT_FALSE(current(actionId(uid)).unread);
        EXPECT_FALSE(current(actionId(uid)).bucketSubId.has_value());
    }
    EXPECT_TRUE(current(actionId(4, MailFolder::sent)).unread); // only the inbox is swept
    EXPECT_EQ(toastText(), QStringLiteral("Thread muted — future replies skip the inbox"));
    EXPECT_EQ(MuteThreadStore::all(), store.mutedThreads());
    EXPECT_TRUE(store.featureEngine().isThreadMuted(store.messages().first()));

    // A later reply leaves the inbox at the sweep after its sync.
    QList<MailMessage> next = store.messages();
    next.prepend(mail(6, MailFolder::inbox, inThread(true)));
    store.setMessages(next);
    store.featureEngine().applyMutedThreads();
    EXPECT_EQ(current(actionId(6)).folder, MailFolder::archive);

    // Unmuting moves nothing back, and later replies stay.
    store.featureEngine().toggleMuteThread(store.messages().first());
    EXPECT_EQ(toastText(), QStringLiteral("Thread unmuted"));
    EXPECT_THAT(store.mutedThreads(), IsEmpty());
    next = store.messages();
    next.prepend(mail(7, MailFolder::inbox, inThread(true)));
    store.setMessages(next);
    store.featureEngine().applyMutedThreads();
    // The same kind of reply as message 6, but with the mute gone the sweep passes it by.
    EXPECT_EQ(current(actionId(7)).folder, MailFolder::inbox);
    EXPECT_EQ(current(actionId(1)).folder, MailFolder::archive);
}

} // namespace mail_store_rules_test
