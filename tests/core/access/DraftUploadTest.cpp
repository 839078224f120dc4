/*
 * Checks DraftUpload::appendMessage against scripted servers: it signs in, lists the mailboxes to
 * find the drafts one, sends an APPEND line with the byte count, and sends the message once the
 * server gives the go-ahead. One table varies the listing, the flags and the server's answers; a
 * second feeds flags that must stop the upload before any APPEND. Both look at the lines the
 * server received as well as at the error, because a refusal can come before or after the message
 * has gone out. The connection must be closed at the end in either case.
 */
#include "core/access/DraftUpload.h"

#include "core/model/MailClientError.h"
#include "FakeServer.h"
#include "IMAPFetchDialogue.h"
#include "TestCertificate.h"
#include "TestErrors.h"

#include <gmock/gmock.h>

namespace draft_upload_test {

using namespace tavix;
using namespace tavix::test;
using testing::Contains;
using testing::IsEmpty;
using testing::Not;

namespace {

// 1,000 bytes, 900 characters: the literal counts bytes.
const QByteArray draftBytes = "Subject: x\r\n\r\n" + QString(100, u'é').toUtf8() + QByteArray(784, 'a') + "\r\n";

// One upload: list, flags and command set up the conversation, server scripts the answers, and the
// last two fields hold what must be seen afterwards. A row with an empty command may leave server
// empty too, since it is then not called.
struct AppendCase {
    const char *name;
    QByteArray list;                // untagged LIST responses
    QStringList flags;
    QByteArray command;             // the APPEND line expected after the tag; empty: none is sent
    std::function<void(Script &)> server; // what follows the APPEND line
    QString error;                  // empty when the upload succeeds
    // Kept apart from error because the two are independent: a server that refuses after taking
    // the literal gives both an error and a sent message.
    bool messageSent;
};
// GoogleTest finds this overload by argument-dependent lookup and prints the row's name instead of
// a dump of the struct's bytes.
void PrintTo(const AppendCase &row, std::ostream *out) { *out << row.name; }

const QByteArray standardList = "* LIST (\\HasNoChildren) \"/\" INBOX\r\n* LIST (\\HasNoChildren \\Drafts) \"/\" Drafts\r\n";
const QStringList draftFlags{QStringLiteral("\\Draft"), QStringLiteral("\\Seen")};

} // namespace

class DraftUploadTest : public testing::TestWithParam<AppendCase> {
protected:
    void SetUp() override { TestCertificate::trust(); }
};

TEST_P(DraftUploadTest, UploadsOneLiteralOrReportsTheRefusal)
{
    const AppendCase &row = GetParam();
    IMAPFetchDialogue dialogue;
    dialogue.signIn().list(row.list);
    Script script = dialogue.script();
    // Without a command the script ends at the listing, so the upload has to stop there by itself.
    if (!row.command.isEmpty()) {
        // STARTTLS, LOGIN and LIST use the tags A001 to A003, so the APPEND is the fourth command.
        expectLine(script, "A004 " + row.command);
        row.server(script);
    }
    FakeServer server(script);

    IMAPClient client;
    // Stays empty unless the upload throws, so one comparison below covers both success and the
    // exact text of a refusal.
    QString error;
    try {
        DraftUpload::appendMessage(client, scriptedAccount(server.port()), MailAuthSession::password(QStringLiteral("secret")),
                             MailFolder::drafts, draftBytes, row.flags);
    } catch (const MailClientError &failure) {
        error = failure.errorDescription();
    }
    EXPECT_EQ(error.toStdString(), row.error.toStdString());
    EXPECT_FALSE(client.isConnected());
    EXPECT_TRUE(server.waitUntilPlayed());
    EXPECT_THAT(server.failures(), IsEmpty());
    const QList<QByteArray> received = server.received();
    // The draft's first header line stands for the whole literal: it shows up among the received
    // lines once the client has started to send the message.
    if (row.messageSent) {
        EXPECT_THAT(received, Contains(QByteArray("Subject: x")));
    } else {
        EXPECT_THAT(received, Not(Contains(QByteArray("Subject: x"))));
    }
    if (row.command.isEmpty()) {
        EXPECT_EQ(received.size(), 3) << "STARTTLS, LOGIN and LIST only";
    }
}

INSTANTIATE_TEST_SUITE_P(
    DraftUpload, DraftUploadTest,
    testing::Values(
        AppendCase{"StoredWithDraftFlags", standardList, draftFlags, "APPEND \"Drafts\" (\\Draft \\Seen) {1000}",
                   [](Script &script) {
                       // The literal in APPEND is a synchronizing one: the client must hold the
                       // 1000 bytes back until a line that starts with "+" arrives.
                       sendLine(script, "+ Ready for literal data");
                       expectLiteralLines(script, draftBytes);
                       sendLine(script, "A004 OK [APPENDUID 1709 42] Append completed.");
                   },
                   QString(), true},
        AppendCase{"KeywordFlagsGoAsTheyStand", standardList, {QStringLiteral("\\Draft"), QStringLiteral("$Label1")},
                   "APPEND \"Drafts\" (\\Draft $Label1) {1000}",
                   [](Script &script) {
                       sendLine(script, "+ go ahead");
                       expectLiteralLines(script, draftBytes);
                       sendLine(script, "A004 OK done");
                   },
                   QString(), true},
        AppendCase{"NoFlagsAndAQuotedName",
                   "* LIST (\\Drafts) \"/\" \"Work \\\"Drafts\\\" \\\\ old\"\r\n", {},
                   "APPEND \"Work \\\"Drafts\\\" \\\\ old\" {1000}",
                   [](Script &script) {
                       // A bare "+" with no text after it must count as a go-ahead too.
                       sendLine(script, "+");
                       expectLiteralLines(script, draftBytes);
                       sendLine(script, "A004 OK done");
                   },
                   QString(), true},
        AppendCase{"RefusedBeforeTheGoAhead", standardList, draftFlags, "APPEND \"Drafts\" (\\Draft \\Seen) {1000}",
                   [](Script &script) { sendLine(script, "A004 NO [TRYCREATE] No such mailbox"); },
                   QStringLiteral("Server did not accept the draft upload. Server said: A004 NO [TRYCREATE] No such mailbox"),
                   false},
        AppendCase{"RefusedAfterTheMessage", standardList, draftFlags, "APPEND \"Drafts\" (\\Draft \\Seen) {1000}",
                   [](Script &script) {
                       sendLine(script, "+ go ahead");
                       expectLiteralLines(script, draftBytes);
                       // An untagged NO is a warning and does not end the command. The expected
                       // error quotes the tagged A004 line and not this one.
                       sendLine(script, "* NO [ALERT] Mailbox is nearly full");
                       sendLine(script, "A004 NO [OVERQUOTA] Quota exceeded");
                   },
                   QStringLiteral("Server did not accept the draft upload. Server said: A004 NO [OVERQUOTA] Quota exceeded"),
                   true},
        AppendCase{"NeverAGoAhead", standardList, draftFlags, "APPEND \"Drafts\" (\\Draft \\Seen) {1000}",
                   [](Script &script) {
                       // One write, so the client's hang-up cannot cut the server off mid-script.
                       script.append({ScriptStep::Kind::Send,
                                      QByteArray("* OK [HIGHESTMODSEQ 1] still waiting\r\n").repeated(300)});
                       // None of the 300 untagged lines is a go-ahead, so the message must stay
                       // unsent. No tagged answer comes either, which is why the expected error
                       // ends without any words from the server.
                       script.append({ScriptStep::Kind::Silence, {}});
                   },
                   QStringLiteral("Server did not accept the draft upload."), false},
        AppendCase{"NoDraftsMailbox", "* LIST () \"/\" INBOX\r\n* LIST () \"/\" Sent\r\n", draftFlags, {}, {},
                   QStringLiteral("No drafts mailbox is available on the server."), false}),
    [](const auto &info) { return std::string(info.param.name); });

namespace {

// The parameter is one flag that must be refused; the test sends it together with a valid one.
class RefusedFlag : public testing::TestWithParam<QString> {
protected:
    void SetUp() override { TestCertificate::trust(); }
};

} // namespace

// APPEND writes its flags as they stand, so one that is not a flag atom could bend the command; it
// is not dropped either, since the caller asked for it.
TEST_P(RefusedFlag, RefusesTheWholeUploadBeforeAnAppendIsSent)
{
    IMAPFetchDialogue dialogue;
    dialogue.signIn().list(standardList);
    FakeServer server(dialogue.script());
    IMAPClient client;
    const auto error = errorOf([&] {
        // The valid \Draft comes first, so the test also rules out an upload that goes ahead with
        // the good flag alone.
        DraftUpload::appendMessage(client, scriptedAccount(server.port()), MailAuthSession::password(QStringLiteral("secret")),
                                   MailFolder::drafts, draftBytes, {QStringLiteral("\\Draft"), GetParam()});
    });
    // Stops the test here when nothing was thrown, since the next line dereferences the result.
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, MailClientError::protocolError(
                          QStringLiteral("The draft has a flag that cannot be sent to the mail server.")));
    EXPECT_FALSE(client.isConnected());
    EXPECT_TRUE(server.waitUntilPlayed());
    EXPECT_EQ(server.received().size(), 3) << "STARTTLS, LOGIN and LIST only";
}

// The first value would close the flag list early, and the second would end the line and begin a
// command of its own. The others are empty, have a backslash with no name or a doubled one, or
// contain something a flag atom may not hold: a space, a tab, a bracket, a quote, a wildcard or a
// non-ASCII letter.
INSTANTIATE_TEST_SUITE_P(DraftUpload, RefusedFlag,
                         testing::Values(QStringLiteral("\\Seen) UID 1 (X"), QStringLiteral("\\Seen\r\nA9 DELETE INBOX"),
                                         QStringLiteral("two words"), QString(), QStringLiteral("\\"),
                                         QStringLiteral("\\\\Seen"), QStringLiteral("(Seen"), QStringLiteral("{5}"),
                                         QStringLiteral("50%"), QStringLiteral("*"), QStringLiteral("\"Seen\""),
                                         QStringLiteral("Seen]"), QStringLiteral("caf\u00e9"),
                                         QStringLiteral("tab\there")));

} // namespace draft_upload_test
