// The first-run flow driven by clicks: its three pages, the way back, the two ways out, and a fresh
// start when it is shown again.
#include "views/settings/OnboardingView.h"
#include "ScreenshotCheck.h"

#include "../../support/KeptSettings.h"
#include "services/store/MailStore.h"
#include "views/kit/TavixBackgroundView.h"
#include "views/kit/ViewEnvironment.h"

#include <gmock/gmock.h>

#include <QAbstractButton>
#include <QDir>
#include <QStackedLayout>
#include <QTest>

namespace onboarding_view_test {

using namespace tavix;
using testing::Contains;

namespace {

const QString demoOptInSetting = QStringLiteral("tavixmail.demoOptIn");

class OnboardingFixture : public testing::Test {
protected:
    // The view is sized and shown before each test body runs, because press() refuses hidden
    // buttons and a click needs a button with real geometry.
    OnboardingFixture()
    {
        view.resize(1000, 700);
        view.show();
    }
    // Looks the button up by name on each call, so a test holds no button pointer across a page
    // change. A failed ASSERT returns from this helper only; the test body then carries on and its
    // next step() check fails too.
    void press(const char *name)
    {
        QAbstractButton *button = view.button(QString::fromUtf8(name));
        ASSERT_NE(button, nullptr) << name;
        ASSERT_TRUE(button->isVisible()) << name;
        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
    }

    // Declared first, so it is built before the store and the view and destroyed after both, and
    // covers the settings for their whole lifetime.
    const test::KeptSettings kept{demoOptInSetting, test::appearanceSetting};
    MailStore store{nullptr};
    OnboardingView view{store};
};

} // namespace

TEST_F(OnboardingFixture, MovesThroughItsPagesByTheirButtons)
{
    EXPECT_EQ(view.step(), 0);
    EXPECT_THAT(view.pageTexts(), Contains("Welcome to Tavix Mail"));
    press("getStarted");
    EXPECT_EQ(view.step(), 1);
    EXPECT_THAT(view.pageTexts(), Contains("What makes Tavix different"));
    EXPECT_THAT(view.pageTexts(), Contains("In-app browser"));
    press("back");
    EXPECT_EQ(view.step(), 0);
    press("getStarted");
    press("continue");
    EXPECT_EQ(view.step(), 2);
    EXPECT_THAT(view.pageTexts(), Contains("Connect your mail"));
    EXPECT_THAT(view.pageTexts(), Contains("Supports Gmail, Outlook, iCloud, Yahoo, and custom IMAP."));
    // Back from get started goes to the features, not to the welcome.
    press("back");
    EXPECT_EQ(view.step(), 1);
    // Each change cross-fades and then leaves the page as it is.
    EXPECT_TRUE(view.isTransitioning());
    // qWaitFor() keeps processing events while it polls and returns as soon as the lambda is true,
    // so 2000 ms is the upper limit and not a fixed delay.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !view.isTransitioning(); }, 2000));
    EXPECT_THAT(view.pageTexts(), Contains("What makes Tavix different"));
}

TEST_F(OnboardingFixture, AsksForTheAddAccountFlowOnEveryPressAndStaysWhenItIsCancelled)
{
    press("getStarted");
    press("continue");
    press("addEmailAccount");
    EXPECT_TRUE(store.showAddAccount());
    // The sheet cancelled: the flag goes down and the flow stays where it was.
    store.setShowAddAccount(false);
    EXPECT_EQ(view.step(), 2);
    // The flag was lowered above, so finding it raised again shows that the button works more than
    // once.
    press("addEmailAccount");
    EXPECT_TRUE(store.showAddAccount());
    EXPECT_FALSE(store.usingDemo());
}

TEST_F(OnboardingFixture, StartsDemoMail)
{
    press("getStarted");
    press("continue");
    press("tryDemoMail");
    EXPECT_TRUE(store.usingDemo());
    // Choosing demo mail is enough to end onboarding; no account sheet is asked for on the way.
    EXPECT_FALSE(store.needsOnboarding());
    EXPECT_FALSE(store.showAddAccount());
}

TEST_F(OnboardingFixture, StartsAtTheWelcomeWhenShownAgain)
{
    press("getStarted");
    press("continue");
    ASSERT_EQ(view.step(), 2);
    view.hide();
    view.show();
    // No events are processed between show() and this check, so the return to step 0 has to happen
    // within the hide or show call itself.
    EXPECT_EQ(view.step(), 0);
    EXPECT_THAT(view.pageTexts(), Contains("Welcome to Tavix Mail"));
    EXPECT_NE(view.button(QStringLiteral("getStarted")), nullptr);
}

TEST(OnboardingScreenshots, SavesEachPageInBothAppearances)
{
    const test::KeptSettings kept{test::appearanceSetting};
    MailStore store{nullptr};
    // The flow over the window's backdrop, as the main window shows it.
    QWidget window;
    window.resize(1200, 760);
    auto *layers = new QStackedLayout(&window);
    // StackAll keeps both layers visible at once; the default mode would show the current one and
    // hide the other.
    layers->setStackingMode(QStackedLayout::StackAll);
    auto *backdrop = new TavixBackgroundView(&window);
    auto *view = new OnboardingView(store, &window);
    layers->addWidget(view);
    layers->addWidget(backdrop);
    // Both layers fill the same area, so the flow must lie above the backdrop to be seen and to
    // receive the clicks below.
    view->raise();
    window.show();
    QDir().mkpath(QStringLiteral(TAVIX_SCREENSHOT_DIR));
    for (AppAppearance appearance : {AppAppearance::light, AppAppearance::dark}) {
        ViewEnvironment::setPalette(&window, ThemePalette::forAppearance(appearance));
        backdrop->setAppearance(appearance);
        store.setAppearance(appearance);
        // The light round ends on step 2. Hiding and showing takes the flow back to step 0, so the
        // dark round starts from the welcome as well.
        view->hide();
        view->show();
        // These names only label the image files. The click at the end of the body is what turns
        // the page, so the names must stay in the order of the steps.
        for (const char *page : {"welcome", "features", "getstarted"}) {
            QTest::qWait(50);
            // A picture taken during the cross-fade would mix two pages, so each one waits for the
            // fade to end.
            ASSERT_TRUE(QTest::qWaitFor([&] { return !view->isTransitioning(); }, 2000));
            const QString path = QStringLiteral(TAVIX_SCREENSHOT_DIR "/onboarding-") + QString::fromUtf8(page) +
                                 QLatin1Char('-') + rawValue(appearance) + QStringLiteral(".png");
            EXPECT_TRUE(tavix::test::saveCheckedScreenshot(window, path, tavix::ViewEnvironment::palette(&window)));
            // Step 0 leaves by "getStarted" and step 1 by "continue". On step 2 the result is not
            // used, since the check below stops clicking on the last page.
            QAbstractButton *next =
                view->button(view->step() == 0 ? QStringLiteral("getStarted") : QStringLiteral("continue"));
            if (view->step() < 2)
                QTest::mouseClick(next, Qt::LeftButton, {}, next->rect().center());
        }
    }
}

} // namespace onboarding_view_test
