#include "app/MainWindow.h"

#include <gmock/gmock.h>

TEST(MainWindow, OpensTitledTavixMail)
{
    tavix::MainWindow window;
    window.show();
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Tavix Mail"));
    EXPECT_TRUE(window.isVisible());
}
