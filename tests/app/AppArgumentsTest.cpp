#include "app/AppArguments.h"

#include <gmock/gmock.h>

#include <QProcess>

using namespace tavix;

class McpArgument : public testing::TestWithParam<std::pair<QStringList, bool>> {};

TEST_P(McpArgument, CountsOnlyTheExactFlagAnywhere)
{
    EXPECT_EQ(AppArguments::runsMcpBridge(GetParam().first), GetParam().second);
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, McpArgument,
    testing::Values(std::pair{QStringList{QStringLiteral("tavixmail"), QStringLiteral("--mcp")}, true},
                    std::pair{QStringList{QStringLiteral("tavixmail"), QStringLiteral("-v"), QStringLiteral("--mcp"),
                                          QStringLiteral("x")},
                              true},
                    std::pair{QStringList{QStringLiteral("--mcp")}, true},
                    std::pair{QStringList{QStringLiteral("tavixmail"), QStringLiteral("--MCP")}, false},
                    std::pair{QStringList{QStringLiteral("tavixmail"), QStringLiteral("--mcp=1")}, false},
                    std::pair{QStringList{QStringLiteral("tavixmail"), QStringLiteral("-mcp")}, false},
                    std::pair{QStringList{QStringLiteral("tavixmail"), QStringLiteral("--mcp ")}, false},
                    std::pair{QStringList{QStringLiteral("tavixmail")}, false}));

TEST(McpMode, StartsNoWindowAndEndsWithAShortSentence)
{
    QProcess process;
    process.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
    // No display at all: a window would make the process fail differently.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("minimal-does-not-exist"));
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(TAVIX_APP_EXECUTABLE), {QStringLiteral("--mcp")});
    ASSERT_TRUE(process.waitForFinished(30000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 1);
    EXPECT_EQ(process.readAllStandardError(), QByteArray("The MCP bridge is not available in this build.\n"));
}
