/*
 * Checks the complete wire text of an outgoing mail: headers, part layout, transfer encodings,
 * dot-stuffing and the closing "." line. build() returns that text in one array, write() hands the
 * same text to a callback in pieces, and buildStored() gives the copy without the SMTP framing. An
 * Identity passed to write() and buildStored() makes their results comparable; where none is
 * passed, withFixedIdentity() masks the date, Message-ID and boundaries. Input that cannot go into
 * a header must raise MailClientError before any output. Several tests read the result back,
 * through MIMEParser or a small decoder here, to show that content survives the encoding.
 */
#include "core/mime/OutgoingMIMEMessage.h"

#include "core/model/MailClientError.h"
#include "core/mime/MIMEParser.h"
#include "core/mime/QuotedPrintableEncoder.h"
#include "core/text/MIMECharsets.h"
#include "RawMessageLines.h"
#include "SenderAccount.h"
#include "TestErrors.h"
#include "TestSupport.h"

#include <gmock/gmock.h>

#include <QRegularExpression>

namespace outgoing_mime_message_test {

using namespace tavix;
using namespace tavix::test;
using testing::AllOf;
using testing::Contains;
using testing::ElementsAre;
using testing::EndsWith;
using testing::HasSubstr;
using testing::MatchesRegex;
using testing::Not;
using testing::StartsWith;

namespace {

// Returns the error raised while building, or nothing if the mail was accepted. Exceptions of
// another type pass through and fail the test.
std::optional<MailClientError> refusalOf(const OutgoingMail &mail)
{
    try {
        OutgoingMIMEMessage::build(senderAccount(), mail);
    } catch (const MailClientError &error) {
        return error;
    }
    return std::nullopt;
}

// A small decoder independent of the encoder under test. Soft breaks go first, since the loop
// would otherwise take the CR LF after "=" for two hex digits. Then each "=XX" becomes one byte,
// for example "=3D" gives "=". Line ends become LF last, to match the text that went in.
QByteArray decodedQuotedPrintable(QByteArray encoded)
{
    encoded.replace("=\r\n", "");
    QByteArray out;
    for (qsizetype i = 0; i < encoded.size(); ++i) {
        if (encoded[i] == '=' && i + 2 < encoded.size()) {
            out.append(char(encoded.mid(i + 1, 2).toInt(nullptr, 16)));
            i += 2;
        } else {
            out.append(encoded[i]);
        }
    }
    return out.replace("\r\n", "\n");
}

} // namespace

TEST(OutgoingMIMEMessage, PlainMessageLayout)
{
    // One mail with many irregularities: mixed separators, a comma inside a quoted name, a
    // repeated address in other case, a blank Cc, a padded subject and all three kinds of line
    // end.
    const QByteArray message = OutgoingMIMEMessage::build(
        senderAccount(), {.to = QStringLiteral("Alice <a@x.com>; \"Smith, Bob\" <b@y.com>, A@X.com"),
                    .cc = QStringLiteral("  "),
                    .bcc = QStringLiteral("hidden@z.com"),
                    .subject = QStringLiteral("  Grüße  "),
                    .body = QStringLiteral("line1\n.dot\r\n..two\rend\n")});
    EXPECT_THAT(linesOf(message),
                ElementsAre("From: Me Myself <me@example.com>", "To: Alice <a@x.com>, \"Smith, Bob\" <b@y.com>",
                            "Subject: =?UTF-8?B?R3LDvMOfZQ==?=",
                            MatchesRegex("Date: [A-Z][a-z][a-z], [0-9][0-9] [A-Z][a-z][a-z] [0-9]{4} "
                                         "[0-9][0-9]:[0-9][0-9]:[0-9][0-9] [-+][0-9]{4}"),
                            MatchesRegex("Message-ID: <[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}"
                                         "@example\\.com>"),
                            "MIME-Version: 1.0", "Content-Type: text/plain; charset=utf-8",
                            "Content-Transfer-Encoding: 8bit", "", "line1", "..dot", "...two", "end", "", ".", ""));
    // Bcc recipients belong to the envelope alone; naming them in the text would reveal them to
    // every reader.
    EXPECT_THAT(message.toStdString(), Not(HasSubstr("hidden@z.com")));
}

namespace {
// One combination of HTML body and attachment, with the container type it must lead to. topType
// includes the start of the boundary, because that prefix differs between the three layouts.
struct ShapeCase {
    const char *name;
    bool html;
    bool attachment;
    const char *topType;
    QList<const char *> partTypes; // in order, nested ones included
};
// GoogleTest finds this by argument type and prints the case name; without it a failure would dump
// the raw bytes of the struct.
void PrintTo(const ShapeCase &row, std::ostream *out) { *out << row.name; }
} // namespace

class OutgoingMIMEShape : public testing::TestWithParam<ShapeCase> {};

TEST_P(OutgoingMIMEShape, LaysOutThePartsInOrder)
{
    OutgoingMail mail{.to = QStringLiteral("a@x.com"), .subject = QStringLiteral("s"), .body = QStringLiteral("plain")};
    if (GetParam().html)
        mail.htmlBody = QString(); // empty still makes an alternative
    // The name holds a double quote and a backslash, which would end or escape the quoted header
    // value; they are expected as an apostrophe and an underscore.
    if (GetParam().attachment)
        mail.attachments = {{QUuid::createUuid(), QStringLiteral("a\"b\\c.bin"), QStringLiteral("application/octet-stream"),
                             QByteArray(58, 'x')}};
    const QByteArray message = OutgoingMIMEMessage::build(senderAccount(), mail);
    const QByteArray top = headerBlock(message);
    EXPECT_THAT(top.toStdString(), HasSubstr(std::string("Content-Type: ") + GetParam().topType));

    QList<std::string> types;
    // Captures the type only, since the character class stops at the ";" before any parameter.
    static const QRegularExpression contentType(QStringLiteral("\\r\\nContent-Type: ([a-z/-]+)"));
    // The search starts near the end of the top header block, so the container's own type is not
    // counted. Backing up two bytes keeps a CR LF at that border available, which the pattern
    // needs in front of the first match.
    for (auto it = contentType.globalMatch(QString::fromUtf8(message.mid(top.size() - 2))); it.hasNext();)
        types.append(it.next().captured(1).toStdString());
    QList<std::string> expected;
    for (const char *type : GetParam().partTypes)
        expected.append(type);
    EXPECT_EQ(types, expected);
    EXPECT_THAT(message.toStdString(), EndsWith("\r\n.\r\n"));

    if (GetParam().attachment) {
        // 58 bytes: one full line of 76 characters and one of 4.
        EXPECT_THAT(message.toStdString(),
                    HasSubstr("Content-Type: application/octet-stream; name=\"a'b_c.bin\"\r\n"
                              "Content-Disposition: attachment; filename=\"a'b_c.bin\"\r\n"
                              "Content-Transfer-Encoding: base64\r\n\r\n"
                              + QByteArray(57, 'x').toBase64().toStdString() + "\r\neA==\r\n--TavixMail-"));
    }
}

// With both HTML and files, the two text versions sit in an alternative container nested as the
// first part of the mixed one. Readers choose between the versions there, and the files stay
// outside that choice.
INSTANTIATE_TEST_SUITE_P(
    OutgoingMIMEMessage, OutgoingMIMEShape,
    testing::Values(ShapeCase{"PlainWithFiles", false, true, "multipart/mixed; boundary=\"TavixMail-",
                              {"text/plain", "application/octet-stream"}},
                    ShapeCase{"Alternative", true, false, "multipart/alternative; boundary=\"TavixMail-alt-",
                              {"text/plain", "text/html"}},
                    ShapeCase{"AlternativeWithFiles", true, true, "multipart/mixed; boundary=\"TavixMail-mix-",
                              {"multipart/alternative", "text/plain", "text/html", "application/octet-stream"}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(OutgoingMIMEMessage, Base64LinesAreSeventySixCharacters)
{
    OutgoingMail mail{.to = QStringLiteral("a@x.com"), .body = QStringLiteral("b")};
    // 57 bytes encode to exactly 76 characters, so the first file must give one full line and no
    // empty one after it. The second has 57 * 3000 + 1 = 171001 bytes: 3000 full lines and a last
    // one of 4 characters.
    mail.attachments = {{QUuid::createUuid(), QStringLiteral("f"), QStringLiteral("image/png"), QByteArray(57, '\xff')},
                        {QUuid::createUuid(), QStringLiteral("g"), QStringLiteral("image/png"), QByteArray(57 * 3000 + 1, 'y')}};
    const QByteArray message = OutgoingMIMEMessage::build(senderAccount(), mail);
    EXPECT_THAT(message.toStdString(), HasSubstr("\r\n\r\n" + QByteArray(57, '\xff').toBase64().toStdString() + "\r\n--"));
    static const QRegularExpression base64Line(QStringLiteral("^[A-Za-z0-9+/=]+$"));
    qsizetype fullLines = 0;
    for (const std::string &line : linesOf(message)) {
        // Headers contain a colon or a space and boundaries a hyphen, so they are skipped. The
        // body line "b" does match, but it is too short to be counted as a full line.
        if (!base64Line.match(QString::fromStdString(line)).hasMatch())
            continue;
        EXPECT_LE(line.size(), 76u);
        fullLines += line.size() == 76;
    }
    EXPECT_EQ(fullLines, 1 + 3000);
}

namespace {
// A mail that must be refused, and the exact sentence the user gets to read, stored as UTF-8.
struct RefusalCase {
    const char *name;
    OutgoingMail mail;
    const char *sentence;
};
void PrintTo(const RefusalCase &row, std::ostream *out) { *out << row.name; }
} // namespace

class OutgoingMIMERefusal : public testing::TestWithParam<RefusalCase> {};

TEST_P(OutgoingMIMERefusal, NamesWhatCannotGoIntoAHeader)
{
    // Asserted first, because the checks below dereference the optional.
    const auto error = refusalOf(GetParam().mail);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->errorCase(), MailClientError::Case::protocolError);
    EXPECT_EQ(error->errorDescription(), QString::fromUtf8(GetParam().sentence));
}

// A one-byte attachment with a new id; what matters to its callers is the name and the type.
ComposeAttachment file(const QString &name, const QString &type)
{
    return {QUuid::createUuid(), name, type, QByteArray("x")};
}

// The sentence names the field or file at fault and quotes the entry as typed. In the attachment
// name the NUL is shown as a space, giving "a b.txt". A file type has to be a bare type/subtype: a
// line break in it would start a new header, and even well-formed parameters are refused.
INSTANTIATE_TEST_SUITE_P(
    OutgoingMIMEMessage, OutgoingMIMERefusal,
    testing::Values(
        RefusalCase{"SubjectNul", {.to = QStringLiteral("a@x.com"), .subject = QStringLiteral("Hi") + QChar(0)},
                    "The Subject field holds a character that cannot be sent."},
        RefusalCase{"FromOverrideNul",
                    {.to = QStringLiteral("a@x.com"), .fromOverride = QStringLiteral("Me <me@example.com>") + QChar(0)},
                    "The From field holds a character that cannot be sent."},
        RefusalCase{"NotAnAddressInTo", {.to = QStringLiteral("a@x.com, bob")},
                    "\u201cbob\u201d in the To field is not an email address."},
        RefusalCase{"NotAnAddressInCc", {.to = QStringLiteral("a@x.com"), .cc = QStringLiteral("Ann <ann@>")},
                    "\u201cAnn <ann@>\u201d in the Cc field is not an email address."},
        RefusalCase{"AttachmentNameNul",
                    {.to = QStringLiteral("a@x.com"),
                     .attachments = {file(QStringLiteral("a") + QChar(0) + QStringLiteral("b.txt"), QStringLiteral("text/plain"))}},
                    "The attachment name \u201ca b.txt\u201d holds a character that cannot be sent."},
        RefusalCase{"AttachmentTypeInjection",
                    {.to = QStringLiteral("a@x.com"),
                     .attachments = {file(QStringLiteral("a.txt"), QStringLiteral("text/plain\r\nBcc: x@y.com"))}},
                    "The attachment \u201ca.txt\u201d has an invalid file type."},
        RefusalCase{"AttachmentTypeWithParameters",
                    {.to = QStringLiteral("a@x.com"),
                     .attachments = {file(QStringLiteral("a.txt"), QStringLiteral("text/plain; name=\"x\""))}},
                    "The attachment \u201ca.txt\u201d has an invalid file type."}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(OutgoingMIMEMessage, ThreadingHeadersAreBracketedAndLeftOutWhenUnsafe)
{
    // Ids are trimmed and get angle brackets only where they lack them; the blank entry in the
    // list is skipped and leaves no gap. That MIME-Version follows at once shows nothing else was
    // added to the References line.
    const QByteArray message = OutgoingMIMEMessage::build(
        senderAccount(), {.to = QStringLiteral("a@x.com"),
                    .inReplyTo = QStringLiteral(" parent@x.com "),
                    .references = {QStringLiteral("<root@x.com>"), QStringLiteral("  "), QStringLiteral("parent@x.com")}});
    EXPECT_THAT(headerBlock(message).toStdString(),
                AllOf(HasSubstr("\r\nIn-Reply-To: <parent@x.com>\r\n"),
                      HasSubstr("\r\nReferences: <root@x.com> <parent@x.com>\r\nMIME-Version: 1.0\r\n")));

    // An id with a line break is dropped together with its header, and the mail is still built.
    // Losing the threading is the milder outcome here, unlike a bad address or file type, which
    // stops the mail.
    const QByteArray unsafe = OutgoingMIMEMessage::build(
        senderAccount(), {.to = QStringLiteral("a@x.com"),
                    .inReplyTo = QStringLiteral("a@x\r\nBcc: e@x.com"),
                    .references = {QStringLiteral("a@x\nBcc: e@x.com")}});
    EXPECT_THAT(headerBlock(unsafe).toStdString(), AllOf(Not(HasSubstr("In-Reply-To")), Not(HasSubstr("References")),
                                                         Not(HasSubstr("Bcc"))));
    const QByteArray blank = OutgoingMIMEMessage::build(senderAccount(), {.to = QStringLiteral("a@x.com"),
                                                                     .inReplyTo = QString(),
                                                                     .references = {QStringLiteral(" ")}});
    EXPECT_THAT(headerBlock(blank).toStdString(), AllOf(Not(HasSubstr("In-Reply-To")), Not(HasSubstr("References"))));
}

TEST(OutgoingMIMEMessage, FromAndToForms)
{
    // Relies on From and To being the first two lines, in that order, as the layout test above
    // requires.
    const auto firstLines = [](const MailAccount &from, const OutgoingMail &mail) {
        const QList<std::string> lines = linesOf(OutgoingMIMEMessage::build(from, mail));
        return std::pair(lines[0], lines[1]);
    };
    // The comma in the name forces quotes, as it would otherwise separate two addresses. With no
    // recipient the To header is still written, but empty.
    EXPECT_EQ(firstLines(senderAccount(QStringLiteral("Smith, Jo")), {.to = QString()}),
              std::pair(std::string("From: \"Smith, Jo\" <me@example.com>"), std::string("To: ")));
    // An account without a name gives the bare address in brackets, and an empty group such as
    // "Undisclosed recipients:;" passes through although it contains no address.
    EXPECT_EQ(firstLines(senderAccount(QString()), {.to = QStringLiteral("Undisclosed recipients:;")}),
              std::pair(std::string("From: <me@example.com>"), std::string("To: Undisclosed recipients:;")));
    // A blank override counts as none and the account's own name and address are used; any other
    // override is trimmed.
    EXPECT_EQ(firstLines(senderAccount(), {.to = QStringLiteral("a@x.com"), .fromOverride = QStringLiteral("   ")}).first,
              "From: Me Myself <me@example.com>");
    EXPECT_EQ(firstLines(senderAccount(), {.to = QStringLiteral("a@x.com"), .fromOverride = QStringLiteral(" Al <al@example.com> ")})
                  .first,
              "From: Al <al@example.com>");
}

// Pasted text keeps its words but never starts a header line of its own.
TEST(OutgoingMIMEMessage, LineBreaksInSubjectFromAndFileNameBecomeSpaces)
{
    const QByteArray message = OutgoingMIMEMessage::build(
        senderAccount(), {.to = QStringLiteral("a@x.com"),
                          .subject = QStringLiteral("Hi\r\nBcc: x@y.com"),
                          .attachments = {{QUuid::createUuid(), QStringLiteral("a\r\nb.txt"), QStringLiteral("text/plain"),
                                           QByteArray("x")}},
                          .fromOverride = QStringLiteral("Me <me@example.com>\nX: y")});
    const std::string headers = headerBlock(message).toStdString();
    EXPECT_THAT(headers, AllOf(HasSubstr("\r\nSubject: Hi  Bcc: x@y.com\r\n"), Not(HasSubstr("\nBcc:")),
                               Not(HasSubstr("\nX:"))));
    EXPECT_THAT(message.toStdString(), HasSubstr("filename=\"a  b.txt\""));
    EXPECT_THAT(linesOf(message)[0], StartsWith("From: Me <me@example.com> X: y"));
}

TEST(OutgoingMIMEMessage, LongLinesGoQuotedPrintable)
{
    // 1200 times "ä" is 2400 bytes in UTF-8, far beyond the 998 a mail line may have. The leading
    // dot and the trailing space are the two spots where transport could alter the text.
    const QString longLine = QStringLiteral(".starts with a dot ") + QString(1200, u'ä') + QStringLiteral(" ends with a space ");
    const QString html = QStringLiteral("<p>short</p>\n") + longLine + QStringLiteral("\n");
    const QByteArray message = OutgoingMIMEMessage::build(
        senderAccount(), {.to = QStringLiteral("a@x.com"), .body = QStringLiteral("short\n.line"), .htmlBody = html});
    for (const std::string &line : linesOf(message))
        EXPECT_LE(line.size(), 998u);
    const qsizetype htmlStart = message.indexOf("Content-Type: text/html; charset=utf-8\r\n"
                                                "Content-Transfer-Encoding: quoted-printable\r\n\r\n");
    ASSERT_GE(htmlStart, 0);
    // The encoding is chosen for each part: the short plain text stays 8bit, and its dot line is
    // doubled as usual, although the HTML beside it needs quoted-printable.
    EXPECT_THAT(message.toStdString(), HasSubstr("Content-Type: text/plain; charset=utf-8\r\n"
                                                 "Content-Transfer-Encoding: 8bit\r\n\r\nshort\r\n..line\r\n--"));
    // The part's content runs from behind its blank line up to the CR LF in front of the next
    // boundary. That CR LF belongs to the boundary and not to the content, so the decoded text
    // equals the HTML with its single final line break.
    const qsizetype bodyStart = message.indexOf("\r\n\r\n", htmlStart) + 4;
    const QByteArray encoded = message.mid(bodyStart, message.indexOf("\r\n--", bodyStart) - bodyStart);
    EXPECT_EQ(decodedQuotedPrintable(encoded), html.toUtf8());
    for (const std::string &line : linesOf(encoded))
        EXPECT_LE(line.size(), 76u);
    // A dot at the start of a line is written as "=2E", so there is nothing for dot-stuffing to
    // double. The space at the end of the line becomes "=20", since trailing blanks may get lost
    // on the way.
    EXPECT_THAT(encoded.toStdString(), AllOf(Not(HasSubstr("\r\n.")), HasSubstr("=20\r\n")));
}

TEST(QuotedPrintableEncoder, EscapesWhatTransportsMightChange)
{
    // Three rules in one input: "=" always becomes "=3D", a blank or tab is escaped at the end of
    // a line, and a dot is escaped at the start of one.
    EXPECT_EQ(QuotedPrintableEncoder::encodeText("a=b \n.x\t\nplain"), "a=3Db=20\r\n=2Ex=09\r\nplain");
    // Every byte here grows to three characters, 600 in all, so lines have to be folded. At most
    // 25 escapes, 75 characters, fit beside the "=" of the soft break.
    const QByteArray encoded = QuotedPrintableEncoder::encodeText(QByteArray(200, '='));
    for (const QByteArray &line : encoded.split('\n'))
        EXPECT_LE(line.size(), 77) << "76 characters and the CR";
    EXPECT_EQ(decodedQuotedPrintable(encoded), QByteArray(200, '='));
}

TEST(OutgoingMIMEMessage, MessageIDHostAndIdentityLines)
{
    EXPECT_EQ(OutgoingMIMEMessage::messageIDHost(u"a@mail.example.org"), QStringLiteral("mail.example.org"));
    // The host starts after the last "@", and characters that a host name cannot hold are dropped:
    // "ex_am ple.org" becomes "example.org".
    EXPECT_EQ(OutgoingMIMEMessage::messageIDHost(u"a@b@ex_am ple.org"), QStringLiteral("example.org"));
    // A host without a dot, with a dot at either end or with nothing in it is not used; a fixed
    // name takes its place, so the id always has a right-hand side.
    for (const char16_t *unusable : {u"a@localhost", u"a@.example.org", u"a@example.", u"a@", u""})
        EXPECT_EQ(OutgoingMIMEMessage::messageIDHost(unusable), QStringLiteral("hollowfen.com"));

    // The moment is given in UTC and written in the zone passed in: 13:03:09 becomes 14:03:09 at
    // +0100. Line breaks inside a given id are removed, so it cannot start another header line.
    const QDateTime moment(QDate(2024, 3, 5), QTime(13, 3, 9), QTimeZone::utc());
    EXPECT_EQ(OutgoingMIMEMessage::identityHeaderLines(QStringLiteral("a@x.com"), moment, QStringLiteral("<id@x\r\n.com>"),
                                                       QTimeZone(3600)),
              QStringLiteral("Date: Tue, 05 Mar 2024 14:03:09 +0100\r\nMessage-ID: <id@x.com>\r\n"));
    // At nine and a half hours behind UTC the time is 03:33:09, and the minutes of the offset have
    // to appear as well: "-0930". Without a given id a new one is made with the sender's host.
    EXPECT_THAT(OutgoingMIMEMessage::identityHeaderLines(QStringLiteral("a@x.com"), moment, std::nullopt,
                                                         QTimeZone(-(9 * 3600 + 30 * 60)))
                    .toStdString(),
                AllOf(StartsWith("Date: Tue, 05 Mar 2024 03:33:09 -0930\r\nMessage-ID: <"), EndsWith("@x.com>\r\n")));
}

TEST(OutgoingMIMEMessage, EscapeSMTPBody)
{
    // Only the lines are handled here, the closing "." is not added. Two CRs in a row are two line
    // ends and therefore leave an empty line, while empty text stays empty.
    EXPECT_EQ(OutgoingMIMEMessage::escapeSMTPBody(u".\n..a\r\rb\n"), QStringLiteral("..\r\n...a\r\n\r\nb\r\n"));
    EXPECT_EQ(OutgoingMIMEMessage::escapeSMTPBody(u""), QString());
}

TEST(OutgoingMIMEMessageRecipients, EnvelopeIsToCcBccWithoutCaseDuplicates)
{
    const OutgoingMail mail{.to = QStringLiteral("Ann <Ann@X.com>; \"Lee, Bo\" <bo@y.com>"),
                            .cc = QStringLiteral("Team: ann@x.com, cy@z.org;"),
                            .bcc = QStringLiteral("BO@Y.COM\ndee@w.xn--p1ai")};
    EXPECT_THAT(OutgoingMIMEMessage::envelopeRecipients(mail),
                ElementsAre(QStringLiteral("Ann@X.com"), QStringLiteral("bo@y.com"), QStringLiteral("cy@z.org"),
                            QStringLiteral("dee@w.xn--p1ai")));
    try {
        // A bad entry must stop the whole send. Dropping it silently would leave the user
        // believing that everyone was reached.
        OutgoingMIMEMessage::envelopeRecipients({.to = QStringLiteral("a@x.com"), .bcc = QStringLiteral("a@x.com, nobody")});
        ADD_FAILURE() << "an entry that is not an address was dropped";
    } catch (const MailClientError &error) {
        EXPECT_EQ(error.errorDescription(), QStringLiteral("\u201cnobody\u201d in the Bcc field is not an email address."));
    }
}

namespace {

// The message with what changes from build to build (date, message id, boundaries) made fixed.
QByteArray withFixedIdentity(QByteArray message)
{
    QString text = QString::fromUtf8(message);
    text.replace(QRegularExpression(QStringLiteral("\r\nDate: [^\r]*")), QStringLiteral("\r\nDate: (date)"));
    text.replace(QRegularExpression(QStringLiteral("\r\nMessage-ID: <[^>]*>")), QStringLiteral("\r\nMessage-ID: (id)"));
    // "\\1" keeps the "mix-" or "alt-" of the boundary, so a mix-up between the two containers
    // still shows after masking. Only the 36 characters of the UUID are replaced.
    text.replace(QRegularExpression(QStringLiteral("TavixMail-(mix-|alt-)?[0-9A-F-]{36}")), QStringLiteral("TavixMail-\\1(uuid)"));
    return text.toUtf8();
}

} // namespace

// Names, subject and file name outside ASCII, as a reader that knows only RFC 5322 and MIME sees
// them: every header byte ASCII, names as encoded words, the file name as an RFC 2231 value.
TEST(OutgoingMIMEMessage, NonASCIIHeadersMatchTheFixture)
{
    // The sender's name combines a comma with letters outside ASCII, and subject and file name are
    // long enough to need more than one encoded piece. Such splits must not fall inside a UTF-8
    // character.
    const QByteArray message = OutgoingMIMEMessage::build(
        senderAccount(QStringLiteral("Jörg Müller, Vertrieb")),
        {.to = QStringLiteral("Åsa Öberg <asa@example.se>, bob@example.org"),
         .cc = QStringLiteral("Zoë <zoe@example.fr>"),
         .subject = QStringLiteral("Angebot für Köln – Übersicht der nächsten Schritte und offene Fragen zum Vertrag"),
         .body = QStringLiteral("Hallo Åsa,\nanbei die Übersicht.\n"),
         .attachments = {{QUuid::createUuid(), QStringLiteral("Übersicht März 2024 – Ergebnisse und nächste Schritte.pdf"),
                          QStringLiteral("application/pdf"), QByteArray("%PDF-1.4\n%%EOF\n")}},
         .references = {QStringLiteral("<root@example.se>")}});
    EXPECT_EQ(withFixedIdentity(message).toStdString(),
              test::readFixture(QStringLiteral("mime/outgoing-non-ascii-headers.eml")).toStdString());
    // Covers the top headers only, since the 8bit body below them may hold raw bytes. The headers
    // of the attachment part are held to the fixture instead.
    for (const char byte : headerBlock(message))
        EXPECT_LT(static_cast<unsigned char>(byte), 0x80) << "raw 8-bit header byte";

    const auto split = MIMEParser::splitRawMessage(message);
    ASSERT_TRUE(split);
    // Looks up one header by name and decodes its encoded words; a missing header gives an empty
    // string, which then fails the comparison.
    const auto header = [&](const char *name) {
        return MIMECharsets::decodeRFC2047Words(MIMEParser::headerValue(split->headers, QString::fromLatin1(name)).value_or(QString()));
    };
    EXPECT_EQ(header("from"), QStringLiteral("Jörg Müller, Vertrieb <me@example.com>"));
    EXPECT_EQ(header("subject"),
              QStringLiteral("Angebot für Köln – Übersicht der nächsten Schritte und offene Fragen zum Vertrag"));
    const ParsedEmail parsed = MIMEParser::parse(message);
    // Asserted, because first() on an empty list is not allowed.
    ASSERT_EQ(parsed.attachments.size(), 1);
    EXPECT_EQ(parsed.attachments.first().filename, QStringLiteral("Übersicht März 2024 – Ergebnisse und nächste Schritte.pdf"));
}

// A server that takes only 7-bit data gets every text part quoted-printable, and the whole message
// is ASCII; what a reader decodes is the same text.
TEST(OutgoingMIMEMessage, SevenBitTransportQuotesEveryTextPart)
{
    const OutgoingMail mail{.to = QStringLiteral("a@x.com"),
                            .subject = QStringLiteral("Grüße"),
                            .body = QStringLiteral("Grüße\n.punkt\nplain ascii\n"),
                            .htmlBody = QStringLiteral("<p>Grüße</p>"),
                            .attachments = {file(QStringLiteral("ä.txt"), QStringLiteral("text/plain"))}};
    const QByteArray message = OutgoingMIMEMessage::build(senderAccount(), mail, OutgoingMIMEMessage::Transport::sevenBit);
    for (const char byte : message)
        ASSERT_LT(static_cast<unsigned char>(byte), 0x80) << "raw 8-bit byte";
    // Two, for the plain and the HTML part. The attached text file is not among them: attachments
    // go as Base64, which is ASCII anyway.
    EXPECT_EQ(message.count("Content-Transfer-Encoding: quoted-printable\r\n"), 2);
    EXPECT_THAT(message.toStdString(), Not(HasSubstr("Content-Transfer-Encoding: 8bit")));
    EXPECT_THAT(message.toStdString(), EndsWith("\r\n.\r\n"));

    const ParsedEmail parsed = MIMEParser::parse(message);
    // Only the line ends are brought back to LF before comparing; the dot that began ".punkt" and
    // the final line break must have survived by themselves.
    EXPECT_EQ(parsed.textBody.value_or(QString()).replace(QStringLiteral("\r\n"), QStringLiteral("\n")), mail.body);
    EXPECT_EQ(parsed.htmlBody, mail.htmlBody);
}

// What MAIL FROM announces must be what the message declares.
TEST(OutgoingMIMEMessage, EightBitPartIsWhatTheMessageDeclares)
{
    const QString shortText = QStringLiteral("kurz\n");
    const QString longText = QString(999, u'x');
    // eightBit is expected from two sources: the function asked before sending, and the built text
    // itself. Checking both on each row keeps the two from drifting apart.
    struct Row {
        const char *name;
        OutgoingMail mail;
        bool eightBit;
    };
    // A line of 998 characters is still allowed, one of 999 is not. A single part that stays 8bit
    // is enough for true, as ShortHTML shows with its overlong plain text beside a short HTML
    // body.
    for (const Row &row : {Row{"Short", {.body = shortText}, true},
                           Row{"AtTheLimit", {.body = QString(998, u'x')}, true},
                           Row{"PastTheLimit", {.body = longText}, false},
                           // The dot doubled on the wire makes 998 characters one too many.
                           Row{"StuffedPastTheLimit", {.body = u'.' + QString(997, u'x')}, false},
                           Row{"ShortHTML", {.body = longText, .htmlBody = shortText}, true},
                           Row{"BothTooLong", {.body = longText, .htmlBody = longText}, false}}) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(OutgoingMIMEMessage::hasEightBitPart(row.mail), row.eightBit);
        EXPECT_EQ(OutgoingMIMEMessage::build(senderAccount(), row.mail).contains("Content-Transfer-Encoding: 8bit"),
                  row.eightBit);
    }
}

namespace {

// The pieces in the order the callback received them, kept apart so that the size of each can be
// checked.
struct StreamedPieces {
    QList<QByteArray> pieces;
    QByteArray joined() const { return pieces.join(); }
};

StreamedPieces streamed(const OutgoingMail &mail, qsizetype pieceSize,
                        OutgoingMIMEMessage::Transport transport = OutgoingMIMEMessage::Transport::eightBit)
{
    StreamedPieces out;
    // Each piece is copied, because a QByteArrayView owns no data and the pieces are read after
    // write() has returned.
    OutgoingMIMEMessage::write(
        senderAccount(), mail, transport, [&](QByteArrayView piece) { out.pieces.append(piece.toByteArray()); },
        pieceSize);
    return out;
}

// Dot lines, a line of only a dot and CR LF pairs land on every kind of piece border; Base64 lines
// and blocks of several sizes, an empty file among them.
OutgoingMail streamedMail()
{
    // 57 * 1024 + 1 bytes make 1024 full Base64 lines and a last one that holds a single byte. The
    // factor 131 is odd, so every 256 consecutive bytes run through all byte values, and a lost or
    // swapped stretch is noticed.
    QByteArray block(57 * 1024 + 1, Qt::Uninitialized);
    for (qsizetype i = 0; i < block.size(); ++i)
        block[i] = char(i * 131 + 7);
    // The text ends in a lone "." without a line break. It has to go out as ".." before the
    // closing line is added, or the server would take it for the end of the message.
    return {.to = QStringLiteral("a@x.com"),
            .subject = QStringLiteral("Pieces"),
            .body = QStringLiteral(".\n..\n.x\nplain\r\n.\r\nGrüße\n."),
            .htmlBody = QStringLiteral("<p>.</p>\n.<br>\n"),
            .attachments = {{QUuid::createUuid(), QStringLiteral("block.bin"), QStringLiteral("application/octet-stream"), block},
                            {QUuid::createUuid(), QStringLiteral("empty.txt"), QStringLiteral("text/plain"), QByteArray()},
                            {QUuid::createUuid(), QStringLiteral("three.bin"), QStringLiteral("application/octet-stream"),
                             QByteArray("abc")}}};
}

// One size at which to cut the text, together with the name shown for the case.
struct PieceCase {
    const char *name;
    qsizetype pieceSize;
};
void PrintTo(const PieceCase &row, std::ostream *out) { *out << row.name; }

} // namespace

class OutgoingMIMEPieces : public testing::TestWithParam<PieceCase> {};

// However the text is cut, the pieces join to exactly what build() lays out, dot-stuffing and the
// closing "." line included, and every piece but the last is full.
TEST_P(OutgoingMIMEPieces, JoinToTheWholeMessage)
{
    const OutgoingMail mail = streamedMail();
    for (const auto transport : {OutgoingMIMEMessage::Transport::eightBit, OutgoingMIMEMessage::Transport::sevenBit}) {
        const StreamedPieces out = streamed(mail, GetParam().pieceSize, transport);
        ASSERT_FALSE(out.pieces.isEmpty());
        // Both sides draw their own date, id and boundaries, hence the masking. The pieces are
        // joined first, since a value to be masked may lie across a border between two of them.
        EXPECT_EQ(withFixedIdentity(out.joined()),
                  withFixedIdentity(OutgoingMIMEMessage::build(senderAccount(), mail, transport)));
        EXPECT_TRUE(out.joined().endsWith("\r\n.\r\n"));
        // The last piece is left out here; below it must be non-empty and no larger than the
        // others, so no empty piece may follow when the text ends exactly on a border.
        for (qsizetype i = 0; i + 1 < out.pieces.size(); ++i)
            ASSERT_EQ(out.pieces[i].size(), GetParam().pieceSize) << "piece " << i;
        EXPECT_GT(out.pieces.last().size(), 0);
        EXPECT_LE(out.pieces.last().size(), GetParam().pieceSize);
    }
}

// A Base64 line takes 78 bytes with its CR LF, so 77, 78 and 79 move the cut through the line and
// its ending. Sizes 1 and 2 separate CR from LF and a line break from the dot after it, which
// works only if the stuffing remembers the end of the previous piece.
INSTANTIATE_TEST_SUITE_P(OutgoingMIMEMessage, OutgoingMIMEPieces,
                         testing::Values(PieceCase{"OneByte", 1}, PieceCase{"TwoBytes", 2},
                                         PieceCase{"ShortOfABase64Line", 77}, PieceCase{"ABase64Line", 78},
                                         PieceCase{"PastABase64Line", 79}, PieceCase{"Odd", 4099},
                                         PieceCase{"TheDefault", OutgoingMIMEMessage::defaultPieceSize}),
                         [](const auto &info) { return std::string(info.param.name); });

// The copy kept in Sent is the message the server accepted: laid out again with the same identity,
// it is the streamed text without SMTP's dot-stuffing and closing line.
TEST(OutgoingMIMEMessage, TheStoredCopyOfAnIdentityIsTheSubmittedMessage)
{
    const OutgoingMail mail = streamedMail();
    // Drawn once and used for both transports and both functions. Nothing is masked in this test,
    // so the date and the boundaries have to repeat along with the Message-ID.
    const OutgoingMIMEMessage::Identity identity = OutgoingMIMEMessage::newIdentity(senderAccount());
    EXPECT_THAT(identity.messageID.toStdString(), MatchesRegex("<[0-9A-F-]{36}@example\\.com>"));
    for (const auto transport : {OutgoingMIMEMessage::Transport::eightBit, OutgoingMIMEMessage::Transport::sevenBit}) {
        QByteArray submitted;
        OutgoingMIMEMessage::write(
            senderAccount(), mail, transport, [&](QByteArrayView piece) { submitted.append(piece); }, 4099, identity);
        // Needs the transport used for submitting, as that decides the encoding of the text parts
        // and so the bytes.
        const QByteArray stored = OutgoingMIMEMessage::buildStored(senderAccount(), mail, transport, identity);
        ASSERT_TRUE(submitted.endsWith("\r\n.\r\n"));
        // Undoes what SMTP added. chopped(3) removes the closing ".\r\n" but leaves the line break
        // before it, which belongs to the message. The CR LF put in front lets the replacement
        // treat the first line like the others, and sliced(2) takes it away again. One dot goes
        // from each line start, so "..x" becomes ".x".
        QByteArray unstuffed = "\r\n" + submitted.chopped(3);
        unstuffed.replace("\r\n.", "\r\n");
        EXPECT_EQ(unstuffed.sliced(2), stored);
        EXPECT_THAT(stored.toStdString(), HasSubstr("\r\nMessage-ID: " + identity.messageID.toStdString() + "\r\n"));
        // Laid out twice, one identity gives the same bytes.
        EXPECT_EQ(OutgoingMIMEMessage::buildStored(senderAccount(), mail, transport, identity), stored);
    }
}

// Recipients keep the names they were typed or received with; a name outside ASCII goes as an
// encoded word, one that holds a special in quotes, and an address named twice is listed once.
TEST(OutgoingMIMEMessage, RecipientHeadersKeepTheirNames)
{
    struct Row {
        const char *typed;
        const char *header;
    };
    // In the third row the name typed with the first mention stays and the repeated address
    // disappears. In the last, only the word with "ë" is encoded, and "Example" stays readable.
    const Row rows[] = {
        {"Bob Example <bob@example.test>", "To: Bob Example <bob@example.test>"},
        {"\"Example, Bob\" <bob@example.test>, carol@example.test", "To: \"Example, Bob\" <bob@example.test>, carol@example.test"},
        {"Bob <bob@example.test>, BOB@example.test", "To: Bob <bob@example.test>"},
        {"Zo\u00eb Example <zoe@example.test>", "To: =?UTF-8?Q?Zo=C3=AB?= Example <zoe@example.test>"},
    };
    for (const Row &row : rows) {
        // The same text goes into To and Cc. Both headers must list it in full, so a repeat is
        // dropped within one header but not across the two; only the envelope merges them.
        const QList<std::string> lines =
            linesOf(OutgoingMIMEMessage::build(senderAccount(), {.to = QString::fromUtf8(row.typed), .cc = QString::fromUtf8(row.typed)}));
        EXPECT_EQ(lines[1], row.header) << row.typed;
        // substr(2) cuts the "To" off the expected line and keeps everything from the colon on.
        EXPECT_EQ(lines[2], "Cc" + std::string(row.header).substr(2)) << row.typed;
    }
}

// A refused header fails before the first piece, so nothing of the message reaches a server.
TEST(OutgoingMIMEMessage, RefusalComesBeforeAnyPiece)
{
    OutgoingMail mail = streamedMail();
    // The fault sits in the last attachment, behind all the other content. If types were checked
    // only while writing, many pieces would already be out by then.
    mail.attachments.last().mimeType = QStringLiteral("not a type");
    qsizetype pieces = 0;
    EXPECT_THROW(OutgoingMIMEMessage::write(senderAccount(), mail, OutgoingMIMEMessage::Transport::eightBit,
                                            [&](QByteArrayView) { ++pieces; }),
                 MailClientError);
    EXPECT_EQ(pieces, 0);
    // check() gives the same verdict without producing output. The unchanged mail passes, so the
    // refusal is due to the altered type alone.
    EXPECT_THROW(OutgoingMIMEMessage::check(senderAccount(), mail), MailClientError);
    EXPECT_NO_THROW(OutgoingMIMEMessage::check(senderAccount(), streamedMail()));
}

// A file at the attachment limit goes out in pieces no larger than the default, and its Base64
// decodes back to the file.
TEST(OutgoingMIMEMessage, AFileAtTheLimitStreamsInBoundedPieces)
{
    // 26'214'400 bytes are 25 MiB. The multiplication mixes the index so that the content has no
    // short repeating pattern, and a piece that was lost, doubled or out of place would change the
    // decoded result.
    QByteArray file(26'214'400, Qt::Uninitialized);
    for (qsizetype i = 0; i < file.size(); ++i)
        file[i] = char((i * 2654435761u) >> 13);
    const OutgoingMail mail{.to = QStringLiteral("a@x.com"),
                            .subject = QStringLiteral("Large"),
                            .body = QStringLiteral("Attached."),
                            .attachments = {{QUuid::createUuid(), QStringLiteral("large.bin"),
                                             QStringLiteral("application/octet-stream"), file}}};
    QByteArray joined;
    qsizetype largest = 0;
    // No piece size is passed, so the default applies, and the largest piece seen is compared with
    // it afterwards.
    OutgoingMIMEMessage::write(senderAccount(), mail, OutgoingMIMEMessage::Transport::eightBit, [&](QByteArrayView piece) {
        largest = std::max(largest, piece.size());
        joined.append(piece);
    });
    EXPECT_LE(largest, OutgoingMIMEMessage::defaultPieceSize);
    // The short text part is sent as 8bit, so the first match is the attachment's header. If it
    // were missing, indexOf() would give -1 and start would fall below header.size(), which the
    // assertion catches. Base64 has no hyphen, so the next "\r\n--" can only be the boundary.
    const QByteArray header = "Content-Transfer-Encoding: base64\r\n\r\n";
    const qsizetype start = joined.indexOf(header) + header.size();
    const qsizetype end = joined.indexOf("\r\n--", start);
    ASSERT_GT(start, header.size());
    ASSERT_GT(end, start);
    // Compared inside EXPECT_TRUE, so a mismatch prints the short message and not two arrays of 25
    // MiB.
    EXPECT_TRUE(QByteArray::fromBase64(joined.sliced(start, end - start).replace("\r\n", "")) == file)
        << "the file changed on the way";
    // The "--" is the end of the closing boundary, so the container was finished before the final
    // "." line.
    EXPECT_TRUE(joined.endsWith("--\r\n.\r\n"));
}

} // namespace outgoing_mime_message_test
