#include "services/base/FeatureSettings.h"
#include "services/vault/OnePasswordBroker.h"
#include "services/vault/OnePasswordCLISession.h"

#include "SettleTask.h"

#include <gmock/gmock.h>

#include <QCoroTask>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <thread>

namespace one_password_session_test {

using namespace tavix;
using testing::ElementsAre;

namespace {

// A stand-in for the tool: it logs each call's arguments (joined by "|") and answers by them.
// "reply.json", "stderr.txt" and "status.txt" in its folder script the whoami answer.
class FakeTool {
public:
    FakeTool()
    {
        const QByteArray dir = m_dir.path().toUtf8();
        QFile file(path());
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/bash\nD='" + dir + R"('
(IFS='|'; printf '%s\n' "$*") >> "$D/calls.txt"
case "$1" in
  args) shift; for a in "$@"; do printf '[%s]' "$a"; done;;
  fail) printf 'first line\nsecond line\n' >&2; exit 3;;
  quiet) ;;
  hang) sleep 30;;
  whoami) cat "$D/reply.json" 2>/dev/null; cat "$D/stderr.txt" >&2 2>/dev/null; exit $(cat "$D/status.txt" 2>/dev/null || echo 0);;
  account) printf '[{"account_uuid":"AAA1","email":"ada@example.test","url":"my.example"}]';;
  item)
    case "$2" in
      list) printf '[{"id":"i2","title":"beta","vault":{"id":"v1"}},{"id":"i1","title":"Alpha","vault":{"id":"v1"}}]';;
      get)
        case " $* " in
          *" --otp "*) [ "$3" = withotp ] && printf ' 123456 \n' || { echo 'no otp' >&2; exit 1; };;
          *) [ "$3" = hang ] && sleep 30; sleep 0.3; printf '{"fields":[{"purpose":"USERNAME","value":"ada"},{"purpose":"PASSWORD","value":"pw-%s"}]}' "$3";;
        esac;;
    esac;;
  *) exit 9;;
esac
)");
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    QString path() const { return m_dir.filePath(QStringLiteral("op")); }
    QStringList calls() const
    {
        QFile file(m_dir.filePath(QStringLiteral("calls.txt")));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    void write(const char *name, const QByteArray &content) const
    {
        QFile file(m_dir.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

private:
    QTemporaryDir m_dir;
};

class SessionTest : public testing::Test {
protected:
    void SetUp() override { session = OnePasswordCLISession::start(); }
    void TearDown() override { session.reset(); }

    FakeTool tool;
    std::shared_ptr<OnePasswordCLISession> session;
};

QString sentenceOf(const std::function<void()> &work)
{
    try {
        work();
    } catch (const OnePasswordError &error) {
        return error.sentence();
    }
    return QStringLiteral("no error");
}

TEST_F(SessionTest, RunsCommandsOneAfterAnotherWithEachArgumentWhole)
{
    const auto reply = session->execute({tool.path(), "args", "a b", "it's \"q\" $HOME `x`", "", "ü"}, 10);
    EXPECT_EQ(reply.status, 0);
    EXPECT_EQ(QString::fromUtf8(reply.stdoutBytes), QStringLiteral("[a b][it's \"q\" $HOME `x`][][ü]"));
    EXPECT_TRUE(reply.stderrBytes.isEmpty());

    // A failing tool is a reply, not a broken session.
    const auto failed = session->execute({tool.path(), "fail"}, 10);
    EXPECT_EQ(failed.status, 3);
    EXPECT_TRUE(failed.stdoutBytes.isEmpty());
    EXPECT_EQ(failed.stderrBytes, QByteArray("first line\nsecond line\n"));

    const auto quiet = session->execute({tool.path(), "quiet"}, 10);
    EXPECT_EQ(quiet.status, 0);
    EXPECT_TRUE(quiet.stdoutBytes.isEmpty() && quiet.stderrBytes.isEmpty());
    EXPECT_TRUE(session->isAlive());
}

TEST_F(SessionTest, AControlCharacterInAnArgumentNeverReachesTheShell)
{
    for (const QString &argument : {QStringLiteral("a\nb"), QStringLiteral("\x01"), QStringLiteral("x\x02"),
                                    QString(QChar(0)), QStringLiteral("tab\there")}) {
        EXPECT_EQ(sentenceOf([&] { session->execute({tool.path(), "args", argument}, 10); }),
                  QStringLiteral("1Password could not complete that request."));
    }
    EXPECT_TRUE(tool.calls().isEmpty());
    EXPECT_TRUE(session->isAlive());
    EXPECT_EQ(session->execute({tool.path(), "args", "ok"}, 10).stdoutBytes, QByteArray("[ok]"));
}

TEST_F(SessionTest, ACommandPastItsLimitTimesOutAndEndsTheSession)
{
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(sentenceOf([&] { session->execute({tool.path(), "hang"}, 0.4); }), OnePasswordError::timedOut().sentence());
    EXPECT_LT(clock.elapsed(), 5000);
    EXPECT_FALSE(session->isAlive());
    EXPECT_EQ(sentenceOf([&] { session->execute({tool.path(), "args"}, 10); }),
              QStringLiteral("1Password closed the sign-in session. Try again."));
}

TEST_F(SessionTest, StoppingDuringACommandDoesNotWaitForIt)
{
    QString sentence;
    std::thread worker([&] { sentence = sentenceOf([&] { session->execute({tool.path(), "hang"}, 20); }); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return tool.calls().size() == 1; }, 5000));
    QElapsedTimer clock;
    clock.start();
    session->stop();
    EXPECT_LT(clock.elapsed(), 500);
    worker.join();
    EXPECT_LT(clock.elapsed(), 5000);
    EXPECT_EQ(sentence, QStringLiteral("1Password closed the sign-in session. Try again."));
    EXPECT_FALSE(session->isAlive());
}

TEST_F(SessionTest, AShellThatDiedBetweenCommandsFailsTheNextAtOnce)
{
    kill(session->processId(), SIGKILL);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !session->isAlive(); }, 5000));
    EXPECT_EQ(sentenceOf([&] { session->execute({tool.path(), "args"}, 10); }),
              QStringLiteral("1Password closed the sign-in session. Try again."));
    EXPECT_TRUE(tool.calls().isEmpty());
}

