#include "views/browser/BrowserTab.h"
#include "views/browser/InAppBrowserController.h"

#include "KeptSettings.h"
#include "LocalSite.h"
#include "WebPageWait.h"
#include "platform/Clock.h"
#include "platform/UserDefaults.h"

#include <gmock/gmock.h>

#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>

namespace browser_navigation_test {

using namespace tavix;

namespace {

constexpr int engineDeadline = 30000;
const QString guardKey = QStringLiteral("tavixmail.phishingGuard");

using test::evaluate;

class BrowserNavigationTest : public testing::Test {
protected:
    void SetUp() override
    {
        browser.close();
        browser.setMailtoHandler([this](const QUrl &url) { mailed.append(url); });
        setGuard(true);
    }
    void TearDown() override
    {
        browser.close();
        browser.setMailtoHandler({});
    }

    void setGuard(bool on) { UserDefaults::standard().setObject(guardKey, on); }

    // Opens `path` of the site in a new tab, as a link from mail the user let through, and waits
    // for the page.
    BrowserTab *openPage(const QString &path)
    {
        browser.openApproved(site.url(path));
        BrowserTab *tab = browser.selectedTab();
        EXPECT_TRUE(QTest::qWaitFor([&] { return tab->hasLoadedContent() && !tab->isLoading(); }, engineDeadline));
        return tab;
    }

