#include "core/richtext/FlatRTFD.h"
#include "core/richtext/NoteRichText.h"
#include "core/richtext/RTFReader.h"

#include <gmock/gmock.h>

#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QRandomGenerator>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextImageFormat>
#include <QtEndian>

#include <ostream>

namespace rtf_reader_test {

using namespace tavix;

namespace {

QString readText(const QByteArray &rtf, const QHash<QString, QByteArray> &attachments = {})
{
    QTextDocument document;
    const auto error = RTFReader::read(rtf, attachments, document);
    EXPECT_EQ(error, std::nullopt) << rtf.left(200).toStdString();
    // The raw text keeps no-break spaces and line separators as they are.
    return document.toRawText().replace(QChar(0x2029), u'\n');
}

struct TextCase {
    const char *name;
    const char *rtf;
    const char16_t *text;
};

void PrintTo(const TextCase &c, std::ostream *os)
{
    *os << c.name;
}

// Files as other writers make them: headers and tables full of words we do not use.
const TextCase textCases[] = {
    {"WriterHeaderAndTables",
        "{\\rtf1\\ansi\\ansicpg1252\\deff0\\nouicompat{\\fonttbl{\\f0\\fswiss\\fcharset0 Helvetica;}"
        "{\\f1\\fnil\\fcharset0 Menlo{\\*\\falt Courier};}}\n{\\colortbl;\\red255\\green255\\blue255;}"
        "{\\*\\expandedcolortbl;;}\\paperw11900\\paperh16840\\margl1440\\margr1440\\vieww11520"
        "\\viewh8400\\viewkind0\n\\pard\\tx566\\tx1133\\pardirnatural\\partightenfactor0\n\n"
        "\\f0\\fs24 \\cf0 Hello\\par\nWorld}",
        u"Hello\nWorld"},
    {"CodePageEscapes", "{\\rtf1\\ansi caf\\'e9 \\'93q\\'94 \\'80 \\'a0x}", u"café “q” € \u00A0x"},
    {"UnicodeFallbacksSkipped",
        "{\\rtf1\\uc1 a\\u8364?b\\uc2 c\\u8364\\'80\\'80d\\uc0 e\\u8364 f{\\uc3\\u233 xyz}g}",
        u"a€bc€de€fég"},
    {"FallbackEndsAtGroupBoundary", "{\\rtf1\\uc5 {\\u233}tail}", u"étail"},
    {"EmojiAsSurrogateEscapes", "{\\rtf1 \\u-10179?\\u-8704?!}", u"😀!"},
    {"WholeCodePointEscape", "{\\rtf1 \\u128512?!}", u"😀!"},
    {"ControlSymbols", "{\\rtf1 \\{a\\}\\\\b\\~c\\_d\\-e\\tab f\\line g\\emdash\\bullet}",
        u"{a}\\b\u00A0c\u2011de\tf\u2028g—•"},
    {"SkippedDestinations",
        "{\\rtf1{\\info{\\title T}{\\author A}}{\\stylesheet{\\s0 Normal;}}{\\*\\generator W;}"
        "{\\*\\unknowndest lost {nested} text}{\\header head}shown}",
        u"shown"},
    {"UnknownWordsKeepTheirText", "{\\rtf1 \\madeupword12 kept\\another-3 text}", u"kepttext"},
    {"FieldShowsItsResult",
        "{\\rtf1{\\field{\\*\\fldinst{HYPERLINK \"https://example.org\"}}{\\fldrslt{link}}} after}",
        u"link after"},
    {"BinaryDataSkipped", "{\\rtf1 a{\\*\\blob\\bin5 }{}\\x}b}", u"ab"},
    {"TextAfterTheDocumentIgnored", "{\\rtf1 inside}outside", u"inside"},
    {"LineEndingsAreNotText", "{\\rtf1 one\r\ntwo\\\npara}", u"onetwo\npara"},
    {"ListTextShown", "{\\rtf1{\\listtext\t\\uc0\\u8226 \t}item}", u"\t•\titem"},
};

class RTFReaderText : public testing::TestWithParam<TextCase> {};

} // namespace

TEST_P(RTFReaderText, GivesTheText)
{
    EXPECT_EQ(readText(GetParam().rtf), QString::fromUtf16(GetParam().text));
}

INSTANTIATE_TEST_SUITE_P(Inputs, RTFReaderText, testing::ValuesIn(textCases),
    [](const auto &info) { return std::string(info.param.name); });

TEST(RTFReader, ReadsAttributesFromTablesAndGroups)
{
    QTextDocument document;
    const QByteArray rtf = "{\\rtf1{\\fonttbl\\f0\\fswiss Helvetica;\\f1\\froman Times New Roman;}"
                           "{\\colortbl;\\red255\\green0\\blue0;\\red0\\green0\\blue255;}"
                           "\\f0\\fs30 a{\\b\\i\\f1 b}\\ul c\\ulnone\\strike d\\strike0\\cf2 e\\plain f"
                           "\\uldb g\\ul0 h\\ulc1 i}";
    ASSERT_EQ(RTFReader::read(rtf, {}, document), std::nullopt);
    ASSERT_EQ(document.toPlainText(), QStringLiteral("abcdefghi"));

    const auto formatAt = [&](int position) {
        QTextCursor cursor(&document);
        cursor.setPosition(position + 1);
        return cursor.charFormat();
    };
    EXPECT_EQ(formatAt(0).fontFamilies().toStringList(), QStringList{u"Helvetica"_qs});
    EXPECT_EQ(formatAt(0).fontPointSize(), 15);
    EXPECT_FALSE(formatAt(0).fontWeight() >= QFont::Bold);
    EXPECT_EQ(formatAt(1).fontFamilies().toStringList(), QStringList{u"Times New Roman"_qs});
    EXPECT_TRUE(formatAt(1).fontWeight() >= QFont::Bold);
    EXPECT_TRUE(formatAt(1).fontItalic());
    EXPECT_FALSE(formatAt(2).fontWeight() >= QFont::Bold) << "the group's bold ends with it";
    EXPECT_TRUE(formatAt(2).fontUnderline());
    EXPECT_TRUE(formatAt(3).fontStrikeOut());
    EXPECT_FALSE(formatAt(3).fontUnderline());
    EXPECT_EQ(formatAt(4).foreground().color(), QColor(0, 0, 255));
    EXPECT_FALSE(formatAt(5).hasProperty(QTextFormat::ForegroundBrush)) << "\\plain drops the colour";
    EXPECT_FALSE(formatAt(5).hasProperty(QTextFormat::FontPointSize));
    EXPECT_TRUE(formatAt(6).fontUnderline()) << "any underline style underlines";
    EXPECT_FALSE(formatAt(7).fontUnderline());
    EXPECT_FALSE(formatAt(8).fontUnderline()) << "the underline colour is no underline";
}

namespace {

quint32 crc32(QByteArrayView bytes)
{
    quint32 crc = 0xFFFFFFFF;
    for (const char byte : bytes) {
        crc ^= static_cast<unsigned char>(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
    }
    return ~crc;
}

QByteArray png(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

int imageCount(const QTextDocument &document)
{
    int count = 0;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().isImageFormat())
                count += it.fragment().length();
    return count;
}

} // namespace

TEST(RTFReader, TakesAttachmentsByNameAndDropsTheirStandInCharacter)
{
    QTextDocument document;
    const QByteArray rtf = "{\\rtf1 a{{\\NeXTGraphic Pasted Graphic.png \\width400 \\height200 \\noorient\n}"
                           "\\'ac}b{{\\NeXTGraphic gone.png \\width20 \\height20}\\'ac}c}";
    ASSERT_EQ(RTFReader::read(rtf, {{u"Pasted Graphic.png"_qs, png({20, 10})}}, document), std::nullopt);
    EXPECT_EQ(imageCount(document), 1) << "a missing attachment is left out";
    EXPECT_EQ(document.toPlainText(), QStringLiteral("a\uFFFCbc"));
    QTextCursor cursor(&document);
    cursor.setPosition(2);
    const QTextImageFormat image = cursor.charFormat().toImageFormat();
    EXPECT_EQ(image.name(), QStringLiteral("Pasted Graphic.png"));
    EXPECT_EQ(image.width(), 20); // twentieths of a point
    EXPECT_EQ(image.height(), 10);
}

TEST(RTFReader, LeavesOutPicturesItCannotShow)
{
    // A PNG header that claims a picture far beyond any screen, and picture kinds we do not draw.
    QByteArray huge = png({1, 1});
    qToBigEndian<quint32>(100'000, huge.data() + 16);
    qToBigEndian<quint32>(100'000, huge.data() + 20);
    qToBigEndian<quint32>(crc32(QByteArrayView(huge).sliced(12, 17)), huge.data() + 29);
    QTextDocument document;
    const QByteArray rtf = "{\\rtf1 a{\\pict\\pngblip " + huge.toHex() + "}b{\\pict\\wmetafile8 0102}c"
        "{\\pict\\pngblip zz-not-hex}d{\\*\\shppict{\\pict\\pngblip " + png({2, 2}).toHex()
        + "}}{\\nonshppict{\\pict\\pngblip " + png({3, 3}).toHex() + "}}e}";
    ASSERT_EQ(RTFReader::read(rtf, {}, document), std::nullopt);
    EXPECT_EQ(imageCount(document), 1) << "only the shape picture, not its stand-in";
    EXPECT_EQ(document.toPlainText(), QStringLiteral("abcd\uFFFCe"));
}

namespace {

struct ErrorCase {
    const char *name;
    QByteArray bytes;
    RichTextError error;
};

void PrintTo(const ErrorCase &c, std::ostream *os)
{
    *os << c.name;
}

QByteArray package(const QList<FlatRTFD::Part> &parts)
{
    return FlatRTFD::write(parts);
}

QList<ErrorCase> errorCases()
{
    QByteArray lyingCount = package({{u"TXT.rtf"_qs, "{\\rtf1 x}"}});
    qToLittleEndian<quint32>(0xFFFFFFFF, lyingCount.data() + 8);
    QByteArray lyingLength = package({{u"TXT.rtf"_qs, "{\\rtf1 x}"}});
    lyingLength.chop(1);
    return {
        {"Empty", QByteArray(), RichTextError::notRichText},
        {"PlainText", "just words", RichTextError::notRichText},
        {"HTML", "<html><body>hi</body></html>", RichTextError::notRichText},
        {"MagicOnly", "rtfd", RichTextError::damagedPackage},
        {"CountBeyondTheFile", lyingCount, RichTextError::damagedPackage},
        {"PartCutShort", lyingLength, RichTextError::damagedPackage},
        {"NoTextPart", package({{u"image.png"_qs, png({1, 1})}}), RichTextError::missingTextPart},
        {"TextPartNotRTF", package({{u"TXT.rtf"_qs, "plain"}}), RichTextError::notRichText},
        {"DeepNesting", "{\\rtf1 " + QByteArray(100'000, '{') + "x", RichTextError::nestedTooDeeply},
        {"TooManyParagraphs", "{\\rtf1 " + QByteArray("\\par ").repeated(300'000) + "}", RichTextError::tooLarge},
        {"TooManyRuns", "{\\rtf1 " + QByteArray("{\\b x}y").repeated(130'000) + "}", RichTextError::tooLarge},
    };
}

class NoteRichTextErrors : public testing::TestWithParam<ErrorCase> {};

} // namespace

TEST_P(NoteRichTextErrors, GiveTheErrorAndAnEmptyDocument)
{
    QTextDocument document;
    QTextCursor(&document).insertText(QStringLiteral("previous note"));
    EXPECT_EQ(NoteRichText::read(GetParam().bytes, document), GetParam().error);
    EXPECT_TRUE(document.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Inputs, NoteRichTextErrors, testing::ValuesIn(errorCases()),
    [](const auto &info) { return std::string(info.param.name); });

namespace {

struct HostileCase {
    const char *name;
    QByteArray rtf;
    QString text; // what survives
};

void PrintTo(const HostileCase &c, std::ostream *os)
{
    *os << c.name;
}

QList<HostileCase> hostileCases()
{
    QByteArray junk(200'000, '\0');
    QRandomGenerator generator(7);
    generator.fillRange(reinterpret_cast<quint32 *>(junk.data()), junk.size() / 4);
    junk.replace('{', 'x').replace('}', 'y'); // keeps the depth within the cap
    return {
        {"HugeNumbers", "{\\rtf1\\fs99999999999999999999999 a\\cf-99999999999999 b\\f123456789012 c"
                        "\\uc99999999999 \\u99999999999999 d\\u-99999999999 e}",
            QStringLiteral("abc\uFFFD\uFFFD")},
        {"LongControlWord", "{\\rtf1 a\\" + QByteArray(100'000, 'x') + "123 b}", QStringLiteral("ab")},
        {"LongNumber", "{\\rtf1 a\\fs" + QByteArray(100'000, '9') + " b}", QStringLiteral("ab")},
        {"TruncatedGroups", "{\\rtf1 a{\\b b{\\i c", QStringLiteral("abc")},
        {"TruncatedEscapes", "{\\rtf1 a\\'", QStringLiteral("a")},
        {"TruncatedControl", "{\\rtf1 a\\", QStringLiteral("a")},
        {"TruncatedPicture", "{\\rtf1 a{\\pict\\pngblip 89504e47", QStringLiteral("a")},
        {"BinCountBeyondTheEnd", "{\\rtf1 a\\bin999999999 bcd", QStringLiteral("a")},
        {"ManyFontsAndColours", "{\\rtf1{\\fonttbl" + QByteArray("\\f1 F;").repeated(20'000) + "}{\\colortbl"
                + QByteArray("\\red1;").repeated(20'000) + "}\\f1\\cf19999 a}",
            QStringLiteral("a")},
        {"ClosingBeforeOpening", "{\\rtf1 a}}}}}b", QStringLiteral("a")},
        {"ManyGroupsInARow", "{\\rtf1 " + QByteArray("{\\b x}").repeated(50'000) + "}",
            QString(50'000, u'x')},
        {"BinaryJunk", "{\\rtf1 " + junk, QString()},
    };
}

class RTFReaderHostile : public testing::TestWithParam<HostileCase> {};

} // namespace

TEST_P(RTFReaderHostile, ReadsWithoutFaultKeepingTheText)
{
    QTextDocument document;
    EXPECT_EQ(RTFReader::read(GetParam().rtf, {}, document), std::nullopt);
    if (!GetParam().text.isNull()) {
        EXPECT_EQ(document.toPlainText(), GetParam().text);
    }
}

INSTANTIATE_TEST_SUITE_P(Inputs, RTFReaderHostile, testing::ValuesIn(hostileCases()),
    [](const auto &info) { return std::string(info.param.name); });

TEST(FlatRTFD, EveryCutShortPackageIsRefused)
{
    const QByteArray whole = FlatRTFD::write({{u"TXT.rtf"_qs, "{\\rtf1 x}"}, {u"a.png"_qs, png({1, 1})}});
    ASSERT_TRUE(FlatRTFD::read(whole));
    for (qsizetype length = 0; length < whole.size(); ++length)
        EXPECT_EQ(FlatRTFD::read(QByteArrayView(whole).first(length)), std::nullopt) << length;
}

TEST(FlatRTFD, DropsPartsWhoseNamesLeaveThePackage)
{
    const auto parts = FlatRTFD::read(FlatRTFD::write({{u"TXT.rtf"_qs, "t"}, {u"../x.png"_qs, "1"},
        {u"."_qs, "2"}, {u""_qs, "3"}, {u"Grüße.png"_qs, "4"}}));
    ASSERT_TRUE(parts);
    EXPECT_THAT(*parts, testing::ElementsAre(FlatRTFD::Part{u"TXT.rtf"_qs, "t"},
                            FlatRTFD::Part{u"Grüße.png"_qs, "4"}));
}

} // namespace rtf_reader_test
