// The local MCP server as a real client sees it: the official TypeScript SDK client connects over
// streamable HTTP with the bearer token and over stdio through the built program's --mcp bridge.
#include "services/MailStore.h"

#include "TaskOutcome.h"

#include "platform/UserDefaults.h"
#include "services/FeatureSettings.h"
#include "services/TavixMailMCPHTTPServer.h"

#include <gmock/gmock.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

using namespace tavix;
using namespace tavix::test;

namespace {

const QString clientSource = QStringLiteral(TAVIX_MCP_CLIENT_SOURCE);
const QString clientWork = QStringLiteral(TAVIX_MCP_CLIENT_WORK);

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Copies the client into the build folder and installs the SDK there from the lock file, once per
// lock file; the source tree is never written. The problem, or nothing.
std::optional<QString> prepareClient()
{
    const QString npm = QStandardPaths::findExecutable(QStringLiteral("npm"));
    if (npm.isEmpty())
        return QStringLiteral("npm is not installed (scripts/install-deps installs Debian's nodejs and npm)");
    QDir().mkpath(clientWork);
    for (const char *name : {"package.json", "package-lock.json", "client.mjs"}) {
        const QString target = clientWork + u'/' + QLatin1String(name);
        QFile::remove(target);
        if (!QFile::copy(clientSource + u'/' + QLatin1String(name), target))
            return QStringLiteral("could not copy %1 into %2").arg(QLatin1String(name), clientWork);
    }
    const QString stamp = clientWork + QStringLiteral("/node_modules/.installed-lock.json");
    const QByteArray lock = fileBytes(clientSource + QStringLiteral("/package-lock.json"));
    if (fileBytes(stamp) == lock)
        return std::nullopt;

    QProcess install;
    install.setWorkingDirectory(clientWork);
    install.setProcessChannelMode(QProcess::MergedChannels);
    install.start(npm, {QStringLiteral("ci"), QStringLiteral("--no-audit"), QStringLiteral("--no-fund")});
    if (!install.waitForFinished(300000) || install.exitStatus() != QProcess::NormalExit || install.exitCode() != 0) {
        install.kill();
        return QStringLiteral("npm ci of the MCP SDK client failed (is the npm registry reachable?):\n")
             + QString::fromUtf8(install.readAll());
    }
    QFile stampFile(stamp);
    if (!stampFile.open(QIODevice::WriteOnly) || stampFile.write(lock) != lock.size())
        return QStringLiteral("could not write %1").arg(stamp);
    return std::nullopt;
}

class MCPClientIntegration : public testing::Test {
protected:
    void SetUp() override
    {
        FeatureSettings::setMcpEnabled(true);
        TavixMailMCPHTTPServer::shared().setPort(0); // any free port: the fixed one may be taken
        const auto outcome = start(store.bootstrap());
        ASSERT_TRUE(QTest::qWaitFor([&] { return outcome->done(); }, 30000));
        ASSERT_TRUE(TavixMailMCPHTTPServer::shared().isStarted())
            << TavixMailMCPHTTPServer::shared().startProblem().value_or(QString()).toStdString();
    }
    void TearDown() override
    {
        TavixMailMCPHTTPServer::shared().stop();
        TavixMailMCPHTTPServer::shared().setStore(nullptr);
        UserDefaults::standard().remove(QStringLiteral("tavixmail.mcpEnabled"));
    }

    MailStore store;
};

TEST_F(MCPClientIntegration, OfficialClientConnectsOverHTTPAndThroughTheBridge)
{
    const std::optional<QString> problem = prepareClient();
    ASSERT_FALSE(problem.has_value()) << problem->toStdString();
    const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
    ASSERT_FALSE(node.isEmpty()) << "node is not installed (scripts/install-deps installs it)";

    const QString url = QStringLiteral("http://127.0.0.1:%1/mcp").arg(TavixMailMCPHTTPServer::shared().listeningPort());
    QStringList arguments{clientWork + QStringLiteral("/client.mjs"), QStringLiteral("--url"), url,
                          QStringLiteral("--token"), FeatureSettings::mcpToken(),
                          QStringLiteral("--program"), QStringLiteral(TAVIX_PROGRAM)};
    // The tools each transport calls once tools/list offers them (NAME, or NAME=JSON arguments); a
    // result marked as an error fails the client.
    const QStringList toolCalls{QStringLiteral("list_accounts"), QStringLiteral("list_messages"),
                                QStringLiteral("search_mail={\"query\":\"hello\"}"), QStringLiteral("unread_summary")};
    for (const QString &call : toolCalls)
        arguments << QStringLiteral("--call") << call;

    // The server answers on this thread, so the client runs while the test's event loop turns.
    QProcess client;
    client.start(node, arguments);
    ASSERT_TRUE(QTest::qWaitFor([&] { return client.state() == QProcess::NotRunning; }, 120000)) << "the client hung";
    const QByteArray output = client.readAllStandardOutput();
    ASSERT_EQ(client.exitCode(), 0) << client.readAllStandardError().toStdString() << output.toStdString();

    QStringList transports;
    for (const QByteArray &line : output.split('\n')) {
        if (line.isEmpty())
            continue;
        const QJsonObject report = QJsonDocument::fromJson(line).object();
        transports.append(report.value(QStringLiteral("transport")).toString());
        EXPECT_EQ(report.value(QStringLiteral("server")).toObject().value(QStringLiteral("name")).toString(),
                  QStringLiteral("tavix-mail"));
        EXPECT_TRUE(report.value(QStringLiteral("tools")).isArray());
    }
    EXPECT_EQ(transports, (QStringList{QStringLiteral("http"), QStringLiteral("stdio")}));
}

} // namespace
