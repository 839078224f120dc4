// The Appearance, Mail & Sync and Privacy pages of the settings window, driven by clicks and key
// presses: each control writes through the store or the settings at once, and what it wrote is
// what a new store over the same folder starts with.
#include "views/settings/AppSettingsSheet.h"
#include "ScreenshotCheck.h"
#include "views/kit/ViewEnvironment.h"

#include "../../support/KeptSettings.h"
#include "core/model/AppAppearance.h"
#include "platform/UserDefaults.h"
#include "services/base/FeatureSettings.h"
#include "services/ai/EmailAIClient.h"
#include "services/vault/OnePasswordBroker.h"
#include "services/store/MailStore.h"
#include "views/settings/SettingsCardControls.h"

#include <gmock/gmock.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

namespace preference_pages_test {

using namespace tavix;
using testing::ElementsAre;

namespace {

// processEvents() alone leaves deferred deletions queued, so they are sent explicitly; otherwise
// findChildren() could still return widgets that a rebuild has already discarded. The last pass
// handles whatever those deletions posted in turn.
void settle()
{
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

// Clicks and then settles, so the caller sees the page after its reactions have run. Settling can
// delete the clicked button when the page rebuilds, so look a control up again and don't keep its
// pointer.
void click(QAbstractButton *button)
{
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(button->isVisible()) << button->objectName().toStdString();
    // A switch takes the click on its box and its label only, not on the rest of its row.
    const QPoint at = qobject_cast<QCheckBox *>(button) ? QPoint(8, button->height() / 2) : button->rect().center();
    QTest::mouseClick(button, Qt::LeftButton, {}, at);
    settle();
}

// Moves the menu's choice to the option of that title with the arrow keys, as a person would
// with the menu focused.
void choose(SettingsPicker *picker, const QString &title)
{
    ASSERT_NE(picker, nullptr);
    QComboBox *menu = picker->menu();
    const int target = menu->findText(title);
    // findText() gives -1 for an unknown title. Without this stop the second loop below would
    // press Up for ever, since the index never drops below 0 that way.
    ASSERT_GE(target, 0) << title.toStdString();
    menu->setFocus();
    // An index of -1 means that no option is chosen, as with a stored interval that matches none
    // of them. The first Down press leaves that state.
    if (menu->currentIndex() < 0)
        QTest::keyClick(menu, Qt::Key_Down);
    // Each press moves by one entry, so going from index 0 to 2 takes two Down presses and the Up
    // loop is then skipped. The entries in between become current on the way, so the page sees
    // those choices too.
    while (menu->currentIndex() < target)
        QTest::keyClick(menu, Qt::Key_Down);
    while (menu->currentIndex() > target)
        QTest::keyClick(menu, Qt::Key_Up);
    settle();
}

// The keys that KeptPageSettings clears and puts back. A test that writes another setting has to
// add its key here, or the value outlives the test and can upset one that expects the defaults.
const QStringList touchedKeys{
    test::appearanceSetting, test::layoutModeSetting, "tavixmail.listDensity", "tavixmail.titleOnlyList",
    "tavixmail.sidebarTextSize", "tavixmail.autoSyncMinutes", "tavixmail.trashRetention", "tavixmail.showDockBadge",
    "tavixmail.autoArchiveOnOpen", "tavixmail.menuBarEnabled", "tavixmail.undoSendSeconds", "tavixmail.phishingGuard",
    "tavixmail.notificationsEnabled", "tavixmail.notifyVIPOnly", "tavixmail.autoFollowUpSent",
    "tavixmail.autoFollowUpDays", "tavixmail.quickActionsEnabled", "tavixmail.quickActions",
    "tavixmail.vaultIntegrationEnabled", "tavixmail.onePasswordBrowserEnabled", "tavixmail.onePasswordAccountID",
    "tavixmail.demoOptIn"};

// Every setting these pages write starts unset and is put back afterwards.
class KeptPageSettings {
public:
    KeptPageSettings()
    {
        for (const QString &key : touchedKeys) {
            // The value is read before the key is removed; the other way round there would be
            // nothing left to put back.
            m_saved.append({key, UserDefaults::standard().object(key)});
            UserDefaults::standard().remove(key);
        }
    }
    ~KeptPageSettings()
    {
        for (const auto &[key, value] : m_saved)
            UserDefaults::standard().setObject(key, value);
    }

private:
    // Each key with the value it had before the test, in the order of touchedKeys.
    QList<std::pair<QString, QVariant>> m_saved;
};

// Holds one store and at most one sheet over it. open() replaces the sheet and restart() replaces
// both, so a widget pointer taken before either call must not be used after it.
class PreferencePagesFixture : public testing::Test {
protected:
    AppSettingsSheet &open(SettingsPage page)
    {
        // The new sheet is built before the assignment destroys the old one, so for a moment two
        // sheets exist over the same store.
        sheet = std::make_unique<AppSettingsSheet>(*store);
        sheet->show();
        // The page is reached through its button, as a user would reach it, which is why the sheet
        // has to be shown first.
        click(sheet->pageButton(page));
        EXPECT_EQ(sheet->page(), page);
        return *sheet;
    }
    // A new launch: the settings file read afresh by a new store, and a new sheet over it.
    void restart(SettingsPage page)
    {
        // The sheet was built over a reference to the store, so it has to go first.
        sheet.reset();
        store.reset();
        // This has to come before the new store is made, so that the store starts from what the
        // file holds and not from values still in memory.
        UserDefaults::standard().reloadForTests();
        store = std::make_unique<MailStore>();
        open(page);
    }
    // Returns the first visible child of that name, or null. A hidden widget counts as missing, so
    // the tests can compare with null to say that something is not shown.
    template <typename T = QAbstractButton>
    T *find(const QString &name) const
    {
        for (T *found : sheet->findChildren<T *>(name)) {
            if (found->isVisible())
                return found;
        }
        return nullptr;
    }
    QCheckBox *toggle(const QString &name) const { return find<QCheckBox>(name); }
    SettingsPicker *picker(const QString &name) const { return find<SettingsPicker>(name); }
    // A missing picker gives a marker text, so a comparison fails with a readable message instead
    // of a crash on a null pointer.
    QString chosen(const QString &name) const
    {
        SettingsPicker *shown = picker(name);
        return shown ? shown->menu()->currentText() : QStringLiteral("<no picker>");
    }

    // The order of these three members matters. The keys are cleared before the store is built and
    // can read them, and on the way out the sheet goes first, then the store, and the old values
    // come back last.
    const KeptPageSettings kept;
    std::unique_ptr<MailStore> store = std::make_unique<MailStore>();
    std::unique_ptr<AppSettingsSheet> sheet;
};

} // namespace

TEST_F(PreferencePagesFixture, AFreshInstallationShowsEveryDefault)
{
    open(SettingsPage::appearance);
    EXPECT_EQ(chosen("themePicker"), "System");
    EXPECT_EQ(chosen("listDensityPicker"), "Comfortable rows");
    EXPECT_FALSE(toggle("titleOnlyToggle")->isChecked());
    EXPECT_EQ(chosen("layoutPicker"), "Standard");
    EXPECT_EQ(chosen("sidebarTextSizePicker"), "Default");

    // The same sheet turns to the next page, so find() now sees this page's controls and skips the
    // hidden ones.
    click(sheet->pageButton(SettingsPage::mail));
    EXPECT_EQ(chosen("autoRefreshPicker"), "Every 5 minutes");
    EXPECT_EQ(chosen("trashRetentionPicker"), "After 30 days");
    EXPECT_TRUE(toggle("dockBadgeToggle")->isChecked());
    EXPECT_FALSE(toggle("autoArchiveToggle")->isChecked());
    // No account: nothing to refresh.
    EXPECT_FALSE(find("refreshAllAccounts")->isEnabled());
    // Null here means that no syncing label is visible.
    EXPECT_EQ(find<QLabel>("syncingText"), nullptr);

    click(sheet->pageButton(SettingsPage::privacy));
    EXPECT_EQ(chosen("undoSendPicker"), "5 seconds");
    EXPECT_TRUE(toggle("phishingGuardToggle")->isChecked());
    EXPECT_FALSE(toggle("notificationsToggle")->isChecked());
    // The VIP switch is on by default but disabled, because it depends on notifications, which
    // start off.
    EXPECT_TRUE(toggle("notifyVIPOnlyToggle")->isChecked());
    EXPECT_FALSE(toggle("notifyVIPOnlyToggle")->isEnabled());
    EXPECT_FALSE(toggle("autoFollowUpToggle")->isChecked());
    EXPECT_EQ(chosen("followUpDaysPicker"), "3 days");
    // The same pattern as above: the picker shows its default of 3 days but can't be used until
    // automatic follow-up is switched on.
    EXPECT_FALSE(picker("followUpDaysPicker")->isEnabled());
    EXPECT_TRUE(toggle("quickActionsToggle")->isChecked());
    // Four actions start on, and the two in the next loop start off. The name is streamed into the
    // message so a failure tells which switch was wrong.
    for (const char *on : {"archive", "delete", "snooze", "star"})
        EXPECT_TRUE(toggle(QStringLiteral("quickAction-") + QLatin1String(on))->isChecked()) << on;
    for (const char *off : {"toggleRead", "followUp"})
        EXPECT_FALSE(toggle(QStringLiteral("quickAction-") + QLatin1String(off))->isChecked()) << off;
    EXPECT_FALSE(toggle("vaultToggle")->isChecked());
    EXPECT_TRUE(toggle("onePasswordToggle")->isChecked());
    // No check has run yet, so there is no list of accounts to choose from.
    EXPECT_EQ(picker("onePasswordAccountPicker"), nullptr);
}

TEST_F(PreferencePagesFixture, AppearanceChoicesReachTheStoreAndOutliveARestart)
{
    open(SettingsPage::appearance);
    choose(picker("listDensityPicker"), "Compact rows");
    click(toggle("titleOnlyToggle"));
    choose(picker("layoutPicker"), "Inbox Cluster");
    choose(picker("sidebarTextSizePicker"), "Extra Large");
    // The store is read before any restart or closing of the sheet, which shows that each choice
    // took effect straight away.
    EXPECT_EQ(store->listDensity(), MessageListDensity::compact);
    EXPECT_TRUE(store->titleOnlyList());
    EXPECT_EQ(store->layoutMode(), AppLayoutMode::cluster);
    EXPECT_EQ(store->sidebarTextSize(), SidebarTextSize::xlarge);
    // The theme last: the sheet rebuilds itself in the new colours.
    choose(picker("themePicker"), "Dark");
    // choose() has already settled once. A second round lets anything posted during the rebuild
    // finish before the sheet is read again.
    settle();
    EXPECT_EQ(store->appearance(), AppAppearance::dark);
    // The rebuild must not throw the user back to another page.
    EXPECT_EQ(sheet->page(), SettingsPage::appearance);
    EXPECT_EQ(chosen("themePicker"), "Dark");

    restart(SettingsPage::appearance);
    // This store was made by restart(), so the value can only have come from the settings file.
    EXPECT_EQ(store->appearance(), AppAppearance::dark);
    EXPECT_EQ(chosen("themePicker"), "Dark");
    EXPECT_EQ(chosen("listDensityPicker"), "Compact rows");
    EXPECT_TRUE(toggle("titleOnlyToggle")->isChecked());
    EXPECT_EQ(chosen("layoutPicker"), "Inbox Cluster");
    EXPECT_EQ(chosen("sidebarTextSizePicker"), "Extra Large");

    // A change made elsewhere (the layout from the menu) shows in the open card.
    store->setLayoutMode(AppLayoutMode::standard);
    settle();
    EXPECT_EQ(chosen("layoutPicker"), "Standard");
}

TEST_F(PreferencePagesFixture, MailAndSyncChoicesReachTheStoreAndOutliveARestart)
{
    open(SettingsPage::mail);
    choose(picker("autoRefreshPicker"), "Every hour");
    choose(picker("trashRetentionPicker"), "Never auto-delete");
    click(toggle("dockBadgeToggle"));
    click(toggle("autoArchiveToggle"));
    // "Every hour" is held as a number of minutes, hence 60.
    EXPECT_EQ(store->autoSyncMinutes(), 60);
    EXPECT_EQ(store->trashRetention(), TrashRetentionPolicy::never);
    EXPECT_FALSE(store->showDockBadge());
    // This switch is read through FeatureSettings and not through the store, unlike the three
    // choices above.
    EXPECT_TRUE(FeatureSettings::autoArchiveOnOpen());

    restart(SettingsPage::mail);
    EXPECT_EQ(chosen("autoRefreshPicker"), "Every hour");
    EXPECT_EQ(chosen("trashRetentionPicker"), "Never auto-delete");
    EXPECT_FALSE(toggle("dockBadgeToggle")->isChecked());
    // The toggle was off in a fresh installation and was clicked once, so being checked here shows
    // that the stored value was read back.
    EXPECT_TRUE(toggle("autoArchiveToggle")->isChecked());
    EXPECT_EQ(store->autoSyncMinutes(), 60);
}

TEST_F(PreferencePagesFixture, AStoredIntervalNoOptionHasStaysInForceWithNoOptionChosen)
{
    // Written straight to the settings because no option of the picker stands for 7 minutes. The
    // current store was built before this write, so restart() is needed for one that starts with
    // it.
    UserDefaults::standard().set(QStringLiteral("tavixmail.autoSyncMinutes"), qint64(7));
    restart(SettingsPage::mail);
    EXPECT_EQ(store->autoSyncMinutes(), 7);
    // The picker shows no choice instead of the nearest option, so the page doesn't claim an
    // interval that isn't in force.
    EXPECT_EQ(picker("autoRefreshPicker")->menu()->currentIndex(), -1);
    // Starts from index -1, so choose() takes its extra first Down press here. From then on the
    // stored 7 is replaced.
    choose(picker("autoRefreshPicker"), "Every minute");
    EXPECT_EQ(store->autoSyncMinutes(), 1);
}

TEST_F(PreferencePagesFixture, TheRefreshButtonWaitsForARealAccountAndShowsASyncInProgress)
{
    // Demo mode is on and the button still stays disabled: demo mail does not count as something
    // to refresh.
    store->enableDemoMode();
    open(SettingsPage::mail);
    EXPECT_FALSE(find("refreshAllAccounts")->isEnabled());
    store->disableDemoMode();
    // The account goes straight into the store, without any sign-in, and the open page has to
    // notice it.
    store->setAccounts({MailAccount::make({.id = QUuid::createUuid(), .email = QStringLiteral("ada@example.test"),
                                           .displayName = QStringLiteral("Ada"), .provider = MailProvider::icloud})});
    settle();
    EXPECT_TRUE(find("refreshAllAccounts")->isEnabled());
    // Only the flag is set and no sync runs, so the test decides exactly when the syncing state
    // begins and ends.
    store->setSyncing(true);
    settle();
    EXPECT_FALSE(find("refreshAllAccounts")->isEnabled());
    // Stops the test before the next line would use a null label.
    ASSERT_NE(find<QLabel>("syncingText"), nullptr);
    EXPECT_EQ(find<QLabel>("syncingText")->text(), QStringLiteral("Syncing…"));
    store->setSyncing(false);
    settle();
    EXPECT_TRUE(find("refreshAllAccounts")->isEnabled());
    EXPECT_EQ(find<QLabel>("syncingText"), nullptr);
}

TEST_F(PreferencePagesFixture, PrivacySwitchesAndPickersAreWrittenAtOnceAndOutliveARestart)
{
    open(SettingsPage::privacy);
    click(toggle("menuBarToggle"));
    EXPECT_FALSE(store->menuBarEnabled());
    choose(picker("undoSendPicker"), "30 seconds");
    click(toggle("phishingGuardToggle"));
    click(toggle("notificationsToggle"));
    // Turning notifications on frees the dependent switch in the open page, without reopening it.
    EXPECT_TRUE(toggle("notifyVIPOnlyToggle")->isEnabled());
    click(toggle("notifyVIPOnlyToggle"));
    click(toggle("autoFollowUpToggle"));
    // A disabled menu ignores the arrow keys, and the loops in choose() would then never reach
    // their target, so the test has to stop here if the picker is still greyed out.
    ASSERT_TRUE(picker("followUpDaysPicker")->isEnabled());
    choose(picker("followUpDaysPicker"), "1 week");
    click(toggle("vaultToggle"));
    click(toggle("onePasswordToggle"));

    EXPECT_EQ(FeatureSettings::undoSendSeconds(), 30);
    EXPECT_FALSE(FeatureSettings::phishingGuard());
    EXPECT_TRUE(FeatureSettings::notificationsEnabled());
    EXPECT_FALSE(FeatureSettings::notifyVIPOnly());
    EXPECT_TRUE(FeatureSettings::autoFollowUpSent());
    // "1 week" is held as a number of days, hence 7.
    EXPECT_EQ(FeatureSettings::autoFollowUpDays(), 7);
    EXPECT_TRUE(FeatureSettings::vaultIntegrationEnabled());
    EXPECT_FALSE(FeatureSettings::onePasswordBrowserEnabled());

    // Off again: the dependent controls grey out and keep their values.
    click(toggle("notificationsToggle"));
    // Both main switches go off after their dependent values were changed from the defaults, so a
    // reset to those defaults would show up below.
    click(toggle("autoFollowUpToggle"));
    EXPECT_FALSE(toggle("notifyVIPOnlyToggle")->isEnabled());
    EXPECT_FALSE(toggle("notifyVIPOnlyToggle")->isChecked());
    EXPECT_FALSE(picker("followUpDaysPicker")->isEnabled());
    // Still the chosen 7 and not the default 3.
    EXPECT_EQ(FeatureSettings::autoFollowUpDays(), 7);

    restart(SettingsPage::privacy);
    EXPECT_FALSE(store->menuBarEnabled());
    EXPECT_FALSE(toggle("menuBarToggle")->isChecked());
    EXPECT_EQ(chosen("undoSendPicker"), "30 seconds");
    EXPECT_FALSE(toggle("phishingGuardToggle")->isChecked());
    EXPECT_FALSE(toggle("notificationsToggle")->isChecked());
    // The default is on, so finding it off after the restart shows that the choice was stored even
    // though notifications are off.
    EXPECT_FALSE(toggle("notifyVIPOnlyToggle")->isChecked());
    EXPECT_EQ(chosen("followUpDaysPicker"), "1 week");
    EXPECT_TRUE(toggle("vaultToggle")->isChecked());
    EXPECT_FALSE(toggle("onePasswordToggle")->isChecked());
}

TEST_F(PreferencePagesFixture, QuickActionsAreStoredInTheirOwnOrderAndAllOffMeansNone)
{
    open(SettingsPage::privacy);
    for (const char *off : {"archive", "delete", "snooze", "star"})
        click(toggle(QStringLiteral("quickAction-") + QLatin1String(off)));
    // An empty stored list means no actions at all. It must not be taken for an unset key, with
    // which the four default actions appear.
    EXPECT_TRUE(FeatureSettings::quickActions().isEmpty());
    EXPECT_EQ(UserDefaults::standard().stringArrayValue(QStringLiteral("tavixmail.quickActions")), QStringList());
    // Follow-up is clicked before archive, yet the list below has archive first: the order is
    // fixed by the actions and not by the clicks.
    click(toggle("quickAction-followUp"));
    click(toggle("quickAction-archive"));
    EXPECT_THAT(FeatureSettings::quickActions(), ElementsAre(QuickAction::archive, QuickAction::followUp));

    click(toggle("quickActionsToggle"));
    EXPECT_FALSE(FeatureSettings::quickActionsEnabled());
    // With quick actions off as a whole, the single switches are disabled too.
    EXPECT_FALSE(toggle("quickAction-archive")->isEnabled());

    restart(SettingsPage::privacy);
    EXPECT_FALSE(toggle("quickActionsToggle")->isChecked());
    // The single choices outlive the main switch being off, so turning it on again would bring
    // back archive and follow-up.
    EXPECT_TRUE(toggle("quickAction-archive")->isChecked());
    EXPECT_TRUE(toggle("quickAction-followUp")->isChecked());
    EXPECT_FALSE(toggle("quickAction-delete")->isChecked());
}

// A stand-in for the 1Password tool: it records its arguments, one per line, and answers whoami
// and the account list as the scenario says.
class FakeOnePassword {
public:
    // The answers are pasted into the script between single quotes, so they must not contain one.
    // With accountsStatus 1 the account command prints its answer, writes the error sentence to
    // standard error and exits with 1; with 0 it just answers. Any other command exits with 1.
    FakeOnePassword(const QByteArray &whoami, const QByteArray &accounts, int accountsStatus = 0)
    {
        const QString script = m_dir.filePath(QStringLiteral("op"));
        QFile file(script);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + log().toUtf8()
                   + "'; done\necho --- >> '" + log().toUtf8() + "'\ncase \"$1\" in\n  whoami) printf '%s' '" + whoami
                   + "'; exit 0;;\n  account) printf '%s' '" + accounts + "'; [ " + QByteArray::number(accountsStatus)
                   + " -eq 0 ] || echo '[ERROR] account list failed: no session' >&2; exit " + QByteArray::number(accountsStatus)
                   + ";;\nesac\nexit 1\n");
        // Closing writes out what is still buffered, so the script is complete before the broker
        // can start it.
        file.close();
        // A newly created file is not executable, and the broker has to run this one as a program.
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        OnePasswordBroker::setToolForTests(script, std::chrono::seconds(20));
    }
    // The destructor's body runs before the members go, so the broker drops the script's path
    // before the folder holding it is deleted.
    ~FakeOnePassword() { OnePasswordBroker::setToolForTests(std::nullopt); }
    QString log() const { return m_dir.filePath(QStringLiteral("calls.txt")); }
    // Each call appears as its arguments followed by "---". The log is created by the first call,
    // so an empty list means that the tool was never run. Empty lines are dropped, so an empty
    // argument would not show here.
    QStringList calls() const
    {
        QFile file(log());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

private:
    // Holds the script and its log, and deletes both when it is destroyed.
    QTemporaryDir m_dir;
};

TEST_F(PreferencePagesFixture, CheckingOnePasswordListsItsAccountsAndTheChosenOneIsUsedFromThenOn)
{
    // Three accounts for three cases: the first has an email to show, the second has an empty one
    // and is shown by its url, and the third has an id with a space and a semicolon and is left
    // out.
    const FakeOnePassword tool(R"({"email":"ada@example.test","account_uuid":"AAAA1111"})",
                               R"([{"account_uuid":"AAAA1111","email":"ada@example.test","url":"my.1password.com"},)"
                               R"({"account_uuid":"BBBB2222","email":"","url":"team.1password.com"},)"
                               R"({"account_uuid":"bad id;rm","email":"x@example.test","url":""}])");
    open(SettingsPage::privacy);
    click(find("checkOnePassword"));
    // The tool runs as a separate process, so the test waits for the button to carry its usual
    // text again. The lambda looks the button up each time, in case the page has been rebuilt.
    ASSERT_TRUE(QTest::qWaitFor([&] { return find("checkOnePassword")->text() == "Check 1Password"; }, 20000));
    EXPECT_EQ(find<QLabel>("onePasswordStatus")->text(), "Signed in as ada@example.test");
    SettingsPicker *accounts = picker("onePasswordAccountPicker");
    ASSERT_NE(accounts, nullptr);
    QStringList titles;
    for (int i = 0; i < accounts->menu()->count(); ++i)
        titles.append(accounts->menu()->itemText(i));
    // An id the tool could not be handed is not offered.
    EXPECT_THAT(titles, ElementsAre("Current account", "ada@example.test", "team.1password.com"));
    // No account id is stored yet, so the first entry is the one chosen.
    EXPECT_EQ(accounts->menu()->currentText(), "Current account");
    choose(accounts, "team.1password.com");
    // The menu shows the url, but the id is what gets stored.
    EXPECT_EQ(FeatureSettings::onePasswordAccountID(), "BBBB2222");

    click(find("checkOnePassword"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return find("checkOnePassword")->text() == "Check 1Password"; }, 20000));
    // The first whoami has no account option because none was chosen. The second passes BBBB2222,
    // the id picked in between. The account list is asked for without an account both times, so it
    // isn't narrowed by the choice.
    EXPECT_THAT(tool.calls(), ElementsAre("whoami", "--format", "json", "---", "account", "list", "--format", "json", "---",
                                          "whoami", "--format", "json", "--account", "BBBB2222", "---", "account", "list",
                                          "--format", "json", "---"));
    // The picker is looked up again because the second check may have replaced the one held in
    // accounts. Choosing the first entry clears the stored id.
    choose(picker("onePasswordAccountPicker"), "Current account");
    EXPECT_EQ(FeatureSettings::onePasswordAccountID(), "");
}

TEST_F(PreferencePagesFixture, AFailedCheckShowsTheToolsSentenceAndABadStoredAccountNeverReachesTheTool)
{
    {
        // whoami succeeds with an empty email, and the account listing then fails with status 1.
        const FakeOnePassword tool(R"({"email":""})", "", 1);
        open(SettingsPage::privacy);
        click(find("checkOnePassword"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return find("checkOnePassword")->isEnabled(); }, 20000));
        // The listing's failure replaces the whoami's answer.
        EXPECT_EQ(find<QLabel>("onePasswordStatus")->text(), "[ERROR] account list failed: no session");
        // A failed listing leaves nothing to choose from, so no picker appears.
        EXPECT_EQ(picker("onePasswordAccountPicker"), nullptr);
    }
    {
        // The id is set directly in the settings, because the picker offers no such entry. It
        // holds a line break and text that looks like an option.
        FeatureSettings::setOnePasswordAccountID(QStringLiteral("AAAA\n--debug"));
        const FakeOnePassword tool(R"({"email":"ada@example.test"})", "[]");
        open(SettingsPage::privacy);
        click(find("checkOnePassword"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return find("checkOnePassword")->isEnabled(); }, 20000));
        EXPECT_EQ(find<QLabel>("onePasswordStatus")->text(),
                  "The chosen 1Password account isn't valid. Check 1Password again and pick the account from the list.");
        // No log file was written, so the id was refused before any process started.
        EXPECT_TRUE(tool.calls().isEmpty());
    }
    {
        // The guard is made before the tool is changed, so a failed ASSERT below, which returns at
        // once, still puts the setting back.
        const auto noTool = qScopeGuard([] { OnePasswordBroker::setToolForTests(std::nullopt); });
        OnePasswordBroker::setToolForTests(QString());
        // Clears the bad id left by the block above, so the message below is about the tool and
        // not about the account.
        FeatureSettings::setOnePasswordAccountID(QString());
        open(SettingsPage::privacy);
        click(find("checkOnePassword"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return find("checkOnePassword")->isEnabled(); }, 20000));
        EXPECT_EQ(find<QLabel>("onePasswordStatus")->text(), "1Password's sign-in helper isn't installed yet.");
    }
}

