#include "views/browser/BrowserTab.h"
#include "ScreenshotCheck.h"
#include "views/browser/InAppBrowserController.h"
#include "views/browser/InAppBrowserPanel.h"
#include "views/browser/OnePasswordLoginPopover.h"

#include "FakeOnePassword.h"
#include "KeptSettings.h"
#include "LocalSite.h"
#include "services/base/FeatureSettings.h"
#include "services/state/ToastCenter.h"
#include "theme/ThemePalette.h"
#include "views/kit/ViewEnvironment.h"

#include <gmock/gmock.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QScopeGuard>
#include <QScrollArea>
#include <QTest>

namespace one_password_popover_test {

using namespace tavix;
using Phase = OnePasswordLoginPopover::Phase;

namespace {

constexpr int engineDeadline = 30000;
const QString onePasswordKey = QStringLiteral("tavixmail.onePasswordBrowserEnabled");
const QString loginPage = QStringLiteral(
    R"(<html><body><form><input type="text" id="user"><input type="password" id="pw"></form></body></html>)");

QStringList titlesOf(const OnePasswordLoginPopover *popover)
{
    QStringList titles;
    for (const QAbstractButton *row : popover->loginRows())
        titles.append(row->text());
    return titles;
}

class PopoverTest : public testing::Test {
protected:
    void SetUp() override
    {
        browser.close();
        ToastCenter::shared().dismiss();
        site.page(QStringLiteral("/login"), loginPage);
        window.resize(1100, 720);
        ViewEnvironment::setPalette(&window, ThemePalette::light());
        panel = new InAppBrowserPanel(browser, &window);
        panel->setGeometry(window.rect());
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    void TearDown() override
    {
        browser.close();
        ToastCenter::shared().dismiss();
    }

    BrowserTab *openPage(const QString &path, const QString &host = QStringLiteral("localhost"))
    {
        browser.openApproved(site.url(path, host));
        BrowserTab *tab = browser.selectedTab();
        EXPECT_TRUE(QTest::qWaitFor([&] { return tab->hasLoadedContent() && !tab->isLoading(); }, engineDeadline));
        return tab;
    }
    // A click on the button; the popover it opens, with the phases it has shown so far.
    OnePasswordLoginPopover *click()
    {
        phases.clear();
        OnePasswordBrowserButton *button = panel->onePasswordButton();
        EXPECT_TRUE(button->isVisible());
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(button->width() / 2, button->height() / 2));
        OnePasswordLoginPopover *popover = button->popover();
        EXPECT_NE(popover, nullptr);
        if (popover) {
            phases.append(popover->phase());
            QObject::connect(popover, &OnePasswordLoginPopover::phaseChanged, popover,
                             [this](Phase phase) { phases.append(phase); });
        }
        return popover;
    }
    testing::AssertionResult settles(OnePasswordLoginPopover *popover, Phase phase)
    {
        if (QTest::qWaitFor([&] { return popover->phase() == phase; }, engineDeadline))
            return testing::AssertionSuccess();
        return testing::AssertionFailure() << "phase " << int(popover->phase()) << ": "
                                           << popover->statusText().toStdString() << "; tool calls: "
                                           << tool.calls().join(QLatin1Char(' ')).toStdString();
    }
    static void type(OnePasswordLoginPopover *popover, const QString &text)
    {
        popover->searchField()->selectAll();
        QTest::keyClick(popover->searchField(), Qt::Key_Backspace);
        QTest::keyClicks(popover->searchField(), text);
    }

