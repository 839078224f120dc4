/*
 * Drives an account-wide mail search against a scripted IMAP server and checks which folders are
 * opened, how the query is written, which messages are downloaded and how failures are weighed.
 * Most tests build the expected dialogue, hand it to the fixture's search() with a query and a
 * limit, then compare the result and confirm with expectPlayed() that the script ran to its end.
 * The fixture owns the server, so it can still be examined after the client is gone. Folders are
 * taken in the order inbox, sent, drafts, trash until the limit is met.
 */
#include "core/access/ServerSearch.h"

#include "core/model/MailClientError.h"
#include "core/model/StoredMessageRef.h"
#include "FakeServer.h"
#include "IMAPFetchDialogue.h"
#include "TestCertificate.h"
#include "TestErrors.h"

#include <gmock/gmock.h>

#include <QScopeGuard>

#include <functional>

namespace server_search_test {

using namespace tavix;
using namespace tavix::test;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::IsEmpty;

namespace {

const QUuid accountId = QUuid::fromString(QStringLiteral("6F1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D"));

const QByteArray fourFolders = "* LIST (\\HasNoChildren) \"/\" INBOX\r\n* LIST (\\HasNoChildren \\Sent) \"/\" Sent\r\n"
                               "* LIST (\\HasNoChildren \\Drafts) \"/\" Drafts\r\n"
                               "* LIST (\\HasNoChildren \\Trash) \"/\" Trash\r\n"
                               "* LIST (\\HasNoChildren \\Archive) \"/\" Archive\r\n";
// Drafts is listed before Sent and All Mail is present too, so a search that simply followed the
// listing would open other mailboxes in another order.
const QByteArray gmailFolders = "* LIST (\\HasChildren) \"/\" INBOX\r\n* LIST (\\HasNoChildren \\All) \"/\" \"[Gmail]/All Mail\"\r\n"
                                "* LIST (\\HasNoChildren \\Drafts) \"/\" \"[Gmail]/Drafts\"\r\n"
                                "* LIST (\\HasNoChildren \\Sent) \"/\" \"[Gmail]/Sent Mail\"\r\n"
                                "* LIST (\\HasNoChildren \\Trash) \"/\" \"[Gmail]/Trash\"\r\n";

QString searchFor(const QString &quoted)
{
    // IMAP's OR stands in front of exactly two keys, so three alternatives need two ORs. arg()
    // fills every %1 at once: "x" gives UID SEARCH OR OR SUBJECT "x" FROM "x" BODY "x".
    return QStringLiteral("UID SEARCH OR OR SUBJECT %1 FROM %1 BODY %1").arg(quoted);
}

QByteArray searchReply(qint64 first, qint64 last)
{
    QByteArray reply = "* SEARCH";
    for (qint64 uid = first; uid <= last; ++uid)
        reply += ' ' + QByteArray::number(uid);
    return reply + "\r\n";
}

// A whole-message record whose subject names its folder and UID, received on the given day of March.
QByteArray found(qint64 uid, const QByteArray &subject, int day)
{
    const QByteArray header = "Subject: " + subject + "\r\nDate: " + QByteArray::number(day) + " Mar 2024 10:00:00 +0000\r\n\r\n";
    const QByteArray message = header + "Text\r\n";
    // Both literals must state their exact byte counts, or the client would read the rest of the
    // reply from the wrong place. The header includes its closing blank line, so found(3, "inbox
    // 3", 10) announces 54 bytes for the header and 60 for the message.
    return "* 1 FETCH (UID " + QByteArray::number(uid) + " FLAGS () BODY[HEADER.FIELDS (SUBJECT DATE)] {"
        + QByteArray::number(header.size()) + "}\r\n" + header + " BODY[] {" + QByteArray::number(message.size()) + "}\r\n"
        + message + ")\r\n";
}

QString download(qint64 uid)
{
    // A regular expression, hence the escaped dots, brackets and parentheses; the list of header
    // fields is left open. BODY.PEEK is demanded because a plain BODY fetch would set \Seen on the
    // message.
    return QStringLiteral("UID FETCH %1 \\(FLAGS INTERNALDATE BODY\\.PEEK\\[HEADER\\.FIELDS .*\\] BODY\\.PEEK\\[\\]\\)").arg(uid);
}

QStringList subjects(const QList<MailMessage> &messages)
{
    QStringList result;
    for (const MailMessage &message : messages)
        result.append(message.subject);
    return result;
}

class ServerSearchTest : public testing::Test {
protected:
    void SetUp() override { TestCertificate::trust(); }

