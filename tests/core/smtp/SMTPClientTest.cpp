#include "core/smtp/SMTPClient.h"

#include "core/mime/AddressList.h"
#include "core/mime/QuotedPrintableEncoder.h"
#include "core/model/MailClientError.h"

#include "FakeServer.h"
#include "LoopbackTokenHosts.h"
#include "StalledSession.h"
#include "TestCertificate.h"
#include "TestErrors.h"

#include <gmock/gmock.h>

namespace smtp_client_test {

using namespace tavix;
using namespace tavix::test;
using testing::Contains;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::Not;

namespace {

const QString localhost = QStringLiteral("127.0.0.1");
const QByteArray messageText = "Subject: hi\r\n\r\n..dot\r\n.\r\n";

// The fixed text above, whatever the server takes.
SMTPClient::MessageText fixedMessage(bool)
{
    return {messageText, false};
}

MailAccount account(MailAuthMethod method = MailAuthMethod::appPassword)
{
    MailAccount account;
    account.email = QStringLiteral("Me@Example.com");
    account.displayName = QStringLiteral("Me");
    account.provider = MailProvider::custom;
    account.authMethod = method;
    return account;
}

QString base64(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toBase64());
}

// "me@example.com" and "secret" as AUTH PLAIN's initial response.
const QString plainLine = QStringLiteral("C: AUTH PLAIN ") + base64(QByteArray("\0me@example.com\0secret", 22));

// A greeting, EHLO, STARTTLS and EHLO again inside TLS.
const QString startTlsOpening = QStringLiteral(
    "S: 220 fake ESMTP\n"
    "C: EHLO localhost\n"
    "S: 250-fake\n"
    "S: 250-PIPELINING\n"
    "S: 250 STARTTLS\n"
    "C: STARTTLS\n"
    "S: 220 2.0.0 Ready to start TLS\n"
    "starttls\n"
    "C: EHLO localhost\n"
    "S: 250-fake\n"
    "S: 250 AUTH PLAIN LOGIN\n");

const QString envelopeToDataEnd = QStringLiteral(
    "C: MAIL FROM:<Me@Example.com>\n"
    "S: 250 2.1.0 Ok\n"
    "C: RCPT TO:<a@x.com>\n"
    "S: 250 2.1.5 Ok\n"
    "C: RCPT TO:<b@y.com>\n"
    "S: 250 2.1.5 Ok\n"
    "C: DATA\n"
    "S: 354 End data with <CR><LF>.<CR><LF>\n"
    "C: Subject: hi\n"
    "C: \n"
    "C: ..dot\n"
    "C: .\n"
    "S: 250 2.0.0 Ok: queued as 1234\n");

std::optional<MailClientError> submitError(const FakeServer &server, bool implicitTLS, const QStringList &recipients,
                                           const MailAccount &from = account(),
                                           const MailAuthSession &auth = MailAuthSession::password(QStringLiteral(" secret ")))
{
    try {
        SMTPClient::submit({localhost, server.port(), implicitTLS}, from, auth, recipients, fixedMessage);
    } catch (const MailClientError &error) {
        return error;
    }
    return std::nullopt;
}

qsizetype count(const QList<QByteArray> &lines, const QByteArray &line)
{
    return std::count(lines.cbegin(), lines.cend(), line);
}

class SMTPClientTest : public testing::Test {
protected:
    void SetUp() override { TestCertificate::trust(); }
    const QStringList twoRecipients{QStringLiteral("a@x.com"), QStringLiteral("b@y.com")};
};

} // namespace

// Every reply arrives a byte at a time, so each is split mid-line many times over.
TEST_F(SMTPClientTest, StartTlsDialogueWithRepliesSplitAtEveryByte)
{
    FakeServer server(parseScript(startTlsOpening + plainLine + QStringLiteral("\nS: 235 2.7.0 Authentication successful\n")
                                  + envelopeToDataEnd + QStringLiteral("C: QUIT\nS: 221 2.0.0 Bye\n")),
                      {.chunkSize = 1});
    EXPECT_EQ(submitError(server, false, twoRecipients), std::nullopt);
    ASSERT_TRUE(server.waitUntilPlayed());
    EXPECT_THAT(server.failures(), IsEmpty());
    EXPECT_EQ(count(server.received(), "EHLO localhost"), 2);
}

