/*
 * Checks how clicks, stepping through the list and navigation calls change what a MailStore has
 * open, multi-selected and marked for auto-archiving. The base fixture gives each test a fresh
 * store over seven unread messages with a fixed current time; tests call the store's public
 * methods and read the state back. Marking a message read happens on a later event loop turn, so
 * tests that expect it wait with the loop running. Two derived fixtures run tables of cases, one
 * for deliberate opens and one for navigation, the latter starting from a store whose view and
 * message state is already set.
 */
#include "services/base/FeatureSettings.h"
#include "services/store/MailStore.h"

#include "ListMail.h"
#include "MessageIds.h"

#include "core/store/DemoMailData.h"
#include "platform/Clock.h"
#include "platform/UserDefaults.h"

#include <gmock/gmock.h>

#include <QSignalSpy>
#include <QTest>

namespace mail_store_selection_test {

using namespace tavix;
using tavix::test::idsOf;
using testing::ElementsAre;
using testing::UnorderedElementsAre;

namespace {

const Date now = test::listNow;
const QUuid ada = test::adaAccount;
// No message of the fixture belongs to this account. The navigation table uses it as the account
// to switch to.
const QUuid bob = QUuid::fromString(QStringLiteral("7A1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D"));

// Messages start unread so that a later read flag can only come from the store. A larger age sorts
// further down the list: age 10 comes before age 50.
MailMessage mail(const char *id, double age, MailFolder folder = MailFolder::inbox)
{
    return test::listMail(id, ada, folder, age, [](MailMessage &m) {
        m.unread = true;
        m.fromEmail = QStringLiteral("ada@example.org");
    });
}

bool waitFor(const std::function<bool()> &condition)
{
    // Polls the condition while processing events, which lets the store's deferred work run, and
    // returns early once it holds. The limit is 10000 ms.
    return QTest::qWaitFor(condition, 10000);
}

QSet<QString> ids(std::initializer_list<const char *> list)
{
    QSet<QString> set;
    for (const char *id : list)
        set.insert(QString::fromLatin1(id));
    return set;
}

class MailStoreSelection : public testing::Test {
protected:
    void SetUp() override
    {
        // The shared clock and the cleared settings come before the store is built, so a value
        // saved by an earlier test cannot reach this one.
        Clock::setShared(&clock);
        for (const char *key : {"tavixmail.autoArchiveOnOpen", "tavixmail.demoOptIn", "tavixmail.sidebarSectionOrder",
                                "tavixmail.titleOnlyList"})
            UserDefaults::standard().remove(QString::fromLatin1(key));
        store = std::make_unique<MailStore>(nullptr, [] { return now; });
        // The inbox lists i1 (newest) to i5; the array holds i3 first, so list and array orders differ.
        store->setMessages({mail("i3", 30), mail("i1", 10), mail("i2", 20), mail("i4", 40), mail("i5", 50),
                            mail("draft", 5, MailFolder::drafts), mail("sent", 15, MailFolder::sent)});
    }
    void TearDown() override
    {
        // The store is destroyed while the shared clock is still set; only then is the pointer to
        // the fixture's own clock withdrawn.
        store.reset();
        Clock::setShared(nullptr);
    }

    // Dereferences the lookup directly, so the id must be one the store holds.
    bool isUnread(const char *id) const { return store->message(QString::fromLatin1(id))->unread; }
    std::optional<QString> open() const { return store->selectedMessageId(); }

