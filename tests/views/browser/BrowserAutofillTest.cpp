/*
 * Drives real web engine tabs against a local site and checks when sign-in details are filled,
 * refused or silently dropped. Details come from two sources: a vault, reached through a fake HTTP
 * bridge or a stub with held answers, and 1Password, reached through its popover and a fake tool.
 * A test opens a page, picks a login, waits for the shared toast, then reads the page's fields
 * back by script. The browser controller, toast centre, settings and installed vault are shared by
 * the whole process, so the fixtures prepare them before a page opens and reset the browser, toast
 * and vault afterwards.
 */
#include "views/browser/BrowserTab.h"
#include "views/browser/InAppBrowserController.h"
#include "views/browser/InAppBrowserPanel.h"
#include "views/browser/OnePasswordLoginPopover.h"

#include "FakeOnePassword.h"
#include "FakeVaultBridge.h"
#include "KeptSettings.h"
#include "LocalSite.h"
#include "WebPageWait.h"
#include "MenuChoice.h"
#include "services/base/FeatureSettings.h"
#include "services/state/ToastCenter.h"
#include "services/vault/TavixVaultIntegration.h"
#include "theme/ThemePalette.h"
#include "views/kit/ViewEnvironment.h"

#include <gmock/gmock.h>

#include <QAbstractButton>
#include <QCoroFuture>
#include <QLineEdit>
#include <QPromise>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <sys/stat.h>

namespace browser_autofill_test {

using namespace tavix;

namespace {

// Upper bound in milliseconds for waits on the engine. The waits end as soon as their condition
// holds, so a long limit costs time just when a test is failing.
constexpr int engineDeadline = 30000;
const QString vaultKey = QStringLiteral("tavixmail.vaultIntegrationEnabled");
const QString onePasswordKey = QStringLiteral("tavixmail.onePasswordBrowserEnabled");
const QString guardKey = QStringLiteral("tavixmail.phishingGuard");

// A search box outside the sign-in form, the form's own user field and password, and a log of the
// events the page's own scripts see.
const QString loginPage = QStringLiteral(R"(<html><body>
<input type="text" id="search" name="q">
<form id="f"><input type="text" id="user" name="login"><input type="password" id="pw" name="pw"></form>
<script>
window.seen = [];
for (const id of ['search', 'user', 'pw']) {
  const el = document.getElementById(id);
  el.addEventListener('input', () => seen.push('input:' + id));
  el.addEventListener('change', () => seen.push('change:' + id));
}
</script></body></html>)");
// Has no input element, so it stands for a page where a fill finds nothing to write to.
const QString plainPage = QStringLiteral("<html><body><p>Nothing to sign in to.</p></body></html>");
// Has a one-time-code field but no password field, which separates filling a code from filling a
// password.
const QString codePage = QStringLiteral(R"(<html><body><input id="code" autocomplete="one-time-code"></body></html>)");

using test::evaluate;

// Reads the live value property, which reflects what a fill wrote, not the attribute in the
// markup. The id is pasted unescaped into a quoted script string, so it must hold no quote or
// backslash.
QString field(BrowserTab *tab, const QString &id)
{
    return evaluate(tab->webView()->page(), QStringLiteral("document.getElementById('%1').value").arg(id)).toString();
}

// Copy of the toast fields the tests compare. The defaulted equality lets a whole toast be checked
// in one expectation, and the stream operator lets a failed one print readable text.
struct Toast {
    QString message;
    QString symbol;
    bool isError = false;
    friend bool operator==(const Toast &, const Toast &) = default;
    friend std::ostream &operator<<(std::ostream &out, const Toast &toast)
    {
        return out << toast.message.toStdString() << " [" << toast.symbol.toStdString() << (toast.isError ? ", error]" : "]");
    }
};

std::optional<Toast> currentToast()
{
    const std::optional<ToastItem> &item = ToastCenter::shared().current();
    if (!item)
        return std::nullopt;
    return Toast{item->message, item->systemImage, item->isError};
}

// Gives no value when the deadline passes, so a comparison with an expected toast then fails
// instead of hanging. A toast that is already showing satisfies the wait at once, which is why
// SetUp dismisses leftovers first.
std::optional<Toast> waitForToast()
{
    if (!QTest::qWaitFor([] { return ToastCenter::shared().current().has_value(); }, engineDeadline))
        return std::nullopt;
    return currentToast();
}

// Contains hex letters on purpose for these checks: its lower-case form appears in the bridge's
// JSON, while the reveal request is expected with the upper-case form in its path.
const QString shopId = QStringLiteral("0a1b2c3d-0000-4000-8000-00000000000a");

class AutofillTest : public testing::Test {
protected:
    // Clears what an earlier test may have left in the shared browser and toast centre, and
    // registers the pages before a tab can ask for them.
    void SetUp() override
    {
        browser.close();
        UserDefaults::standard().setObject(guardKey, true);
        ToastCenter::shared().dismiss();
        site.page(QStringLiteral("/login"), loginPage);
        site.page(QStringLiteral("/plain"), plainPage);
        site.page(QStringLiteral("/code"), codePage);
    }
    // Runs before the members are destroyed, so the local site still exists while the browser
    // closes.
    void TearDown() override
    {
        browser.close();
        ToastCenter::shared().dismiss();
    }

