// The MCP page driven by clicks: its switch starts and stops the real loopback server, which a
// client then reaches (or not) over HTTP; a new token shuts the old one out; a copied
// configuration is marked as a secret and leaves the clipboard again.
#include "views/settings/AppSettingsSheet.h"

#include "platform/UserDefaults.h"
#include "services/base/FeatureSettings.h"
#include "services/mcp/TavixMailMCP.h"
#include "services/mcp/TavixMailMCPHTTPServer.h"
#include "services/store/MailStore.h"
#include "views/settings/MCPPage.h"

#include <gmock/gmock.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QClipboard>
#include <QLabel>
#include <QMimeData>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTest>

namespace mcp_page_test {

using namespace tavix;
using testing::HasSubstr;

namespace {

void settle()
{
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

void click(QAbstractButton *button)
{
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(button->isVisible()) << button->objectName().toStdString();
    // A switch takes the click on its box and its label only, not on the rest of its row.
    const QPoint at = qobject_cast<QCheckBox *>(button) ? QPoint(8, button->height() / 2) : button->rect().center();
    QTest::mouseClick(button, Qt::LeftButton, {}, at);
    settle();
}

// The HTTP status of an initialize request with that token; 0 when nothing answered.
int initializeWith(quint16 port, const QString &token)
{
    QNetworkAccessManager client;
    QNetworkRequest request(QUrl(TavixMailMCP::httpURL(port)));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    QNetworkReply *reply =
        client.post(request, QByteArrayLiteral(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return reply->isFinished(); }, 20000));
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    reply->deleteLater();
    return status;
}

class MCPPageFixture : public testing::Test {
protected:
    void SetUp() override
    {
        UserDefaults::standard().remove(QStringLiteral("tavixmail.mcpEnabled"));
        UserDefaults::standard().remove(QStringLiteral("tavixmail.mcpAllowSend"));
        // The keychain of this program: a token kept here, which a new one replaces.
        FeatureSettings::setSecretStoreForTests(FeatureSettings::SecretStore{
            [this](const QString &) { return stored; },
            [this](const QString &value, const QString &) {
                if (refuseSaves)
                    throw KeychainError(QStringLiteral("Couldn't save the secret: the system keychain is locked."));
                stored = value;
            }});
        FeatureSettings::resetMcpTokenForTests();
        server().setPort(0);
    }
    void TearDown() override
    {
        sheet.reset();
        server().stop();
        server().setBridge(nullptr);
        server().setPort(TavixMailMCP::port);
        UserDefaults::standard().remove(QStringLiteral("tavixmail.mcpEnabled"));
        UserDefaults::standard().remove(QStringLiteral("tavixmail.mcpAllowSend"));
        FeatureSettings::setSecretStoreForTests(std::nullopt);
        FeatureSettings::resetMcpTokenForTests();
        MCPClipboard::lifetime() = std::chrono::seconds(60);
        QApplication::clipboard()->clear();
    }
    void open()
    {
        sheet = std::make_unique<AppSettingsSheet>(store);
        sheet->show();
        click(sheet->pageButton(SettingsPage::mcp));
    }
    template <typename T = QAbstractButton>
    T *find(const QString &name) const
    {
        for (T *found : sheet->findChildren<T *>(name)) {
            if (found->isVisible())
                return found;
        }
        return nullptr;
    }
    QString status() const
    {
        const QLabel *label = find<QLabel>(QStringLiteral("mcpStatus"));
        return label ? label->text() : QString();
    }
    static TavixMailMCPHTTPServer &server() { return TavixMailMCPHTTPServer::shared(); }

    std::optional<QString> stored;
    bool refuseSaves = false;
    MailStore store;
    std::unique_ptr<AppSettingsSheet> sheet;
};

} // namespace

TEST_F(MCPPageFixture, TheSwitchStartsAndStopsTheServerThatAClientReaches)
{
    open();
    // Drawing the card made the token and stored it; it is shown masked.
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->size(), 32);
    EXPECT_EQ(find<QLabel>(QStringLiteral("mcpToken"))->text(), QString(32, QChar(0x2022)));
    EXPECT_FALSE(find<QCheckBox>(QStringLiteral("mcpAllowSendToggle"))->isEnabled());
    EXPECT_FALSE(find<QLabel>(QStringLiteral("mcpStatus")));

