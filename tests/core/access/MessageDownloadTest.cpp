// Opening a message whose body was never fetched: which ids open a session at all, the stored
// UIDVALIDITY that must still hold, and the failures that pass through.
#include "core/access/MessageDownload.h"

#include "core/model/MailClientError.h"
#include "core/model/StoredMessageRef.h"
#include "core/store/MailboxValidityStore.h"
#include "FakeServer.h"
#include "IMAPFetchDialogue.h"
#include "TestCertificate.h"

#include <gmock/gmock.h>

namespace message_download_test {

using namespace tavix;
using namespace tavix::test;
using testing::IsEmpty;

namespace {

// Fixed id for the tests that save nothing in MailboxValidityStore; a test that saves a validity
// makes its own id, so nothing remembered leaks into these.
const QUuid accountId = QUuid::fromString(QStringLiteral("6F1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D"));

// A regular expression, hence the escaped brackets and dots. It names UID 7, so the ids passed to
// fetchStoredMessage in tests that reach the FETCH must carry 7 too.
const QString fetchPattern = QStringLiteral("UID FETCH 7 \\(FLAGS INTERNALDATE BODY\\.PEEK\\[HEADER\\.FIELDS \\(FROM TO CC "
                                            "SUBJECT DATE MESSAGE-ID IN-REPLY-TO REFERENCES LIST-UNSUBSCRIBE "
                                            "LIST-UNSUBSCRIBE-POST\\)\\] BODY\\.PEEK\\[\\]\\)");

// Writes an IMAP literal: the byte count in braces, CRLF, then exactly that many bytes, so "Body"
// becomes {4}, CRLF, Body. A wrong count would make the client read past the data or stop short of
// it.
QByteArray literal(const QByteArray &bytes)
{
    return '{' + QByteArray::number(bytes.size()) + "}\r\n" + bytes;
}

// The FETCH response of a whole-message download: header fields apart, then the message.
QByteArray fullRecord(qint64 uid, const QByteArray &subject)
{
    // With the subject "Found" this message is 53 bytes and the header literal below 18, both
    // counted by literal(), so the subject can change freely.
    const QByteArray message = "From: Ada <ada@example.com>\r\nSubject: " + subject + "\r\n\r\nBody\r\n";
    return "* 1 FETCH (UID " + QByteArray::number(uid)
        + " FLAGS (\\Seen) BODY[HEADER.FIELDS (SUBJECT)] " + literal("Subject: " + subject + "\r\n\r\n") + " BODY[] "
        + literal(message) + ")\r\n";
}

// The secret has to match the LOGIN line scripted in ARefusedSignInPassesThroughUnchanged.
MailAuthSession password()
{
    return MailAuthSession::password(QStringLiteral("secret"));
}

class MessageDownloadTest : public testing::Test {
protected:
    void SetUp() override { TestCertificate::trust(); }
};

} // namespace

TEST_F(MessageDownloadTest, IdsOfNoMessageOfTheAccountOpenNoConnection)
{
    // A greeting is all the script holds, since no id below may get as far as connecting.
    FakeServer server(parseScript(QStringLiteral("S: * OK IMAP ready\n")));
    const MailAccount ada = scriptedAccount(server.port(), MailProvider::custom, accountId);
    const QString otherAccount = StoredMessageRef::makeId(QUuid::createUuid(), MailFolder::inbox, 7);
    // In order: a well-formed id of another account, two ids of a different shape, then this
    // account's id with the UID missing, with a part too many, and with an unknown folder name.
    for (const QString &id : QStringList{otherAccount, QStringLiteral("demo-1"), QStringLiteral("mindful-abc"),
                              accountId.toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(":inbox"),
                              accountId.toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(":inbox:7:8"),
                              accountId.toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(":nowhere:7")}) {
        IMAPClient client;
        EXPECT_FALSE(MessageDownload::fetchStoredMessage(client, ada, password(), id, true).has_value()) << id.toStdString();
    }
    // Checked once after the loop, so it covers every id: an empty result alone would not show
    // that the server was left alone.
    EXPECT_EQ(server.connectionsAccepted(), 0);
}

namespace {

struct StoredCase {
    const char *name;
    MailFolder folder;
    std::optional<quint32> stored; // the validity remembered for the folder
    // Left empty in the trash row, where no SELECT is scripted.
    QByteArray selectReply;        // untagged lines of the SELECT reply
    // Decides both whether the script holds a FETCH and whether a message is expected back.
    bool downloaded;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in failure
// messages.
void PrintTo(const StoredCase &row, std::ostream *out)
{
    *out << row.name;
}

class FetchStoredTest : public MessageDownloadTest, public testing::WithParamInterface<StoredCase> {};

} // namespace

TEST_P(FetchStoredTest, DownloadsOnlyUnderTheStoredValidity)
{
    const StoredCase &row = GetParam();
    // A new id per row, so the validity saved by one row is not found by the next.
    const QUuid id = QUuid::createUuid();
    if (row.stored)
        MailboxValidityStore::save(id, {{row.folder, *row.stored, false}});

    IMAPFetchDialogue dialogue;
    // Only the inbox and Sent are listed, so a trash message has no mailbox to select.
    dialogue.signIn().list("* LIST (\\HasNoChildren) \"/\" INBOX\r\n* LIST (\\HasNoChildren \\Sent) \"/\" \"Sent\"\r\n");
    // The SELECT below is fixed to Sent, so a row for a folder other than sent or trash needs its
    // own command here.
    const bool hasMailbox = row.folder != MailFolder::trash;
    if (hasMailbox)
        dialogue.exchange(QStringLiteral("SELECT \"Sent\""), row.selectReply, "OK [READ-WRITE] Select completed");
    // Under a changed validity UID 7 may belong to a different message, so the script ends after
    // SELECT and expects no FETCH.
    if (row.downloaded)
        dialogue.exchangeMatching(fetchPattern, fullRecord(7, "Found"));
    FakeServer server(dialogue.script());

    IMAPClient client;
    const auto message = MessageDownload::fetchStoredMessage(client, scriptedAccount(server.port(), MailProvider::custom, id), password(),
                                                              StoredMessageRef::makeId(id, row.folder, 7), true);
    EXPECT_EQ(message.has_value(), row.downloaded);
    if (message) {
        EXPECT_EQ(message->id, StoredMessageRef::makeId(id, row.folder, 7));
    }
    EXPECT_FALSE(client.isConnected());
    // Wait for the script to finish before reading failures(), which could otherwise be looked at
    // too early.
    EXPECT_TRUE(server.waitUntilPlayed());
    EXPECT_THAT(server.failures(), IsEmpty());
}

// Only two known values that differ, 41 stored against 42 reported, prevent the download. With
// either side missing there is nothing to compare, and the message is fetched.
INSTANTIATE_TEST_SUITE_P(
    Validity, FetchStoredTest,
    testing::Values(StoredCase{"Unchanged", MailFolder::sent, 41, "* OK [UIDVALIDITY 41] Ok\r\n", true},
                    StoredCase{"Changed", MailFolder::sent, 41, "* OK [UIDVALIDITY 42] Ok\r\n", false},
                    StoredCase{"NothingStored", MailFolder::sent, std::nullopt, "* OK [UIDVALIDITY 42] Ok\r\n", true},
                    StoredCase{"NoValidityInReply", MailFolder::sent, 41, "* 3 EXISTS\r\n", true},
                    StoredCase{"NoServerMailbox", MailFolder::trash, std::nullopt, {}, false}),
    [](const testing::TestParamInfo<StoredCase> &info) { return info.param.name; });

TEST_F(MessageDownloadTest, ARefusedFetchFailsAndClosesTheConnection)
{
    for (const QByteArray &status : {QByteArray("NO [SERVERBUG] Internal error"), QByteArray("BAD Error in IMAP command")}) {
        IMAPFetchDialogue dialogue;
        dialogue.signIn().list("* LIST () \"/\" INBOX\r\n").select(QStringLiteral("INBOX"), 9).exchangeMatching(fetchPattern, {}, status);
        FakeServer server(dialogue.script());
        IMAPClient client;
        try {
            MessageDownload::fetchStoredMessage(client, scriptedAccount(server.port(), MailProvider::custom, accountId), password(),
                                                StoredMessageRef::makeId(accountId, MailFolder::inbox, 7), false);
            // Not FAIL(), which would return from the test and skip the checks below and the
            // remaining status.
            ADD_FAILURE() << "a refused fetch passed";
        } catch (const MailClientError &error) {
            EXPECT_EQ(error.errorCase(), MailClientError::Case::protocolError);
            // Sign-in, LIST and SELECT use the tags up to A004, so the FETCH is A005; a further
            // command before it would shift this number. The server's status text is kept word for
            // word.
            EXPECT_EQ(error.sentence(), QStringLiteral("A005 ") + QString::fromUtf8(status));
        }
        EXPECT_FALSE(client.isConnected());
        EXPECT_TRUE(server.waitUntilPlayed());
    }
}

TEST_F(MessageDownloadTest, ARefusedSignInPassesThroughUnchanged)
{
    IMAPFetchDialogue dialogue;
    dialogue.exchange(QStringLiteral("LOGIN \"ada@example.com\" \"secret\""), {}, "NO [AUTHENTICATIONFAILED] Bad");
    FakeServer server(dialogue.script());
    IMAPClient client;
    // Built as a custom account on the fake server's port; only the provider is then switched, so
    // the error can name Gmail while the connection stays local.
    MailAccount gmail = scriptedAccount(server.port(), MailProvider::custom, accountId);
    gmail.provider = MailProvider::gmail;
    try {
        MessageDownload::fetchStoredMessage(client, gmail, password(),
                                            StoredMessageRef::makeId(accountId, MailFolder::inbox, 7), false);
        FAIL() << "a refused sign-in passed";
    } catch (const MailClientError &error) {
        // Compares the whole error, so the provider and the sign-in method must match as well as
        // the case: a password session on Gmail is reported as an app password.
        EXPECT_EQ(error, MailClientError::authenticationFailed(MailProvider::gmail, MailAuthMethod::appPassword));
    }
    EXPECT_FALSE(client.isConnected());
}

} // namespace message_download_test