    // Opens the page in a new selected tab and waits until it has loaded.
    BrowserTab *openPage(const QString &path, const QString &host = QStringLiteral("localhost"))
    {
        // Relies on the opened page being the selected tab as soon as this call returns.
        browser.openApproved(site.url(path, host));
        BrowserTab *tab = browser.selectedTab();
        // Both conditions are needed: a fresh tab may not have started loading yet, and would then
        // pass a check of isLoading alone.
        EXPECT_TRUE(QTest::qWaitFor([&] { return tab->hasLoadedContent() && !tab->isLoading(); }, engineDeadline));
        return tab;
    }
    // Comparing the address keeps the old page, which is also not loading, from ending the wait
    // before the navigation begins. The final address must equal the given one exactly, so this
    // does not suit a page that redirects or a load of the address already shown.
    void loadAndWait(BrowserTab *tab, const QUrl &url)
    {
        tab->load(url);
        EXPECT_TRUE(QTest::qWaitFor([&] { return tab->currentURL() == url && !tab->isLoading(); }, engineDeadline));
    }

    // Declared first, so it is constructed before the other members and before SetUp changes the
    // settings it names, and destroyed after them.
    test::KeptSettings kept{vaultKey, onePasswordKey, guardKey};
    InAppBrowserController &browser = InAppBrowserController::shared();
    test::LocalSite site;
};

// --- Which pages may be filled -----------------------------------------------------------------

struct PageCase {
    const char *url;
    bool accepted;
};

class FillablePage : public testing::TestWithParam<PageCase> {};

// Calls a static function on the address alone, so these cases need neither a loaded page nor the
// local site.
TEST_P(FillablePage, OnlySecurePagesAndThisMachineOverPlainHttp)
{
    EXPECT_EQ(BrowserTab::acceptsFill(QUrl(QString::fromUtf8(GetParam().url))), GetParam().accepted) << GetParam().url;
}

INSTANTIATE_TEST_SUITE_P(Addresses, FillablePage,
                         testing::Values(PageCase{"https://shop.example/login", true},
                                         PageCase{"HTTPS://Shop.Example:8443/", true},
                                         PageCase{"http://localhost:8080/login", true},
                                         PageCase{"http://app.localhost/", true},
                                         PageCase{"http://127.0.0.1/", true},
                                         PageCase{"http://127.8.9.10:81/", true},
                                         PageCase{"http://[::1]:9000/", true},
                                         PageCase{"http://shop.example/login", false},
                                         PageCase{"http://192.168.1.20/", false},
                                         PageCase{"http://127.0.0.1.evil.example/", false},
                                         PageCase{"http://localhost.evil.example/", false},
                                         PageCase{"ftp://localhost/", false},
                                         PageCase{"about:blank", false},
                                         PageCase{"", false}));

// --- The vault over its bridge -----------------------------------------------------------------

class VaultAutofillTest : public AutofillTest {
protected:
    // Puts the token file and the canned replies in place before the client is installed, and
    // switches the feature on last. A failed ASSERT here ends the setup and keeps the test body
    // from running.
    void SetUp() override
    {
        AutofillTest::SetUp();
        QFile token(folder.filePath(QStringLiteral("session.token")));
        ASSERT_TRUE(token.open(QIODevice::WriteOnly));
        // The trailing newline is part of the check: the reveal request is later expected to carry
        // "Bearer tok" without it.
        token.write("tok\n");
        token.close();
        // Limits the token file to its owner, whatever permissions the process umask gave it on
        // creation.
        ASSERT_EQ(::chmod(QFile::encodeName(token.fileName()).constData(), 0600), 0);
        bridge.reply(QStringLiteral("/health"), 200, R"({"ok":true})");
        bridge.reply(QStringLiteral("/status"), 200, R"({"unlocked":true,"loginCount":1})");
        // Registered for the query with host=localhost, the default host of openPage.
        bridge.reply(QStringLiteral("/logins?host=localhost"), 200,
                     R"([{"id":")" + shopId.toUtf8() + R"(","title":"Shop","username":"ada","host":"localhost"}])");
        VaultBridgeClient::Options options;
        options.port = bridge.port();
        options.folder = folder.path();
        TavixVaultIntegration::install(std::make_shared<VaultBridgeClient>(options));
        FeatureSettings::setVaultIntegrationEnabled(true);
    }
    // Removes the client while the fake bridge and the token folder still exist, then lets the
    // base fixture close the browser.
    void TearDown() override
    {
        TavixVaultIntegration::install(nullptr);
        AutofillTest::TearDown();
    }
    // Both arguments are spliced in as raw JSON, so the password must bring its own quotes and
    // escapes, and urls must be a complete array. Passing "pw1" with its quotes yields
    // "password":"pw1".
    void revealAs(const QByteArray &password, const QByteArray &urls = R"(["http://localhost/"])")
    {
        bridge.reply(QStringLiteral("/logins/") + shopId.toUpper(), 200,
                     R"({"id":")" + shopId.toUtf8() + R"(","title":"Shop","username":"ada","password":)" + password
                         + R"(,"urls":)" + urls + "}");
    }
    // The question mark in the prefix tells list queries apart from reveals, whose path is
    // /logins/ followed by an id. It looks at requests gathered so far, so collect() has to run
    // first.
    bool askedForLogins() const
    {
        for (const QString &request : requests) {
            if (request.startsWith(QStringLiteral("/logins?")))
                return true;
        }
        return false;
    }
    // Appends to the requests gathered earlier, so a test may collect more than once.
    void collect() { requests += bridge.takeRequests(); }

    test::FakeVaultBridge bridge;
    QTemporaryDir folder;
    QStringList requests;
};

// One value, listed, states two expectations: that matches appear on the tab and that the bridge
// received a list query.
struct ListCase {
    const char *name;
    bool vaultOn;
    const char *path;
    bool listed;
};

class VaultList : public VaultAutofillTest, public testing::WithParamInterface<ListCase> {};

TEST_P(VaultList, AsksTheVaultOnlyWhileSwitchedOnAndForAPasswordField)
{
    // Overrides the value from SetUp before the page opens, since opening the page is what may
    // trigger the question.
    FeatureSettings::setVaultIntegrationEnabled(GetParam().vaultOn);
    BrowserTab *tab = openPage(QString::fromUtf8(GetParam().path));
    if (GetParam().listed) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return !tab->autofillMatches().isEmpty(); }, engineDeadline));
        EXPECT_EQ(tab->autofillMatches(),
                  (QList<LoginSummary>{{QUuid(shopId), QStringLiteral("Shop"), QStringLiteral("ada"), QStringLiteral("localhost")}}));
    } else {
        // Long enough for the page question and a bridge request to have come and gone.
        QTest::qWait(500);
        EXPECT_TRUE(tab->autofillMatches().isEmpty());
    }
    collect();
    // An empty list alone could also mean that the vault was asked and had no answer. The request
    // log shows whether it was asked at all.
    EXPECT_EQ(askedForLogins(), GetParam().listed);
}

