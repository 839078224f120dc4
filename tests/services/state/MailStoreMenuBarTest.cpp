/*
 * Checks the short list of unread mail for the menu bar, the attachment rows, and the store's
 * menu-bar and demo-mode operations. The first tests call MenuBarList::rows and
 * AttachmentRef::listAll on hand-made messages, without a store. The fixture tests then go through
 * MailStore, with a shared TestClock that moves only when told to, so timed behaviour is tested
 * without waiting. Demo mode is followed through its stored opt-in, the messages, the selection
 * and the dock badge, both with and without a real account.
 */
#include "services/mailviews/MenuBarList.h"
#include "services/store/MailStore.h"

#include "MessageIds.h"

#include "core/store/DemoMailData.h"
#include "core/store/SettingsStore.h"
#include "platform/Clock.h"
#include "platform/DockBadgeController.h"
#include "platform/UserDefaults.h"

#include <gmock/gmock.h>

#include <QSignalSpy>

#include <chrono>

namespace mail_store_menu_bar_test {

using namespace tavix;
using namespace std::chrono_literals;
using testing::ElementsAre;
using tavix::test::idsOf;

namespace {

const Date now = Date::fromReferenceSeconds(800000000);
const QUuid adaAccount = QUuid::fromString(QStringLiteral("6F1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D"));
const QString demoOptInKey = QStringLiteral("tavixmail.demoOptIn");

// Age is in seconds before now, so a larger value means older mail. The folder is left at its
// default, and the list tests depend on that being the inbox.
MailMessage message(const QString &id, double age, const QString &from = QStringLiteral("ann@x.org"))
{
    MailMessage m;
    m.id = id;
    m.accountId = adaAccount;
    m.fromEmail = from;
    m.subject = QStringLiteral("Subject of ") + id;
    m.unread = true;
    m.date = Date::fromReferenceSeconds(now.referenceSeconds() - age);
    return m;
}

MailAttachment attachment(const QString &id, bool isInline = false)
{
    return MailAttachment{.id = id, .filename = id + QStringLiteral(".pdf"), .isInline = isInline};
}

// A row's id joins the message id and the attachment id with a hyphen, as in "INBOX:4-n", so
// comparing ids checks both the message and the file.
QStringList rowIds(const QList<AttachmentRef> &rows)
{
    QStringList ids;
    for (const AttachmentRef &row : rows)
        ids.append(row.id());
    return ids;
}

// --- The menu-bar list, pure ------------------------------------------------------------------------

TEST(MenuBarList, KeepsTheSixNewestWithVipSendersFirst)
{
    QList<MailMessage> messages;
    // INBOX:1 is 60 seconds old and INBOX:7 is 420, so the numbers run from newest to oldest and
    // the seventh does not fit into six rows.
    for (int i = 1; i <= 7; ++i)
        messages.append(message(QStringLiteral("INBOX:%1").arg(i), i * 60));
    // The oldest of all, but from a VIP whose address is stored lower-cased.
    messages.append(message(QStringLiteral("INBOX:8"), 3600, QStringLiteral("Boss@Work.Example")));

    EXPECT_THAT(idsOf(MenuBarList::rows(messages, {}, now)),
                ElementsAre("INBOX:1", "INBOX:2", "INBOX:3", "INBOX:4", "INBOX:5", "INBOX:6"));
    // The VIP's mail is an hour old and still comes first, pushing out INBOX:6. VIPs must
    // therefore be moved ahead before the list is cut to six. The sender's capitals do not matter.
    EXPECT_THAT(idsOf(MenuBarList::rows(messages, {QStringLiteral("boss@work.example")}, now)),
                ElementsAre("INBOX:8", "INBOX:1", "INBOX:2", "INBOX:3", "INBOX:4", "INBOX:5"));
}

TEST(MenuBarList, ListsOnlyUnreadInboxMailNotSnoozedNowAndKeepsOrderOnTies)
{
    MailMessage read = message(QStringLiteral("INBOX:1"), 10);
    read.unread = false;
    MailMessage archived = message(QStringLiteral("ARCHIVE:2"), 10);
    archived.folder = MailFolder::archive;
    MailMessage snoozed = message(QStringLiteral("INBOX:3"), 10);
    snoozed.snoozeUntil = Date::fromReferenceSeconds(now.referenceSeconds() + 86400);
    // This snooze ended one second ago, so the message counts as awake again even though the date
    // is still set.
    MailMessage woken = message(QStringLiteral("INBOX:4"), 10);
    woken.snoozeUntil = Date::fromReferenceSeconds(now.referenceSeconds() - 1);
    // INBOX:4 and INBOX:5 are equally old and must keep this order, while INBOX:6 is last here but
    // newest and has to move to the front.
    const QList<MailMessage> messages{read, archived, snoozed, woken, message(QStringLiteral("INBOX:5"), 10),
                                      message(QStringLiteral("INBOX:6"), 5)};
    EXPECT_THAT(idsOf(MenuBarList::rows(messages, {}, now)), ElementsAre("INBOX:6", "INBOX:4", "INBOX:5"));
    EXPECT_TRUE(MenuBarList::rows({}, {}, now).isEmpty());
}

// --- Attachment rows, pure --------------------------------------------------------------------------

TEST(AttachmentRows, ListVisibleAttachmentsOfMailOutsideTrashNewestFirst)
{
    MailMessage older = message(QStringLiteral("INBOX:1"), 100);
    older.hasAttachments = true;
    older.attachments = {attachment(QStringLiteral("b")), attachment(QStringLiteral("logo"), true),
                         attachment(QStringLiteral("a"))};
    // The copy has the same date and attachments as the original. Both are listed, and the message
    // id in front keeps their rows distinct.
    MailMessage copy = older;
    copy.id = QStringLiteral("mindful-1");
    copy.folder = MailFolder::mindful;
    MailMessage trashed = message(QStringLiteral("TRASH:2"), 0);
    trashed.folder = MailFolder::trash;
    trashed.hasAttachments = true;
    trashed.attachments = {attachment(QStringLiteral("t"))};
    // This message has an attachment but hasAttachments is not set, and the flag decides: it gives
    // no row.
    MailMessage unflagged = message(QStringLiteral("INBOX:3"), 0);
    unflagged.attachments = {attachment(QStringLiteral("u"))};
    MailMessage newer = message(QStringLiteral("INBOX:4"), 10);
    newer.hasAttachments = true;
    newer.attachments = {attachment(QStringLiteral("n"))};

    // Messages are ordered by date, but inside one message the attachments keep their own order,
    // so b stays ahead of a. The inline logo is dropped.
    const QList<AttachmentRef> rows = AttachmentRef::listAll({older, copy, trashed, unflagged, newer});
    EXPECT_THAT(rowIds(rows), ElementsAre("INBOX:4-n", "INBOX:1-b", "INBOX:1-a", "mindful-1-b", "mindful-1-a"));
    EXPECT_EQ(rows[0].message.id, QStringLiteral("INBOX:4"));
    EXPECT_EQ(rows[0].attachment.filename, QStringLiteral("n.pdf"));
}

// --- The store's menu bar and demo mode ---------------------------------------------------------------

class MailStoreMenuBar : public testing::Test {
protected:
    void SetUp() override
    {
        // The test clock is in place before the store exists, so nothing the store schedules can
        // land on the real one.
        Clock::setShared(&clock);
        // The settings are removed before the store is made, so it cannot start from values an
        // earlier test left behind.
        UserDefaults::standard().remove(demoOptInKey);
        UserDefaults::standard().remove(QStringLiteral("tavixmail.showDockBadge"));
        UserDefaults::standard().remove(QStringLiteral("tavixmail.vipSenders"));
        store = std::make_unique<MailStore>(nullptr, [] { return now; });
    }
    void TearDown() override
    {
        // The store goes first, while the clock it may still be waiting on is shared and alive.
        store.reset();
        Clock::setShared(nullptr);
    }

