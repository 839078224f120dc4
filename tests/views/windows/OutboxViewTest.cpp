// The Outbox sheet over a real store: what each row shows, and what its buttons change in the
// store and in the Outbox file, clicked as a person clicks them.
#include "views/windows/OutboxView.h"
#include "ScreenshotCheck.h"

#include "AppFolderFiles.h"
#include "FakeAccountSecrets.h"
#include "SilentListener.h"

#include "core/store/AccountStore.h"
#include "core/store/OutboxStore.h"
#include "services/sending/SendEngine.h"
#include "services/state/ToastCenter.h"
#include "services/store/MailStore.h"
#include "views/kit/ViewEnvironment.h"

#include <gmock/gmock.h>

#include <QDir>
#include <QPushButton>
#include <QTest>

namespace outbox_view_test {

using namespace tavix;
using namespace tavix::test;

namespace {

const Date now = Date::fromReferenceSeconds(800000000);
// SetUp connects this account only. Items for the other one stand for mail whose mailbox has since
// been removed.
const QUuid adaAccount = QUuid::fromString(QStringLiteral("6F1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D"));
const QUuid goneAccount = QUuid::fromString(QStringLiteral("0A1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D"));

// secondsAhead counts from the fixed clock and decides the item's place in the list. Each call
// makes a fresh id, so items stay distinct even with equal subjects.
OutboxItem item(const QString &subject, double secondsAhead, OutboxState state = OutboxState::scheduled,
                const QUuid &account = adaAccount)
{
    OutboxItem made;
    made.id = QUuid::createUuid();
    made.accountId = account;
    made.to = QStringLiteral("Bob Stone <bob@example.org>");
    made.subject = subject;
    made.plainBody = QStringLiteral("Hello");
    made.sendAt = now.addingSeconds(secondsAhead);
    made.createdAt = now;
    made.state = state;
    return made;
}

class OutboxSheet : public testing::Test {
protected:
    void SetUp() override
    {
        // Passwords go to the fixture's fake secrets from here on, so this comes before any test
        // stores one.
        AccountStore::resetForTests(&secrets);
        // Removes what an interrupted run may have left, so the load that follows finds no Outbox
        // file.
        clean();
        (void)OutboxStore::load();
        ToastCenter::shared().dismiss();
        // The SMTP host is the local machine, so a send started by a click does not leave it.
        // holdSubmissions() later supplies the port.
        store.setAccounts({MailAccount::make({.id = adaAccount,
                                              .email = QStringLiteral("ada@example.org"),
                                              .displayName = QStringLiteral("Ada"),
                                              .smtpHost = QStringLiteral("127.0.0.1")})});
        ViewEnvironment::setPalette(&host, ThemePalette::forAppearance(AppAppearance::light));
    }
    void TearDown() override
    {
        // The order matters. Dropping the held connections lets a pending submission end, and the
        // wait gives it time to leave the in-flight set. Only then are the secrets and files
        // reset, so a late result does not write to an Outbox that was already cleaned.
        sheet.reset();
        silent.dropAll();
        (void)QTest::qWaitFor([&] { return store.sendEngine().outboxSendInFlight().isEmpty(); }, 10000);
        // The secrets are a member of this fixture, so the account store is reset before they are
        // destroyed.
        AccountStore::resetForTests();
        clean();
    }
    static void clean()
    {
        removeStoreFile(storePath(QStringLiteral("outbox.json")));
        removeStoreFile(storePath(QStringLiteral("outbox-attachments")));
    }
    void putInOutbox(const QList<OutboxItem> &items)
    {
        // The items are written to the file first and the store receives what is read back, so
        // both start from the same list.
        for (const OutboxItem &entry : items)
            OutboxStore::add(entry);
        store.setOutbox(OutboxStore::load());
    }
    OutboxView &open()
    {
        sheet = std::make_unique<OutboxView>(store, &host);
        sheet->show();
        return *sheet;
    }
    // The rows once the sheet has caught up with the store.
    QList<OutboxRow *> rowsAfterChange(qsizetype expected)
    {
        // EXPECT is used because ASSERT cannot return from a function with a result. After a
        // timeout the current rows are returned, so a caller that indexes them relies on the
        // expected count having been reached.
        EXPECT_TRUE(QTest::qWaitFor([&] { return sheet->rows().size() == expected; }, 5000));
        return sheet->rows();
    }
    // An SMTP server that accepts connections and never greets, so a submission stays under way.
    void holdSubmissions()
    {
        // The listener has to be running before its port is read. The port goes into a copy of the
        // account list, which is then handed back to the store.
        ASSERT_TRUE(silent.listen());
        QList<MailAccount> accounts = store.accounts();
        accounts[0].smtpPort = silent.port();
        store.setAccounts(accounts);
        // An empty optional means the password was stored; a value would describe a failure.
        ASSERT_FALSE(AccountStore::setPassword(QStringLiteral("secret"), accounts[0], accounts).has_value());
    }
    std::optional<QString> toast() const
    {
        const std::optional<ToastItem> &current = ToastCenter::shared().current();
        // Without a toast this gives nullopt, so comparing it with a sentence fails normally
        // instead of dereferencing an empty optional.
        return current ? std::optional<QString>(current->message) : std::nullopt;
    }