TEST_F(SMTPClientTest, ImplicitTlsSendsEhloOnceAndNoStartTls)
{
    FakeServer server(parseScript(QStringLiteral("S: 220 fake ESMTP\nC: EHLO localhost\nS: 250 AUTH PLAIN\n")
                                  + plainLine + QStringLiteral("\nS: 235 ok\n") + envelopeToDataEnd
                                  + QStringLiteral("C: QUIT\nS: 221 Bye\n")),
                      {.implicitTls = true});
    EXPECT_EQ(submitError(server, true, twoRecipients), std::nullopt);
    ASSERT_TRUE(server.waitUntilPlayed());
    EXPECT_THAT(server.failures(), IsEmpty());
    EXPECT_EQ(count(server.received(), "EHLO localhost"), 1);
    EXPECT_THAT(server.received(), Not(Contains(QByteArray("STARTTLS"))));
}

namespace {
struct DialogueCase {
    const char *name;
    QString afterOpening;                    // the script once TLS is up and EHLO answered
    std::optional<MailClientError> expected; // none: the send succeeds
    QList<QByteArray> neverSent;
};
void PrintTo(const DialogueCase &row, std::ostream *out) { *out << row.name; }
} // namespace

class SMTPClientDialogue : public SMTPClientTest, public testing::WithParamInterface<DialogueCase> {};

TEST_P(SMTPClientDialogue, EndsAsTheServerAnswers)
{
    const DialogueCase &row = GetParam();
    FakeServer server(parseScript(startTlsOpening + row.afterOpening));
    EXPECT_EQ(submitError(server, false, twoRecipients), row.expected);
    ASSERT_TRUE(server.waitUntilPlayed());
    EXPECT_THAT(server.failures(), IsEmpty());
    for (const QByteArray &line : row.neverSent)
        EXPECT_THAT(server.received(), Not(Contains(line)));
}

const QString signedIn = plainLine + QStringLiteral("\nS: 235 ok\n");
const MailClientError signInFailed = MailClientError::authenticationFailed(MailProvider::custom, MailAuthMethod::appPassword);

