/*
 * Checks the IMAP connection from the first greeting to the last reply: the STARTTLS upgrade,
 * tags, reply framing, size and time limits, sign-in, the judging of tagged status lines and the
 * upload of literals. Most tests hand a script to a fake loopback server, connect an IMAPClient or
 * a bare IMAPSession to its port, and compare the resulting error or reply, often together with
 * the lines the server received. The upgrade takes tag A001, so scripted commands begin at A002.
 * Variations of one behaviour are rows of a parameter table, whose name field becomes the test's
 * name.
 */
#include "core/imap/IMAPClient.h"

#include "core/model/MailClientError.h"
#include "FakeServer.h"
#include "LoopbackTokenHosts.h"
#include "TestCertificate.h"
#include "TestErrors.h"

#include <gmock/gmock.h>

#include <functional>
#include <future>

namespace imap_client_test {

using namespace std::chrono_literals;
using namespace tavix;
using namespace tavix::test;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using Case = MailClientError::Case;

namespace {

const QString localhost = QStringLiteral("127.0.0.1");
// Every scripted session runs on a port other than 993, so it begins with the upgrade.
const QString upgrade = QStringLiteral("S: * OK IMAP ready\nC: A001 STARTTLS\nS: A001 OK Begin TLS now\nstarttls\n");

// The literal holds two lines that look like the end of the reply to A002. Its count covers both
// with their line ends: 14 bytes for the OK line and 19 for the NO line make 33. A reader that
// looks for the tag without skipping those 33 bytes would stop too early.
const QByteArray fetchWithDecoy = "* 1 FETCH (UID 7 BODY[] {33}\r\n"
                                  "A002 OK fake\r\nA002 NO also fake\r\n"
                                  " FLAGS (\\Seen))\r\n"
                                  "A002 OK FETCH completed\r\n";

MailAccount account(MailProvider provider, MailAuthMethod method = MailAuthMethod::appPassword)
{
    return MailAccount::make({.id = QUuid::createUuid(),
                              .email = QStringLiteral(" Ada@Example.com "),
                              .provider = provider,
                              .authMethod = method});
}

class IMAPClientTest : public testing::Test {
protected:
    // The test certificate has to be trusted before a client starts its handshake, so a derived
    // fixture that overrides SetUp must still call this one.
    void SetUp() override { TestCertificate::trust(); }

    // A server that upgrades the connection and then plays `afterTls`.
    static std::unique_ptr<FakeServer> serve(const QString &afterTls, FakeServer::Options options = {})
    {
        return std::make_unique<FakeServer>(parseScript(upgrade + afterTls), options);
    }
};

} // namespace

TEST_F(IMAPClientTest, ConnectsToTheTrimmedHostAndUpgradesBeforeAnyCommand)
{
    auto server = serve(QStringLiteral("C: A002 NOOP\nS: A002 OK NOOP completed\n"));
    IMAPClient client;
    // The spaces and the line break around the address must be stripped, or the connection could
    // not be made to the loopback host.
    client.connect(QStringLiteral("  127.0.0.1\n"), server->port());
    EXPECT_FALSE(client.implicitTLS());
    EXPECT_TRUE(client.isConnected());
    EXPECT_EQ(client.command(QStringLiteral("NOOP")), QStringLiteral("A002 OK NOOP completed\r\n"));
    client.tearDownConnection();
    // The second call checks that tearing down a closed connection does no harm.
    client.tearDownConnection();
    EXPECT_FALSE(client.isConnected());
    ASSERT_TRUE(server->waitUntilPlayed());
    EXPECT_THAT(server->failures(), IsEmpty());
}

TEST_F(IMAPClientTest, TagsRunFromA001WithAtLeastThreeDigits)
{
    IMAPSession session;
    QStringList tags;
    // Index i holds tag number i + 1, so tags[998] is A999 and tags[999] is A1000: the number is
    // padded to three digits but neither cut off nor wrapped when it needs a fourth. No connection
    // is needed to hand out tags.
    for (int i = 0; i < 1001; ++i)
        tags.append(session.nextTag());
    EXPECT_EQ(tags[0], QStringLiteral("A001"));
    EXPECT_EQ(tags[8], QStringLiteral("A009"));
    EXPECT_EQ(tags[998], QStringLiteral("A999"));
    EXPECT_EQ(tags[999], QStringLiteral("A1000"));
    EXPECT_EQ(session.tagCounter(), 1001);
}

TEST_F(IMAPClientTest, NoHostFailsBeforeAnyNetworkActivity)
{
    IMAPClient client;
    // The host is not empty but is nothing except whitespace, so the check has to come after
    // trimming. The exact sentence tells this refusal apart from a failed connection attempt.
    const auto error = errorOf([&] { client.connect(QStringLiteral(" \t\n"), 993); });
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, MailClientError::networkUnavailable(QStringLiteral("No IMAP server is configured for this account.")));
}

