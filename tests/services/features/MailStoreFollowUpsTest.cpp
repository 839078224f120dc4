// Follow-up reminders in the store: set, replaced, announced once per run by the loop that acts
// first, cleared by answers, kept while their mail may only be out of the cache.
#include "ActionStore.h"
#include "TaskOutcome.h"

#include "core/store/MessageCache.h"
#include "services/features/FeatureEngine.h"
#include "services/sync/SyncEngine.h"

#include <gmock/gmock.h>

#include <QSignalSpy>
#include <QTest>

namespace mail_store_follow_ups_test {

using namespace tavix;
using namespace tavix::test;
using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::IsEmpty;

namespace {

// Runs follow-up reminders through a store whose time the test holds still or moves by hand. Setup
// gives two inbox messages, the first with the Message-ID that later answers name. A reminder is
// added through the feature engine, then a clock step, a reconcile call or another entry point
// makes the pass that announces, binds or clears it. Replacing the messages alone settles nothing
// until such a pass runs. Results are read from the store's list, the saved list and the toasts.
class MailStoreFollowUps : public ActionStoreTest {
protected:
    void SetUp() override
    {
        ActionStoreTest::SetUp();
        store.setMessages({mail(1, MailFolder::inbox, [](MailMessage &m) {
                               m.internetMessageId = QStringLiteral("<one@example.org>");
                           }),
                           mail(2)});
    }

    // Every toast text shown from now on, in order.
    QStringList toastsFrom(const std::function<void()> &action)
    {
        QStringList texts;
        // The toast center holds one current toast, so reading it after the action would show just
        // the last; listening to the changes keeps the earlier ones too. A change to no toast adds
        // nothing.
        const QMetaObject::Connection connection =
            QObject::connect(&ToastCenter::shared(), &ToastCenter::currentChanged, [&texts] {
                if (const auto &toast = ToastCenter::shared().current())
                    texts.append(toast->message);
            });
        action();
        // The slot writes to a local list by reference, so it must not outlive this call.
        QObject::disconnect(connection);
        return texts;
    }