INSTANTIATE_TEST_SUITE_P(
    SMTPClient, SMTPClientDialogue,
    testing::Values(
        // Accepted is sent: a connection lost before or during QUIT changes nothing.
        DialogueCase{"DropAfterTheMessageWasAccepted", signedIn + envelopeToDataEnd + QStringLiteral("close\n"),
                     std::nullopt, {}},
        DialogueCase{"DropInsteadOfAnsweringQuit",
                     signedIn + envelopeToDataEnd + QStringLiteral("C: QUIT\nclose\n"), std::nullopt, {}},
        DialogueCase{"RefusedRecipientStopsBeforeData",
                     signedIn
                         + QStringLiteral("C: MAIL FROM:<Me@Example.com>\nS: 250 Ok\nC: RCPT TO:<a@x.com>\n"
                                          "S: 550-5.1.1 <a@x.com>: Recipient address rejected:\n"
                                          "S: 550 5.1.1   User unknown\n"),
                     MailClientError::protocolError(
                         QStringLiteral("5.1.1 <a@x.com>: Recipient address rejected: 5.1.1 User unknown")),
                     {"DATA", "RCPT TO:<b@y.com>"}},
        DialogueCase{"MessageRefused",
                     signedIn
                         + QStringLiteral("C: MAIL FROM:<Me@Example.com>\nS: 250 Ok\nC: RCPT TO:<a@x.com>\nS: 250 Ok\n"
                                          "C: RCPT TO:<b@y.com>\nS: 250 Ok\nC: DATA\nS: 354 go\nC: Subject: hi\nC: \n"
                                          "C: ..dot\nC: .\nS: 554 5.6.0 Message rejected\n"),
                     MailClientError::protocolError(QStringLiteral("5.6.0 Message rejected")), {"QUIT"}},
        // A challenge where success was due is answered with an empty line, never with MAIL FROM.
        DialogueCase{"ChallengeToThePassword",
                     plainLine
                         + QStringLiteral("\nS: 535 5.7.8 no\nC: AUTH LOGIN\nS: 334 VXNlcm5hbWU6\n"
                                          "C: bWVAZXhhbXBsZS5jb20=\nS: 334 UGFzc3dvcmQ6\nC: c2VjcmV0\n"
                                          "S: 334 UGFzc3dvcmQ6\nC: \nS: 535 5.7.8 Authentication failed\n"),
                     signInFailed,
                     {"MAIL FROM:<Me@Example.com>"}},
        DialogueCase{"PlainRefusedThenLogin",
                     plainLine
                         + QStringLiteral("\nS: 535 5.7.8 no\nC: AUTH LOGIN\nS: 334 VXNlcm5hbWU6\n"
                                          "C: bWVAZXhhbXBsZS5jb20=\nS: 334 UGFzc3dvcmQ6\nC: c2VjcmV0\nS: 235 ok\n")
                         + envelopeToDataEnd + QStringLiteral("C: QUIT\nS: 221 Bye\n"),
                     std::nullopt, {}},
        DialogueCase{"PlainChallengedIsEndedBeforeLogin",
                     plainLine
                         + QStringLiteral("\nS: 334 \nC: \nS: 501 5.5.2 cancelled\nC: AUTH LOGIN\n"
                                          "S: 504 5.5.4 Unrecognized authentication type\n"),
                     signInFailed, {"MAIL FROM:<Me@Example.com>"}},
        DialogueCase{"PasswordRefusedByLogin",
                     plainLine
                         + QStringLiteral("\nS: 535 no\nC: AUTH LOGIN\nS: 334 VXNlcm5hbWU6\nC: bWVAZXhhbXBsZS5jb20=\n"
                                          "S: 334 UGFzc3dvcmQ6\nC: c2VjcmV0\nS: 535 5.7.8 Error: authentication failed\n"),
                     MailClientError::protocolError(QStringLiteral("5.7.8 Error: authentication failed")),
                     {"MAIL FROM:<Me@Example.com>"}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(SMTPClientTest, XOAuth2ChallengeIsAnsweredEmptyAndReportedAsSignInFailure)
{
    const LoopbackTokenHosts tokenHosts;
    MailAccount outlook = account(MailAuthMethod::oauth);
    outlook.provider = MailProvider::outlook;
    const QByteArray initial = "user=me@example.com\x01" "auth=Bearer tok\x01\x01";
    FakeServer server(parseScript(startTlsOpening + QStringLiteral("C: AUTH XOAUTH2 ") + base64(initial)
                                  + QStringLiteral("\nS: 334 eyJzdGF0dXMiOiI0MDEifQ==\nC: \nS: 535 5.7.8 failed\n")));
    const auto error = submitError(server, false, twoRecipients, outlook, MailAuthSession::oauth(QStringLiteral("tok")));
    EXPECT_EQ(error, MailClientError::authenticationFailed(MailProvider::outlook, MailAuthMethod::oauth));
    ASSERT_TRUE(server.waitUntilPlayed());
    EXPECT_THAT(server.failures(), IsEmpty());
    EXPECT_THAT(server.received(), Not(Contains(QByteArray("MAIL FROM:<Me@Example.com>"))));
}

// A token goes only to its provider's own servers: an OAuth account of another provider, or one
// pointed at another host, never sends it.
TEST_F(SMTPClientTest, XOAuth2TokenIsNeverSentToAnotherHost)
{
    for (const MailProvider provider : {MailProvider::custom, MailProvider::gmail}) {
        MailAccount signedIn = account(MailAuthMethod::oauth);
        signedIn.provider = provider;
        FakeServer server(parseScript(startTlsOpening));
        const auto error = submitError(server, false, twoRecipients, signedIn, MailAuthSession::oauth(QStringLiteral("tok")));
        EXPECT_EQ(error, MailClientError::protocolError(QStringLiteral(
                             "This account's sign-in can only be sent to its provider's own mail servers, not to "
                             "127.0.0.1. Check the account's server settings.")));
        ASSERT_TRUE(server.waitUntilPlayed());
        for (const auto &line : server.received())
            EXPECT_FALSE(line.startsWith("AUTH")) << line.toStdString();
    }
}

TEST_F(SMTPClientTest, RefusedStartTlsSendsNoCredentials)
{
    FakeServer server(parseScript(QStringLiteral("S: 220 fake\nC: EHLO localhost\nS: 250 fake\nC: STARTTLS\n"
                                                 "S: 454 4.7.0 TLS not available due to local problem\n")));
    EXPECT_EQ(submitError(server, false, twoRecipients),
              MailClientError::protocolError(QStringLiteral("4.7.0 TLS not available due to local problem")));
    ASSERT_TRUE(server.waitUntilPlayed());
    EXPECT_EQ(server.received().size(), 2);
}

TEST_F(SMTPClientTest, PlainBytesAfterTheStartTlsGoAheadEndTheSend)
{
    Script script = parseScript(QStringLiteral("S: 220 fake\nC: EHLO localhost\nS: 250 fake\nC: STARTTLS\n"));
    script.append({ScriptStep::Kind::Send, "220 go ahead\r\n250 AUTH PLAIN\r\n"});
    FakeServer server(script);
    EXPECT_EQ(submitError(server, false, twoRecipients), MailClientError::connectionFailed());
    ASSERT_TRUE(server.waitUntilPlayed());
    EXPECT_EQ(server.received().size(), 2);
}

TEST_F(SMTPClientTest, NoRecipientFailsAfterSignIn)
{
    FakeServer server(parseScript(startTlsOpening + signedIn));
    EXPECT_EQ(submitError(server, false, {}),
              MailClientError::protocolError(QStringLiteral("No valid recipient email address was found.")));
    ASSERT_TRUE(server.waitUntilPlayed());
    EXPECT_THAT(server.failures(), IsEmpty());
}

// The session's guard and the check made before connecting are one rule: whatever one refuses,
// the other does.
TEST(SMTPClientAddress, TheSessionRefusesExactlyWhatTheAddressCheckRefuses)
{
    for (const QString &address :
         {QStringLiteral(" a@x.com "), QStringLiteral("\"a b\"@x.com"), QStringLiteral("a@x.com>\r\nRCPT TO:<b@y.com"),
          QStringLiteral("\"a>b\"@example.com"), QStringLiteral("\"a<b\"@example.com"), QStringLiteral("bob"),
          QStringLiteral("a@x"), QStringLiteral("user@пример.рф"), QStringLiteral("a@[127.0.0.1]"), QString()}) {
        const auto checked = AddressList::validAddress(address);
        const auto guarded = errorOf([&] { SMTPClient::sanitizeAddress(address); });
        EXPECT_EQ(!guarded, checked.has_value()) << address.toStdString();
        if (checked) {
            EXPECT_EQ(SMTPClient::sanitizeAddress(address), *checked);
        } else {
            EXPECT_EQ(guarded, MailClientError::protocolError(QStringLiteral("Invalid email address.")));
        }
    }
}

namespace {
struct RefusedBeforeConnectingCase {
    const char *name;
    QString sender;
    QString to;
    QString sentence;
};
void PrintTo(const RefusedBeforeConnectingCase &row, std::ostream *out) { *out << row.name; }
} // namespace

class SMTPClientRefusedBeforeConnecting : public SMTPClientTest,
                                          public testing::WithParamInterface<RefusedBeforeConnectingCase> {};

TEST_P(SMTPClientRefusedBeforeConnecting, NamesTheAddressAndNeverConnects)
{
    FakeServer server(Script{});
    MailAccount from = account();
    from.email = GetParam().sender;
    from.smtpHost = localhost;
    from.smtpPort = server.port();
    const auto error =
        errorOf([&] { SMTPClient::send(from, MailAuthSession::password(QStringLiteral("pw")), {.to = GetParam().to}); });
    EXPECT_EQ(error, MailClientError::protocolError(GetParam().sentence));
    EXPECT_EQ(server.connectionsAccepted(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    SMTPClient, SMTPClientRefusedBeforeConnecting,
    testing::Values(
        RefusedBeforeConnectingCase{"BracketInAQuotedRecipient", QStringLiteral("me@example.com"),
                                    QStringLiteral("b@y.com, \"a>b\"@example.com"),
                                    QStringLiteral("\u201c\"a>b\"@example.com\u201d in the To field is not an email address.")},
        RefusedBeforeConnectingCase{"BracketInTheAccountsAddress", QStringLiteral("\"me>\"@example.com"),
                                    QStringLiteral("b@y.com"),
                                    QStringLiteral("\u201c\"me>\"@example.com\u201d in the From field is not an email address.")},
        RefusedBeforeConnectingCase{"AccountAddressWithoutADomain", QStringLiteral("me"), QStringLiteral("b@y.com"),
                                    QStringLiteral("\u201cme\u201d in the From field is not an email address.")}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(SMTPClientTest, SendChecksTheAttachmentBudgetBeforeConnecting)
{
    FakeServer server(Script{});
    MailAccount from = account();
    from.smtpHost = localhost;
    from.smtpPort = server.port();
    OutgoingMail mail{.to = QStringLiteral("a@x.com")};
    mail.attachments = {{QUuid::createUuid(), QStringLiteral("big"), QStringLiteral("application/zip"),
                         QByteArray(26'214'401, 'z')}};
    try {
        SMTPClient::send(from, MailAuthSession::password(QStringLiteral("pw")), mail);
        ADD_FAILURE() << "an oversized message was sent";
    } catch (const MailClientError &error) {
        EXPECT_EQ(error.errorCase(), MailClientError::Case::protocolError);
        EXPECT_THAT(error.errorDescription().toStdString(), testing::StartsWith("Attachments exceed "));
    }
    EXPECT_EQ(server.connectionsAccepted(), 0);
}

namespace {
struct EightBitCase {
    const char *name;
    QString extensionsBeforeTLS; // EHLO lines between the greeting line and the last
    QString extensionsInTLS;
    QString body;
    QString mailFrom;
    QString transferEncoding;
    QStringList bodyLines;
};
void PrintTo(const EightBitCase &row, std::ostream *out) { *out << row.name; }

const QString longLine = QString(1100, u'a');
} // namespace

class SMTPClientEightBit : public SMTPClientTest, public testing::WithParamInterface<EightBitCase> {};

// Text goes 8bit only to a server that takes it, and MAIL FROM says so; anywhere else it goes
// quoted-printable and MAIL FROM carries no BODY parameter.
TEST_P(SMTPClientEightBit, DeclaresEightBitOnlyWhereTheServerTakesIt)
{
    const EightBitCase &row = GetParam();
    QString script = QStringLiteral("S: 220 fake ESMTP\nC: EHLO localhost\nS: 250-fake\n") + row.extensionsBeforeTLS
        + QStringLiteral("S: 250 STARTTLS\nC: STARTTLS\nS: 220 go ahead\nstarttls\nC: EHLO localhost\nS: 250-fake\n")
        + row.extensionsInTLS + QStringLiteral("S: 250 AUTH PLAIN\n") + plainLine
        + QStringLiteral("\nS: 235 ok\nC: ") + row.mailFrom
        + QStringLiteral("\nS: 250 ok\nC: RCPT TO:<a@x.com>\nS: 250 ok\nC: DATA\nS: 354 go\n"
                         "C: From: Me <Me@Example.com>\nC: To: a@x.com\nC: Subject: =?UTF-8?B?R3LDvMOfZQ==?=\n"
                         "C~ Date: .*\nC~ Message-ID: <.*>\nC: MIME-Version: 1.0\n"
                         "C: Content-Type: text/plain; charset=utf-8\nC: Content-Transfer-Encoding: ")
        + row.transferEncoding + QStringLiteral("\nC: \n");
    for (const QString &line : row.bodyLines)
        script += QStringLiteral("C: ") + line + u'\n';
    script += QStringLiteral("C: .\nS: 250 queued\nC: QUIT\nS: 221 bye\n");
    FakeServer server(parseScript(script));

    MailAccount from = account();
    from.smtpHost = localhost;
    from.smtpPort = server.port();
    EXPECT_NO_THROW(SMTPClient::send(from, MailAuthSession::password(QStringLiteral(" secret ")),
                                     {.to = QStringLiteral("a@x.com"), .subject = QStringLiteral("Grüße"), .body = row.body}));
    ASSERT_TRUE(server.waitUntilPlayed());
    EXPECT_THAT(server.failures(), IsEmpty());
}

namespace {
QStringList quotedPrintableLines(const QString &text)
{
    return QString::fromLatin1(QuotedPrintableEncoder::encodeText(text.toUtf8())).split(QStringLiteral("\r\n"));
}
} // namespace

INSTANTIATE_TEST_SUITE_P(
    SMTPClient, SMTPClientEightBit,
    testing::Values(
        EightBitCase{"Advertised", QString(), QStringLiteral("S: 250-8BITMIME\n"), QStringLiteral("Grüße\n"),
                     QStringLiteral("MAIL FROM:<Me@Example.com> BODY=8BITMIME"), QStringLiteral("8bit"),
                     {QStringLiteral("Grüße"), QString()}},
        EightBitCase{"AdvertisedInLowerCase", QString(), QStringLiteral("S: 250-8bitmime\n"),
                     QStringLiteral("Grüße"), QStringLiteral("MAIL FROM:<Me@Example.com> BODY=8BITMIME"),
                     QStringLiteral("8bit"), {QStringLiteral("Grüße")}},
        EightBitCase{"NotAdvertised", QString(), QStringLiteral("S: 250-SIZE 10240000\n"), QStringLiteral("Grüße\n"),
                     QStringLiteral("MAIL FROM:<Me@Example.com>"), QStringLiteral("quoted-printable"),
                     {QStringLiteral("Gr=C3=BC=C3=9Fe"), QString()}},
        // What a server lists before TLS may have been forged in clear (RFC 3207 4.2).
        EightBitCase{"AdvertisedOnlyBeforeTLS", QStringLiteral("S: 250-8BITMIME\n"), QString(), QStringLiteral("Grüße"),
                     QStringLiteral("MAIL FROM:<Me@Example.com>"), QStringLiteral("quoted-printable"),
                     {QStringLiteral("Gr=C3=BC=C3=9Fe")}},
        // A line too long for SMTP makes the only text part quoted-printable: nothing 8bit to declare.
        EightBitCase{"NoEightBitPartLeft", QString(), QStringLiteral("S: 250-8BITMIME\n"), longLine,
                     QStringLiteral("MAIL FROM:<Me@Example.com>"), QStringLiteral("quoted-printable"),
                     quotedPrintableLines(longLine)}),
    [](const auto &info) { return std::string(info.param.name); });

namespace {
struct SMTPSilenceCase {
    const char *name;
    QString script;      // before the server falls silent
    QByteArray lastLine; // the client's last line before the silence; empty: the greeting is due
    int limitSeconds;
};
void PrintTo(const SMTPSilenceCase &row, std::ostream *out) { *out << row.name; }
} // namespace

class SMTPClientSilence : public StalledSession, public testing::WithParamInterface<SMTPSilenceCase> {};

TEST_P(SMTPClientSilence, WaitsTheStepsLimit)
{
    TestCertificate::trust();
    const SMTPSilenceCase &row = GetParam();
    FakeServer server(parseScript(row.script + QStringLiteral("silence\n")));
    const auto error = runStalled(
        [&] {
            SMTPClient::submit({localhost, server.port(), false}, account(),
                               MailAuthSession::password(QStringLiteral("secret")), {QStringLiteral("a@x.com")},
                               fixedMessage);
        },
        std::chrono::seconds(row.limitSeconds),
        [&] {
            const QList<QByteArray> heard = server.received();
            return row.lastLine.isEmpty() ? server.connectionsAccepted() == 1
                                          : !heard.isEmpty() && heard.last() == row.lastLine;
        });
    EXPECT_EQ(error, MailClientError::networkUnavailable(QStringLiteral("SMTP server timed out while sending.")));
}

// Every reply may take 45 seconds, the verdict on the message 120.
INSTANTIATE_TEST_SUITE_P(
    SMTPClient, SMTPClientSilence,
    testing::Values(SMTPSilenceCase{"Greeting", QString(), QByteArray(), 45},
                    SMTPSilenceCase{"RecipientReply",
                                startTlsOpening + signedIn + QStringLiteral("C: MAIL FROM:<Me@Example.com>\nS: 250 Ok\n"),
                                "RCPT TO:<a@x.com>", 45},
                    SMTPSilenceCase{"VerdictOnTheMessage",
                                startTlsOpening + signedIn
                                    + QStringLiteral("C: MAIL FROM:<Me@Example.com>\nS: 250 Ok\nC: RCPT TO:<a@x.com>\n"
                                                     "S: 250 Ok\nC: DATA\nS: 354 go\n"),
                                ".", 120}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace smtp_client_test
