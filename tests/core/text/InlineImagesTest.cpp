/*
 * Checks that cid: references in a message's HTML turn into base64 data URLs, and the helpers
 * around that rewrite. A test builds attachments and supplies their bytes either in a hash keyed
 * by content id or through a callback that reads AttachmentStore, then compares the HTML it gets
 * back. The table checks which type goes into the URL: a declared raster type first, then one
 * sniffed from the bytes, then image/png. Tests that use the store work under a fresh message id,
 * so their files do not mix.
 */
#include "core/text/InlineImages.h"

#include "core/store/AttachmentStore.h"

#include <gmock/gmock.h>

#include <QUuid>

namespace inline_images_test {

using namespace tavix;
using namespace tavix::InlineImages;

namespace {

const QByteArray kPNG = QByteArray::fromHex("89504E470D0A1A0A0000000D49484452");
const QByteArray kJPEG = QByteArray::fromHex("FFD8FFE000104A464946");

std::string str(const QString &text)
{
    return text.toStdString();
}

MailAttachment inlineAttachment(const QString &id, const QString &contentId, const QString &mimeType = "image/png")
{
    return MailAttachment{.id = id, .filename = id + ".png", .mimeType = mimeType, .size = 16, .isInline = true,
                          .contentId = contentId};
}

QString dataURL(const QString &mime, const QByteArray &bytes)
{
    return "data:" + mime + ";base64," + QString::fromLatin1(bytes.toBase64());
}

// The random UUID makes each id new, so a file saved by an earlier test or run cannot turn up
// under it.
QString freshMessageId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + ":inbox:7";
}

// What the store hands over: the bytes saved for the attachment under the message.
SavedAttachmentBytes savedUnder(const QString &messageId)
{
    return [messageId](const MailAttachment &attachment) {
        // A file that is not in the store becomes an empty array, which the rewrite takes as no
        // image and so leaves the reference alone.
        return AttachmentStore::load(messageId, attachment.id).value_or(QByteArray());
    };
}

} // namespace

TEST(InlineImages, HTMLWithoutCidIsReturnedUnchanged)
{
    const QString html = "<p>see image.png</p>";
    EXPECT_EQ(htmlWithInlineImages(html, {{"logo", kPNG}}, {inlineAttachment("a1", "logo")}), html);
}

TEST(InlineImages, ReferencesResolveIgnoringCaseAndDomain)
{
    const QList<MailAttachment> attachments{inlineAttachment("a1", "Logo@Example.COM"),
                                            inlineAttachment("a2", "banner")};
    const QHash<QString, QByteArray> images{{"Logo@Example.COM", kPNG}, {"banner", kJPEG}};
    const QString html = R"(<img src="CID:logo@example.com"><img src='cid:LOGO'><img src="cid:banner@mail.example">)";
    const QString png = dataURL("image/png", kPNG);
    const QString jpeg = dataURL("image/png", kJPEG); // the declared type wins when it is a raster type
    EXPECT_EQ(htmlWithInlineImages(html, images, attachments),
              "<img src=\"" + png + "\"><img src='" + png + "'><img src=\"" + jpeg + "\">");
}

// Both ids share the local part pic. The first two references have exact matches and take those;
// cid:pic@other has none, so it falls back to its local part and gets the image of the plain pic,
// not that of pic@b.
TEST(InlineImages, TheLocalPartNeverReplacesAFullContentId)
{
    const QList<MailAttachment> attachments{inlineAttachment("a1", "pic"), inlineAttachment("a2", "pic@b")};
    const QHash<QString, QByteArray> images{{"pic", kPNG}, {"pic@b", kJPEG}};
    EXPECT_EQ(htmlWithInlineImages("cid:pic cid:pic@b cid:pic@other", images, attachments),
              dataURL("image/png", kPNG) + " " + dataURL("image/png", kJPEG) + " " + dataURL("image/png", kPNG));
}