INSTANTIATE_TEST_SUITE_P(Pages, VaultList,
                         testing::Values(ListCase{"SwitchedOff", false, "/login", false},
                                         ListCase{"NoPasswordField", true, "/plain", false},
                                         ListCase{"PasswordField", true, "/login", true}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(VaultAutofillTest, ANewPageEmptiesTheListAtOnceAndFillsItOnlyOnceLoaded)
{
    BrowserTab *tab = openPage(QStringLiteral("/login"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !tab->autofillMatches().isEmpty(); }, engineDeadline));
    bool listWhileLoading = false;
    // Watches each change signal as well, because a list shown briefly during loading could come
    // and go between two polls.
    QObject::connect(tab, &BrowserTab::changed, tab, [&] {
        if (tab->isLoading() && !tab->autofillMatches().isEmpty())
            listWhileLoading = true;
    });
    // This path is registered as silent so that the tab stays in its loading state while the list
    // is checked.
    site.silent(QStringLiteral("/slow"));
    tab->load(site.url(QStringLiteral("/slow")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return tab->isLoading(); }, engineDeadline));
    EXPECT_TRUE(tab->autofillMatches().isEmpty());
    // Gives a late answer for the previous page time to arrive and wrongly refill the list.
    QTest::qWait(300);
    EXPECT_TRUE(tab->autofillMatches().isEmpty());
    loadAndWait(tab, site.url(QStringLiteral("/login")));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !tab->autofillMatches().isEmpty(); }, engineDeadline));
    EXPECT_FALSE(listWhileLoading);
}