TEST_F(SessionTest, CommandsFromTwoThreadsEachGetTheirOwnReply)
{
    QByteArray first, second;
    std::thread a([&] { first = session->execute({tool.path(), "args", "one"}, 10).stdoutBytes; });
    std::thread b([&] { second = session->execute({tool.path(), "args", "two"}, 10).stdoutBytes; });
    a.join();
    b.join();
    EXPECT_EQ(first, QByteArray("[one]"));
    EXPECT_EQ(second, QByteArray("[two]"));
}

// The broker over the same stand-in: what it sends, what it keeps, how it words failures.
class BrokerTest : public testing::Test {
protected:
    void SetUp() override
    {
        OnePasswordBroker::setToolForTests(tool.path(), std::chrono::seconds(10));
        FeatureSettings::setOnePasswordAccountID(QString());
    }
    void TearDown() override
    {
        OnePasswordBroker::setToolForTests(std::nullopt);
        FeatureSettings::setOnePasswordAccountID(QString());
    }

    template <typename T>
    T await(QCoro::Task<T> task)
    {
        return test::settle(std::move(task));
    }
    QString failureOf(QCoro::Task<QString> task)
    {
        try {
            test::settle(std::move(task));
        } catch (const OnePasswordError &error) {
            return error.sentence();
        }
        return QStringLiteral("no error");
    }

    FakeTool tool;
    OnePasswordBroker broker;
    const OnePasswordLogin login{QStringLiteral("i1"), QStringLiteral("v1"), QStringLiteral("Alpha"), QString(), {}};
};

TEST_F(BrokerTest, TheListingIsKeptPerAccountSettingUntilDropped)
{
    QStringList listed;
    for (const OnePasswordLogin &entry : await(broker.allLogins()))
        listed.append(entry.title);
    EXPECT_EQ(listed, (QStringList{"Alpha", "beta"}));
    await(broker.allLogins());
    EXPECT_EQ(tool.calls().size(), 1);

    // The cache compares the setting as stored; the tool gets it trimmed.
    FeatureSettings::setOnePasswordAccountID(QStringLiteral(" AAA1 "));
    await(broker.allLogins());
    broker.invalidateCatalog();
    await(broker.allLogins());
    EXPECT_THAT(tool.calls(), ElementsAre("item|list|--categories|Login|--format|json",
                                          "item|list|--categories|Login|--format|json|--account|AAA1",
                                          "item|list|--categories|Login|--format|json|--account|AAA1"));
}

TEST_F(BrokerTest, AListingUnderWayWhenTheCatalogIsDroppedIsNotKept)
{
    auto underWay = broker.allLogins();
    broker.invalidateCatalog();
    EXPECT_EQ(await(std::move(underWay)).size(), 2);
    await(broker.allLogins());
    EXPECT_EQ(tool.calls().size(), 2);
}

