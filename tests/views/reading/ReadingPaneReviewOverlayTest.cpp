#include "views/panes/TarnBotReadingOverlay.h"

#include "services/store/MailStore.h"
#include "services/assistant/TarnBotController.h"
#include "views/panes/TarnBotPanel.h"
#include "views/reading/MailWebView.h"
#include "views/reading/MessageDetailView.h"

#include <gmock/gmock.h>

#include <QTest>

namespace reading_pane_review_overlay_test {

using namespace tavix;

namespace {

class ReviewOverlayFixture : public testing::Test {
protected:
    void SetUp() override
    {
        TarnBotController::shared().setPresented(false);
        MailMessage message;
        message.id = QStringLiteral("m1");
        message.subject = QStringLiteral("Hello");
        message.bodyHTML = QStringLiteral("<p>Hi</p>");
        store.setMessages({message});
        pane.resize(900, 600);
        pane.show();
    }
    void TearDown() override { TarnBotController::shared().setPresented(false); }

    // The widget a click at the pane's right edge would reach, or one of its ancestors.
    bool overlayTakesTheTrailingEdge()
    {
        for (QWidget *hit = pane.childAt(pane.width() - 20, 300); hit; hit = hit->parentWidget()) {
            if (hit == pane.reviewOverlay())
                return true;
        }
        return false;
    }

    MailStore store;
    MessageDetailView pane{store};
};

TEST_F(ReviewOverlayFixture, SlidesInAtTheTrailingEdgeWhileTheReviewIsOpenAndOutAfter)
{
    TarnBotReadingOverlay *overlay = pane.reviewOverlay();
    ASSERT_NE(overlay, nullptr);
    EXPECT_FALSE(overlay->isVisible());

    TarnBotController::shared().setPresented(true);
    EXPECT_TRUE(overlay->isVisible());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !overlay->isAnimating(); }, 2000));
    EXPECT_EQ(overlay->geometry(), QRect(0, 0, 900, 600));
    EXPECT_EQ(overlay->columnGeometry(), QRect(900 - TarnBotPanel::columnWidth, 0, TarnBotPanel::columnWidth, 600));
    EXPECT_TRUE(overlayTakesTheTrailingEdge());

    // Opening a message changes the pane's layer; the overlay stays on top and on its edge.
    store.selectMessage(QStringLiteral("m1"));
    ASSERT_TRUE(pane.showsMessage());
    EXPECT_TRUE(overlayTakesTheTrailingEdge());

    // While it moves over an open message, nothing above the message's web view fades: an opacity
    // effect there would take the page out of its own compositing.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !pane.findChildren<MailWebView *>().isEmpty(); }, 5000));
    TarnBotController::shared().setPresented(false);
    TarnBotController::shared().setPresented(true);
    ASSERT_TRUE(overlay->isAnimating());
    const QList<MailWebView *> pages = pane.findChildren<MailWebView *>();
    for (MailWebView *page : pages) {
        for (QWidget *above = page; above; above = above->parentWidget())
            EXPECT_EQ(above->graphicsEffect(), nullptr) << above->objectName().toStdString();
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return !overlay->isAnimating(); }, 2000));
    pane.resize(1000, 500);
    EXPECT_TRUE(QTest::qWaitFor([&] { return overlay->columnGeometry() == QRect(1000 - 400, 0, 400, 500); }, 2000));

    TarnBotController::shared().setPresented(false);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !overlay->isVisible(); }, 2000));
    EXPECT_FALSE(overlayTakesTheTrailingEdge());
}

} // namespace

} // namespace reading_pane_review_overlay_test