    QList<MailMessage> search(const Script &script, const QString &query, qint64 limit,
                              MailProvider provider = MailProvider::custom)
    {
        server = std::make_unique<FakeServer>(script);
        IMAPClient client;
        // Declared after client, so it runs before client is destroyed, and it runs on an
        // exception too: the connection has to be closed on either way out.
        const auto closed = qScopeGuard([&] { EXPECT_FALSE(client.isConnected()); });
        return ServerSearch::searchAccountMail(client, scriptedAccount(server->port(), provider, accountId), MailAuthSession::password(QStringLiteral("secret")),
                                        query, limit);
    }
    // Call after search(), which creates the server this looks at.
    void expectPlayed()
    {
        EXPECT_TRUE(server->waitUntilPlayed());
        EXPECT_THAT(server->failures(), IsEmpty());
    }

    std::unique_ptr<FakeServer> server;
};

} // namespace

TEST_F(ServerSearchTest, BlankOrMultiLineTextNeverReachesTheServer)
{
    FakeServer idle(parseScript(QStringLiteral("S: * OK IMAP ready\n")));
    const MailAccount ada = scriptedAccount(idle.port(), MailProvider::custom, accountId);
    const MailAuthSession auth = MailAuthSession::password(QStringLiteral("secret"));
    // Blank text gives an empty result and no error. The last entry holds line breaks yet counts
    // as blank, so trimming comes before the line break check.
    for (const QString &blank : QStringList{QString(), QStringLiteral("   "), QStringLiteral(" \r\n\t ")}) {
        IMAPClient client;
        EXPECT_THAT(ServerSearch::searchAccountMail(client, ada, auth, blank, 40), IsEmpty());
    }
    // Text is refused when a CR, LF or NUL is left inside it after trimming. Sent as it stands,
    // the first entry would end the command line early and A9 LOGOUT would arrive as a command of
    // its own.
    for (const QString &broken : QStringList{QStringLiteral("invoice\r\nA9 LOGOUT"), QStringLiteral("a\nb"), QStringLiteral("a\rb"),
                                  QStringLiteral("a") + QChar(u'\0') + QStringLiteral("b")}) {
        IMAPClient client;
        const auto error = errorOf([&] { ServerSearch::searchAccountMail(client, ada, auth, broken, 40); });
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->errorDescription(), QStringLiteral("Search text can't contain line breaks."));
    }
    EXPECT_EQ(idle.connectionsAccepted(), 0);
}

TEST_F(ServerSearchTest, TheQueryTravelsTrimmedAndEscaped)
{
    IMAPFetchDialogue dialogue;
    dialogue.signIn()
        .list("* LIST () \"/\" Notes\r\n") // no candidate name: only the inbox is searched
        .select(QStringLiteral("INBOX"), 1)
        .exchange(searchFor(QStringLiteral("\"say \\\"hi\\\" C:\\\\ now\"")), "* SEARCH\r\n");
    // Trimming removes the outer spaces and the final newline, then each quote and backslash gets
    // a backslash in front, which gives the quoted text in the script above.
    EXPECT_THAT(search(dialogue.script(), QStringLiteral("  say \"hi\" C:\\ now \n"), 40), IsEmpty());
    expectPlayed();
}

TEST_F(ServerSearchTest, GmailSearchesItsFourRoleMailboxesInItsOwnSyntax)
{
    IMAPFetchDialogue dialogue;
    dialogue.signIn().list(gmailFolders);
    // X-GM-RAW takes the query in Gmail's own syntax, so from:ada and has:attachment stay
    // operators in one quoted string instead of being looked for in subject, sender and body.
    for (const QString &mailbox : {QStringLiteral("INBOX"), QStringLiteral("\"[Gmail]/Sent Mail\""),
                                   QStringLiteral("\"[Gmail]/Drafts\""), QStringLiteral("\"[Gmail]/Trash\"")}) {
        dialogue.select(mailbox, 1).exchange(QStringLiteral("UID SEARCH X-GM-RAW \"from:ada has:attachment\""), "* SEARCH\r\n");
    }
    EXPECT_THAT(search(dialogue.script(), QStringLiteral("from:ada has:attachment"), 40, MailProvider::gmail), IsEmpty());
    expectPlayed();
}