    test::KeptSettings kept{onePasswordKey};
    test::FakeOnePassword tool;
    InAppBrowserController &browser = InAppBrowserController::shared();
    test::LocalSite site;
    QWidget window;
    InAppBrowserPanel *panel = nullptr;
    QList<Phase> phases;
};

} // namespace

TEST_F(PopoverTest, TheButtonFollowsTheSettingAndATabBeingSelected)
{
    UserDefaults::standard().remove(onePasswordKey);
    EXPECT_FALSE(panel->onePasswordButton()->isVisible());
    browser.newTab();
    OnePasswordBrowserButton *button = panel->onePasswordButton();
    EXPECT_TRUE(button->isVisible());
    EXPECT_EQ(button->toolTip(), QStringLiteral("Search 1Password and fill this page"));
    OnePasswordLoginPopover *popover = click();
    ASSERT_NE(popover, nullptr);
    QPointer<OnePasswordLoginPopover> open(popover);

    // Switched off: the button goes, with its popover, and leaves no room behind.
    FeatureSettings::setOnePasswordBrowserEnabled(false);
    button->refreshEnabled();
    EXPECT_FALSE(button->isVisible());
    EXPECT_TRUE(QTest::qWaitFor([&] { return open.isNull(); }, 5000));
    QTest::qWait(50);
    EXPECT_EQ(panel->externalButton()->x() - panel->newTabButton()->geometry().right() - 1, 10);
    FeatureSettings::setOnePasswordBrowserEnabled(true);
    browser.newTab();
    EXPECT_TRUE(panel->onePasswordButton()->isVisible());
}

struct ListCase {
    const char *name;
    int matching; // logins saved for the page, besides one for another site
    int rows;
    int height;
};

class ListSize : public PopoverTest, public testing::WithParamInterface<ListCase> {};

TEST_P(ListSize, SuggestsThePagesLoginsByTitleAndPreparesOnlyTheFirst)
{
    QList<test::FakeOnePassword::Login> logins{
        {QStringLiteral("other"), QStringLiteral("Aardvark Bank"), QStringLiteral("ada"), {QStringLiteral("https://bank.example/")}}};
    // Titles given out of order; the list is by title.
    for (int i = GetParam().matching; i >= 1; --i)
        logins.append({QStringLiteral("id%1").arg(i), QStringLiteral("Site %1").arg(i, 2, 10, QLatin1Char('0')),
                       i == 1 ? QString() : QStringLiteral("user%1").arg(i), {QStringLiteral("http://localhost:1/")}});
    tool.setLogins(logins);
    openPage(QStringLiteral("/login"));
    OnePasswordLoginPopover *popover = click();
    ASSERT_TRUE(settles(popover, Phase::ready));
    EXPECT_EQ(phases.first(), Phase::loading);
    EXPECT_EQ(popover->sectionTitle(), QStringLiteral("Suggested for this site"));
    const QStringList titles = titlesOf(popover);
    ASSERT_EQ(titles.size(), GetParam().rows);
    EXPECT_EQ(titles.first(), QStringLiteral("Site 01"));
    EXPECT_TRUE(std::is_sorted(titles.begin(), titles.end()));
    EXPECT_EQ(popover->listArea()->height(), GetParam().height);
    EXPECT_EQ(popover->focusWidget(), popover->searchField());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !tool.revealed().isEmpty(); }, engineDeadline));
    QTest::qWait(200);
    EXPECT_EQ(tool.revealed(), QStringList{QStringLiteral("id1")});
}