    TestClock clock;
    std::unique_ptr<MailStore> store;
};

TEST_F(MailStoreMenuBar, OpeningAMessageShowsTheUnifiedInbox)
{
    const MailMessage opened = message(QStringLiteral("INBOX:1"), 0);
    store->setMessages({opened});
    // From here each selection is moved away from the unified inbox, so that the checks after
    // opening show a real reset and not an untouched default.
    store->setSelectedAccountId(adaAccount);
    store->setSelectedFolder(MailFolder::sent);
    store->setSelectedBucketSubId(QUuid::createUuid());
    store->setSpecialView(TavixSpecialView::focused);
    store->setSelectedPersonEmail(QStringLiteral("ann@x.org"));

    store->openFromMenuBar(opened);
    EXPECT_FALSE(store->specialView().has_value());
    EXPECT_FALSE(store->selectedAccountId().has_value());
    EXPECT_EQ(store->selectedFolder(), MailFolder::inbox);
    EXPECT_FALSE(store->selectedBucketSubId().has_value());
    EXPECT_FALSE(store->selectedPersonEmail().has_value());
    EXPECT_EQ(store->selectedMessageId(), QStringLiteral("INBOX:1"));
}

TEST_F(MailStoreMenuBar, ReadsTheStoresMessagesAndVipList)
{
    // The VIP's message is 60 seconds older, so it can lead the list only if the store passes its
    // VIP set on.
    store->setMessages({message(QStringLiteral("INBOX:1"), 0), message(QStringLiteral("INBOX:2"), 60, QStringLiteral("Boss@x.org"))});
    store->setVipSenders({QStringLiteral("boss@x.org")});
    EXPECT_THAT(idsOf(store->menuBarMessages()), ElementsAre("INBOX:2", "INBOX:1"));
}

// The flashes come at 0 and 1 second. At 2 seconds the first wait of 1.8 has run out but must not
// clear the note. At 2.799 it still shows, and at 2.8 it is gone.
TEST_F(MailStoreMenuBar, ANoteStaysUntilOnePointEightSecondsAfterTheLatestFlash)
{
    const QString note = QStringLiteral("Refresh queued — sync in progress");
    const qint64 revision = store->menuBarRevision();
    store->flashMenuBarNote(note);
    EXPECT_EQ(store->menuBarRefreshNote(), note);
    clock.advance(1s);
    store->flashMenuBarNote(note);
    // Every write of the note is a redraw, an equal one included.
    EXPECT_EQ(store->menuBarRevision(), revision + 2);
    clock.advance(1s); // the first flash's wait is over
    EXPECT_EQ(store->menuBarRefreshNote(), note);
    clock.advance(799ms);
    EXPECT_EQ(store->menuBarRefreshNote(), note);
    clock.advance(1ms);
    EXPECT_FALSE(store->menuBarRefreshNote().has_value());
    // Two flashes and one clearing make three redraws. The first flash's expired wait adds none.
    EXPECT_EQ(store->menuBarRevision(), revision + 3);
}

TEST_F(MailStoreMenuBar, RefreshWithNoSyncRunningShowsNoNote)
{
    store->menuBarRefresh();
    EXPECT_FALSE(store->menuBarRefreshNote().has_value());
}

TEST_F(MailStoreMenuBar, DemoModeCannotStartWhileAnAccountExists)
{
    store->setAccounts({MailAccount::make({.id = adaAccount, .email = QStringLiteral("ada@example.org")})});
    store->setMessages({message(QStringLiteral("INBOX:1"), 0)});
    store->enableDemoMode();
    EXPECT_FALSE(store->usingDemo());
    // The check is that the key does not exist at all, so a refused start must not write even a
    // negative answer.
    EXPECT_FALSE(UserDefaults::standard().contains(demoOptInKey));

    // Nor does leaving a mode that is off touch the real mail.
    store->disableDemoMode();
    EXPECT_THAT(idsOf(store->messages()), ElementsAre("INBOX:1"));
    EXPECT_FALSE(UserDefaults::standard().contains(demoOptInKey));
}

TEST_F(MailStoreMenuBar, DemoModeShowsDemoMailAndLeavingItClearsEverything)
{
    // SetUp removed the stored choice, so the badge is switched on here for the counts below to
    // have something to show.
    store->setShowDockBadge(true);
    EXPECT_TRUE(store->needsOnboarding());

    store->enableDemoMode();
    EXPECT_TRUE(store->usingDemoAccounts());
    EXPECT_TRUE(SettingsStore::loadDemoOptIn());
    EXPECT_FALSE(store->needsOnboarding());
    EXPECT_EQ(store->displayAccounts(), DemoMailData::accounts());
    EXPECT_EQ(store->messages().size(), DemoMailData::messages(now).size());
    EXPECT_EQ(DockBadgeController::shownCount(), store->unreadCount());
    // Without this check the badge comparison above would also pass with both counts at zero.
    EXPECT_GT(store->unreadCount(), 0);

    // Both kinds of selection point at a demo message, so leaving demo mode has to clear them
    // along with the mail.
    store->setSelectedMessageId(store->messages().first().id);
    store->setMultiSelectedIds({store->messages().first().id});
    store->disableDemoMode();
    EXPECT_FALSE(store->usingDemo());
    // Leaving stores an explicit "no" under the key and does not remove it, so the key exists
    // while the opt-in loads as false.
    EXPECT_TRUE(UserDefaults::standard().contains(demoOptInKey));
    EXPECT_FALSE(SettingsStore::loadDemoOptIn());
    EXPECT_TRUE(store->messages().isEmpty());
    EXPECT_FALSE(store->selectedMessageId().has_value());
    EXPECT_TRUE(store->multiSelectedIds().isEmpty());
    EXPECT_EQ(DockBadgeController::shownCount(), 0);
    EXPECT_TRUE(store->needsOnboarding());
    EXPECT_TRUE(store->displayAccounts().isEmpty());
}

TEST_F(MailStoreMenuBar, LeavingDemoModeAfterAnAccountCameInKeepsItsMail)
{
    store->enableDemoMode();
    // Here the account arrives after demo mode has started, the one order in which demo and real
    // mail can share the list.
    store->setAccounts({MailAccount::make({.id = adaAccount, .email = QStringLiteral("ada@example.org")})});
    QList<MailMessage> mixed = store->messages();
    mixed.append(message(QStringLiteral("INBOX:1"), 0));
    store->setMessages(mixed);

    // The demo messages are taken out and the real one stays. With no account present, as in the
    // test above, the list ends up empty.
    store->disableDemoMode();
    EXPECT_THAT(idsOf(store->messages()), ElementsAre("INBOX:1"));
}

TEST_F(MailStoreMenuBar, AllAttachmentsListsTheStoresMessages)
{
    MailMessage withFile = message(QStringLiteral("INBOX:1"), 0);
    withFile.hasAttachments = true;
    withFile.attachments = {attachment(QStringLiteral("a"))};
    store->setMessages({withFile, message(QStringLiteral("INBOX:2"), 0)});
    EXPECT_THAT(rowIds(store->allAttachments()), ElementsAre("INBOX:1-a"));
}

} // namespace

} // namespace mail_store_menu_bar_test