TEST_F(VaultAutofillTest, APickFromTheKeyMenuFillsThePasswordsFormWithTheValuesIntact)
{
    // Each part could break a careless insertion into a script: both quote kinds, a backslash, a
    // closing script tag, a template placeholder, backticks, a non-ASCII letter and the line
    // separator U+2028.
    const QString password = QStringLiteral("it's \"q\" \\ </script> ${x} `y` \u00e9\u2028z");
    // Lets Qt do the JSON escaping. A one-element array prints as ["pw"] in compact form, and
    // removing the first and last characters leaves the quoted string that revealAs expects.
    revealAs(QJsonDocument(QJsonArray{password}).toJson(QJsonDocument::Compact).mid(1).chopped(1));
    QWidget window;
    window.resize(1100, 720);
    ViewEnvironment::setPalette(&window, ThemePalette::light());
    auto *panel = new InAppBrowserPanel(browser, &window);
    panel->setGeometry(window.rect());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    BrowserTab *tab = openPage(QStringLiteral("/login"));
    // The page has loaded, but the button also depends on the matches, which come from later
    // asynchronous steps.
    EXPECT_FALSE(panel->autofillButton()->isVisible());
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel->autofillButton()->isVisible(); }, engineDeadline));
    EXPECT_EQ(panel->autofillButton()->toolTip(), QStringLiteral("Autofill from TavixVault"));

    test::chooseMenuEntry(panel->autofillButton(), QStringLiteral("Shop — ada"));
    EXPECT_EQ(waitForToast(), (Toast{QStringLiteral("Filled ada"), QStringLiteral("key.fill"), false}));
    EXPECT_EQ(field(tab, QStringLiteral("user")), QStringLiteral("ada"));
    EXPECT_EQ(field(tab, QStringLiteral("pw")), password);
    // The search box is the first text input on the page, so a fill that took the first one it
    // found would land here.
    EXPECT_EQ(field(tab, QStringLiteral("search")), QString());
    // The order is part of the contract: user name before password, and input before change in
    // each field, once each. An event from the search box would show up in this log too.
    EXPECT_EQ(evaluate(tab->webView()->page(), QStringLiteral("seen.join(',')")).toString(),
              QStringLiteral("input:user,change:user,input:pw,change:pw"));
    collect();
    EXPECT_TRUE(requests.contains(QStringLiteral("/logins/") + shopId.toUpper() + QStringLiteral(" auth=Bearer tok")));

    // Switched off, the page's logins are offered no more.
    FeatureSettings::setVaultIntegrationEnabled(false);
    tab->setAddressText(QStringLiteral("typing"));
    EXPECT_FALSE(panel->autofillButton()->isVisible());
}

// With locked set, no reveal reply is registered and urls goes unused. An empty listedHost gives
// the tab a summary that names no host.
struct VaultFillCase {
    const char *name;
    const char *path;
    bool locked;
    const char *urls; // the revealed login's addresses
    std::optional<const char *> listedHost;
    const char *toast;
    const char *symbol;
    bool isError;
};

class VaultFill : public VaultAutofillTest, public testing::WithParamInterface<VaultFillCase> {};

