#include "core/richtext/FlatRTFD.h"
#include "core/richtext/NoteRichText.h"
#include "core/richtext/RTFReader.h"
#include "core/richtext/RTFWriter.h"

#include <gmock/gmock.h>

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextImageFormat>
#include <QUrl>

#include <functional>
#include <ostream>

namespace note_rich_text_test {

using namespace tavix;

namespace {

// What a reader of the note sees of one run of text: its characters and every attribute the
// notes editor can set.
struct Span {
    int block = 0;
    QString text;
    QString family;
    double size = 0;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strike = false;
    QString color;

    friend bool operator==(const Span &, const Span &) = default;
};

void PrintTo(const Span &s, std::ostream *os)
{
    *os << "[" << s.block << " \"" << s.text.toStdString() << "\" " << s.family.toStdString() << " "
        << s.size << (s.bold ? " b" : "") << (s.italic ? " i" : "") << (s.underline ? " u" : "")
        << (s.strike ? " s" : "") << " " << s.color.toStdString() << "]";
}

QList<Span> spans(const QTextDocument &document)
{
    QList<Span> out;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat f = fragment.charFormat();
            Span span;
            span.block = block.blockNumber();
            if (f.isImageFormat()) {
                // An image without a size of its own shows at its pixel size, which is what is written.
                const QTextImageFormat image = f.toImageFormat();
                const QVariant resource = document.resource(QTextDocument::ImageResource, QUrl(image.name()));
                const QImage pixels = resource.typeId() == QMetaType::QByteArray
                    ? QImage::fromData(resource.toByteArray())
                    : resource.value<QImage>();
                span.text = QStringLiteral("<image %1x%2 shown %3x%4>")
                                .arg(pixels.width())
                                .arg(pixels.height())
                                .arg(image.width() > 0 ? image.width() : pixels.width())
                                .arg(image.height() > 0 ? image.height() : pixels.height());
                out.append(span);
                continue;
            }
            span.text = fragment.text();
            const QStringList families = f.fontFamilies().toStringList();
            span.family = families.isEmpty() ? QString() : families.first();
            span.size = f.hasProperty(QTextFormat::FontPointSize) ? f.fontPointSize() : 0;
            span.bold = f.fontWeight() >= QFont::Bold;
            span.italic = f.fontItalic();
            span.underline = f.fontUnderline();
            span.strike = f.fontStrikeOut();
            if (f.hasProperty(QTextFormat::ForegroundBrush))
                span.color = f.foreground().color().name();
            if (!out.isEmpty() && out.last().block == span.block && !out.last().text.startsWith(u"<image")) {
                Span merged = out.last();
                merged.text = span.text;
                if (merged == span) {
                    out.last().text += span.text;
                    continue;
                }
            }
            out.append(span);
        }
    }
    return out;
}

QTextCharFormat plain()
{
    return {};
}

QTextCharFormat with(const std::function<void(QTextCharFormat &)> &set)
{
    QTextCharFormat f;
    set(f);
    return f;
}

QByteArray encodedImage(QSize size, const char *format, QColor color)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    image.setPixelColor(0, 0, Qt::black);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

void insertImage(QTextCursor &cursor, const QString &name, const QByteArray &bytes, double width = 0,
    double height = 0)
{
    cursor.document()->addResource(QTextDocument::ImageResource, QUrl(name), bytes);
    QTextImageFormat image;
    image.setName(name);
    if (width > 0) {
        image.setWidth(width);
        image.setHeight(height);
    }
    cursor.insertImage(image);
}

struct RoundTripCase {
    const char *name;
    std::function<void(QTextCursor &)> build;
};

void PrintTo(const RoundTripCase &c, std::ostream *os)
{
    *os << c.name;
}

