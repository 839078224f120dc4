#include "views/browser/BrowserTab.h"
#include "views/browser/InAppBrowserController.h"

#include "KeptSettings.h"
#include "platform/UserDefaults.h"

#include <gmock/gmock.h>

#include <QTest>

namespace browser_controller_test {

using namespace tavix;

namespace {

const QString guardKey = QStringLiteral("tavixmail.phishingGuard");

class BrowserControllerTest : public testing::Test {
protected:
    void SetUp() override { browser.close(); }
    void TearDown() override { browser.close(); }

    void setGuard(bool on) { UserDefaults::standard().setObject(guardKey, on); }
    int indexOfSelected() const
    {
        for (int i = 0; i < browser.tabs().size(); ++i) {
            if (browser.tabs().at(i)->id() == browser.selectedTabID())
                return i;
        }
        return -1;
    }

    test::KeptSettings kept{guardKey};
    InAppBrowserController &browser = InAppBrowserController::shared();
};

} // namespace

TEST_F(BrowserControllerTest, FlaggedLinkWaitsBehindAWarningWithoutATab)
{
    setGuard(true);
    const QUrl flagged(QStringLiteral("https://10.1.2.3/login"));
    browser.open(flagged);
    EXPECT_TRUE(browser.isPresented());
    EXPECT_TRUE(browser.tabs().isEmpty());
    ASSERT_TRUE(browser.pendingWarning());
    EXPECT_EQ(browser.pendingWarning()->url, flagged);
    EXPECT_EQ(browser.pendingWarning()->reason,
              QStringLiteral("This link points to a raw IP address (10.1.2.3) instead of a normal website name. "
                             "Legitimate companies rarely do this."));
    EXPECT_FALSE(browser.pendingWarningTabID());

    // Going back with no tab open hides the browser again.
    browser.dismissPendingWarning();
    EXPECT_FALSE(browser.pendingWarning());
    EXPECT_FALSE(browser.isPresented());

    // Continuing opens it in a new selected tab, with no second check.
    browser.open(flagged);
    const QUuid first = browser.pendingWarning()->id;
    browser.open(flagged);
    EXPECT_NE(browser.pendingWarning()->id, first) << "a newer warning replaces the older";
    browser.proceedWithPendingWarning();
    EXPECT_FALSE(browser.pendingWarning());
    ASSERT_EQ(browser.tabs().size(), 1);
    EXPECT_EQ(browser.selectedTab(), browser.tabs().first());
    EXPECT_EQ(browser.selectedTab()->approvedHost(), QStringLiteral("10.1.2.3"));
    EXPECT_EQ(browser.selectedTab()->addressText(), QStringLiteral("https://10.1.2.3/login"));
}

TEST_F(BrowserControllerTest, GuardOffOpensEveryAddressAtOnce)
{
    setGuard(false);
    browser.open(QUrl(QStringLiteral("http://10.1.2.3/")));
    EXPECT_FALSE(browser.pendingWarning());
    ASSERT_EQ(browser.tabs().size(), 1);
    EXPECT_TRUE(browser.isPresented());
}

TEST_F(BrowserControllerTest, WarningFromATabContinuesInThatTabOrInANewOneOnceItIsClosed)
{
    BrowserTab *warned = browser.newTab();
    BrowserTab *other = browser.newTab();
    const QUrl target(QStringLiteral("http://plain.example/"));
    browser.warnRedirect(warned, target, QStringLiteral("reason"));
    EXPECT_EQ(browser.selectedTabID(), warned->id());
    EXPECT_EQ(browser.pendingWarningTabID(), warned->id());
    browser.proceedWithPendingWarning();
    EXPECT_EQ(browser.tabs().size(), 2);
    EXPECT_EQ(browser.selectedTabID(), warned->id());
    EXPECT_EQ(warned->approvedHost(), QStringLiteral("plain.example"));

    browser.warnRedirect(other, target, QStringLiteral("reason"));
    browser.closeTab(other->id());
    EXPECT_TRUE(browser.pendingWarning()) << "closing tabs leaves the warning in place";
    browser.proceedWithPendingWarning();
    ASSERT_EQ(browser.tabs().size(), 2);
    EXPECT_EQ(browser.selectedTab(), browser.tabs().last());
    EXPECT_NE(browser.selectedTab(), warned);
}

struct LimitCase {
    const char *name;
    int selectedBeforeNinth; // index of the selected tab among the eight
    int dropped;             // index of the tab the ninth one replaces
};

class TabLimitTest : public BrowserControllerTest, public testing::WithParamInterface<LimitCase> {};

TEST_P(TabLimitTest, NinthTabDropsTheOldestUnselectedOne)
{
    QList<QUuid> ids;
    for (int i = 0; i < InAppBrowserController::tabLimit; ++i)
        ids.append(browser.newTab()->id());
    browser.setSelectedTabID(ids.at(GetParam().selectedBeforeNinth));
    BrowserTab *ninth = browser.newTab();
    ASSERT_EQ(browser.tabs().size(), InAppBrowserController::tabLimit);
    EXPECT_EQ(browser.selectedTab(), ninth);
    QList<QUuid> left;
    for (const BrowserTab *tab : browser.tabs())
        left.append(tab->id());
    EXPECT_FALSE(left.contains(ids.at(GetParam().dropped)));
    EXPECT_EQ(left.last(), ninth->id());
}

INSTANTIATE_TEST_SUITE_P(Cases, TabLimitTest,
                         testing::Values(LimitCase{"NewestSelected", 7, 0}, LimitCase{"OldestSelected", 0, 1}),
                         [](const auto &info) { return std::string(info.param.name); });

struct CloseCase {
    const char *name;
    int selected;
    int closed;
    int selectedAfter; // index among the remaining tabs
};

class CloseTabTest : public BrowserControllerTest, public testing::WithParamInterface<CloseCase> {};

TEST_P(CloseTabTest, SelectionMovesToTheNeighbourOnlyWhenTheSelectedTabCloses)
{
    QList<QUuid> ids;
    for (int i = 0; i < 3; ++i)
        ids.append(browser.newTab()->id());
    browser.setSelectedTabID(ids.at(GetParam().selected));
    browser.closeTab(ids.at(GetParam().closed));
    EXPECT_EQ(browser.tabs().size(), 2);
    EXPECT_EQ(indexOfSelected(), GetParam().selectedAfter);
    EXPECT_TRUE(browser.isPresented());
}

INSTANTIATE_TEST_SUITE_P(Cases, CloseTabTest,
                         testing::Values(CloseCase{"SelectedMiddle", 1, 1, 1}, CloseCase{"SelectedLast", 2, 2, 1},
                                         CloseCase{"Unselected", 0, 2, 0}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(BrowserControllerTest, ClosingTheOnlyTabHidesTheBrowserAndUnknownIdsChangeNothing)
{
    BrowserTab *only = browser.newTab();
    browser.closeTab(QUuid::createUuid());
    EXPECT_EQ(browser.tabs().size(), 1);
    browser.closeTab(only->id());
    EXPECT_FALSE(browser.isPresented());
    EXPECT_FALSE(browser.selectedTabID());
    EXPECT_EQ(browser.selectedTab(), nullptr);
}

TEST_F(BrowserControllerTest, SelectedTabFallsBackToTheFirstForAStaleId)
{
    BrowserTab *first = browser.newTab();
    browser.newTab();
    browser.setSelectedTabID(QUuid::createUuid());
    EXPECT_EQ(browser.selectedTab(), first);
    browser.setSelectedTabID(std::nullopt);
    EXPECT_EQ(browser.selectedTab(), first);
}

TEST_F(BrowserControllerTest, PresentingForBrowsingMakesOneTabAndAsksForTheAddressFieldOnce)
{
    browser.presentForBrowsing();
    EXPECT_TRUE(browser.isPresented());
    ASSERT_EQ(browser.tabs().size(), 1);
    EXPECT_TRUE(browser.takeAddressFocusOnShow());
    EXPECT_FALSE(browser.takeAddressFocusOnShow());

    // Shown with a tab: only the field is asked for.
    const int before = browser.addressBarFocusRequests();
    browser.presentForBrowsing();
    EXPECT_EQ(browser.tabs().size(), 1);
    EXPECT_EQ(browser.addressBarFocusRequests(), before + 1);
    EXPECT_FALSE(browser.takeAddressFocusOnShow());
}

struct TypedCase {
    const char *typed;
    const char *address; // empty: none
};

class NormalizeTest : public testing::TestWithParam<TypedCase> {};

TEST_P(NormalizeTest, TypedTextBecomesAnAddressOrASearch)
{
    test::KeptSettings kept{QStringLiteral("tavixmail.browserSearchHost")};
    UserDefaults::standard().setObject(QStringLiteral("tavixmail.browserSearchHost"), QStringLiteral("search.test"));
    const std::optional<QUrl> url = BrowserTab::normalizeToURL(QString::fromUtf8(GetParam().typed));
    const QString expected = QString::fromUtf8(GetParam().address);
    if (expected.isEmpty()) {
        EXPECT_FALSE(url);
    } else {
        ASSERT_TRUE(url);
        EXPECT_EQ(QString::fromUtf8(url->toEncoded()), expected);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NormalizeTest,
    testing::Values(TypedCase{"  \n", ""}, TypedCase{"https://Shop.example/a?b=1", "https://shop.example/a?b=1"},
                    TypedCase{"HTTP://shop.example", "http://shop.example"},
                    TypedCase{"  shop.example/path\n", "https://shop.example/path"},
                    TypedCase{"two words", "https://search.test/search?q=two%20words"},
                    TypedCase{"AT&T", "https://search.test/search?q=AT%26T"},
                    TypedCase{"c++ #1?", "https://search.test/search?q=c%2B%2B%20%231%3F"},
                    TypedCase{"localhost", "https://search.test/search?q=localhost"},
                    TypedCase{"me@mail.example", "https://me@mail.example"},
                    TypedCase{"bücher.example", "https://xn--bcher-kva.example"}));

} // namespace browser_controller_test
