/*
 * Checks the cluster layout of a MailStore, where each account gets a column with its inbox mail
 * and an unread count. Columns are built on reading and cached under a key; a change of read state
 * patches the cached columns, while new mail or another search query leads to a rebuild. Further
 * tests follow a message being expanded, which marks it read only after control returns to the
 * event loop, and the state that is reset on entering or leaving the layout. The fixture installs
 * a shared test clock, which must be in place before the store exists and until it is gone.
 */
#include "services/store/MailStore.h"

#include "MessageIds.h"

#include "core/store/DemoMailData.h"
#include "platform/Clock.h"
#include "platform/UserDefaults.h"

#include <gmock/gmock.h>

#include <QSignalSpy>
#include <QTest>

namespace mail_store_cluster_test {

using namespace tavix;
using tavix::test::idsOf;
using testing::ElementsAre;

namespace {

const Date now = Date::fromReferenceSeconds(800000000);
const QUuid ada = QUuid::fromString(QStringLiteral("6F1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D"));
const QUuid bob = QUuid::fromString(QStringLiteral("7A1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D"));

// `age` is in seconds before `now`, so a smaller number means newer mail.
MailMessage mail(const char *id, const QUuid &accountId, double age, const char *subject = "Hello")
{
    MailMessage m;
    m.id = QString::fromLatin1(id);
    m.accountId = accountId;
    m.folder = MailFolder::inbox;
    m.unread = true;
    m.fromEmail = QStringLiteral("sender@example.org");
    m.subject = QString::fromLatin1(subject);
    m.date = Date::fromReferenceSeconds(now.referenceSeconds() - age);
    return m;
}

// Runs the event loop while it waits, so work the store has deferred can happen. It gives up after
// 10 seconds.
bool waitFor(const std::function<bool()> &condition)
{
    return QTest::qWaitFor(condition, 10000);
}

class MailStoreCluster : public testing::Test {
protected:
    void SetUp() override
    {
        Clock::setShared(&clock);
        // The layout mode and the demo choice are kept in UserDefaults and would otherwise carry
        // over from one test to the next.
        for (const char *key : {"tavixmail.layoutMode", "tavixmail.demoOptIn"})
            UserDefaults::standard().remove(QString::fromLatin1(key));
        store = std::make_unique<MailStore>(nullptr, [] { return now; });
        // The order of the accounts is the order of the columns: index 0 is ada and index 1 is bob
        // in the tests below.
        store->setAccounts({MailAccount::make({.id = ada, .email = QStringLiteral("ada@example.org")}),
                            MailAccount::make({.id = bob, .email = QStringLiteral("bob@example.org")})});
        // The newest of ada's messages, but not in the inbox. It would head her column if columns
        // did not filter by folder.
        MailMessage sent = mail("a-sent", ada, 1);
        sent.folder = MailFolder::sent;
        store->setMessages({mail("a1", ada, 10, "Invoice 7"), mail("b1", bob, 20), mail("a2", ada, 5), sent});
    }
    void TearDown() override
    {
        // The store goes first, so that it never outlives the shared clock it was created under.
        store.reset();
        Clock::setShared(nullptr);
    }

    // Dereferences the lookup unchecked, so the id must be one the store holds.
    bool isUnread(const char *id) const { return store->message(QString::fromLatin1(id))->unread; }

