#include "core/imap/IMAPMessageRecords.h"
#include "core/imap/PendingHeaderRecords.h"

#include "core/store/AttachmentStore.h"
#include "core/model/AttachmentLimits.h"
#include "platform/AppSupport.h"
#include "ManyPartsMessage.h"
#include "TestSupport.h"

#include <gmock/gmock.h>

#include <QTimeZone>

namespace imap_message_records_test {

using namespace tavix;
using testing::ElementsAre;
using testing::IsEmpty;

namespace {

const QUuid account = QUuid::fromString(QStringLiteral("6F1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D"));

MailMessage header(const char *meta, const QByteArray &block, std::optional<QByteArray> prefix = std::nullopt)
{
    return makeHeaderMessage(42, account, MailFolder::sent, QString::fromUtf8(meta), block,
                             prefix ? std::optional<QByteArrayView>(*prefix) : std::nullopt);
}

Date utc(int year, int month, int day, int hour, int minute, int second)
{
    return Date::fromDateTime(QDateTime(QDate(year, month, day), QTime(hour, minute, second), QTimeZone::utc()));
}

} // namespace

TEST(HeaderMessage, FillsEveryFieldFromHeadersAndFetchText)
{
    const QByteArray block = "From: \"Ada Lovelace\" <Ada@Example.COM>\r\n"
                             "To: bob@example.com,\r\n\tcarol@example.com\r\n"
                             "Cc: =?UTF-8?Q?Dana_M=C3=BCller?= <dana@example.com>\r\n"
                             "Subject: =?UTF-8?B?R3LDvMOfZQ==?=\r\n"
                             "Date: Tue, 05 Mar 2024 10:20:30 +0100\r\n"
                             "Message-ID: <ABC@Example.COM>\r\n"
                             "In-Reply-To: <Parent@x>\r\n"
                             "References: <Root@x> <Parent@x>\r\n"
                             "List-Unsubscribe: <https://example.com/u>\r\n"
                             "List-Unsubscribe-Post: List-Unsubscribe=One-Click\r\n\r\n";
    const MailMessage message = header("UID 42 FLAGS (\\Seen \\Flagged) INTERNALDATE \"01-Jan-2020 00:00:00 +0000\" "
                                       "BODYSTRUCTURE ((\"text\" \"plain\") (\"application\" \"pdf\" NIL NIL NIL "
                                       "\"base64\" 10 NIL (\"ATTACHMENT\" (\"filename\" \"a.pdf\"))) \"mixed\")",
                                       block);
    EXPECT_EQ(message.id, QStringLiteral("6F1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D:sent:42"));
    EXPECT_EQ(message.accountId, account);
    EXPECT_EQ(message.folder, MailFolder::sent);
    EXPECT_EQ(message.fromName, QStringLiteral("Ada Lovelace"));
    EXPECT_EQ(message.fromEmail, QStringLiteral("ada@example.com"));
    EXPECT_EQ(message.to, QStringLiteral("bob@example.com, carol@example.com"));
    EXPECT_EQ(message.cc, QString::fromUtf8("Dana M\u00fcller <dana@example.com>"));
    EXPECT_EQ(message.subject, QString::fromUtf8("Gr\u00fc\u00dfe"));
    EXPECT_EQ(message.date, utc(2024, 3, 5, 9, 20, 30));
    EXPECT_FALSE(message.unread);
    EXPECT_TRUE(message.starred);
    EXPECT_TRUE(message.hasAttachments);
    // Kept as received, so a reply quotes them exactly; comparisons lower-case them.
    EXPECT_EQ(message.internetMessageId, QStringLiteral("ABC@Example.COM"));
    EXPECT_EQ(message.inReplyTo, QStringLiteral("Parent@x"));
    EXPECT_THAT(message.references, ElementsAre(QStringLiteral("Root@x"), QStringLiteral("Parent@x")));
    EXPECT_EQ(message.listUnsubscribe, QStringLiteral("<https://example.com/u>"));
    EXPECT_TRUE(message.listUnsubscribeOneClick);
    EXPECT_EQ(message.preview, QString());
    EXPECT_FALSE(message.bodyLoaded);
    EXPECT_FALSE(message.bodyText.has_value());
    EXPECT_THAT(message.attachments, IsEmpty());
}

TEST(HeaderMessage, FallsBackForMissingFields)
{
    const MailMessage bare = header("UID 42 FLAGS ()", "From: solo@example.com\r\nSubject:   \r\n\r\n");
    EXPECT_EQ(bare.fromName, QStringLiteral("solo@example.com"));
    EXPECT_EQ(bare.fromEmail, QStringLiteral("solo@example.com"));
    EXPECT_EQ(bare.subject, QStringLiteral("(No subject)"));
    EXPECT_EQ(bare.date, Date::fromUnixSeconds(0));
    EXPECT_TRUE(bare.unread);
    EXPECT_FALSE(bare.starred);
    EXPECT_FALSE(bare.hasAttachments);
    EXPECT_FALSE(bare.internetMessageId.has_value());
    EXPECT_THAT(bare.references, IsEmpty());

    const MailMessage internal = header("FLAGS () INTERNALDATE \"05-Mar-2024 10:20:30 +0000\"", "Date: not a date\r\n\r\n");
    EXPECT_EQ(internal.date, utc(2024, 3, 5, 10, 20, 30));
}

TEST(HeaderMessage, ReadsUnsubscribeDataAsPresentOrAbsent)
{
    const MailMessage blank = header("", "List-Unsubscribe:  \r\nList-Unsubscribe-Post: List-Unsubscribe=One-Click\r\n\r\n");
    EXPECT_FALSE(blank.listUnsubscribe.has_value());
    EXPECT_TRUE(blank.listUnsubscribeOneClick);
    const MailMessage postOnly = header("", "List-Unsubscribe-Post: List-Unsubscribe=One-Click\r\n\r\n");
    EXPECT_FALSE(postOnly.listUnsubscribeOneClick);
}

TEST(HeaderMessage, PreviewComesFromTheMessagesFirstBytes)
{
    const QByteArray block = "Subject: Hi\r\n\r\n";
    const MailMessage plain
        = header("", block, QByteArray("Subject: Hi\r\nContent-Type: text/plain\r\n\r\nSee you   at\r\n noon.\r\n"));
    EXPECT_EQ(plain.preview, QStringLiteral("See you at noon."));
    const MailMessage html = header(
        "", block, QByteArray("Content-Type: text/html\r\n\r\n<html><body><p>Hello <b>there</b></p></body></html>"));
    EXPECT_EQ(html.preview, QStringLiteral("Hello there"));
    const MailMessage relayed
        = header("", block, QByteArray("Subject: x\r\n\r\nReceived: from a by b\r\nDKIM-Signature: v=1\r\n"));
    EXPECT_EQ(relayed.preview, QString());
    EXPECT_EQ(header("", block, QByteArray()).preview, QString());
    // A text part's angle brackets are its writer's characters, not tags.
    const MailMessage brackets = header(
        "", block, QByteArray("Content-Type: text/plain\r\n\r\nWrite to <bob@example.test>. If a<b and c>d.\r\n"));
    EXPECT_EQ(brackets.preview, QStringLiteral("Write to <bob@example.test>. If a<b and c>d."));
}

// The builders read the literals where the reply holds them, so the reply must stay theirs after
// the fetch has let go of it and its memory has been given to other bytes. Records for UIDs nobody
// asked about, or repeated (in the same stretch or a later one), are still skipped, and so is a
// record that comes after the reply of the command that asked for it.
TEST(PendingHeaderRecords, BuildFromTheirReplyAfterTheFetchLetGoOfIt)
{
    const auto record = [](int uid, const QByteArray &subject) -> QByteArray {
        const QByteArray number = QByteArray::number(uid);
        const QByteArray block = "Subject: " + subject + "\r\n\r\n";
        const QByteArray body = "Subject: x\r\n\r\nBody of " + number + ".\r\n";
        return "* " + number + " FETCH (UID " + number + " FLAGS (\\Seen) BODY[HEADER.FIELDS (SUBJECT)] {"
            + QByteArray::number(block.size()) + "}\r\n" + block + " BODY[]<0> {" + QByteArray::number(body.size())
            + "}\r\n" + body + ")\r\n";
    };
    // 7 and 8 asked by the first command, 9 by the first too, 11 by the second.
    const PendingHeaderRecords::Asked asked{{7, 0}, {8, 0}, {9, 0}, {11, 1}};
    PendingHeaderRecords pending;
    {
        QByteArray reply = record(7, "Note 7") + record(8, "Note 8") + record(7, "Note 7 again") + record(12, "Pushed");
        pending.add(reply, asked, 0, account, MailFolder::inbox, true);
        reply.fill('x');
        // Read while the second command's reply is awaited: 9's command has completed.
        QByteArray later = record(8, "Note 8 again") + record(9, "Late") + record(11, "Note 11")
            + "* 5 FETCH (UID 10 FLAGS (\\Flagged))\r\n* 6 FETCH (FLAGS (\\Seen))\r\n";
        pending.add(later, asked, 1, account, MailFolder::inbox, true);
        later.fill('x');
    }
    const QList<QByteArray> clobber(64, QByteArray(512, 'y'));
    EXPECT_EQ(pending.size(), 3);
    const QHash<qint64, MessageFlags> flags = pending.flags();
    EXPECT_EQ(flags, (QHash<qint64, MessageFlags>{{10, MessageFlags{false, true}}}));
    const QList<MailMessage> messages = pending.results();
    ASSERT_EQ(messages.size(), 3);
    EXPECT_EQ(messages[0].subject, QStringLiteral("Note 7"));
    EXPECT_EQ(messages[0].preview, QStringLiteral("Body of 7."));
    EXPECT_FALSE(messages[0].unread);
    EXPECT_EQ(messages[1].subject, QStringLiteral("Note 8"));
    EXPECT_EQ(messages[1].preview, QStringLiteral("Body of 8."));
    EXPECT_EQ(messages[2].subject, QStringLiteral("Note 11"));
}

class FullMessage : public testing::Test {
protected:
    static QByteArray raw()
    {
        return "From: Ada <ada@example.com>\r\n"
               "Subject: Report\r\n"
               "Content-Type: multipart/mixed; boundary=b\r\n\r\n"
               "--b\r\nContent-Type: text/plain\r\n\r\nThe report is attached.\r\n"
               "--b\r\nContent-Type: application/pdf\r\nContent-Disposition: attachment; filename=r.pdf\r\n"
               "Content-Transfer-Encoding: base64\r\n\r\nJVBERi0=\r\n"
               "--b\r\nContent-Type: image/png\r\nContent-Disposition: inline\r\nContent-ID: <logo>\r\n"
               "Content-Transfer-Encoding: base64\r\n\r\niVBORw==\r\n"
               "--b--\r\n";
    }
};

TEST_F(FullMessage, CarriesBodyAttachmentsAndStoresTheirBytes)
{
    const MailMessage message = makeFullMessage(7, account, MailFolder::inbox, u"FLAGS (\\Seen)",
                                                QByteArrayView("Subject: Report\r\nFrom: ada@example.com\r\n\r\n"), raw(), true);
    EXPECT_TRUE(message.bodyLoaded);
    EXPECT_EQ(message.bodyText, QStringLiteral("The report is attached."));
    EXPECT_EQ(message.preview, QStringLiteral("The report is attached."));
    EXPECT_FALSE(message.unread);
    ASSERT_EQ(message.attachments.size(), 2);
    EXPECT_TRUE(message.hasAttachments);
    EXPECT_EQ(AttachmentStore::load(message.id, message.attachments[0].id), QByteArray("%PDF-"));
    EXPECT_TRUE(AttachmentStore::fileExists(message.id, message.attachments[1].id));
}

TEST_F(FullMessage, ATextPartKeepsItsAngleBracketsInBodyAndPreview)
{
    const QByteArray plain = "From: ada@example.com\r\nContent-Type: text/plain\r\n\r\n"
                             "Write to <bob@example.test> or see <https://example.test/x>.\r\nSecond line stays.\r\n";
    const MailMessage message = makeFullMessage(10, account, MailFolder::inbox, u"", std::nullopt, plain, false);
    EXPECT_EQ(message.preview, QStringLiteral("Write to <bob@example.test> or see <https://example.test/x>.\nSecond line stays."));
}

// A message of more parts than are kept: the first ones are listed and stored, the body says the
// rest were dropped, and the message's folder is looked through for abandoned writes once, not
// once a part, so the saves cost time in proportion to the parts.
TEST_F(FullMessage, KeepsTheFirstPartsUpToTheCapAndSavesThemInOnePassOverTheFolder)
{
    const qsizetype cap = AttachmentLimits::partsKeptCap;
    const qint64 scansBefore = AppSupport::abandonedWriteScans();
    const MailMessage message =
        makeFullMessage(9, account, MailFolder::inbox, u"", std::nullopt, test::manyPartsMessage(int(cap) + 20), true);
    EXPECT_EQ(AppSupport::abandonedWriteScans() - scansBefore, 1);
    ASSERT_EQ(message.attachments.size(), cap);
    EXPECT_TRUE(message.hasAttachments);
    EXPECT_EQ(message.attachments.last().filename, QStringLiteral("part-%1.bin").arg(cap));
    EXPECT_EQ(message.bodyText,
              QStringLiteral("See the parts.\n\n[Message exceeded 500 attachment limit — only the first 500 attachments were kept.]"));
    EXPECT_EQ(message.preview, QStringLiteral("See the parts."));
    for (const MailAttachment &attachment : message.attachments)
        ASSERT_EQ(AttachmentStore::load(message.id, attachment.id), QByteArray("x")) << attachment.filename.toStdString();

    // Up to the cap nothing is dropped and nothing is said.
    const MailMessage within =
        makeFullMessage(10, account, MailFolder::inbox, u"", std::nullopt, test::manyPartsMessage(int(cap)), false);
    EXPECT_EQ(within.attachments.size(), cap);
    EXPECT_EQ(within.bodyText, QStringLiteral("See the parts."));
}

TEST_F(FullMessage, TakesHeadersFromTheMessageWithoutAFieldsLiteralAndWritesNothingUnasked)
{
    const MailMessage message = makeFullMessage(8, account, MailFolder::inbox, u"", std::nullopt, raw(), false);
    EXPECT_EQ(message.subject, QStringLiteral("Report"));
    EXPECT_EQ(message.fromEmail, QStringLiteral("ada@example.com"));
    ASSERT_EQ(message.attachments.size(), 2);
    EXPECT_FALSE(AttachmentStore::fileExists(message.id, message.attachments[0].id));
}

TEST_F(FullMessage, PreviewIsClippedAndInlineOnlyPartsAreNoAttachments)
{
    const auto related = [](const char *html) -> QByteArray {
        return "Content-Type: multipart/related; boundary=b\r\n\r\n"
               "--b\r\nContent-Type: text/plain\r\n\r\n"
            + QByteArray(300, 'w') + "\r\n--b\r\nContent-Type: text/html\r\n\r\n" + html
            + "\r\n--b\r\nContent-Type: image/png\r\nContent-Disposition: inline\r\n"
              "Content-ID: <i>\r\n\r\nxx\r\n--b--\r\n";
    };
    const MailMessage shown
        = makeFullMessage(9, account, MailFolder::inbox, u"", std::nullopt, related("<img src=\"cid:i\">"), false);
    EXPECT_EQ(shown.preview.size(), 240);
    EXPECT_FALSE(shown.hasAttachments);
    // An inline image the HTML never shows is listed, so the user can still reach it.
    const MailMessage unshown
        = makeFullMessage(9, account, MailFolder::inbox, u"", std::nullopt, related("<p>no image</p>"), false);
    EXPECT_TRUE(unshown.hasAttachments);
}

// A message with two Subject and two From fields lists the same sender and subject whether its
// fields came by the header fetch, apart in a full download, or from the message itself.
TEST_F(FullMessage, RepeatedFieldsReadTheSameOnEveryPath)
{
    const QByteArray fields = "Subject: first\r\nFrom: Eve <eve@example.com>\r\nSubject: second\r\n"
                              "From: Ada <ada@example.com>\r\n\r\n";
    const QByteArray message = fields + "Body\r\n";
    const QList<MailMessage> paths{
        header("", fields),
        makeFullMessage(7, account, MailFolder::inbox, u"", QByteArrayView(fields), message, false),
        makeFullMessage(7, account, MailFolder::inbox, u"", std::nullopt, message, false),
    };
    for (const MailMessage &each : paths) {
        EXPECT_EQ(each.subject, QStringLiteral("second"));
        EXPECT_EQ(each.fromEmail, QStringLiteral("ada@example.com"));
    }
}

// Old mailers and cron write the sender's name as a comment after the address; a reply must go to
// the address alone.
TEST(SenderField, CommentAfterTheAddressIsTheNameOnEveryPath)
{
    const QByteArray raw = test::readFixture(QStringLiteral("mime/sender-comment-name.eml"));
    const QList<MailMessage> paths{
        header("", raw),
        makeFullMessage(7, account, MailFolder::inbox, u"", std::nullopt, raw, false),
    };
    for (const MailMessage &each : paths) {
        EXPECT_EQ(each.fromName, QStringLiteral("Cron Daemon"));
        EXPECT_EQ(each.fromEmail, QStringLiteral("root@cron.example.org"));
    }
    const MailMessage bounce = header("", "From: Mail Delivery System <>\r\n\r\n");
    EXPECT_EQ(bounce.fromName, QStringLiteral("Mail Delivery System"));
    EXPECT_EQ(bounce.fromEmail, QString());
}

// A sender that ends the header block with a body line instead of an empty line still gets its
// subject, sender and date listed and the line kept as body, from a header fetch or the whole message.
TEST(HeaderBlockEnd, ALineThatIsNoFieldEndsTheHeadersOnEveryPath)
{
    const QByteArray raw = test::readFixture(QStringLiteral("mime/header-without-blank-line.eml"));
    const QList<MailMessage> paths{
        header("", raw),
        makeFullMessage(7, account, MailFolder::inbox, u"", std::nullopt, raw, false),
    };
    for (const MailMessage &each : paths) {
        EXPECT_EQ(each.subject, QStringLiteral("Header block without a blank line"));
        EXPECT_EQ(each.fromEmail, QStringLiteral("ana@example.com"));
        EXPECT_EQ(each.date, utc(2001, 1, 1, 0, 1, 0));
        EXPECT_EQ(each.internetMessageId, QStringLiteral("73105@example.com"));
    }
    EXPECT_EQ(paths[1].bodyText, QStringLiteral("bar\r\nThe body starts at the line above.\r\n"));
}

} // namespace imap_message_records_test
