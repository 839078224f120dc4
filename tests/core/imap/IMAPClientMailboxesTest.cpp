/*
 * Plays scripted IMAP conversations from a loopback fake server against an IMAPClient, to check
 * mailbox listing, selection and the account connection test. Each script begins with the STARTTLS
 * upgrade, which uses up tag A001, so the commands under test start at A002. A test builds its
 * script, starts the server, connects to its port and then makes its calls in the scripted order,
 * because the tags are part of the expected lines. Departures from the script are read back
 * through the server's failures().
 */
#include "core/imap/IMAPClient.h"

#include "core/model/MailClientError.h"
#include "FakeServer.h"
#include "IMAPFetchDialogue.h"
#include "TestCertificate.h"

#include <gmock/gmock.h>

namespace imap_client_mailboxes_test {

using namespace tavix;
using namespace tavix::test;
using testing::ElementsAre;
using testing::IsEmpty;

namespace {

const QString localhost = QStringLiteral("127.0.0.1");
const QString upgrade = QStringLiteral("S: * OK IMAP ready\nC: A001 STARTTLS\nS: A001 OK Begin TLS now\nstarttls\n");

QStringList names(const QList<ListedMailbox> &mailboxes)
{
    QStringList result;
    for (const ListedMailbox &mailbox : mailboxes)
        result.append(mailbox.name);
    return result;
}

class IMAPClientMailboxesTest : public testing::Test {
protected:
    void SetUp() override { TestCertificate::trust(); }
};

} // namespace

TEST_F(IMAPClientMailboxesTest, EveryListedNameCanBeSelectedAgain)
{
    Script script = parseScript(upgrade + QStringLiteral("C: A002 LIST \"\" \"*\"\n"));
    // Raw bytes are needed because a literal's count is in octets: the name after {9} has 8
    // characters, but its "ü" takes two bytes in UTF-8, which makes 9. The three lines cover a
    // bare name, a quoted one with escapes and a literal.
    script.append({ScriptStep::Kind::Send, QByteArray("* LIST (\\HasNoChildren) \"/\" inbox\r\n"
                                                      "* LIST (\\HasNoChildren) \"/\" \"Sent \\\"Old\\\" \\\\ Stuff\"\r\n"
                                                      "* LIST (\\HasNoChildren \\Drafts) \"/\" {9}\r\nEntw\xc3\xbcrfe\r\n"
                                                      "A002 OK List completed\r\n")});
    // Each name goes back in its own form: inbox as a bare INBOX, the second quoted and escaped
    // again, the non-ASCII one as a literal whose bytes follow the server's + line.
    script += parseScript(QStringLiteral("C: A003 SELECT INBOX\n"
                                         "S: * 3 EXISTS\nS: * OK [UIDVALIDITY 7] UIDs valid\nS: A003 OK [READ-WRITE] done\n"
                                         "C: A004 SELECT \"Sent \\\"Old\\\" \\\\ Stuff\"\nS: A004 OK done\n"
                                         "C: A005 SELECT {9}\nS: + go ahead\n"));
    script.append({ScriptStep::Kind::Expect, QByteArray("Entw\xc3\xbcrfe")});
    script += parseScript(QStringLiteral("S: A005 OK done\n"));
    FakeServer server(script);

    IMAPClient client;
    client.connect(localhost, server.port());
    const QList<ListedMailbox> listed = client.listMailboxes();
    // ASSERT ends the test on a mismatch, because the lines below index into the list.
    ASSERT_THAT(names(listed), ElementsAre(QStringLiteral("inbox"), QStringLiteral("Sent \"Old\" \\ Stuff"),
                                           QString::fromUtf8("Entw\xc3\xbcrfe")));
    EXPECT_TRUE(listed[2].hasAttribute(u"\\Drafts"));
    EXPECT_EQ(client.selectMailbox(listed[0].name).validity, 7u);
    for (qsizetype i = 1; i < listed.size(); ++i)
        client.selectMailbox(listed[i].name);
    EXPECT_TRUE(server.waitUntilPlayed());
    EXPECT_THAT(server.failures(), IsEmpty());
}

TEST_F(IMAPClientMailboxesTest, ListsOncePerClientUnlessTheListingWasEmpty)
{
    // Two LIST exchanges serve three mailboxes() calls: the empty first result is not kept, so the
    // second call asks again, and the third is answered from the listing already held.
    FakeServer server(parseScript(upgrade + QStringLiteral("C: A002 LIST \"\" \"*\"\nS: A002 OK nothing\n"
                                                           "C: A003 LIST \"\" \"*\"\nS: * LIST () \"/\" INBOX\nS: A003 OK\n")));
    IMAPClient client;
    client.connect(localhost, server.port());
    const MailAccount ada = scriptedAccount(server.port());
    EXPECT_THAT(client.mailboxes(ada), IsEmpty());
    EXPECT_THAT(names(client.mailboxes(ada)), ElementsAre(QStringLiteral("INBOX")));
    EXPECT_THAT(names(client.mailboxes(ada)), ElementsAre(QStringLiteral("INBOX")));
    EXPECT_TRUE(server.waitUntilPlayed());
    EXPECT_THAT(server.failures(), IsEmpty());
}

TEST_F(IMAPClientMailboxesTest, MailboxNamesWithLineBreaksAreRefusedUnsent)
{
    // NOOP is expected under A002, so the refused SELECT may neither reach the server nor use up a
    // tag.
    FakeServer server(parseScript(upgrade + QStringLiteral("C: A002 NOOP\nS: A002 OK\n")));
    IMAPClient client;
    client.connect(localhost, server.port());
    EXPECT_THROW(client.selectMailbox(QStringLiteral("Evil\r\nA9 DELETE INBOX")), MailClientError);
    client.command(QStringLiteral("NOOP"));
    EXPECT_TRUE(server.waitUntilPlayed());
    EXPECT_THAT(server.failures(), IsEmpty());
}

TEST_F(IMAPClientMailboxesTest, ConnectionTestNeedsTheInboxToOpen)
{
    const QString signIn = QStringLiteral("C: A002 LOGIN \"ada@example.com\" \"secret\"\nS: A002 OK Logged in\n");
    FakeServer good(parseScript(upgrade + signIn + QStringLiteral("C: A003 SELECT INBOX\nS: A003 OK [READ-WRITE] done\n")));
    IMAPClient client;
    client.testConnection(scriptedAccount(good.port()), MailAuthSession::password(QStringLiteral("secret")));
    EXPECT_FALSE(client.isConnected());
    EXPECT_THAT(good.failures(), IsEmpty());

    // The same client now meets a second server, and its tags start over at A001, so the shared
    // upgrade and sign-in lines still match.
    FakeServer refusing(parseScript(upgrade + signIn + QStringLiteral("C: A003 SELECT INBOX\nS: A003 NO Mailbox is locked\n")));
    try {
        client.testConnection(scriptedAccount(refusing.port()), MailAuthSession::password(QStringLiteral("secret")));
        FAIL() << "the refused inbox passed the test";
    } catch (const MailClientError &error) {
        // The error carries the server's whole tagged line, and the connection is dropped after
        // this failure just as after success.
        EXPECT_EQ(error, MailClientError::protocolError(QStringLiteral("A003 NO Mailbox is locked")));
    }
    EXPECT_FALSE(client.isConnected());
    EXPECT_THAT(refusing.failures(), IsEmpty());
}

} // namespace imap_client_mailboxes_test