TEST_P(VaultFill, ReportsWhatHappenedAndNeverSuccessWithoutAField)
{
    const VaultFillCase &c = GetParam();
    if (!c.locked)
        revealAs(R"("pw1")", c.urls);
    BrowserTab *tab = openPage(QString::fromUtf8(c.path));
    std::optional<QString> host;
    if (c.listedHost)
        host = QString::fromUtf8(*c.listedHost);
    tab->autofill(LoginSummary{QUuid(shopId), QStringLiteral("Shop"), QStringLiteral("ada"), host});
    EXPECT_EQ(waitForToast(), (Toast{QString::fromUtf8(c.toast), QString::fromUtf8(c.symbol), c.isError}));
    // The fields are read on the login page alone, because the plain page has no such elements.
    if (QString::fromUtf8(c.path) == u"/login") {
        EXPECT_EQ(field(tab, QStringLiteral("user")), QString());
        EXPECT_EQ(field(tab, QStringLiteral("pw")), QString());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, VaultFill,
    testing::Values(VaultFillCase{"Locked", "/login", true, "", "localhost", "Unlock TavixVault to autofill this login.",
                                  "lock.fill", true},
                    VaultFillCase{"NoFields", "/plain", false, R"(["http://localhost/"])", "localhost",
                                  "This page has no sign-in fields yet.", "key.fill", true},
                    VaultFillCase{"AnotherSitesLogin", "/login", false, R"(["https://bank.example/"])", std::nullopt,
                                  "That login isn’t saved for this site, so nothing was filled.", "key.fill", true}),
    [](const auto &info) { return std::string(info.param.name); });

// A vault whose answers wait until the test lets them through.
class HeldVault : public TavixVaultIntegration {
public:
    // A gate has to be started before its future is awaited. This one is started here, and
    // listGate is started by LateVaultAnswer::SetUp.
    HeldVault() { revealGate.start(); }
    QCoro::Task<bool> isAvailable() override { co_return true; }
    QStringList candidateHosts(const MailMessage &) override { return {}; }
    // Counts the question before suspending, so a test can see that it was asked while the answer
    // is still held back.
    QCoro::Task<QList<LoginSummary>> matchLogins(QString) override
    {
        ++listed;
        co_await listGate.future();
        co_return QList<LoginSummary>{{QUuid(shopId), QStringLiteral("Shop"), QStringLiteral("ada"), QStringLiteral("localhost")}};
    }
    QCoro::Task<QList<LoginSummary>> allLogins() override { co_return {}; }
    QCoro::Task<std::optional<LoginReveal>> revealLogin(QUuid id) override
    {
        co_await revealGate.future();
        co_return LoginReveal{id, QStringLiteral("Shop"), QStringLiteral("ada"), QStringLiteral("pw1"),
                              {QStringLiteral("http://localhost/"), QStringLiteral("http://127.0.0.1/")}};
    }
    void copyToPasteboard(const QString &, const QString &) override {}
    void openInBrowser(const QUrl &) override {}
    void openVaultApp() override {}

    // Finishing the gate resumes a waiting reveal and lets later ones straight through. Finishing
    // it a second time has no effect, so TearDown can call this after a test already has.
    void releaseReveal() { revealGate.finish(); }
    void releaseList() { listGate.finish(); }

    QPromise<void> revealGate;
    QPromise<void> listGate;
    int listed = 0;
};

// Installs the held vault, so a test can change the tab between a question and its answer and then
// release the answer with nothing left to timing.
class LateVaultAnswer : public AutofillTest {
protected:
    void SetUp() override
    {
        AutofillTest::SetUp();
        vault->listGate.start();
        TavixVaultIntegration::install(vault);
        FeatureSettings::setVaultIntegrationEnabled(true);
    }
    // Opens both gates even when a test stopped early, then runs the event loop briefly so that
    // suspended coroutines can finish while the vault is still installed.
    void TearDown() override
    {
        vault->releaseList();
        vault->releaseReveal();
        QTest::qWait(50);
        TavixVaultIntegration::install(nullptr);
        AutofillTest::TearDown();
    }
    std::shared_ptr<HeldVault> vault = std::make_shared<HeldVault>();
};

TEST_F(LateVaultAnswer, ASecretArrivingAfterAMoveToAnotherOriginFillsNothing)
{
    BrowserTab *tab = openPage(QStringLiteral("/login"));
    // The reveal starts here and waits at its gate, so the tab changes origin while the secret is
    // outstanding.
    tab->autofill(LoginSummary{QUuid(shopId), QStringLiteral("Shop"), QStringLiteral("ada"), QStringLiteral("localhost")});
    // The same site under another name is another origin, with a form of its own.
    loadAndWait(tab, site.url(QStringLiteral("/login"), QStringLiteral("127.0.0.1")));
    vault->releaseReveal();
    QTest::qWait(500);
    EXPECT_EQ(field(tab, QStringLiteral("user")), QString());
    EXPECT_EQ(field(tab, QStringLiteral("pw")), QString());
    // The late secret is dropped without a word: neither a success nor an error may appear on a
    // page that did not ask for it.
    EXPECT_FALSE(ToastCenter::shared().current().has_value());
}

TEST_F(LateVaultAnswer, ASecretArrivingAfterTheTabClosedDoesNothing)
{
    BrowserTab *tab = openPage(QStringLiteral("/login"));
    // Opens a second tab first, so closing the one under test does not close the last tab.
    browser.newTab();
    tab->autofill(LoginSummary{QUuid(shopId), QStringLiteral("Shop"), QStringLiteral("ada"), QStringLiteral("localhost")});
    // The tab pointer must not be used after this call, which is why the remaining check looks at
    // the toast alone.
    browser.closeTab(tab->id());
    vault->releaseReveal();
    QTest::qWait(300);
    EXPECT_FALSE(ToastCenter::shared().current().has_value());
}

TEST_F(LateVaultAnswer, AListArrivingAfterTheTabMovedOnIsDropped)
{
    BrowserTab *tab = openPage(QStringLiteral("/login"));
    // Without this wait the tab could move on before the vault was asked, and there would be no
    // late answer to drop.
    ASSERT_TRUE(QTest::qWaitFor([&] { return vault->listed == 1; }, engineDeadline));
    loadAndWait(tab, site.url(QStringLiteral("/plain")));
    vault->releaseList();
    QTest::qWait(300);
    // The plain page has no password field to ask about, so a login in this list could come only
    // from the answer meant for the earlier page.
    EXPECT_TRUE(tab->autofillMatches().isEmpty());
}

// --- 1Password through the popover -------------------------------------------------------------

class OnePasswordFillTest : public AutofillTest {
protected:
    // Shows the panel in a real window and waits for its exposure, since the tests check the
    // button's visibility and send it clicks. The window owns the panel as its child.
    void SetUp() override
    {
        AutofillTest::SetUp();
        window.resize(1100, 720);
        ViewEnvironment::setPalette(&window, ThemePalette::light());
        panel = new InAppBrowserPanel(browser, &window);
        panel->setGeometry(window.rect());
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    // Opens the popover with a click on the button and waits for the list.
    OnePasswordLoginPopover *openPopover()
    {
        OnePasswordBrowserButton *button = panel->onePasswordButton();
        EXPECT_TRUE(button->isVisible());
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(button->width() / 2, button->height() / 2));
        OnePasswordLoginPopover *popover = button->popover();
        // ASSERT macros return without a value and cannot be used in a function that returns one.
        // The failure is recorded here, the next line guards the null pointer, and callers must
        // test the result themselves.
        EXPECT_NE(popover, nullptr);
        if (popover) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return popover->phase() == OnePasswordLoginPopover::Phase::ready; }, engineDeadline));
        }
        return popover;
    }
    // Searches for `title` in the popover and picks the first result with Return.
    void pickBySearch(const QString &title)
    {
        OnePasswordLoginPopover *popover = openPopover();
        ASSERT_NE(popover, nullptr);
        // Becomes null when the popover is deleted, which is how closing is detected. The raw
        // pointer must not be used once Return has been sent.
        QPointer<OnePasswordLoginPopover> open(popover);
        QTest::keyClicks(popover->searchField(), title);
        QTest::keyClick(popover->searchField(), Qt::Key_Return);
        EXPECT_TRUE(QTest::qWaitFor([&] { return open.isNull(); }, 5000));
    }

    // Declared before the window, so the fake tool outlives the window and the panel inside it.
    test::FakeOnePassword tool;
    QWidget window;
    InAppBrowserPanel *panel = nullptr;
};