    TestClock clock;
    std::unique_ptr<MailStore> store;
};

const MessageSelection::ClickModifiers plain{};
const MessageSelection::ClickModifiers command{.command = true};
const MessageSelection::ClickModifiers shift{.shift = true};

TEST_F(MailStoreSelection, APlainClickOpensTheRowAndMarksItReadOneTurnLater)
{
    FeatureSettings::setAutoArchiveOnOpen(true);
    // Starts with three rows selected, so the empty set below shows that the click cleared it.
    store->setMultiSelectedIds(ids({"i1", "i2", "i3"}));

    store->handleMessageClick(QStringLiteral("i4"), 1, plain);

    EXPECT_TRUE(store->multiSelectedIds().isEmpty());
    EXPECT_EQ(open(), QStringLiteral("i4"));
    EXPECT_EQ(store->autoArchiveCandidateId(), QStringLiteral("i4"));
    EXPECT_TRUE(isUnread("i4")); // not before the turn is over
    EXPECT_TRUE(waitFor([this] { return !isUnread("i4"); }));
}

TEST_F(MailStoreSelection, CommandClickTogglesWithoutMarkingRead)
{
    // The first click adds i2 to the empty selection and opens it; the second takes it out of the
    // selection but leaves it open.
    store->handleMessageClick(QStringLiteral("i2"), 1, command);
    EXPECT_EQ(store->multiSelectedIds(), ids({"i2"}));
    EXPECT_EQ(open(), QStringLiteral("i2"));

    store->handleMessageClick(QStringLiteral("i2"), 1, command);
    EXPECT_TRUE(store->multiSelectedIds().isEmpty());
    EXPECT_EQ(open(), QStringLiteral("i2"));

    // Runs the event loop for a moment. Without this, the unread check would pass even if a read
    // marking were still queued.
    QTest::qWait(50);
    EXPECT_TRUE(isUnread("i2"));
}

TEST_F(MailStoreSelection, ShiftClickAddsTheListRangeFromTheOpenMessage)
{
    // The open message is the range's starting point. The range i2 to i4 in list order brings in
    // i3, and the preselected "sent" shows that a range is added to the selection instead of
    // replacing it.
    store->selectMessage(QStringLiteral("i2"));
    store->setMultiSelectedIds(ids({"sent"}));

    store->handleMessageClick(QStringLiteral("i4"), 1, shift);

    EXPECT_EQ(store->multiSelectedIds(), ids({"i2", "i3", "i4", "sent"}));
    EXPECT_EQ(open(), QStringLiteral("i4"));
    // The targets follow the array: i3 is stored first.
    EXPECT_THAT(store->selectionTargetIds(), ElementsAre("i3", "i2", "i4", "sent"));
    EXPECT_THAT(idsOf(store->multiSelectedMessages()), ElementsAre("i3", "i2", "i4", "sent"));
}

TEST_F(MailStoreSelection, ShiftClickOutsideTheListTogglesInstead)
{
    // The draft is not in the inbox list and no message is open, so there is no range to build.
    // The click acts like a command click: it selects the draft and opens it.
    store->handleMessageClick(QStringLiteral("draft"), 1, shift);
    EXPECT_EQ(store->multiSelectedIds(), ids({"draft"}));
    EXPECT_EQ(open(), QStringLiteral("draft"));
}

TEST_F(MailStoreSelection, ADoubleClickOpensAWindowExceptOnADraft)
{
    const qint64 nonce = store->messageWindowNonce();
    // The second argument is the click count. A double click on a draft leaves the window request
    // untouched but still opens the draft in place.
    store->handleMessageClick(QStringLiteral("draft"), 2, command);
    EXPECT_EQ(store->messageWindowNonce(), nonce);
    EXPECT_FALSE(store->pendingMessageWindowId().has_value());
    EXPECT_EQ(open(), QStringLiteral("draft"));

    store->setMultiSelectedIds(ids({"i1"}));
    store->handleMessageClick(QStringLiteral("i5"), 2, plain);
    // The nonce goes up by one per request and pendingMessageWindowId names the message to show.
    EXPECT_EQ(store->messageWindowNonce(), nonce + 1);
    EXPECT_EQ(store->pendingMessageWindowId(), QStringLiteral("i5"));
    EXPECT_TRUE(store->multiSelectedIds().isEmpty());
}

TEST_F(MailStoreSelection, NextAndPreviousWrapAndNeverMakeACandidate)
{
    FeatureSettings::setAutoArchiveOnOpen(true);
    // With nothing open, stepping forward starts at the first row, i1. Stepping back from there
    // wraps to i5, and forward again wraps to i1.
    store->selectNextMessage();
    EXPECT_EQ(open(), QStringLiteral("i1"));
    store->selectPreviousMessage();
    EXPECT_EQ(open(), QStringLiteral("i5"));
    store->selectNextMessage();
    EXPECT_EQ(open(), QStringLiteral("i1"));
    store->selectNextMessage();
    EXPECT_EQ(open(), QStringLiteral("i2"));
    // The setting is on, so the missing candidate comes from stepping not counting as a deliberate
    // open.
    EXPECT_FALSE(store->autoArchiveCandidateId().has_value());
    // i5 was open only in passing, yet it is marked as well as i2, which is still open.
    EXPECT_TRUE(waitFor([this] { return !isUnread("i2") && !isUnread("i5"); }));

    // The fixture has no mail in the trash. Stepping in an empty list is a no-op and leaves i2
    // open.
    store->setSelectedFolder(MailFolder::trash);
    store->selectNextMessage();
    store->selectPreviousMessage();
    EXPECT_EQ(open(), QStringLiteral("i2"));
}

TEST_F(MailStoreSelection, ClosingTheOpenMessageStartsNoReadMarking)
{
    store->selectMessage(QStringLiteral("i1"));
    store->selectMessage(std::nullopt);
    EXPECT_FALSE(open().has_value());
    // The first selection's marking still happens; rapid selections each mark theirs.
    EXPECT_TRUE(waitFor([this] { return !isUnread("i1"); }));
    EXPECT_TRUE(isUnread("i2"));
}

struct Deliberate {
    const char *name;
    const char *id;
    bool settingOn;
    bool expectCandidate;
};

class MailStoreDeliberateOpen : public MailStoreSelection, public testing::WithParamInterface<Deliberate> {};

TEST_P(MailStoreDeliberateOpen, MakesACandidateOnlyForInboxMailWithTheSettingOn)
{
    // A candidate is planted first, so the rows expecting none show that such an open removes the
    // old one.
    store->setAutoArchiveCandidateId(QStringLiteral("i1"));
    FeatureSettings::setAutoArchiveOnOpen(GetParam().settingOn);
    store->markDeliberateOpen(QString::fromLatin1(GetParam().id));
    EXPECT_EQ(store->autoArchiveCandidateId().has_value(), GetParam().expectCandidate);
}

// The names become part of the test names, so they must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Table, MailStoreDeliberateOpen,
                         testing::Values(Deliberate{"InboxWithSetting", "i2", true, true},
                                         Deliberate{"OutsideTheInbox", "sent", true, false},
                                         Deliberate{"Unknown", "nowhere", true, false},
                                         Deliberate{"SettingOff", "i2", false, false}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(MailStoreSelection, DemoModeMakesNoCandidate)
{
    FeatureSettings::setAutoArchiveOnOpen(true);
    // Drops the fixture's mail before demo mode, so the inbox message picked below comes from the
    // demo data. It is inbox mail with the setting on, which would otherwise make a candidate.
    store->setMessages({});
    store->enableDemoMode();
    const QString inboxId = MailStore::mailboxMessages(store->messages(), std::nullopt, MailFolder::inbox, now).first().id;
    store->markDeliberateOpen(inboxId);
    EXPECT_FALSE(store->autoArchiveCandidateId().has_value());
    EXPECT_TRUE(store->showsAllMailFolder()); // the demo accounts are Gmail ones
}

// --- Navigation --------------------------------------------------------------------------------

struct Navigation {
    const char *name;
    // The single navigation call under test; the fields after it describe the state expected once
    // it returns.
    std::function<void(MailStore &)> go;
    // Empty means that no special view is active and the plain folder or bucket shows.
    std::optional<TavixSpecialView> view;
    MailFolder folder;
    std::optional<QUuid> account;
    bool keepsSubBucket;
    bool keepsPerson;
};

const QUuid sub = QUuid::fromString(QStringLiteral("33333333-3333-4333-8333-333333333333"));

class MailStoreNavigation : public MailStoreSelection, public testing::WithParamInterface<Navigation> {
protected:
    // Snoozed, one account, the Sent folder, a sub-bucket, a person and every message state set.
    void SetUp() override
    {
        // The base set-up creates the store, so it must run before these setters. They plant the
        // state directly, without going through the navigation calls that the table tests.
        MailStoreSelection::SetUp();
        store->setSelectedAccountId(ada);
        store->setSelectedFolder(MailFolder::sent);
        store->setSelectedBucketSubId(sub);
        store->setSpecialView(TavixSpecialView::snoozed);
        store->setSelectedPersonEmail(QStringLiteral("ada@example.org"));
        store->setSelectedMessageId(QStringLiteral("i1"));
        store->setClusterExpandedMessageId(QStringLiteral("i1"));
        store->setMultiSelectedIds(ids({"i1", "i2"}));
    }
};

TEST_P(MailStoreNavigation, SetsItsViewAndClearsTheMessageState)
{
    const Navigation &c = GetParam();
    // The message state must go in each row, while the sub-bucket and the person survive only
    // where the row says so.
    c.go(*store);
    EXPECT_EQ(store->specialView(), c.view);
    EXPECT_EQ(store->selectedFolder(), c.folder);
    EXPECT_EQ(store->selectedAccountId(), c.account);
    EXPECT_EQ(store->selectedBucketSubId().has_value(), c.keepsSubBucket);
    EXPECT_EQ(store->selectedPersonEmail().has_value(), c.keepsPerson);
    EXPECT_FALSE(store->selectedMessageId().has_value());
    EXPECT_FALSE(store->clusterExpandedMessageId().has_value());
    EXPECT_TRUE(store->multiSelectedIds().isEmpty());
}

// Switching accounts changes only the account among the view fields. Choosing a folder or a
// sub-bucket leaves the special view, but only the sub-bucket keeps the person. The special views
// leave the folder at Sent and drop both sub-bucket and person.
INSTANTIATE_TEST_SUITE_P(
    Table, MailStoreNavigation,
    testing::Values(
        Navigation{"AccountKeepsTheSnoozedView", [](MailStore &s) { s.selectAccount(bob); }, TavixSpecialView::snoozed,
                   MailFolder::sent, bob, true, true},
        Navigation{"UnifiedInboxesKeepTheFolder", [](MailStore &s) { s.selectAccount(std::nullopt); },
                   TavixSpecialView::snoozed, MailFolder::sent, std::nullopt, true, true},
        Navigation{"Folder", [](MailStore &s) { s.selectFolder(MailFolder::archive); }, std::nullopt, MailFolder::archive,
                   ada, false, false},
        Navigation{"SubBucketKeepsThePerson", [](MailStore &s) { s.selectBucketSub(sub); }, std::nullopt,
                   MailFolder::sent, ada, true, true},
        Navigation{"Snoozed", [](MailStore &s) { s.showSnoozed(); }, TavixSpecialView::snoozed, MailFolder::sent, ada,
                   false, false},
        Navigation{"FollowUps", [](MailStore &s) { s.showFollowUps(); }, TavixSpecialView::followUps, MailFolder::sent,
                   ada, false, false},
        Navigation{"AllMail", [](MailStore &s) { s.showAllMail(); }, TavixSpecialView::allMail, MailFolder::sent, ada,
                   false, false},
        Navigation{"Focused", [](MailStore &s) { s.showFocused(); }, TavixSpecialView::focused, MailFolder::sent, ada,
                   false, false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(MailStoreSelection, ThePeopleFolderSelectsTheFirstPersonIfAny)
{
    // Without people there is nobody to select, and the person stays empty.
    store->selectFolder(MailFolder::people);
    EXPECT_FALSE(store->selectedPersonEmail().has_value());

    store->setPeople({MailPerson{.normalizedEmail = QStringLiteral("zed@example.org"), .firstSeen = now, .lastSeen = now},
                      MailPerson{.normalizedEmail = QStringLiteral("amy@example.org"), .firstSeen = now, .lastSeen = now}});
    store->selectFolder(MailFolder::people);
    ASSERT_TRUE(store->selectedPersonEmail().has_value());
    // The expected address is taken from filteredPeople, so the test follows the displayed order
    // and does not depend on zed being stored before amy.
    EXPECT_EQ(*store->selectedPersonEmail(), store->filteredPeople().first().normalizedEmail);
}

TEST_F(MailStoreSelection, DisplaySettingsAreWrittenThroughTheirSetters)
{
    using S = SidebarSection;
    // Set before the spy exists, so this save is not counted.
    store->setSidebarSectionOrder({S::folders, S::tools, S::buckets});
    QSignalSpy saved(store.get(), &MailStore::preferencesChanged);
    store->moveSidebarSection(S::tools, S::tools);
    EXPECT_EQ(saved.count(), 0);
    // The moved section takes the target's place and pushes it back: folders, tools, buckets
    // becomes buckets, folders, tools.
    store->moveSidebarSection(S::buckets, S::folders);
    EXPECT_EQ(store->sidebarSectionOrder(), (QList<S>{S::buckets, S::folders, S::tools}));

    const bool titleOnly = store->titleOnlyList();
    store->toggleTitleOnlyList();
    EXPECT_EQ(store->titleOnlyList(), !titleOnly);
}

TEST_F(MailStoreSelection, TheHeaderOfAStraySubBucketIsTheFolders)
{
    // No bucket is set up with this id, so the header falls back to the folder's title and icon,
    // although the store still counts as showing a bucket.
    store->setSelectedBucketSubId(sub);
    EXPECT_EQ(store->listHeaderTitle(), QStringLiteral("Inbox"));
    EXPECT_EQ(store->listHeaderIcon(), QStringLiteral("tray.fill"));
    EXPECT_TRUE(store->isBucketView());
    EXPECT_TRUE(store->isAllInboxes());
}

} // namespace

} // namespace mail_store_selection_test
