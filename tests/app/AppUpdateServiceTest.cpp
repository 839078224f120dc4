#include "app/AppUpdateService.h"
#include "app/MainWindow.h"

#include "services/store/MailStore.h"

#include <gmock/gmock.h>

#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QTimer>

namespace app_update_service_test {

using namespace tavix;

namespace {

QProcessEnvironment environmentWith(const std::initializer_list<std::pair<QString, QString>> &entries)
{
    QProcessEnvironment environment;
    for (const auto &[key, value] : entries)
        environment.insert(key, value);
    return environment;
}

// An updater whose can-check flag the test turns, counting the checks started.
class ScriptedUpdater : public SoftwareUpdater {
public:
    bool canCheckForUpdates() const override { return canCheck; }
    void checkForUpdates() override { ++checks; }
    void turn(bool value)
    {
        canCheck = value;
        Q_EMIT canCheckForUpdatesChanged(value);
    }
    bool canCheck = false;
    int checks = 0;
};

// Opens the menu, clicks the entry at `action`, and lets the menu close.
void clickInMenu(QMenu &menu, QAction *action)
{
    menu.popup(QPoint(10, 10));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
    QTest::mouseClick(&menu, Qt::LeftButton, {}, menu.actionGeometry(action).center());
    menu.close();
}

} // namespace

TEST(AppUpdateService, TheUpdaterStartsOnlyOutsideTheTestHarnessAndTheBridge)
{
    struct Case {
        QProcessEnvironment environment;
        QStringList arguments;
        bool starts;
    };
    const QString harness = AppUpdateService::testHarnessKey;
    for (const Case &c : {Case{QProcessEnvironment(), {QStringLiteral("tavixmail")}, true},
                          Case{environmentWith({{harness, QString()}}), {QStringLiteral("tavixmail")}, false},
                          Case{environmentWith({{harness, QStringLiteral("/tmp/x")}}), {}, false},
                          Case{QProcessEnvironment(), {QStringLiteral("tavixmail"), QStringLiteral("--mcp")}, false},
                          Case{QProcessEnvironment(), {QStringLiteral("tavixmail"), QStringLiteral("--MCP")}, true}}) {
        EXPECT_EQ(AppUpdateService::startsUpdater(c.environment, c.arguments), c.starts) << c.arguments.join(' ').toStdString();
        const AppUpdateService service(c.environment, c.arguments);
        EXPECT_EQ(service.updaterStarted(), c.starts);
        // Installed by a package manager: no check can start from inside the program.
        EXPECT_FALSE(service.updater().canCheckForUpdates());
    }
}

TEST(AppUpdateService, TheMenuItemFollowsTheCanCheckFlagWhileTheMenuIsOpen)
{
    ScriptedUpdater updater;
    QMenu menu;
    auto *item = new CheckForUpdatesAction(updater, &menu);
    menu.addAction(item);
    EXPECT_EQ(item->text(), QStringLiteral("Check for Updates\u2026"));
    EXPECT_FALSE(item->isEnabled());
    clickInMenu(menu, item);
    EXPECT_EQ(updater.checks, 0);

    updater.turn(true);
    EXPECT_TRUE(item->isEnabled());
    clickInMenu(menu, item);
    EXPECT_EQ(updater.checks, 1);
    updater.turn(false);
    EXPECT_FALSE(item->isEnabled());
}

TEST(AppUpdateService, TheMainWindowsCommandShowsAndStaysDisabled)
{
    MailStore store;
    MainWindow window(store);
    QAction *item = window.command(QStringLiteral("Check for Updates\u2026"));
    ASSERT_NE(item, nullptr);
    EXPECT_FALSE(item->isEnabled());
    QMenu *file = nullptr;
    for (QAction *top : window.menuBar()->actions())
        if (top->text() == QStringLiteral("File"))
            file = top->menu();
    ASSERT_NE(file, nullptr);
    const QList<QAction *> entries = file->actions();
    const qsizetype settings = entries.indexOf(window.command(QStringLiteral("Settings…")));
    EXPECT_EQ(entries.indexOf(item), settings + 1);
}

} // namespace app_update_service_test