TEST_F(OnePasswordFillTest, AClickedSuggestionFillsTheFormAndClosesThePopover)
{
    tool.setLogins({{QStringLiteral("shop"), QStringLiteral("Shop"), QStringLiteral("ada"), {QStringLiteral("http://localhost/")}},
                    {QStringLiteral("bank"), QStringLiteral("Bank"), QStringLiteral("ada.b"), {QStringLiteral("https://bank.example/")}}});
    tool.setSecret(QStringLiteral("shop"), QStringLiteral("ada"), QStringLiteral("o'ne\\\"two"));
    BrowserTab *tab = openPage(QStringLiteral("/login"));
    OnePasswordLoginPopover *popover = openPopover();
    ASSERT_NE(popover, nullptr);
    // Two logins are known, but only the one saved for localhost is suggested. The other belongs
    // to bank.example.
    ASSERT_EQ(popover->loginRows().size(), 1);
    QPointer<OnePasswordLoginPopover> open(popover);
    QAbstractButton *row = popover->loginRows().first();
    // Sends the press alone, which is enough to pick. The row can be deleted along with the
    // popover, so a release sent afterwards might have no widget to go to.
    QTest::mousePress(row, Qt::LeftButton, {}, QPoint(20, row->height() / 2));
    EXPECT_TRUE(QTest::qWaitFor([&] { return open.isNull(); }, 5000));
    EXPECT_EQ(waitForToast(), (Toast{QStringLiteral("Filled Shop"), QStringLiteral("key.fill"), false}));
    EXPECT_EQ(field(tab, QStringLiteral("user")), QStringLiteral("ada"));
    EXPECT_EQ(field(tab, QStringLiteral("pw")), QStringLiteral("o'ne\\\"two"));
    EXPECT_EQ(field(tab, QStringLiteral("search")), QString());
    // Fetched once, ahead of the pick.
    EXPECT_EQ(tool.revealed(), QStringList{QStringLiteral("shop")});
}

