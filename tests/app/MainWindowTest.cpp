#include "app/MainWindow.h"

#include "services/MailStore.h"

#include <gmock/gmock.h>

#include <QLabel>
#include <QTest>

TEST(MainWindow, OpensTitledTavixMailAndStartsTheStoreOnce)
{
    tavix::MailStore store;
    tavix::MainWindow window(store);
    window.show();
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Tavix Mail"));
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(store.bootstrapStarted());
    window.hide();
    window.show();
    // No account in the private test folder: the first-run state, with no banner.
    EXPECT_TRUE(QTest::qWaitFor([&] { return store.needsOnboarding(); }, 10000));
    EXPECT_TRUE(window.findChild<QLabel *>()->text().isEmpty());
}

TEST(MainWindow, ShowsTheStoresBanner)
{
    tavix::MailStore store;
    tavix::MainWindow window(store);
    store.setErrorMessage(QStringLiteral("Couldn't read the Outbox. That file was left unchanged."));
    EXPECT_EQ(window.findChild<QLabel *>()->text(), QStringLiteral("Couldn't read the Outbox. That file was left unchanged."));
}
