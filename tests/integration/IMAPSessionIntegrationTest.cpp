// The IMAP session against the real Dovecot, over implicit TLS and STARTTLS, with certificate
// verification on.
#include "core/imap/IMAPClient.h"

#include "core/model/MailClientError.h"
#include "TestMailServers.h"
#include "TestErrors.h"

#include <gmock/gmock.h>

#include <QSslConfiguration>

#include <functional>

namespace imap_session_integration_test {

using namespace tavix;
using namespace tavix::test;
using testing::HasSubstr;
using Case = MailClientError::Case;

namespace {

// Host and port are left out because the tests pass them to connect() themselves. The account only
// serves the sign-in.
MailAccount accountOf(const TestUser &user)
{
    return MailAccount::make({.id = QUuid::createUuid(), .email = user.address, .provider = MailProvider::custom});
}

// The port is a pointer to a member rather than a number. The parameter values are built when the
// tests are registered, before SetUp has checked for the servers, so the number can only be looked
// up once a test runs.
struct PortCase {
    const char *name;
    quint16 TestMailServers::*port;
    bool implicitTls;
};
// GoogleTest finds this by argument-dependent lookup and prints the row's name in messages instead
// of its raw bytes.
void PrintTo(const PortCase &row, std::ostream *out) { *out << row.name; }

class IMAPSessionIntegration : public testing::TestWithParam<PortCase> {
protected:
    void SetUp() override { ASSERT_NO_THROW(TestMailServers::instance()) << "the test mail servers are not running"; }
    const TestMailServers &servers() { return TestMailServers::instance(); }
    // Applies the row's member pointer to the running servers: for the "Imaps" row this reads
    // servers().imaps.
    quint16 port() { return servers().*GetParam().port; }
};

} // namespace

TEST_P(IMAPSessionIntegration, SignsInWithLoginAndSelectsTheInbox)
{
    const TestUser user = servers().createUser();
    // The body holds a line shaped like a tagged completion. A reader that scans for status lines
    // without counting the literal's bytes could mistake it for one.
    servers().deliver(user, "Subject: hello\r\n\r\nA005 OK inside a body\r\n");
    IMAPClient client;
    client.connect(servers().host, port());
    // connect() is told only host and port, so the client has to arrive at the right TLS mode by
    // itself.
    EXPECT_EQ(client.implicitTLS(), GetParam().implicitTls);
    client.login(accountOf(user), MailAuthSession::password(user.password));

    const QString selected = client.command(IMAPWire::Command(u"SELECT").string(u"INBOX", IMAPWire::Argument::mailboxName));
    EXPECT_THAT(selected.toStdString(), HasSubstr("* 1 EXISTS"));
    // PEEK keeps the fetch from setting the \Seen flag, and the binary form returns the literal's
    // bytes without decoding them to text.
    const QByteArray fetched = client.commandBinary(QStringLiteral("UID FETCH 1:* (UID BODY.PEEK[])"));
    EXPECT_THAT(fetched.toStdString(), HasSubstr("A005 OK inside a body"));
    // STARTTLS took a tag of its own; the literal's copy of a status line did not end the read.
    const QByteArray status = GetParam().implicitTls ? "\r\nA003 OK " : "\r\nA004 OK ";
    EXPECT_THAT(fetched.toStdString(), HasSubstr(status.toStdString()));
    // The response must run to the end of the status line, with no part of it left unread.
    EXPECT_TRUE(fetched.endsWith("\r\n"));
    client.tearDownConnection();
}

TEST_P(IMAPSessionIntegration, SignsInWithAuthenticatePlain)
{
    const TestUser user = servers().createUser();
    IMAPClient client;
    client.connect(servers().host, port());
    EXPECT_TRUE(client.authenticatePlain(user.address, user.password, MailProvider::custom));
    // SELECT is allowed only after authentication, so its OK confirms the sign-in independently of
    // the returned value.
    EXPECT_THAT(client.command(QStringLiteral("SELECT INBOX")).toStdString(), HasSubstr("OK"));
}

TEST_P(IMAPSessionIntegration, WrongPasswordGivesTheSignInSentence)
{
    const TestUser user = servers().createUser();
    IMAPClient client;
    client.connect(servers().host, port());
    // Appending a character to the real password guarantees a wrong one while the address stays
    // valid, so the server refuses the credentials and nothing else.
    const auto error = errorOf([&] { client.login(accountOf(user), MailAuthSession::password(user.password + "x")); });
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, MailClientError::authenticationFailed(MailProvider::custom, MailAuthMethod::appPassword));
    EXPECT_EQ(error->errorDescription(), QStringLiteral("Authentication failed. Check your email address and password."));
}

// Dovecot names the missing mailbox in its refusal; a mailbox called "Login failed" is no sign-in
// failure, so the session's failure is the server's line, not the password sentence.
TEST_P(IMAPSessionIntegration, AMissingMailboxNamedLoginFailedIsNoSignInFailure)
{
    const TestUser user = servers().createUser();
    servers().deliver(user, "Subject: hello\r\n\r\nHello.\r\n");
    IMAPClient client;
    client.connect(servers().host, port());
    client.login(accountOf(user), MailAuthSession::password(user.password));

    // The refusal quotes the mailbox name, so its text contains "Login failed". Sorting errors by
    // that text alone would report a wrong password.
    const auto selectError = errorOf([&] { client.selectMailbox(QStringLiteral("Login failed")); });
    ASSERT_TRUE(selectError);
    EXPECT_EQ(selectError->errorCase(), Case::protocolError) << selectError->sentence().toStdString();
    EXPECT_THAT(selectError->sentence().toStdString(), HasSubstr("Login failed"));

    // A move works on the selected mailbox, so the inbox has to be selected first. That it can be
    // also shows that the refused SELECT left the session usable.
    client.selectMailbox(QStringLiteral("INBOX"));
    const auto moveError = errorOf([&] { client.moveMessage(1, QStringLiteral("Login failed")); });
    ASSERT_TRUE(moveError);
    EXPECT_EQ(moveError->errorCase(), Case::protocolError) << moveError->sentence().toStdString();
    EXPECT_THAT(moveError->sentence().toStdString(), HasSubstr("[TRYCREATE] Mailbox doesn't exist: Login failed"));
    client.tearDownConnection();
}

TEST_P(IMAPSessionIntegration, UntrustedCertificateEndsTheConnection)
{
    MailConnection::Options options;
    // Replaces the trusted certificates with the system's, which do not vouch for the test server.
    // The handshake then has to fail in both modes, at once or after STARTTLS.
    options.trustedCertificates = QSslConfiguration::systemCaCertificates();
    IMAPClient client(options);
    const auto error = errorOf([&] { client.connect(servers().host, port()); });
    ASSERT_TRUE(error);
    // A rejected certificate must not look like a sign-in failure, since no password has been sent
    // at this point.
    EXPECT_EQ(error->errorCase(), Case::protocolError);
    EXPECT_THAT(error->sentence().toStdString(), HasSubstr("certificate"));
    EXPECT_FALSE(client.isConnected());
}

// The row's name becomes the end of the test's name, as in SignsInWithAuthenticatePlain/StartTls.
// GoogleTest requires these names to be unique and to avoid spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(IMAPSession, IMAPSessionIntegration,
                         testing::Values(PortCase{"Imaps", &TestMailServers::imaps, true},
                                         PortCase{"StartTls", &TestMailServers::imap, false}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace imap_session_integration_test
