// The account editor's sheet over a store whose account lives on the real Dovecot, with its
// secrets in the test session's keyring: saving and refreshing, changing the password, removing
// the account, and signing in again through the fake authorization server.
#include "AppFolderFiles.h"
#include "FakeOAuthServer.h"
#include "KeptSettings.h"
#include "OAuthTestEnvironment.h"
#include "TaskOutcome.h"
#include "ServerAccounts.h"
#include "TestMailServers.h"

#include "core/base/StoredJson.h"
#include "core/model/MailClientError.h"
#include "core/store/AccountStore.h"
#include "core/store/MindfulStore.h"
#include "core/store/OutboxStore.h"
#include "platform/KeychainHelper.h"
#include "platform/UserDefaults.h"
#include "services/state/ToastCenter.h"
#include "services/store/MailStore.h"
#include "services/sync/SyncEngine.h"
#include "services/workspace/AliasStore.h"
#include "views/kit/InputControls.h"
#include "views/kit/InstantButton.h"
#include "views/settings/AccountSettingsView.h"

#include <gmock/gmock.h>

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

namespace account_settings_sheet_test {

using namespace tavix;
using namespace tavix::test;
using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::Optional;

namespace {

const TestMailServers &servers()
{
    return TestMailServers::instance();
}

QByteArray plainMessage(const QByteArray &subject)
{
    QByteArray raw("From: Bob <bob@example.test>\r\nTo: you@example.test\r\nSubject: ");
    raw.append(subject);
    raw.append("\r\nDate: Tue, 05 Mar 2024 10:20:30 +0000\r\n\r\nHello.\r\n");
    return raw;
}

class AccountSettingsSheetTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NO_THROW(servers()) << "the test mail servers are not running";
        cleanAppFolder();
        AccountStore::resetForTests(nullptr);
        MindfulStore::load();
        OutboxStore::load();
        store.setAccountPresetsForTests(testServerPresets());
        InstantButton::uptime() = [this] { return clicks += 1; };
    }
    void TearDown() override
    {
        InstantButton::uptime() = savedUptime;
        store.syncEngine().stopIdleWatchers();
        store.syncEngine().stopAutoSync();
        users.forget();
        AccountStore::resetForTests(nullptr);
        ToastCenter::shared().dismiss();
        cleanAppFolder();
    }
    // A mailbox of its own; its keyring entries go when the test ends.
    TestUser newUser() { return users.create(); }

    template <typename T>
    T finish(QCoro::Task<T> task)
    {
        auto outcome = start(std::move(task));
        EXPECT_TRUE(spinUntil([&] { return outcome->done(); }, 60s));
        if constexpr (!std::is_void_v<T>)
            return outcome->value.value_or(T{});
    }

    MailAccount addWithPassword(const TestUser &user)
    {
        finish(store.addAccount(user.address, QStringLiteral("Ada"), user.password, MailProvider::custom, QString(),
                                QString(), MailIncomingProtocol::imap));
        EXPECT_EQ(store.accounts().size(), 1) << store.errorMessage().value_or(QString()).toStdString();
        return store.accounts().value(0);
    }

    std::unique_ptr<AccountSettingsSheet> openSheet(const MailAccount &account)
    {
        auto sheet = std::make_unique<AccountSettingsSheet>(store, account);
        sheet->show();
        sheet->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(sheet.get()));
        return sheet;
    }

    static void typeInto(QWidget *field, const QString &text)
    {
        auto *multi = qobject_cast<QPlainTextEdit *>(field);
        QWidget *target = multi ? multi->viewport() : field;
        QTest::mouseClick(target, Qt::LeftButton, {}, QPoint(8, target->height() / 2));
        ASSERT_TRUE(field->hasFocus());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backspace);
        QTest::keyClicks(QApplication::focusWidget(), text);
    }
    static void press(QAbstractButton *button)
    {
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(button->width() / 2, button->height() / 2));
    }

    KeptSettings kept{QStringLiteral("tavixmail.aliases")};
    MailStore store{nullptr};
    double clicks = 1000;
    std::function<double()> savedUptime = InstantButton::uptime();

private:
    ServerUsers users;
};

} // namespace

