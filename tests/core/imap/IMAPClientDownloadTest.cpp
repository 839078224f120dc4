/*
 * Checks how a whole-message download turns a scripted IMAP reply into a message. Small helpers
 * build literals, raw messages and FETCH records. The fixture's download() plays one such reply
 * from a fake server and returns what the client made of it, and expectPlayed() then hangs up and
 * confirms that the server's script ran through. The cases cover which literal supplies what,
 * HTML-only mail, a message cut at the size limit, and a reply so large that the download throws
 * instead.
 */
#include "core/imap/IMAPClient.h"

#include "core/model/AttachmentLimits.h"
#include "core/model/MailClientError.h"
#include "core/model/StoredMessageRef.h"
#include "FakeServer.h"
#include "IMAPFetchDialogue.h"
#include "TestCertificate.h"

#include <gmock/gmock.h>

namespace imap_client_download_test {

using namespace tavix;
using namespace tavix::test;
using testing::EndsWith;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;
using testing::StartsWith;

namespace {

const QString localhost = QStringLiteral("127.0.0.1");
const QUuid accountId = QUuid::fromString(QStringLiteral("6F1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D"));
// 12 MiB, that is 12 × 1024 × 1024 bytes; the note's wording shows it in decimal units as 12.6 MB.
constexpr qsizetype sizeLimit = 12'582'912;

// Used as a regular expression, so the parentheses, dots and brackets of the command are escaped.
// BODY.PEEK fetches without setting \Seen on the server.
const QString fetchPattern = QStringLiteral("UID FETCH 7 \\(FLAGS INTERNALDATE BODY\\.PEEK\\[HEADER\\.FIELDS \\(FROM TO CC "
                                            "SUBJECT DATE MESSAGE-ID IN-REPLY-TO REFERENCES LIST-UNSUBSCRIBE "
                                            "LIST-UNSUBSCRIBE-POST\\)\\] BODY\\.PEEK\\[\\]\\)");

// The count in braces is in bytes and covers only what follows the line break: "Text\r\n" becomes
// {6}, CRLF, then those six bytes. A wrong count would make the client misread the rest of the
// record.
QByteArray literal(const QByteArray &bytes)
{
    return '{' + QByteArray::number(bytes.size()) + "}\r\n" + bytes;
}

QByteArray rawMessage(const QByteArray &subject, const QByteArray &body)
{
    return "From: Ada <ada@example.com>\r\nSubject: " + subject + "\r\nDate: Tue, 05 Mar 2024 10:20:30 +0000\r\n\r\n" + body;
}

// The FETCH response of a whole-message download: header fields apart, then the message.
QByteArray fullRecord(qint64 uid, const QByteArray &headerFields, const QByteArray &message)
{
    return "* 1 FETCH (UID " + QByteArray::number(uid)
        + " FLAGS (\\Seen) INTERNALDATE \"05-Mar-2024 10:20:30 +0000\" BODY[HEADER.FIELDS (FROM TO CC SUBJECT DATE "
          "MESSAGE-ID IN-REPLY-TO REFERENCES LIST-UNSUBSCRIBE LIST-UNSUBSCRIBE-POST)] "
        + literal(headerFields) + " BODY[] " + literal(message) + ")\r\n";
}

// Takes two subjects so that a test can tell which literal the message's subject was read from.
QByteArray fullRecord(qint64 uid, const QByteArray &subject, const QByteArray &body, const QByteArray &headerSubject)
{
    return fullRecord(uid, "Subject: " + headerSubject + "\r\n\r\n", rawMessage(subject, body));
}

class IMAPClientDownloadTest : public testing::Test {
protected:
    void SetUp() override { TestCertificate::trust(); }

