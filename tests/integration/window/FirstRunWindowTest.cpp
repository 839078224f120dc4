// A new person's first minutes in the main window, against the real Dovecot and Postfix and the
// test keyring: from the first-run screens through the add-account sheet to their own inbox in the
// sidebar and the list, and new mail arriving by IDLE.
#include "ServerAccounts.h"
#include "ServerAccounts.h"
#include "TestMailServers.h"

#include "app/MainWindow.h"
#include "core/model/MailClientError.h"
#include "core/smtp/SMTPClient.h"
#include "core/store/AccountStore.h"
#include "platform/AppSupport.h"
#include "platform/KeychainHelper.h"
#include "platform/UserDefaults.h"
#include "services/state/AccountSetup.h"
#include "services/store/MailStore.h"
#include "services/sync/SyncEngine.h"
#include "views/list/MessageListModel.h"
#include "views/list/MessageListView.h"
#include "views/settings/AddAccountSheet.h"
#include "views/settings/OnboardingView.h"
#include "views/sidebar/SidebarRows.h"
#include "views/sidebar/SidebarView.h"

#include <gmock/gmock.h>

#include <QAbstractButton>
#include <QDir>
#include <QLineEdit>
#include <QSplitter>
#include <QTest>

namespace first_run_window_test {

using namespace tavix;
using namespace tavix::test;

namespace {

// Walks a new user's path through the main window once for each incoming protocol, finding buttons
// and fields by their object names. The fixture starts with an empty app folder and a store
// without accounts, so the first-run screens come up, and a common helper goes from them to the
// press of Add. One test uses the right password and follows the account into the sidebar and the
// list; the other uses a wrong one and checks that window, store and keyring hold no trace of it.
// Adding goes on after the press, so each test waits for it to end before checking.
const TestMailServers &servers()
{
    return TestMailServers::instance();
}

// The addresses are the same for each message and do not name the test user; the mailbox is chosen
// by the deliver() call. Tests tell the messages apart by subject.
QByteArray plainMessage(const QByteArray &subject)
{
    return "From: Ada <ada@example.test>\r\nTo: you@example.test\r\nSubject: " + subject
        + "\r\nDate: Tue, 05 Mar 2024 10:20:30 +0000\r\n\r\nAbout it.\r\n";
}

class FirstRunWindow : public testing::TestWithParam<MailIncomingProtocol> {
protected:
    // The folder is emptied before the store is made, so the store finds no accounts and asks for
    // onboarding. The test presets are in place before any sheet can be opened.
    void SetUp() override
    {
        ASSERT_NO_THROW(servers()) << "the test mail servers are not running";
        cleanAppFolder();
        AccountStore::resetForTests(nullptr);
        store = std::make_unique<MailStore>(nullptr);
        store->setAccountPresetsForTests(testServerPresets());
        user = servers().createUser();
        window = std::make_unique<MainWindow>(*store);
        window->resize(1200, 760);
        window->show();
    }
    // The watchers and the sync timer stop first, so nothing new starts while the window and then
    // the store are taken down. The store is null if SetUp failed early.
    void TearDown() override
    {
        if (store) {
            store->syncEngine().stopIdleWatchers();
            store->syncEngine().stopAutoSync();
        }
        window.reset();
        store.reset();
        // The password is kept in the keyring and not in the app folder, so cleaning the folder
        // would leave it behind.
        KeychainHelper::deleteSecret(passwordKey(user.address));
        AccountStore::resetForTests(nullptr);
        cleanAppFolder();
    }
    // Screens follow one another, so a button can exist before it can be pressed; the click waits
    // until it is both visible and enabled. A failed assertion leaves this helper alone, and the
    // tests catch it with ASSERT_NO_FATAL_FAILURE.
    void press(QWidget *in, const QString &name)
    {
        auto *button = in->findChild<QAbstractButton *>(name);
        ASSERT_NE(button, nullptr) << name.toStdString();
        ASSERT_TRUE(QTest::qWaitFor([&] { return button->isVisible() && button->isEnabled(); }, 5000)) << name.toStdString();
        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
    }
    // Types at the caret without clearing the field, so text already in it would stay.
    void type(QWidget *in, const QString &name, const QString &text)
    {
        auto *field = in->findChild<QLineEdit *>(name);
        ASSERT_NE(field, nullptr) << name.toStdString();
        field->setFocus();
        QTest::keyClicks(field, text);
    }

    // From the first-run screens through the add-account sheet to a press of Add, with this password.
    void addFromFirstRun(const QString &password)
    {
        // Returns right after the press of Add without waiting for the outcome. That lets the
        // failure test see the sheet while it is still saving.
        auto *onboarding = window->findChild<OnboardingView *>();
        ASSERT_NE(onboarding, nullptr);
        press(onboarding, QStringLiteral("getStarted"));
        press(onboarding, QStringLiteral("continue"));
        press(onboarding, QStringLiteral("addEmailAccount"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->addAccountSheet() && window->addAccountSheet()->isVisible(); }, 5000));
        QWidget *sheet = window->addAccountSheet();
        // The custom tile is chosen because the hosts of the test servers have to be typed in by
        // hand.
        press(sheet, QStringLiteral("tile:custom"));
        press(sheet, GetParam() == MailIncomingProtocol::pop3 ? QStringLiteral("protocol:pop3") : QStringLiteral("protocol:imap"));
        type(sheet, QStringLiteral("email"), user.address);
        type(sheet, QStringLiteral("displayName"), QStringLiteral("Mine"));
        type(sheet, QStringLiteral("passwordEditor"), password);
        type(sheet, QStringLiteral("incomingHost"), servers().host);
        type(sheet, QStringLiteral("smtpHost"), servers().host);
        press(sheet, QStringLiteral("addButton"));
    }