TEST_F(AccountSettingsSheetTest, SaveAndRefreshStoresTheEditsThenSyncsOrSaysWhyNot)
{
    const TestUser user = newUser();
    const MailAccount account = addWithPassword(user);
    servers().deliver(user, plainMessage("Waiting for you"));
    auto sheet = openSheet(account);
    AccountSettingsView *editor = sheet->editor();

    // A wrong password: the edits are stored, the sync fails and the sheet stays with the reason.
    typeInto(editor->displayNameField(), QStringLiteral("Ada Work"));
    typeInto(editor->aliasField(), QStringLiteral("ada.alias@example.test, team@example.test"));
    typeInto(editor->passwordField()->editor(), QStringLiteral("not-") + user.password);
    ASSERT_EQ(editor->saveButtonText(), QStringLiteral("Save & refresh"));
    press(editor->saveButton());
    EXPECT_TRUE(editor->isSaving());
    EXPECT_EQ(editor->saveButtonText(), QStringLiteral("Refreshing\u2026"));
    EXPECT_FALSE(editor->saveButton()->isEnabled());
    press(editor->saveButton()); // a second press while the first runs does nothing
    ASSERT_TRUE(spinUntil([&] { return !editor->isSaving(); }, 60s));

    const QString refused =
        MailClientError::authenticationFailed(MailProvider::custom, MailAuthMethod::appPassword).errorDescription();
    EXPECT_EQ(editor->localError(), refused);
    EXPECT_TRUE(editor->errorRow()->isVisible());
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(store.accounts().first().displayName, QStringLiteral("Ada Work"));
    EXPECT_THAT(AliasStore::aliases(account.id),
                ElementsAre(QStringLiteral("ada.alias@example.test"), QStringLiteral("team@example.test")));
    EXPECT_THAT(KeychainHelper::secret(passwordKey(user.address)), Optional(QStringLiteral("not-") + user.password));
    EXPECT_EQ(editor->passwordField()->editor()->text(), QString());
    EXPECT_EQ(editor->passwordNote(),
              QStringLiteral("Credentials saved on this computer. Enter a new password only to change it."));
    EXPECT_EQ(editor->saveButtonText(), QStringLiteral("Refresh mail"));

    // The right password: the account syncs, a toast names it and the sheet closes.
    typeInto(editor->passwordField()->editor(), QStringLiteral("  ") + user.password);
    press(editor->saveButton());
    EXPECT_EQ(editor->localError(), std::nullopt);
    ASSERT_TRUE(spinUntil([&] { return !sheet->isVisible(); }, 60s)) << editor->localError().value_or(QString()).toStdString();
    ASSERT_TRUE(ToastCenter::shared().current().has_value());
    EXPECT_EQ(ToastCenter::shared().current()->message, QStringLiteral("Refreshed Ada Work"));
    EXPECT_EQ(ToastCenter::shared().current()->systemImage, QStringLiteral("arrow.clockwise"));
    EXPECT_THAT(KeychainHelper::secret(passwordKey(user.address)), Optional(user.password));
    QStringList subjects;
    for (const MailMessage &message : store.messages())
        subjects.append(message.subject);
    EXPECT_THAT(subjects, testing::Contains(QStringLiteral("Waiting for you")));
    EXPECT_EQ(store.errorMessage(), std::nullopt);
}

TEST_F(AccountSettingsSheetTest, DeleteAsksAndCancelKeepsWhileDeleteLeavesNothingOfTheAccount)
{
    const TestUser user = newUser();
    const MailAccount account = addWithPassword(user);
    ASSERT_TRUE(spinUntil([&] { return !store.isSyncing(); }, 60s));
    auto sheet = openSheet(account);
    AccountSettingsView *editor = sheet->editor();
    typeInto(editor->aliasField(), QStringLiteral("ada.alias@example.test"));

    const auto answer = [&](const QString &button) {
        press(editor->deleteButton());
        QMessageBox *question = editor->deleteConfirmation();
        ASSERT_NE(question, nullptr);
        EXPECT_EQ(question->text(), QStringLiteral("Delete ") + user.address + QStringLiteral("?"));
        auto *choice = question->findChild<QPushButton *>(button);
        ASSERT_NE(choice, nullptr);
        QTest::mouseClick(choice, Qt::LeftButton);
    };
    answer(QStringLiteral("cancelDeleteButton"));
    EXPECT_THAT(store.accounts(), ElementsAre(account));
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_THAT(KeychainHelper::secret(passwordKey(user.address)), Optional(user.password));

    answer(QStringLiteral("confirmDeleteButton"));
    EXPECT_THAT(store.accounts(), IsEmpty());
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(KeychainHelper::secret(passwordKey(user.address)), std::nullopt);
    EXPECT_EQ(KeychainHelper::secret(tokensKey(user.address)), std::nullopt);
    // The editor's own leave wrote nothing back for the removed account.
    EXPECT_THAT(AliasStore::aliases(account.id), IsEmpty());
    EXPECT_TRUE(spinUntil([&] {
        return filesContaining(user.address).isEmpty() && filesContaining(json::uuidString(account.id)).isEmpty();
    })) << (filesContaining(user.address) + filesContaining(json::uuidString(account.id))).join(QLatin1Char(' ')).toStdString();
}

