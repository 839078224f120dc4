// The transport against the real Dovecot and Postfix, with certificate verification on: the test
// main trusts the servers' own certificate as a user's authority would be trusted.
#include "platform/MailConnection.h"

#include "TestMailServers.h"

#include <gmock/gmock.h>

#include <QSslConfiguration>

#include <optional>

namespace mail_connection_integration_test {

using namespace tavix;
using namespace tavix::test;
using testing::HasSubstr;
using TlsMode = MailConnection::TlsMode;

namespace {

// Reads until a complete line beginning with `start` has arrived; returns everything read.
QByteArray readThrough(MailConnection &connection, const QByteArray &start)
{
    // The loop has no time limit of its own: without a matching line it ends only when receive()
    // throws.
    QByteArray reply;
    for (;;) {
        reply += connection.receive();
        // Each pass scans again from the beginning, so a line split over two reads is still found
        // once its CRLF is there. For "* OK hi" and CRLF, end is 7 and the next line starts at 9.
        // An empty start matches the first complete line.
        for (qsizetype at = 0, end; (end = reply.indexOf("\r\n", at)) >= 0; at = end + 2)
            if (reply.mid(at, end - at).startsWith(start))
                return reply;
    }
}

class MailConnectionIntegration : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NO_THROW(TestMailServers::instance()) << "the test mail servers are not running";
    }
    const TestMailServers &servers() { return TestMailServers::instance(); }
};

struct GreetingCase {
    const char *name;
    // A pointer to member rather than a number: the rows are built when the tests are registered,
    // before SetUp has checked the servers, and the test body looks up the port.
    quint16 TestMailServers::*port;
    const char *greeting;
};
// GoogleTest finds this by argument type and prints the row's name instead of its raw bytes.
void PrintTo(const GreetingCase &row, std::ostream *out) { *out << row.name; }

class ImplicitTlsGreeting : public MailConnectionIntegration, public testing::WithParamInterface<GreetingCase> {};

} // namespace

TEST_P(ImplicitTlsGreeting, ArrivesOverVerifiedTls)
{
    MailConnection connection;
    connection.connectToHost(servers().host, servers().*GetParam().port, TlsMode::Implicit);
    EXPECT_TRUE(connection.isEncrypted());
    EXPECT_THAT(readThrough(connection, "").toStdString(), testing::StartsWith(GetParam().greeting));
}

// The last argument turns the row's name into the test's suffix, so the first one ends in "/Imaps"
// instead of "/0".
INSTANTIATE_TEST_SUITE_P(MailConnection, ImplicitTlsGreeting,
                         testing::Values(GreetingCase{"Imaps", &TestMailServers::imaps, "* OK"},
                                         GreetingCase{"Smtps", &TestMailServers::smtps, "220"},
                                         GreetingCase{"Pop3s", &TestMailServers::pop3s, "+OK"}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(MailConnectionIntegration, StartTlsOnThePlainImapPortCarriesTheSession)
{
    MailConnection connection;
    connection.connectToHost(servers().host, servers().imap, TlsMode::StartTls);
    // In StartTls mode the connection stays in the clear until startTls() is called, so the
    // greeting and the STARTTLS command travel as plain text.
    EXPECT_FALSE(connection.isEncrypted());
    EXPECT_THAT(readThrough(connection, "* OK").toStdString(), HasSubstr("STARTTLS"));
    connection.send("a STARTTLS\r\n");
    // The tagged OK has to be read before the handshake, because the server expects TLS bytes
    // right after it.
    EXPECT_THAT(readThrough(connection, "a ").toStdString(), HasSubstr("a OK"));

    connection.startTls(servers().host);
    EXPECT_TRUE(connection.isEncrypted());
    connection.send("b CAPABILITY\r\n");
    const QByteArray reply = readThrough(connection, "b ");
    EXPECT_THAT(reply.toStdString(), HasSubstr("* CAPABILITY"));
    EXPECT_THAT(reply.toStdString(), HasSubstr("b OK"));
    connection.send("c LOGOUT\r\n");
    readThrough(connection, "c ");
}

TEST_F(MailConnectionIntegration, UntrustedCertificateFailsImplicitTlsAndStartTls)
{
    // The system's authorities only: the servers' certificate is not among them.
    const MailConnection::Options options{.limits = {}, .trustedCertificates = QSslConfiguration::systemCaCertificates()};

    MailConnection implicit(options);
    try {
        implicit.connectToHost(servers().host, servers().imaps, TlsMode::Implicit);
        // Reached only when nothing was thrown; without it a certificate wrongly accepted would
        // pass unnoticed.
        ADD_FAILURE() << "the handshake succeeded";
    } catch (const NetworkError &error) {
        EXPECT_EQ(error.kind(), NetworkError::Kind::TlsFailed) << error.description().toStdString();
        EXPECT_FALSE(error.sslErrors().isEmpty());
    }

    MailConnection upgrading(options);
    upgrading.connectToHost(servers().host, servers().imap, TlsMode::StartTls);
    // The plain-text part stays outside the try block. It involves no certificate, so an error
    // here must fail the test and not count as the expected refusal.
    readThrough(upgrading, "* OK");
    upgrading.send("a STARTTLS\r\n");
    readThrough(upgrading, "a ");
    try {
        upgrading.startTls(servers().host);
        ADD_FAILURE() << "the upgrade succeeded";
    } catch (const NetworkError &error) {
        EXPECT_EQ(error.kind(), NetworkError::Kind::TlsFailed) << error.description().toStdString();
        EXPECT_FALSE(error.sslErrors().isEmpty());
    }
    // A failed upgrade must close the connection and not leave the plain-text session usable.
    EXPECT_FALSE(upgrading.isOpen());
}

} // namespace mail_connection_integration_test