TEST_F(ServerSearchTest, NonASCIITextGoesAsUTF8Literals)
{
    const QByteArray text = QStringLiteral("Grüße").toUtf8(); // 7 bytes
    for (const MailProvider provider : {MailProvider::custom, MailProvider::gmail}) {
        SCOPED_TRACE(int(provider));
        IMAPFetchDialogue dialogue;
        dialogue.signIn().list("* LIST () \"/\" INBOX\r\n").select(QStringLiteral("INBOX"), 1);
        Script script = dialogue.script();
        // A literal's size ends its line, and the client must wait for the server's + before going
        // on. Three search keys therefore take four lines, each further key sharing a line with
        // the text of the literal before it, while Gmail's single key takes two.
        const QList<QByteArray> lines = provider == MailProvider::gmail
            ? QList<QByteArray>{"A005 UID SEARCH CHARSET UTF-8 X-GM-RAW {7}", text}
            : QList<QByteArray>{"A005 UID SEARCH CHARSET UTF-8 OR OR SUBJECT {7}", text + " FROM {7}", text + " BODY {7}", text};
        for (qsizetype i = 0; i < lines.size(); ++i) {
            script.append({ScriptStep::Kind::Expect, lines[i]});
            script.append({ScriptStep::Kind::Send, i + 1 < lines.size() ? QByteArray("+ Ready\r\n")
                                                                         : QByteArray("* SEARCH 3\r\nA005 OK Search done\r\n")});
        }
        script.append({ScriptStep::Kind::ExpectMatch, "A006 UID FETCH 3 .*"});
        script.append({ScriptStep::Kind::Send, found(3, text, 5) + "A006 OK done\r\n"});
        EXPECT_THAT(subjects(search(script, QStringLiteral("Grüße"), 40, provider)), ElementsAre(QStringLiteral("Grüße")));
        expectPlayed();
    }
}

TEST_F(ServerSearchTest, OnlyTheNewestMatchesUpToTheLimitAreDownloaded)
{
    IMAPFetchDialogue dialogue;
    dialogue.signIn().list(fourFolders).select(QStringLiteral("INBOX"), 1).exchange(searchFor(QStringLiteral("\"x\"")),
                                                                                     searchReply(1, 120));
    QStringList expected;
    // With 120 hits and a limit of 40, UIDs 120 down to 81 are fetched. They all carry the same
    // date, so the result keeps this order.
    for (qint64 uid = 120; uid > 80; --uid) {
        dialogue.exchangeMatching(download(uid), found(uid, "inbox " + QByteArray::number(uid), 1));
        expected.append(QStringLiteral("inbox %1").arg(uid));
    }
    // The limit is met in the inbox: no other folder is opened.
    const QList<MailMessage> messages = search(dialogue.script(), QStringLiteral("x"), 40);
    EXPECT_THAT(subjects(messages), ElementsAreArray(expected));
    EXPECT_EQ(messages.first().id, StoredMessageRef::makeId(accountId, MailFolder::inbox, 120));
    expectPlayed();
}

// With a limit of 4, the inbox yields two messages and two places are left for Sent. Its reply 7 9
// 8 is unsorted, so 9 and 8 are taken as the newest and 7 is not fetched.
TEST_F(ServerSearchTest, FoldersFillTheLimitInTurnAndTheResultIsByDate)
{
    IMAPFetchDialogue dialogue;
    dialogue.signIn().list(fourFolders).select(QStringLiteral("INBOX"), 1).exchange(searchFor(QStringLiteral("\"x\"")),
                                                                                     searchReply(1, 3));
    // The inbox's UID 2 is gone by the time it is fetched: it is skipped and leaves room for one more.
    dialogue.exchangeMatching(download(3), found(3, "inbox 3", 10))
        .exchangeMatching(download(2), {})
        .exchangeMatching(download(1), found(1, "inbox 1", 20))
        .select(QStringLiteral("\"Sent\""), 1)
        .exchange(searchFor(QStringLiteral("\"x\"")), "* SEARCH 7 9 8\r\n")
        .exchangeMatching(download(9), found(9, "sent 9", 10))
        .exchangeMatching(download(8), found(8, "sent 8", 30));
    const QList<MailMessage> messages = search(dialogue.script(), QStringLiteral("x"), 4);
    // Newest first; equal dates keep the order of collection (folder order, then descending UID).
    EXPECT_THAT(subjects(messages), ElementsAre(QStringLiteral("sent 8"), QStringLiteral("inbox 1"),
                                                QStringLiteral("inbox 3"), QStringLiteral("sent 9")));
    EXPECT_EQ(messages[0].folder, MailFolder::sent);
    expectPlayed();
}