    MailMessage answerTo(qint64 uid, double secondsAfterNow)
    {
        // The In-Reply-To names message 1 of the setup, which makes this mail an answer. With 30
        // it is dated half a minute after a reminder created at the same clock time.
        return mail(uid, MailFolder::inbox, [&](MailMessage &m) {
            m.inReplyTo = QStringLiteral("<one@example.org>");
            m.date = now.addingSeconds(secondsAfterNow);
        });
    }
};

} // namespace

TEST_F(MailStoreFollowUps, ASecondReminderOnAMessageReplacesTheFirst)
{
    store.featureEngine().addFollowUp(store.messages().first(), now.addingSeconds(3600));
    const QUuid firstId = store.followUps().first().id;
    store.featureEngine().addFollowUp(store.messages().first(), SnoozePreset::tomorrow);

    ASSERT_EQ(store.followUps().size(), 1);
    const FollowUpItem item = store.followUps().first();
    EXPECT_NE(item.id, firstId);
    EXPECT_EQ(item.dueDate, date(SnoozePreset::tomorrow, now, store.userCalendar()));
    EXPECT_EQ(item.sender, QStringLiteral("Carol Jones"));
    EXPECT_EQ(item.threadMessageId, QStringLiteral("<one@example.org>"));
    EXPECT_FALSE(item.isSentNudge.has_value());
    EXPECT_EQ(FollowUpStore::load(), store.followUps());
    EXPECT_TRUE(toastText().startsWith(QStringLiteral("Follow-up set for ")));
    EXPECT_TRUE(store.featureEngine().hasFollowUp(actionId(1)));

    store.featureEngine().removeFollowUp(actionId(1));
    EXPECT_FALSE(store.featureEngine().hasFollowUp(actionId(1)));
    EXPECT_THAT(FollowUpStore::load(), IsEmpty());
}

TEST_F(MailStoreFollowUps, AReminderAlreadyDueIsAnnouncedAtOnceAndOncePerRun)
{
    // A due time one minute past needs no clock step: the confirmation and the announcement both
    // come out of the call itself, in that order.
    const QStringList shown =
        toastsFrom([&] { store.featureEngine().addFollowUp(store.messages().first(), now.addingSeconds(-60)); });
    EXPECT_THAT(shown, ElementsAre(QStringLiteral("Follow-up set for May 9, 2026, 2:12\u202FAM"),
                                   QStringLiteral("Follow up: Subject 1")));
    EXPECT_TRUE(toastsFrom([&] { advance(60s); }).isEmpty());
    // One sleeper means the loop still waits for its next pass and that adding the reminder left
    // no second loop beside it.
    EXPECT_EQ(clock.sleepers(), 1);

    // A restart forgets what was announced.
    MailStore restarted(nullptr, [this] { return now; });
    restarted.setMessages(store.messages());
    restarted.setFollowUps(FollowUpStore::load());
    EXPECT_THAT(toastsFrom([&] { restarted.featureEngine().startFollowUpWake(); }),
                ElementsAre(QStringLiteral("Follow up: Subject 1")));
}

TEST_F(MailStoreFollowUps, AReminderWithoutSubjectIsAnnouncedBySender)
{
    MailMessage untitled = mail(3, MailFolder::inbox, [](MailMessage &m) {
        m.subject.clear();
        m.fromName.clear();
    });
    store.setMessages({untitled});
    // Due exactly now already counts as due. The last toast is taken because the confirmation
    // comes first.
    EXPECT_THAT(toastsFrom([&] { store.featureEngine().addFollowUp(untitled, now); }).last(),
                QStringLiteral("Follow up: carol@example.org"));
}

TEST_F(MailStoreFollowUps, TheLoopClearsAReminderWhenAnAnswerArrives)
{
    // Two hours ahead, so the one-minute step below cannot make the reminder due and the one toast
    // must come from the answer.
    store.featureEngine().addFollowUp(store.messages().first(), now.addingSeconds(7200));
    store.setMessages({answerTo(5, 30), store.messages().at(0), store.messages().at(1)});
    EXPECT_EQ(store.followUps().size(), 1); // not before the next pass

    EXPECT_THAT(toastsFrom([&] { advance(60s); }), ElementsAre(QStringLiteral("Reply received — follow-up cleared")));
    EXPECT_THAT(store.followUps(), IsEmpty());
    EXPECT_THAT(FollowUpStore::load(), IsEmpty());
}

// Opening the follow-ups view and the end of a sync pass do not wait for the loop's next pass.
TEST_F(MailStoreFollowUps, TheViewAndASyncPassClearAnAnsweredReminderAtOnce)
{
    const QList<MailMessage> unanswered = store.messages();
    const std::pair<const char *, std::function<void()>> entries[] = {
        {"view", [&] { store.showFollowUps(); }},
        {"sync pass", [&] { store.syncEngine().finalizeSyncPass(); }},
    };
    for (const auto &[name, clear] : entries) {
        // Puts back the mail without the answer, which the round before left in the store and
        // which could clear the new reminder.
        store.setMessages(unanswered);
        store.featureEngine().addFollowUp(unanswered.first(), now.addingSeconds(7200));
        store.setMessages({answerTo(5, 30), unanswered.at(0), unanswered.at(1)});
        // Still there just before the entry point runs, so the clearing below is that call's
        // doing.
        ASSERT_EQ(store.followUps().size(), 1) << name;

        EXPECT_THAT(toastsFrom(clear), ElementsAre(QStringLiteral("Reply received — follow-up cleared"))) << name;
        EXPECT_THAT(store.followUps(), IsEmpty()) << name;
    }
}

TEST_F(MailStoreFollowUps, AReminderOnMailNoLongerCachedGoesOnlyWhenItCannotHaveBeenTrimmed)
{
    // An account at the cache's limit may have lost the message to the trim: the reminder stays,
    // through the loop's first pass and later ones.
    QList<MailMessage> full;
    // Fills the account exactly to its limit with uids from 100 up, so message 8 is absent while a
    // trim could explain it.
    for (qint64 uid = 100; uid < 100 + MessageCachePolicy::messagesPerAccount; ++uid)
        full.append(mail(uid));
    store.setMessages(full);
    store.featureEngine().addFollowUp(mail(8), now.addingSeconds(7200)); // the store never held it
    store.featureEngine().reconcileFollowUps();
    EXPECT_EQ(store.followUps().size(), 1);

    // One cached message is below the limit, so a trim cannot be why message 8 is missing: the
    // reminder goes, and without a toast.
    store.setMessages({mail(1)});
    EXPECT_TRUE(toastsFrom([&] { store.featureEngine().reconcileFollowUps(); }).isEmpty());
    EXPECT_THAT(store.followUps(), IsEmpty());
}

TEST_F(MailStoreFollowUps, AMessageWithAReminderSurvivesTheCacheTrim)
{
    QList<MailMessage> many;
    for (qint64 uid = 100; uid < 100 + MessageCachePolicy::messagesPerAccount; ++uid)
        many.append(mail(uid, MailFolder::inbox, [&](MailMessage &m) { m.date = now.addingSeconds(-double(uid)); }));
    // The others are as many seconds old as their uid, 100 seconds for uid 100; this one is a
    // million seconds old and so first in line for the trim.
    const MailMessage oldest = mail(9, MailFolder::inbox, [&](MailMessage &m) { m.date = now.addingSeconds(-1e6); });
    many.append(oldest);
    store.setMessages(many);
    store.featureEngine().addFollowUp(oldest, now.addingSeconds(7200));
    store.persistCachedMessages();
    EXPECT_GE(store.messagePosition(oldest.id), 0);
    // One message over the limit went in, so one had to go: the reminder's message took another's
    // place and was not kept on top of the limit.
    EXPECT_EQ(store.messages().size(), MessageCachePolicy::messagesPerAccount);
}

TEST_F(MailStoreFollowUps, ASentNudgeReplacesTheOneOfTheSameSendAndRestartsTheLoop)
{
    OutboxItem item;
    item.id = QUuid::createUuid();
    item.accountId = actionAccount;
    // The name and the capitals are there to be dropped: the nudge keeps the bare address in lower
    // case.
    item.to = QStringLiteral("Bob <Bob@Example.org>");
    item.subject = QStringLiteral("Budget");
    store.featureEngine().createSentNudge(item);
    ASSERT_EQ(store.followUps().size(), 1);
    // Three days when the setting is unset.
    EXPECT_EQ(store.followUps().first().dueDate, store.userCalendar().adding(Calendar::Unit::day, 3, now));
    EXPECT_THAT(store.followUps().first().recipients.value_or(QStringList()), ElementsAre(QStringLiteral("bob@example.org")));
    EXPECT_TRUE(QTest::qWaitFor([&] { return clock.sleepers() == 1; }, 5000));

    FeatureSettings::setAutoFollowUpDays(1);
    store.featureEngine().createSentNudge(item); // a retried send keeps its id
    ASSERT_EQ(store.followUps().size(), 1);
    // One day instead of three shows that the new item took the place of the old one, not that the
    // second call was ignored.
    EXPECT_EQ(store.followUps().first().dueDate, store.userCalendar().adding(Calendar::Unit::day, 1, now));
    EXPECT_EQ(FollowUpStore::load(), store.followUps());

    // The nudge is bound to its copy in Sent once a sync brings it.
    store.setMessages({mail(40, MailFolder::sent, [](MailMessage &m) {
        m.to = QStringLiteral("bob@example.org");
        m.subject = QStringLiteral("Budget");
    })});
    store.featureEngine().reconcileFollowUps();
    EXPECT_EQ(store.followUps().first().messageId, actionId(40, MailFolder::sent));

    item.to = QStringLiteral("noreply@example.org");
    // A fresh id, so the count would rise to two if this recipient got a nudge; a noreply address
    // gets none.
    item.id = QUuid::createUuid();
    store.featureEngine().createSentNudge(item);
    EXPECT_EQ(store.followUps().size(), 1);
}

TEST_F(MailStoreFollowUps, StartUpKeepsRemindersWhileTheMailCacheIsUnreadable)
{
    const QString cachePath = storePath(QStringLiteral("messages.json"));
    AccountStore::save(store.accounts());
    AccountStore::resetForTests(&secrets); // as a new process: read from the file
    writeFile(cachePath, "{ this is not what was saved");
    FollowUpItem item;
    item.id = QUuid::createUuid();
    item.messageId = actionId(1);
    item.accountId = actionAccount;
    item.createdAt = now;
    item.dueDate = now.addingSeconds(86400);
    FollowUpStore::save({item});

    MailStore restarted(nullptr, [this] { return now; });
    const auto outcome = start(restarted.bootstrap());
    ASSERT_TRUE(QTest::qWaitFor([&] { return outcome->done(); }, 20000));
    EXPECT_TRUE(restarted.cacheWritesSuspended());
    // The store has no mail for this account now, which in a normal pass would clear the reminder
    // because its message is gone. As the cache could not be read, that absence proves nothing,
    // and the list stays in memory and on disk.
    EXPECT_THAT(restarted.followUps(), ElementsAre(item));
    EXPECT_THAT(FollowUpStore::load(), ElementsAre(item));

    removeStoreFile(cachePath);
    removeStoreFile(storePath(QStringLiteral("accounts.json")));
}

} // namespace mail_store_follow_ups_test