const RoundTripCase roundTripCases[] = {
    {"Empty", [](QTextCursor &) {}},
    {"Bold", [](QTextCursor &c) {
         c.insertText(QStringLiteral("plain "), plain());
         c.insertText(QStringLiteral("bold"), with([](auto &f) { f.setFontWeight(QFont::Bold); }));
         c.insertText(QStringLiteral(" plain"), plain());
     }},
    {"ItalicUnderlineStrike", [](QTextCursor &c) {
         c.insertText(QStringLiteral("italic"), with([](auto &f) { f.setFontItalic(true); }));
         c.insertText(QStringLiteral("under"), with([](auto &f) { f.setFontUnderline(true); }));
         c.insertText(QStringLiteral("struck"), with([](auto &f) { f.setFontStrikeOut(true); }));
         c.insertText(QStringLiteral("all"), with([](auto &f) {
             f.setFontWeight(QFont::Bold);
             f.setFontItalic(true);
             f.setFontUnderline(true);
             f.setFontStrikeOut(true);
         }));
     }},
    {"SizesAndFonts", [](QTextCursor &c) {
         c.insertText(QStringLiteral("title"), with([](auto &f) { f.setFontPointSize(28); }));
         c.insertText(QStringLiteral("half"), with([](auto &f) { f.setFontPointSize(15.5); }));
         c.insertText(QStringLiteral("serif"), with([](auto &f) {
             f.setFontFamilies({QStringLiteral("Georgia")});
             f.setFontPointSize(15);
         }));
         // Back to a run without a font or size: both must come back absent.
         c.insertText(QStringLiteral("default"), plain());
         c.insertText(QStringLiteral("mono"), with([](auto &f) {
             f.setFontFamilies({QStringLiteral("Courier New")});
         }));
     }},
    {"Colours", [](QTextCursor &c) {
         c.insertText(QStringLiteral("red"), with([](auto &f) { f.setForeground(QColor(255, 0, 0)); }));
         c.insertText(QStringLiteral("auto"), plain());
         c.insertText(QStringLiteral("teal"), with([](auto &f) { f.setForeground(QColor(0, 128, 128)); }));
         c.insertText(QStringLiteral("red again"), with([](auto &f) {
             f.setForeground(QColor(255, 0, 0));
             f.setFontWeight(QFont::Bold);
         }));
     }},
    {"UnicodeAndSpecials", [](QTextCursor &c) {
         c.insertText(QStringLiteral("Grüße, naïve café — “quoted” ✓ 日本語 😀👍🏽 "), plain());
         c.insertText(QStringLiteral("{braces} \\back\\slash\\ tab\tend"), plain());
         c.insertText(QStringLiteral("line\u2028break\u00A0nbsp"),
             with([](auto &f) { f.setFontItalic(true); }));
     }},
    {"Paragraphs", [](QTextCursor &c) {
         c.insertText(QStringLiteral("first"), plain());
         c.insertBlock();
         c.insertBlock();
         c.insertText(QStringLiteral("third, after an empty one"),
             with([](auto &f) { f.setFontWeight(QFont::Bold); }));
         c.insertBlock();
         c.insertText(QStringLiteral("• bullet"), plain());
         c.insertBlock();
     }},
    {"Images", [](QTextCursor &c) {
         c.insertText(QStringLiteral("before "), plain());
         insertImage(c, QStringLiteral("Photo 1.png"), encodedImage({40, 30}, "PNG", Qt::red), 20, 15);
         c.insertText(QStringLiteral(" between "), plain());
         insertImage(c, QStringLiteral("shot.jpg"), encodedImage({16, 8}, "JPEG", Qt::blue));
         c.insertBlock();
         insertImage(c, QStringLiteral("Photo 1.png"), encodedImage({40, 30}, "PNG", Qt::red));
         c.insertText(QStringLiteral("after"), plain());
     }},
};

class NoteRichTextRoundTrip : public testing::TestWithParam<RoundTripCase> {};

} // namespace

