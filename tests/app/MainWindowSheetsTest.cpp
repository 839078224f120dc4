// The sheets the main window presents for the store's flags, and the first-run screens in place of
// the mail shell: opened by keys and clicks, and each flag lowered however its sheet ends.
#include "app/MainWindow.h"

#include "KeptSettings.h"

#include "core/store/DemoMailData.h"
#include "services/store/MailStore.h"
#include "views/settings/AccountSettingsView.h"
#include "views/settings/AddAccountSheet.h"
#include "views/settings/AppSettingsSheet.h"
#include "views/settings/OnboardingView.h"
#include "views/sidebar/SidebarRows.h"
#include "views/sidebar/SidebarView.h"

#include <gmock/gmock.h>

#include <QAbstractButton>
#include <QSignalSpy>
#include <QTest>

namespace main_window_sheets_test {

using namespace tavix;
using namespace tavix::test;

namespace {

void press(QWidget *in, const QString &name)
{
    auto *button = in->findChild<QAbstractButton *>(name);
    ASSERT_NE(button, nullptr) << name.toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return button->isVisible() && button->isEnabled(); }, 5000)) << name.toStdString();
    QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
}

const QString demoOptInSetting = QStringLiteral("tavixmail.demoOptIn");

MailAccount account(int number)
{
    return MailAccount::make({.id = QUuid(number, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0),
                              .email = QStringLiteral("user%1@example.test").arg(number),
                              .displayName = QStringLiteral("User %1").arg(number)});
}

} // namespace

TEST(MainWindowSheets, TheSettingsKeysOpenTheSheetAndDoneLowersTheFlag)
{
    const KeptSettings kept{appearanceSetting, layoutModeSetting, demoOptInSetting};
    MailStore store;
    store.enableDemoMode();
    MainWindow window(store);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &window, Qt::Key_Comma, Qt::ControlModifier);
    ASSERT_TRUE(store.showAppSettings());
    AppSettingsSheet *sheet = window.settingsSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->page(), SettingsPage::appearance);

    // Asked again while open: still the one sheet.
    store.openAppSettings();
    EXPECT_EQ(window.settingsSheet(), sheet);
    press(sheet, QStringLiteral("page-accounts"));
    press(sheet, QStringLiteral("doneButton"));
    EXPECT_FALSE(store.showAppSettings());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window.settingsSheet(); }, 2000));

    // Reopened, it starts on Appearance again.
    store.openAppSettings();
    ASSERT_NE(window.settingsSheet(), nullptr);
    EXPECT_EQ(window.settingsSheet()->page(), SettingsPage::appearance);
}

TEST(MainWindowSheets, AddAccountFromTheSettingsClosesThemFirst)
{
    const KeptSettings kept{appearanceSetting, layoutModeSetting, demoOptInSetting};
    MailStore store;
    store.enableDemoMode();
    MainWindow window(store);
    window.show();
    store.openAppSettings();
    AppSettingsSheet *settings = window.settingsSheet();
    ASSERT_NE(settings, nullptr);
    press(settings, QStringLiteral("page-accounts"));
    press(settings, QStringLiteral("addAccount"));
    EXPECT_FALSE(store.showAppSettings());
    EXPECT_TRUE(store.showAddAccount());
    ASSERT_NE(window.addAccountSheet(), nullptr);
    EXPECT_TRUE(window.addAccountSheet()->isVisible());
    EXPECT_TRUE(!window.settingsSheet() || !window.settingsSheet()->isVisible());

    // Closing the add-account sheet lowers its flag.
    press(window.addAccountSheet(), QStringLiteral("closeButton"));
    EXPECT_FALSE(store.showAddAccount());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window.addAccountSheet(); }, 2000));
}

TEST(MainWindowSheets, TheAccountSheetFollowsTheIdAndEscapeClosesIt)
{
    const KeptSettings kept{appearanceSetting, layoutModeSetting};
    MailStore store;
    MainWindow window(store);
    // The store's start reads the saved accounts (at once or a little later) and tells its status
    // after that; accounts given before would be replaced by the saved ones.
    QSignalSpy started(&store, &MailStore::statusChanged);
    window.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return started.count() > 0; }, 10000));
    store.setAccounts({account(1), account(2)});
    store.openAccountSettings(account(1).id);
    AccountSettingsSheet *first = window.accountSettingsSheet();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->editor()->liveAccount().id, account(1).id);

    // Another account asked for: its own sheet replaces the first, and the id stays.
    store.openAccountSettings(account(2).id);
    ASSERT_NE(window.accountSettingsSheet(), nullptr);
    EXPECT_EQ(window.accountSettingsSheet()->editor()->liveAccount().id, account(2).id);
    EXPECT_EQ(store.accountSettingsId(), account(2).id);

    QTest::keyClick(window.accountSettingsSheet(), Qt::Key_Escape);
    EXPECT_EQ(store.accountSettingsId(), std::nullopt);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window.accountSettingsSheet(); }, 2000));

    // An id no account has opens nothing and is let go.
    store.openAccountSettings(account(9).id);
    EXPECT_EQ(window.accountSettingsSheet(), nullptr);
}

TEST(MainWindowSheets, TheFirstRunScreensStandInForTheMailUntilDemoMail)
{
    const KeptSettings kept{appearanceSetting, layoutModeSetting, demoOptInSetting};
    // The first-run screens show only while no demo mail was chosen before.
    UserDefaults::standard().remove(demoOptInSetting);
    MailStore store;
    MainWindow window(store);
    window.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return store.needsOnboarding(); }, 10000));
    auto *onboarding = window.findChild<OnboardingView *>();
    ASSERT_NE(onboarding, nullptr);
    EXPECT_TRUE(onboarding->isVisible());
    press(onboarding, QStringLiteral("getStarted"));
    press(onboarding, QStringLiteral("continue"));
    press(onboarding, QStringLiteral("addEmailAccount"));
    ASSERT_NE(window.addAccountSheet(), nullptr);
    // A cancelled add leaves the first-run screens where they were.
    press(window.addAccountSheet(), QStringLiteral("closeButton"));
    EXPECT_EQ(window.currentShell(), QStringLiteral("onboarding"));
    EXPECT_EQ(onboarding->step(), 2);
    press(onboarding, QStringLiteral("tryDemoMail"));
    EXPECT_TRUE(store.usingDemo());
    EXPECT_EQ(window.currentShell(), QStringLiteral("standard"));

    // The sidebar lists the demo accounts at once, before any folder is chosen.
    SidebarView *sidebar = window.standardSidebar();
    ASSERT_NE(sidebar, nullptr);
    ASSERT_FALSE(DemoMailData::accounts().isEmpty());
    for (const MailAccount &demo : DemoMailData::accounts()) {
        SidebarRow *row = sidebar->row(QStringLiteral("account:") + demo.id.toString(QUuid::WithoutBraces));
        ASSERT_NE(row, nullptr) << demo.email.toStdString();
        // New rows of a shown sidebar show on the next turn of the event loop.
        EXPECT_TRUE(QTest::qWaitFor([&] { return row->isVisible(); }, 2000)) << demo.email.toStdString();
    }
}

} // namespace main_window_sheets_test