    click(find<QCheckBox>(QStringLiteral("mcpEnabledToggle")));
    ASSERT_TRUE(server().isStarted());
    const quint16 port = server().listeningPort();
    EXPECT_TRUE(FeatureSettings::mcpEnabled());
    EXPECT_EQ(status(), QStringLiteral("Listening on ") + TavixMailMCP::httpURL(port)
                            + QStringLiteral(". Keep Tavix Mail open while Grok is connected."));
    EXPECT_EQ(find<QLabel>(QStringLiteral("mcpEndpoint"))->text(), TavixMailMCP::httpURL(port));
    EXPECT_EQ(initializeWith(port, *stored), 200);
    EXPECT_EQ(initializeWith(port, QStringLiteral("not-the-token")), 401);

    click(find<QCheckBox>(QStringLiteral("mcpAllowSendToggle")));
    EXPECT_TRUE(FeatureSettings::mcpAllowSend());

    click(find<QCheckBox>(QStringLiteral("mcpEnabledToggle")));
    EXPECT_FALSE(server().isStarted());
    EXPECT_FALSE(FeatureSettings::mcpEnabled());
    EXPECT_EQ(status(), QStringLiteral("MCP server stopped."));
    EXPECT_EQ(initializeWith(port, *stored), 0);
    // Greyed, but still allowed for the next time the server runs.
    EXPECT_FALSE(find<QCheckBox>(QStringLiteral("mcpAllowSendToggle"))->isEnabled());
    EXPECT_TRUE(find<QCheckBox>(QStringLiteral("mcpAllowSendToggle"))->isChecked());
    EXPECT_TRUE(FeatureSettings::mcpAllowSend());

    // A new sheet reads the stored switches; nothing of the old status is left.
    open();
    EXPECT_FALSE(find<QCheckBox>(QStringLiteral("mcpEnabledToggle"))->isChecked());
    EXPECT_TRUE(find<QCheckBox>(QStringLiteral("mcpAllowSendToggle"))->isChecked());
    EXPECT_FALSE(find<QLabel>(QStringLiteral("mcpStatus")));
}

TEST_F(MCPPageFixture, APortThatIsTakenIsReportedInsteadOfListening)
{
    QTcpServer squatter;
    ASSERT_TRUE(squatter.listen(QHostAddress::LocalHost, 0));
    server().setPort(squatter.serverPort());
    open();
    click(find<QCheckBox>(QStringLiteral("mcpEnabledToggle")));
    EXPECT_FALSE(server().isStarted());
    EXPECT_THAT(status().toStdString(), HasSubstr("The MCP server couldn't listen on http://127.0.0.1:17832/mcp: "));
    EXPECT_THAT(status().toStdString(), testing::Not(HasSubstr("Listening")));
    EXPECT_TRUE(status().endsWith(QLatin1Char('.')));
}

TEST_F(MCPPageFixture, RegeneratingTheTokenShutsTheOldOneOut)
{
    open();
    click(find<QCheckBox>(QStringLiteral("mcpEnabledToggle")));
    ASSERT_TRUE(server().isStarted());
    const quint16 port = server().listeningPort();
    const QString first = *stored;
    click(find(QStringLiteral("regenerateToken")));
    const QString second = *stored;
    click(find(QStringLiteral("regenerateToken")));
    const QString third = *stored;
    EXPECT_NE(first, second);
    EXPECT_NE(second, third);
    EXPECT_EQ(status(), QStringLiteral("New token saved. Re-install the Cursor config if Grok was already connected."));
    EXPECT_EQ(initializeWith(port, first), 401);
    EXPECT_EQ(initializeWith(port, second), 401);
    EXPECT_EQ(initializeWith(port, third), 200);
    // The discovery file names the new token at once.
    const TavixMailMCP::DiscoveryRead discovery = TavixMailMCP::readDiscoveryFile(TavixMailMCP::discoveryFilePath());
    ASSERT_EQ(discovery.state, TavixMailMCP::DiscoveryRead::State::found);
    EXPECT_EQ(discovery.discovery.token, third);

    // Shown only on request, and masked again when asked.
    click(find(QStringLiteral("mcpRevealToken")));
    EXPECT_EQ(find<QLabel>(QStringLiteral("mcpToken"))->text(), third);
    click(find(QStringLiteral("mcpRevealToken")));
    EXPECT_EQ(find<QLabel>(QStringLiteral("mcpToken"))->text(), QString(32, QChar(0x2022)));

    // A keychain that refuses the new token leaves the old one working, and says so.
    refuseSaves = true;
    click(find(QStringLiteral("regenerateToken")));
    EXPECT_EQ(*stored, third);
    EXPECT_EQ(status(), QStringLiteral("The token was not replaced. Couldn't save the secret: the system keychain is locked."));
    EXPECT_EQ(initializeWith(port, third), 200);
}

