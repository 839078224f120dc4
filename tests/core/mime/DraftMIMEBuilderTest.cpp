/*
 * Builds drafts from typed fields and checks them in two ways: line by line where the exact text
 * matters, and by reading them back with MIMEParser, AddressList and MIMECharsets to see that
 * nothing typed was lost. A draft may hold unfinished recipients, but characters that cannot stand
 * in a header are still refused with an error naming the field or file.
 */
#include "core/mime/DraftMIMEBuilder.h"

#include "core/mime/AddressList.h"
#include "core/mime/MIMEParser.h"
#include "core/model/MailClientError.h"
#include "core/text/MIMECharsets.h"
#include "RawMessageLines.h"
#include "SenderAccount.h"
#include "TestErrors.h"

#include <gmock/gmock.h>

#include <QRegularExpression>

namespace draft_mime_builder_test {

using namespace tavix;
using namespace tavix::test;
using testing::AllOf;
using testing::ElementsAre;
using testing::EndsWith;
using testing::HasSubstr;
using testing::MatchesRegex;
using testing::Not;
using testing::StartsWith;

namespace {

// Changes only CR LF pairs. A lone CR stays, so a body that still held one would fail the
// comparison.
QString withLF(QString text)
{
    return text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

} // namespace

// Blank fields count as absent: the Cc of white space gets no header, and the blank From override
// falls back to the account. The line break inside the Bcc text becomes a space, since a raw one
// would end the header.
TEST(DraftMIMEBuilder, PlainDraftKeepsWhatWasTypedAndTheBlindCopies)
{
    const QByteArray draft = DraftMIMEBuilder::build(
        senderAccount(), {.to = QStringLiteral("Alice <a@x.com>; bob"), // still being written
                    .cc = QStringLiteral(" \r\n "),
                    .bcc = QStringLiteral("Hidden <hidden@z.com>,\nsecond@z.com"),
                    .subject = QString(),
                    .body = QStringLiteral("line1\n.dot\r\nend\n"),
                    .fromOverride = QStringLiteral("   ")});
    // The order of the header lines is pinned too. Date and Message-ID differ from build to build,
    // so only their shape is matched. The line ".dot" keeps its single dot, because doubling it
    // belongs to SMTP transfer and not to a stored message.
    EXPECT_THAT(linesOf(draft),
                ElementsAre("From: Me Myself <me@example.com>", "To: Alice <a@x.com>; bob",
                            "Bcc: Hidden <hidden@z.com>, second@z.com", "Subject: ",
                            MatchesRegex("Date: [A-Z][a-z][a-z], [0-9][0-9] [A-Z][a-z][a-z] [0-9]{4} "
                                         "[0-9][0-9]:[0-9][0-9]:[0-9][0-9] [-+][0-9]{4}"),
                            MatchesRegex("Message-ID: <[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}"
                                         "@example\\.com>"),
                            "MIME-Version: 1.0", "Content-Type: text/plain; charset=utf-8",
                            "Content-Transfer-Encoding: 8bit", "", "line1", ".dot", "end", "", ""));

    // Without a display name, From holds just the bracketed address. Subject is written even when
    // empty, unlike the recipient headers.
    const QByteArray blank = DraftMIMEBuilder::build(senderAccount(QString()), {.to = QStringLiteral("  "), .body = QString()});
    EXPECT_THAT(headerBlock(blank).toStdString(),
                AllOf(StartsWith("From: <me@example.com>\r\nSubject: \r\nDate: "), Not(HasSubstr("To:")),
                      Not(HasSubstr("Cc:")), Not(HasSubstr("Bcc:"))));
}

namespace {
// In html, no value and an empty string are different cases: the first builds no HTML part, the
// second still builds a multipart/alternative message. topType is only the start of the header's
// value, so the rest of the boundary is left open.
struct ShapeCase {
    const char *name;
    std::optional<QString> html;
    QList<ComposeAttachment> attachments;
    const char *topType;
};
void PrintTo(const ShapeCase &row, std::ostream *out) { *out << row.name; }

ComposeAttachment file(const QString &name, const QByteArray &data)
{
    return {QUuid::createUuid(), name, QStringLiteral("application/octet-stream"), data};
}

// An HTML line longer than a message line may be: it must come back whole all the same.
const QString longHTML = QStringLiteral("<p>") + QString(1500, u'ü') + QStringLiteral("</p>\n");
} // namespace

class DraftMIMEShape : public testing::TestWithParam<ShapeCase> {};

// What the incoming side reads back from the stored draft is what was saved.
TEST_P(DraftMIMEShape, ReadsBackWhole)
{
    // The body mixes CR LF, a lone CR and a lone LF; all three have to read back as one kind of
    // line break.
    const OutgoingMail mail{.to = QStringLiteral("a@x.com"),
                            .subject = QStringLiteral("Grüße"),
                            .body = QStringLiteral("Hello\r\n.leading dot\rÄnd\n"),
                            .htmlBody = GetParam().html,
                            .attachments = GetParam().attachments};
    const QByteArray draft = DraftMIMEBuilder::build(senderAccount(), mail);
    EXPECT_THAT(headerBlock(draft).toStdString(),
                AllOf(HasSubstr("\r\nSubject: =?UTF-8?B?R3LDvMOfZQ==?=\r\n"),
                      HasSubstr(std::string("Content-Type: ") + GetParam().topType)));
    // A line with a lone dot ends the message in SMTP, so it must not be stored as part of a
    // draft.
    EXPECT_THAT(draft.toStdString(), Not(EndsWith("\r\n.\r\n")));
    // 998 octets is the limit for a message line without its CR LF. In the long HTML row, 1500
    // letters of two UTF-8 octets make a line of over 3000, so that part cannot go out unencoded.
    for (const std::string &line : linesOf(draft))
        EXPECT_LE(line.size(), 998u);

    const ParsedEmail parsed = MIMEParser::parse(draft);
    // This has to stop the test, because the next check dereferences the optional.
    ASSERT_TRUE(parsed.textBody);
    EXPECT_EQ(withLF(*parsed.textBody).trimmed(), QStringLiteral("Hello\n.leading dot\nÄnd"));
    if (GetParam().html) {
        // An empty HTML part still stands in the structure; the parser reads it as no HTML.
        EXPECT_THAT(draft.toStdString(), HasSubstr("Content-Type: text/html; charset=utf-8\r\n"));
        EXPECT_EQ(withLF(parsed.htmlBody.value_or(QString())).trimmed(), GetParam().html->trimmed());
    } else {
        EXPECT_FALSE(parsed.htmlBody);
    }
    // Equal sizes are a precondition of the loop, which uses one index for both lists.
    ASSERT_EQ(parsed.attachments.size(), GetParam().attachments.size());
    for (qsizetype i = 0; i < parsed.attachments.size(); ++i) {
        // A file name is trimmed and its double quotes become single ones, so the first file of
        // the PlainWithFiles row returns as "say 'hi'.bin".
        EXPECT_EQ(parsed.attachments[i].filename, GetParam().attachments[i].filename.trimmed().replace(u'"', u'\''));
        // The data is looked up under the id of the parsed attachment, not the one the saved file
        // had.
        EXPECT_EQ(parsed.attachmentData.value(parsed.attachments[i].id), GetParam().attachments[i].data);
    }
}

// 57 bytes fill one base64 line of 76 characters exactly, and 58 spill four characters onto a
// second, so the two files of one row cover both sides of that edge.
INSTANTIATE_TEST_SUITE_P(
    DraftMIMEBuilder, DraftMIMEShape,
    testing::Values(ShapeCase{"Plain", std::nullopt, {}, "text/plain; charset=utf-8"},
                    ShapeCase{"PlainWithFiles",
                              std::nullopt,
                              {file(QStringLiteral("  say \"hi\".bin"), QByteArray(58, '\x01')),
                               file(QStringLiteral("Übersicht.pdf"), QByteArray(57, 'p'))},
                              "multipart/mixed; boundary=\"TavixMail-"},
                    ShapeCase{"EmptyHTML", QString(), {}, "multipart/alternative; boundary=\"TavixMail-alt-"},
                    ShapeCase{"LongHTMLWithFile",
                              longHTML,
                              {file(QStringLiteral("a.bin"), QByteArray(4000, 'z'))},
                              "multipart/mixed; boundary=\"TavixMail-mix-"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(DraftMIMEBuilder, RefusesWhatASentMessageRefuses)
{
    // Returns an empty string when the build succeeds, so a draft accepted by mistake fails the
    // comparison with the expected message.
    const auto refusal = [](const OutgoingMail &draft) -> QString {
        try {
            DraftMIMEBuilder::build(senderAccount(), draft);
        } catch (const MailClientError &error) {
            return error.errorDescription();
        }
        return {};
    };
    EXPECT_EQ(refusal({.subject = QStringLiteral("Hi") + QChar(0)}),
              QStringLiteral("The Subject field holds a character that cannot be sent."));
    EXPECT_EQ(refusal({.bcc = QStringLiteral("a@x.com") + QChar(0)}),
              QStringLiteral("The Bcc field holds a character that cannot be sent."));
    EXPECT_EQ(refusal({.fromOverride = QStringLiteral("Me <me@example.com>") + QChar(0)}),
              QStringLiteral("The From field holds a character that cannot be sent."));
    // A line break in the file type would start a header line of its own, here a Bcc.
    EXPECT_EQ(refusal({.attachments = {{QUuid::createUuid(), QStringLiteral("a.txt"),
                                        QStringLiteral("text/plain\r\nBcc: x@y.com"), QByteArray("x")}}}),
              QStringLiteral("The attachment \u201ca.txt\u201d has an invalid file type."));
}

TEST(DraftMIMEBuilder, ThreadingHeadersOfAReply)
{
    // The ids are given without angle brackets, which the builder adds, and the blank reference is
    // skipped.
    const QByteArray reply = DraftMIMEBuilder::build(
        senderAccount(), {.inReplyTo = QStringLiteral("parent@x.com"),
                    .references = {QStringLiteral("root@x.com"), QStringLiteral(" "), QStringLiteral("parent@x.com")}});
    EXPECT_THAT(headerBlock(reply).toStdString(),
                HasSubstr("\r\nIn-Reply-To: <parent@x.com>\r\nReferences: <root@x.com> <parent@x.com>\r\n"
                          "MIME-Version: 1.0\r\n"));

    // An id with a line break in it is dropped whole rather than cleaned up, and a list of blank
    // references writes no header at all.
    const QByteArray unsafe = DraftMIMEBuilder::build(
        senderAccount(), {.inReplyTo = QStringLiteral("a@x\r\nBcc: e@x.com"), .references = {QStringLiteral("  ")}});
    EXPECT_THAT(headerBlock(unsafe).toStdString(),
                AllOf(Not(HasSubstr("In-Reply-To")), Not(HasSubstr("References")), Not(HasSubstr("Bcc"))));
}

// A draft opened in any reader, ours included, shows the names and subject that were typed: the
// header is ASCII, with what is not as encoded words and the addresses as they were typed.
TEST(DraftMIMEBuilder, TypedNamesAndSubjectGoAsEncodedWords)
{
    const OutgoingMail typed{.to = QStringLiteral("Jörg Müller <j@x.org>; bob"),
                             .cc = QStringLiteral("\"Öberg, Åsa\" <asa@y.se>"),
                             .bcc = QStringLiteral("Zoë <zoe@z.fr>"),
                             .subject = QStringLiteral("Entwurf: Grüße aus Köln"),
                             .fromOverride = QStringLiteral("Team Süd <sued@x.org>")};
    const QByteArray draft = DraftMIMEBuilder::build(senderAccount(), typed);
    // The cast matters where char is signed: a byte of 0x80 or more would be negative there and
    // pass the check.
    for (const char byte : headerBlock(draft))
        EXPECT_LT(static_cast<unsigned char>(byte), 0x80) << "raw 8-bit header byte";

    const auto split = MIMEParser::splitRawMessage(draft);
    ASSERT_TRUE(split);
    // Header values are looked up by lower-case name and are still encoded at this point, so the
    // decoding is a step of its own.
    const auto decoded = [&](const char *name) {
        return MIMECharsets::decodeRFC2047Words(split->headers.value(QString::fromLatin1(name)));
    };
    EXPECT_EQ(decoded("subject"), typed.subject);
    EXPECT_EQ(decoded("to"), typed.to);
    EXPECT_EQ(decoded("bcc"), typed.bcc);
    EXPECT_EQ(decoded("from"), typed.fromOverride);
    // The quoted name loses its quotes to the encoding, and with them nothing else.
    const QList<AddressList::Mailbox> cc = AddressList::parse(split->headers.value(QStringLiteral("cc"))).mailboxes;
    // The Cc list is parsed while still encoded, and only then is the name decoded. The other way
    // round, the comma in "Öberg, Åsa" would stand unquoted and could be taken for a separator.
    ASSERT_EQ(cc.size(), 1);
    EXPECT_EQ(MIMECharsets::decodeRFC2047Words(cc.first().displayName), QStringLiteral("Öberg, Åsa"));
    EXPECT_EQ(cc.first().address, QStringLiteral("asa@y.se"));
}

} // namespace draft_mime_builder_test