    test::KeptSettings kept{guardKey};
    InAppBrowserController &browser = InAppBrowserController::shared();
    test::LocalSite site;
    QList<QUrl> mailed;
};

} // namespace

struct PolicyCase {
    const char *name;
    bool guard;
    const char *approved; // an address whose host the tab approved first; empty: a fresh tab
    const char *url;
    bool mainFrame;
    bool allowed;
    bool warns;
    bool closes;
    bool mails;
};

class NavigationPolicyTest : public BrowserNavigationTest, public testing::WithParamInterface<PolicyCase> {};

TEST_P(NavigationPolicyTest, DecidesByFrameSchemeAndHost)
{
    const PolicyCase &c = GetParam();
    setGuard(c.guard);
    BrowserTab *tab = browser.newTab();
    QList<QUrl> warned;
    tab->onPhishingRedirect = [&warned](const QUrl &url, const QString &) { warned.append(url); };
    bool closeAsked = false;
    tab->onRequestClose = [&closeAsked] { closeAsked = true; };
    if (*c.approved) {
        ASSERT_TRUE(tab->decideNavigation(QUrl(QString::fromUtf8(c.approved)), true));
    }
    const QUrl url(QString::fromUtf8(c.url));
    EXPECT_EQ(tab->decideNavigation(url, c.mainFrame), c.allowed);
    QTest::qWait(0);
    EXPECT_EQ(warned, c.warns ? QList<QUrl>{url} : QList<QUrl>{});
    EXPECT_EQ(closeAsked, c.closes);
    EXPECT_EQ(mailed, c.mails ? QList<QUrl>{url} : QList<QUrl>{});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NavigationPolicyTest,
    testing::Values(
        PolicyCase{"FirstSecureHost", true, "", "https://shop.example/", true, true, false, false, false},
        PolicyCase{"PlainHttpToAnotherHost", true, "https://shop.example/", "http://other.example/", true, false, true,
                   false, false},
        PolicyCase{"PlainHttpWithinApprovedHost", true, "https://shop.example/", "http://shop.example/x", true, true,
                   false, false, false},
        PolicyCase{"GuardOff", false, "https://shop.example/", "http://10.0.0.1/", true, true, false, false, false},
        PolicyCase{"RawAddress", true, "", "https://10.0.0.1/", true, false, true, false, false},
        PolicyCase{"Punycode", true, "", "https://xn--pple-43d.com/", true, false, true, false, false},
        PolicyCase{"HiddenUser", true, "", "https://bank.example@evil.example/", true, false, true, false, false},
        PolicyCase{"FrameData", true, "", "data:text/html,x", false, true, false, false, false},
        PolicyCase{"FrameFile", true, "", "file:///etc/hosts", false, false, false, false, false},
        PolicyCase{"FrameFlaggedHost", true, "https://shop.example/", "http://10.0.0.1/", false, true, false, false,
                   false},
        PolicyCase{"TopData", true, "", "data:text/html,x", true, false, false, true, false},
        PolicyCase{"TopPhone", true, "", "tel:+15551234", true, false, false, true, false},
        PolicyCase{"TopAbout", true, "", "about:blank", true, true, false, false, false},
        PolicyCase{"TopMail", true, "", "mailto:someone@example.com", true, false, false, false, true}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(BrowserNavigationTest, RedirectToAFlaggedHostStopsAtTheWarningAndContinuesInTheSameTab)
{
    site.page(QStringLiteral("/"), QStringLiteral("<title>Start</title><p>start</p>"));
    site.redirect(QStringLiteral("/go"), site.url(QStringLiteral("/landing"), QStringLiteral("127.0.0.1")));
    site.page(QStringLiteral("/landing"), QStringLiteral("<title>Landing</title><p>landed</p>"));
    BrowserTab *tab = openPage(QStringLiteral("/"));
    ASSERT_EQ(tab->title(), QStringLiteral("Start"));

    evaluate(tab->webView()->page(), QStringLiteral("location.href = '/go'; 0"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return browser.pendingWarning().has_value(); }, engineDeadline));
    EXPECT_EQ(browser.pendingWarning()->url, site.url(QStringLiteral("/landing"), QStringLiteral("127.0.0.1")));
    EXPECT_EQ(browser.pendingWarningTabID(), tab->id());
    EXPECT_FALSE(site.wasRequested(QStringLiteral("/landing")));

    browser.proceedWithPendingWarning();
    ASSERT_TRUE(QTest::qWaitFor([&] { return tab->title() == QStringLiteral("Landing"); }, engineDeadline));
    EXPECT_EQ(browser.tabs().size(), 1);
    EXPECT_EQ(tab->approvedHost(), QStringLiteral("127.0.0.1"));
}

TEST_F(BrowserNavigationTest, FramesMayShowDataButTheTopLevelMayNot)
{
    site.page(QStringLiteral("/framed"),
              QStringLiteral("<title>Framed</title><script>window.got = '';"
                             "addEventListener('message', e => { window.got = e.data; });</script>"
                             "<iframe src=\"data:text/html,<script>parent.postMessage('from-data', '*')</script>\">"
                             "</iframe>"));
    BrowserTab *tab = openPage(QStringLiteral("/framed"));
    QWebEnginePage *page = tab->webView()->page();
    ASSERT_TRUE(QTest::qWaitFor([&] { return evaluate(page, QStringLiteral("window.got")).toString() == u"from-data"; },
                                engineDeadline));

    evaluate(page, QStringLiteral("location.href = 'data:text/html,<title>Data</title>'; 0"));
    QTest::qWait(300);
    EXPECT_EQ(tab->title(), QStringLiteral("Framed"));
    EXPECT_EQ(browser.tabs().size(), 1) << "a tab that showed a page stays";
}

TEST_F(BrowserNavigationTest, MailLinksGoToComposeAndThePageStays)
{
    site.page(QStringLiteral("/contact"),
              QStringLiteral("<title>Contact</title><a id=m href=\"mailto:sales@shop.example?subject=Hi\">mail</a>"));
    BrowserTab *tab = openPage(QStringLiteral("/contact"));
    evaluate(tab->webView()->page(), QStringLiteral("document.getElementById('m').click(); 0"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !mailed.isEmpty(); }, engineDeadline));
    EXPECT_EQ(mailed.first(), QUrl(QStringLiteral("mailto:sales@shop.example?subject=Hi")));
    EXPECT_EQ(tab->currentURL(), site.url(QStringLiteral("/contact")));
    EXPECT_EQ(browser.tabs().size(), 1);
}

TEST_F(BrowserNavigationTest, ATabOpenedOnlyForAnotherSchemeClosesItself)
{
    browser.openApproved(QUrl(QStringLiteral("tel:+15551234")));
    ASSERT_EQ(browser.tabs().size(), 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return browser.tabs().isEmpty(); }, engineDeadline));
    EXPECT_FALSE(browser.isPresented());
}

struct PopupCase {
    const char *name;
    bool guard;
};

class PopupTest : public BrowserNavigationTest, public testing::WithParamInterface<PopupCase> {};

