// The built program, several copies of it on one profile, as a user starts them: the first owns
// the profile, a second start brings the first to the front and ends, and a copy killed outright
// does not keep the profile from the next start. A quit signal ends a copy the orderly way.
#include "platform/AppSupport.h"
#include "platform/ProfileOwnership.h"

#include <gmock/gmock.h>

#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>

namespace single_profile_test {

using tavix::ProfileOwnership;
namespace AppSupport = tavix::AppSupport;

namespace {

// One copy of the program on the profile under `home`, with its log lines on standard error.
class Copy {
public:
    explicit Copy(const QString &home, const QStringList &arguments = {})
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
            environment.insert(QLatin1String(name), home + u'/' + QLatin1String(name));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
        environment.insert(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"), QStringLiteral("--disable-gpu --no-sandbox"));
        environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("tavixmail.app.info=true"));
        // For the bridge: a server that is not there, and a token of no worth.
        environment.insert(QStringLiteral("TAVIX_MAIL_MCP_URL"), QStringLiteral("http://127.0.0.1:9/mcp"));
        environment.insert(QStringLiteral("TAVIX_MAIL_MCP_TOKEN"), QStringLiteral("not-a-real-token"));
        m_process.setProcessEnvironment(environment);
        m_process.start(QStringLiteral(TAVIX_APP_EXECUTABLE), arguments);
    }
    ~Copy()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(30000);
        }
    }

    // Waits until the log holds the line, or the copy has ended without it.
    bool logs(const QByteArray &line)
    {
        return QTest::qWaitFor(
                   [&] {
                       m_log += m_process.readAllStandardError();
                       return m_log.contains(line) || m_process.state() == QProcess::NotRunning;
                   },
                   60000)
            && (m_log += m_process.readAllStandardError()).contains(line);
    }
    bool ends()
    {
        const bool ended = QTest::qWaitFor([&] { return m_process.state() == QProcess::NotRunning; }, 60000);
        m_log += m_process.readAllStandardError();
        return ended;
    }
    void closeInput() { m_process.closeWriteChannel(); }
    bool isRunning() const { return m_process.state() == QProcess::Running; }
    void signal(int number) { ::kill(pid_t(m_process.processId()), number); }
    QProcess::ExitStatus exitStatus() const { return m_process.exitStatus(); }
    int exitCode() const { return m_process.exitCode(); }
    std::string log() const { return m_log.toStdString(); }

private:
    QProcess m_process;
    QByteArray m_log;
};

const QByteArray owns = "owns the profile";
const QByteArray broughtForward = "brought to the front for a second start";
const QByteArray handedOver = "the running copy was asked to come to the front";

} // namespace

TEST(SingleProfile, ASecondStartBringsTheOwnerForwardAndAKilledOwnerHoldsNothing)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());

    auto first = std::make_unique<Copy>(home.path());
    ASSERT_TRUE(first->logs(owns)) << first->log();
    // The bridge is a client of the running copy, not a second owner: it neither hands over nor waits.
    {
        Copy bridge(home.path(), {QStringLiteral("--mcp")});
        bridge.closeInput();
        ASSERT_TRUE(bridge.ends()) << bridge.log();
        EXPECT_EQ(bridge.exitCode(), 0) << bridge.log();
        EXPECT_THAT(bridge.log(), testing::Not(testing::HasSubstr(handedOver.toStdString())));
    }
    {
        Copy second(home.path());
        ASSERT_TRUE(second.ends()) << second.log();
        EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(second.exitCode(), 0);
        EXPECT_THAT(second.log(), testing::HasSubstr(handedOver.toStdString()));
        EXPECT_THAT(second.log(), testing::Not(testing::HasSubstr(owns.toStdString())));
    }
    EXPECT_TRUE(first->logs(broughtForward)) << first->log();
    EXPECT_TRUE(first->isRunning());

    // Killed outright: no chance to give the profile up, and its socket is left where it was.
    first->signal(SIGKILL);
    ASSERT_TRUE(first->ends());
    first.reset();

    Copy next(home.path());
    ASSERT_TRUE(next.logs(owns)) << next.log();
    {
        Copy another(home.path());
        ASSERT_TRUE(another.ends()) << another.log();
        EXPECT_EQ(another.exitCode(), 0);
        EXPECT_THAT(another.log(), testing::HasSubstr(handedOver.toStdString()));
    }
    EXPECT_TRUE(next.logs(broughtForward)) << next.log();

    // A logout's signal ends it as closing its window does, not as a kill.
    next.signal(SIGTERM);
    ASSERT_TRUE(next.ends());
    EXPECT_EQ(next.exitStatus(), QProcess::NormalExit) << next.log();
    EXPECT_EQ(next.exitCode(), 0);
}

// A copy that holds the profile but never answers (it hangs, say): after its patience the new
// start says why on its own, in a dialog and on standard error, and does not use the profile too.
TEST(SingleProfile, AStartBesideAnUnansweringOwnerSaysWhy)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString folder = home.path() + QStringLiteral("/XDG_DATA_HOME/") + QFileInfo(AppSupport::rootDirectory()).fileName();
    ASSERT_TRUE(QDir().mkpath(folder));
    QProcess holder;
    holder.setProcessChannelMode(QProcess::MergedChannels);
    holder.start(QStringLiteral("sh"),
                 {QStringLiteral("-c"), QStringLiteral("exec 9>>\"$0\" && flock --nonblock 9 && echo held && exec sleep 120"),
                  folder + u'/' + QLatin1String(ProfileOwnership::lockFileName)});
    const auto stopHolder = qScopeGuard([&] {
        holder.kill();
        holder.waitForFinished(10000);
    });
    QByteArray held;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (held += holder.readAll()).contains("held"); }, 10000)) << held.toStdString();

    Copy second(home.path());
    EXPECT_TRUE(second.logs("Tavix Mail is already running with this profile, and it did not respond.")) << second.log();
    EXPECT_THAT(second.log(), testing::Not(testing::HasSubstr(owns.toStdString())));
}

} // namespace single_profile_test
