// The settings pages that reach outside the process: the AI page's key saved to and removed from
// the session's keyring (a locked one included), and "Refresh all accounts now" over an account
// on the test Dovecot.
#include "LockedKeyring.h"
#include "StoreServerAccount.h"

#include "core/store/SettingsStore.h"
#include "platform/KeychainHelper.h"
#include "platform/UserDefaults.h"
#include "services/ai/EmailAIClient.h"
#include "services/base/FeatureSettings.h"
#include "views/settings/AppSettingsSheet.h"
#include "views/settings/SettingsCardControls.h"

#include <gmock/gmock.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QUuid>

namespace settings_keyring_and_sync_test {

using namespace tavix;
using namespace tavix::test;

namespace {

void settle()
{
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

void click(QAbstractButton *button)
{
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(button->isVisible()) << button->objectName().toStdString();
    // A switch takes the click on its box and its label only, not on the rest of its row.
    const QPoint at = qobject_cast<QCheckBox *>(button) ? QPoint(8, button->height() / 2) : button->rect().center();
    QTest::mouseClick(button, Qt::LeftButton, {}, at);
    settle();
}

template <typename T = QAbstractButton>
T *find(const QWidget &sheet, const QString &name)
{
    for (T *found : sheet.findChildren<T *>(name)) {
        if (found->isVisible())
            return found;
    }
    return nullptr;
}

// The keys of this test live under a prefix of their own, so no key of the user's is touched.
class AIKeyPage : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QDBusConnection::sessionBus().interface()->isServiceRegistered(QStringLiteral("org.freedesktop.secrets")))
            << "no Secret Service on the session bus";
        EmailAIClient::setKeyNamePrefixForTests(prefix);
        for (const QString &key : keys)
            UserDefaults::standard().remove(key);
    }
    void TearDown() override
    {
        sheet.reset();
        for (const char *provider : {"grok", "claude", "chatgpt", "cursor"})
            KeychainHelper::deleteSecret(prefix + QLatin1String(provider));
        EmailAIClient::setKeyNamePrefixForTests(QString());
        for (const QString &key : keys)
            UserDefaults::standard().remove(key);
    }
    QString keyName(const char *provider) const { return prefix + QLatin1String(provider); }
    void open()
    {
        sheet = std::make_unique<AppSettingsSheet>(store);
        sheet->show();
        click(sheet->pageButton(SettingsPage::ai));
    }
    QLineEdit *field() const { return find<QLineEdit>(*sheet, QStringLiteral("aiKeyField")); }
    QString status() const
    {
        const QLabel *label = find<QLabel>(*sheet, QStringLiteral("aiKeyStatus"));
        return label ? label->text() : QString();
    }
    void typeKey(const QString &text)
    {
        field()->setFocus();
        QTest::keyClicks(field(), text);
    }
    void choose(const QString &provider)
    {
        QComboBox *menu = find<SettingsPicker>(*sheet, QStringLiteral("aiProviderPicker"))->menu();
        menu->setFocus();
        const int target = menu->findText(provider);
        while (menu->currentIndex() < target)
            QTest::keyClick(menu, Qt::Key_Down);
        while (menu->currentIndex() > target)
            QTest::keyClick(menu, Qt::Key_Up);
        settle();
    }

    const QString prefix = QStringLiteral("test.ai.") + QUuid::createUuid().toString(QUuid::WithoutBraces) + QLatin1Char('.');
    const QStringList keys{QStringLiteral("tavixmail.aiProvider"), QStringLiteral("tavixmail.aiOnDevice"),
                           QStringLiteral("tavixmail.aiSummariesEnabled"), QStringLiteral("tavixmail.aiAutoBucket"),
                           QStringLiteral("tavixmail.aiQuickRepliesEnabled"), QStringLiteral("tavixmail.aiOnDeviceURL")};
    MailStore store{nullptr};
    std::unique_ptr<AppSettingsSheet> sheet;
};

} // namespace

