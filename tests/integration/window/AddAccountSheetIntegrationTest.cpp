// The add-account sheet driven by clicks and typing against the real Dovecot, the test keyring and
// the fake authorization server: what each form stores, what it refuses, and that a sign-in the
// person gave up on adds nothing and leaves no listener behind.
#include "FakeOAuthServer.h"
#include "OAuthTestEnvironment.h"
#include "ServerAccounts.h"
#include "TestMailServers.h"

#include "core/model/MailClientError.h"
#include "core/store/AccountStore.h"
#include "platform/AppSupport.h"
#include "platform/KeychainHelper.h"
#include "platform/UserDefaults.h"
#include "services/state/AccountSetup.h"
#include "services/store/MailStore.h"
#include "services/sync/SyncEngine.h"
#include "views/kit/InputControls.h"
#include "views/settings/AddAccountSheet.h"

#include <gmock/gmock.h>

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTcpSocket>
#include <QTest>
#include <QUrlQuery>

namespace add_account_sheet_integration_test {

using namespace tavix;
using namespace tavix::test;
using namespace std::chrono_literals;
using testing::IsEmpty;

namespace {

const TestMailServers &servers()
{
    return TestMailServers::instance();
}

class AddAccountSheetIntegration : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NO_THROW(servers()) << "the test mail servers are not running";
        cleanAppFolder();
        AccountStore::resetForTests(nullptr);
        // Every provider's servers are the test Dovecot's, so sign-in accounts reach it too.
        store.setAccountPresetsForTests(testServerPresets());
        store.setShowAddAccount(true);
    }
    void TearDown() override
    {
        sheets.clear();
        store.syncEngine().stopIdleWatchers();
        store.syncEngine().stopAutoSync();
        users.forget();
        AccountStore::resetForTests(nullptr);
        cleanAppFolder();
    }
    // A mailbox of its own; its keyring entries go when the test ends.
    TestUser newUser() { return users.create(); }
    AddAccountSheet &openSheet()
    {
        sheets.push_back(std::make_unique<AddAccountSheet>(store));
        sheets.back()->show();
        return *sheets.back();
    }

    template <typename T = QWidget>
    static T *child(AddAccountSheet &sheet, const QString &name)
    {
        T *found = sheet.findChild<T *>(name);
        EXPECT_NE(found, nullptr) << name.toStdString();
        return found;
    }
    static void click(AddAccountSheet &sheet, const QString &name)
    {
        auto *button = child<QAbstractButton>(sheet, name);
        ASSERT_TRUE(button->isEnabled()) << name.toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
    }
    static void type(AddAccountSheet &sheet, const QString &name, const QString &text)
    {
        QLineEdit *field = child<QLineEdit>(sheet, name);
        field->setFocus();
        QTest::keyClicks(field, text);
    }
    static QString result(AddAccountSheet &sheet) { return child<QLabel>(sheet, QStringLiteral("result"))->text(); }
    // Types the Other IMAP form for the user, over the protocol given.
    static void fillOtherIMAP(AddAccountSheet &sheet, const TestUser &user, const QString &password,
                              const QString &protocol = QStringLiteral("protocol:imap"))
    {
        click(sheet, QStringLiteral("tile:custom"));
        click(sheet, protocol);
        type(sheet, QStringLiteral("email"), user.address);
        type(sheet, QStringLiteral("displayName"), QStringLiteral("Ada"));
        type(sheet, QStringLiteral("passwordEditor"), password);
        type(sheet, QStringLiteral("incomingHost"), servers().host);
        type(sheet, QStringLiteral("smtpHost"), servers().host);
    }
    static bool finished(AddAccountSheet &sheet) { return !sheet.isVisible() && sheet.result() == QDialog::Accepted; }

    // The loopback port a sign-in's redirect goes to, read from the address the browser was sent to.
    static quint16 redirectPort(const QUrl &authorization)
    {
        return quint16(QUrl(QUrlQuery(authorization).queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded)).port());
    }
    // Only asked of a listener that should be gone: a connection to a live one would end its sign-in.
    static bool listening(quint16 port)
    {
        // A stop asked for is carried out on the next turn.
        QCoreApplication::processEvents();
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, port);
        return probe.waitForConnected(2000);
    }

    MailStore store{nullptr};
    std::vector<std::unique_ptr<AddAccountSheet>> sheets;
    ServerUsers users;
};

} // namespace

