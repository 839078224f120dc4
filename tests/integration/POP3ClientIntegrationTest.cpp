// POP3 download from the real Dovecot over POP3S: the newest messages under ids derived from the
// server's UIDLs, nothing deleted, dot-stuffed lines whole.
#include "core/pop3/POP3Client.h"

#include "core/model/AttachmentLimits.h"
#include "core/model/MailClientError.h"
#include "core/pop3/POP3Session.h"
#include "core/model/StoredMessageRef.h"

#include "TestMailServers.h"
#include "TestErrors.h"

#include <gmock/gmock.h>

namespace pop3_client_integration_test {

using namespace tavix;
using namespace tavix::test;
using testing::ElementsAre;
using testing::EndsWith;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

namespace {

// Checks the POP3 client against live servers: a test creates a user, delivers raw messages to
// that mailbox, downloads them and compares the result with what was delivered. The fixture builds
// the account the client signs in with and can read the server's UIDL listing over a separate
// session, so the client's ids and the number of messages left are checked against the server's
// own answer. The counts and positions expected rest on each test having a mailbox of its own.
class POP3ClientIntegration : public testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so absent servers give
        // this one message instead of a string of connection errors.
        ASSERT_NO_THROW(TestMailServers::instance()) << "the test mail servers are not running";
    }
    static const TestMailServers &servers() { return TestMailServers::instance(); }

    // The POP3 host and port travel in the imapHost and imapPort fields, and incomingProtocol
    // tells the client how to read them. Each call draws a new account id, and message ids are
    // built from it, so a test that compares ids across downloads has to reuse one account.
    static MailAccount accountFor(const TestUser &user)
    {
        MailAccount account;
        account.id = QUuid::createUuid();
        account.email = user.address;
        account.provider = MailProvider::custom;
        account.imapHost = servers().host;
        account.imapPort = servers().pop3s;
        account.incomingProtocol = MailIncomingProtocol::pop3;
        return account;
    }

    // The server's own listing, read over a session of our own.
    static QList<POP3Client::ListingEntry> listing(const TestUser &user)
    {
        using namespace std::chrono_literals;
        // Each reply, the greeting included, is read before the next command is written. Leaving
        // one out would shift the replies by one, and the check after PASS would look at the
        // answer to USER.
        POP3Session session;
        session.connect(servers().host, servers().pop3s);
        session.readStatusLine(45s);
        session.write(QStringLiteral("USER ") + user.address + QStringLiteral("\r\n"));
        session.readStatusLine(45s);
        session.write(QStringLiteral("PASS ") + user.password + QStringLiteral("\r\n"));
        // EXPECT and not ASSERT, because GoogleTest's fatal assertions work only in functions that
        // return void.
        EXPECT_TRUE(session.readStatusLine(45s).startsWith(QLatin1String("+OK")));
        session.write(QStringLiteral("UIDL\r\n"));
        session.readStatusLine(45s);
        return POP3Client::parseUIDL(session.readMultiline(120s, POP3Client::maxListingBytes).data);
    }
};

// Three body lines begin with a dot, so each gains another on the wire: ".." travels as "..." and
// has to come back as "..".
const QByteArray dotted = "From: Ann <ann@example.test>\r\nSubject: dots\r\nMessage-ID: <dots@example.test>\r\n\r\n"
                          "..\r\n...\r\n.leading\r\nlast\r\n";

// The subject appears in the header and again in the body, so a test can tell from either one
// which message it holds.
QByteArray plain(const char *subject)
{
    return QByteArray("From: Bo <bo@example.test>\r\nSubject: ") + subject + "\r\n\r\nbody of " + subject + "\r\n";
}

} // namespace

TEST_F(POP3ClientIntegration, NewestMessagesDownloadUnderStableIdsAndStayOnTheServer)
{
    const TestUser user = servers().createUser();
    servers().deliver(user, plain("one"));
    servers().deliver(user, plain("two"));
    servers().deliver(user, dotted);
    const MailAccount account = accountFor(user);
    const auto auth = MailAuthSession::password(user.password);

    // A limit of 2 with three messages in the mailbox has to leave out "one", the oldest, and
    // return the newest first.
    const QList<MailMessage> first = POP3Client::fetchAccountMail(account, auth, 2);
    ASSERT_EQ(first.size(), 2);
    EXPECT_EQ(first[0].subject, QStringLiteral("dots"));
    EXPECT_EQ(first[1].subject, QStringLiteral("two"));

    // A POP3 deletion takes effect only when its session ends with QUIT, so it takes a later
    // session to show that all three messages are still there.
    const QList<POP3Client::ListingEntry> entries = listing(user);
    ASSERT_EQ(entries.size(), 3) << "a message was deleted";
    // The listing runs oldest first and the download newest first, so the indexes cross: first[0]
    // pairs with entries[2] and first[1] with entries[1].
    EXPECT_EQ(first[0].id, StoredMessageRef::makeId(account.id, MailFolder::inbox, POP3Client::stableUID(entries[2].uid)));
    EXPECT_EQ(first[1].id, StoredMessageRef::makeId(account.id, MailFolder::inbox, POP3Client::stableUID(entries[1].uid)));

    // A limit above the mailbox's size returns what there is. The ids must match those of the
    // first download although a third message is now in the list.
    const QList<MailMessage> again = POP3Client::fetchAccountMail(account, auth, 10);
    ASSERT_EQ(again.size(), 3);
    EXPECT_EQ(again[0].id, first[0].id);
    EXPECT_EQ(again[1].id, first[1].id);
    EXPECT_EQ(servers().subjects(user, QStringLiteral("INBOX")).size(), 3);

    // Dot-stuffed lines come back whole, in the parsed body as in the raw message.
    EXPECT_THAT(first[0].bodyText.value_or(QString()).toStdString(), HasSubstr("..\r\n...\r\n.leading\r\nlast"));
    EXPECT_EQ(first[0].internetMessageId, QStringLiteral("dots@example.test"));
}