class AccountSettingsSignInTest : public AccountSettingsSheetTest {
protected:
    OAuthTestEnvironment environment{FakeOAuthServer::introspectionPort};
};

TEST_F(AccountSettingsSignInTest, AGoogleReconnectWithAnotherAddressShowsTheStoresSentence)
{
    const TestUser user = newUser();
    environment.server.setIDTokenClaims({{QStringLiteral("email"), user.address}});
    finish(store.addGmailAccountWithOAuth(QString()));
    ASSERT_EQ(store.accounts().size(), 1) << store.errorMessage().value_or(QString()).toStdString();
    const MailAccount account = store.accounts().first();
    const QString tokensBefore = KeychainHelper::secret(tokensKey(user.address)).value_or(QString());
    auto sheet = openSheet(account);
    AccountSettingsView *editor = sheet->editor();
    ASSERT_EQ(editor->signInStatusTitle(), QStringLiteral("Connected with Google"));
    ASSERT_EQ(editor->reconnectButton()->text(), QStringLiteral("Reconnect with Google"));

    environment.server.setIDTokenClaims({{QStringLiteral("email"), QStringLiteral("someone.else@gmail.test")}});
    press(editor->reconnectButton());
    EXPECT_TRUE(editor->isReconnecting());
    EXPECT_FALSE(editor->reconnectButton()->isEnabled());
    ASSERT_TRUE(spinUntil([&] { return !editor->isReconnecting(); }, 60s));
    EXPECT_EQ(editor->localError(), AccountSetup::mismatchSentence(QStringLiteral("someone.else@gmail.test"), user.address));
    EXPECT_TRUE(editor->errorRow()->isVisible());
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(editor->signInStatusTitle(), QStringLiteral("Connected with Google"));
    EXPECT_THAT(KeychainHelper::secret(tokensKey(user.address)), Optional(tokensBefore));
    EXPECT_THAT(store.accounts(), ElementsAre(account));
}

TEST_F(AccountSettingsSignInTest, AMicrosoftReconnectClosesTheSheetWithAToast)
{
    const TestUser user = newUser();
    environment.server.setIDTokenClaims({{QStringLiteral("email"), user.address}});
    finish(store.addOutlookAccountWithOAuth(QStringLiteral("Ada Outlook"), QString()));
    ASSERT_EQ(store.accounts().size(), 1) << store.errorMessage().value_or(QString()).toStdString();
    ASSERT_TRUE(spinUntil([&] { return !store.isSyncing(); }, 60s));
    auto sheet = openSheet(store.accounts().first());
    AccountSettingsView *editor = sheet->editor();
    EXPECT_THAT(editor->headerChips(), ElementsAre(QStringLiteral("Outlook"), QStringLiteral("Microsoft sign-in")));
    ASSERT_EQ(editor->reconnectButton()->text(), QStringLiteral("Reconnect with Microsoft"));

    press(editor->reconnectButton());
    ASSERT_TRUE(spinUntil([&] { return !sheet->isVisible(); }, 60s)) << editor->localError().value_or(QString()).toStdString();
    ASSERT_TRUE(ToastCenter::shared().current().has_value());
    EXPECT_EQ(ToastCenter::shared().current()->message, QStringLiteral("Connected Ada Outlook"));
    EXPECT_EQ(ToastCenter::shared().current()->systemImage, QStringLiteral("checkmark.circle"));
    EXPECT_EQ(environment.server.issuedAccessTokens().size(), 2);
}

} // namespace account_settings_sheet_test
