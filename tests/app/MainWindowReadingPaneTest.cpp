#include "app/MainWindow.h"

#include "services/MailStore.h"
#include "views/FindBar.h"
#include "views/MessageActionBar.h"
#include "views/MessageDetailPanel.h"
#include "views/MessageDetailView.h"
#include "views/OpenMessageFind.h"

#include <gmock/gmock.h>

#include <QAction>
#include <QDir>
#include <QStackedWidget>
#include <QTest>

using namespace tavix;

TEST(MainWindowReadingPane, ShowsTheSelectedMessageInTheDetailColumnAndFindsInIt)
{
    MailStore store;
    store.enableDemoMode();
    MainWindow window(store);
    window.show();
    MessageDetailView *pane = window.readingPane();
    ASSERT_NE(pane, nullptr);
    EXPECT_TRUE(pane->isVisible());
    EXPECT_FALSE(pane->showsMessage());

    store.selectMessage(QStringLiteral("demo-1"));
    EXPECT_TRUE(pane->showsMessage());
    window.command(QStringLiteral("Find in Message"))->trigger();
    EXPECT_TRUE(pane->panel()->find().presented());
    EXPECT_TRUE(pane->panel()->findBar()->isVisible());
}

TEST(MainWindowReadingPane, SavesScreenshotsWithAMessageOpenInBothAppearances)
{
    MailStore store;
    store.enableDemoMode();
    MainWindow window(store);
    window.show();
    store.selectMessage(QStringLiteral("demo-1"));
    QDir().mkpath(QStringLiteral(TAVIX_SCREENSHOT_DIR));
    for (AppAppearance appearance : {AppAppearance::light, AppAppearance::dark}) {
        store.setAppearance(appearance);
        window.resize(1200, 760);
        // The pane draws the new palette once the queued change is delivered.
        QCoreApplication::processEvents();
        EXPECT_TRUE(window.readingPane()->panel()->actionBar()->button(QStringLiteral("Reply"))->isVisible());
        const QString path = QStringLiteral(TAVIX_SCREENSHOT_DIR) + QStringLiteral("/main-window-message-") +
                             rawValue(appearance) + QStringLiteral(".png");
        EXPECT_TRUE(window.grab().save(path)) << path.toStdString();
    }
}