    FakeAccountSecrets secrets;
    MailStore store{nullptr, [] { return now; }};
    QWidget host;
    std::unique_ptr<OutboxView> sheet;
    SilentListener silent;
};

} // namespace

TEST(OutboxViewAddresses, KeepsOnlyTheAddressesOrTheTrimmedText)
{
    const struct {
        QString to;
        QString shown;
    } cases[] = {
        {QStringLiteral("Bob Stone <bob@example.org>, carol@example.org"), QStringLiteral("bob@example.org, carol@example.org")},
        {QStringLiteral("a@example.org; A@example.org a@example.org"),
         QStringLiteral("a@example.org, A@example.org, a@example.org")},
        {QStringLiteral("  Friends: ;  "), QStringLiteral("Friends: ;")},
        {QString(), QString()},
        {QStringLiteral(" ops@10.0.0.1 "), QStringLiteral("ops@10.0.0.1")},
        {QStringLiteral("ops@[192.168.0.1]\n"), QStringLiteral("ops@[192.168.0.1]")},
        {QStringLiteral("o'neil+tag@mail-1.example.co.uk"), QStringLiteral("o'neil+tag@mail-1.example.co.uk")},
    };
    for (const auto &entry : cases)
        EXPECT_EQ(OutboxView::displayAddresses(entry.to), entry.shown) << entry.to.toStdString();
}

TEST_F(OutboxSheet, AnEmptyOutboxShowsOnlyTheEmptyState)
{
    open();
    EXPECT_TRUE(sheet->showsEmptyState());
    EXPECT_THAT(sheet->rows(), testing::IsEmpty());
}

TEST_F(OutboxSheet, ListsEveryItemInSendOrderWithItsStateAndAccount)
{
    OutboxItem failed = item(QStringLiteral("Report"), 60, OutboxState::failed);
    OutboxItem failedWithError = item(QStringLiteral("Invoice"), 120, OutboxState::failed);
    failedWithError.lastError = QStringLiteral("The server refused the message.");
    OutboxItem blank = item(QStringLiteral(" \n "), 30);
    OutboxItem orphan = item(QStringLiteral("Old"), 240, OutboxState::scheduled, goneAccount);
    // The items are stored out of order, at 60, 120, 30 and 240 seconds ahead. The rows must be
    // sorted by send time: the blank subject first, then "Report", "Invoice" and the orphan.
    putInOutbox({failed, failedWithError, blank, orphan});
    open();
    EXPECT_FALSE(sheet->showsEmptyState());
    const QList<OutboxRow *> rows = sheet->rows();
    ASSERT_EQ(rows.size(), 4);
    // A subject of only spaces and line breaks counts as missing.
    EXPECT_EQ(rows[0]->subjectText(), QStringLiteral("(No subject)"));
    EXPECT_EQ(rows[0]->toText(), QStringLiteral("To: bob@example.org"));
    EXPECT_EQ(rows[0]->fromText(), QStringLiteral("From: ada@example.org"));
    EXPECT_TRUE(rows[0]->stateText().startsWith(QStringLiteral("Scheduled for ")));
    EXPECT_EQ(rows[0]->sendButton()->text(), QStringLiteral("Send now"));
    EXPECT_EQ(rows[1]->subjectText(), QStringLiteral("Report"));
    // This item has no stored error, so the row falls back to "unknown error"; the next row shows
    // the text it was given.
    EXPECT_EQ(rows[1]->stateText(), QStringLiteral("Failed: unknown error"));
    EXPECT_EQ(rows[1]->sendButton()->text(), QStringLiteral("Retry now"));
    EXPECT_EQ(rows[2]->stateText(), QStringLiteral("Failed: The server refused the message."));
    EXPECT_EQ(rows[3]->fromText(),
              QStringLiteral("This mailbox is no longer connected, so this message cannot be sent."));
    EXPECT_FALSE(rows[3]->sendButton()->isEnabled());
    // Cancelling needs no account, so it stays possible for an item that can no longer be sent.
    EXPECT_TRUE(rows[3]->cancelButton()->isEnabled());

    // The account removed while the sheet is open disables every send button.
    store.setAccounts({});
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const QList<OutboxRow *> now = sheet->rows();
            // The size is checked too, because none_of() is true for an empty list and would pass
            // while the rows are being rebuilt.
            return now.size() == 4
                && std::none_of(now.cbegin(), now.cend(), [](OutboxRow *row) { return row->sendButton()->isEnabled(); });
        },
        5000));
}