TEST_F(AddAccountSheetIntegration, OtherIMAPIsTestedThenAddedAndASecondAddOfTheSameAddressIsRefused)
{
    const TestUser user = newUser();
    AddAccountSheet &sheet = openSheet();
    fillOtherIMAP(sheet, user, user.password);
    click(sheet, QStringLiteral("testButton"));
    // Neither may run beside the other.
    EXPECT_FALSE(child<QPushButton>(sheet, QStringLiteral("addButton"))->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet.testing(); }, 60000));
    EXPECT_EQ(result(sheet), QStringLiteral("Connection successful!"));
    EXPECT_THAT(store.accounts(), IsEmpty());
    EXPECT_EQ(KeychainHelper::secret(passwordKey(user.address)), std::nullopt);

    click(sheet, QStringLiteral("addButton"));
    EXPECT_FALSE(child<QPushButton>(sheet, QStringLiteral("testButton"))->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished(sheet); }, 60000)) << result(sheet).toStdString();
    ASSERT_EQ(store.accounts().size(), 1);
    const MailAccount account = store.accounts().first();
    EXPECT_EQ(account.email, user.address);
    EXPECT_EQ(account.displayName, QStringLiteral("Ada"));
    EXPECT_EQ(account.imapHost, servers().host);
    EXPECT_FALSE(account.isPOP3());
    EXPECT_EQ(account.authMethod, MailAuthMethod::appPassword);
    EXPECT_EQ(KeychainHelper::secret(passwordKey(user.address)), std::optional(user.password));
    EXPECT_FALSE(store.showAddAccount());

    // The same address again, in capitals: the store's sentence, and the sheet stays open.
    store.setShowAddAccount(true);
    AddAccountSheet &again = openSheet();
    fillOtherIMAP(again, TestUser{user.address.toUpper(), user.password}, user.password);
    click(again, QStringLiteral("addButton"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !again.saving(); }, 60000));
    EXPECT_EQ(result(again), AccountSetup::alreadyConnectedSentence);
    EXPECT_TRUE(again.isVisible());
    EXPECT_EQ(store.accounts().size(), 1);
}

TEST_F(AddAccountSheetIntegration, AWrongPasswordIsShownAndNothingIsStored)
{
    const TestUser user = newUser();
    AddAccountSheet &sheet = openSheet();
    fillOtherIMAP(sheet, user, QStringLiteral("not-") + user.password);
    click(sheet, QStringLiteral("addButton"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet.saving(); }, 60000));
    EXPECT_EQ(result(sheet),
              MailClientError::authenticationFailed(MailProvider::custom, MailAuthMethod::appPassword).errorDescription());
    EXPECT_TRUE(sheet.isVisible());
    EXPECT_THAT(store.accounts(), IsEmpty());
    EXPECT_EQ(KeychainHelper::secret(passwordKey(user.address)), std::nullopt);
    // Every typed value stays for the next try.
    EXPECT_EQ(child<QLineEdit>(sheet, QStringLiteral("email"))->text(), user.address);

    // Back clears the sentence and keeps the values.
    click(sheet, QStringLiteral("credentialsBack"));
    click(sheet, QStringLiteral("tile:custom"));
    EXPECT_FALSE(child<QLabel>(sheet, QStringLiteral("result"))->isVisible());
    EXPECT_EQ(child<QLineEdit>(sheet, QStringLiteral("incomingHost"))->text(), servers().host);
}

