/*
 * Exercises two cluster toolbar controls the way a user meets them: a switch that sends links from
 * mail either to a pane or to the browser, and a button that shows the layout a click leads to.
 * The switch test starts from a cleared setting, clicks the control, then follows one link through
 * MailLinkOpener to see that the stored choice reaches the code that opens links. The button test
 * counts runs of the action it passes in, so no real layout change is needed.
 */
#include "views/cluster/ClusterToolbarButtons.h"

#include "KeptSettings.h"

#include "platform/UserDefaults.h"
#include "theme/ThemePalette.h"
#include "views/kit/ViewEnvironment.h"
#include "views/reading/MailLinkOpener.h"

#include <gmock/gmock.h>

#include <QAccessible>
#include <QTest>

namespace cluster_toolbar_buttons_test {

using namespace tavix;
using namespace tavix::test;

namespace {

class LinkSwitchFixture : public testing::Test {
protected:
    void SetUp() override
    {
        // The key must be gone before the toggle is built, since the test expects the state that
        // goes with no stored value.
        UserDefaults::standard().remove(LinkDestinationToggle::settingKey);
        ViewEnvironment::setPalette(&host, ThemePalette::light());
        toggle = new LinkDestinationToggle(&host);
        host.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    }

    QString accessibleValue() const
    {
        return QAccessible::queryAccessibleInterface(toggle)->text(QAccessible::Value);
    }

    // Opens a web link as a click in a message does, and says where it went.
    QString openLink()
    {
        QString where;
        // The openers installed below write to the local `where`, so the saved pair must be back
        // in place before this method returns. An empty result means that neither opener ran
        // during open().
        const MailLinkOpener::Openers saved = MailLinkOpener::installed();
        MailLinkOpener::install({[&](const QUrl &) { where = QStringLiteral("browser"); },
                                 [&](const QUrl &) { where = QStringLiteral("pane"); }});
        MailLinkOpener::open(QUrl(QStringLiteral("https://example.org/news")));
        MailLinkOpener::install(saved);
        return where;
    }

    // Members are built in this order before SetUp runs, so `kept` exists before the key is
    // removed, and it is destroyed last, after the host.
    KeptSettings kept{LinkDestinationToggle::settingKey, QStringLiteral("tavixmail.phishingGuard")};
    QWidget host;
    LinkDestinationToggle *toggle = nullptr;
};

} // namespace

TEST_F(LinkSwitchFixture, StartsOffWithLinksInThePaneAndAClickSendsTheNextLinkToTheBrowser)
{
    const ThemePalette &palette = ThemePalette::light();
    EXPECT_FALSE(toggle->useDefaultBrowser());
    EXPECT_EQ(toggle->knobPosition(), 0);
    EXPECT_EQ(toggle->knobRect().left(), 3);
    EXPECT_EQ(toggle->trackColour(), withOpacity(palette.elevated, 0.9));
    EXPECT_EQ(toggle->toolTip(),
              QStringLiteral("Email links open in the in-app browser pane — tap to open in your default browser"));
    EXPECT_EQ(toggle->accessibleName(), QStringLiteral("Open email links in default browser"));
    EXPECT_EQ(accessibleValue(), QStringLiteral("Off"));
    EXPECT_EQ(openLink(), QStringLiteral("pane"));

    QTest::mouseClick(toggle, Qt::LeftButton);
    EXPECT_EQ(UserDefaults::standard().boolValue(LinkDestinationToggle::settingKey), true);
    EXPECT_TRUE(toggle->useDefaultBrowser());
    EXPECT_EQ(toggle->trackColour(), palette.accent);
    EXPECT_EQ(accessibleValue(), QStringLiteral("On"));
    EXPECT_EQ(toggle->toolTip(),
              QStringLiteral("Email links open in your default browser — tap to use the in-app browser pane"));
    // The knob slides to the trailing end.
    EXPECT_TRUE(QTest::qWaitFor([&] { return toggle->knobPosition() == 1.0; }, 2000));
    // The travel is symmetric: the knob rests 3 from the left when off and ends 3 short of the
    // track's width when on.
    EXPECT_EQ(toggle->knobRect().right(), LinkDestinationToggle::trackWidth - 3);
    EXPECT_EQ(toggle->knobRect().width(), 22);
    EXPECT_EQ(openLink(), QStringLiteral("browser"));

    // A second click, after the press guard's window, turns it back.
    QTest::qWait(60);
    QTest::mouseClick(toggle, Qt::LeftButton);
    EXPECT_FALSE(toggle->useDefaultBrowser());
    EXPECT_EQ(accessibleValue(), QStringLiteral("Off"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return toggle->knobPosition() == 0.0; }, 2000));
}

TEST(LayoutModeHotButton, ShowsTheLayoutAClickSwitchesToAndRunsItsAction)
{
    QWidget host;
    ViewEnvironment::setPalette(&host, ThemePalette::dark());
    int clicks = 0;
    auto *button = new LayoutModeHotButton(AppLayoutMode::standard, [&] { ++clicks; }, &host);
    host.show();
    EXPECT_EQ(button->targetMode(), AppLayoutMode::cluster);
    EXPECT_EQ(button->shownSymbol(), QStringLiteral("circle.grid.2x2.fill"));
    EXPECT_EQ(button->foregroundColour(), QColor(Qt::white));
    EXPECT_EQ(button->toolTip(), QStringLiteral("Switch to inbox cluster view"));
    EXPECT_EQ(button->faceRect().size(), QSizeF(32, 32));

    // Only the face takes the press; the margin around it holds the shadow.
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(1, 1));
    EXPECT_EQ(clicks, 0);
    QTest::mouseClick(button, Qt::LeftButton, {}, button->faceRect().center().toPoint());
    EXPECT_EQ(clicks, 1);

    // The test plays the owner's part here and passes the new mode in; symbol, colour and tooltip
    // must all follow from this one call.
    button->setLayoutMode(AppLayoutMode::cluster);
    EXPECT_EQ(button->shownSymbol(), QStringLiteral("rectangle.split.3x1"));
    EXPECT_EQ(button->foregroundColour(), ThemePalette::dark().subtext);
    EXPECT_EQ(button->toolTip(), QStringLiteral("Switch to standard view"));
}

} // namespace cluster_toolbar_buttons_test