TEST_F(PreferencePagesFixture, SavesScreenshotsOfThePagesInBothAppearances)
{
    // Neither the user's AI keys nor the MCP token are read: both come from stand-ins.
    EmailAIClient::setKeyNamePrefixForTests(QStringLiteral("test.screenshot.ai."));
    FeatureSettings::setSecretStoreForTests(FeatureSettings::SecretStore{
        [](const QString &) { return std::optional(QStringLiteral("screenshot-token-0123456789abcdef")); },
        [](const QString &, const QString &) {}});
    FeatureSettings::resetMcpTokenForTests();
    const auto restore = qScopeGuard([] {
        EmailAIClient::setKeyNamePrefixForTests(QString());
        FeatureSettings::setSecretStoreForTests(std::nullopt);
        FeatureSettings::resetMcpTokenForTests();
    });
    QDir().mkpath(QStringLiteral(TAVIX_SCREENSHOT_DIR));
    for (AppAppearance appearance : {AppAppearance::light, AppAppearance::dark}) {
        // Set on the store before a sheet is opened, so each sheet is built in the right colours
        // from the start.
        store->setAppearance(appearance);
        for (const SettingsPage page : {SettingsPage::appearance, SettingsPage::mail, SettingsPage::privacy,
                                        SettingsPage::ai, SettingsPage::mcp}) {
            // Each picture gets a newly built sheet, so no scroll position or focus carries over
            // from the page before.
            open(page);
            // The privacy page gets a height of 1100 instead of 700, while the width stays the
            // same for all five pages.
            sheet->resize(AppSettingsSheet::idealSheetSize.width(), page == SettingsPage::privacy ? 1100 : 700);
            // Lets the layout and painting that follow the resize finish before the picture is
            // taken.
            QTest::qWait(100);
            const QString path = QStringLiteral(TAVIX_SCREENSHOT_DIR "/settings-") + rawValue(page) + QLatin1Char('-')
                + rawValue(appearance) + QStringLiteral(".png");
            EXPECT_TRUE(tavix::test::saveCheckedScreenshot(*sheet, path, tavix::ViewEnvironment::palette(&*sheet)));
        }
    }
}

} // namespace preference_pages_test
