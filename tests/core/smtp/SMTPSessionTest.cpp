/*
 * Checks SMTP reply handling at two levels: static helpers are fed literal reply text, and whole
 * sessions talk to a scripted FakeServer over loopback. A live test builds a script, starts the
 * server, connects to the port the server reports, then reads and writes in the order the script
 * expects. Failures are caught through errorOf or runStalled and compared by error case or by the
 * sentence shown to the user. The stall tests pass runStalled the same 45 second limit they give
 * to readResponse.
 */
#include "core/smtp/SMTPSession.h"

#include "core/model/MailClientError.h"

#include "FakeServer.h"
#include "StalledSession.h"
#include "TestCertificate.h"
#include "TestErrors.h"

#include <gmock/gmock.h>

namespace smtp_session_test {

using namespace std::chrono_literals;
using namespace tavix;
using namespace tavix::test;
using testing::IsEmpty;

namespace {

// A literal address needs no name lookup, so the live tests don't depend on a resolver. It also
// appears as it stands in the expected refused-port sentence.
const QString localhost = QStringLiteral("127.0.0.1");

} // namespace

TEST(SMTPSessionReply, CodeCompletenessAndSentence)
{
    // Leading spaces are skipped, but three digits must come before any other text: "ok 250" and
    // the two-digit "25" both give no code.
    EXPECT_EQ(SMTPSession::responseCode(u"  250 ok\r\n"), 250);
    EXPECT_EQ(SMTPSession::responseCode(u"ok 250"), std::nullopt);
    EXPECT_EQ(SMTPSession::responseCode(u"25"), std::nullopt);

    // A space or nothing after the code marks the final line, while a hyphen promises another. So
    // "250-a" needs the "250 b" after it, and a line without a code completes nothing.
    EXPECT_TRUE(SMTPSession::responseComplete(u"250-a\r\n250 b\r\n"));
    EXPECT_TRUE(SMTPSession::responseComplete(u"250\r\n"));
    EXPECT_FALSE(SMTPSession::responseComplete(u"250-a\r\n"));
    EXPECT_FALSE(SMTPSession::responseComplete(u"250-a\r\n250")) << "the last line has not ended";
    EXPECT_FALSE(SMTPSession::responseComplete(u"hello\r\n"));

    // The empty line after the final reply line is passed over, otherwise the result would be
    // blank instead of "250 b".
    EXPECT_EQ(SMTPSession::finalResponseLine(u"250-a\r\n250 b\r\n\r\n"), QStringLiteral("250 b"));
    // Each line loses its reply code and separator, runs of spaces shrink to one, and the lines
    // are joined by a space. The 5.1.1 is part of the text, so it stays in both places.
    EXPECT_EQ(SMTPSession::sanitize(u"550-5.1.1 No such\r\n550 5.1.1   user   here\r\n"),
              QStringLiteral("5.1.1 No such 5.1.1 user here"));
    // Blank input falls back to a fixed sentence, so the error still says something. A bare "421"
    // keeps its code because there is no other text to show.
    EXPECT_EQ(SMTPSession::sanitize(u" \r\n\t"), QStringLiteral("SMTP command failed."));
    EXPECT_EQ(SMTPSession::sanitize(u"421\r\n"), QStringLiteral("421"));
}

// The first member is the start of the reply, the second tells whether requireSuccess has to
// accept it.
class RequireSuccess : public testing::TestWithParam<std::pair<const char *, bool>> {};

TEST_P(RequireSuccess, PassesTwoAndThreeHundreds)
{
    const QString reply = QString::fromLatin1(GetParam().first) + QStringLiteral(" text\r\n");
    const auto error = errorOf([&] { SMTPSession::requireSuccess(reply, localhost); });
    // errorOf gives an empty result when nothing was thrown, so its negation means "accepted".
    EXPECT_EQ(!error, GetParam().second);
    if (error) {
        EXPECT_EQ(error->errorCase(), MailClientError::Case::protocolError);
        // The description is the server's own text without the code: "535 text" is reported as
        // "text".
        EXPECT_EQ(error->errorDescription(), SMTPSession::sanitize(reply));
    }
}

// The values sit on both sides of the limits, 199 against 200 and 399 against 400. 334 and 354
// have to pass because AUTH and DATA continue after them. "abc" has no code at all and is refused.
INSTANTIATE_TEST_SUITE_P(SMTPSession, RequireSuccess,
                         testing::Values(std::pair{"200", true}, std::pair{"235", true}, std::pair{"250", true},
                                         std::pair{"334", true}, std::pair{"354", true}, std::pair{"399", true},
                                         std::pair{"199", false}, std::pair{"400", false}, std::pair{"421", false},
                                         std::pair{"535", false}, std::pair{"554", false}, std::pair{"abc", false}));

// However the bytes are cut, the reply ends exactly after the line end of its final line, and
// what follows stays for the next reply.
TEST(SMTPSessionFraming, AReplySplitAnywhereEndsOnlyAfterItsFinalLine)
{
    // The first reply is 18 + 16 + 14 = 48 bytes long and the one behind it adds 11, so the cuts
    // run from 0 to 59.
    const QByteArray reply = "250-mail.example\r\n250-PIPELINING\r\n250 8BITMIME\r\n";
    const QByteArray stream = reply + "354 go on\r\n";
    for (qsizetype cut = 0; cut <= stream.size(); ++cut) {
        // The scan position is read and updated by the call, so it starts at zero for a new buffer
        // and is carried over only into the second look at the same bytes.
        qsizetype scanned = 0;
        const qsizetype early = SMTPSession::completeReplyLength(QByteArrayView(stream).first(cut), scanned);
        // At cut 47 the last LF is still missing and the length is 0. From cut 48 on it stays 48,
        // however much of the 354 reply has arrived.
        EXPECT_EQ(early, cut >= reply.size() ? reply.size() : 0) << "cut at " << cut;
        // Scanning on from where the first look stopped gives the same answer as a fresh scan.
        if (early == 0) {
            EXPECT_EQ(SMTPSession::completeReplyLength(stream, scanned), reply.size()) << "cut at " << cut;
        }
    }
    qsizetype scanned = 0;
    EXPECT_EQ(SMTPSession::completeReplyLength("220\n", scanned), 4) << "a bare code and a bare LF end a reply";
}

class SMTPSessionTest : public testing::Test {
protected:
    void SetUp() override { TestCertificate::trust(); }
};

TEST_F(SMTPSessionTest, ReadsRepliesSplitAtEveryByteAndKeepsWhatFollows)
{
    // Greeting and second reply go out in one step before the client speaks, so the session must
    // hold back bytes that belong to the next read. A chunk size of 1 also splits codes and line
    // ends.
    Script script{{ScriptStep::Kind::Send, "220 hi\r\n250-a\r\n250 b\r\n"}};
    script += parseScript(QStringLiteral("C: QUIT\nS: 221 bye\n"));
    FakeServer server(script, {.chunkSize = 1});
    SMTPSession session;
    session.connect(localhost, server.port(), false);
    EXPECT_EQ(session.readResponse(45s), QStringLiteral("220 hi\r\n"));
    EXPECT_EQ(session.readResponse(45s), QStringLiteral("250-a\r\n250 b\r\n"));
    // The script waits for QUIT before it sends 221, so this write has to come before the last
    // read.
    session.write(QStringLiteral("QUIT\r\n"));
    EXPECT_EQ(session.readResponse(45s), QStringLiteral("221 bye\r\n"));
    // The failures are looked at after the script has played to its end, so a late mismatch is
    // included.
    ASSERT_TRUE(server.waitUntilPlayed());
    EXPECT_THAT(server.failures(), IsEmpty());
}

TEST_F(SMTPSessionTest, ClosedBeforeTheReplyEnded)
{
    // "220-" promises another line, so the close arrives in the middle of a reply. The sentence
    // differs from the "incomplete response" one, which belongs to a server that stays connected
    // but silent.
    FakeServer server(parseScript(QStringLiteral("S: 220-still\nclose\n")));
    SMTPSession session;
    session.connect(localhost, server.port(), false);
    const auto error = errorOf([&] { session.readResponse(45s); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->errorDescription(), QStringLiteral("SMTP server stopped responding while sending."));
}

TEST_F(SMTPSessionTest, EveryCallNeedsTheConnection)
{
    // This session never connects. Closing it must not throw, and the calls after it must report
    // the missing connection.
    SMTPSession session;
    session.close();
    for (const auto &call : std::initializer_list<std::function<void()>>{
             [&] { session.startTLS(localhost); }, [&] { session.write(QStringLiteral("NOOP\r\n")); },
             [&] { session.readResponse(45s); }}) {
        const auto error = errorOf(call);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->errorCase(), MailClientError::Case::connectionFailed);
    }
}

TEST_F(SMTPSessionTest, ARefusedPortIsNamedWithItsServerNotTakenForAMissingConnection)
{
    quint16 closedPort = 0;
    {
        // The server is started just to learn a port number. Leaving the scope destroys it, so
        // nothing should be listening when the session tries that port.
        FakeServer server(Script{});
        closedPort = server.port();
        server.waitUntilPlayed(100);
    }
    // A refusal happens at the TCP level, before any TLS handshake, so both modes must give the
    // same sentence.
    for (const bool implicitTLS : {true, false}) {
        SMTPSession session;
        const auto error = errorOf([&] { session.connect(localhost, closedPort, implicitTLS); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->errorDescription(), QStringLiteral("The outgoing server 127.0.0.1:") + QString::number(closedPort)
                                                 + QStringLiteral(" refused the connection."));
        // Still worth another try later, as any connection failure.
        EXPECT_TRUE(error->isRetryable());
    }
    SMTPSession session;
    // A host of spaces counts as not configured, so the message speaks of the account's settings
    // instead of naming a blank server.
    const auto none = errorOf([&] { session.connect(QStringLiteral("  "), 587, false); });
    ASSERT_TRUE(none);
    EXPECT_EQ(none->errorDescription(), QStringLiteral("No SMTP server is configured for this account."));
}

namespace {

struct ConnectFailureCase {
    // The generator below puts this into the test's name, so it must be unique and made of
    // characters GoogleTest accepts there.
    const char *name;
    NetworkError::Kind kind;
    QString sentence;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// the struct.
void PrintTo(const ConnectFailureCase &c, std::ostream *out)
{
    *out << c.name;
}

class SMTPConnectFailure : public testing::TestWithParam<ConnectFailureCase> {};

} // namespace

TEST_P(SMTPConnectFailure, NamesTheServerAndPortForWhatTheUserCanCheck)
{
    const ConnectFailureCase &c = GetParam();
    // None of the expected sentences contains this detail text, so it must not leak into the
    // description.
    const NetworkError error(c.kind, QStringLiteral("what Qt said"));
    EXPECT_EQ(SMTPSession::connectFailure(error, QStringLiteral("smtp.example.test"), 587).errorDescription(), c.sentence);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, SMTPConnectFailure,
    testing::Values(
        ConnectFailureCase{"Refused", NetworkError::Kind::ConnectionRefused,
                           QStringLiteral("The outgoing server smtp.example.test:587 refused the connection.")},
        ConnectFailureCase{"UnknownName", NetworkError::Kind::HostNotFound,
                           QStringLiteral("The outgoing server smtp.example.test:587 could not be found. Check the "
                                          "server name and your internet connection.")},
        ConnectFailureCase{"TimedOut", NetworkError::Kind::TimedOut,
                           QStringLiteral("The outgoing server smtp.example.test:587 did not answer in time.")},
        ConnectFailureCase{"TLS", NetworkError::Kind::TlsFailed,
                           QStringLiteral("The outgoing server smtp.example.test:587 could not set up a secure connection.")},
        // Only a network that is really gone is a missing connection.
        ConnectFailureCase{"NetworkDown", NetworkError::Kind::NetworkDown,
                           QStringLiteral("Can't reach smtp.example.test. Check your internet connection and try again.")},
        ConnectFailureCase{"Abandoned", NetworkError::Kind::Cancelled, QStringLiteral("Connection was interrupted. Try again.")},
        ConnectFailureCase{"Other", NetworkError::Kind::Other, QStringLiteral("Could not connect to the mail server.")}),
    [](const testing::TestParamInfo<ConnectFailureCase> &info) { return std::string(info.param.name); });

namespace {
struct StallCase {
    const char *name;
    const char *script;
    const char *sentence;
};
void PrintTo(const StallCase &row, std::ostream *out) { *out << row.name; }
} // namespace

// StalledSession already brings the test fixture, so the parameter comes from WithParamInterface;
// TestWithParam would add a second testing::Test base.
class SMTPSessionStall : public StalledSession, public testing::WithParamInterface<StallCase> {};

TEST_P(SMTPSessionStall, EndsAfterTheReplyLimitWithItsSentence)
{
    // This fixture doesn't derive from SMTPSessionTest, so it has to trust the certificate itself.
    TestCertificate::trust();
    FakeServer server(parseScript(QString::fromLatin1(GetParam().script)));
    SMTPSession session;
    const auto error = runStalled(
        [&] {
            session.connect(localhost, server.port(), false);
            // Placed between connecting and reading, so that the read is what counts as stalled.
            stallStarts();
            session.readResponse(45s);
        },
        45s);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->errorDescription(), QString::fromLatin1(GetParam().sentence));
}

// The sentence depends on what arrived before the limit. No bytes at all is a timeout; half a
// line, a lone continuation line or a full line without a code is an incomplete response.
INSTANTIATE_TEST_SUITE_P(
    SMTPSession, SMTPSessionStall,
    testing::Values(StallCase{"Silent", "silence\n", "SMTP server timed out while sending."},
                    StallCase{"HalfALine", "S+ 220 not done\nsilence\n", "SMTP server sent an incomplete response."},
                    StallCase{"ContinuationOnly", "S: 220-more to come\nsilence\n",
                              "SMTP server sent an incomplete response."},
                    StallCase{"NoCodeOnTheLastLine", "S: hello there\nsilence\n",
                              "SMTP server sent an incomplete response."}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace smtp_session_test