// A passkey case gets an empty user name from the test body. An empty codeField means that no code
// is checked.
struct OnePasswordCase {
    const char *name;
    const char *path;
    bool otp;
    bool passkey;
    const char *password;
    const char *tool; // "ok", "missing" (gone after the list) or "slow" (past the time limit)
    const char *toast;
    bool isError;
    const char *codeField; // what the code field holds afterwards, on the code page
};

class OnePasswordFill : public OnePasswordFillTest, public testing::WithParamInterface<OnePasswordCase> {};

TEST_P(OnePasswordFill, ReportsTheOutcomeOfThePick)
{
    const OnePasswordCase &c = GetParam();
    tool.setLogins({{QStringLiteral("item1"), QStringLiteral("Work"), QStringLiteral("ada"),
                     {QStringLiteral("http://localhost/"), QStringLiteral("http://127.0.0.1/")}}});
    tool.setSecret(QStringLiteral("item1"), c.passkey ? QString() : QStringLiteral("ada"), QString::fromUtf8(c.password),
                   c.otp, c.passkey);
    // The code is surrounded by whitespace, and the page is expected to receive just 123456.
    tool.setOneTimeCode(QStringLiteral("item1"), " 123456 \n");
    BrowserTab *tab = openPage(QString::fromUtf8(c.path));
    const QString mode = QString::fromUtf8(c.tool);
    if (mode == u"slow") {
        tool.delayReveal(QStringLiteral("item1"), 20);
        // Keeps the same tool but cuts its time limit to 1500 milliseconds. This has to happen
        // before the pick, which starts the reveal.
        OnePasswordBroker::setToolForTests(tool.path(), std::chrono::milliseconds(1500));
    }
    if (mode == u"missing") {
        // Gone since the list was shown: the pick reaches the tab with no tool to reveal it.
        OnePasswordBroker::setToolForTests(QString());
        tab->fillFromOnePassword(OnePasswordLogin{QStringLiteral("item1"), QStringLiteral("v1"), QStringLiteral("Work"),
                                                  QStringLiteral("ada"), {QStringLiteral("http://localhost/")}});
    } else {
        pickBySearch(QStringLiteral("work"));
    }
    EXPECT_EQ(waitForToast(), (Toast{QString::fromUtf8(c.toast), QStringLiteral("key.fill"), c.isError}));
    // A non-empty codeField selects the code check. Otherwise the login page must hold the
    // password after a success and nothing after an error, and the plain page has no field to
    // read.
    if (*c.codeField) {
        EXPECT_EQ(field(tab, QStringLiteral("code")), QString::fromUtf8(c.codeField));
    } else if (QString::fromUtf8(c.path) == u"/login") {
        EXPECT_EQ(field(tab, QStringLiteral("pw")), c.isError ? QString() : QString::fromUtf8(c.password));
    }
}

