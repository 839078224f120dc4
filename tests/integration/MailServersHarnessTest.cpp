// Proves the test servers and their harness with hand-written protocol exchanges, so later failures
// in the client can be told apart from failures of the setup.
#include "TestMailServers.h"

#include <gmock/gmock.h>

#include <QDeadlineTimer>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QThread>
#include <QUuid>

namespace mail_servers_harness_test {

using namespace tavix::test;

namespace {

// A blocking client for one TLS connection, working without an event loop. The constructor
// connects, and smtp() and imap() each send a command and build their reply from readLine(). The
// test has to look at "encrypted" before it talks.
class Dialogue {
public:
    explicit Dialogue(quint16 port, const QSslConfiguration &config = QSslConfiguration::defaultConfiguration())
    {
        socket.setSslConfiguration(config);
        socket.connectToHostEncrypted(TestMailServers::instance().host, port);
        // A failed handshake is recorded, not thrown, so the certificate test can still ask the
        // socket for its errors.
        encrypted = socket.waitForEncrypted(15000);
    }
    QByteArray readLine()
    {
        // One read can bring several lines or half a line; whatever follows the first newline
        // stays in the buffer for the next call. Fifteen seconds without data, or a closed
        // connection, ends in the exception.
        while (!buffer.contains('\n'))
            if (!socket.waitForReadyRead(15000))
                throw std::runtime_error("no reply from the server");
            else
                buffer += socket.readAll();
        const qsizetype end = buffer.indexOf('\n');
        // Trimming takes off the carriage return. For "220 ready" with CRLF the newline is at 10:
        // the line is "220 ready" and 11 bytes leave the buffer.
        QByteArray line = buffer.left(end).trimmed();
        buffer.remove(0, end + 1);
        return line;
    }
    // SMTP: the last line of a (possibly multi-line) reply.
    QByteArray smtp(const QByteArray &command)
    {
        // An empty command sends nothing and just reads, which is how the greeting is fetched.
        if (!command.isEmpty())
            send(command);
        // A hyphen after the three-digit code means more lines follow: "250-SIZE" goes on, "250
        // OK" ends the reply. The length check keeps the index valid on a short line.
        QByteArray line;
        do
            line = readLine();
        while (line.size() > 3 && line[3] == '-');
        return line;
    }
    // IMAP: every line up to and including the tagged completion.
    QList<QByteArray> imap(const QByteArray &tag, const QByteArray &command)
    {
        send(tag + ' ' + command);
        // The space after the tag is part of the comparison, so a reply tagged "s1x" does not end
        // a command tagged "s1".
        QList<QByteArray> lines;
        do
            lines.append(readLine());
        while (!lines.last().startsWith(QByteArray(tag + ' ')));
        return lines;
    }
    void send(const QByteArray &bytes)
    {
        // The line ending is added here, so callers leave it off. The message text after DATA ends
        // in a lone dot, which becomes the end mark through this CRLF.
        socket.write(bytes + "\r\n");
        socket.waitForBytesWritten(15000);
    }

    QSslSocket socket;
    QByteArray buffer;
    bool encrypted = false;
};

class MailServersHarness : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NO_THROW(TestMailServers::instance()) << "the test mail servers are not running";
    }
    const TestMailServers &servers() { return TestMailServers::instance(); }
};

} // namespace