TEST_F(BrokerTest, ARevealSharesTheFetchUnderWayAndAWarmedSecretIsHandedOutOnce)
{
    auto first = broker.reveal(login);
    auto second = broker.reveal(login);
    EXPECT_EQ(await(std::move(first)).password, QStringLiteral("pw-i1"));
    EXPECT_EQ(await(std::move(second)).password, QStringLiteral("pw-i1"));
    EXPECT_EQ(tool.calls(), QStringList{"item|get|i1|--format|json|--reveal|--vault|v1"});

    broker.prepare(login);
    ASSERT_TRUE(QTest::qWaitFor([&] { return tool.calls().size() == 2; }, 5000));
    QTest::qWait(600);
    EXPECT_EQ(await(broker.reveal(login)), (OnePasswordSecret{"ada", "pw-i1", "", false, false}));
    EXPECT_EQ(tool.calls().size(), 2);
    await(broker.reveal(login));
    EXPECT_EQ(tool.calls().size(), 3);

    // Ids come from the listing; one that is not the tool's own form is never handed over.
    const OnePasswordLogin odd{QStringLiteral("--help"), QStringLiteral("v1"), QStringLiteral("Odd"), QString(), {}};
    EXPECT_THROW(await(broker.reveal(odd)), OnePasswordError);
    EXPECT_EQ(tool.calls().size(), 3);
}

TEST_F(BrokerTest, AOneTimeCodeIsTrimmedAndAFailureGivesNone)
{
    const OnePasswordLogin withCode{QStringLiteral("withotp"), QString(), QStringLiteral("Code"), QString(), {}};
    EXPECT_EQ(await(broker.oneTimeCode(withCode)), QStringLiteral("123456"));
    EXPECT_EQ(await(broker.oneTimeCode(login)), QString());
    EXPECT_EQ(tool.calls().first(), QStringLiteral("item|get|withotp|--otp"));
}

struct FailureCase {
    int status;
    QByteArray stderrText;
    QString sentence;
};

TEST_F(BrokerTest, AFailedCommandIsWordedByWhatTheToolSaid)
{
    const QString howTo = OnePasswordError::needsIntegration().sentence();
    const FailureCase cases[] = {
        {1, "[ERROR] LostConnectionToApp: gone", howTo},
        {1, "no accounts configured for use", howTo},
        {1, "authorization timeout while waiting", QStringLiteral("1Password unlock was cancelled.")},
        {1, "authorization prompt dismissed\nmore", QStringLiteral("authorization prompt dismissed")},
        {1, "", QStringLiteral("1Password could not complete that request.")},
        {1, "\n  \n  " + QByteArray(500, 'x'), QString(280, QLatin1Char('x'))},
    };
    for (const FailureCase &c : cases) {
        tool.write("status.txt", QByteArray::number(c.status));
        tool.write("stderr.txt", c.stderrText);
        EXPECT_EQ(failureOf(broker.connectionStatus()), c.sentence) << c.stderrText.constData();
    }
    tool.write("status.txt", "0");
    tool.write("stderr.txt", "");
    tool.write("reply.json", R"({"user_uuid":"U1","email":""})");
    EXPECT_EQ(await(broker.connectionStatus()), QStringLiteral("1Password is connected."));
    tool.write("reply.json", R"({"user_uuid":"U1","email":"ada@example.test"})");
    EXPECT_EQ(await(broker.connectionStatus()), QStringLiteral("Signed in as ada@example.test"));
}

TEST_F(BrokerTest, NoToolAndAHangAreReportedAndTheNextCommandStartsAFreshSession)
{
    OnePasswordBroker::setToolForTests(QString());
    EXPECT_EQ(failureOf(broker.connectionStatus()), OnePasswordError::cliMissing().sentence());

    OnePasswordBroker::setToolForTests(tool.path(), std::chrono::milliseconds(400));
    const OnePasswordLogin hanging{QStringLiteral("hang"), QString(), QStringLiteral("Slow"), QString(), {}};
    try {
        await(broker.reveal(hanging));
        ADD_FAILURE() << "the reveal returned";
    } catch (const OnePasswordError &error) {
        EXPECT_EQ(error, OnePasswordError::timedOut());
    }
    // No ticket is left behind, and the dead session is replaced.
    OnePasswordBroker::setToolForTests(tool.path(), std::chrono::seconds(10));
    tool.write("reply.json", "{}");
    EXPECT_EQ(await(broker.connectionStatus()), QStringLiteral("1Password is connected."));
    EXPECT_EQ(tool.calls().size(), 2);
}

} // namespace

} // namespace one_password_session_test