// The first two cases use the same item, which has both a password and a code, and differ in the
// page. On /login the password pw1 is filled, and on /code the code 123456 is, with the same toast
// for both.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, OnePasswordFill,
    testing::Values(
        OnePasswordCase{"PasswordWithCodeOnAPasswordPage", "/login", true, false, "pw1", "ok", "Filled Work", false, ""},
        OnePasswordCase{"CodeAloneOnACodePage", "/code", true, false, "pw1", "ok", "Filled Work", false, "123456"},
        OnePasswordCase{"PasskeyOnly", "/login", false, true, "", "ok",
                        "That login is a passkey. Open this page in your browser so 1Password can approve it.", true, ""},
        OnePasswordCase{"NoFields", "/plain", false, false, "pw1", "ok", "This page has no sign-in fields yet.", true, ""},
        OnePasswordCase{"ToolMissing", "/login", false, false, "pw1", "missing",
                        "1Password's sign-in helper isn't installed yet.", true, ""},
        OnePasswordCase{"TimedOut", "/login", false, false, "pw1", "slow",
                        "1Password took too long. Unlock the 1Password app and try again.", true, ""}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(OnePasswordFillTest, ALoginOfAnotherSiteIsNeitherRevealedNorFilled)
{
    tool.setLogins({{QStringLiteral("bank"), QStringLiteral("Bank"), QStringLiteral("ada.b"), {QStringLiteral("https://bank.example/")}}});
    tool.setSecret(QStringLiteral("bank"), QStringLiteral("ada.b"), QStringLiteral("pw2"));
    BrowserTab *tab = openPage(QStringLiteral("/login"));
    // Searching reaches logins that are not suggested for this site, so the pick gets as far as
    // the check on the login's addresses.
    pickBySearch(QStringLiteral("bank"));
    EXPECT_EQ(waitForToast(),
              (Toast{QStringLiteral("That login isn’t saved for this site, so nothing was filled."), QStringLiteral("key.fill"), true}));
    EXPECT_EQ(field(tab, QStringLiteral("pw")), QString());
    // The refusal comes before the secret is fetched. This is possible because the listed login
    // already carries its addresses, unlike a vault summary without a host.
    EXPECT_TRUE(tool.revealed().isEmpty());
}

TEST_F(OnePasswordFillTest, ASecretArrivingAfterAMoveToAnotherOriginFillsNothing)
{
    // Valid for both hosts used below, so the empty fields cannot be explained by an address
    // mismatch.
    tool.setLogins({{QStringLiteral("item1"), QStringLiteral("Work"), QStringLiteral("ada"),
                     {QStringLiteral("http://localhost/"), QStringLiteral("http://127.0.0.1/")}}});
    tool.setSecret(QStringLiteral("item1"), QStringLiteral("ada"), QStringLiteral("pw1"));
    // Slow enough that the tab has moved on before the secret comes.
    tool.delayReveal(QStringLiteral("item1"), 2);
    BrowserTab *tab = openPage(QStringLiteral("/login"));
    pickBySearch(QStringLiteral("work"));
    loadAndWait(tab, site.url(QStringLiteral("/login"), QStringLiteral("127.0.0.1")));
    // Confirms that the tool really answered. Without this, the empty fields might just mean that
    // the secret had not come yet.
    ASSERT_TRUE(QTest::qWaitFor([&] { return tool.answered().size() == 1; }, engineDeadline));
    // Time for the secret to reach the tab and a script to reach the page.
    QTest::qWait(1500);
    EXPECT_EQ(field(tab, QStringLiteral("user")), QString());
    EXPECT_EQ(field(tab, QStringLiteral("pw")), QString());
    EXPECT_FALSE(ToastCenter::shared().current().has_value());
}

} // namespace

} // namespace browser_autofill_test