TEST_F(AddAccountSheetIntegration, AnOutgoingServerThatCannotBeReachedFailsTheTestAndTheAdd)
{
    const TestUser user = newUser();
    AddAccountSheet &sheet = openSheet();
    click(sheet, QStringLiteral("tile:custom"));
    type(sheet, QStringLiteral("email"), user.address);
    type(sheet, QStringLiteral("passwordEditor"), user.password);
    type(sheet, QStringLiteral("incomingHost"), servers().host);
    type(sheet, QStringLiteral("smtpHost"), QStringLiteral("smtp.nowhere.invalid"));
    const QString sentence = QStringLiteral("The outgoing server smtp.nowhere.invalid:")
                           + QString::number(servers().submission)
                           + QStringLiteral(" could not be found. Check the server name and your internet connection.");

    click(sheet, QStringLiteral("testButton"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet.testing(); }, 60000));
    EXPECT_EQ(result(sheet), sentence) << "the incoming server alone is no working account";

    click(sheet, QStringLiteral("addButton"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet.saving(); }, 60000));
    EXPECT_EQ(result(sheet), sentence);
    EXPECT_TRUE(sheet.isVisible());
    EXPECT_THAT(store.accounts(), IsEmpty());
    EXPECT_EQ(KeychainHelper::secret(passwordKey(user.address)), std::nullopt);
}

TEST_F(AddAccountSheetIntegration, ClosingTheSheetDuringAnAddLetsTheAddFinish)
{
    const TestUser user = newUser();
    AddAccountSheet &sheet = openSheet();
    fillOtherIMAP(sheet, user, user.password);
    click(sheet, QStringLiteral("addButton"));
    click(sheet, QStringLiteral("closeButton"));
    EXPECT_FALSE(sheet.isVisible());
    // The sheet itself goes too while the add still runs; the add ends on its own.
    sheets.clear();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !store.accounts().isEmpty(); }, 60000))
        << store.errorMessage().value_or(QString()).toStdString();
    EXPECT_EQ(store.accounts().first().email, user.address);
    EXPECT_EQ(KeychainHelper::secret(passwordKey(user.address)), std::optional(user.password));
}

TEST_F(AddAccountSheetIntegration, OtherIMAPOverPOP3AddsAPOP3Inbox)
{
    const TestUser user = newUser();
    AddAccountSheet &sheet = openSheet();
    fillOtherIMAP(sheet, user, user.password, QStringLiteral("protocol:pop3"));
    click(sheet, QStringLiteral("addButton"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished(sheet); }, 60000)) << result(sheet).toStdString();
    ASSERT_EQ(store.accounts().size(), 1);
    EXPECT_TRUE(store.accounts().first().isPOP3());
    EXPECT_EQ(store.accounts().first().imapPort, servers().pop3s);
}

class AddAccountSheetSignIn : public AddAccountSheetIntegration, public testing::WithParamInterface<MailProvider> {
protected:
    // Chooses the provider's tile and types what its browser form needs.
    void chooseProvider(AddAccountSheet &sheet, const TestUser &user)
    {
        click(sheet, GetParam() == MailProvider::gmail ? QStringLiteral("tile:gmail") : QStringLiteral("tile:outlook"));
        if (GetParam() == MailProvider::outlook)
            type(sheet, QStringLiteral("outlookEmail"), user.address);
    }

    OAuthTestEnvironment environment{FakeOAuthServer::introspectionPort};
};

TEST_P(AddAccountSheetSignIn, ABrowserSignInAddsTheAccountAndTakesTheSheetDown)
{
    const TestUser user = newUser();
    environment.server.setIDTokenClaims({{QStringLiteral("email"), user.address}});
    AddAccountSheet &sheet = openSheet();
    chooseProvider(sheet, user);
    type(sheet, QStringLiteral("oauthDisplayName"), QStringLiteral("Ada"));
    click(sheet, QStringLiteral("continueButton"));
    // The store takes the sheet down (the main window closes it) before the first sync.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !store.showAddAccount(); }, 60000))
        << child<QLabel>(sheet, QStringLiteral("oauthError"))->text().toStdString();
    ASSERT_EQ(store.accounts().size(), 1);
    const MailAccount account = store.accounts().first();
    EXPECT_EQ(account.email, user.address);
    EXPECT_EQ(account.displayName, QStringLiteral("Ada"));
    EXPECT_EQ(account.provider, GetParam());
    EXPECT_EQ(account.authMethod, MailAuthMethod::oauth);
    EXPECT_TRUE(KeychainHelper::secret(tokensKey(user.address)).has_value());
}

