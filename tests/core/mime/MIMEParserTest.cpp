/*
 * Tests the MIME parser from whole messages down to single fields, with GoogleTest. Fixture mails
 * are read from disk, parsed, and reduced to plain structs of standard strings, which are compared
 * with table rows and then checked for agreement between the attachment list, the data map and the
 * inline images. Short messages built in the code cover body choice, nesting depth, the size limit
 * and Base64 parts. The later tests call the parser's helpers directly, and some compare two ways
 * of reading the same text instead of a written result. The tests share no changing state, so they
 * can run in any order.
 */
#include "core/mime/MIMEParser.h"

#include "core/text/DisplayText.h"
#include "core/text/HTMLText.h"
#include "core/text/MIMECharsets.h"
#include "core/base/Regex.h"
#include "TestSupport.h"

#include <gmock/gmock.h>

#include <array>

#include <QSet>

namespace mime_parser_test {

using namespace tavix;
using testing::ElementsAre;
using testing::IsEmpty;

namespace {

// The overloads turn Qt strings and UTF-16 literals into standard UTF-8 strings, which GoogleTest
// can compare with plain literals and print as readable text when a check fails.
std::string utf8(const QString &text)
{
    return text.toStdString();
}

// An absent body stays absent here, so a check can tell a missing body from one that is present
// but empty.
std::optional<std::string> utf8(const std::optional<QString> &text)
{
    return text ? std::optional(text->toStdString()) : std::nullopt;
}

// This overload has to stand above the optional one below, which calls it on the pointer it holds.
// The literal must end in a zero, because no length is passed.
std::string utf8(const char16_t *text)
{
    return QString::fromUtf16(text).toStdString();
}

std::optional<std::string> utf8(std::optional<const char16_t *> text)
{
    return text ? std::optional(utf8(*text)) : std::nullopt;
}

// What a test checks of one attachment; the id is fresh on every parse.
struct Attachment {
    std::string filename;
    std::string mimeType;
    // Counts the bytes after transfer decoding: eight Base64 characters without padding give a
    // size of 6.
    qint64 size;
    bool isInline;
    // Holds the id without its angle brackets, so a field of <logo1> is expected as logo1. It may
    // be set on an attachment that is not inline.
    std::optional<std::string> contentId;