TEST_P(NoteRichTextRoundTrip, KeepsTextAndEveryAttributeThroughTheNotePackage)
{
    QTextDocument original;
    QTextCursor cursor(&original);
    GetParam().build(cursor);

    const QByteArray content = NoteRichText::write(original);
    QTextDocument read;
    EXPECT_EQ(NoteRichText::read(content, read), std::nullopt);
    EXPECT_EQ(read.toPlainText(), original.toPlainText());
    EXPECT_THAT(spans(read), testing::ElementsAreArray(spans(original)));

    // A second round changes nothing: what we read is what we write.
    EXPECT_EQ(NoteRichText::write(read), content);
}

TEST_P(NoteRichTextRoundTrip, KeepsTextAndEveryAttributeThroughALoneRTFFile)
{
    QTextDocument original;
    QTextCursor cursor(&original);
    GetParam().build(cursor);

    const RTFWriter::Output output = RTFWriter::write(original, RTFWriter::Images::inlinePictures);
    EXPECT_TRUE(output.attachments.isEmpty());
    for (const char c : output.rtf)
        ASSERT_LT(static_cast<unsigned char>(c), 0x80) << "RTF is seven-bit text";
    QTextDocument read;
    EXPECT_EQ(RTFReader::read(output.rtf, {}, read), std::nullopt);
    EXPECT_EQ(read.toPlainText(), original.toPlainText());
    EXPECT_THAT(spans(read), testing::ElementsAreArray(spans(original)));
}

INSTANTIATE_TEST_SUITE_P(Attributes, NoteRichTextRoundTrip, testing::ValuesIn(roundTripCases),
    [](const auto &info) { return std::string(info.param.name); });

TEST(NoteRichText, StoresEachImageOnceBesideTheTextUnderItsOwnName)
{
    QTextDocument document;
    QTextCursor cursor(&document);
    const QByteArray jpeg = encodedImage({16, 8}, "JPEG", Qt::blue);
    insertImage(cursor, QStringLiteral("shot.jpg"), jpeg);
    insertImage(cursor, QStringLiteral("../escape.png"), encodedImage({4, 4}, "PNG", Qt::green));
    insertImage(cursor, QStringLiteral("TXT.rtf"), encodedImage({4, 4}, "PNG", Qt::green));

    const auto parts = FlatRTFD::read(NoteRichText::write(document));
    ASSERT_TRUE(parts);
    QStringList names;
    for (const auto &part : *parts)
        names.append(part.name);
    // A name that would climb out of the package or take the text's place gets a plain one.
    EXPECT_THAT(names, testing::ElementsAre(u"TXT.rtf", u"shot.jpg", u"escape.png", u"Attachment-1.png"));
    EXPECT_EQ(parts->at(1).data, jpeg) << "an image is kept in its own encoding, not re-encoded";
}

TEST(NoteRichText, KeepsAShownImageInTheBytesItWasReadFrom)
{
    QTextDocument original;
    QTextCursor cursor(&original);
    const QByteArray jpeg = encodedImage({16, 8}, "JPEG", Qt::blue);
    insertImage(cursor, QStringLiteral("shot.jpg"), jpeg);
    QTextDocument read;
    ASSERT_EQ(NoteRichText::read(NoteRichText::write(original), read), std::nullopt);
    // Showing an image leaves its decoded pixels as the resource.
    const QUrl name(QStringLiteral("shot.jpg"));
    read.addResource(QTextDocument::ImageResource, name, QImage::fromData(jpeg));

    const auto parts = FlatRTFD::read(NoteRichText::write(read));
    ASSERT_TRUE(parts);
    ASSERT_EQ(parts->size(), 2);
    EXPECT_EQ(parts->at(1).data, jpeg);

    // A note read after it starts from its own images only.
    ASSERT_EQ(NoteRichText::read(NoteRichText::write(QTextDocument()), read), std::nullopt);
    EXPECT_TRUE(read.property(RTFReader::encodedImagesProperty).toHash().isEmpty());
}

} // namespace note_rich_text_test