    std::unique_ptr<MailStore> store;
    std::unique_ptr<MainWindow> window;
    TestUser user;
};

} // namespace

// Both messages are in the mailbox before the account exists, so the very first sync has to bring
// them in. The IMAP run then goes on to check that later mail arrives unasked.
TEST_P(FirstRunWindow, TheFirstRunScreensLeadToTheOwnInboxAndNewMailArrivesByIdle)
{
    servers().deliver(user, plainMessage("Welcome aboard"));
    servers().deliver(user, plainMessage("Your first week"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return store->needsOnboarding(); }, 10000));
    ASSERT_EQ(window->currentShell(), QStringLiteral("onboarding"));

    // Ends the test if a step inside the helper failed, which the helper's own assertions cannot
    // do.
    ASSERT_NO_FATAL_FAILURE(addFromFirstRun(user.password));

    // The sheet goes, the mail shell comes, and one sync later the inbox is in sidebar and list.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->addAccountSheet(); }, 60000))
        << store->errorMessage().value_or(QString()).toStdString();
    ASSERT_EQ(store->accounts().size(), 1);
    const MailAccount account = store->accounts().first();
    EXPECT_EQ(account.incomingProtocol, GetParam());
    EXPECT_EQ(window->currentShell(), QStringLiteral("standard"));
    // Adding the account starts a sync, and the list is complete once neither the engine nor the
    // store reports one running.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !store->syncEngine().syncInFlight() && !store->isSyncing(); }, 60000));
    EXPECT_EQ(store->errorMessage(), std::nullopt);
    // An account's row is keyed by "account:" and the account's id, written without the braces
    // QUuid adds by default.
    SidebarRow *row = window->standardSidebar()->row(QStringLiteral("account:") + account.id.toString(QUuid::WithoutBraces));
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->look().title, QStringLiteral("Mine"));
    MessageListModel &list = window->messageList()->model();
    const auto listed = [&] {
        QStringList subjects;
        for (int i = 0; i < list.messageCount(); ++i)
            subjects.append(list.message(i)->subject);
        return subjects;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return list.messageCount() == 2; }, 10000)) << listed().join(", ").toStdString();
    // Both messages carry the same date, so their order in the list is not fixed and the check
    // leaves it open.
    EXPECT_THAT(listed(), testing::UnorderedElementsAre(QStringLiteral("Welcome aboard"), QStringLiteral("Your first week")));
    if (GetParam() == MailIncomingProtocol::pop3)
        return; // POP3 has no IDLE: new mail comes with the timer's syncs.

    // Submitted through Postfix while the inbox is watched: it reaches the list without a sync asked for.
    MailAccount sender = account;
    // The copy points at the test server's submission port, and the user sends the message to
    // their own address, which puts it in the watched inbox.
    sender.smtpHost = servers().host;
    sender.smtpPort = servers().submission;
    ASSERT_NO_THROW(SMTPClient::send(sender, MailAuthSession::password(user.password),
                                     {.to = user.address, .subject = QStringLiteral("Through Postfix"),
                                      .body = QStringLiteral("Sent while the inbox is watched.")}));
    // Nothing here asks for a sync, so the message can appear only through the store's own
    // watching or timer.
    EXPECT_TRUE(QTest::qWaitFor([&] { return listed().contains(QStringLiteral("Through Postfix")); }, 60000))
        << listed().join(", ").toStdString();
}

// A refused password must leave the sheet open with its error and everything behind it untouched.
TEST_P(FirstRunWindow, AFailedAddLeavesTheWindowAsItWas)
{
    ASSERT_TRUE(QTest::qWaitFor([&] { return store->needsOnboarding(); }, 10000));
    // The prefix makes the password wrong while the address stays a real one, so the server
    // refuses the login itself.
    ASSERT_NO_FATAL_FAILURE(addFromFirstRun(QStringLiteral("not-") + user.password));
    auto *onboarding = window->findChild<OnboardingView *>();
    AddAccountSheet *sheet = window->addAccountSheet();
    // Saving has to be under way as soon as the press returns; otherwise the next wait would
    // succeed before anything was tried.
    ASSERT_TRUE(sheet->saving());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet->saving(); }, 60000));
    // Whatever the window readied during the wait stays out of sight after the refusal.
    QTest::qWait(100);

    EXPECT_EQ(sheet->testError(),
              std::optional(MailClientError::authenticationFailed(MailProvider::custom, MailAuthMethod::appPassword).errorDescription()));
    // The same sheet must still be there, with what was typed into it, and not a new one opened
    // after the failure.
    EXPECT_EQ(window->addAccountSheet(), sheet);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(window->currentShell(), QStringLiteral("onboarding"));
    EXPECT_TRUE(onboarding->isVisible());
    EXPECT_FALSE(window->standardSplitter()->isVisible());
    EXPECT_FALSE(window->messageList()->isVisible());
    EXPECT_TRUE(store->needsOnboarding());
    EXPECT_THAT(store->accounts(), testing::IsEmpty());
    // The password must not stay in the keyring for an account that was not added.
    EXPECT_EQ(KeychainHelper::secret(passwordKey(user.address)), std::nullopt);
    // Nothing was written for a later start either.
    EXPECT_THAT(AccountStore::load(), testing::IsEmpty());
}

// Names the two runs IMAP and POP3, so a failure reads as
// BothProtocols/FirstRunWindow.AFailedAddLeavesTheWindowAsItWas/POP3.
INSTANTIATE_TEST_SUITE_P(BothProtocols, FirstRunWindow,
                         testing::Values(MailIncomingProtocol::imap, MailIncomingProtocol::pop3),
                         [](const auto &info) { return std::string(info.param == MailIncomingProtocol::pop3 ? "POP3" : "IMAP"); });

} // namespace first_run_window_test
