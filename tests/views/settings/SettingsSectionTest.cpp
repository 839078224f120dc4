// The settings window's page names and the account row of its Accounts page.
#include "views/settings/SettingsPage.h"
#include "views/settings/SettingsSection.h"

#include <gmock/gmock.h>

#include <QSignalSpy>
#include <QTest>

namespace settings_section_test {

using namespace tavix;

TEST(SettingsPage, IsFoundOnlyByItsExactName)
{
    EXPECT_EQ(settingsPageFromRawValue(QStringLiteral("accounts")), SettingsPage::accounts);
    EXPECT_EQ(settingsPageFromRawValue(QStringLiteral("Accounts")), std::nullopt);
    EXPECT_EQ(settingsPageFromRawValue(QStringLiteral(" accounts")), std::nullopt);
    EXPECT_EQ(settingsPageFromRawValue(QString()), std::nullopt);
    for (const SettingsPage page : allSettingsPages)
        EXPECT_EQ(settingsPageFromRawValue(rawValue(page)), page);
}

TEST(AccountRow, ShowsNameAddressAndTheSignInOfItsOwnProvider)
{
    struct Case {
        MailProvider provider;
        MailAuthMethod method;
        const char *chip;
    };
    for (const Case &c : {Case{MailProvider::gmail, MailAuthMethod::oauth, "Google sign-in"},
                          Case{MailProvider::gmail, MailAuthMethod::appPassword, "App password"},
                          Case{MailProvider::icloud, MailAuthMethod::appPassword, "App password"},
                          Case{MailProvider::outlook, MailAuthMethod::oauth, "Microsoft sign-in"},
                          Case{MailProvider::outlook, MailAuthMethod::appPassword, "App password"}}) {
        MailAccount account = MailAccount::make(
            {.id = QUuid::createUuid(), .email = QStringLiteral("ada@example.test"), .provider = c.provider});
        account.authMethod = c.method;
        AccountRow row(account);
        EXPECT_EQ(row.chipText(), QString::fromUtf8(c.chip)) << rawValue(c.provider).toStdString();
    }

    // An empty name stays empty above the address; the row takes a click anywhere.
    MailAccount unnamed = MailAccount::make({.id = QUuid::createUuid(), .email = QStringLiteral("bob@example.test")});
    AccountRow row(unnamed);
    row.resize(400, 40);
    row.show();
    EXPECT_EQ(row.nameText(), QString());
    EXPECT_EQ(row.addressText(), QStringLiteral("bob@example.test"));
    QSignalSpy clicked(&row, &AccountRow::clicked);
    QTest::mouseClick(&row, Qt::LeftButton, {}, QPoint(200, 20));
    QTest::mouseClick(&row, Qt::LeftButton, {}, QPoint(10, 30));
    EXPECT_EQ(clicked.count(), 2);
}

} // namespace settings_section_test
