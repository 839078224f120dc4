// Draft upload against the real Dovecot: the draft lands in Drafts with its flags, and reads back
// byte for byte, blind copies included.
#include "core/access/DraftUpload.h"
#include "core/mime/DraftMIMEBuilder.h"
#include "core/mime/MIMEParser.h"
#include "core/model/MailClientError.h"
#include "TestMailServers.h"

#include <gmock/gmock.h>

namespace imap_draft_upload_integration_test {

using namespace tavix;
using namespace tavix::test;
using testing::UnorderedElementsAre;

namespace {

// Takes one draft through build, append and fetch, with a separate IMAP client for the upload and
// for the read, so the final comparison sees what the server stored and not what the uploader
// still held. The account comes from a user created for the test. After the upload, the server's
// own flag listing supplies the UID that storedMessage fetches. The refused upload has to run
// before the accepted one, because the listing is then expected to hold exactly one message.
const TestMailServers &servers()
{
    return TestMailServers::instance();
}

MailAccount accountOf(const TestUser &user, quint16 port)
{
    return MailAccount::make({.id = QUuid::createUuid(),
                              .email = user.address,
                              .displayName = QStringLiteral("Ada Tester"),
                              .provider = MailProvider::custom,
                              .imapHost = servers().host,
                              .imapPort = port});
}

// The whole stored message, read through an IMAP session of its own.
QByteArray storedMessage(const MailAccount &account, const TestUser &user, qint64 uid)
{
    IMAPClient client;
    client.connect(account.resolvedIMAPHost(), account.imapPort);
    client.login(account, MailAuthSession::password(user.password));
    client.selectMailbox(QStringLiteral("Drafts"));
    // PEEK reads the message without setting \Seen, which a plain BODY[] fetch would do. The reply
    // is kept as raw bytes because the caller compares it with the draft byte by byte.
    const QByteArray reply = client.commandBinary(QStringLiteral("UID FETCH %1 (BODY.PEEK[])").arg(uid));
    client.tearDownConnection();
    const QList<FetchRecord> records = IMAPWire::parseFetchRecords(reply);
    // The server labels the data BODY[] even though the request said BODY.PEEK[]. If there is no
    // record or no such literal, the result is empty and the caller's comparison with the draft
    // fails.
    return records.isEmpty() ? QByteArray() : records.first().literal(u"BODY[]").value_or(QByteArray());
}

} // namespace

TEST(IMAPDraftUploadIntegration, StoredInDraftsWithItsFlagsAndReadBackWhole)
{
    const TestUser user = servers().createUser();
    const MailAccount account = accountOf(user, servers().imaps);

    // The parts stress different things: non-ASCII text in subject and body, a line that begins
    // with a dot, 1200 é in a row (2400 bytes in UTF-8), a binary attachment, and "carl", a
    // recipient without a domain that must be kept as typed.
    const QByteArray draft = DraftMIMEBuilder::build(
        account, {.to = QStringLiteral("Bob <bob@example.test>, carl"),
                  .cc = QStringLiteral("cc@example.test"),
                  .bcc = QStringLiteral("Hidden <hidden@example.test>"),
                  .subject = QStringLiteral("Plan für Montag"),
                  .body = QStringLiteral("Hi Bob,\n.see below\nÄda\n"),
                  .htmlBody = QStringLiteral("<p>Hi Bob,</p>\n<p>") + QString(1200, u'é') + QStringLiteral("</p>"),
                  .attachments = {{QUuid::createUuid(), QStringLiteral("notes.bin"),
                                   QStringLiteral("application/octet-stream"), QByteArray(3000, '\x7f')}}});

    try {
        IMAPClient refused;
        DraftUpload::appendMessage(refused, account, MailAuthSession::password(QStringLiteral("not-the-password")),
                                   MailFolder::drafts, draft, {});
        FAIL() << "a wrong password stored a draft";
    } catch (const MailClientError &error) {
        EXPECT_EQ(error.errorCase(), MailClientError::Case::authenticationFailed);
    }

    IMAPClient uploader;
    DraftUpload::appendMessage(uploader, account, MailAuthSession::password(user.password), MailFolder::drafts, draft,
                               {QStringLiteral("\\Draft"), QStringLiteral("\\Seen")});

    const QMap<quint32, QStringList> flags = servers().flags(user, QStringLiteral("Drafts"));
    // A count of one also proves that the refused upload stored nothing. The check is fatal
    // because first() and firstKey() need a map that is not empty.
    ASSERT_EQ(flags.size(), 1);
    EXPECT_THAT(flags.first(), UnorderedElementsAre(QStringLiteral("\\Draft"), QStringLiteral("\\Seen")));

    const QByteArray stored = storedMessage(account, user, flags.firstKey());
    EXPECT_EQ(stored, draft);
    const auto split = MIMEParser::splitRawMessage(stored);
    ASSERT_TRUE(split);
    EXPECT_EQ(split->headers.value(QStringLiteral("bcc")), QStringLiteral("Hidden <hidden@example.test>"));
    EXPECT_EQ(split->headers.value(QStringLiteral("to")), QStringLiteral("Bob <bob@example.test>, carl"));
    const ParsedEmail parsed = MIMEParser::parse(stored);
    ASSERT_TRUE(parsed.textBody && parsed.htmlBody);
    // The body was built with bare \n and comes back with CRLF line ends. trimmed() removes the
    // final line break from the comparison.
    EXPECT_EQ(parsed.textBody->trimmed(), QStringLiteral("Hi Bob,\r\n.see below\r\nÄda"));
    EXPECT_TRUE(parsed.htmlBody->contains(QString(1200, u'é')));
    ASSERT_EQ(parsed.attachments.size(), 1);
    // The data is looked up by the id of the parsed attachment, not by the one made for the draft.
    // A missing entry would give an empty array and fail here.
    EXPECT_EQ(parsed.attachmentData.value(parsed.attachments.first().id), QByteArray(3000, '\x7f'));
}

} // namespace imap_draft_upload_integration_test