TEST_F(AIKeyPage, SavesATrimmedKeyThatIsNeverShownAndRemovesIt)
{
    open();
    EXPECT_EQ(find<SettingsPicker>(*sheet, QStringLiteral("aiProviderPicker"))->menu()->currentText(), "Grok");
    EXPECT_EQ(field()->placeholderText(), "Grok API key");
    EXPECT_FALSE(find(*sheet, QStringLiteral("removeAIKey"))->isEnabled());

    choose(QStringLiteral("Claude"));
    EXPECT_EQ(field()->placeholderText(), "Claude API key");
    typeKey(QStringLiteral("  sk-ant-secret  "));
    EXPECT_EQ(field()->echoMode(), QLineEdit::Password);
    click(find(*sheet, QStringLiteral("saveAIKey")));
    EXPECT_EQ(status(), "Claude key saved on this computer.");
    EXPECT_EQ(KeychainHelper::secret(keyName("claude")), QStringLiteral("sk-ant-secret"));
    EXPECT_EQ(SettingsStore::loadAIProvider(), EmailAIProvider::claude);
    EXPECT_EQ(EmailAIClient::apiKey(EmailAIProvider::claude), QStringLiteral("sk-ant-secret"));

    // A new sheet never puts the stored key in the field, yet it can be removed.
    open();
    EXPECT_EQ(find<SettingsPicker>(*sheet, QStringLiteral("aiProviderPicker"))->menu()->currentText(), "Claude");
    EXPECT_TRUE(field()->text().isEmpty());
    EXPECT_TRUE(find(*sheet, QStringLiteral("removeAIKey"))->isEnabled());

    // Saving with nothing typed keeps the stored key.
    click(find(*sheet, QStringLiteral("saveAIKey")));
    EXPECT_EQ(status(), "Provider saved. Add a key to use cloud AI.");
    EXPECT_EQ(KeychainHelper::secret(keyName("claude")), QStringLiteral("sk-ant-secret"));

    click(find(*sheet, QStringLiteral("removeAIKey")));
    EXPECT_EQ(status(), "Key removed.");
    EXPECT_EQ(KeychainHelper::secret(keyName("claude")), std::nullopt);
    EXPECT_FALSE(find(*sheet, QStringLiteral("removeAIKey"))->isEnabled());
}

TEST_F(AIKeyPage, AProviderChosenButNotSavedChangesNothingAndEachProviderKeepsItsOwnKey)
{
    KeychainHelper::saveSecret(QStringLiteral("xai-key"), keyName("grok"));
    open();
    choose(QStringLiteral("ChatGPT"));
    EXPECT_FALSE(find(*sheet, QStringLiteral("removeAIKey"))->isEnabled());
    choose(QStringLiteral("Grok"));
    EXPECT_TRUE(find(*sheet, QStringLiteral("removeAIKey"))->isEnabled());
    choose(QStringLiteral("Cursor"));
    sheet.reset();
    EXPECT_EQ(SettingsStore::loadAIProvider(), EmailAIProvider::grok);
    EXPECT_EQ(KeychainHelper::secret(keyName("grok")), QStringLiteral("xai-key"));
}

TEST_F(AIKeyPage, TheSwitchesAreWrittenAtOnceAndTheCloudTextsFollowTheOnDeviceSwitch)
{
    open();
    EXPECT_EQ(find<QLabel>(*sheet, QStringLiteral("cloudTitle"))->text(), "Cloud model (fallback)");
    click(find<QCheckBox>(*sheet, QStringLiteral("aiOnDeviceToggle")));
    EXPECT_FALSE(FeatureSettings::aiOnDevice());
    EXPECT_EQ(find<QLabel>(*sheet, QStringLiteral("cloudTitle"))->text(), "Cloud model");
    EXPECT_EQ(find<QLabel>(*sheet, QStringLiteral("cloudNote"))->text(),
              "Uses your own account. You pay your provider directly — Tavix Mail never bills you.");
    click(find<QCheckBox>(*sheet, QStringLiteral("aiSummariesToggle")));
    click(find<QCheckBox>(*sheet, QStringLiteral("aiAutoBucketToggle")));
    click(find<QCheckBox>(*sheet, QStringLiteral("aiQuickRepliesToggle")));
    UserDefaults::standard().reloadForTests();
    EXPECT_TRUE(FeatureSettings::aiSummariesEnabled());
    EXPECT_TRUE(FeatureSettings::aiAutoBucket());
    EXPECT_FALSE(FeatureSettings::aiQuickRepliesEnabled());
    open();
    EXPECT_FALSE(find<QCheckBox>(*sheet, QStringLiteral("aiOnDeviceToggle"))->isChecked());
    EXPECT_TRUE(find<QCheckBox>(*sheet, QStringLiteral("aiSummariesToggle"))->isChecked());
    EXPECT_FALSE(find<QCheckBox>(*sheet, QStringLiteral("aiQuickRepliesToggle"))->isChecked());
}

