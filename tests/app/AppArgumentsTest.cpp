#include "app/AppArguments.h"

#include <gmock/gmock.h>

#include <QProcess>

namespace app_arguments_test {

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

// The bridge runs without any display: a window would make the process fail on the missing
// platform. It relays until its input ends, and never sends the token where it could be read.
class McpMode : public testing::Test {
protected:
    void start(const QString &url)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("minimal-does-not-exist"));
        env.insert(QStringLiteral("TAVIX_MAIL_MCP_URL"), url);
        env.insert(QStringLiteral("TAVIX_MAIL_MCP_TOKEN"), QStringLiteral("not-a-real-token"));
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(TAVIX_APP_EXECUTABLE), {QStringLiteral("--mcp")});
        ASSERT_TRUE(process.waitForStarted(30000));
        process.closeWriteChannel();
        ASSERT_TRUE(process.waitForFinished(30000));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    }

    QProcess process;
};

TEST_F(McpMode, StartsNoWindowAndEndsWhenItsInputEnds)
{
    start(QStringLiteral("http://127.0.0.1:9/mcp"));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
}

TEST_F(McpMode, RefusesToSendTheTokenInTheClearToAnotherHost)
{
    start(QStringLiteral("http://example.com/mcp"));
    EXPECT_EQ(process.exitCode(), 1);
    EXPECT_THAT(process.readAllStandardError().toStdString(), testing::HasSubstr("must use https"));
}

} // namespace app_arguments_test