TEST_F(OutboxSheet, CancelRemovesTheItemForGoodEvenWithoutItsAccount)
{
    const OutboxItem first = item(QStringLiteral("First"), 60);
    const OutboxItem orphan = item(QStringLiteral("Orphan"), 120, OutboxState::failed, goneAccount);
    putInOutbox({first, orphan});
    open();
    QTest::mouseClick(sheet->rows()[1]->cancelButton(), Qt::LeftButton);
    QList<OutboxRow *> rows = rowsAfterChange(1);
    EXPECT_EQ(rows[0]->itemId(), first.id);
    // The file is read again after each cancel, since an item removed only from the store's list
    // would come back at the next load.
    ASSERT_EQ(OutboxStore::load().size(), 1);
    QTest::mouseClick(rows[0]->cancelButton(), Qt::LeftButton);
    rowsAfterChange(0);
    EXPECT_TRUE(sheet->showsEmptyState());
    EXPECT_THAT(store.outbox(), testing::IsEmpty());
    EXPECT_THAT(OutboxStore::load(), testing::IsEmpty());
}

TEST_F(OutboxSheet, CancelWhileTheMessageIsBeingSentIsRefusedWithASentence)
{
    holdSubmissions();
    // Due in an hour by the store's clock, so only the click on "Send now" starts it.
    const OutboxItem scheduled = item(QStringLiteral("Lunch"), 3600);
    putInOutbox({scheduled});
    open();
    QTest::mouseClick(sheet->rows()[0]->sendButton(), Qt::LeftButton);
    // A held connection shows that the submission has reached the server. As no greeting ever
    // comes, the item stays in flight for the rest of the test.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !silent.held().isEmpty(); }, 10000));
    ASSERT_TRUE(store.sendEngine().outboxSendInFlight().contains(scheduled.id));

    // The rows are fetched again because starting the send may have rebuilt them.
    QTest::mouseClick(rowsAfterChange(1)[0]->cancelButton(), Qt::LeftButton);
    EXPECT_EQ(toast(), QStringLiteral("This message is already sending."));
    // Leaves time for a wrongly accepted cancel to show, before the row and the file are both
    // checked.
    QTest::qWait(50);
    ASSERT_EQ(sheet->rows().size(), 1);
    EXPECT_EQ(sheet->rows()[0]->itemId(), scheduled.id);
    ASSERT_EQ(OutboxStore::load().size(), 1);
    // A second Send now while it is on its way starts nothing more.
    QTest::mouseClick(sheet->rows()[0]->sendButton(), Qt::LeftButton);
    QTest::qWait(100);
    // Still one connection: the second click did not open another submission for the same item.
    EXPECT_EQ(silent.held().size(), 1);
}

TEST_F(OutboxSheet, SavesScreenshotsInBothAppearances)
{
    OutboxItem failed = item(QStringLiteral("Quarterly report"), 60, OutboxState::failed);
    failed.lastError = QStringLiteral("Couldn't connect to smtp.example.org.");
    // Puts a scheduled item, a failed one and one without its mailbox into the same picture.
    putInOutbox({item(QStringLiteral("Lunch on Friday"), 3600), failed,
                 item(QStringLiteral("Old note"), 7200, OutboxState::scheduled, goneAccount)});
    QDir().mkpath(QStringLiteral(TAVIX_SCREENSHOT_DIR));
    for (const AppAppearance appearance : {AppAppearance::light, AppAppearance::dark}) {
        ViewEnvironment::setPalette(&host, ThemePalette::forAppearance(appearance));
        open();
        QTest::qWait(50);
        const QString path = QStringLiteral(TAVIX_SCREENSHOT_DIR "/outbox-") + rawValue(appearance) + QStringLiteral(".png");
        EXPECT_TRUE(tavix::test::saveCheckedScreenshot(*sheet, path, tavix::ViewEnvironment::palette(&*sheet)));
    }
}

} // namespace outbox_view_test