// The local model server's address is typed on the page; only one on this computer is used.
TEST_F(AIKeyPage, TheLocalModelServerAddressIsWrittenAndOnlyALoopbackOneIsUsed)
{
    open();
    auto *address = find<QLineEdit>(*sheet, QStringLiteral("aiOnDeviceURLField"));
    const auto type = [&](const QString &text) {
        address->setFocus();
        address->selectAll();
        QTest::keyClick(address, Qt::Key_Backspace);
        QTest::keyClicks(address, text);
        QTest::keyClick(address, Qt::Key_Return);
    };
    const struct {
        const char *typed;
        bool used;
    } cases[] = {{"http://127.0.0.1:11434/v1/chat/completions", true},
                 {"http://localhost:8080/v1/chat/completions", true},
                 {"https://models.example.com/v1/chat/completions", false}};
    for (const auto &c : cases) {
        type(QString::fromLatin1(c.typed));
        UserDefaults::standard().reloadForTests();
        EXPECT_EQ(EmailAIClient::onDeviceURLSetting(), QString::fromLatin1(c.typed));
        EXPECT_EQ(EmailAIClient::onDeviceEndpoint().has_value(), c.used) << c.typed;
        EXPECT_EQ(find<QLabel>(*sheet, QStringLiteral("aiOnDeviceURLNote"))->text().startsWith("This address is not used"),
                  !c.used)
            << c.typed;
    }
    type(QString());
    UserDefaults::standard().reloadForTests();
    EXPECT_FALSE(UserDefaults::standard().stringValue(QStringLiteral("tavixmail.aiOnDeviceURL")).has_value());
    open();
    EXPECT_TRUE(find<QLineEdit>(*sheet, QStringLiteral("aiOnDeviceURLField"))->text().isEmpty());
}

// A key in a locked keyring can be neither read nor removed without the user: the page says so
// rather than "Key removed.", and nothing prompts.
TEST_F(AIKeyPage, AKeyInALockedKeyringIsReportedAndNotClaimedRemoved)
{
    LockedKeyring keyring;
    keyring.addItem(keyName("grok"), "locked-away");
    keyring.lock();
    ASSERT_TRUE(keyring.isLocked());
    open();
    EXPECT_EQ(status(), "The saved Grok key can't be checked: the system keychain is locked.");
    EXPECT_TRUE(field()->text().isEmpty());
    ASSERT_TRUE(find(*sheet, QStringLiteral("removeAIKey"))->isEnabled());
    click(find(*sheet, QStringLiteral("removeAIKey")));
    EXPECT_EQ(status(), "Could not remove the key. Couldn't remove the secret: the system keychain is locked.");
    EXPECT_TRUE(keyring.isLocked());
    EXPECT_EQ(keyring.itemCount(), 1);

    keyring.unlock();
    click(find(*sheet, QStringLiteral("removeAIKey")));
    EXPECT_EQ(status(), "Key removed.");
    EXPECT_EQ(keyring.itemCount(), 0);
}

class RefreshAllAccounts : public StoreServerAccount {};

TEST_F(RefreshAllAccounts, ReportsACleanRefreshAndThenTheStoresProblem)
{
    signIn(user.password);
    AppSettingsSheet sheet(store);
    sheet.show();
    click(sheet.pageButton(SettingsPage::mail));
    click(find(sheet, QStringLiteral("refreshAllAccounts")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet.statusMessage().has_value(); }, 60000));
    EXPECT_EQ(sheet.statusMessage(), QStringLiteral("Inbox refreshed."));
    EXPECT_EQ(find<QLabel>(sheet, QStringLiteral("statusText"))->text(), "Inbox refreshed.");

    signIn(QStringLiteral("not the password"));
    click(find(sheet, QStringLiteral("refreshAllAccounts")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet.statusMessage() != QStringLiteral("Inbox refreshed."); }, 60000));
    ASSERT_TRUE(store.errorMessage().has_value());
    EXPECT_EQ(sheet.statusMessage(), store.errorMessage());
}

} // namespace settings_keyring_and_sync_test