TEST(InlineImages, BytesComeFromTheStoredFileAndAMissingFileKeepsTheReference)
{
    const QString messageId = freshMessageId();
    const MailAttachment stored = inlineAttachment("stored", "one", "application/octet-stream");
    // Has to be saved before the rewrite, whose hash is empty here, so the bytes can only come
    // from this file. The attachment is declared as application/octet-stream, so the image/png in
    // the result comes from sniffing.
    AttachmentStore::save(messageId, stored, kPNG);
    const QList<MailAttachment> attachments{stored, inlineAttachment("missing", "two")};
    EXPECT_EQ(htmlWithInlineImages(R"(<img src="cid:one"><img src="cid:two">)", {}, attachments, savedUnder(messageId)),
              R"(<img src=")" + dataURL("image/png", kPNG) + R"("><img src="cid:two">)");
}

TEST(InlineImages, EmptyBytesAndEmptyContentIdsAreSkipped)
{
    const QList<MailAttachment> attachments{inlineAttachment("a1", ""), inlineAttachment("a2", "empty")};
    EXPECT_EQ(htmlWithInlineImages("cid:empty", {{"empty", QByteArray()}}, attachments, savedUnder(freshMessageId())), "cid:empty");
}

// The parser lists an inline image as an attachment when no reference shows it, so the test of a
// reference must find exactly the parts the rewrite draws.
TEST(InlineImages, ReferencesFindTheContentIdsTheRewriteDraws)
{
    struct Row {
        const char *html;
        const char *contentId;
        bool shown;
    };
    // pic@other shows pic@b because the local parts agree, while pic must not match picture, of
    // which it is only a prefix. An empty id is not shown, but an id of just @ is.
    for (const Row &row : std::initializer_list<Row>{{R"(<img src="CID:Logo@Example.COM">)", "logo@example.com", true},
                                                     {"<img src='cid:LOGO'>", "logo@example.com", true},
                                                     {"cid:banner@mail.example", "banner", true},
                                                     {"cid:pic@other", "pic@b", true},
                                                     {"cid:pic", "picture", false},
                                                     {"<p>logo@example.com</p>", "logo@example.com", false},
                                                     {"cid: x", "", false},
                                                     {"cid:@", "@", true}}) {
        SCOPED_TRACE(std::string(row.html) + " / " + row.contentId);
        const QString html = QString::fromUtf8(row.html);
        const QString contentId = QString::fromUtf8(row.contentId);
        const bool drawn = htmlWithInlineImages(html, {{contentId, kPNG}}, {inlineAttachment("a", contentId)}) != html;
        EXPECT_EQ(drawn, row.shown);
        EXPECT_EQ(isReferenced(contentIdReferences(html), contentId), row.shown);
    }
}

