#include "services/vault/TavixVaultIntegration.h"

#include "FakeVaultBridge.h"

#include "SettleTask.h"

#include <gmock/gmock.h>

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QMimeData>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace vault_bridge_client_test {

using namespace tavix;
using testing::ElementsAre;

namespace {

using test::FakeVaultBridge;

const QString loginA = QStringLiteral("0a1b2c3d-0000-4000-8000-00000000000a");
const QString loginB = QStringLiteral("0a1b2c3d-0000-4000-8000-00000000000b");

QByteArray loginJson(const QString &id, const char *title, const char *host)
{
    QByteArray json = "{\"id\":\"" + id.toLatin1() + "\",\"title\":\"" + title + "\",\"username\":\"u\"";
    if (host)
        json += ",\"host\":\"" + QByteArray(host) + "\"";
    return json + "}";
}

class VaultBridgeTest : public testing::Test {
protected:
    void SetUp() override
    {
        writeToken("tok-123\n", 0600);
        bridge.reply("/health", 200, R"({"ok":true})");
        bridge.reply("/status", 200, R"({"unlocked":true,"loginCount":2})");
    }

    VaultBridgeClient client(quint16 port = 0)
    {
        VaultBridgeClient::Options options;
        options.port = port ? port : bridge.port();
        options.folder = folder.path();
        options.clipboardLifetime = std::chrono::milliseconds(300);
        return VaultBridgeClient(options);
    }
    void writeToken(const QByteArray &token, int mode)
    {
        const QString path = folder.filePath(QStringLiteral("session.token"));
        QFile::remove(path);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(token);
        file.close();
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
    }
    void writeExport(const QByteArray &json)
    {
        QFile file(folder.filePath(QStringLiteral("bridge-export.json")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(json);
    }
    template <typename T>
    T await(QCoro::Task<T> task)
    {
        return test::settle(std::move(task));
    }
    static QStringList titles(const QList<LoginSummary> &logins)
    {
        QStringList out;
        for (const LoginSummary &login : logins)
            out.append(login.title);
        return out;
    }

    QTemporaryDir folder;
    FakeVaultBridge bridge;
};

TEST_F(VaultBridgeTest, AnOpenVaultIsAskedWithTheTokenOnlyWhereItIsNeeded)
{
    VaultBridgeClient vault = client();
    EXPECT_TRUE(await(vault.isAvailable()));
    EXPECT_THAT(bridge.takeRequests(), ElementsAre("/health", "/status"));
    EXPECT_TRUE(await(vault.isAvailable()));
    EXPECT_THAT(bridge.takeRequests(), ElementsAre("/status"));

    bridge.reply("/logins?host=shop.example", 200, "[" + loginJson(loginA, "Shop", nullptr) + "]");
    EXPECT_EQ(titles(await(vault.matchLogins(QStringLiteral("Shop.EXAMPLE")))), QStringList{"Shop"});
    bridge.reply("/logins/all", 200, "[]");
    EXPECT_TRUE(await(vault.allLogins()).isEmpty());
    // The reachability learned above holds: no health request until it goes stale.
    EXPECT_THAT(bridge.takeRequests(), ElementsAre("/status", "/logins?host=shop.example auth=Bearer tok-123", "/status",
                                                   "/logins/all auth=Bearer tok-123"));

    bridge.reply("/logins/" + loginA.toUpper(), 200,
                 R"({"id":")" + loginA.toLatin1() + R"(","title":"Shop","username":"ada","password":"pw","urls":["https://shop.example"]})");
    const std::optional<LoginReveal> revealed = await(vault.revealLogin(QUuid::fromString(loginA)));
    ASSERT_TRUE(revealed.has_value());
    EXPECT_EQ(revealed->password, QStringLiteral("pw"));
    EXPECT_EQ(revealed->urls, QStringList{"https://shop.example"});
    EXPECT_FALSE(await(vault.revealLogin(QUuid::fromString(loginB))).has_value());
    EXPECT_THAT(bridge.takeRequests(), ElementsAre("/logins/" + loginA.toUpper() + " auth=Bearer tok-123",
                                                   "/logins/" + loginB.toUpper() + " auth=Bearer tok-123"));
}

TEST_F(VaultBridgeTest, ATokenFileOpenToOthersOrBlankIsNeverSent)
{
    VaultBridgeClient vault = client();
    for (const auto &[token, mode] : {std::pair<QByteArray, int>{"tok-123", 0644}, {"tok-123", 0640}, {" \n", 0600}}) {
        writeToken(token, mode);
        EXPECT_FALSE(await(vault.revealLogin(QUuid::fromString(loginA))).has_value());
        EXPECT_THAT(bridge.takeRequests(), ElementsAre("/logins/" + loginA.toUpper())) << mode;
    }
    EXPECT_FALSE(VaultBridgeClient::readToken(folder.filePath(QStringLiteral("missing"))).has_value());
    writeToken("  tok-9 \n", 0600);
    EXPECT_EQ(VaultBridgeClient::readToken(folder.filePath(QStringLiteral("session.token"))), QByteArray("tok-9"));
}

TEST_F(VaultBridgeTest, HealthCountsOnlyAWellFormedReply)
{
    VaultBridgeClient vault = client();
    struct Case {
        int status;
        QByteArray body;
        bool reachable;
    };
    for (const Case &c : {Case{200, R"({"ok":false})", true}, Case{500, R"({"ok":true})", false}, Case{200, R"({"fine":1})", false}}) {
        bridge.reply("/health", c.status, c.body);
        vault.invalidateBridgeCache();
        EXPECT_EQ(await(vault.health()), c.reachable) << c.body.constData();
    }
    // A status without its count is no status.
    bridge.reply("/health", 200, R"({"ok":true})");
    bridge.reply("/status", 200, R"({"unlocked":true})");
    EXPECT_FALSE(await(vault.status()).has_value());
}

TEST_F(VaultBridgeTest, ALockedOrSilentBridgeFallsBackToTheExportFile)
{
    writeExport(R"({"unlocked":true,"logins":[)" + loginJson(loginA, "Www", "www.shop.example") + ","
                + loginJson(loginB, "No host", nullptr) + "," + loginJson("0a1b2c3d-0000-4000-8000-00000000000c", "Child", "id.shop.example")
                + "," + loginJson("0a1b2c3d-0000-4000-8000-00000000000d", "Other", "othershop.example") + "]}");
    bridge.reply("/status", 200, R"({"unlocked":false,"loginCount":0})");
    VaultBridgeClient locked = client();
    EXPECT_TRUE(await(locked.isAvailable()));
    EXPECT_EQ(titles(await(locked.matchLogins(QStringLiteral("shop.example")))), (QStringList{"Www", "Child"}));
    EXPECT_EQ(await(locked.allLogins()).size(), 4);

    // An open vault whose list has one bad login, or none at all, also leaves it to the file.
    bridge.reply("/status", 200, R"({"unlocked":true,"loginCount":1})");
    bridge.reply("/logins?host=shop.example", 200, R"([{"id":")" + loginA.toLatin1() + R"(","title":"No user"}])");
    EXPECT_EQ(titles(await(locked.matchLogins(QStringLiteral("shop.example")))), (QStringList{"Www", "Child"}));

    // Nothing listens: the export alone answers, and says nothing once it reads as locked.
    QTcpServer closed;
    closed.listen(QHostAddress::LocalHost);
    const quint16 silentPort = closed.serverPort();
    closed.close();
    VaultBridgeClient down = client(silentPort);
    EXPECT_TRUE(await(down.isAvailable()));
    writeExport(R"({"unlocked":false,"logins":[]})");
    EXPECT_FALSE(await(down.isAvailable()));
    EXPECT_TRUE(await(down.allLogins()).isEmpty());
    writeExport(R"({"unlocked":true})");
    EXPECT_FALSE(await(down.isAvailable()));
    EXPECT_TRUE(await(down.matchLoginsFor(QUrl(QStringLiteral("mailto:nobody")))).isEmpty());
}

TEST_F(VaultBridgeTest, AConnectionThatIsNotOursIsNotTheBridge)
{
    EXPECT_FALSE(VaultBridgeClient::peerIsThisUser(1, 2));
}

TEST_F(VaultBridgeTest, ACopiedLoginIsMarkedSecretAndClearedLaterUnlessReplaced)
{
    VaultBridgeClient vault = client();
    QClipboard *clipboard = QGuiApplication::clipboard();
    vault.copyToPasteboard(QString(), QStringLiteral("pw"));
    EXPECT_EQ(clipboard->text(), QStringLiteral("\npw"));
    EXPECT_EQ(clipboard->mimeData()->data(QStringLiteral("x-kde-passwordManagerHint")), QByteArray("secret"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return clipboard->text().isEmpty(); }, 3000));

    vault.copyToPasteboard(QStringLiteral("ada"), QStringLiteral("pw"));
    clipboard->setText(QStringLiteral("something else"));
    QTest::qWait(600);
    EXPECT_EQ(clipboard->text(), QStringLiteral("something else"));
}

} // namespace

} // namespace vault_bridge_client_test
