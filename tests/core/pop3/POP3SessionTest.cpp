#include "core/pop3/POP3Session.h"

#include "core/model/MailClientError.h"

#include "FakeServer.h"
#include "StalledSession.h"
#include "TestCertificate.h"
#include "TestErrors.h"

#include <gmock/gmock.h>

namespace pop3_session_test {

using namespace std::chrono_literals;
using namespace tavix;
using namespace tavix::test;
using testing::IsEmpty;

namespace {

const QString localhost = QStringLiteral("127.0.0.1");

Script sending(const QByteArray &bytes)
{
    return {{ScriptStep::Kind::Send, bytes}};
}

class POP3SessionTest : public testing::Test {
protected:
    void SetUp() override { TestCertificate::trust(); }
};

} // namespace

// Every byte arrives on its own, so the greeting is split inside its CR LF and the terminator
// across receives; the next reply stays buffered for the next read.
TEST_F(POP3SessionTest, ReadsLinesAndBlocksSplitAnywhere)
{
    Script script = sending("+OK ready\r\n");
    script += parseScript(QStringLiteral("C: RETR 1\n"));
    script += sending("+OK 20 octets\r\n...\r\n..\r\nbody\r\n.\r\n+OK second\r\n.\r\n");
    FakeServer server(script, {.implicitTls = true, .chunkSize = 1});
    POP3Session session;
    session.connect(localhost, server.port());
    EXPECT_EQ(session.readStatusLine(45s), QStringLiteral("+OK ready"));
    session.write(QStringLiteral("RETR 1\r\n"));
    EXPECT_EQ(session.readStatusLine(45s), QStringLiteral("+OK 20 octets"));
    EXPECT_EQ(session.readMultiline(120s, 1024).data, "..\r\n.\r\nbody");
    EXPECT_EQ(session.readStatusLine(45s), QStringLiteral("+OK second"));
    EXPECT_EQ(session.readMultiline(120s, 1024).data, "") << "a reply without data lines";
    ASSERT_TRUE(server.waitUntilPlayed());
    EXPECT_THAT(server.failures(), IsEmpty());
}

// The part of a block past what the caller keeps is read and dropped as it arrives, never held,
// and the reply after it is read in step.
TEST_F(POP3SessionTest, ABlockPastWhatIsKeptIsReadToItsEndAndDropped)
{
    const QByteArray line = QByteArray(998, 'x') + "\r\n";
    QByteArray block = "..first\r\n";
    while (block.size() < 4 * 1024 * 1024)
        block += line;
    Script script = sending("+OK\r\n" + block + ".\r\n+OK next\r\n");
    FakeServer server(script, {.implicitTls = true});
    POP3Session session;
    session.connect(localhost, server.port());
    session.readStatusLine(45s);
    const POP3Session::Block read = session.readMultiline(120s, 6);
    EXPECT_EQ(read.data, ".first");
    EXPECT_EQ(read.size, block.size() - 3) << "one stuffed dot and the last line's CR LF are not the block's";
    EXPECT_TRUE(read.cut());
    EXPECT_LT(read.data.capacity(), 1024) << "the dropped part was held after all";
    EXPECT_EQ(session.readStatusLine(45s), QStringLiteral("+OK next"));
}

TEST_F(POP3SessionTest, ABufferedLineIsReturnedEvenPastTheLimit)
{
    FakeServer server(sending("+OK one\r\n+OK two\r\n"), {.implicitTls = true});
    POP3Session session;
    session.connect(localhost, server.port());
    EXPECT_EQ(session.readStatusLine(45s), QStringLiteral("+OK one"));
    // The two lines may arrive in two reads; wait for the second before asking with no time left.
    ASSERT_TRUE(server.waitUntilPlayed());
    std::optional<QString> second;
    for (int attempt = 0; attempt < 100 && !second; ++attempt) {
        try {
            second = session.readStatusLine(0s);
        } catch (const MailClientError &) {
        }
    }
    EXPECT_EQ(second, QStringLiteral("+OK two"));
}

TEST_F(POP3SessionTest, ClosedInTheMiddleOfAReply)
{
    FakeServer server(sending("+OK\r\npart of a message\r\n"), {.implicitTls = true});
    POP3Session session;
    session.connect(localhost, server.port());
    session.readStatusLine(45s);
    const auto error = errorOf([&] { session.readMultiline(120s, 1024); });
    EXPECT_EQ(error, MailClientError::networkUnavailable(QStringLiteral("POP3 connection closed.")));
}

TEST_F(POP3SessionTest, CloseIsHarmlessAtAnyTime)
{
    POP3Session session;
    session.close();
    session.close();
    EXPECT_EQ(errorOf([&] { session.write(QStringLiteral("NOOP\r\n")); }), MailClientError::connectionFailed());
    EXPECT_EQ(errorOf([&] { session.readStatusLine(1s); }), MailClientError::connectionFailed());
}

TEST_F(POP3SessionTest, AnUntrustedCertificateFailsTheConnection)
{
    FakeServer server(sending("+OK\r\n"), {.implicitTls = true});
    MailConnection::Options options;
    options.trustedCertificates = QList<QSslCertificate>{}; // nothing trusted
    POP3Session session(options);
    EXPECT_EQ(errorOf([&] { session.connect(localhost, server.port()); }), MailClientError::connectionFailed());
}

namespace {
struct POP3StallCase {
    const char *name;
    bool multiline;
    int limitSeconds;
};
void PrintTo(const POP3StallCase &row, std::ostream *out) { *out << row.name; }
} // namespace

class POP3SessionStall : public StalledSession, public testing::WithParamInterface<POP3StallCase> {};

TEST_P(POP3SessionStall, StopsRespondingAfterTheCallersLimit)
{
    TestCertificate::trust();
    FakeServer server(parseScript(QStringLiteral("S: +OK\nsilence\n")), {.implicitTls = true});
    POP3Session session;
    const auto limit = std::chrono::seconds(GetParam().limitSeconds);
    const auto error = runStalled(
        [&] {
            session.connect(localhost, server.port());
            session.readStatusLine(45s);
            stallStarts();
            if (GetParam().multiline)
                session.readMultiline(limit, 1024);
            else
                session.readStatusLine(limit);
        },
        limit);
    EXPECT_EQ(error, MailClientError::networkUnavailable(QStringLiteral("POP3 server stopped responding.")));
}

INSTANTIATE_TEST_SUITE_P(POP3Session, POP3SessionStall,
                         testing::Values(POP3StallCase{"StatusLine", false, 45}, POP3StallCase{"Multiline", true, 120}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace pop3_session_test