INSTANTIATE_TEST_SUITE_P(Counts, ListSize,
                         testing::Values(ListCase{"One", 1, 1, 48}, ListCase{"Five", 5, 5, 240},
                                         ListCase{"Six", 6, 6, 280}, ListCase{"ThirtyOne", 31, 30, 280}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(PopoverTest, SearchingGoesOverEveryLoginAndReturnPicksTheFirstShown)
{
    tool.setLogins({{QStringLiteral("shop"), QStringLiteral("Shop"), QStringLiteral("ada"), {QStringLiteral("http://localhost/")}},
                    {QStringLiteral("bank"), QStringLiteral("Bank"), QStringLiteral("ada.b"), {QStringLiteral("https://bank.example/")}},
                    {QStringLiteral("bake"), QStringLiteral("Bakery"), QString(), {QStringLiteral("https://bakery.example/")}}});
    tool.setSecret(QStringLiteral("shop"), QStringLiteral("ada"), QStringLiteral("pw1"));
    BrowserTab *tab = openPage(QStringLiteral("/login"));
    OnePasswordLoginPopover *popover = click();
    ASSERT_TRUE(settles(popover, Phase::ready));
    QPointer<OnePasswordLoginPopover> open(popover);

    // Spaces alone are no search.
    type(popover, QStringLiteral("   "));
    EXPECT_EQ(popover->sectionTitle(), QStringLiteral("Suggested for this site"));
    EXPECT_EQ(titlesOf(popover), QStringList{QStringLiteral("Shop")});

    type(popover, QStringLiteral("ba"));
    EXPECT_EQ(popover->sectionTitle(), QStringLiteral("Results"));
    EXPECT_EQ(titlesOf(popover), (QStringList{QStringLiteral("Bakery"), QStringLiteral("Bank")}));

    // No hits: Return does nothing and the popover stays.
    type(popover, QStringLiteral("zzz"));
    EXPECT_EQ(popover->emptyListText(), QStringLiteral("No logins match that search."));
    EXPECT_EQ(popover->listArea(), nullptr);
    QTest::keyClick(popover->searchField(), Qt::Key_Return);
    QTest::qWait(100);
    ASSERT_FALSE(open.isNull());

    type(popover, QStringLiteral("SHOP"));
    QTest::keyClick(popover->searchField(), Qt::Key_Return);
    EXPECT_TRUE(QTest::qWaitFor([&] { return open.isNull(); }, 5000));
    EXPECT_TRUE(QTest::qWaitFor([] { return ToastCenter::shared().current().has_value(); }, engineDeadline));
    EXPECT_EQ(ToastCenter::shared().current()->message, QStringLiteral("Filled Shop"));
    EXPECT_EQ(tab->autofillMatches(), QList<LoginSummary>{});
}

TEST_F(PopoverTest, ATabWithoutAPageSuggestsNothingAndPreparesNothing)
{
    tool.setLogins({{QStringLiteral("shop"), QStringLiteral("Shop"), QStringLiteral("ada"), {QStringLiteral("http://localhost/")}}});
    browser.newTab();
    OnePasswordLoginPopover *popover = click();
    ASSERT_TRUE(settles(popover, Phase::ready));
    EXPECT_EQ(popover->sectionTitle(), QStringLiteral("Suggested for this site"));
    EXPECT_EQ(popover->emptyListText(), QStringLiteral("Nothing saved for this site. Search above for any login."));
    EXPECT_NE(popover->button(QStringLiteral("Open in browser for passkey")), nullptr);
    QTest::qWait(300);
    EXPECT_TRUE(tool.revealed().isEmpty());
}

TEST_F(PopoverTest, AnEmptyCatalogueAndAProblemOfferAnotherTry)
{
    tool.failListing("[ERROR] No accounts configured for use with 1Password CLI.\n", 1);
    openPage(QStringLiteral("/login"));
    OnePasswordLoginPopover *popover = click();
    ASSERT_TRUE(settles(popover, Phase::message));
    EXPECT_EQ(popover->statusText(), OnePasswordError::needsIntegration().sentence());
    EXPECT_NE(popover->button(QStringLiteral("Open 1Password settings")), nullptr);
    QAbstractButton *again = popover->button(QStringLiteral("Try again"));
    ASSERT_NE(again, nullptr);

    // Fixed meanwhile, and nothing saved yet.
    test::FakeOnePassword fixed;
    QTest::mouseClick(again, Qt::LeftButton);
    ASSERT_TRUE(settles(popover, Phase::empty));
    EXPECT_EQ(phases.mid(phases.size() - 2), (QList<Phase>{Phase::loading, Phase::empty}));
    EXPECT_NE(popover->button(QStringLiteral("Try again")), nullptr);
    EXPECT_NE(popover->button(QStringLiteral("Open in browser for passkey")), nullptr);
    EXPECT_EQ(popover->button(QStringLiteral("Open 1Password settings")), nullptr);
}

TEST_F(PopoverTest, AMissingToolIsInstalledFromThePopoverOrItsFailureShown)
{
    tool.setLogins({{QStringLiteral("shop"), QStringLiteral("Shop"), QStringLiteral("ada"), {QStringLiteral("http://localhost/")}}});
    OnePasswordBroker::setToolForTests(QString());
    // An address the installation refuses before any download.
    OnePasswordBroker::setInstallSourceForTests(OnePasswordBroker::InstallSource{QUrl(QStringLiteral("http://127.0.0.1:9/op.zip")), {}, {}});
    const auto restore = qScopeGuard([] { OnePasswordBroker::setInstallSourceForTests(std::nullopt); });
    openPage(QStringLiteral("/login"));
    OnePasswordLoginPopover *popover = click();
    ASSERT_TRUE(settles(popover, Phase::needsCLI));
    QAbstractButton *install = popover->button(QStringLiteral("Install 1Password helper"));
    ASSERT_NE(install, nullptr);

    QTest::mouseClick(install, Qt::LeftButton);
    ASSERT_TRUE(settles(popover, Phase::message));
    EXPECT_EQ(popover->statusText(), QStringLiteral("Could not download the 1Password helper."));
    EXPECT_NE(popover->button(QStringLiteral("Open 1Password settings")), nullptr);
    QTest::mouseClick(popover->button(QStringLiteral("Try again")), Qt::LeftButton);
    ASSERT_TRUE(settles(popover, Phase::needsCLI));

    // A tool there by the time of the press: the popover goes through to the list.
    OnePasswordBroker::setToolForTests(tool.path(), std::chrono::seconds(10));
    phases.clear();
    QTest::mouseClick(popover->button(QStringLiteral("Install 1Password helper")), Qt::LeftButton);
    ASSERT_TRUE(settles(popover, Phase::ready));
    EXPECT_EQ(phases, (QList<Phase>{Phase::installing, Phase::loading, Phase::ready}));
    EXPECT_EQ(titlesOf(popover), QStringList{QStringLiteral("Shop")});
}

TEST_F(PopoverTest, ANavigationWhileOpenReloadsForTheNewPage)
{
    tool.setLogins({{QStringLiteral("a"), QStringLiteral("By name"), QString(), {QStringLiteral("http://localhost/")}},
                    {QStringLiteral("b"), QStringLiteral("By number"), QString(), {QStringLiteral("http://127.0.0.1/")}}});
    BrowserTab *tab = openPage(QStringLiteral("/login"));
    OnePasswordLoginPopover *popover = click();
    ASSERT_TRUE(settles(popover, Phase::ready));
    EXPECT_EQ(titlesOf(popover), QStringList{QStringLiteral("By name")});
    phases.clear();
    tab->load(site.url(QStringLiteral("/login"), QStringLiteral("127.0.0.1")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return titlesOf(popover) == QStringList{QStringLiteral("By number")}; }, engineDeadline));
    EXPECT_EQ(phases.first(), Phase::loading);
    EXPECT_EQ(popover->pageURL(), site.url(QStringLiteral("/login"), QStringLiteral("127.0.0.1")));
}

TEST_F(PopoverTest, ClosingDuringALoadAndOpeningAgainStartsAfresh)
{
    tool.setLogins({{QStringLiteral("shop"), QStringLiteral("Shop"), QStringLiteral("ada"), {QStringLiteral("http://localhost/")}}});
    openPage(QStringLiteral("/login"));
    OnePasswordLoginPopover *first = click();
    ASSERT_TRUE(settles(first, Phase::ready));
    type(first, QStringLiteral("sh"));
    QPointer<OnePasswordLoginPopover> gone(first);
    QTest::keyClick(first->searchField(), Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return gone.isNull(); }, 5000));

    OnePasswordBroker::shared().invalidateCatalog();
    OnePasswordLoginPopover *second = click();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->phase(), Phase::loading);
    gone = second;
    QTest::keyClick(second, Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return gone.isNull(); }, 5000));

    OnePasswordLoginPopover *third = click();
    ASSERT_NE(third, nullptr);
    ASSERT_TRUE(settles(third, Phase::ready));
    EXPECT_EQ(third->searchField()->text(), QString());
    EXPECT_EQ(third->sectionTitle(), QStringLiteral("Suggested for this site"));
    EXPECT_EQ(titlesOf(third), QStringList{QStringLiteral("Shop")});
}