TEST_P(AddAccountSheetSignIn, AFailedOrDeclinedSignInKeepsTheFormForTheNextTry)
{
    const TestUser user = newUser();
    environment.server.setRedirect(FakeOAuthServer::Redirect::otherError);
    AddAccountSheet &sheet = openSheet();
    chooseProvider(sheet, user);
    click(sheet, QStringLiteral("continueButton"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet.saving(); }, 60000));
    auto *error = child<QLabel>(sheet, QStringLiteral("oauthError"));
    EXPECT_THAT(error->text().toStdString(), testing::HasSubstr("denied the sign-in request."));
    EXPECT_TRUE(error->isVisible());
    EXPECT_TRUE(sheet.isVisible());
    EXPECT_THAT(store.accounts(), IsEmpty());

    // Declined in the browser: no sentence, nothing added, and the sheet stays rather than closing
    // as if it had worked. The press clears the last sentence first.
    environment.server.setRedirect(FakeOAuthServer::Redirect::accessDenied);
    click(sheet, QStringLiteral("continueButton"));
    EXPECT_FALSE(error->isVisible());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet.saving(); }, 60000));
    EXPECT_TRUE(sheet.isVisible());
    EXPECT_TRUE(child<QPushButton>(sheet, QStringLiteral("continueButton"))->isEnabled());
    EXPECT_THAT(store.accounts(), IsEmpty());
    if (GetParam() == MailProvider::outlook) {
        EXPECT_EQ(child<QLineEdit>(sheet, QStringLiteral("outlookEmail"))->text(), user.address);
    }
}

TEST_P(AddAccountSheetSignIn, CancellingOrClosingDuringTheWaitAddsNothingAndClosesTheListener)
{
    const TestUser user = newUser();
    environment.server.setIDTokenClaims({{QStringLiteral("email"), user.address}});
    // The browser opens the page but the person never finishes there.
    environment.shared().navigate = false;
    AddAccountSheet &sheet = openSheet();
    chooseProvider(sheet, user);
    click(sheet, QStringLiteral("continueButton"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return environment.browser.opened.size() == 1; }, 10000));
    const quint16 first = redirectPort(environment.browser.opened.last());
    ASSERT_NE(first, 0);
    EXPECT_TRUE(sheet.saving());
    EXPECT_TRUE(child<QWidget>(sheet, QStringLiteral("cancelSignIn"))->isVisible());
    EXPECT_FALSE(child<QWidget>(sheet, QStringLiteral("useAppPassword"))->isVisible());
    EXPECT_FALSE(child<QPushButton>(sheet, QStringLiteral("continueButton"))->isEnabled());

    // Cancel, and at once a new sign-in: the first one's end must not touch the second's state.
    click(sheet, QStringLiteral("cancelSignIn"));
    EXPECT_TRUE(child<QPushButton>(sheet, QStringLiteral("continueButton"))->isEnabled());
    click(sheet, QStringLiteral("continueButton"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return environment.browser.opened.size() == 2; }, 10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !listening(first); }, 10000));
    QTest::qWait(100);
    EXPECT_TRUE(sheet.saving());
    EXPECT_TRUE(child<QWidget>(sheet, QStringLiteral("cancelSignIn"))->isVisible());

    click(sheet, QStringLiteral("cancelSignIn"));
    const quint16 second = redirectPort(environment.browser.opened.last());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !listening(second); }, 10000));
    QTest::qWait(100);
    EXPECT_FALSE(sheet.saving());
    EXPECT_FALSE(child<QLabel>(sheet, QStringLiteral("oauthError"))->isVisible());
    EXPECT_EQ(store.errorMessage(), std::nullopt);
    EXPECT_TRUE(sheet.isVisible());

    // Closing the sheet mid-wait ends the wait too.
    click(sheet, QStringLiteral("continueButton"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return environment.browser.opened.size() == 3; }, 10000));
    const quint16 third = redirectPort(environment.browser.opened.last());
    click(sheet, QStringLiteral("closeButton"));
    EXPECT_FALSE(sheet.isVisible());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !listening(third); }, 10000));
    QTest::qWait(100);
    EXPECT_THAT(store.accounts(), IsEmpty());
    EXPECT_EQ(KeychainHelper::secret(tokensKey(user.address)), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(BothProviders, AddAccountSheetSignIn, testing::Values(MailProvider::gmail, MailProvider::outlook),
                         [](const auto &info) { return std::string(info.param == MailProvider::gmail ? "Google" : "Microsoft"); });

} // namespace add_account_sheet_integration_test
