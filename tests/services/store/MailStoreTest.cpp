/*
 * Checks how a mail store reacts to writes: which ones are announced, saved, clamped or ignored,
 * and which derived data each one refreshes. The first group builds a store inside the test body,
 * after clearing shared preferences. The second starts from four messages whose background search
 * corpus and thread index have landed, then edits messages and compares revision counters before
 * and after. The central distinction is between a list that is patched in place and one left under
 * an outdated key for recomputation. The last tests compare updated counts with a fresh tally and
 * try the id index alone.
 */
#include "services/mailviews/MessageIdIndex.h"
#include "services/store/MailStore.h"

#include "MessageIds.h"

#include "core/store/SettingsStore.h"
#include "platform/DockBadgeController.h"
#include "platform/UserDefaults.h"

#include <gmock/gmock.h>

#include <QSignalSpy>
#include <QTest>

namespace mail_store_test {

using namespace tavix;
using testing::ElementsAre;

using tavix::test::idsOf;

namespace {

const Date now = Date::fromReferenceSeconds(800000000);
const QUuid adaAccount = QUuid::fromString(QStringLiteral("6F1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D"));

// The lambda needs no capture because `now` has namespace scope. Freezing the time keeps a snooze
// set an hour ahead in the future however slowly the test runs.
MailStore::TimeSource fixedClock()
{
    return [] { return now; };
}

// `age` is in seconds before `now`, so a larger age gives an older message. The messages share one
// sender address, which lets a single VIP entry match them, and the body text is derived from the
// id so that tests can predict it.
MailMessage message(const QString &id, MailFolder folder = MailFolder::inbox, bool unread = true, double age = 0)
{
    MailMessage m;
    m.id = id;
    m.accountId = adaAccount;
    m.folder = folder;
    m.unread = unread;
    m.fromName = QStringLiteral("Ada");
    m.fromEmail = QStringLiteral("ada@example.org");
    m.subject = QStringLiteral("Subject of ") + id;
    m.preview = QStringLiteral("Preview");
    m.bodyText = QStringLiteral("The body of ") + id;
    m.date = Date::fromReferenceSeconds(now.referenceSeconds() - age);
    return m;
}

// Keeps the event loop running until the condition holds, so background results can be delivered,
// and returns as soon as it does. After ten seconds it gives up and returns false, so callers
// assert on the result.
bool waitFor(const std::function<bool()> &condition)
{
    return QTest::qWaitFor(condition, 10000);
}

// --- Fields, construction and side effects ------------------------------------------------------

class MailStoreFields : public testing::Test {
protected:
    // The standard defaults are shared between tests, so a value saved by one could reach a store
    // built by the next. Tests here construct their store in the body, after this removal.
    void SetUp() override
    {
        for (const char *key : {"tavixmail.autoSyncMinutes", "tavixmail.layoutMode", "tavixmail.showDockBadge",
                                "tavixmail.vipSenders"})
            UserDefaults::standard().remove(QString::fromLatin1(key));
    }
};

TEST_F(MailStoreFields, AFreshStoreStartsEmptyAndNeedsOnboarding)
{
    MailStore store(nullptr, fixedClock());
    EXPECT_EQ(store.selectedFolder(), MailFolder::inbox);
    EXPECT_FALSE(store.specialView().has_value());
    EXPECT_TRUE(store.clusterSidebarOpen());
    EXPECT_EQ(store.fetchLimitPerFolder(), 40);
    EXPECT_TRUE(store.searchQuery().isEmpty());
    EXPECT_TRUE(store.needsOnboarding());
    EXPECT_FALSE(store.showsClusterInbox());
    EXPECT_EQ(store.composeDraft().kind, ComposeKind::newMessage);
    // The blank draft has a non-null account id even though no account has been added yet.
    EXPECT_FALSE(store.composeDraft().accountId.isNull());
    store.setAccounts({MailAccount::make({.id = adaAccount, .email = QStringLiteral("ada@example.org")})});
    EXPECT_FALSE(store.needsOnboarding());
}

// One row of the table: `store` puts a raw value in the defaults, and `field` is what the getter
// must return once a store has been built on it.
struct StoredMinutes {
    const char *name;
    std::function<void(UserDefaults &)> store;
    qint64 field;
};

class AutoSyncMinutesAtStart : public testing::TestWithParam<StoredMinutes> {};

TEST_P(AutoSyncMinutesAtStart, IsReadAndClamped)
{
    UserDefaults::standard().remove(QStringLiteral("tavixmail.autoSyncMinutes"));
    GetParam().store(UserDefaults::standard());
    // The store has to be built after the value is written, since it is the value picked up at
    // construction that is under test.
    MailStore store(nullptr, fixedClock());
    EXPECT_EQ(store.autoSyncMinutes(), GetParam().field);
}

// The accepted range is 1 to 60: a stored 0 is raised to 1 and a stored 90 lowered to 60. An
// absent value and the text case both give the default of 5, so a stored zero must stay
// distinguishable from no value.
INSTANTIATE_TEST_SUITE_P(
    Table, AutoSyncMinutesAtStart,
    testing::Values(StoredMinutes{"absent", [](UserDefaults &) {}, 5},
                    StoredMinutes{"zero", [](UserDefaults &d) { d.set(QStringLiteral("tavixmail.autoSyncMinutes"), qint64(0)); }, 1},
                    StoredMinutes{"ninety", [](UserDefaults &d) { d.set(QStringLiteral("tavixmail.autoSyncMinutes"), qint64(90)); }, 60},
                    StoredMinutes{"text", [](UserDefaults &d) { d.set(QStringLiteral("tavixmail.autoSyncMinutes"), "soon"); }, 5}),
    [](const testing::TestParamInfo<StoredMinutes> &info) { return std::string(info.param.name); });

// The live field and the saved value can differ: after writing 0 the getter returns 0 while the
// defaults hold 1. A store built later from that saved value would start at 1.
TEST_F(MailStoreFields, AutoSyncMinutesKeepsWhatWasWrittenAndSavesItClamped)
{
    MailStore store(nullptr, fixedClock());
    store.setAutoSyncMinutes(0);
    EXPECT_EQ(store.autoSyncMinutes(), 0);
    EXPECT_EQ(UserDefaults::standard().integerValue(QStringLiteral("tavixmail.autoSyncMinutes")), 1);
    store.setAutoSyncMinutes(90);
    EXPECT_EQ(UserDefaults::standard().integerValue(QStringLiteral("tavixmail.autoSyncMinutes")), 60);
}

TEST_F(MailStoreFields, AnEqualWriteIsStoredWithoutAnnouncement)
{
    MailStore store(nullptr, fixedClock());
    QSignalSpy selection(&store, &MailStore::selectionChanged);
    // The inbox and the empty query are already the starting values, so neither write may signal.
    // Below, the folder and the query signal once each, giving 2; a single space counts as
    // different from an empty query.
    store.setSelectedFolder(MailFolder::inbox);
    store.setSearchQuery(QString());
    EXPECT_EQ(selection.count(), 0);
    store.setSelectedFolder(MailFolder::sent);
    store.setSearchQuery(QStringLiteral(" "));
    EXPECT_EQ(selection.count(), 2);

    // The drafts have no equality: every write is announced.
    QSignalSpy compose(&store, &MailStore::composeDraftChanged);
    store.setComposeDraft(store.composeDraft());
    EXPECT_EQ(compose.count(), 1);

    // A preference is saved again even when equal.
    UserDefaults::standard().remove(QStringLiteral("tavixmail.layoutMode"));
    QSignalSpy preferences(&store, &MailStore::preferencesChanged);
    store.setLayoutMode(store.layoutMode());
    EXPECT_EQ(preferences.count(), 0);
    EXPECT_TRUE(UserDefaults::standard().stringValue(QStringLiteral("tavixmail.layoutMode")).has_value());
}

TEST_F(MailStoreFields, OpeningComposeResetsTheSendStateUnlessAKeptDraftIsReopened)
{
    MailStore store(nullptr, fixedClock());
    const QUuid kept = QUuid::createUuid();
    store.setComposeSendCommitted(true);
    store.setOpenKeptDraftId(kept);
    // Going from closed to open is what clears both the committed flag and the kept draft id,
    // which were set beforehand to make the reset visible.
    store.setShowCompose(true);
    EXPECT_FALSE(store.composeSendCommitted());
    EXPECT_FALSE(store.openKeptDraftId().has_value());

    // Already open: nothing changes.
    store.setComposeSendCommitted(true);
    store.setOpenKeptDraftId(kept);
    store.setShowCompose(true);
    EXPECT_TRUE(store.composeSendCommitted());

    store.setShowCompose(false);
    // The flag must be set before the window opens, because the reset happens during opening. It
    // protects only the kept draft id; the committed flag is still cleared.
    store.setOpeningKeptDraft(true);
    store.setShowCompose(true);
    EXPECT_FALSE(store.composeSendCommitted());
    EXPECT_EQ(store.openKeptDraftId(), kept);
}

// The expanded id survives entering the cluster layout and is dropped on leaving it, so a later
// return does not start with an old message expanded.
TEST_F(MailStoreFields, LeavingTheClusterLayoutClearsTheExpandedMessage)
{
    MailStore store(nullptr, fixedClock());
    store.setClusterExpandedMessageId(QStringLiteral("INBOX:1"));
    store.setLayoutMode(AppLayoutMode::cluster);
    EXPECT_TRUE(store.clusterExpandedMessageId().has_value());
    EXPECT_TRUE(store.showsClusterInbox());
    store.setLayoutMode(AppLayoutMode::standard);
    EXPECT_FALSE(store.clusterExpandedMessageId().has_value());
}

TEST_F(MailStoreFields, TheDockBadgeShowsTheUnreadCountOnlyWhileItIsOn)
{
    MailStore store(nullptr, fixedClock());
    store.setMessages({message(QStringLiteral("INBOX:1")), message(QStringLiteral("INBOX:2")),
                       message(QStringLiteral("INBOX:3"), MailFolder::inbox, false)});
    // The messages were set earlier, so switching the badge on must publish the existing count at
    // once: two unread out of three gives 2.
    store.setShowDockBadge(true);
    EXPECT_EQ(DockBadgeController::shownCount(), 2);
    store.setShowDockBadge(false);
    EXPECT_EQ(DockBadgeController::shownCount(), 0);
    EXPECT_FALSE(SettingsStore::loadShowDockBadge());
}

// Changing the VIP set leaves the messages alone, so the focused count and list generation must
// move by themselves. The menu bar revision, which a message write raises, stays put.
TEST_F(MailStoreFields, AChangedVIPSetRecountsAndMovesTheListWithoutTheHook)
{
    MailStore store(nullptr, fixedClock());
    store.setMessages({message(QStringLiteral("INBOX:1"))});
    EXPECT_EQ(store.focusedCount(), 0);
    const qint64 generation = store.listGeneration();
    const qint64 menuBar = store.menuBarRevision();

    store.setVipSenders(store.vipSenders());
    EXPECT_EQ(store.listGeneration(), generation);

    store.setVipSenders({QStringLiteral("ada@example.org")});
    EXPECT_EQ(store.focusedCount(), 1);
    EXPECT_EQ(store.listGeneration(), generation + 1);
    EXPECT_EQ(store.menuBarRevision(), menuBar);
}

// Writing the same empty note twice still gives a revision of 2, so equal values are not filtered
// out here.
TEST_F(MailStoreFields, EveryWriteOfTheMenuBarNoteMovesItsRevision)
{
    MailStore store(nullptr, fixedClock());
    store.setMenuBarRefreshNote(std::nullopt);
    store.setMenuBarRefreshNote(std::nullopt);
    EXPECT_EQ(store.menuBarRevision(), 2);
}

// --- The change hook ------------------------------------------------------------------------

class MailStoreChangeHook : public testing::Test {
protected:
    void SetUp() override
    {
        UserDefaults::standard().remove(QStringLiteral("tavixmail.vipSenders"));
        // Newest first, with two unread inbox messages and one in the trash. Later tests rely on
        // these positions and counts, for example INBOX:2 at position 1.
        store.setMessages({message(QStringLiteral("INBOX:3"), MailFolder::inbox, true, 0),
                           message(QStringLiteral("INBOX:2"), MailFolder::inbox, true, 10),
                           message(QStringLiteral("INBOX:1"), MailFolder::inbox, false, 20),
                           message(QStringLiteral("TRASH:9"), MailFolder::trash, false, 30)});
        // Waits for the initial background builds, so that their landing is not mistaken for the
        // effect of a later edit. If the wait fails, the test body is not run.
        ASSERT_TRUE(waitFor([this] { return store.searchCorpusReady() && store.hasThreadIndex(); }));
    }

