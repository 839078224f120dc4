#pragma once

// The MCP server as the HTTP and bridge tests use it: listening on a free loopback port, switched
// on, with a known token in place of the keychain, over an idle store.

#include "platform/UserDefaults.h"
#include "services/base/FeatureSettings.h"
#include "services/mcp/MCPBridge.h"
#include "services/mcp/TavixMailMCPHTTPServer.h"
#include "services/store/MailStore.h"

#include <QByteArray>
#include <QString>

#include <gtest/gtest.h>

namespace tavix::test {

inline const QString mcpTestToken = QStringLiteral("test-token-0123456789abcdefghijkl");

class MCPServerFixture : public testing::Test {
protected:
    void SetUp() override
    {
        FeatureSettings::setSecretStoreForTests(FeatureSettings::SecretStore{
            [](const QString &) -> std::optional<QString> { return mcpTestToken; }, [](const QString &, const QString &) {}});
        FeatureSettings::setMcpEnabled(true);
        server().setBridge(&store.mcpBridge());
        server().setPort(0);
        server().start();
        ASSERT_TRUE(server().isStarted()) << server().startProblem().value_or(QString()).toStdString();
    }
    void TearDown() override
    {
        server().stop();
        server().setBridge(nullptr);
        UserDefaults::standard().remove(QStringLiteral("tavixmail.mcpEnabled"));
        FeatureSettings::setSecretStoreForTests(std::nullopt);
        FeatureSettings::resetMcpTokenForTests();
    }

    static TavixMailMCPHTTPServer &server() { return TavixMailMCPHTTPServer::shared(); }
    static quint16 port() { return server().listeningPort(); }
    static QString url() { return QStringLiteral("http://127.0.0.1:%1/mcp").arg(port()); }

    MailStore store;
};

} // namespace tavix::test