    // A connected client whose next command is the download of UID 7.
    std::optional<MailMessage> download(const QByteArray &untagged, const QByteArray &status = "OK Fetch completed")
    {
        IMAPFetchDialogue dialogue;
        dialogue.exchangeMatching(fetchPattern, untagged, status);
        Script script = dialogue.script();
        // The server stays until the client hangs up: one that closes at once may drop the end of
        // a large reply the client has not read yet.
        script.append({ScriptStep::Kind::Silence, {}});
        // A test may call download() again: this assignment destroys the previous server, so
        // expectPlayed() should have hung up on it first.
        server = std::make_unique<FakeServer>(script);
        client.connect(localhost, server->port());
        return client.fetchMessage(7, accountId, MailFolder::sent, false);
    }
    void expectPlayed()
    {
        // The script ends in a silence that lasts until the client hangs up, so the connection has
        // to go before waiting for the script to finish.
        client.tearDownConnection();
        EXPECT_TRUE(server->waitUntilPlayed());
        EXPECT_THAT(server->failures(), IsEmpty());
    }

    // Declared before the client and so destroyed after it: the client never outlives the server
    // it talks to, even in tests that skip expectPlayed().
    std::unique_ptr<FakeServer> server;
    IMAPClient client;
};

struct ReplyCase {
    const char *name;
    QByteArray untagged;
    std::optional<QString> subject; // nothing when no message comes back
    QString bodyText = {};
};

// GoogleTest finds this overload by argument type and prints the row's name in place of its raw
// bytes.
void PrintTo(const ReplyCase &row, std::ostream *out)
{
    *out << row.name;
}

class DownloadReplyTest : public IMAPClientDownloadTest, public testing::WithParamInterface<ReplyCase> {};

} // namespace

TEST_P(DownloadReplyTest, BuildsTheMessageFromTheReplysLiterals)
{
    const ReplyCase &row = GetParam();
    const auto message = download(row.untagged);
    expectPlayed();
    // A reply without a usable record is an empty result, not an exception.
    if (!row.subject) {
        EXPECT_FALSE(message.has_value());
        return;
    }
    ASSERT_TRUE(message.has_value());
    EXPECT_EQ(message->id, StoredMessageRef::makeId(accountId, MailFolder::sent, 7));
    EXPECT_EQ(message->subject, *row.subject);
    EXPECT_EQ(message->bodyText, row.bodyText);
    // Follows from the \Seen flag, which each row that yields a message carries in its record for
    // UID 7.
    EXPECT_FALSE(message->unread);
    EXPECT_TRUE(message->bodyLoaded);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, DownloadReplyTest,
    testing::Values(
        // Dovecot's answer for a UID it no longer has: no data at all.
        ReplyCase{"NoData", {}, std::nullopt},
        ReplyCase{"RecordWithoutLiteral", "* 1 FETCH (UID 7 FLAGS ())\r\n", std::nullopt},
        // The header fields come from the smaller literal, the body from the larger.
        ReplyCase{"HeaderFieldsApart", fullRecord(7, "Message subject", "Hello there\r\n", "Fields subject"),
                  QStringLiteral("Fields subject"), QStringLiteral("Hello there\r\n")},
        ReplyCase{"OneLiteral",
                  "* 1 FETCH (UID 7 FLAGS (\\Seen) BODY[] " + literal(rawMessage("Only literal", "Text\r\n")) + ")\r\n",
                  QStringLiteral("Only literal"), QStringLiteral("Text\r\n")},
        // A flag change made elsewhere, reported before the record asked for.
        ReplyCase{"UnsolicitedRecordFirst",
                  "* 4 FETCH (UID 3 FLAGS (\\Seen) BODY[] " + literal(rawMessage("Other", "No\r\n")) + ")\r\n"
                      + fullRecord(7, "Asked for", "Yes\r\n", "Asked for"),
                  QStringLiteral("Asked for"), QStringLiteral("Yes\r\n")}),
    [](const testing::TestParamInfo<ReplyCase> &info) { return info.param.name; });

TEST_F(IMAPClientDownloadTest, AnHTMLOnlyMessageReadsAsTheTextOfItsHTML)
{
    // Only the larger literal has the Content-Type, so the message can be recognised as HTML from
    // there alone.
    const auto message = download(fullRecord(7, "Subject: Web\r\n\r\n",
                                             "Content-Type: text/html\r\nSubject: Web\r\n\r\n<p>Hello <b>web</b></p>\r\n"));
    ASSERT_TRUE(message.has_value());
    EXPECT_THAT(message->bodyHTML.value_or(QString()).toStdString(), HasSubstr("<p>Hello <b>web</b></p>"));
    EXPECT_EQ(message->bodyText.value_or(QString()).trimmed(), QStringLiteral("Hello web"));
}

TEST_F(IMAPClientDownloadTest, AMessageOverTheSizeLimitIsCutAndNoted)
{
    const QString note = QStringLiteral("\n\n[Message exceeded ") + AttachmentLimits::formattedSize(sizeLimit)
        + QStringLiteral(" fetch limit — body or attachments may be incomplete.]");
    EXPECT_EQ(note, QStringLiteral("\n\n[Message exceeded 12.6 MB fetch limit — body or attachments may be incomplete.]"));

    // Tests both sides of the boundary: exactly 12,582,912 bytes arrive whole, and one byte more
    // is cut.
    for (const qsizetype size : {sizeLimit, sizeLimit + 1}) {
        SCOPED_TRACE(size);
        // A plain-text body whose last byte is the only "Z": it survives only when nothing is cut.
        QByteArray raw = rawMessage("Large", {});
        // The headers take 86 bytes, so at the limit this adds 12,582,825 times "a" and one "Z",
        // 12,582,912 bytes in all.
        raw += QByteArray(size - raw.size() - 1, 'a') + 'Z';
        ASSERT_EQ(raw.size(), size);
        const auto message = download(fullRecord(7, "Subject: Large\r\n\r\n", raw));
        expectPlayed();
        ASSERT_TRUE(message.has_value());
        const std::string body = message->bodyText.value_or(QString()).toStdString();
        if (size == sizeLimit) {
            EXPECT_THAT(body, EndsWith("aZ"));
        } else {
            // The note follows the last kept byte directly, and the dropped byte is the "Z".
            EXPECT_THAT(body, EndsWith("aa" + note.toStdString()));
            EXPECT_THAT(body, Not(HasSubstr("Z")));
            // The preview must show the message's own text, without the note.
            EXPECT_THAT(message->preview.toStdString(), Not(HasSubstr("Message exceeded")));
        }
    }
}

TEST_F(IMAPClientDownloadTest, WithoutBodyTextTheNoteStandsAlone)
{
    // Nothing but an attachment, too large to arrive whole.
    QByteArray raw = "Subject: Scan\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\n"
                     "Content-Type: application/pdf; name=\"scan.pdf\"\r\nContent-Disposition: attachment; "
                     "filename=\"scan.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\n";
    const QByteArray line = QByteArray(76, 'A') + "\r\n";
    // Stops at the first line that passes the limit, so the closing boundary added afterwards lies
    // in the part cut off, and the parser gets a multipart that never ends.
    while (raw.size() <= sizeLimit)
        raw += line;
    raw += "--b--\r\n";
    const auto message = download(fullRecord(7, "Subject: Scan\r\n\r\n", raw));
    ASSERT_TRUE(message.has_value());
    EXPECT_THAT(message->bodyText.value_or(QString()).toStdString(), StartsWith("\n\n[Message exceeded "));
    // The attachment is still listed although its data is incomplete.
    EXPECT_EQ(message->attachments.size(), 1);
    EXPECT_TRUE(message->hasAttachments);
}

TEST_F(IMAPClientDownloadTest, AReplyOverTheChannelsCeilingFailsTheDownload)
{
    // Well past the ceiling, so that the status line cannot arrive in the chunk that crosses it.
    const QByteArray huge = QByteArray(IMAPWire::replyCeiling + 1'048'576, 'x');
    try {
        // The announced size matches the bytes sent, so nothing but the length of the reply can
        // make this fail.
        download("* 1 FETCH (UID 7 BODY[] {" + QByteArray::number(huge.size()) + "}\r\n" + huge + ")\r\n");
        FAIL() << "an oversize reply was read";
    } catch (const MailClientError &error) {
        // Passing the ceiling throws, whereas passing the smaller size limit still returns a
        // message with a note.
        EXPECT_EQ(error.errorDescription(), QStringLiteral("Message exceeds fetch size limit."));
    }
}

} // namespace imap_client_download_test
