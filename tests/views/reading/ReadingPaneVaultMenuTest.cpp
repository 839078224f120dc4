/*
 * Exercises the saved-login menu at three depths: the plain function that turns vault state into
 * entries, the button and action bar over a scripted vault, and the button over VaultBridgeClient
 * talking to a fake bridge. The vault, the host source and the feature setting are process-wide,
 * so a test sets them before it builds a menu and puts them back afterwards. A menu loads its
 * logins asynchronously from construction on, so tests wait for the full list before they read it.
 * The outcome of choosing a login arrives as the store's error message, on success too, which
 * makes that message the signal to wait for.
 */
#include "views/reading/TavixVaultMessageActions.h"

#include "services/base/FeatureSettings.h"
#include "services/store/MailStore.h"
#include "views/kit/FlowLayout.h"
#include "views/reading/MessageActionBar.h"
#include "views/reading/OpenMessageFind.h"

#include <gmock/gmock.h>

#include "FakeVaultBridge.h"
#include "MenuChoice.h"

#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>
#include <QScopeGuard>

#include <sys/stat.h>

namespace reading_pane_vault_menu_test {

using namespace tavix;

namespace {

using Kind = VaultMenuEntry::Kind;

// The number goes into the first field of the id, so login(2) built in two places has the same id,
// "Site 2" and "user2". Expected lists can therefore be written independently of the vault's data.
LoginSummary login(int n, std::optional<QString> host = std::nullopt)
{
    return LoginSummary{QUuid(n, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0), QStringLiteral("Site %1").arg(n),
                        QStringLiteral("user%1").arg(n), std::move(host)};
}

// Title and username are joined by a dash with blanks around it, and the entry also carries the
// login itself, as an expected row must.
VaultMenuEntry loginLine(int n)
{
    return VaultMenuEntry{Kind::login, QStringLiteral("Site %1 — user%1").arg(n), login(n)};
}

// After the name come the four arguments of vaultMenuEntries in call order, then the rows expected
// from them. The name becomes part of the test's name, so it must be unique and made of characters
// GoogleTest accepts there.
struct VaultMenuCase {
    const char *name;
    bool available;
    QStringList hosts;
    QList<LoginSummary> matched;
    QList<LoginSummary> all;
    QList<VaultMenuEntry> entries;
};

class VaultMenuContent : public testing::TestWithParam<VaultMenuCase> {};

TEST_P(VaultMenuContent, FollowsTheVaultState)
{
    const VaultMenuCase &c = GetParam();
    EXPECT_EQ(vaultMenuEntries(c.available, c.hosts, c.matched, c.all), c.entries);
}

// The locked case passes logins as well and expects none of them, so availability has to be
// decided first. Five hosts without logins name a.com, b.com and c.com and drop the other two.
// With login 2 matched out of 1, 2 and 3, the second section holds 1 and 3; with the only login
// matched, its heading stays with nothing below it.
INSTANTIATE_TEST_SUITE_P(
    States, VaultMenuContent,
    testing::Values(
        VaultMenuCase{"lockedOffersTheApp", false, {QStringLiteral("a.com")}, {login(1)}, {login(1)},
                      {{Kind::openVaultApp, QStringLiteral("Open Tavix Vault App"), std::nullopt},
                       {Kind::text, QStringLiteral("Unlock Tavix Vault, then click Restart Extension Bridge"), std::nullopt}}},
        VaultMenuCase{"noLinksListsEverySavedLogin", true, {}, {}, {login(1), login(2)},
                      {{Kind::text, QStringLiteral("No website links detected in this email"), std::nullopt},
                       {Kind::section, QStringLiteral("Saved logins"), std::nullopt},
                       loginLine(1),
                       loginLine(2)}},
        VaultMenuCase{"fiveHostsWithoutLoginsNameTheFirstThree",
                      true,
                      {QStringLiteral("a.com"), QStringLiteral("b.com"), QStringLiteral("c.com"), QStringLiteral("d.com"),
                       QStringLiteral("e.com")},
                      {},
                      {},
                      {{Kind::text, QStringLiteral("No saved logins for a.com, b.com, c.com"), std::nullopt}}},
        VaultMenuCase{"matchedLoginsAreLeftOutOfTheRest", true, {QStringLiteral("a.com")}, {login(2)},
                      {login(1), login(2), login(3)},
                      {{Kind::section, QStringLiteral("For this email"), std::nullopt},
                       loginLine(2),
                       {Kind::section, QStringLiteral("All saved logins"), std::nullopt},
                       loginLine(1),
                       loginLine(3)}},
        VaultMenuCase{"everyLoginMatchedStillShowsTheHeading", true, {QStringLiteral("a.com")}, {login(1)}, {login(1)},
                      {{Kind::section, QStringLiteral("For this email"), std::nullopt},
                       loginLine(1),
                       {Kind::section, QStringLiteral("All saved logins"), std::nullopt}}}),
    [](const testing::TestParamInfo<VaultMenuCase> &info) { return std::string(info.param.name); });

// A vault answering from fixed data, recording what the menu asked it to do.
class ScriptedVault : public TavixVaultIntegration {
public:
    QCoro::Task<bool> isAvailable() override
    {
        // Counted on every call, so a test can prove that the vault was not asked at all.
        ++availabilityAsked;
        co_return available;
    }
    QStringList candidateHosts(const MailMessage &) override { return hosts; }
    // A host without an entry yields an empty list, because QHash::value returns a
    // default-constructed value. The host is taken by value, so the coroutine owns its copy.
    QCoro::Task<QList<LoginSummary>> matchLogins(QString host) override { co_return byHost.value(host); }
    QCoro::Task<QList<LoginSummary>> allLogins() override { co_return all; }
    // An id that was never entered and an id entered as nullopt both come back empty, which stands
    // for a login that cannot be read.
    QCoro::Task<std::optional<LoginReveal>> revealLogin(QUuid id) override { co_return reveals.value(id); }
    void copyToPasteboard(const QString &username, const QString &password) override
    {
        // Both halves go into one string, such as "user1\ns3cret", so a single comparison checks
        // the username, the password and the number of copies.
        copied.append(username + QLatin1Char('\n') + password);
    }
    void openInBrowser(const QUrl &url) override { opened.append(url); }
    void openVaultApp() override { ++appOpened; }