    TestClock clock;
    std::unique_ptr<MailStore> store;
};

TEST_F(MailStoreCluster, ASecondReadWithoutAChangeReturnsTheCachedSnapshots)
{
    const QList<InboxClusterSnapshot> &first = store->inboxClusters();
    ASSERT_EQ(first.size(), 2);
    EXPECT_THAT(idsOf(first[0].messages), ElementsAre("a2", "a1"));
    EXPECT_THAT(idsOf(first[1].messages), ElementsAre("b1"));
    EXPECT_EQ(store->inboxClusterCacheKey(), store->inboxClusterKey());

    // Planting under the same key shows the second read builds nothing.
    QList<InboxClusterSnapshot> planted = first;
    planted[0].unreadCount = 99;
    store->storeInboxClusterCache(planted, store->inboxClusterKey());
    EXPECT_EQ(store->inboxClusters()[0].unreadCount, 99);
}

TEST_F(MailStoreCluster, AReadChangeIsPatchedInPlaceUnderTheSameKey)
{
    store->filteredMessages(); // the hook patches only beside a computed list
    store->inboxClusters();
    const QString key = store->inboxClusterCacheKey();
    const qint64 chrome = store->clusterChromeRevision();

    store->updateMessage(store->messagePosition(QStringLiteral("a1")), [](MailMessage &m) { m.unread = false; });

    EXPECT_EQ(store->inboxClusterKey(), key);
    // The key stays the same after a patch, so this revision is what shows that something visible
    // in the columns has changed.
    EXPECT_EQ(store->clusterChromeRevision(), chrome + 1);
    const QList<InboxClusterSnapshot> &columns = store->inboxClusters();
    EXPECT_THAT(idsOf(columns[0].messages), ElementsAre("a2", "a1"));
    EXPECT_FALSE(columns[0].messages[1].unread);
    // Ada's column started with two unread messages; marking a1 as read leaves a2.
    EXPECT_EQ(columns[0].unreadCount, 1);
    // The patch agrees with a build from scratch.
    store->storeInboxClusterCache({}, QString());
    EXPECT_EQ(store->inboxClusters(), columns);
}

TEST_F(MailStoreCluster, NewMailMovesTheEpochAndTheNextReadRebuilds)
{
    store->inboxClusters();
    const qint64 epoch = store->inboxClusterEpoch();
    QList<MailMessage> more = store->messages();
    more.prepend(mail("b-new", bob, 0));
    store->setMessages(more);
    // Compared with "greater than" because only movement matters; by how much the epoch rises is
    // not part of the rule.
    EXPECT_GT(store->inboxClusterEpoch(), epoch);
    EXPECT_THAT(idsOf(store->inboxClusters()[1].messages), ElementsAre("b-new", "b1"));
}

TEST_F(MailStoreCluster, TheSearchQueryNarrowsEveryColumn)
{
    store->setSearchQuery(QStringLiteral("invoice"));
    const QList<InboxClusterSnapshot> &columns = store->inboxClusters();
    // "invoice" finds "Invoice 7", so case is ignored. The unread count follows the filtered list:
    // 1, although a2 is unread too. Bob's column stays, empty, so the columns do not shift while
    // searching.
    EXPECT_THAT(idsOf(columns[0].messages), ElementsAre("a1"));
    EXPECT_EQ(columns[0].unreadCount, 1);
    EXPECT_TRUE(columns[1].messages.isEmpty());
    EXPECT_EQ(columns[1].unreadCount, 0);

    // Only spaces: a new key, every message kept.
    store->setSearchQuery(QStringLiteral("  "));
    EXPECT_THAT(idsOf(store->inboxClusters()[0].messages), ElementsAre("a2", "a1"));
    EXPECT_EQ(store->inboxClusterCacheKey(), store->inboxClusterKey());
}

TEST_F(MailStoreCluster, DemoModeShowsTheDemoAccounts)
{
    // The fixture's accounts and mail are removed first, so that only the demo accounts can supply
    // columns.
    store->setAccounts({});
    store->setMessages({});
    store->enableDemoMode();
    QList<QUuid> shown;
    for (const InboxClusterSnapshot &column : store->inboxClusters())
        shown.append(column.id());
    QList<QUuid> demo;
    for (const MailAccount &account : DemoMailData::accounts())
        demo.append(account.id);
    EXPECT_EQ(shown, demo);
}

TEST_F(MailStoreCluster, ExpandingMarksReadOneTurnLaterUnlessCollapsedFirst)
{
    store->toggleClusterMessage(QStringLiteral("a1"));
    EXPECT_EQ(store->clusterExpandedMessageId(), QStringLiteral("a1"));
    EXPECT_EQ(store->selectedMessageId(), QStringLiteral("a1"));
    // Collapsing within the same turn cancels the pending mark, so a1 is still unread at the end
    // of the test.
    store->toggleClusterMessage(QStringLiteral("a1"));
    EXPECT_FALSE(store->clusterExpandedMessageId().has_value());
    EXPECT_FALSE(store->selectedMessageId().has_value());

    store->openClusterMessage(QStringLiteral("a2"));
    // Opening b1 before the event loop runs replaces a2, whose mark is dropped. Only the message
    // still open at the next turn becomes read.
    store->openClusterMessage(QStringLiteral("b1"));
    EXPECT_TRUE(waitFor([this] { return !isUnread("b1"); }));
    // A little more event loop time, so that a stray mark on a1 or a2 would show up before the
    // checks that they stayed unread.
    QTest::qWait(20);
    EXPECT_TRUE(isUnread("a1"));
    EXPECT_TRUE(isUnread("a2"));
    EXPECT_FALSE(store->autoArchiveCandidateId().has_value());
}

TEST_F(MailStoreCluster, EnteringAndLeavingTheLayout)
{
    // Every value here differs from what entering the layout should leave behind, except the
    // special view, which must survive.
    store->setSelectedAccountId(ada);
    store->setSelectedFolder(MailFolder::sent);
    store->setSpecialView(TavixSpecialView::allMail);
    store->setSelectedMessageId(QStringLiteral("a1"));
    store->setMultiSelectedIds({QStringLiteral("a1")});
    store->setClusterSidebarOpen(false);

    store->enterClusterView();
    EXPECT_EQ(store->layoutMode(), AppLayoutMode::cluster);
    EXPECT_FALSE(store->selectedAccountId().has_value());
    EXPECT_EQ(store->selectedFolder(), MailFolder::inbox);
    EXPECT_FALSE(store->selectedMessageId().has_value());
    EXPECT_TRUE(store->multiSelectedIds().isEmpty());
    EXPECT_EQ(store->specialView(), TavixSpecialView::allMail);
    EXPECT_TRUE(store->clusterSidebarOpen());

    // Re-entering keeps the sidebar as the user set it.
    store->setClusterSidebarOpen(false);
    // The layout is already cluster, so this must not run the entry steps again, which would open
    // the sidebar.
    store->chooseLayoutMode(AppLayoutMode::cluster);
    EXPECT_FALSE(store->clusterSidebarOpen());

    store->setClusterSidebarOpen(true);
    store->openClusterMessage(QStringLiteral("a2"));
    // Leaving undoes what belongs to the layout: the expanded message is collapsed and the sidebar
    // closed. The next toggle is a true entry and opens it again.
    store->toggleLayoutMode();
    EXPECT_EQ(store->layoutMode(), AppLayoutMode::standard);
    EXPECT_FALSE(store->clusterExpandedMessageId().has_value());
    EXPECT_FALSE(store->clusterSidebarOpen());

    store->toggleLayoutMode();
    EXPECT_EQ(store->layoutMode(), AppLayoutMode::cluster);
    EXPECT_TRUE(store->clusterSidebarOpen());
}

} // namespace

} // namespace mail_store_cluster_test
