// The quit signals a desktop sends (SIGTERM at logout, SIGINT, SIGHUP) end a real process the way
// its last window closing does: what was changed a moment before is on disk afterwards, and the
// MCP discovery file is gone. The child is this program, running the same end of a run as main().
#include "FakeAccountSecrets.h"
#include "MCPTestServer.h"

#include "app/OrderlyQuit.h"
#include "core/store/AccountStore.h"
#include "core/store/MutationQueueStore.h"
#include "platform/AppSupport.h"
#include "platform/QuitSignals.h"
#include "platform/UserDefaults.h"
#include "services/mcp/TavixMailMCP.h"

#include <gmock/gmock.h>

#include <QApplication>
#include <QFileInfo>
#include <QProcess>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QWidget>

#include <csignal>
#include <cstdio>
#include <ostream>
#include <unistd.h>

namespace orderly_quit_test {

using namespace tavix;
using namespace tavix::test;

namespace {

const QUuid account = QUuid::fromString(QStringLiteral("5A6B7C8D-9E0F-4A1B-8C2D-3E4F5A6B7C8D"));
const QString messageId = account.toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(":inbox:7");
const QString appearanceKey = QStringLiteral("tavixmail.appearance");

// What the child reports on its standard output: "name=value" lines, then "ready".
QString reported(const QByteArray &output, const char *name)
{
    for (const QByteArray &line : output.split('\n'))
        if (line.startsWith(QByteArray(QByteArray(name) + '=')))
            return QString::fromLocal8Bit(line.mid(qsizetype(qstrlen(name)) + 1));
    return {};
}

} // namespace

// Runs only inside a child that the test below starts.
TEST(OrderlyQuitChild, DISABLED_Run)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("TAVIX_TEST_HOME")) << "runs only as the child of OrderlyQuit";
    FakeAccountSecrets secrets; // no password: the journal's entries wait, as offline
    AccountStore::resetForTests(&secrets);
    FeatureSettings::setSecretStoreForTests(FeatureSettings::SecretStore{
        [](const QString &) -> std::optional<QString> { return mcpTestToken; }, [](const QString &, const QString &) {}});
    FeatureSettings::setMcpEnabled(true);
    UserDefaults::standard().synchronize();

    QuitSignals quitSignals;
    ASSERT_TRUE(quitSignals.isActive());
    OrderlyQuit::endRunOnSignals(quitSignals);
    {
        MailStore store;
        store.setAccounts({MailAccount::make({.id = account, .email = QStringLiteral("me@example.com"),
                                              .displayName = QStringLiteral("Me")})});
        MailMessage message;
        message.id = messageId;
        message.accountId = account;
        message.folder = MailFolder::inbox;
        message.subject = QStringLiteral("Before the signal");
        store.setMessages({message});
        TavixMailMCPHTTPServer &server = TavixMailMCPHTTPServer::shared();
        server.setBridge(&store.mcpBridge());
        server.setPort(0);
        server.start();
        ASSERT_TRUE(server.isStarted());
        QWidget window;
        window.show();

        // The change comes on a line of input and is acknowledged in the same turn, before any
        // writer has had its chance: the parent's signal follows at once.
        QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
        QObject::connect(&input, &QSocketNotifier::activated, &input, [&] {
            char bytes[64];
            const ssize_t count = ::read(STDIN_FILENO, bytes, sizeof bytes);
            if (count <= 0) {
                input.setEnabled(false);
                return;
            }
            store.actionEngine().toggleStar(messageId);
            store.setAppearance(AppAppearance::light);
            std::fputs("changed\n", stdout);
            std::fflush(stdout);
            // The main thread still busy with the change (a large one, say) when the signal comes:
            // the journal's snapshot is handed to its writer only once this turn ends.
            if (QByteArray(bytes, count).startsWith("busy"))
                QThread::msleep(300);
        });
        std::printf("journal=%s\nsettings=%s\ndiscovery=%s\nready\n",
                    qPrintable(AppSupport::filePath(QStringLiteral("pending-mutations.json"))),
                    qPrintable(UserDefaults::standardFilePath()), qPrintable(TavixMailMCP::discoveryFilePath()));
        std::fflush(stdout);
        EXPECT_EQ(QApplication::exec(), 0);
        EXPECT_FALSE(window.isVisible()) << "the windows were not closed";
        OrderlyQuit::finish();
        server.setBridge(nullptr);
    }
    AccountStore::resetForTests();
}

struct Case {
    const char *name;
    int signal;
    bool busy; // the signal comes while the main thread is still at work on the change
};

void PrintTo(const Case &c, std::ostream *out)
{
    *out << c.name;
}

class OrderlyQuit : public testing::TestWithParam<Case> {};

TEST_P(OrderlyQuit, ASignalEndsTheRunWithWhatWasJustChangedOnDisk)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TAVIX_TEST_HOME"), home.path());
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_also_run_disabled_tests"), QStringLiteral("--gtest_filter=OrderlyQuitChild.DISABLED_Run")});
    ASSERT_TRUE(child.waitForStarted(30000));
    QByteArray output;
    const auto waitFor = [&](const QByteArray &line) {
        return QTest::qWaitFor(
            [&] {
                output += child.readAllStandardOutput();
                return output.contains(QByteArray(line + '\n')) || child.state() != QProcess::Running;
            },
            60000)
            && output.contains(QByteArray(line + '\n'));
    };
    ASSERT_TRUE(waitFor("ready")) << output.toStdString() << child.readAllStandardError().toStdString();
    const QString journal = reported(output, "journal");
    const QString settings = reported(output, "settings");
    const QString discovery = reported(output, "discovery");
    ASSERT_TRUE(QFileInfo::exists(discovery)) << "the child's MCP server wrote no discovery file";

    child.write(GetParam().busy ? "busy\n" : "change\n");
    ASSERT_TRUE(waitFor("changed")) << output.toStdString();
    ASSERT_EQ(::kill(pid_t(child.processId()), GetParam().signal), 0);
    ASSERT_TRUE(child.waitForFinished(60000));
    output += child.readAllStandardOutput();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << "the signal killed the process";
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString() << child.readAllStandardError().toStdString();

    QFile journalFile(journal);
    ASSERT_TRUE(journalFile.open(QIODevice::ReadOnly)) << "no journal was written";
    const QByteArray journalBytes = journalFile.readAll();
    EXPECT_THAT(journalBytes.toStdString(), testing::HasSubstr(messageId.toStdString()));
    EXPECT_THAT(journalBytes.toStdString(), testing::HasSubstr("flagged"));
    UserDefaults written(settings);
    EXPECT_EQ(written.object(appearanceKey).toString(), QStringLiteral("light"));
    EXPECT_FALSE(QFileInfo::exists(discovery)) << "the discovery file outlived its server";
}

INSTANTIATE_TEST_SUITE_P(Signals, OrderlyQuit,
                         testing::Values(Case{"SIGTERM", SIGTERM, false}, Case{"SIGTERMWhileBusy", SIGTERM, true},
                                         Case{"SIGINT", SIGINT, false}, Case{"SIGHUP", SIGHUP, false}),
                         [](const testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

} // namespace orderly_quit_test
