// The whole road through the gate against the real Dovecot: a coroutine on this thread, the
// session on the gate's worker, the result or the sentence back at the co_await.
#include "core/access/IMAPAccess.h"

#include "core/model/MailClientError.h"
#include "TaskOutcome.h"
#include "TestMailServers.h"
#include "TestErrors.h"

#include <gmock/gmock.h>

#include <QTest>

namespace imap_access_integration_test {

using namespace tavix;
using namespace tavix::test;
using testing::ElementsAre;

namespace {

// Runs the task to its end, well within the gate's own limit.
template<typename T>
Outcome<T> finish(QCoro::Task<T> task)
{
    const auto outcome = start(std::move(task));
    EXPECT_TRUE(QTest::qWaitFor([&] { return outcome->done(); }, 60000)) << "the operation did not end";
    return *outcome;
}

const TestMailServers &servers()
{
    return TestMailServers::instance();
}

MailAccount accountOf(const TestUser &user, quint16 port, MailIncomingProtocol protocol)
{
    return MailAccount::make({.id = QUuid::createUuid(),
                              .email = user.address,
                              .provider = MailProvider::custom,
                              .imapHost = servers().host,
                              .imapPort = port,
                              .incomingProtocol = protocol});
}

QByteArray message(const QByteArray &subject)
{
    return "From: Ada <ada@example.test>\r\nTo: you@example.test\r\nSubject: " + subject
        + "\r\nDate: Tue, 05 Mar 2024 10:20:30 +0000\r\n\r\nAbout " + subject + ".\r\n";
}

QStringList subjects(const QList<MailMessage> &messages)
{
    QStringList result;
    for (const MailMessage &message : messages)
        result.append(message.subject);
    return result;
}

class IMAPAccessIntegration : public testing::Test {
protected:
    void SetUp() override { ASSERT_NO_THROW(servers()) << "the test mail servers are not running"; }

    IMAPAccess gate;
};

} // namespace

TEST_F(IMAPAccessIntegration, TheConnectionTestPassesAndAWrongPasswordGetsTheSignInSentence)
{
    const TestUser user = servers().createUser();
    for (const MailIncomingProtocol protocol : {MailIncomingProtocol::imap, MailIncomingProtocol::pop3}) {
        const MailAccount account =
            accountOf(user, protocol == MailIncomingProtocol::imap ? servers().imaps : servers().pop3s, protocol);
        EXPECT_EQ(finish(gate.testConnection(account, MailAuthSession::password(user.password))).error, std::nullopt);
        EXPECT_EQ(finish(gate.testConnection(account, MailAuthSession::password(QStringLiteral("wrong")))).error,
                  MailClientError::authenticationFailed(MailProvider::custom, MailAuthMethod::appPassword));
    }
}

TEST_F(IMAPAccessIntegration, AnInboxSyncBringsTheDeliveredMailOverEitherProtocol)
{
    const TestUser user = servers().createUser();
    servers().deliver(user, message("Through the gate"));
    const MailAuthSession auth = MailAuthSession::password(user.password);

    const Outcome<MailFetchBatch> imap = finish(gate.fetchAccountMail(accountOf(user, servers().imaps, MailIncomingProtocol::imap),
                                                                      auth, 40, MailFetchScope::inbox(), {}, {}));
    ASSERT_EQ(imap.error, std::nullopt);
    EXPECT_THAT(subjects(imap.value->messages), ElementsAre("Through the gate"));
    EXPECT_EQ(imap.value->uidWindows.value(MailFolder::inbox).uids, (QSet<qint64>{1}));

    const Outcome<MailFetchBatch> pop3 = finish(gate.fetchAccountMail(accountOf(user, servers().pop3s, MailIncomingProtocol::pop3),
                                                                      auth, 40, MailFetchScope::inbox(), {}, {}));
    ASSERT_EQ(pop3.error, std::nullopt);
    EXPECT_THAT(subjects(pop3.value->messages), ElementsAre("Through the gate"));
    EXPECT_EQ(pop3.value->messages[0].folder, MailFolder::inbox);
    EXPECT_TRUE(pop3.value->uidWindows.isEmpty());
}

} // namespace imap_access_integration_test