    bool available = true;
    int availabilityAsked = 0;
    QStringList hosts;
    QHash<QString, QList<LoginSummary>> byHost;
    QList<LoginSummary> all;
    QHash<QUuid, std::optional<LoginReveal>> reveals;
    QStringList copied;
    QList<QUrl> opened;
    int appOpened = 0;
};

// Opens the menu with a click on its button and clicks the entry with this text once it is up.
void choose(TavixVaultMessageActions &button, const QString &entry)
{
    // The button has to be on screen before it can receive the click that opens its menu.
    button.show();
    test::chooseMenuEntry(&button, entry, 3000);
}

class VaultMenuFixture : public testing::Test {
protected:
    void SetUp() override
    {
        // The fixture keeps its own shared pointer to the installed vault, so a test can change
        // the answers while a menu is already using it.
        TavixVaultIntegration::install(vault);
        FeatureSettings::setVaultIntegrationEnabled(true);
        message.id = QStringLiteral("m1");
        message.folder = MailFolder::inbox;
        message.to = QStringLiteral("me@example.com");
        store.setMessages({message});
    }
    // Both values outlive the test object, so leaving them set would carry this vault and the
    // enabled setting into later tests.
    void TearDown() override
    {
        FeatureSettings::setVaultIntegrationEnabled(false);
        TavixVaultIntegration::install(nullptr);
    }

    QStringList menuTexts(const TavixVaultMessageActions &menu)
    {
        QStringList texts;
        // Section headings are menu actions as well, so they appear in the result at their place
        // among the logins.
        for (QAction *action : menu.vaultMenu()->actions())
            texts.append(action->text());
        return texts;
    }