    // Memberwise equality is what lets EXPECT_EQ compare whole vectors of attachments and
    // ElementsAre match single ones. A field added to the struct takes part in the checks without
    // further work.
    bool operator==(const Attachment &) const = default;
};

// GoogleTest finds PrintTo by argument-dependent lookup, so it must stay in the same namespace as
// the type it prints. Without it a failed comparison would show raw bytes.
void PrintTo(const Attachment &a, std::ostream *os)
{
    *os << "{" << a.filename << ", " << a.mimeType << ", " << a.size << (a.isInline ? ", inline" : "")
        << (a.contentId ? ", cid " + *a.contentId : std::string()) << "}";
}

// Reduces the parser's attachments to the fields that stay the same between parses. The order of
// the list is kept, so tests also fix the order in which attachments are found.
std::vector<Attachment> summary(const ParsedEmail &parsed)
{
    std::vector<Attachment> result;
    for (const MailAttachment &a : parsed.attachments) {
        result.push_back({utf8(a.filename), utf8(a.mimeType), a.size, a.isInline,
                          a.contentId ? std::optional(utf8(*a.contentId)) : std::nullopt});
    }
    return result;
}

// Collects the keys of the inline image map. They are sorted so that the result does not hang on
// the map's iteration order, which means expected lists must be sorted as well: anim.gif@x stands
// before photo1 in the table, although photo1 is the first attachment.
std::vector<std::string> inlineIds(const ParsedEmail &parsed)
{
    std::vector<std::string> ids;
    for (auto it = parsed.inlineImages.cbegin(); it != parsed.inlineImages.cend(); ++it)
        ids.push_back(utf8(it.key()));
    std::sort(ids.begin(), ids.end());
    return ids;
}

// The invariants every parse keeps, whatever the message.
void expectConsistent(const ParsedEmail &parsed)
{
    QSet<QString> ids;
    for (const MailAttachment &a : parsed.attachments) {
        EXPECT_FALSE(ids.contains(a.id));
        ids.insert(a.id);
        // Comparing the id with its own upper-case form rejects lower-case hex digits, which the
        // UUID check below would accept.
        EXPECT_EQ(a.id, a.id.toUpper());
        EXPECT_FALSE(QUuid::fromString(a.id).isNull()) << utf8(a.id);
        // A fatal assertion leaves only this helper, not the calling test. It stops here because
        // value() on a missing key would give an empty array and make the size check below
        // misleading.
        ASSERT_TRUE(parsed.attachmentData.contains(a.id));
        EXPECT_EQ(parsed.attachmentData.value(a.id).size(), a.size);
        // An inline image is held under two keys, its attachment id and its content id, and both
        // must lead to the same bytes.
        if (a.isInline && a.contentId) {
            EXPECT_EQ(parsed.inlineImages.value(*a.contentId), parsed.attachmentData.value(a.id));
        }
    }
    // The ids are distinct and each has been found in the map, so equal sizes prove that the map
    // holds no data without a listed attachment.
    EXPECT_EQ(parsed.attachmentData.size(), parsed.attachments.size());
}

// ---------------------------------------------------------------------------------------------
// The fixture corpus: whole messages as real mail sends them, compared structurally.

enum class Text { exact, fromHtml };

// One row of the corpus table. The rows are filled in by position, so a new member belongs at the
// end, with a default value like the last one here.
struct FixtureCase {
    const char *file;
    const char16_t *subject; // as displayed
    // Without a value the row demands that the parse gives no text body at all. Rows marked
    // fromHtml must set it, since the test dereferences it there.
    std::optional<const char16_t *> textBody;
    std::optional<const char16_t *> htmlBody;
    // Listed in the order the parser reports them, since the vectors are compared element by
    // element.
    std::vector<Attachment> attachments;
    // The expected content ids in sorted order, because inlineIds() sorts what it finds.
    std::vector<std::string> inlineImages;
    Text text = Text::exact; // fromHtml: the text body is the HTML body's plain text
};

void PrintTo(const FixtureCase &c, std::ostream *os)
{
    *os << c.file;
}

class MIMEFixture : public testing::TestWithParam<FixtureCase> {};

TEST_P(MIMEFixture, ParsesToItsExpectedStructure)
{
    // A reference is enough, as GoogleTest keeps the parameter alive for the whole run of the
    // test.
    const FixtureCase &c = GetParam();
    const QByteArray raw = test::readFixture(QStringLiteral("mime/") + QString::fromLatin1(c.file));
    const ParsedEmail parsed = MIMEParser::parse(raw);

    // Splitting may give no value. The subject is then left unchecked, while the bodies and
    // attachments are still compared. The row for headers-only.eml has a null subject and expects
    // header lines as its text body.
    if (const auto split = MIMEParser::splitRawMessage(raw)) {
        const QString subject = MIMEParser::headerValue(split->headers, u"Subject").value_or(QString());
        // The header value goes through the display decoding first, so the table holds the subject
        // as a reader would see it and not its encoded form.
        EXPECT_EQ(utf8(DisplayText::decodeHeaderValue(subject)), utf8(c.subject));
    }
    EXPECT_EQ(utf8(parsed.htmlBody), utf8(c.htmlBody));
    // For these rows the text must equal the plain text made from the parsed HTML, so the two
    // bodies cannot drift apart. The row's own text need only occur in it: html-only.eml expects
    // "Hello & welcome", although the HTML has a second paragraph.
    if (c.text == Text::fromHtml) {
        // Both bodies are dereferenced below, so the test has to stop here if either is absent.
        ASSERT_TRUE(parsed.htmlBody && parsed.textBody);
        EXPECT_EQ(utf8(*parsed.textBody), utf8(HTMLText::htmlToPlainText(*parsed.htmlBody)));
        EXPECT_THAT(utf8(*parsed.textBody), testing::HasSubstr(utf8(*c.textBody)));
    } else {
        EXPECT_EQ(utf8(parsed.textBody), utf8(c.textBody));
    }
    EXPECT_EQ(summary(parsed), c.attachments);
    EXPECT_EQ(inlineIds(parsed), c.inlineImages);
    // Runs for each fixture, so a new row gets the checks on ids, sizes and stored data without
    // stating them.
    expectConsistent(parsed);
}

// Adding a fixture takes the file and one row here. In attachment-with-content-id.eml all three
// attachments have a content id, but the HTML shows only CID:Chart@Example, so only that one is
// expected as inline; the expected ids are in lower case. Multipart messages whose boundary is
// missing or wrong are expected to give neither bodies nor attachments, whereas an unclosed
// boundary still yields its parts.
INSTANTIATE_TEST_SUITE_P(
    Corpus, MIMEFixture,
    testing::Values(
        FixtureCase{"alternative.eml", u"Alternative bodies",
                    u"Hello world \u2014 caf\u00E9, this line is long enough that it needs a soft break.",
                    u"<html><body><p>Hello <b>world</b> \u2014 caf\u00E9</p></body></html>", {}, {}},
        FixtureCase{"nested-mixed-related.eml", u"Nested parts", u"See the logo below.",
                    u"<html><body><p>See the logo</p><img src=\"cid:logo@example.com\"></body></html>",
                    {{"image.png", "image/png", 66, true, "logo@example.com"},
                     {"document.pdf", "application/pdf", 45, false, std::nullopt}},
                    {"logo@example.com"}},
        FixtureCase{"inline-cid-images.eml", u"Inline images", u"Photos",
                    u"<p>Photos: <img src=\"cid:photo1\"> <img src=\"cid:anim.gif@x\"></p>",
                    {{"photo.jpg", "image/jpeg", 91, true, "photo1"},
                     {"image.gif", "image/gif", 43, true, "anim.gif@x"},
                     {"pixel.png", "image/png", 66, false, std::nullopt}},
                    {"anim.gif@x", "photo1"}, Text::fromHtml},
        FixtureCase{"attachment-with-content-id.eml", u"Attachments with content ids", u"The chart:",
                    u"<p>The chart: <img src=\"CID:Chart@Example\"></p>",
                    {{"image.png", "image/png", 66, true, "chart@example"},
                     {"unused.png", "image/png", 66, false, "unused@example"},
                     {"scan.jpg", "image/jpeg", 91, false, "scan@example"}},
                    {"chart@example"}, Text::fromHtml},
        FixtureCase{"attachment-rfc2047-names.eml", u"Encoded names", u"Two files.", std::nullopt,
                    {{"R\u00E9sum\u00E9 2026.pdf", "application/pdf", 45, false, std::nullopt},
                     {"K\u00F6ln Plan.bin", "application/octet-stream", 256, false, std::nullopt}},
                    {}},
        FixtureCase{"attachment-rfc2231-names.eml", u"Extended names", u"Three files.", std::nullopt,
                    {{"\u20AC Rechnung M\u00E4rz.pdf", "application/pdf", 45, false, std::nullopt},
                     {"M\u00FCnchen \u00DCbersicht.dat", "application/octet-stream", 7, false, std::nullopt},
                     {"a very long file name that was split in two.doc", "application/msword", 3, false,
                      std::nullopt}},
                    {}},
        FixtureCase{"boundary-rfc2231.eml", u"Extended boundary", u"\u201CQuoted\u201D price: \u20AC20.", std::nullopt,
                    {{"offer.pdf", "application/pdf", 45, false, std::nullopt}}, {}},
        FixtureCase{"text-without-subtype.eml", u"Type without subtype", u"A type without its subtype is plain text.\r\n",
                    std::nullopt, {}, {}},
        FixtureCase{"8bit-utf8-no-content-type.eml", u"No content type", u"h\u00E9llo w\u00F6rld \u2713\r\n",
                    std::nullopt, {}, {}},
        FixtureCase{"8bit-latin1-undeclared.eml", u"Undeclared Latin-1", u"Caf\u00E9 cr\u00E8me, gar\u00E7on!\r\n",
                    std::nullopt, {}, {}},
        FixtureCase{"windows-1252.eml", u"\"Quotes\" \u2013 \u20AC5",
                    u"\u201CSmart quotes\u201D cost \u20AC5 \u2013 that\u2019s all.\r\n", std::nullopt, {}, {}},
        FixtureCase{"iso-8859-2.eml", u"Za\u017C\u00F3\u0142\u0107 g\u0119\u015Bl\u0105 ja\u017A\u0144",
                    u"Za\u017C\u00F3\u0142\u0107 g\u0119\u015Bl\u0105 ja\u017A\u0144.\r\n", std::nullopt, {}, {}},
        FixtureCase{"iso-8859-15.eml", u"Prix en \u20AC", u"Prix: 12 \u20AC, \u0153uvre.\r\n", std::nullopt, {}, {}},
        FixtureCase{"koi8-r.eml", u"\u041F\u0440\u0438\u0432\u0435\u0442",
                    u"\u041F\u0440\u0438\u0432\u0435\u0442, \u043C\u0438\u0440!\r\n", std::nullopt, {}, {}},
        FixtureCase{"shift-jis.eml", u"\u65E5\u672C\u8A9E\u306E\u4EF6\u540D",
                    u"\u3053\u3093\u306B\u3061\u306F\u3001\u4E16\u754C\u3002\r\n", std::nullopt, {}, {}},
        FixtureCase{"iso-2022-jp.eml", u"\u65E5\u672C\u8A9E\u306E\u4EF6\u540D",
                    u"\u3053\u3093\u306B\u3061\u306F\u3001\u4E16\u754C\u3002\r\n", std::nullopt, {}, {}},
        FixtureCase{"gbk-under-gb2312.eml", u"\u4E2D\u6587\u90AE\u4EF6", u"\u4E2D\u6587\u4E02\u4EF6\u3002\r\n",
                    std::nullopt, {}, {}},
        FixtureCase{"euc-kr.eml", u"\uD55C\uAD6D\uC5B4 \uBA54\uC77C", u"\uC548\uB155\uD558\uC138\uC694.\r\n",
                    std::nullopt, {}, {}},
        FixtureCase{"missing-boundary.eml", u"No boundary", std::nullopt, std::nullopt, {}, {}},
        FixtureCase{"wrong-boundary.eml", u"Wrong boundary", std::nullopt, std::nullopt, {}, {}},
        FixtureCase{"unclosed-boundary.eml", u"Unclosed", u"First part.", std::nullopt,
                    {{"data.bin", "application/octet-stream", 24, false, std::nullopt}}, {}},
        FixtureCase{"part-without-blank-line.eml", u"Headless part", u"survives",
                    u"<p>Only <i>HTML</i> survives</p>", {}, {}, Text::fromHtml},
        FixtureCase{"part-without-headers.eml", u"Part without headers",
                    u"This part has no header lines: plain text in US-ASCII.\r\n\r\nIts second paragraph.", std::nullopt,
                    {{"notes.pdf", "application/pdf", 45, false, std::nullopt}}, {}},
        FixtureCase{"digest.eml", u"Example list digest, Vol 12, Issue 3",
                    u"Today's topics: 1. First topic 2. Second topic 3. Third topic", std::nullopt,
                    {{"attachment", "message/rfc822", 65, false, std::nullopt},
                     {"attachment", "message/rfc822", 108, false, std::nullopt},
                     {"attachment", "message/rfc822", 97, false, std::nullopt}},
                    {}},
        FixtureCase{"lf-only.eml", u"Bare line feeds", u"line one continues\nline two",
                    u"<p>line one continues</p>", {}, {}},
        FixtureCase{"mojibake-headers.eml", u"Caf\u00E9 \u2014 menu's", u"Body is fine.", std::nullopt,
                    {{"R\u00E9sum\u00E9.pdf", "application/pdf", 45, false, std::nullopt}}, {}},
        FixtureCase{"html-only.eml", u"HTML only", u"Hello & welcome",
                    u"<html><head><style>p{color:red}</style></head><body><p>Hello &amp; welcome</p><p>Second "
                    u"paragraph</p></body></html>\r\n",
                    {}, {}, Text::fromHtml},
        FixtureCase{"text-parts-and-forward.eml", u"Text parts", u"Notes first.", std::nullopt,
                    {{"attachment.txt", "text/plain", 27, false, std::nullopt},
                     {"table.csv", "text/csv", 8, false, std::nullopt},
                     {"calendar.ics", "text/calendar", 30, false, std::nullopt},
                     {"kept.csv", "text/csv", 3, false, std::nullopt},
                     {"attachment", "message/rfc822", 33, false, std::nullopt}},
                    {}},
        FixtureCase{"text-attachments.eml", u"Build 412 failed", u"Build 412 failed; the log and the change are attached.",
                    std::nullopt,
                    {{"build-412.log", "text/plain", 24, false, std::nullopt},
                     {"attachment.txt", "text/x-diff", 6, false, std::nullopt}},
                    {}},
        FixtureCase{"bounce-report.eml", u"Undelivered Mail Returned to Sender",
                    u"Your message could not be delivered to <nobody@example.net>.\r\n", std::nullopt,
                    {{"attachment", "message/delivery-status", 114, false, std::nullopt},
                     {"headers.txt", "text/rfc822-headers", 76, false, std::nullopt}},
                    {}},
        FixtureCase{"bad-base64.eml", u"Bad Base64", u"See attachment.", std::nullopt,
                    {{"odd.bin", "application/octet-stream", 6, false, std::nullopt}}, {}},
        FixtureCase{"sender-comment-name.eml", u"Cron <root@cron> run-parts /etc/cron.daily",
                    u"run-parts: /etc/cron.daily/backup exited with return code 0\r\n", std::nullopt, {}, {}},
        FixtureCase{"header-without-blank-line.eml", u"Header block without a blank line",
                    u"bar\r\nThe body starts at the line above.\r\n", std::nullopt, {}, {}},
        FixtureCase{"part-header-without-blank-line.eml", u"Part header without a blank line", u"bar\r\nbaz",
                    std::nullopt, {{"notes.pdf", "application/pdf", 15, false, std::nullopt}}, {}},
        FixtureCase{"headers-only.eml", nullptr, u"Subject: x\r\nFrom: a@example.com\r\n", std::nullopt, {}, {}}),
    [](const auto &info) {
        // Parameterised test names may hold only letters, digits and underscores. The file name is
        // therefore cut at its first dot and its dashes are replaced: iso-8859-2.eml becomes
        // iso_8859_2. Two fixtures must not give the same name, as GoogleTest refuses duplicates.
        std::string name = info.param.file;
        name = name.substr(0, name.find('.'));
        std::replace(name.begin(), name.end(), '-', '_');
        return name;
    });

// Parses the same bytes twice, so a difference in ids can come only from the parse itself and not
// from the message.
TEST(MIMEFixtureIds, AreFreshOnEveryParse)
{
    const QByteArray raw = test::readFixture(QStringLiteral("mime/nested-mixed-related.eml"));
    const ParsedEmail first = MIMEParser::parse(raw);
    const ParsedEmail second = MIMEParser::parse(raw);
    // The sizes are asserted first because the checks below index both lists at 0 and 1.
    ASSERT_EQ(first.attachments.size(), 2);
    ASSERT_EQ(second.attachments.size(), 2);
    EXPECT_NE(first.attachments[0].id, second.attachments[0].id);
    // The ids differ between the two results, so each lookup has to use the id from its own parse.
    // Only the bytes behind them can be compared.
    EXPECT_EQ(first.attachmentData.value(first.attachments[1].id),
              second.attachmentData.value(second.attachments[1].id));
    // The comparison above would also hold if both lookups missed and gave empty arrays. Checking
    // the start of the PDF data rules that out.
    EXPECT_TRUE(first.attachmentData.value(first.attachments[1].id).startsWith("%PDF-1.4"));
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Small messages written inline, one behaviour each.

namespace {

// Joins the lines with CRLF, also after the last one. An empty string gives the blank line that
// ends a header section. The line end in front of a delimiter belongs to the delimiter, so a line
// "one" makes a body of 3 bytes.
QByteArray message(std::initializer_list<const char *> lines)
{
    QByteArray raw;
    for (const char *line : lines)
        raw += QByteArray(line) + "\r\n";
    return raw;
}

// Later parts of a type whose body is already taken are not dropped but become attachments with
// default names. The sizes follow from their text: "two" has 3 bytes and "<p>two</p>" has 10.
TEST(MIMEParse, FirstPlainAndFirstHtmlPartWin)
{
    const ParsedEmail parsed = MIMEParser::parse(message({
        "Content-Type: multipart/alternative; boundary=b", "", "--b", "Content-Type: text/plain", "", "one",
        "--b", "Content-Type: text/html", "", "<p>one</p>", "--b", "Content-Type: text/plain", "", "two", "--b",
        "Content-Type: text/html", "", "<p>two</p>", "--b--"}));
    EXPECT_EQ(utf8(parsed.textBody), "one");
    EXPECT_EQ(utf8(parsed.htmlBody), "<p>one</p>");
    EXPECT_THAT(summary(parsed), ElementsAre(Attachment{"attachment.txt", "text/plain", 3, false, std::nullopt},
                                             Attachment{"attachment.html", "text/html", 10, false, std::nullopt}));
}

// If an empty part counted as the first plain part, the message would seem to have no text
// although a later part holds some.
TEST(MIMEParse, EmptyPlainPartLeavesTheBodyToALaterOne)
{
    const ParsedEmail parsed = MIMEParser::parse(message({
        "Content-Type: multipart/mixed; boundary=b", "", "--b", "Content-Type: text/plain", "", "", "--b",
        "Content-Type: text/plain", "", "later", "--b--"}));
    EXPECT_EQ(utf8(parsed.textBody), "later");
}

TEST(MIMEParse, ImageWithContentIdIsInlineOnlyWhenTheHtmlShowsIt)
{
    // Builds the same message with different HTML, so any change in how the image is listed comes
    // from the HTML alone.
    const auto related = [](const char *html) {
        return MIMEParser::parse(message({
            "Content-Type: multipart/related; boundary=b", "", "--b", "Content-Type: text/html", "", html, "--b",
            "Content-Type: image/png", "Content-Transfer-Encoding: base64", "Content-ID: <logo1>", "", "iVBORw0K",
            "--b--"}));
    };
    const ParsedEmail shown = related("<img src=\"cid:logo1\">");
    // The payload iVBORw0K is eight Base64 characters and decodes to 6 bytes: 0x89, the letters
    // PNG, a carriage return and a line feed.
    EXPECT_THAT(summary(shown), ElementsAre(Attachment{"image.png", "image/png", 6, true, "logo1"}));
    EXPECT_EQ(shown.inlineImages.value(QStringLiteral("logo1")), QByteArray("\x89PNG\r\n"));
    expectConsistent(shown);

    const ParsedEmail unshown = related("<p>no image</p>");
    // The image is still listed and keeps its content id; only the inline mark and the entry in
    // the inline image map go away. A reader can therefore still reach an image that the HTML does
    // not show.
    EXPECT_THAT(summary(unshown), ElementsAre(Attachment{"image.png", "image/png", 6, false, "logo1"}));
    EXPECT_TRUE(unshown.inlineImages.isEmpty());
    expectConsistent(unshown);
}

TEST(MIMEParse, TextPartsAfterTheBodyAreListedAsAttachments)
{
    // Five parts follow the header. The first becomes the body, the second is listed under a
    // default name, and the third keeps the name from its disposition. The fourth is empty. The
    // last has a Content-Type field with no value, so it is not read as text but listed as
    // application/octet-stream with the 7 bytes of "untyped".
    const ParsedEmail parsed = MIMEParser::parse(message({
        "Content-Type: multipart/mixed; boundary=b", "", "--b", "Content-Type: text/plain", "", "body", "--b",
        "Content-Type: text/plain", "", "second", "--b", "Content-Type: text/plain",
        "Content-Disposition: attachment; filename=log.txt", "", "kept", "--b", "Content-Type: text/plain", "",
        "", "--b", "Content-Type: ", "", "untyped", "--b--"}));
    EXPECT_EQ(utf8(parsed.textBody), "body");
    // An empty text part holds nothing to list.
    EXPECT_THAT(summary(parsed), ElementsAre(Attachment{"attachment.txt", "text/plain", 6, false, std::nullopt},
                                             Attachment{"log.txt", "text/plain", 4, false, std::nullopt},
                                             Attachment{"attachment", "application/octet-stream", 7, false,
                                                        std::nullopt}));
}

// The boundary value is quoted and starts with an equals sign, so the delimiter to search for is
// --=_b without the quotes.
TEST(MIMEParse, EmbeddedMultipartWithoutBlankLineIsSkipped)
{
    // The boundary also appears inside a line: delimiters are found anywhere in the bytes.
    const ParsedEmail parsed = MIMEParser::parse(message({
        "Content-Type: multipart/mixed; boundary=\"=_b\"", "", "x--=_b", "Content-Type: text/plain", "", "found",
        "--=_b--"}));
    EXPECT_EQ(utf8(parsed.textBody), "found");
}

// Wraps a part in multiparts from the inside out, so level 1 ends up outermost and a depth of 0
// would return the part unchanged. Each level has its own boundary and is properly closed.
QByteArray nested(int depth, const QByteArray &inner)
{
    QByteArray raw = inner;
    for (int level = depth; level > 0; --level) {
        // Delimiters match anywhere in the bytes, so --level1 would also be found at the start of
        // --level10 and split the wrong level. With the dash added, --level1- does not occur in
        // --level10-.
        const QByteArray boundary = "level" + QByteArray::number(level) + "-"; // no prefix of another
        raw = "Content-Type: multipart/mixed; boundary=" + boundary + "\r\n\r\n--" + boundary + "\r\n" + raw
            + "\r\n--" + boundary + "--\r\n";
    }
    return raw;
}

TEST(MIMEParse, NestingDeeperThanTheBoundIsIgnored)
{
    const QByteArray leaf = "Content-Type: text/plain\r\n\r\ndeep";
    // The two checks sit on both sides of the limit: a leaf wrapped exactly maxMultipartDepth
    // times is read, and one more level hides it. They use the parser's own constant, so they hold
    // if the limit is changed.
    EXPECT_EQ(utf8(MIMEParser::parse(nested(MIMEParser::maxMultipartDepth, leaf)).textBody), "deep");
    EXPECT_EQ(MIMEParser::parse(nested(MIMEParser::maxMultipartDepth + 1, leaf)).textBody, std::nullopt);

    // Far deeper than any stack could recurse: no crash, nothing read.
    QByteArray deep;
    // The same header and opening delimiter are repeated 200,000 times with one shared boundary
    // and no closing delimiter. No repetition holds text, so the parse has to end with neither a
    // body nor an attachment.
    for (int i = 0; i < 200000; ++i)
        deep += "Content-Type: multipart/mixed; boundary=x\r\n\r\n--x\r\n";
    const ParsedEmail parsed = MIMEParser::parse(deep);
    EXPECT_EQ(parsed.textBody, std::nullopt);
    EXPECT_THAT(parsed.attachments, IsEmpty());
}

// Decoded size at and just past the per-file limit; built here rather than kept as a fixture.
struct SizeCase {
    const char *name;
    // The size before encoding, since the limit applies to the decoded bytes.
    qint64 bytes;
    // Each field in here must end in CRLF, because the test appends the transfer encoding field
    // straight after it.
    const char *headers;
    bool kept;
};

void PrintTo(const SizeCase &c, std::ostream *os)
{
    *os << c.name;
}

class MIMEPartSize : public testing::TestWithParam<SizeCase> {};

TEST_P(MIMEPartSize, KeepsPartsUpToTheLimit)
{
    const SizeCase &c = GetParam();
    // For 26,214,400 bytes the Base64 text has 34,952,536 characters, well above the limit, yet
    // the part must be kept. One byte more gives a text of the same length with one padding sign
    // less, so the length of the encoded text alone cannot tell the two cases apart.
    const QByteArray payload(c.bytes, 'x');
    const QByteArray raw = QByteArray("Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n") + c.headers
        + "Content-Transfer-Encoding: base64\r\n\r\n" + payload.toBase64() + "\r\n--b--\r\n";
    const ParsedEmail parsed = MIMEParser::parse(raw);
    // A part past the limit is left out of the list altogether instead of being listed without
    // data. The assertion also protects the access to the first attachment below.
    ASSERT_EQ(parsed.attachments.size(), c.kept ? 1 : 0);
    EXPECT_EQ(parsed.attachmentData.size(), c.kept ? 1 : 0);
    // A dropped image must not survive through its content id, which would keep the oversized data
    // reachable in the inline image map.
    EXPECT_TRUE(parsed.inlineImages.isEmpty() || c.kept);
    if (c.kept) {
        EXPECT_EQ(parsed.attachmentData.value(parsed.attachments[0].id), payload);
    }
}

// The limit is 26,214,400 bytes, which is 25 times 1024 times 1024. The third row adds a content
// id to an image, to cover parts that could also be stored as inline images.
INSTANTIATE_TEST_SUITE_P(
    Table, MIMEPartSize,
    testing::Values(
        SizeCase{"attachmentAtTheLimit", 26'214'400, "Content-Type: application/zip\r\n", true},
        SizeCase{"attachmentOneBytePast", 26'214'401, "Content-Type: application/zip\r\n", false},
        SizeCase{"inlineImageOneBytePast", 26'214'401, "Content-Type: image/png\r\nContent-ID: <big>\r\n", false}),
    [](const auto &info) { return std::string(info.param.name); });

// A Base64 part is decoded as its delimiter is searched for: whatever stops the decoding early or
// late, and wherever the delimiter falls, the part holds what decoding its body alone gives.
struct Base64PartCase {
    const char *name;
    QByteArray head; // after the delimiter line that opens the part
    // The reference decoding gets exactly these bytes, so the line end that belongs to the
    // following delimiter must go into the tail and not in here.
    QByteArray body;
    QByteArray tail; // from the end of the body on
};

void PrintTo(const Base64PartCase &c, std::ostream *os)
{
    *os << c.name;
}

class MIMEBase64Part : public testing::TestWithParam<Base64PartCase> {};

TEST_P(MIMEBase64Part, HoldsTheDecodingOfItsBodyAlone)
{
    const Base64PartCase &c = GetParam();
    // The preamble keeps the first delimiter away from the start of the body, so it has to be
    // searched for like the later ones.
    const QByteArray raw = "Content-Type: multipart/mixed; boundary=b\r\n\r\npreamble\r\n--b\r\n" + c.head + c.body + c.tail;
    const ParsedEmail parsed = MIMEParser::parse(raw);
    // The expected data comes from decoding the body on its own, without any delimiter search.
    // Where that decoding gives no value, the body's undecoded bytes are expected instead, line
    // ends included.
    const QByteArray expected = MIMECharsets::decodeBase64IgnoringUnknown(c.body).value_or(c.body);
    // A part that decodes to nothing is not listed.
    ASSERT_EQ(parsed.attachments.size(), expected.isEmpty() ? 0 : 1);
    if (!expected.isEmpty()) {
        EXPECT_EQ(parsed.attachmentData.value(parsed.attachments[0].id), expected);
    }
}

// Ends with the blank line, so a body can follow directly. Other fields may be put in front of it,
// as the long body test does with its padding field.
const QByteArray kBase64Head = "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n\r\n";

// Makes Base64 text of the given number of data bytes. 3000 bytes give 4000 characters, which at a
// width of 76 are 52 full lines and a last one of 48.
QByteArray wrapped(qsizetype bytes, qsizetype width, const char *lineEnd)
{
    // The array may start uninitialised because the loop below writes each of its bytes.
    QByteArray data(bytes, Qt::Uninitialized);
    // The product alone would repeat after 256 bytes. The shifted term moves the pattern on by 8
    // in that distance, so byte 0 is 0 and byte 256 is 8, and a stretch that is lost, doubled or
    // moved shows up in the comparison.
    for (qsizetype i = 0; i < bytes; ++i)
        data[i] = static_cast<char>(i * 7 + (i >> 5));
    const QByteArray encoded = data.toBase64();
    QByteArray text;
    // The line end goes between lines but not after the last one, so that the caller's tail
    // decides what stands before the delimiter. A width above the length of the text gives a
    // single line.
    for (qsizetype i = 0; i < encoded.size(); i += width)
        text += encoded.mid(i, width) + (i + width < encoded.size() ? lineEnd : "");
    return text;
}

// Standard Base64 has no dash, so encoded data cannot form the delimiter by itself, and the rows
// put dashes in on purpose. Lines take 78 bytes with their CRLF, so a cut at 400 falls 10
// characters into the sixth line and the delimiter follows there without a line end. Other rows
// end the data at the delimiter, leave the delimiter out, or put padding and foreign characters in
// mid-body.
INSTANTIATE_TEST_SUITE_P(
    Table, MIMEBase64Part,
    testing::Values(
        Base64PartCase{"crlfLines", kBase64Head, wrapped(3000, 76, "\r\n"), "\r\n--b--\r\n"},
        Base64PartCase{"lfLines", "Content-Type: application/zip\nContent-Transfer-Encoding: base64\n\n",
                       wrapped(3000, 76, "\n"), "\n--b--\n"},
        Base64PartCase{"oneLongLine", kBase64Head, wrapped(3000, 100000, "\r\n"), "\r\n--b--\r\n"},
        Base64PartCase{"dashInsideALine", kBase64Head, wrapped(600, 76, "\r\n").insert(100, '-'), "\r\n--b--\r\n"},
        Base64PartCase{"dashLineThatIsNoDelimiter", kBase64Head,
                       wrapped(600, 76, "\r\n").insert(158, "--c\r\n-b-\r\n"), "\r\n--b--\r\n"},
        Base64PartCase{"delimiterInsideALine", kBase64Head, wrapped(600, 76, "\r\n").first(400), "--b--\r\n"},
        Base64PartCase{"delimiterAtTheEndOfTheBytes", kBase64Head, wrapped(600, 76, "\r\n"), "\r\n--b"},
        Base64PartCase{"noClosingDelimiter", kBase64Head, wrapped(600, 76, "\r\n"), ""},
        Base64PartCase{"bareCarriageReturnBeforeTheDelimiter", kBase64Head, wrapped(600, 76, "\r\n"), "\r--b--"},
        Base64PartCase{"paddedChunks", kBase64Head, "QUI=\r\nQUI=\r\nQUJD\r\n", "\r\n--b--\r\n"},
        Base64PartCase{"spaceAndJunkBetweenGroups", kBase64Head, "QUJD QUJD\t*QUJD\r\n QUJD\r\n", "--b--\r\n"},
        Base64PartCase{"danglingCharacterKeepsTheBytes", kBase64Head, "QUJDQ\r\n", "\r\n--b--\r\n"},
        Base64PartCase{"emptyBody", kBase64Head, "\r\n", "\r\n--b--\r\n"},
        Base64PartCase{"foldedEncodingField", "Content-Type: application/zip\r\nContent-Transfer-Encoding:\r\n base64\r\n\r\n",
                       wrapped(3000, 76, "\r\n"), "\r\n--b--\r\n"}),
    [](const auto &info) { return std::string(info.param.name); });

// A delimiter inside what would be the part's header section ends the part there, as it always
// did; a part with no empty line after its fields keeps its body too.
TEST(MIMEBase64Part, DelimiterInTheHeaderSectionEndsThePart)
{
    const QByteArray body = wrapped(300, 76, "\r\n");
    // The part ends inside its last field, so it has no body; what follows that delimiter is a part
    // without header fields, read as plain text.
    const ParsedEmail split = MIMEParser::parse(QByteArray(
        "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: application/zip\r\n"
        "Content-Transfer-Encoding: base64\r\nX-Note: see a--b\r\n\r\n" + body + "\r\n--b--\r\n"));
    EXPECT_THAT(split.attachments, IsEmpty());
    // The text has to be the Base64 characters themselves, which shows that the second part was
    // not decoded.
    EXPECT_EQ(utf8(split.textBody), body.toStdString());

    // Nothing separates the fields from the data here. Base64 has no colon, so the first data line
    // cannot be a field and has to end the header section without being lost.
    const ParsedEmail noEmptyLine = MIMEParser::parse(QByteArray(
        "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: application/zip\r\n"
        "Content-Transfer-Encoding: base64\r\n" + body + "\r\n--b--\r\n"));
    ASSERT_EQ(noEmptyLine.attachments.size(), 1);
    // QByteArray::fromBase64 skips the line ends by default, so the wrapped text can be passed as
    // it is.
    EXPECT_EQ(noEmptyLine.attachmentData.value(noEmptyLine.attachments[0].id), QByteArray::fromBase64(body));
}

// A body longer than the decoder's first stretch of room, with the header section padded so that
// the stretch ends at every place of a line, its line end included.
TEST(MIMEBase64Part, LongBodyWhateverWhereItsStretchesEnd)
{
    // 150,000 bytes give 200,000 characters in 2632 lines, or 205,262 bytes with the line ends
    // between them.
    const QByteArray body = wrapped(150'000, 76, "\r\n");
    const QByteArray data = QByteArray::fromBase64(body);
    // A full line takes 76 characters and 2 bytes of line end, so 78 paddings from 0 to 77 shift
    // the body through each position within a line once.
    for (int pad = 0; pad < 78; ++pad) {
        const QByteArray raw = "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nX-Pad: " + QByteArray(pad, 'p')
            + "\r\n" + kBase64Head + body + "\r\n--b\r\nContent-Type: text/plain\r\n\r\nafter\r\n--b--\r\n";
        const ParsedEmail parsed = MIMEParser::parse(raw);
        // Fatal checks end the loop at the first padding that fails, which keeps the output from
        // repeating this large data many times. The padding is printed to show which shift broke.
        ASSERT_EQ(parsed.attachments.size(), 1) << pad;
        ASSERT_EQ(parsed.attachmentData.value(parsed.attachments[0].id), data) << pad;
        // The plain part behind the data proves that the search for delimiters goes on at the
        // right place after the long body.
        ASSERT_EQ(utf8(parsed.textBody), "after") << pad;
    }
}

TEST(MIMEHeaders, UnfoldTrimAndKeepTheLastOfRepeatedNames)
{
    // A line without a colon is passed over and reading goes on, since x-test is found after it.
    // parseHeaderBlock() differs: such a line ends the block there.
    const auto headers = MIMEParser::parseHeaders(
        u" stray continuation\nSubject: a\n\tb\nno colon here\nX-Test :  one  \nx-test: two\nEmpty:\n");
    // Names are stored in lower case, and a fold is joined with one space in place of the line end
    // and the tab.
    EXPECT_EQ(headers.value(QStringLiteral("subject")), QStringLiteral("a b"));
    EXPECT_EQ(headers.value(QStringLiteral("x-test")), QStringLiteral("two"));
    // A missing key would also give an empty string here. That the field exists is shown only by
    // the count of 3 below, made up of subject, x-test and empty.
    EXPECT_EQ(headers.value(QStringLiteral("empty")), QString());
    EXPECT_FALSE(headers.contains(QStringLiteral("stray continuation")));
    EXPECT_EQ(headers.size(), 3);
    EXPECT_EQ(MIMEParser::headerValue(headers, u"SUBJECT"), QStringLiteral("a b"));
    // An absent field gives no value rather than an empty string, so callers can tell it from a
    // field that is present but empty.
    EXPECT_EQ(MIMEParser::headerValue(headers, u"missing"), std::nullopt);
}

// Fields that are neither Content- fields nor named are passed over; those kept read exactly as
// parseHeaders reads them, and their folded lines stay with them.
TEST(MIMEHeaders, KeepTheContentFieldsAndTheNamedOnesOnly)
{
    // The Received field is folded, so its second line must be dropped with it and not joined to a
    // field that is kept.
    const QStringView text = u"Received: from a\n\tby b\nSubject: a\n\tb\nCONTENT-Type: text/plain;\n charset=x\n"
                             u"X-Mailer: m\nsubject: c\nDate: d\n";
    const std::array<QStringView, 2> names{u"subject", u"date"};
    const auto kept = MIMEParser::parseContentHeaders(text, names);
    // The expected map is the full reading minus the two unwanted fields, which ties both readers
    // to the same rules for folds, case and repeated names.
    auto expected = MIMEParser::parseHeaders(text);
    expected.remove(QStringLiteral("received"));
    expected.remove(QStringLiteral("x-mailer"));
    EXPECT_EQ(kept, expected);
    // The first subject is "a b" and a later one is "c". Written values are checked as well,
    // because the comparison above would not notice a mistake that both readers share.
    EXPECT_EQ(kept.value(QStringLiteral("subject")), QStringLiteral("c"));
    EXPECT_EQ(kept.value(QStringLiteral("content-type")), QStringLiteral("text/plain; charset=x"));
    // Without a list of names only the Content- fields are left.
    EXPECT_EQ(MIMEParser::parseContentHeaders(text).keys(), QStringList{QStringLiteral("content-type")});
}

// A part's fields read straight from its header section are those of its Content- field map: the
// last of repeated names, folded values joined, names in any case (or with blanks before the
// colon), and whether any Content- field was there at all (which a digest's parts depend on).
TEST(MIMEHeaders, PartFieldsReadAsTheContentFieldMap)
{
    // Sections 1, 3 and 4 are used again by index at the end of the test, so new ones should be
    // added at the end. The last has Content-Type without a colon and a line that starts with one,
    // and the section before it has a name with a non-ASCII letter in place of a y.
    const QStringView sections[] = {
        u"",
        u"Subject: no content fields\nX-Other: y\n",
        u"Content-Type: text/plain;\n charset=x\nCONTENT-TRANSFER-ENCODING: base64\n",
        u"content-type: a/b\nContent-Type : c/d\nContent-ID:  <id@x> \nContent-Disposition: attachment;\n\tfilename=f\n",
        u"Content-Description: only a description\n",
        u"Content-T\u00FFpe: not the type\nContent-Type: e/f\n",
        u" stray\nContent-Type\n: x\nContent-Id: <a>\ncontent-id: <b>\n",
    };
    for (const QStringView text : sections) {
        // Each section is read twice, once into a map that is then reduced to the part fields and
        // once directly. The text of the section is printed with a failure.
        const MIMEParser::HeaderMap map = MIMEParser::parseContentHeaders(text);
        const MIMEParser::PartFields read = MIMEParser::parsePartFields(text);
        const MIMEParser::PartFields expected = MIMEParser::partFieldsOf(map);
        EXPECT_EQ(read.contentType, expected.contentType) << text.toString().toStdString();
        EXPECT_EQ(read.transferEncoding, expected.transferEncoding) << text.toString().toStdString();
        EXPECT_EQ(read.disposition, expected.disposition) << text.toString().toStdString();
        EXPECT_EQ(read.contentId, expected.contentId) << text.toString().toStdString();
        // This is true for a section with only a Content-Description, although none of the four
        // fields above is set by it. It therefore cannot be worked out from those four.
        EXPECT_EQ(read.anyContentField, !map.isEmpty()) << text.toString().toStdString();
        EXPECT_EQ(expected.anyContentField, !map.isEmpty()) << text.toString().toStdString();
    }
    const MIMEParser::PartFields repeated = MIMEParser::parsePartFields(sections[3]);
    EXPECT_EQ(repeated.contentType, QStringLiteral("c/d"));
    EXPECT_EQ(repeated.disposition, QStringLiteral("attachment; filename=f"));
    // The angle brackets are still there at this stage, whereas a parsed attachment has the id
    // without them.
    EXPECT_EQ(repeated.contentId, QStringLiteral("<id@x>"));
    EXPECT_TRUE(MIMEParser::parsePartFields(sections[4]).anyContentField);
    EXPECT_FALSE(MIMEParser::parsePartFields(sections[1]).anyContentField);
}

namespace {

struct HeaderBlockCase {
    const char *name;
    // Raw bytes and not a string, because choosing between UTF-8 and Latin-1 is part of what the
    // rows test.
    QByteArray bytes;
    // Keys are written in lower case, as the parser stores them.
    MIMEParser::HeaderMap fields;
};

void PrintTo(const HeaderBlockCase &row, std::ostream *out)
{
    *out << row.name;
}

class MIMEHeaderBlock : public testing::TestWithParam<HeaderBlockCase> {};

} // namespace

// The one reading of header blocks, whether they come from IMAP's header fetch, a whole message or
// POP3: the same fields and the same rule for repeated names on every path.
TEST_P(MIMEHeaderBlock, ReadsTheSectionUpToTheBlankLine)
{
    // Comparing whole maps also catches fields that should not be there, such as lines taken from
    // the body.
    EXPECT_EQ(MIMEParser::parseHeaderBlock(GetParam().bytes), GetParam().fields);
}

// The first row starts with a blank, but its line has a colon and no field before it, so it is
// read as the field "early". A line of ": b" has no name and ends the block, so the To field after
// it is not read. In the byte rows the literals are split before the letter e, which would
// otherwise be taken as another digit of the hex escape.
INSTANTIATE_TEST_SUITE_P(
    Table, MIMEHeaderBlock,
    testing::Values(
        HeaderBlockCase{"headerFetch",
                        " Early: continuation-looking\r\nSubject: Quarterly\r\n\tplanning  \r\n"
                        "From : Ada <ada@example.com>\r\nEmpty:\r\n\r\nBody: not a header\r\n",
                        {{"early", "continuation-looking"},
                         {"subject", "Quarterly planning"},
                         {"from", "Ada <ada@example.com>"},
                         {"empty", ""}}},
        // A line that cannot be a field ends the block as an empty line would; it starts the body.
        HeaderBlockCase{"endsAtALineThatIsNoField",
                        "Subject: Quarterly\r\nContent-Type: text/plain\r\nbar\r\nFrom: body text\r\n",
                        {{"subject", "Quarterly"}, {"content-type", "text/plain"}}},
        HeaderBlockCase{"aColonAloneIsNoField", "Subject: a\n: b\nTo: c\n", {{"subject", "a"}}},
        HeaderBlockCase{"lastOfRepeatedNamesWins",
                        "Subject: first\r\nFrom: Ada <ada@example.com>\r\nSUBJECT :  second \r\n"
                        "from: Bob <bob@example.com>\r\n",
                        {{"subject", "second"}, {"from", "Bob <bob@example.com>"}}},
        HeaderBlockCase{"lineFeedsOnly", "Subject: a\n\tb\nTo: c\n\nFrom: body\n", {{"subject", "a b"}, {"to", "c"}}},
        HeaderBlockCase{"utf8", "Subject: Gr\xc3\xbc\xc3\x9f" "e\r\n\r\n",
                        {{"subject", QStringLiteral("Gr\u00fc\u00dfe")}}},
        HeaderBlockCase{"latin1WhenNotUtf8", "Subject: Gr\xfc\xdf" "e\r\nX: cut \xc3\r\n\r\n",
                        {{"subject", QStringLiteral("Gr\u00fc\u00dfe")}, {"x", QStringLiteral("cut \u00c3")}}},
        HeaderBlockCase{"empty", "", {}}),
    [](const testing::TestParamInfo<HeaderBlockCase> &info) { return std::string(info.param.name); });

TEST(MIMEHeaders, MainTypeIsLowerCaseBeforeTheParameters)
{
    EXPECT_EQ(MIMEParser::mainType(u"Text/HTML; charset=x"), QStringLiteral("text/html"));
    // Blanks are dropped on both sides of the type, including the one in front of the semicolon.
    EXPECT_EQ(MIMEParser::mainType(u" \tmultipart/mixed ;boundary=b"), QStringLiteral("multipart/mixed"));
    EXPECT_EQ(MIMEParser::mainType(u""), QString());
}

struct ParameterCase {
    const char *name;
    const char16_t *parameter;
    const char16_t *value;
    // What parameter() must return for the row; without a value, the plain form must not be found.
    std::optional<const char16_t *> plain;
    // What extendedParameter() must return, which reads the starred names and their numbered
    // sections.
    std::optional<const char16_t *> extended;
};

void PrintTo(const ParameterCase &c, std::ostream *os)
{
    *os << c.name;
}

class MIMEParameter : public testing::TestWithParam<ParameterCase> {};

TEST_P(MIMEParameter, ReadsPlainAndExtendedForms)
{
    const ParameterCase &c = GetParam();
    // Both readers run on each row, so a row also shows that neither takes the other's form. When
    // a value has both, each returns its own, and the caller has to choose.
    EXPECT_EQ(utf8(MIMEParser::parameter(c.parameter, c.value)), utf8(c.plain));
    EXPECT_EQ(utf8(MIMEParser::extendedParameter(c.parameter, c.value)), utf8(c.extended));
}

INSTANTIATE_TEST_SUITE_P(
    Table, MIMEParameter,
    testing::Values(
        ParameterCase{"quoted", u"charset", u"text/plain; charset=\"iso-8859-1\"", u"iso-8859-1", std::nullopt},
        ParameterCase{"bareWithStrayQuotes", u"boundary", u"multipart/mixed; boundary='abc'; x=y", u"abc",
                      std::nullopt},
        ParameterCase{"nameIgnoresCase", u"charset", u"text/plain; CharSet=UTF-8", u"UTF-8", std::nullopt},
        ParameterCase{"nameFoundInsideFilename", u"name", u"application/pdf; filename=\"a.pdf\"", u"a.pdf",
                      std::nullopt},
        ParameterCase{"missing", u"charset", u"text/plain", std::nullopt, std::nullopt},
        ParameterCase{"extendedSingle", u"filename", u"attachment; filename*=UTF-8''%E2%82%AC%20rate.pdf",
                      std::nullopt, u"\u20AC rate.pdf"},
        ParameterCase{"extendedQuotedWithLanguage", u"filename", u"attachment; filename*=\"iso-8859-1'fr'caf%E9.txt\"",
                      std::nullopt, u"caf\u00E9.txt"},
        ParameterCase{"extendedPreferredOverPlain", u"filename",
                      u"attachment; filename=\"fallback.txt\"; filename*=utf-8''%C3%BC.txt", u"fallback.txt",
                      u"\u00FC.txt"},
        ParameterCase{"continuationsMixed", u"name",
                      u"application/x; name*1=\" part two\"; name*0*=utf-8''%C3%A9t%C3%A9; name*2*=%21",
                      std::nullopt, u"\u00E9t\u00E9 part two!"},
        ParameterCase{"continuationsPlainKeepSpaces", u"filename",
                      u"attachment; filename*0=\"a \\\"b\\\" \"; filename*1=c.txt", std::nullopt, u"a \"b\" c.txt"},
        ParameterCase{"gapEndsTheValue", u"filename", u"attachment; filename*0=a; filename*2=c", std::nullopt, u"a"},
        ParameterCase{"noSectionZero", u"filename", u"attachment; filename*1=b", std::nullopt, std::nullopt},
        ParameterCase{"otherNameNotTaken", u"name", u"attachment; filename*=utf-8''x.txt", std::nullopt, std::nullopt},
        ParameterCase{"badEscapeKept", u"filename", u"attachment; filename*=utf-8''100%25%zz", std::nullopt,
                      u"100%%zz"},
        ParameterCase{"noCharsetQuotesReadsUtf8", u"filename", u"attachment; filename*=%C3%A9.txt", std::nullopt,
                      u"\u00E9.txt"},
        ParameterCase{"unknownCharsetFallsBack", u"filename", u"attachment; filename*=x-bogus''%E9.txt",
                      std::nullopt, u"\u00E9.txt"}),
    [](const auto &info) { return std::string(info.param.name); });

namespace {

// The two patterns parameter() applies; over ASCII it reads values without them.
std::optional<QString> patternParameter(QStringView name, QStringView value)
{
    // Characters other than letters and digits are escaped so that they match literally: x-y
    // becomes x\-y.
    QString escaped;
    for (const QChar c : name) {
        if (!c.isLetterOrNumber())
            escaped += u'\\';
        escaped += c;
    }
    // The quoted form is tried first over the whole value and needs at least one character between
    // the quotes. For =name=""name="v" it passes the empty pair and returns v, even though the
    // bare form would match earlier.
    const auto quoted = Regex::compile(QString(escaped + u"=\"([^\"]+)\""), Regex::Option::CaseInsensitive);
    if (const auto match = quoted.firstMatch(value))
        return match->captured(1);
    // The bare form ends at a semicolon or white space and needs one character right after the
    // equals sign. In "charset=;charset= b; charset=c" only the last one matches, giving c.
    const auto bare = Regex::compile(QString(escaped + u"=([^;\\s]+)"), Regex::Option::CaseInsensitive);
    if (const auto match = bare.firstMatch(value)) {
        // Stray quotes are taken off both ends. A value that opens a quote and never closes it, as
        // in charset="open; gives open.
        QString found = match->captured(1);
        while (!found.isEmpty() && (found.front() == u'"' || found.front() == u'\''))
            found.remove(0, 1);
        while (!found.isEmpty() && (found.back() == u'"' || found.back() == u'\''))
            found.chop(1);
        // The result may be an empty string, which differs from no match. For charset="";
        // charset=utf-8 the bare form matches the two quotes, both are removed, and the second
        // charset is not looked at.
        return found;
    }
    return std::nullopt;
}

} // namespace

TEST(MIMEParameterPatterns, ReadWhatParameterReads)
{
    // No expected results are written down: both readers must agree on each pair, including on
    // finding nothing. The values hold odd quotes, blanks around the equals sign, names inside
    // longer names, and letters outside ASCII, one of them a long s that case folding turns into
    // an s.
    const std::initializer_list<std::pair<const char16_t *, const char16_t *>> cases{
        {u"charset", u"text/plain; charset=utf-8"},
        {u"charset", u"text/plain; CHARSET=\"ISO-8859-1\"; format=flowed"},
        {u"charset", u"x; charset=\"\"; charset=utf-8"},
        {u"charset", u"x; charset=\"open; charset=b"},
        {u"charset", u"x; xcharset=a"},
        {u"charset", u"x; charset=;charset= b; charset=c"},
        {u"charset", u"x; charset = utf-8"},
        {u"charset", u"x; charset=\tutf-8\r\n\tformat=flowed"},
        {u"charset", u"x; charset='a b'"},
        {u"charset", u"x; char\u017Fet=utf-8"},
        {u"charset", u"x; charset=\u00E9t\u00E9"},
        {u"name", u"image/png; NAME=\"a b.png\"; filename=c.png"},
        {u"filename", u"attachment; FileName=r\u00E9sum\u00E9.txt"},
        {u"boundary", u"multipart/mixed; boundary=\"==_x_==\""},
        {u"boundary", u"multipart/mixed;boundary=----=_Part_1"},
        {u"x-y", u"a; X-Y=1; x-y=\"2\""},
        {u"name", u"=name=\"\"name=\"v\""},
        {u"name", u""},
    };
    for (const auto &[name, value] : cases) {
        // Adds the value to any failure message in this pass, since the compared results alone
        // would not show which case failed.
        SCOPED_TRACE(utf8(value));
        EXPECT_EQ(utf8(MIMEParser::parameter(name, value)), utf8(patternParameter(name, value)));
    }
}

TEST(MIMEMultipart, SplitsAtDelimitersAndSkipsPreambleEpilogueAndEmptyParts)
{
    // Holds seven delimiters before the closing one. They are followed by a blank and text, a
    // CRLF, a tab or a bare line feed, and one has only a carriage return in front of it. Two of
    // the stretches between them are empty and give no part, which leaves five.
    const QByteArray body = "preamble --b not a line start\r\n--b\r\n\r\n--b\r\n  one\r\n\r\n--b\ttwo\r--b \t\r\n\r\n"
                            "no headers\r\n--b\n\n\n--b\n\nlf\n\n--b--\r\nepilogue";
    // The parts are views into the bytes of the body and own nothing, so the body has to outlive
    // them.
    const QList<QByteArrayView> parts = MIMEParser::splitMultipart(body, u"b");
    ASSERT_EQ(parts.size(), 5);
    EXPECT_EQ(parts[0], QByteArrayView("not a line start"));
    // The text between the delimiters is two blanks, "one" and two line ends. The blanks go and
    // only the last line end is taken as part of the delimiter, so one line end stays in the
    // content.
    EXPECT_EQ(parts[1], QByteArrayView("one\r\n"));
    EXPECT_EQ(parts[2], QByteArrayView("two"));
    // A part without header fields keeps the empty line that starts it.
    EXPECT_EQ(parts[3], QByteArrayView("\r\nno headers"));
    EXPECT_EQ(parts[4], QByteArrayView("\nlf\n"));
    // Input shorter than the delimiter must give an empty list without reading past its end.
    EXPECT_THAT(MIMEParser::splitMultipart("--", u"boundary"), IsEmpty());
}

TEST(MIMEMultipart, EnvelopeLosesLeadingSpaceAndOneFinalLineEnd)
{
    EXPECT_EQ(MIMEParser::trimMIMEPartEnvelope("\r\n\t x\r\n"), QByteArrayView("x"));
    EXPECT_EQ(MIMEParser::trimMIMEPartEnvelope("x\r\n\r\n"), QByteArrayView("x\r\n"));
    EXPECT_EQ(MIMEParser::trimMIMEPartEnvelope("x\r"), QByteArrayView("x"));
    // A line feed followed by a carriage return is not one line end, so only the final carriage
    // return is removed.
    EXPECT_EQ(MIMEParser::trimMIMEPartEnvelope("x\n\r"), QByteArrayView("x\n"));
    // Blanks at the end are content and stay, unlike those at the start.
    EXPECT_EQ(MIMEParser::trimMIMEPartEnvelope("x  "), QByteArrayView("x  "));
    EXPECT_TRUE(MIMEParser::trimMIMEPartEnvelope(" \r\n").isEmpty());
}

TEST(MIMEBody, TransferDecodingFallsBackToTheRawBytes)
{
    using MIMEParser::decodeBody;
    // The line end falls between two groups of four characters and is skipped while decoding.
    EXPECT_EQ(decodeBody("SGVs\r\nbG8=\r\n", u"base64"), QByteArray("Hello"));
    EXPECT_EQ(decodeBody("SGVsbG8=", u" BASE64 "), QByteArray("Hello"));
    EXPECT_EQ(decodeBody("SGVs\xE9" "bG8=", u"base64"), QByteArray("Hello")); // foreign bytes skipped
    // A data character after the padding makes the text invalid, and the input comes back
    // unchanged rather than cut to the part that could be decoded.
    EXPECT_EQ(decodeBody("QUJD=X", u"base64"), QByteArray("QUJD=X"));
    // An equals sign at the end of a line is a soft break and vanishes with its line end, so the
    // exclamation mark follows the two bytes of the accented letter directly.
    EXPECT_EQ(decodeBody("caf=C3=A9=\r\n!", u"Quoted-Printable"), QByteArray("caf\xC3\xA9!"));
    // An encoding that changes nothing must leave text alone that only looks like
    // Quoted-Printable.
    EXPECT_EQ(decodeBody("a=3Db", u"8bit"), QByteArray("a=3Db"));
    EXPECT_EQ(decodeBody("a=3Db", std::nullopt), QByteArray("a=3Db"));
}

TEST(MIMEBody, DefaultFileNamesFollowTheType)
{
    // Text types without a name of their own fall back to attachment.txt, while other types such
    // as image/svg+xml get a name without an extension.
    for (const auto &[type, name] : std::initializer_list<std::pair<const char16_t *, const char *>>{
             {u"image/jpg", "image.jpg"},
             {u"application/pdf", "document.pdf"},
             {u"image/svg+xml", "attachment"},
             {u"message/rfc822", "attachment"},
             {u"text/plain", "attachment.txt"},
             {u"text/html", "attachment.html"},
             {u"text/calendar", "calendar.ics"},
             {u"text/rfc822-headers", "headers.txt"},
             {u"text/x-vcard", "contact.vcf"},
             {u"text/x-anything", "attachment.txt"}}) {
        EXPECT_EQ(utf8(MIMEParser::defaultFilename(type)), name);
    }
}

} // namespace

} // namespace mime_parser_test