struct MimeCase {
    const char *name;
    const char *declared;
    QByteArray bytes;
    const char *expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// MimeCase.
void PrintTo(const MimeCase &c, std::ostream *os)
{
    *os << c.name;
}

class RenderableImageMIME : public testing::TestWithParam<MimeCase> {};

// A declared raster type wins even over bytes of another kind, so image/jpeg with PNG bytes stays
// image/jpeg. The type ends up inside an HTML attribute, so a value with quotes or parameters is
// rejected as a whole and the bytes decide: image/png;x="y" with GIF89a gives image/gif.
TEST_P(RenderableImageMIME, ChoosesASafeRasterType)
{
    EXPECT_EQ(str(renderableImageMIME(QString::fromUtf8(GetParam().declared), GetParam().bytes)),
              GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RenderableImageMIME,
    testing::Values(
        MimeCase{"declaredRasterKept", "image/jpeg", kPNG, "image/jpeg"},
        MimeCase{"declaredRasterLowercased", " IMAGE/GIF ", kPNG, "image/gif"},
        MimeCase{"octetStreamSniffedAsPNG", "application/octet-stream", kPNG, "image/png"},
        MimeCase{"octetStreamSniffedAsJPEG", "application/octet-stream", kJPEG, "image/jpeg"},
        MimeCase{"unknownBytesArePNG", "application/octet-stream", QByteArray("hello world"), "image/png"},
        MimeCase{"svgDeclaredIsNotTrusted", "image/svg+xml", QByteArray("<svg onload=alert(1)>"), "image/png"},
        MimeCase{"attributeBreakoutIsNotTrusted", "image/png\" onerror=\"alert(1)", kJPEG, "image/jpeg"},
        MimeCase{"parametersAreNotAPlainSubtype", "image/png;x=\"y\"", QByteArray("GIF89a"), "image/gif"},
        MimeCase{"unknownImageSubtypeSniffed", "image/x-whatever", QByteArray("BM\0\0\0\0", 6), "image/bmp"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(InlineImages, SniffsTheMagicNumbersOfTheFirstTwelveBytes)
{
    EXPECT_EQ(sniffImageMIME("GIF"), std::nullopt); // fewer than four bytes
    EXPECT_EQ(sniffImageMIME("GIF89a"), "image/gif");
    EXPECT_EQ(sniffImageMIME(kJPEG), "image/jpeg");
    EXPECT_EQ(sniffImageMIME(kPNG), "image/png");
    EXPECT_EQ(sniffImageMIME("BM\x01\x02"), "image/bmp");
    // The length is passed because the size field holds zero bytes. WEBP stands at bytes 8 to 11,
    // after RIFF and the four size bytes.
    EXPECT_EQ(sniffImageMIME(QByteArray("RIFF\x10\0\0\0WEBPVP8 ", 16)), "image/webp");
    EXPECT_EQ(sniffImageMIME(QByteArray("RIFF\x10\0\0\0WEB", 11)), std::nullopt); // WebP needs all twelve bytes
    EXPECT_EQ(sniffImageMIME("<svg xmlns='http://www.w3.org/2000/svg'/>"), std::nullopt);
    EXPECT_EQ(sniffImageMIME("%PDF-1.7"), std::nullopt);
}

// Sentence punctuation is cut from the end first, then closing brackets, then nothing more:
// "page)." loses both characters, while "page.)" loses the bracket and keeps its dot.
TEST(InlineImages, TrimTrailingURLPunctuationStopsAfterTheBrackets)
{
    EXPECT_EQ(trimTrailingURLPunctuation(u"http://a/page)."), (TrimmedURL{"http://a/page", ")."}));
    EXPECT_EQ(trimTrailingURLPunctuation(u"http://a/page.)"), (TrimmedURL{"http://a/page.", ")"}));
    EXPECT_EQ(trimTrailingURLPunctuation(u"http://a/x]]!?"), (TrimmedURL{"http://a/x", "]]!?"}));
    EXPECT_EQ(trimTrailingURLPunctuation(u"http://a/{x}"), (TrimmedURL{"http://a/{x}", ""}));
    const QString manyClosers = "http://a/" + QString(200000, u')');
    EXPECT_EQ(trimTrailingURLPunctuation(manyClosers).url, "http://a/");
}

TEST(InlineImages, RepeatedReferencesCannotMultiplyMemoryWithoutBound)
{
    QByteArray image = kPNG;
    image.resize(4 * 1024 * 1024, 'x');
    const QString url = dataURL("image/png", image);
    const QString html = QString("<img src=cid:big>").repeated(10);
    // 4 MiB become 5592408 base64 characters, 5592430 with the prefix. Five copies take 27962150;
    // a sixth would reach 33554580, just over the budget of 33554432.
    const QString result = htmlWithInlineImages(html, {{"big", image}}, {inlineAttachment("a", "big")});
    // The budget of 32 Mi characters holds five copies of this image; the other references stay.
    EXPECT_EQ(result.count(u"data:image/png;base64,"), 5);
    EXPECT_EQ(result.count(u"cid:big"), 5);
    // Five URLs, five untouched references and ten tags without their reference make up the whole
    // length, so no markup was lost.
    EXPECT_EQ(result.size(), 5 * url.size() + 5 * QStringView(u"cid:big").size() + 10 * QStringView(u"<img src=>").size());
    EXPECT_TRUE(result.endsWith(u"<img src=cid:big>"));

    // One image larger than the budget is still shown once.
    QByteArray huge = kPNG;
    // 30 MiB become 41943040 base64 characters, more than the whole budget.
    huge.resize(30 * 1024 * 1024, 'x');
    const QString once = htmlWithInlineImages("cid:huge cid:huge", {{"huge", huge}}, {inlineAttachment("h", "huge")});
    EXPECT_TRUE(once.startsWith(u"data:image/png;base64,"));
    EXPECT_TRUE(once.endsWith(u" cid:huge"));
}

} // namespace inline_images_test