TEST_P(PopupTest, NewWindowsOpenAsTabsBehindTheirOwnCheck)
{
    site.page(QStringLiteral("/opener"),
              QStringLiteral("<title>Opener</title><a id=pop target=_blank href=\"/second\">pop</a>"));
    site.page(QStringLiteral("/second"), QStringLiteral("<title>Second</title>"));
    BrowserTab *opener = openPage(QStringLiteral("/opener"));
    setGuard(GetParam().guard);
    evaluate(opener->webView()->page(), QStringLiteral("document.getElementById('pop').click(); 0"));
    if (GetParam().guard) {
        // A plain-http address from a page is checked like any link.
        ASSERT_TRUE(QTest::qWaitFor([&] { return browser.pendingWarning().has_value(); }, engineDeadline));
        EXPECT_EQ(browser.pendingWarning()->url, site.url(QStringLiteral("/second")));
        EXPECT_FALSE(browser.pendingWarningTabID());
        EXPECT_EQ(browser.tabs().size(), 1);
    } else {
        ASSERT_TRUE(QTest::qWaitFor([&] { return browser.tabs().size() == 2; }, engineDeadline));
        BrowserTab *second = browser.selectedTab();
        EXPECT_NE(second, opener);
        ASSERT_TRUE(QTest::qWaitFor([&] { return second->title() == QStringLiteral("Second"); }, engineDeadline));
        EXPECT_EQ(opener->title(), QStringLiteral("Opener"));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PopupTest, testing::Values(PopupCase{"GuardOn", true}, PopupCase{"GuardOff", false}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(BrowserNavigationTest, ALoadThatNeverAnswersStopsAfterSixtySecondsOfTheClock)
{
    TestClock clock;
    Clock::setShared(&clock);
    site.silent(QStringLiteral("/slow"));
    browser.openApproved(site.url(QStringLiteral("/slow")));
    BrowserTab *tab = browser.selectedTab();
    ASSERT_TRUE(QTest::qWaitFor([&] { return site.wasRequested(QStringLiteral("/slow")) && tab->isLoading(); },
                                engineDeadline));
    clock.advance(std::chrono::seconds(59));
    QTest::qWait(200);
    EXPECT_TRUE(tab->isLoading());
    clock.advance(std::chrono::seconds(1));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !tab->isLoading(); }, engineDeadline));
    browser.close();
    Clock::setShared(nullptr);
}

TEST_F(BrowserNavigationTest, TabsShareCookiesEvenAfterTheBrowserCloses)
{
    site.page(QStringLiteral("/set"), QStringLiteral("<title>Set</title><script>document.cookie = 'seen=yes; path=/';"
                                                     "</script>"));
    site.page(QStringLiteral("/read"), QStringLiteral("<title>Read</title>"));
    openPage(QStringLiteral("/set"));
    browser.close();
    BrowserTab *later = openPage(QStringLiteral("/read"));
    EXPECT_EQ(evaluate(later->webView()->page(), QStringLiteral("document.cookie")).toString(), QStringLiteral("seen=yes"));
}

TEST_F(BrowserNavigationTest, TitleAndAddressFollowThePageUntilTeardown)
{
    site.page(QStringLiteral("/titled"), QStringLiteral("<title>Titled</title><a id=n href=\"/untitled\">n</a>"));
    site.page(QStringLiteral("/untitled"), QStringLiteral("<p>no title</p>"));
    BrowserTab *fresh = browser.newTab();
    EXPECT_EQ(fresh->title(), QStringLiteral("New Tab"));
    EXPECT_TRUE(fresh->addressText().isEmpty());

    BrowserTab *tab = openPage(QStringLiteral("/titled"));
    EXPECT_EQ(tab->title(), QStringLiteral("Titled"));
    tab->setAddressText(QStringLiteral("half-typed"));
    evaluate(tab->webView()->page(), QStringLiteral("document.getElementById('n').click(); 0"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return tab->currentURL() == site.url(QStringLiteral("/untitled")); },
                                engineDeadline));
    EXPECT_EQ(tab->addressText(), site.url(QStringLiteral("/untitled")).toString());
    EXPECT_TRUE(tab->canGoBack());

    tab->teardown();
    const QString title = tab->title();
    tab->webView()->load(site.url(QStringLiteral("/titled")));
    QTest::qWait(500);
    EXPECT_EQ(tab->title(), title);
}

} // namespace browser_navigation_test