TEST_F(MailServersHarness, MessageSubmittedToPostfixArrivesInDovecotInbox)
{
    const TestUser sender = servers().users.first();
    const TestUser recipient = servers().createUser();
    // A new UUID in each run's subject, so the search below can match this message alone.
    const QByteArray subject = "harness " + QUuid::createUuid().toByteArray(QUuid::WithoutBraces);

    Dialogue smtp(servers().smtps);
    ASSERT_TRUE(smtp.encrypted) << smtp.socket.errorString().toStdString();
    EXPECT_TRUE(smtp.smtp({}).startsWith("220"));
    EXPECT_TRUE(smtp.smtp("EHLO client.example.test").startsWith("250"));
    // PLAIN wants an empty authorization identity, a NUL, the user, a NUL and the password. The
    // NULs are added as characters, because a "\0" string literal would count as empty.
    const QByteArray plain = QByteArray('\0' + sender.address.toUtf8() + '\0' + sender.password.toUtf8());
    EXPECT_TRUE(smtp.smtp("AUTH PLAIN " + plain.toBase64()).startsWith("235"));
    EXPECT_TRUE(smtp.smtp("MAIL FROM:<" + sender.address.toUtf8() + ">").startsWith("250"));
    EXPECT_TRUE(smtp.smtp("RCPT TO:<" + recipient.address.toUtf8() + ">").startsWith("250"));
    EXPECT_TRUE(smtp.smtp("DATA").startsWith("354"));
    EXPECT_TRUE(smtp.smtp("From: " + sender.address.toUtf8() + "\r\nTo: " + recipient.address.toUtf8()
                          + "\r\nSubject: " + subject + "\r\n\r\nHello over submission.\r\n.")
                    .startsWith("250"));
    smtp.smtp("QUIT");

    Dialogue imap(servers().imaps);
    ASSERT_TRUE(imap.encrypted) << imap.socket.errorString().toStdString();
    EXPECT_TRUE(imap.readLine().startsWith("* OK"));
    EXPECT_TRUE(imap.imap("a1", "LOGIN \"" + recipient.address.toUtf8() + "\" \"" + recipient.password.toUtf8() + "\"")
                    .last()
                    .startsWith("a1 OK"));
    // Delivery through LMTP takes a moment; ask again until it is there or the deadline passes.
    QDeadlineTimer deadline(20000);
    bool found = false;
    for (int round = 0; !found && !deadline.hasExpired(); ++round) {
        // Each IMAP command needs a tag of its own: round 0 selects with "s0x" and searches with
        // "s0".
        const auto tag = "s" + QByteArray::number(round);
        // Selecting again in each round makes the server report the mailbox as it is now.
        imap.imap(tag + "x", "SELECT INBOX");
        // The prefix is 9 bytes long, so a longer line carries at least one UID, as "* SEARCH 1"
        // does with 10. Without a hit, the trimmed line is "* SEARCH" and does not match the
        // prefix.
        for (const QByteArray &line : imap.imap(tag, "UID SEARCH SUBJECT \"" + subject + "\""))
            found |= line.startsWith("* SEARCH ") && line.size() > 9;
        if (!found)
            QThread::msleep(100);
    }
    EXPECT_TRUE(found) << "the submitted message never reached the inbox";
    imap.imap("z", "LOGOUT");
}

TEST_F(MailServersHarness, UntrustedCertificateFailsTheHandshake)
{
    // The system's own authorities only: the test certificate is not among them.
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setCaCertificates(QSslConfiguration::systemCaCertificates());
    for (const quint16 port : {servers().imaps, servers().smtps, servers().pop3s}) {
        Dialogue dialogue(port, config);
        EXPECT_FALSE(dialogue.encrypted) << "port " << port;
        // The recorded errors tell a refused certificate from a port that merely did not answer.
        EXPECT_FALSE(dialogue.socket.sslHandshakeErrors().isEmpty()) << "port " << port;
    }
}

TEST_F(MailServersHarness, DoveadmArrangesAndReadsBackMailboxes)
{
    const TestUser user = servers().createUser();
    servers().createMailbox(user, QStringLiteral("Projects"));
    EXPECT_THAT(servers().mailboxes(user), testing::IsSupersetOf({QStringLiteral("INBOX"), QStringLiteral("Projects")}));

    // The UID returned here is the key under which flags() and subjects() list the message further
    // down.
    const quint32 first = servers().deliver(user, "Subject: one\r\n\r\nbody\r\n", QStringLiteral("Projects"),
                                            {QStringLiteral("\\Seen")});
    const quint32 second = servers().deliver(user, "Subject: two\r\n\r\nbody\r\n", QStringLiteral("Projects"));
    // IMAP gives UIDs in ascending order within a mailbox, so the later delivery has the higher
    // one.
    EXPECT_LT(first, second);
    const auto flags = servers().flags(user, QStringLiteral("Projects"));
    EXPECT_EQ(flags.value(first), QStringList{QStringLiteral("\\Seen")});
    // A missing key would give an empty list as well; the subject looked up next shows that the
    // message is there.
    EXPECT_TRUE(flags.value(second).isEmpty());
    EXPECT_EQ(servers().subjects(user, QStringLiteral("Projects")).value(second), QStringLiteral("two"));

    servers().expunge(user, QStringLiteral("Projects"), first);
    // Expunging one message must leave the other with its UID unchanged.
    EXPECT_EQ(servers().flags(user, QStringLiteral("Projects")).keys(), QList<quint32>{second});

    // Clients drop the UIDs they remember when this value changes, so tests need to be able to set
    // it.
    servers().setUidValidity(user, QStringLiteral("Projects"), 4242);
    EXPECT_EQ(servers().uidValidity(user, QStringLiteral("Projects")), 4242u);

    servers().deleteMailbox(user, QStringLiteral("Projects"));
    EXPECT_THAT(servers().mailboxes(user), testing::Not(testing::Contains(QStringLiteral("Projects"))));
}

} // namespace mail_servers_harness_test
