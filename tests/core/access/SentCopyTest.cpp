/*
 * Checks that a copy of an outgoing message is appended to the account's sent mailbox only when a
 * search by Message-ID finds none there. Each table row adds its own server lines after a shared
 * sign-in and folder listing, a fake server plays the script, and one test body makes the call and
 * compares outcome, error text and traffic. The order of the script matters because command tags
 * count up from the sign-in: the listing takes A003, so a row's own part begins at A004.
 */
#include "core/access/SentCopy.h"

#include "core/model/MailClientError.h"
#include "FakeServer.h"
#include "IMAPFetchDialogue.h"
#include "TestCertificate.h"

#include <gmock/gmock.h>

namespace sent_copy_test {

using namespace tavix;
using namespace tavix::test;
using testing::Contains;
using testing::IsEmpty;
using testing::Not;

namespace {

const QByteArray sentBytes = "Subject: sent\r\nMessage-ID: <m1@example.test>\r\n\r\nHello\r\n";

// The mailbox is found by its \Sent flag, as its name differs from the flag; the space in that
// name means it has to be quoted in SELECT and APPEND.
const QByteArray sentList = "* LIST (\\HasNoChildren) \"/\" INBOX\r\n* LIST (\\HasNoChildren \\Sent) \"/\" \"Sent Items\"\r\n";

// Selects the mailbox and answers the search for the message's id with `found`.
void selectAndSearch(Script &script, const QByteArray &found)
{
    expectLine(script, "A004 SELECT \"Sent Items\"");
    sendLine(script, "* OK [UIDVALIDITY 7] ok");
    sendLine(script, "A004 OK [READ-WRITE] selected");
    expectLine(script, "A005 UID SEARCH HEADER Message-ID \"<m1@example.test>\"");
    sendLine(script, "* SEARCH" + found);
    sendLine(script, "A005 OK done");
}

// The copy's APPEND after an empty search, up to the server's answer.
void appendSent(Script &script)
{
    selectAndSearch(script, "");
    // sentBytes is 55 bytes long, so the literal is announced as {55}; the bytes may follow only
    // once the server has sent its + line.
    expectLine(script, "A006 APPEND \"Sent Items\" (\\Seen) {" + QByteArray::number(sentBytes.size()) + "}");
    sendLine(script, "+ go ahead");
    expectLiteralLines(script, sentBytes);
}

struct SentCase {
    const char *name;
    QByteArray list;
    std::function<void(Script &)> server; // after the listing
    bool stored;
    QString error; // empty when the call returns
    int layOuts;   // how often the message was asked for
};
void PrintTo(const SentCase &row, std::ostream *out) { *out << row.name; }

} // namespace

class SentCopyTest : public testing::TestWithParam<SentCase> {
protected:
    void SetUp() override { TestCertificate::trust(); }
};

TEST_P(SentCopyTest, StoresTheMessageOnlyWhenSentDoesNotHoldItsId)
{
    const SentCase &row = GetParam();
    IMAPFetchDialogue dialogue;
    dialogue.signIn().list(row.list);
    Script script = dialogue.script();
    row.server(script);
    FakeServer server(script);

    IMAPClient client;
    int layOuts = 0;
    std::optional<bool> stored;
    QString error;
    try {
        stored = SentCopy::file(client, scriptedAccount(server.port()), MailAuthSession::password(QStringLiteral("secret")),
                                QStringLiteral("<m1@example.test>"), [&] {
                                    ++layOuts;
                                    return sentBytes;
                                });
    } catch (const MailClientError &failure) {
        error = failure.errorDescription();
    }
    EXPECT_EQ(error.toStdString(), row.error.toStdString());
    // After an exception stored is still nullopt, which does not equal false, so the rows with an
    // error would fail this comparison.
    if (row.error.isEmpty()) {
        EXPECT_EQ(stored, row.stored);
    }
    // The callback that supplies the message should run once when an APPEND is due, and not at all
    // when the id is found or the mailbox is missing.
    EXPECT_EQ(layOuts, row.layOuts);
    EXPECT_FALSE(client.isConnected());
    EXPECT_TRUE(server.waitUntilPlayed());
    EXPECT_THAT(server.failures(), IsEmpty());
    const bool messageSent = server.received().contains(QByteArray("Subject: sent"));
    // On a quota refusal the bytes have already reached the server although nothing was stored, so
    // that row expects them among the received data.
    EXPECT_EQ(messageSent, row.stored || row.name == std::string("RefusedAfterTheMessage"));
}

INSTANTIATE_TEST_SUITE_P(
    SentCopy, SentCopyTest,
    testing::Values(
        SentCase{"FiledByTheServerAlready", sentList, [](Script &script) { selectAndSearch(script, " 41"); }, false, {}, 0},
        SentCase{"StoredSeen", sentList,
                 [](Script &script) {
                     appendSent(script);
                     sendLine(script, "A006 OK [APPENDUID 7 42] done");
                 },
                 true, {}, 1},
        SentCase{"RefusedAfterTheMessage", sentList,
                 [](Script &script) {
                     appendSent(script);
                     sendLine(script, "A006 NO [OVERQUOTA] Quota exceeded");
                 },
                 false, QStringLiteral("Server did not accept the copy for Sent. Server said: A006 NO [OVERQUOTA] Quota exceeded"), 1},
        SentCase{"NoSentMailbox", "* LIST () \"/\" INBOX\r\n* LIST (\\Drafts) \"/\" Drafts\r\n", [](Script &) {}, false,
                 QStringLiteral("No sent mailbox is available on the server."), 0}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace sent_copy_test
