// Loading older mail without a mail server: the window's steps and texts, the accounts and
// folder it widens, and the account put back after its fetch failed. POP3 accounts hold nothing
// but an inbox, so their Sent folder loads without a network; fetches that reach a server run
// against the real Dovecot (integration tests).
#include "services/store/MailStore.h"
#include "services/sync/SyncEngine.h"

#include "FakeAccountSecrets.h"

#include "core/base/Calendar.h"
#include "core/mail/OlderMailWindow.h"
#include "core/model/MailClientError.h"
#include "core/store/AccountStore.h"
#include "platform/Clock.h"

#include <gmock/gmock.h>

#include <QTest>

namespace mail_store_older_mail_test {

using namespace tavix;
using testing::ElementsAre;

namespace {

// The store takes this instant as its current time through the function passed to its constructor,
// so the window's start does not depend on the day the tests run.
const Date now = Date::fromReferenceSeconds(800000000);
const QUuid ada = QUuid::fromString(QStringLiteral("6F1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D"));
const QUuid bo = QUuid::fromString(QStringLiteral("1A2B3C4D-5E6F-4A7B-8C9D-0E1F2A3B4C5E"));
const QString missingCredentials = MailClientError::missingStoredPassword().errorDescription();

// Port 1 is not meant to be reached: Sent on a POP3 account loads without a network, and the IMAP
// case stops at its missing password.
MailAccount account(const QUuid &id, const QString &name, MailIncomingProtocol protocol)
{
    return MailAccount::make({.id = id, .email = name.toLower() + QStringLiteral("@example.org"), .displayName = name,
                              .provider = MailProvider::custom, .imapHost = QStringLiteral("127.0.0.1"),
                              .imapPort = 1, .incomingProtocol = protocol});
}

class MailStoreOlderMail : public testing::Test {
protected:
    // Sent is selected because that is the folder a POP3 account can load here without a server.
    // No passwords are stored, which the IMAP case below relies on for its failure.
    void SetUp() override
    {
        Clock::setShared(&clock);
        AccountStore::resetForTests(&secrets);
        store.setAccounts({account(ada, QStringLiteral("Ada"), MailIncomingProtocol::pop3),
                           account(bo, QStringLiteral("Bo"), MailIncomingProtocol::pop3)});
        store.setSelectedFolder(MailFolder::sent);
    }
    void TearDown() override
    {
        Clock::setShared(nullptr);
        AccountStore::resetForTests();
    }

    // Starts a load; `done` turns true when it ends.
    void startLoad(bool &done)
    {
        // Store and flag are parameters and not captures, since the lambda object is gone once
        // this statement ends while the coroutine may still be suspended.
        [](MailStore &s, bool &flag) -> QCoro::Task<void> {
            co_await s.syncEngine().loadOlderMessages();
            flag = true;
        }(store, done);
    }
    // One load to its end; the status it showed while it ran.
    std::optional<QString> load()
    {
        bool done = false;
        startLoad(done);
        // Read before the event loop turns: the coroutine runs at once up to its first real wait,
        // so a load that started has already set its status. One that has nothing to do has
        // already returned and leaves none.
        const std::optional<QString> status = store.olderMailStatus();
        EXPECT_TRUE(QTest::qWaitFor([&] { return done; }, 5000));
        EXPECT_FALSE(store.isLoadingMore());
        EXPECT_EQ(store.olderMailStatus(), std::nullopt);
        return status;
    }
    // Gives 0 both for an account without an entry and for a folder without one. A test that must
    // tell a missing entry from a window of 0 has to look at olderMailDays() itself.
    qint64 days(const QUuid &id, MailFolder folder = MailFolder::sent) const
    {
        return store.olderMailDays().value(id).value(folder, 0);
    }