    // Stands in for the list computation: the inbox rows under the current key.
    void computeList()
    {
        QList<MailMessage> rows;
        for (const MailMessage &m : store.messages()) {
            if (m.folder == MailFolder::inbox)
                rows.append(m);
        }
        // Storing under the current key marks the list as up to date, which is the precondition
        // for patching it on the next change.
        store.storeFilteredCache(rows, store.listFilterKey());
    }

    // A copy of the four revision counters, so tests can check how far each one moved without
    // depending on its starting value.
    struct Counters {
        qint64 menuBar, list, epoch, chrome;
    };
    Counters counters() const
    {
        return {store.menuBarRevision(), store.listGeneration(), store.inboxClusterEpoch(), store.clusterChromeRevision()};
    }

    MailStore store{nullptr, fixedClock()};
};

// A read toggle on a current list takes the patch path: the chrome revision moves and the cluster
// epoch does not. The cached rows keep their order, the key matches again so no recomputation is
// needed, and unread drops from 2 to 1. Read state is not searchable, so the corpus is not
// rebuilt.
TEST_F(MailStoreChangeHook, MarkingAListedMessageReadPatchesTheListInPlace)
{
    computeList();
    const Counters before = counters();
    const qint64 corpusBuilds = store.searchCorpusGeneration();
    QSignalSpy announced(&store, &MailStore::messagesChanged);

    store.updateMessage(store.messagePosition(QStringLiteral("INBOX:2")), [](MailMessage &m) { m.unread = false; });

    EXPECT_EQ(announced.count(), 1);
    const Counters after = counters();
    EXPECT_EQ(after.menuBar, before.menuBar + 1);
    EXPECT_EQ(after.list, before.list + 1);
    EXPECT_EQ(after.chrome, before.chrome + 1);
    EXPECT_EQ(after.epoch, before.epoch);
    EXPECT_EQ(store.filteredCacheKey(), store.listFilterKey());
    EXPECT_THAT(idsOf(store.filteredCache()), ElementsAre("INBOX:3", "INBOX:2", "INBOX:1"));
    EXPECT_FALSE(store.filteredCache()[1].unread);
    EXPECT_EQ(store.unreadCount(), 1);
    EXPECT_TRUE(store.searchCorpusReady());
    EXPECT_EQ(store.searchCorpusGeneration(), corpusBuilds);
    EXPECT_TRUE(store.hasThreadIndex());
}

// Equality suppresses only the signal. The hook still runs and advances the counters, so the
// cached list must be carried over to the new key or it would be recomputed for nothing.
TEST_F(MailStoreChangeHook, AnEqualArrayIsNotAnnouncedButStillReKeysTheList)
{
    computeList();
    const Counters before = counters();
    QSignalSpy announced(&store, &MailStore::messagesChanged);
    store.setMessages(store.messages());
    EXPECT_EQ(announced.count(), 0);
    EXPECT_EQ(counters().menuBar, before.menuBar + 1);
    EXPECT_EQ(counters().list, before.list + 1);
    EXPECT_EQ(counters().chrome, before.chrome + 1);
    EXPECT_EQ(store.filteredCacheKey(), store.listFilterKey());
}

// Arrangements under which a read toggle must not be patched. With an `is:unread` query, for
// instance, marking INBOX:2 read can remove it from the result, so updating the flag in the old
// row would not be enough.
struct NoPatchCase {
    const char *name;
    std::function<void(MailStore &)> arrange;
};

// The fixture already derives from `testing::Test`, so only the parameter interface is added;
// `TestWithParam` would bring in a second `Test` base.
class ChangeHookWithoutPatch : public MailStoreChangeHook, public testing::WithParamInterface<NoPatchCase> {};

TEST_P(ChangeHookWithoutPatch, RecomputesTheListOnItsNextRead)
{
    // Arranged before the list is computed, so the list is current under that view or query. The
    // key mismatch found later then comes from the read toggle and not from the arrangement.
    GetParam().arrange(store);
    computeList();
    const Counters before = counters();
    store.updateMessage(store.messagePosition(QStringLiteral("INBOX:2")), [](MailMessage &m) { m.unread = false; });
    EXPECT_EQ(counters().list, before.list + 1);
    // The reverse of the patch path: the cluster epoch moves and the chrome revision stays.
    EXPECT_EQ(counters().epoch, before.epoch + 1);
    EXPECT_EQ(counters().chrome, before.chrome);
    EXPECT_NE(store.filteredCacheKey(), store.listFilterKey());
    EXPECT_EQ(store.unreadCount(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ChangeHookWithoutPatch,
    testing::Values(NoPatchCase{"focusedView", [](MailStore &s) { s.setSpecialView(TavixSpecialView::focused); }},
                    NoPatchCase{"unreadQuery", [](MailStore &s) { s.setSearchQuery(QStringLiteral("lunch is:unread")); }}),
    [](const testing::TestParamInfo<NoPatchCase> &info) { return std::string(info.param.name); });

// A list left stale by a structure change is never stored under the new key: the message the
// change brought in would stay out of the list.
TEST_F(MailStoreChangeHook, AStaleListIsRecomputedRatherThanPatched)
{
    computeList();
    QList<MailMessage> more = store.messages();
    more.prepend(message(QStringLiteral("INBOX:4")));
    store.setMessages(more);
    // Taken after the new message arrived, so the counters isolate the read toggle. An unchanged
    // chrome revision shows that no patch was made, although the same edit is patched when the
    // list is current.
    const Counters before = counters();
    store.updateMessage(store.messagePosition(QStringLiteral("INBOX:2")), [](MailMessage &m) { m.unread = false; });
    EXPECT_EQ(counters().chrome, before.chrome);
    EXPECT_NE(store.filteredCacheKey(), store.listFilterKey());
}

TEST_F(MailStoreChangeHook, AStructureChangeDropsTheThreadIndexAndRebuildsItLater)
{
    const Counters before = counters();
    // The spy is attached before the edit so the landing cannot be missed. The index is dropped
    // within the call itself and comes back only once the event loop runs.
    QSignalSpy landed(&store, &MailStore::threadIndexLanded);
    store.updateMessage(store.messagePosition(QStringLiteral("INBOX:1")), [](MailMessage &m) {
        m.folder = MailFolder::archive;
    });
    EXPECT_FALSE(store.hasThreadIndex());
    EXPECT_EQ(counters().list, before.list + 1);
    EXPECT_EQ(counters().epoch, before.epoch + 1);
    ASSERT_TRUE(landed.wait(10000));
    EXPECT_TRUE(store.hasThreadIndex());
}

TEST_F(MailStoreChangeHook, ABurstOfStructureChangesBuildsTheIndexOnce)
{
    QSignalSpy landed(&store, &MailStore::threadIndexLanded);
    // The three moves run without returning to the event loop, so they have to be merged into one
    // rebuild.
    for (const QString &id : {QStringLiteral("INBOX:1"), QStringLiteral("INBOX:2"), QStringLiteral("INBOX:3")}) {
        store.updateMessage(store.messagePosition(id), [](MailMessage &m) { m.folder = MailFolder::archive; });
    }
    ASSERT_TRUE(landed.wait(10000));
    // Leaves time for a surplus build to land; without the pause a second landing could go
    // uncounted.
    QTest::qWait(50);
    EXPECT_EQ(landed.count(), 1);
}

TEST_F(MailStoreChangeHook, AnySearchableEditRebuildsTheCorpusAndAReadToggleNone)
{
    const qint64 builds = store.searchCorpusGeneration();
    store.updateMessage(0, [](MailMessage &m) { m.unread = !m.unread; });
    EXPECT_EQ(store.searchCorpusGeneration(), builds);

    // Same length, same first and last character.
    store.updateMessage(store.messagePosition(QStringLiteral("INBOX:2")), [](MailMessage &m) {
        // Only one letter changes case, so a comparison of length and end characters would miss
        // the edit. The corpus text is lower-cased and reads the same as before, which makes the
        // generation, not the text, the proof of a rebuild. It moves when the build starts, before
        // the corpus is ready.
        m.bodyText = QStringLiteral("The bOdy of INBOX:2");
    });
    EXPECT_EQ(store.searchCorpusGeneration(), builds + 1);
    ASSERT_TRUE(waitFor([this] { return store.searchCorpusReady(); }));
    EXPECT_TRUE(store.searchCorpus().value(QStringLiteral("INBOX:2")).free.toString().contains(QStringLiteral("the body of inbox:2")));
}

TEST_F(MailStoreChangeHook, OnlyTheLatestCorpusBuildLands)
{
    store.updateMessage(0, [](MailMessage &m) { m.preview = QStringLiteral("first"); });
    store.updateMessage(0, [](MailMessage &m) { m.preview = QStringLiteral("second"); });
    ASSERT_TRUE(waitFor([this] { return store.searchCorpusReady(); }));
    // Gives the superseded first build a chance to arrive late, when it could overwrite the text
    // of the second.
    QTest::qWait(50);
    EXPECT_TRUE(store.searchCorpus().value(QStringLiteral("INBOX:3")).free.toString().contains(QStringLiteral("second")));
}

TEST_F(MailStoreChangeHook, CountsFollowEveryKindOfChange)
{
    EXPECT_EQ(store.unreadCount(), 2);
    EXPECT_EQ(store.trashCount(), 1);

    store.updateMessage(store.messagePosition(QStringLiteral("INBOX:3")), [](MailMessage &m) {
        m.snoozeUntil = Date::fromReferenceSeconds(now.referenceSeconds() + 3600);
    });
    EXPECT_EQ(store.snoozedCount(), 1);
    EXPECT_EQ(store.unreadCount(), 2); // a snoozed message still counts as unread

    // Both added messages are unread, yet the unread count only goes from 2 to 3: the one in the
    // mindful folder has its own count. The star is what makes INBOX:5 focused, and moving it to
    // the trash below takes it out of both the unread and focused counts.
    QList<MailMessage> more = store.messages();
    more.append(message(QStringLiteral("MINDFUL:1"), MailFolder::mindful));
    MailMessage starred = message(QStringLiteral("INBOX:5"));
    starred.starred = true;
    more.append(starred);
    store.setMessages(more);
    EXPECT_EQ(store.mindfulCount(), 1);
    EXPECT_EQ(store.unreadCount(), 3);
    EXPECT_EQ(store.focusedCount(), 1);

    store.updateMessage(store.messagePosition(QStringLiteral("INBOX:5")), [](MailMessage &m) {
        m.folder = MailFolder::trash;
    });
    EXPECT_EQ(store.trashCount(), 2);
    EXPECT_EQ(store.unreadCount(), 2);
    EXPECT_EQ(store.focusedCount(), 0);
}

// The archived twin lands at position 4, but lookups by id must keep giving the inbox message at
// position 1. An unknown id gives an empty optional.
TEST_F(MailStoreChangeHook, TheFirstOfTwoMessagesWithOneIdWins)
{
    MailMessage twin = message(QStringLiteral("INBOX:2"), MailFolder::archive);
    QList<MailMessage> more = store.messages();
    more.append(twin);
    store.setMessages(more);
    EXPECT_EQ(store.messagePosition(QStringLiteral("INBOX:2")), 1);
    EXPECT_EQ(store.message(QStringLiteral("INBOX:2"))->folder, MailFolder::inbox);
    EXPECT_FALSE(store.message(QStringLiteral("nowhere")).has_value());
}

TEST_F(MailStoreChangeHook, ClusterSnapshotsArePatchedWithTheList)
{
    // The snapshot is filled from the cached list, and that list must be current for the edit to
    // be patched. Marking INBOX:3 read must then lower the snapshot's own count from 2 to 1 and
    // update its first row.
    computeList();
    const InboxClusterSnapshot snapshot{.account = MailAccount::make({.id = adaAccount, .email = QStringLiteral("ada@example.org")}),
                                        .messages = store.filteredCache().toList(),
                                        .unreadCount = 2};
    store.storeInboxClusterCache({snapshot}, QStringLiteral("key"));
    store.updateMessage(store.messagePosition(QStringLiteral("INBOX:3")), [](MailMessage &m) { m.unread = false; });
    ASSERT_EQ(store.inboxClusterCache().size(), 1);
    EXPECT_EQ(store.inboxClusterCache()[0].unreadCount, 1);
    EXPECT_FALSE(store.inboxClusterCache()[0].messages[0].unread);
}

} // namespace

namespace {

// A new array made from the one before (mail on top, one gone, one changed, one duplicated) gives
// the same index and counts as counting it afresh.
TEST_F(MailStoreChangeHook, ANewArrayBuiltFromTheOldIndexesAndCountsAsAFreshOne)
{
    // The edits lead to INBOX:7, INBOX:3, INBOX:1, TRASH:9 and INBOX:7 again. INBOX:1 is now
    // unread and starred, and TRASH:9 is snoozed for a minute, which counts as snoozed even in the
    // trash.
    QList<MailMessage> next = store.messages();
    next.removeAt(1);
    next.prepend(message(QStringLiteral("INBOX:7")));
    next[2].unread = true;
    next[2].starred = true;
    MailMessage snoozed = next.last();
    snoozed.snoozeUntil = Date::fromReferenceSeconds(now.referenceSeconds() + 60);
    next.last() = snoozed;
    next.append(next.first());
    store.setMessages(next);

    MailboxTally fresh;
    // The reference tally uses the same time and VIP set as the store, so a difference can only
    // come from how the store updated its counts.
    fresh.recount(store.messages(), now, store.vipSenders());
    EXPECT_EQ(store.unreadCount(), fresh.counts().unread);
    EXPECT_EQ(store.focusedCount(), fresh.counts().focused);
    EXPECT_EQ(store.snoozedCount(), 1);
    EXPECT_EQ(store.trashCount(), fresh.counts().trash);
    // Stops before the last row, whose id is the duplicate of INBOX:7 and therefore resolves to
    // position 0 instead of 4.
    for (qsizetype position = 0; position < next.size() - 1; ++position)
        EXPECT_EQ(store.messagePosition(next[position].id), position) << next[position].id.toStdString();
    // The removed message must leave no entry behind from the earlier index.
    EXPECT_EQ(store.messagePosition(QStringLiteral("INBOX:2")), -1);
}

TEST(MessageIdIndex, GivesTheFirstPositionOfAnIdAndNothingForAnAbsentOne)
{
    QList<MailMessage> messages;
    for (const char *id : {"a", "b", "a", "c"}) {
        MailMessage m;
        m.id = QString::fromLatin1(id);
        messages.append(m);
    }
    MessageIdIndex index;
    // The id is in the list, but an index that was never built reports it absent instead of
    // searching the list.
    EXPECT_EQ(index.find(messages, u"a"), -1); // never built
    index.rebuild(messages);
    // The id occurs at positions 0 and 2, and the later one must not replace the first.
    EXPECT_EQ(index.find(messages, u"a"), 0);
    EXPECT_EQ(index.find(messages, u"c"), 3);
    EXPECT_EQ(index.find(messages, u"d"), -1);
    // Built for another array: a position whose id differs is not taken.
    messages.removeFirst();
    // The shortened list ends at position 2, so the remembered 3 is past its end and must be
    // checked against the list before use. The test accepts either -1 or the new position 2.
    EXPECT_NE(index.find(messages, u"c"), 3);
}

} // namespace

} // namespace mail_store_test