    std::shared_ptr<ScriptedVault> vault = std::make_shared<ScriptedVault>();
    MailStore store;
    MailMessage message;
};

TEST_F(VaultMenuFixture, ALoginMatchedThroughTwoHostsIsListedOnce)
{
    vault->hosts = {QStringLiteral("a.com"), QStringLiteral("b.com")};
    // Login 1 is found through both hosts and login 2 only through b.com. Merging in host order
    // without repeats gives 1, 2, which leaves 3 for the second section.
    vault->byHost = {{QStringLiteral("a.com"), {login(1)}}, {QStringLiteral("b.com"), {login(1), login(2)}}};
    vault->all = {login(1), login(2), login(3)};
    TavixVaultMessageActions menu(store, message);
    // The full list serves as the sign that loading has finished; the checks on the matched logins
    // rely on those being in place by then.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !menu.allLogins().isEmpty(); }, 2000));
    EXPECT_TRUE(menu.vaultAvailable());
    EXPECT_EQ(menu.matchedLogins(), (QList<LoginSummary>{login(1), login(2)}));
    EXPECT_EQ(menuTexts(menu), (QStringList{QStringLiteral("For this email"), QStringLiteral("Site 1 — user1"),
                                            QStringLiteral("Site 2 — user2"), QStringLiteral("All saved logins"),
                                            QStringLiteral("Site 3 — user3")}));
    EXPECT_EQ(menu.toolTip(), QStringLiteral("Fill saved logins for this email"));
}

TEST_F(VaultMenuFixture, WithTheSettingOffTheVaultIsNeverAsked)
{
    // SetUp turned the setting on, so it has to go off before the menu is built, since building it
    // starts the loading.
    FeatureSettings::setVaultIntegrationEnabled(false);
    // The vault does hold a login, so the empty list expected below cannot be explained by an
    // empty vault.
    vault->all = {login(1)};
    TavixVaultMessageActions menu(store, message);
    // Nothing signals that a query did not happen, so the event loop runs for a moment to let a
    // stray one show up in the counter.
    QTest::qWait(50);
    EXPECT_EQ(vault->availabilityAsked, 0);
    EXPECT_FALSE(menu.vaultAvailable());
    EXPECT_TRUE(menu.allLogins().isEmpty());
    EXPECT_EQ(menuTexts(menu), (QStringList{QStringLiteral("Open Tavix Vault App"),
                                            QStringLiteral("Unlock Tavix Vault, then click Restart Extension Bridge")}));
    EXPECT_EQ(menu.toolTip(), QStringLiteral("Vault is locked or bridge is offline"));
    choose(menu, QStringLiteral("Open Tavix Vault App"));
    EXPECT_EQ(vault->appOpened, 1);
}

TEST_F(VaultMenuFixture, ChoosingALoginCopiesItOpensItsSiteAndSaysSo)
{
    // The host belongs to the summary while the addresses belong to the revealed login, so the
    // first choice below shows that a revealed address wins over the host.
    LoginSummary chosen = login(1, QStringLiteral("fallback.example"));
    vault->all = {chosen};
    vault->reveals[chosen.id] = LoginReveal{chosen.id, chosen.title, chosen.username, QStringLiteral("s3cret"),
                                            {QStringLiteral("https://login.example/")}};
    TavixVaultMessageActions menu(store, message);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !menu.allLogins().isEmpty(); }, 2000));
    choose(menu, QStringLiteral("Site 1 — user1"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return store.errorMessage().has_value(); }, 2000));
    EXPECT_EQ(vault->copied, QStringList{QStringLiteral("user1\ns3cret")});
    EXPECT_EQ(vault->opened, QList<QUrl>{QUrl(QStringLiteral("https://login.example/"))});
    EXPECT_EQ(*store.errorMessage(), QStringLiteral("Copied user1 for Site 1. Paste into the login form (Ctrl+V)."));

    // Without usable addresses in the login, its host is opened; an unreadable login copies nothing.
    vault->reveals[chosen.id]->urls = {QStringLiteral("not a url")};
    // The old message must go first, otherwise the next wait would succeed at once on the previous
    // outcome.
    store.setErrorMessage(std::nullopt);
    choose(menu, QStringLiteral("Site 1 — user1"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return store.errorMessage().has_value(); }, 2000));
    EXPECT_EQ(vault->opened.last(), QUrl(QStringLiteral("https://fallback.example")));

    vault->reveals[chosen.id] = std::nullopt;
    store.setErrorMessage(std::nullopt);
    choose(menu, QStringLiteral("Site 1 — user1"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return store.errorMessage().has_value(); }, 2000));
    EXPECT_EQ(*store.errorMessage(),
              QStringLiteral("Could not read Site 1 from Tavix Vault. Unlock the vault and restart the extension bridge."));
    // The first two choices made one copy each; the unreadable login added none.
    EXPECT_EQ(vault->copied.size(), 2);
}

// The widgets of the bar in their laid-out order, by object name.
QStringList barOrder(MessageActionBar &bar)
{
    QStringList names;
    // Every item in the bar's layout must hold a widget, because a spacer or nested layout would
    // give a null pointer here.
    for (int i = 0; i < bar.layout()->count(); ++i)
        names.append(bar.layout()->itemAt(i)->widget()->objectName());
    return names;
}

TEST_F(VaultMenuFixture, TheBarHoldsTheMenuBetweenArchiveAndDeleteOnlyWhileTheSettingIsOn)
{
    OpenMessageFind find;
    MessageActionBar bar(store, find);
    bar.setMessage(message);
    const QStringList names = barOrder(bar);
    const qsizetype vaultAt = names.indexOf(QStringLiteral("vaultMenu"));
    // indexOf gives -1 for a missing name, and the next lines read the neighbours on both sides,
    // so the test has to stop here unless something stands before the menu.
    ASSERT_GE(vaultAt, 1);
    EXPECT_EQ(names[vaultAt - 1], QStringLiteral("Archive"));
    EXPECT_EQ(names[vaultAt + 1], QStringLiteral("Move to Trash"));
    // A new lay-out for the same message keeps the menu and its state.
    TavixVaultMessageActions *menu = bar.vaultMenu();
    // The id stays the same while the content differs, so the bar gets a real change that must not
    // replace the menu widget.
    message.starred = true;
    bar.setMessage(message);
    EXPECT_EQ(bar.vaultMenu(), menu);

    FeatureSettings::setVaultIntegrationEnabled(false);
    bar.setMessage(message);
    EXPECT_EQ(bar.vaultMenu(), nullptr);
    EXPECT_FALSE(barOrder(bar).contains(QStringLiteral("vaultMenu")));
}