    // Members are destroyed in reverse order, so the store goes before the clock and the secrets
    // it works with.
    TestClock clock;
    test::FakeAccountSecrets secrets;
    MailStore store{nullptr, [] { return now; }};
};

} // namespace

TEST_F(MailStoreOlderMail, LoadsInARowWidenTheWindowStepByStepUpToTwoWeeks)
{
    EXPECT_TRUE(store.syncEngine().canLoadMore());
    EXPECT_EQ(store.syncEngine().olderMailButtonTitle(), QStringLiteral("Load older messages"));

    QStringList statuses, titles;
    QList<qint64> steps;
    // The window goes from nothing to 5 days, then grows by 2 until 13; another 2 would make 15,
    // so the last step stops at 14 and canLoadMore() turns false.
    while (store.syncEngine().canLoadMore()) {
        statuses.append(load().value_or(QString()));
        steps.append(days(ada));
        EXPECT_EQ(days(bo), days(ada));
        titles.append(store.syncEngine().olderMailButtonTitle());
        // Ends the loop if canLoadMore() stays true past the six expected steps.
        ASSERT_LE(steps.size(), 6);
    }

    EXPECT_THAT(steps, ElementsAre(5, 7, 9, 11, 13, 14));
    EXPECT_THAT(statuses, ElementsAre(QStringLiteral("Loading the last 5 days\u2026"),
                                      QStringLiteral("Loading 2 more days\u2026"), QStringLiteral("Loading 2 more days\u2026"),
                                      QStringLiteral("Loading 2 more days\u2026"), QStringLiteral("Loading 2 more days\u2026"),
                                      QStringLiteral("Loading back to two weeks\u2026")));
    // The title is read after a load and so announces the next one. At 5 to 11 days 2 more fit, at
    // 13 only the last day is left, and at 14 the neutral title is back.
    EXPECT_THAT(titles, ElementsAre(QStringLiteral("Load 2 more days"), QStringLiteral("Load 2 more days"),
                                    QStringLiteral("Load 2 more days"), QStringLiteral("Load 2 more days"),
                                    QStringLiteral("Load back to two weeks"), QStringLiteral("Load older messages")));
    EXPECT_EQ(load(), std::nullopt) << "a load past two weeks does nothing";
    EXPECT_EQ(days(ada), 14);
    // The window is kept per folder: loading Sent leaves no entry for another one.
    EXPECT_TRUE(store.olderMailDays().value(ada).keys() == QList<MailFolder>{MailFolder::sent});
}

TEST_F(MailStoreOlderMail, TheFirstWindowStartsAtMidnightFourDaysBack)
{
    load();
    const QMap<MailFolder, Date> since = store.syncEngine().historySinceDates(ada);

    ASSERT_TRUE(since.contains(MailFolder::sent));
    // The five days include today, which puts the start at midnight four days back.
    EXPECT_EQ(since.value(MailFolder::sent), OlderMailWindow::startDate(5, now, Calendar::current()));
}

TEST_F(MailStoreOlderMail, OneSelectedAccountGrowsAloneAndAllAccountsThenMoveOnFromTheNarrowest)
{
    // With Bo selected, two loads take him from 0 to 5 to 7, and Ada keeps 0.
    store.setSelectedAccountId(bo);
    load();
    load();
    EXPECT_EQ(days(bo), 7);
    EXPECT_EQ(days(ada), 0);

    store.setSelectedAccountId(std::nullopt);
    // The title follows the narrowest account in view. Ada has no window yet, so it offers a first
    // load although Bo already stands at 7.
    EXPECT_EQ(store.syncEngine().olderMailButtonTitle(), QStringLiteral("Load older messages"));
    EXPECT_EQ(load(), QStringLiteral("Loading the last 5 days\u2026"));
    EXPECT_EQ(days(ada), 5);
    EXPECT_EQ(days(bo), 5) << "every account in view gets the step, also one that was ahead";
}

TEST_F(MailStoreOlderMail, AFailedAccountGoesBackToItsWindowWhileTheOthersMoveOnAndTheBannerSaysWhy)
{
    // Ada signs in to IMAP without a stored password: one try, then its failure.
    store.setAccounts({account(ada, QStringLiteral("Ada"), MailIncomingProtocol::imap),
                       account(bo, QStringLiteral("Bo"), MailIncomingProtocol::pop3)});
    load();
    EXPECT_EQ(days(bo), 5);
    // days() would give 0 here either way, so the entry itself is looked up.
    EXPECT_FALSE(store.olderMailDays().contains(ada)) << "a first window that failed leaves no entry";
    ASSERT_TRUE(store.errorMessage().has_value());
    // Only the end is compared, because the banner may begin with a sentence that is not this
    // test's concern.
    EXPECT_TRUE(store.errorMessage()->endsWith(QStringLiteral("Ada: ") + missingCredentials))
        << store.errorMessage()->toStdString();

    // Bo alone goes from 5 to 7, so the two accounts stand apart again before both are loaded.
    store.setSelectedAccountId(bo);
    load();
    store.setSelectedAccountId(std::nullopt);
    // From the narrowest window (none), both try 5 days: Bo, ahead at 7, comes down to 5.
    load();
    EXPECT_EQ(days(bo), 5);
    EXPECT_EQ(days(ada), 0);
}

TEST_F(MailStoreOlderMail, ASecondLoadWhileOneRunsDoesNothing)
{
    bool first = false, second = false;
    startLoad(first);
    // Nothing lets the event loop turn between the two starts, so the first load is still running
    // when the second is asked for. Had the second counted too, the window would end at 7 and not
    // 5.
    startLoad(second);
    EXPECT_TRUE(second) << "the second call returns at once";
    ASSERT_TRUE(QTest::qWaitFor([&] { return first; }, 5000));
    EXPECT_EQ(days(ada), 5);
}

TEST_F(MailStoreOlderMail, DavivovPeopleAndDemoModeHaveNothingToLoad)
{
    for (const MailFolder folder : {MailFolder::mindful, MailFolder::people}) {
        store.setSelectedFolder(folder);
        EXPECT_FALSE(store.syncEngine().canLoadMore());
        EXPECT_EQ(store.syncEngine().olderMailButtonTitle(), QStringLiteral("Load older messages"));
        EXPECT_EQ(load(), std::nullopt);
    }
    EXPECT_TRUE(store.olderMailDays().isEmpty());

    // The accounts are emptied before demo mode takes over. The inbox is neither of the two
    // folders tried above, so the refusal that follows is not down to them.
    store.setAccounts({});
    store.enableDemoMode();
    store.setSelectedFolder(MailFolder::inbox);
    EXPECT_FALSE(store.syncEngine().canLoadMore());
    EXPECT_EQ(load(), std::nullopt);
}

} // namespace mail_store_older_mail_test