// The parameter is the server's chunk size: 0 sends the reply in one write, 1 sends it byte by
// byte, so that tags, line ends and the literal's count are all split between reads.
class WholeReply : public IMAPClientTest, public testing::WithParamInterface<qsizetype> {};

TEST_P(WholeReply, IsReadToItsRealTaggedLineHoweverItIsSplit)
{
    Script script = parseScript(upgrade + QStringLiteral("C: A002 UID FETCH 7 BODY.PEEK[]\n"));
    // The reply is added as a raw step so that its bytes, including the line ends inside the
    // literal, go out exactly as counted.
    script.append({ScriptStep::Kind::Send, fetchWithDecoy});
    FakeServer server(script, {.chunkSize = GetParam()});
    IMAPClient client;
    client.connect(localhost, server.port());
    // The result must equal the whole reply, from the untagged FETCH line through the literal to
    // the real tagged line.
    EXPECT_EQ(client.commandBinary(QStringLiteral("UID FETCH 7 BODY.PEEK[]")), fetchWithDecoy);
    EXPECT_THAT(server.failures(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(IMAPClient, WholeReply, testing::Values(0, 1),
                         [](const auto &info) { return info.param ? "EveryByteApart" : "OneWrite"; });

struct StatusCase {
    const char *name;
    const char *statusLine;
    std::optional<QString> failure; // the protocolError sentence, or success
};
// GoogleTest finds this overload by argument type and prints the row's name in its messages
// instead of a dump of the struct's bytes.
void PrintTo(const StatusCase &row, std::ostream *out) { *out << row.name; }

class LowerCaseStatus : public IMAPClientTest, public testing::WithParamInterface<StatusCase> {};

// RFC 3501 makes status words case-insensitive, so a lower-case reply is a reply, not silence.
TEST_P(LowerCaseStatus, EndsTheReplyAndIsJudged)
{
    // The status line is put in from the row and needs its own line break, since a script is
    // parsed line by line. The untagged EXISTS line before it must not end the reply.
    auto server = serve(QStringLiteral("C: A002 SELECT \"Archive\"\nS: * 3 EXISTS\nS: ") + QLatin1String(GetParam().statusLine)
                        + u'\n');
    IMAPClient client;
    client.connect(localhost, server->port());
    // The command is built from parts here, and string() supplies the quotes around Archive that
    // the script expects.
    const auto error = errorOf([&] { client.command(IMAPWire::Command(u"SELECT").string(u"Archive")); });
    if (GetParam().failure) {
        ASSERT_TRUE(error);
        EXPECT_EQ(*error, MailClientError::protocolError(*GetParam().failure));
    } else {
        EXPECT_FALSE(error) << error->errorDescription().toStdString();
    }
}

// GoogleTest builds test names from the generator's result, so each row needs a distinct name made
// of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(IMAPClient, LowerCaseStatus,
                         testing::Values(StatusCase{"Ok", "A002 ok [READ-WRITE] select done", std::nullopt},
                                         StatusCase{"No", "A002 no [NONEXISTENT] Unknown Mailbox",
                                                    QStringLiteral("A002 no [NONEXISTENT] Unknown Mailbox")},
                                         StatusCase{"Bad", "A002 BAD Error in IMAP command",
                                                    QStringLiteral("A002 BAD Error in IMAP command")}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(IMAPClientTest, ByeGreetingIsTakenAndTheNextExchangeFails)
{
    // There is no STARTTLS line in the script because the server closes right after its greeting.
    // The BYE text is not reported as a protocol error: the failure is the lost connection.
    FakeServer server(parseScript(QStringLiteral("S: * BYE Server shutting down\nclose\n")));
    IMAPClient client;
    const auto error = errorOf([&] { client.connect(localhost, server.port()); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->errorCase(), Case::connectionFailed) << error->errorDescription().toStdString();
    EXPECT_FALSE(client.isConnected());
}

TEST_F(IMAPClientTest, ReplyOverTheCeilingIsGivenUp)
{
    Script script = parseScript(upgrade + QStringLiteral("C: A002 UID FETCH 7 BODY.PEEK[]\n"));
    // The literal announces 13,000,000 bytes but only 12,900,000 'x' bytes follow, so the reply
    // can never be complete. The silence after it keeps the server from ending the matter by
    // closing, which leaves the size limit as the reason to give up.
    script.append({ScriptStep::Kind::Send, "* 1 FETCH (UID 7 BODY[] {13000000}\r\n" + QByteArray(12'900'000, 'x')});
    script.append({ScriptStep::Kind::Silence, {}});
    FakeServer server(script);
    IMAPClient client;
    client.connect(localhost, server.port());
    const auto error = errorOf([&] { client.commandBinary(QStringLiteral("UID FETCH 7 BODY.PEEK[]")); });
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, MailClientError::protocolError(QStringLiteral("Message exceeds fetch size limit.")));
}

// The script is a complete conversation, greeting included, because these rows go wrong during the
// upgrade that serve() would otherwise play successfully.
struct UpgradeCase {
    const char *name;
    Script script;
    const char *sentenceStart;
};
void PrintTo(const UpgradeCase &row, std::ostream *out) { *out << row.name; }

class FailedUpgrade : public IMAPClientTest, public testing::WithParamInterface<UpgradeCase> {};

TEST_P(FailedUpgrade, EndsTheSessionBeforeAnyCredentialCanTravel)
{
    FakeServer server(GetParam().script);
    IMAPClient client;
    const auto error = errorOf([&] { client.connect(localhost, server.port()); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->errorCase(), Case::protocolError);
    // The text may stand anywhere in the sentence, despite the field's name, so a row can give
    // just the part that identifies its failure.
    EXPECT_THAT(error->sentence().toStdString(), HasSubstr(GetParam().sentenceStart));
    EXPECT_FALSE(client.isConnected());
    // A sign-in attempt after the failed upgrade must find no connection to use. The received
    // lines below then prove that nothing but STARTTLS left the client, so the password was never
    // sent in clear text.
    const auto later = errorOf([&] { client.login(account(MailProvider::custom), MailAuthSession::password("secret")); });
    ASSERT_TRUE(later);
    EXPECT_EQ(later->errorCase(), Case::connectionFailed);
    EXPECT_THAT(server.received(), ElementsAre("A001 STARTTLS"));
}

// In the first row the server answers BAD, and its line must be quoted in the error. In the second
// the go-ahead and one more line leave in a single write: those extra bytes came before
// encryption, so accepting them later would treat plain text as if it had arrived over TLS. The
// session must end instead.
INSTANTIATE_TEST_SUITE_P(
    IMAPClient, FailedUpgrade,
    testing::Values(
        UpgradeCase{"NotOffered",
                    parseScript(QStringLiteral("S: * OK [CAPABILITY IMAP4rev1] ready\nC: A001 STARTTLS\n"
                                               "S: A001 BAD Unknown command\nsilence\n")),
                    "The mail server refused STARTTLS, so no secure connection could be made. Server said: "
                    "A001 BAD Unknown command"},
        UpgradeCase{"BytesAfterTheGoAhead",
                    Script{{ScriptStep::Kind::Send, "* OK ready\r\n"},
                           {ScriptStep::Kind::Expect, "A001 STARTTLS"},
                           {ScriptStep::Kind::Send, "A001 OK Begin TLS\r\n* OK [CAPABILITY IMAP4rev1 LOGIN] x\r\n"},
                           {ScriptStep::Kind::Silence, {}}},
                    "unexpected bytes before the TLS handshake"}),
    [](const auto &info) { return std::string(info.param.name); });

struct SilenceCase {
    const char *name;
    QString script;
    // False means that the server goes silent before its greeting, so connect() itself has to time
    // out; true means that the upgrade succeeds and the wait is for the reply to NOOP.
    bool commandAfterConnect;
};
void PrintTo(const SilenceCase &row, std::ostream *out) { *out << row.name; }

// Replaces the shared clock with one the test moves by hand, so that a twenty-second limit can be
// reached without waiting twenty real seconds.
class SilentServer : public IMAPClientTest, public testing::WithParamInterface<SilenceCase> {
protected:
    void SetUp() override
    {
        IMAPClientTest::SetUp();
        Clock::setShared(&clock);
    }
    // The shared pointer must be cleared before the fixture is destroyed, because the clock it
    // points to is a member and dies with it.
    void TearDown() override { Clock::setShared(nullptr); }
    TestClock clock;
};

TEST_P(SilentServer, TimesOutAfterTwentySecondsOfTheClockAndDropsTheConnection)
{
    const SilenceCase &row = GetParam();
    FakeServer server(parseScript(row.script));
    IMAPClient client;
    // The client blocks while it waits, so it runs on a second thread and leaves this one free to
    // move the clock. Its error comes back through the future.
    auto outcome = std::async(std::launch::async, [&] {
        return errorOf([&] {
            client.connect(localhost, server.port());
            if (row.commandAfterConnect)
                client.command(QStringLiteral("NOOP"));
        });
    });
    // Time moves only once the client waits on the silent server.
    const QByteArray lastLine = row.commandAfterConnect ? "A002 NOOP" : "";
    // This limit uses real time, not the test clock, so a client that never times out fails the
    // test after ten seconds instead of hanging it.
    const auto realDeadline = std::chrono::steady_clock::now() + 10s;
    while (outcome.wait_for(20ms) != std::future_status::ready && std::chrono::steady_clock::now() < realDeadline) {
        // The sign that the client has got far enough differs by row: an accepted connection when
        // the greeting is missing, or the received NOOP when the reply is. Moving the clock
        // earlier could make the connect or the upgrade time out instead.
        const bool waiting = row.commandAfterConnect ? server.received().contains(lastLine)
                                                     : server.connectionsAccepted() == 1;
        // One step of 21 seconds already passes the limit. It is repeated on each round because
        // the client may begin its wait just after a step, and would then count its twenty seconds
        // from the later time.
        if (waiting)
            clock.advance(21s);
    }
    // A future from std::async blocks in its destructor until the task ends, so the client is told
    // to abandon its work before FAIL returns from the test.
    if (outcome.wait_for(0s) != std::future_status::ready) {
        client.abandon();
        FAIL() << "the read did not time out";
    }
    const auto error = outcome.get();
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, MailClientError::networkUnavailable(QStringLiteral("Mail server timed out while syncing. Try again.")));
    EXPECT_FALSE(client.isConnected());
}

// In the last row neither tagged line belongs to A002: "a002" differs in case, and "A0020" only
// begins with the same characters. Both must be passed over, so the command ends in the same
// timeout as if the server had said nothing.
INSTANTIATE_TEST_SUITE_P(IMAPClient, SilentServer,
                         testing::Values(SilenceCase{"Greeting", QStringLiteral("silence\n"), false},
                                         SilenceCase{"CommandReply", upgrade + QStringLiteral("silence\n"), true},
                                         // Only the exact tag's line ends a reply.
                                         SilenceCase{"OtherTagOnly",
                                                     upgrade + QStringLiteral("C: A002 NOOP\nS: a002 OK done\n"
                                                                              "S: A0020 OK done\nsilence\n"),
                                                     true}),
                         [](const auto &info) { return std::string(info.param.name); });

struct SignInCase {
    const char *name;
    MailProvider provider;
    MailAuthMethod method;
    // The test dereferences this without a check, so each row has to set it.
    std::optional<MailAuthSession> auth;
    QString script; // after the upgrade
    std::optional<MailClientError> expected; // none: signed in
    // When false, the test leaves out the LoopbackTokenHosts object, and a token meant for the
    // provider must then be refused for 127.0.0.1.
    bool tokensMayGoToLoopback = true;
};
void PrintTo(const SignInCase &row, std::ostream *out) { *out << row.name; }

class SignIn : public IMAPClientTest, public testing::WithParamInterface<SignInCase> {};

TEST_P(SignIn, FollowsTheServersAnswers)
{
    const SignInCase &row = GetParam();
    // Held in an optional so that the object lives until the end of the test when a row wants it,
    // and is not created at all otherwise.
    std::optional<LoopbackTokenHosts> tokenHosts;
    if (row.tokensMayGoToLoopback)
        tokenHosts.emplace();
    // The closing silence keeps the connection open after the last scripted line, so an extra
    // command from the client would still be received and counted.
    auto server = serve(row.script + QStringLiteral("silence\n"));
    IMAPClient client;
    client.connect(localhost, server->port());
    const auto error = errorOf([&] { client.login(account(row.provider, row.method), *row.auth); });
    if (row.expected) {
        ASSERT_TRUE(error);
        EXPECT_EQ(*error, *row.expected) << error->errorDescription().toStdString();
    } else {
        EXPECT_FALSE(error) << error->errorDescription().toStdString();
    }
    // Exactly the scripted lines: nothing after a refusal, such as PLAIN after a failed LOGIN.
    const qsizetype scripted = row.script.count(QStringLiteral("C: ")) + row.script.count(QStringLiteral("C~ "));
    // The added one is STARTTLS, which serve() puts before the row's script. The fallback row has
    // two client lines and so expects 3; a row with an empty script expects just 1. An empty
    // client line, as in the XOAUTH2 error exchange, counts too.
    EXPECT_EQ(server->received().size(), scripted + 1) << server->received().join('|').toStdString();
    EXPECT_THAT(server->failures(), IsEmpty());
}

// Used in two places: as an argument on the AUTHENTICATE line, and alone on a line when the server
// answers that command with a bare + and asks for it again.
const QString plainPayload = QStringLiteral("AGFkYUBleGFtcGxlLmNvbQBzZWNyZXQ=");
// The refusal's code concerns the LOGIN command and not the password, so the client goes on to
// AUTHENTICATE PLAIN under the next tag, A003.
const QString loginDisabled = QStringLiteral("C: A002 LOGIN \"ada@example.com\" \"secret\"\n"
                                             "S: A002 NO [PRIVACYREQUIRED] LOGIN is disabled\n");
const QString xoauth2Line = QStringLiteral("C: A002 AUTHENTICATE XOAUTH2 "
                                           "dXNlcj1hZGFAZXhhbXBsZS5jb20BYXV0aD1CZWFyZXIgeWEyOS50b2tlbgEB\n");

// A refusal with AUTHENTICATIONFAILED or AUTHORIZATIONFAILED ends the sign-in at once; the
// LOGIN-disabled refusal leads to PLAIN. Passwords lose outer spaces, and for Gmail inner
// whitespace as well. One with non-ASCII letters goes as a literal counted in bytes: 8 characters,
// two of them two bytes long, give {10}. After an XOAUTH2 error challenge the client must send an
// empty line before the server gives its tagged NO, and the reported status and scope come from
// the challenge, since the tagged line has neither.
INSTANTIATE_TEST_SUITE_P(
    IMAPClient, SignIn,
    testing::Values(
        SignInCase{"LoginAccepted", MailProvider::custom, MailAuthMethod::appPassword, MailAuthSession::password(" secret "),
                   QStringLiteral("C: A002 LOGIN \"ada@example.com\" \"secret\"\nS: A002 OK Logged in\n"), std::nullopt},
        SignInCase{"LoginRefusedWithFailureCodeTriesNoPlain", MailProvider::icloud, MailAuthMethod::appPassword,
                   MailAuthSession::password("secret"),
                   QStringLiteral("C: A002 LOGIN \"ada@example.com\" \"secret\"\n"
                                  "S: A002 NO [AUTHENTICATIONFAILED] Authentication failed.\n"),
                   MailClientError::authenticationFailed(MailProvider::icloud, MailAuthMethod::appPassword)},
        SignInCase{"LoginRefusedWithAuthorizationCodeTriesNoPlain", MailProvider::custom, MailAuthMethod::appPassword,
                   MailAuthSession::password("secret"),
                   QStringLiteral("C: A002 LOGIN \"ada@example.com\" \"secret\"\n"
                                  "S: A002 NO [AUTHORIZATIONFAILED] Not allowed to log in as that user\n"),
                   MailClientError::authenticationFailed(MailProvider::custom, MailAuthMethod::appPassword)},
        SignInCase{"LoginDisabledFallsBackToPlain", MailProvider::custom, MailAuthMethod::appPassword,
                   MailAuthSession::password("secret"),
                   loginDisabled + "C: A003 AUTHENTICATE PLAIN " + plainPayload + "\nS: A003 OK Logged in\n", std::nullopt},
        SignInCase{"PlainAskedAgainSendsThePayloadAlone", MailProvider::custom, MailAuthMethod::appPassword,
                   MailAuthSession::password("secret"),
                   loginDisabled + "C: A003 AUTHENTICATE PLAIN " + plainPayload + "\nS: + \nC: " + plainPayload
                       + "\nS: A003 OK Logged in\n",
                   std::nullopt},
        SignInCase{"BothRefusedQuietly", MailProvider::yahoo, MailAuthMethod::appPassword, MailAuthSession::password("secret"),
                   loginDisabled + "C: A003 AUTHENTICATE PLAIN " + plainPayload + "\nS: A003 NO Not now\n",
                   MailClientError::authenticationFailed(MailProvider::yahoo, MailAuthMethod::appPassword)},
        SignInCase{"QuotesAndBackslashesEscaped", MailProvider::custom, MailAuthMethod::appPassword,
                   MailAuthSession::password("pa\"ss\\word"),
                   QStringLiteral("C: A002 LOGIN \"ada@example.com\" \"pa\\\"ss\\\\word\"\nS: A002 OK Logged in\n"),
                   std::nullopt},
        SignInCase{"NonAsciiPasswordGoesAsLiteral", MailProvider::custom, MailAuthMethod::appPassword,
                   MailAuthSession::password(QStringLiteral("p\u00e4ssw\u00f6rd")),
                   QStringLiteral("C: A002 LOGIN \"ada@example.com\" {10}\nS: + Ready for literal data\n"
                                  "C: p\u00e4ssw\u00f6rd\nS: A002 OK Logged in\n"),
                   std::nullopt},
        SignInCase{"GmailPasswordLosesInnerSpaces", MailProvider::gmail, MailAuthMethod::appPassword,
                   MailAuthSession::password(" abcd efgh\tijkl mnop "),
                   QStringLiteral("C: A002 LOGIN \"ada@example.com\" \"abcdefghijklmnop\"\nS: A002 OK Logged in\n"),
                   std::nullopt},
        SignInCase{"LineBreakInPasswordSendsNothing", MailProvider::outlook, MailAuthMethod::appPassword,
                   MailAuthSession::password("secret\r\nA003 DELETE INBOX"), QString(),
                   MailClientError::protocolError(QStringLiteral("The password contains a line break or a null character, "
                                                                 "which cannot be sent to the mail server."))},
        SignInCase{"XOAUTH2Accepted", MailProvider::gmail, MailAuthMethod::oauth, MailAuthSession::oauth("ya29.token"),
                   xoauth2Line + "S: A002 OK Success\n", std::nullopt},
        SignInCase{"XOAUTH2ErrorChallenge", MailProvider::gmail, MailAuthMethod::oauth, MailAuthSession::oauth("ya29.token"),
                   xoauth2Line
                       + "S: + eyJzdGF0dXMiOiAiNDAwIiwgInNjaGVtZXMiOiAiQmVhcmVyIiwgInNjb3BlIjogImh0dHBzOi8vbWFpbC5nb29n"
                         "bGUuY29tLyJ9\nC: \nS: A002 NO SASL authentication failed\n",
                   MailClientError::protocolError(QStringLiteral(
                       "Gmail rejected the OAuth sign-in token (status 400, scope: https://mail.google.com/). The token "
                       "is malformed or the mail scopes weren't included."))},
        SignInCase{"XOAUTH2TaggedRefusal", MailProvider::outlook, MailAuthMethod::oauth, MailAuthSession::oauth("ya29.token"),
                   xoauth2Line + "S: A002 NO AUTHENTICATE failed.\n",
                   MailClientError::protocolError(QStringLiteral("Outlook rejected the OAuth sign-in for ada@example.com. "
                                                                 "Server said: A002 NO AUTHENTICATE failed."))},
        // A server that is not the provider's own never sees the token.
        SignInCase{"XOAUTH2ToAnotherHostSendsNothing", MailProvider::gmail, MailAuthMethod::oauth,
                   MailAuthSession::oauth("ya29.token"), QString(),
                   MailClientError::protocolError(QStringLiteral(
                       "This account's sign-in can only be sent to its provider's own mail servers, not to 127.0.0.1. "
                       "Check the account's server settings.")),
                   false}),
    [](const auto &info) { return std::string(info.param.name); });

struct JudgementCase {
    const char *name;
    QByteArray reply;
    std::optional<MailClientError> expected; // none: the command succeeded
};
void PrintTo(const JudgementCase &row, std::ostream *out) { *out << row.name; }

// Needs no server or certificate: the finished reply bytes are handed straight to the judging
// method.
class TaggedReplyJudgement : public testing::TestWithParam<JudgementCase> {};

TEST_P(TaggedReplyJudgement, FailsOnlyOnTheTagsNoOrBad)
{
    IMAPClient client;
    // An authenticationFailed error names the provider and the method, and the reply holds
    // neither, so they have to be set before judging. The rows expect exactly this pair.
    client.setActiveAccount(MailProvider::gmail, MailAuthMethod::oauth);
    const auto error = errorOf([&] { client.throwIfCommandFailed(GetParam().reply, QStringLiteral("A004")); });
    EXPECT_EQ(error, GetParam().expected);
}

// The literals imitate failures inside message text: {34} covers one full fake A004 line with its
// line end, and {60} a short mail of 23 + 2 + 35 bytes. Outside sign-in, a NO becomes an
// authentication error only if the code directly after it says so. "NO [NONEXISTENT] No mailbox
// [AUTHENTICATIONFAILED]" therefore stays a protocol error that quotes the trimmed line.
INSTANTIATE_TEST_SUITE_P(
    IMAPClient, TaggedReplyJudgement,
    testing::Values(
        JudgementCase{"UntaggedNoThenOk", "* NO [ALERT] Mailbox almost full\r\nA004 OK done\r\n", std::nullopt},
        JudgementCase{"FailureWordsInsideALiteral",
                      "* 1 FETCH (BODY[] {34}\r\nA004 NO [AUTHENTICATIONFAILED] x\r\n)\r\nA004 OK done\r\n", std::nullopt},
        JudgementCase{"BadGivesTheTrimmedLine", "A004 BAD Error in IMAP command: Unknown command  \r\n",
                      MailClientError::protocolError(QStringLiteral("A004 BAD Error in IMAP command: Unknown command"))},
        JudgementCase{"FailureWordOnTheLine", "A004 NO [AUTHENTICATIONFAILED] Invalid credentials (Failure)\r\n",
                      MailClientError::authenticationFailed(MailProvider::gmail, MailAuthMethod::oauth)},
        // Only the tagged status line is judged: the rest of a reply may quote anything.
        JudgementCase{"FailureWordOnlyOnAnUntaggedLine", "* BYE Login Failed\r\nA004 NO Closing\r\n",
                      MailClientError::protocolError(QStringLiteral("A004 NO Closing"))},
        JudgementCase{"FetchedMessageQuotingASignInFailureThenNo",
                      "* 1 FETCH (UID 7 BODY[] {60}\r\nSubject: LOGIN FAILED\r\n\r\nYour authentication failed twice.\r\n)\r\n"
                      "A004 NO [SERVERBUG] Internal error\r\n",
                      MailClientError::protocolError(QStringLiteral("A004 NO [SERVERBUG] Internal error"))},
        JudgementCase{"FetchedMessageQuotingASignInFailureThenOk",
                      "* 1 FETCH (UID 7 BODY[] {60}\r\nSubject: LOGIN FAILED\r\n\r\nYour authentication failed twice.\r\n)\r\n"
                      "A004 OK Fetch completed\r\n",
                      std::nullopt},
        JudgementCase{"AuthenticateFailedIsNoFailureWord", "A004 NO AUTHENTICATE failed.\r\n",
                      MailClientError::protocolError(QStringLiteral("A004 NO AUTHENTICATE failed."))},
        JudgementCase{"AuthorizationFailedCode", "A004 NO [AUTHORIZATIONFAILED] Not allowed\r\n",
                      MailClientError::authenticationFailed(MailProvider::gmail, MailAuthMethod::oauth)},
        // Outside sign-in only the response code counts: the text may name a mailbox.
        JudgementCase{"MissingMailboxNamedLoginFailed", "A004 NO [TRYCREATE] Mailbox doesn't exist: Login failed\r\n",
                      MailClientError::protocolError(
                          QStringLiteral("A004 NO [TRYCREATE] Mailbox doesn't exist: Login failed"))},
        JudgementCase{"SignInWordsWithoutTheCode", "A004 NO Invalid credentials\r\n",
                      MailClientError::protocolError(QStringLiteral("A004 NO Invalid credentials"))},
        JudgementCase{"CodeWordAfterTheCodePosition", "A004 NO [NONEXISTENT] No mailbox [AUTHENTICATIONFAILED]\r\n",
                      MailClientError::protocolError(
                          QStringLiteral("A004 NO [NONEXISTENT] No mailbox [AUTHENTICATIONFAILED]"))}),
    [](const auto &info) { return std::string(info.param.name); });

// Serves both as the sentence passed into the exchange and as the expected error, which shows that
// the caller's own wording is reported.
const QString neverAsked = QStringLiteral("Server did not accept the draft upload.");

struct ContinuationCase {
    const char *name;
    Script answer; // after the command's first line, up to the status line
    // Empty when the exchange throws and there is no reply to judge; such a row sets failure
    // instead.
    std::optional<IMAPWire::Status> status;
    std::optional<QString> failure = std::nullopt;
};
void PrintTo(const ContinuationCase &row, std::ostream *out) { *out << row.name; }

class LiteralUpload : public IMAPClientTest, public testing::WithParamInterface<ContinuationCase> {};

// The literal leaves only after the go-ahead; a refusal instead of it leaves it unsent.
TEST_P(LiteralUpload, WaitsForTheGoAheadOrTheRefusal)
{
    Script script = parseScript(upgrade + QStringLiteral("C: A002 APPEND \"Drafts\" {5}\n"));
    script.append(GetParam().answer);
    // With the connection held open, the exchange has to end because of what was sent, not because
    // the server closed.
    script.append({ScriptStep::Kind::Silence, {}});
    FakeServer server(script);
    IMAPSession session;
    session.connect(localhost, server.port());
    std::optional<IMAPSession::Reply> reply;
    const auto error = errorOf([&] {
        // The command comes in two parts: the first line announces 5 bytes, the length of "hello",
        // and the second part has to wait for the server's + line. The wait carries a limit of
        // 8192 and the sentence to report if no go-ahead comes.
        reply = session.exchange(session.nextTag(), {"APPEND \"Drafts\" {5}\r\n", "hello\r\n"},
                                 IMAPReplyWait{8192, neverAsked});
    });
    if (GetParam().failure) {
        ASSERT_TRUE(error);
        EXPECT_EQ(*error, MailClientError::protocolError(*GetParam().failure));
    } else {
        // A refusal is not an error at this level: the exchange returns a complete reply with
        // status no and leaves the judgement to its caller.
        ASSERT_FALSE(error) << error->errorDescription().toStdString();
        EXPECT_EQ(reply->end, IMAPWire::ReplyReader::State::complete);
        EXPECT_EQ(reply->status, GetParam().status);
    }
    // An empty status does not equal ok, so the row that fails also requires that the literal was
    // never sent.
    EXPECT_EQ(server.received().contains("hello"), GetParam().status == IMAPWire::Status::ok);
    EXPECT_THAT(server.failures(), IsEmpty());
}

// Only rows that give a go-ahead append this; the others end without expecting the literal.
const Script literalTaken = parseScript(QStringLiteral("C: hello\nS: A002 OK APPEND completed\n"));

// A lone "+" must not release the literal until the rest of its line has come, and untagged lines,
// even a NO, are passed over while waiting. The last row sends 8192 bytes without a line end,
// which reaches the limit given to the exchange and brings up its sentence.
INSTANTIATE_TEST_SUITE_P(
    IMAPClient, LiteralUpload,
    testing::Values(ContinuationCase{"GoAhead", Script{{ScriptStep::Kind::Send, "+ Ready for literal data\r\n"}} + literalTaken,
                                     IMAPWire::Status::ok},
                    // A go-ahead counts once its line has ended, however it arrives.
                    ContinuationCase{"GoAheadInPieces",
                                     Script{{ScriptStep::Kind::Send, "+"}, {ScriptStep::Kind::Send, " Ready\r\n"}}
                                         + literalTaken,
                                     IMAPWire::Status::ok},
                    ContinuationCase{"UntaggedLinesBeforeTheGoAhead",
                                     Script{{ScriptStep::Kind::Send, "* 3 EXISTS\r\n* NO [ALERT] nearly full\r\n+ go\r\n"}}
                                         + literalTaken,
                                     IMAPWire::Status::ok},
                    ContinuationCase{"Refused",
                                     {{ScriptStep::Kind::Send, "A002 NO [TRYCREATE] No such mailbox\r\n"}},
                                     IMAPWire::Status::no},
                    ContinuationCase{"NeverAsked",
                                     {{ScriptStep::Kind::Send, QByteArray(8192, 'x')}},
                                     std::nullopt, neverAsked}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace imap_client_test