TEST_F(PopoverTest, SavesScreenshotsInBothAppearances)
{
    tool.setLogins({{QStringLiteral("shop"), QStringLiteral("Shop"), QStringLiteral("ada@shop.example"), {QStringLiteral("http://localhost/")}},
                    {QStringLiteral("work"), QStringLiteral("Shop — staff"), QString(), {QStringLiteral("http://localhost/")}},
                    {QStringLiteral("bank"), QStringLiteral("Bank"), QStringLiteral("ada.b"), {QStringLiteral("https://bank.example/")}}});
    openPage(QStringLiteral("/login"));
    QDir().mkpath(QStringLiteral(TAVIX_SCREENSHOT_DIR));
    for (const auto &[name, palette] : {std::pair{QStringLiteral("light"), &ThemePalette::light()},
                                        std::pair{QStringLiteral("dark"), &ThemePalette::dark()}}) {
        ViewEnvironment::setPalette(&window, *palette);
        ViewEnvironment::repaintTree(&window);
        OnePasswordLoginPopover *popover = click();
        ASSERT_TRUE(settles(popover, Phase::ready));
        QTest::qWait(100);
        const QString path = QStringLiteral(TAVIX_SCREENSHOT_DIR) + QStringLiteral("/browser-1password-") + name + QStringLiteral(".png");
        EXPECT_TRUE(tavix::test::saveCheckedScreenshot(*popover, path, tavix::ViewEnvironment::palette(popover)));
        popover->close();
        QTest::qWait(50);
    }
}

} // namespace one_password_popover_test