// The menu over the real bridge client, against a bridge on loopback.
TEST(VaultMenuOverTheBridge, ListsTheVaultsLoginsAndCopiesOneAsASecret)
{
    FeatureSettings::setVaultIntegrationEnabled(true);
    test::FakeVaultBridge bridge;
    QTemporaryDir folder;
    {
        QFile token(folder.filePath(QStringLiteral("session.token")));
        ASSERT_TRUE(token.open(QIODevice::WriteOnly));
        // The file ends in a line break, yet the request checked at the end carries "Bearer tok",
        // so the client has to strip it.
        token.write("tok\n");
        token.close();
        // Set explicitly to reading and writing by the owner alone, so the mode does not depend on
        // the umask of the test run.
        ASSERT_EQ(::chmod(QFile::encodeName(token.fileName()).constData(), 0600), 0);
    }
    const QByteArray shop = R"({"id":"0a1b2c3d-0000-4000-8000-00000000000a","title":"Shop","username":"ada","host":"shop.example"})";
    // This login has no host and its reveal has no addresses, so it lands in the second section
    // and gives the menu nothing to open.
    const QByteArray bank = R"({"id":"0a1b2c3d-0000-4000-8000-00000000000b","title":"Bank","username":"ada.b"})";
    bridge.reply(QStringLiteral("/health"), 200, R"({"ok":true})");
    bridge.reply(QStringLiteral("/status"), 200, R"({"unlocked":true,"loginCount":2})");
    bridge.reply(QStringLiteral("/logins?host=shop.example"), 200, "[" + shop + "]");
    bridge.reply(QStringLiteral("/logins/all"), 200, "[" + shop + "," + bank + "]");
    // The id is in upper case in the path and in lower case in the answer, so the client must
    // accept one and send the other.
    bridge.reply(QStringLiteral("/logins/0A1B2C3D-0000-4000-8000-00000000000B"), 200,
                 R"({"id":"0a1b2c3d-0000-4000-8000-00000000000b","title":"Bank","username":"ada.b","password":"pw","urls":[]})");
    VaultBridgeClient::Options options;
    options.port = bridge.port();
    options.folder = folder.path();
    TavixVaultIntegration::install(std::make_shared<VaultBridgeClient>(options));
    // The host is fixed here because the message below has an id and no body in which links could
    // be found.
    TavixVaultIntegration::setCandidateHostsSource([](const MailMessage &) { return QStringList{QStringLiteral("shop.example")}; });
    // A failed ASSERT returns from the test early, and the guard still restores the global state
    // then. It is declared after the bridge and the folder, so it runs before they are destroyed.
    const auto restore = qScopeGuard([] {
        TavixVaultIntegration::setCandidateHostsSource(nullptr);
        TavixVaultIntegration::install(nullptr);
        FeatureSettings::setVaultIntegrationEnabled(false);
    });

    MailStore store;
    MailMessage message;
    message.id = QStringLiteral("m1");
    TavixVaultMessageActions menu(store, message);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !menu.allLogins().isEmpty(); }, 5000));
    QStringList texts;
    for (QAction *action : menu.vaultMenu()->actions())
        texts.append(action->text());
    EXPECT_EQ(texts, (QStringList{QStringLiteral("For this email"), QStringLiteral("Shop — ada"),
                                  QStringLiteral("All saved logins"), QStringLiteral("Bank — ada.b")}));

    // No address and no host: copied all the same, and nothing opens.
    choose(menu, QStringLiteral("Bank — ada.b"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return store.errorMessage().has_value(); }, 5000));
    EXPECT_EQ(*store.errorMessage(), QStringLiteral("Copied ada.b for Bank. Paste into the login form (Ctrl+V)."));
    const QMimeData *copied = QGuiApplication::clipboard()->mimeData();
    EXPECT_EQ(copied->text(), QStringLiteral("ada.b\npw"));
    // KDE's clipboard manager reads this format as a request to keep the entry out of its history.
    EXPECT_EQ(copied->data(QStringLiteral("x-kde-passwordManagerHint")), QByteArray("secret"));
    EXPECT_TRUE(bridge.takeRequests().contains(QStringLiteral("/logins/0A1B2C3D-0000-4000-8000-00000000000B auth=Bearer tok")));
    // The system clipboard is shared beyond this test, so the copied password is not left there.
    QGuiApplication::clipboard()->clear();
}

} // namespace

} // namespace reading_pane_vault_menu_test