// A refusal at SELECT, at SEARCH or at a download ends just that folder. Trash answers without
// hits, which is enough for the call to return what was collected instead of throwing.
TEST_F(ServerSearchTest, AFailedFolderLeavesTheOthersToAnswer)
{
    IMAPFetchDialogue dialogue;
    dialogue.signIn()
        .list(fourFolders)
        .exchange(QStringLiteral("SELECT INBOX"), {}, "NO [UNAVAILABLE] Mailbox locked")
        .select(QStringLiteral("\"Sent\""), 1)
        .exchange(searchFor(QStringLiteral("\"x\"")), "* SEARCH 4 5\r\n")
        .exchangeMatching(download(5), found(5, "sent 5", 1))
        .exchangeMatching(download(4), {}, "NO [SERVERBUG] Internal error") // ends Sent, keeping UID 5
        .select(QStringLiteral("\"Drafts\""), 1)
        .exchange(searchFor(QStringLiteral("\"x\"")), {}, "BAD Unknown search key")
        .select(QStringLiteral("\"Trash\""), 1)
        .exchange(searchFor(QStringLiteral("\"x\"")), "* SEARCH\r\n");
    EXPECT_THAT(subjects(search(dialogue.script(), QStringLiteral("x"), 40)), ElementsAre(QStringLiteral("sent 5")));
    expectPlayed();
}

// The inbox delivers UID 2 before its next download is refused, and still counts as failed. As no
// folder got through, the call throws and that message is not returned.
TEST_F(ServerSearchTest, ASearchFailsOnlyWhenEveryFolderFailed)
{
    IMAPFetchDialogue dialogue;
    dialogue.signIn()
        .list(fourFolders)
        .select(QStringLiteral("INBOX"), 1)
        .exchange(searchFor(QStringLiteral("\"x\"")), "* SEARCH 1 2\r\n")
        .exchangeMatching(download(2), found(2, "inbox 2", 1))
        .exchangeMatching(download(1), {}, "NO Gone");
    for (const QString &mailbox : {QStringLiteral("\"Sent\""), QStringLiteral("\"Drafts\""), QStringLiteral("\"Trash\"")})
        dialogue.select(mailbox, 1).exchange(searchFor(QStringLiteral("\"x\"")), {}, "NO Search refused");
    const auto error = errorOf([&] { search(dialogue.script(), QStringLiteral("x"), 40); });
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(*error, MailClientError::protocolError(QStringLiteral("Server search failed.")));
    expectPlayed();
}

// The limit takes effect only after the inbox has been searched, so its five hits are dropped and
// Sent is not opened.
TEST_F(ServerSearchTest, ALimitOfZeroSearchesOneFolderAndDownloadsNothing)
{
    IMAPFetchDialogue dialogue;
    dialogue.signIn().list(fourFolders).select(QStringLiteral("INBOX"), 1).exchange(searchFor(QStringLiteral("\"x\"")),
                                                                                     searchReply(1, 5));
    EXPECT_THAT(search(dialogue.script(), QStringLiteral("x"), 0), IsEmpty());
    expectPlayed();
}

// Unlike a folder's failure, a refused listing or login is passed on as the error of the whole
// call, the listing's with the server's own tagged line. LIST is the third command, hence A003.
TEST_F(ServerSearchTest, FailuresBeforeTheFoldersEndTheSearch)
{
    IMAPFetchDialogue refusedList;
    refusedList.signIn().exchange(QStringLiteral("LIST \"\" \"*\""), {}, "NO [SERVERBUG] Try later");
    auto error = errorOf([&] { search(refusedList.script(), QStringLiteral("x"), 40); });
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(*error, MailClientError::protocolError(QStringLiteral("A003 NO [SERVERBUG] Try later")));

    IMAPFetchDialogue refusedLogin;
    refusedLogin.exchange(QStringLiteral("LOGIN \"ada@example.com\" \"secret\""), {}, "NO [AUTHENTICATIONFAILED] Bad");
    error = errorOf([&] { search(refusedLogin.script(), QStringLiteral("x"), 40, MailProvider::yahoo); });
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(*error, MailClientError::authenticationFailed(MailProvider::yahoo, MailAuthMethod::appPassword));
}

} // namespace server_search_test