// The newer message is past the download cap: it is cut and noted, and the older one, retrieved
// after it on the same connection, still arrives whole.
TEST_F(POP3ClientIntegration, AMessageOverTheDownloadCapIsCutAndTheNextArrivesWhole)
{
    const TestUser user = servers().createUser();
    servers().deliver(user, plain("small"));
    QByteArray huge = plain("Huge");
    const QByteArray line = "." + QByteArray(77, 'h') + "\r\n"; // every line dot-stuffed on the wire
    // Each pass adds 80 bytes (a dot, 77 letters, CR LF) until the message is at least 4096 bytes
    // past the cap, so the closing "THE END" lies well beyond the cut.
    while (huge.size() < AttachmentLimits::messageDownloadCap + 4096)
        huge += line;
    huge += "THE END\r\n";
    servers().deliver(user, huge);

    const QList<MailMessage> messages =
        POP3Client::fetchAccountMail(accountFor(user), MailAuthSession::password(user.password), 2);
    ASSERT_EQ(messages.size(), 2);
    EXPECT_EQ(messages[0].subject, QStringLiteral("Huge"));
    const std::string body = messages[0].bodyText.value_or(QString()).toStdString();
    // A single dot before the letters shows that the stuffing was also removed from a message that
    // is cut.
    EXPECT_THAT(body, StartsWith("body of Huge\r\n.hhh"));
    EXPECT_THAT(body, EndsWith(AttachmentLimits::downloadCapNote().toStdString()));
    EXPECT_THAT(body, Not(HasSubstr("THE END")));
    // If the unread rest of the large message were left on the connection, it would be taken for
    // the reply to the next RETR and this message would not parse.
    EXPECT_EQ(messages[1].subject, QStringLiteral("small"));
    EXPECT_EQ(messages[1].bodyText.value_or(QString()).trimmed(), QStringLiteral("body of small"));
}

TEST_F(POP3ClientIntegration, RetrievedBytesEqualTheDeliveredMessage)
{
    using namespace std::chrono_literals;
    const TestUser user = servers().createUser();
    servers().deliver(user, dotted);
    // The session is driven directly, so the bytes are compared before any MIME parsing can change
    // them.
    POP3Session session;
    session.connect(servers().host, servers().pop3s);
    session.readStatusLine(45s);
    session.write(QStringLiteral("USER ") + user.address + QStringLiteral("\r\n"));
    session.readStatusLine(45s);
    session.write(QStringLiteral("PASS ") + user.password + QStringLiteral("\r\n"));
    ASSERT_TRUE(session.readStatusLine(45s).startsWith(QLatin1String("+OK")));
    session.write(QStringLiteral("RETR 1\r\n"));
    ASSERT_TRUE(session.readStatusLine(45s).startsWith(QLatin1String("+OK")));
    // The limit equals the full message size, and the block is two bytes shorter, so nothing is
    // cut.
    EXPECT_EQ(session.readMultiline(120s, dotted.size()).data, dotted.chopped(2)) << "the block ends before the last line's CR LF";
}

TEST_F(POP3ClientIntegration, SignInIsTestedAndAWrongPasswordGetsTheSentence)
{
    const TestUser user = servers().createUser();
    const MailAccount account = accountFor(user);
    // The right password has to work first. Otherwise the failure below could come from the
    // account or the server and not from the password.
    EXPECT_NO_THROW(POP3Client::testConnection(account, MailAuthSession::password(user.password)));
    try {
        POP3Client::fetchAccountMail(account, MailAuthSession::password(QStringLiteral("wrong")), 5);
        // Reached only when nothing was thrown. An exception of another type passes the catch and
        // fails the test by itself.
        ADD_FAILURE() << "signed in with a wrong password";
    } catch (const MailClientError &error) {
        EXPECT_EQ(error.errorDescription(), QStringLiteral("Authentication failed. Check your email address and password."));
    }
}

} // namespace pop3_client_integration_test