TEST_F(MCPPageFixture, ACopiedConfigurationIsMarkedSecretAndLeavesTheClipboardAgain)
{
    MCPClipboard::lifetime() = std::chrono::milliseconds(300);
    open();
    click(find(QStringLiteral("regenerateToken")));
    click(find(QStringLiteral("copyHttpConfig")));
    EXPECT_EQ(status(), QStringLiteral("Copied HTTP MCP config."));
    const QMimeData *copied = QApplication::clipboard()->mimeData();
    ASSERT_NE(copied, nullptr);
    EXPECT_THAT(copied->text().toStdString(), HasSubstr("Bearer " + stored->toStdString()));
    EXPECT_EQ(copied->data(QString::fromLatin1(MCPClipboard::secretHintType)), QByteArrayLiteral("secret"));
    EXPECT_TRUE(QTest::qWaitFor([] { return QApplication::clipboard()->text().isEmpty(); }, 5000));

    click(find(QStringLiteral("copyCursorConfig")));
    EXPECT_EQ(status(),
              QStringLiteral("Copied stdio MCP config. Paste it into ~/.cursor/mcp.json (or use Install below)."));
    EXPECT_THAT(QApplication::clipboard()->text().toStdString(), HasSubstr(stored->toStdString()));
    EXPECT_THAT(QApplication::clipboard()->text().toStdString(), HasSubstr("--mcp"));
    // Something the user copied meanwhile stays.
    QApplication::clipboard()->setText(QStringLiteral("the user's own text"));
    QTest::qWait(600);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("the user's own text"));
}

TEST_F(MCPPageFixture, InstallingForCursorKeepsTheOtherServersAndLeavesABrokenFileAlone)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QByteArray savedHome = qgetenv("HOME");
    qputenv("HOME", home.path().toLocal8Bit());
    const auto restoreHome = qScopeGuard([&] { qputenv("HOME", savedHome); });
    const QString path = home.filePath(QStringLiteral(".cursor/mcp.json"));
    QDir().mkpath(home.filePath(QStringLiteral(".cursor")));
    const auto write = [&](const QByteArray &bytes) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    };
    const auto read = [&] {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
    };
    write(R"({"mcpServers":{"other":{"command":"other-tool"}}})");

    open();
    for (int round = 0; round < 2; ++round) {
        click(find(QStringLiteral("installCursor")));
        EXPECT_EQ(status(), QStringLiteral("Wrote Tavix Mail into ") + path
                                + QStringLiteral(". Restart Cursor (or Grok) to pick it up."));
        const QJsonObject servers = read().value(QStringLiteral("mcpServers")).toObject();
        EXPECT_EQ(servers.keys(), QStringList({QStringLiteral("other"), QStringLiteral("tavix-mail")})) << round;
        EXPECT_EQ(servers.value(QStringLiteral("tavix-mail")).toObject().value(QStringLiteral("env")).toObject()
                      .value(QStringLiteral("TAVIX_MAIL_MCP_TOKEN")).toString(),
                  *stored);
    }

    write("[1, 2]");
    click(find(QStringLiteral("installCursor")));
    EXPECT_EQ(status(), QStringLiteral("Could not write ~/.cursor/mcp.json: it does not hold a JSON object, so it was "
                                       "left as it was."));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArrayLiteral("[1, 2]"));
}

} // namespace mcp_page_test
