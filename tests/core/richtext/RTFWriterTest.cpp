#include "core/richtext/RTFWriter.h"

#include <gmock/gmock.h>

#include <QBuffer>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextImageFormat>
#include <QUrl>

namespace rtf_writer_test {

using namespace tavix;

namespace {

QString words(const QString &text)
{
    QStringList out;
    static const QRegularExpression word(QStringLiteral("[A-Za-z0-9]+"));
    for (auto it = word.globalMatch(text); it.hasNext();)
        out.append(it.next().captured());
    return out.join(u' ');
}

struct OtherReading {
    QString text;          // its banner lines and rule left out, and its marks for pictures
    QList<QByteArray> pictures; // the pictures it saved, in order
};

OtherReading readByAnotherProgram(const QByteArray &rtf)
{
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("unrtf"));
    if (tool.isEmpty()) {
        ADD_FAILURE() << "unrtf is missing: scripts/install-deps installs it";
        return {};
    }
    // It saves the pictures it finds in its working folder.
    QTemporaryDir folder;
    QFile file(folder.filePath(QStringLiteral("note.rtf")));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(rtf);
    file.close();
    QProcess process;
    process.setWorkingDirectory(folder.path());
    process.start(tool, {QStringLiteral("--text"), file.fileName()});
    EXPECT_TRUE(process.waitForFinished(30'000));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    QStringList lines = QString::fromLatin1(process.readAllStandardOutput()).split(u'\n');
    lines.removeIf([](const QString &line) { return line.startsWith(u"###") || line.startsWith(u"-----"); });
    OtherReading reading;
    static const QRegularExpression pictureMark(QStringLiteral("pict(\\d+)\\.(png|jpg)"));
    reading.text = lines.join(u'\n');
    for (auto it = pictureMark.globalMatch(reading.text); it.hasNext();) {
        QFile picture(folder.filePath(it.next().captured()));
        reading.pictures.append(picture.open(QIODevice::ReadOnly) ? picture.readAll() : QByteArray());
    }
    reading.text.replace(pictureMark, QStringLiteral(" "));
    return reading;
}

} // namespace

TEST(RTFWriter, AnotherReaderFindsTheSameWords)
{
    QTextDocument document;
    QTextCursor cursor(&document);
    QTextCharFormat bold;
    bold.setFontWeight(QFont::Bold);
    bold.setFontFamilies({QStringLiteral("Georgia")});
    QTextCharFormat styled;
    styled.setFontItalic(true);
    styled.setFontUnderline(true);
    styled.setFontStrikeOut(true);
    styled.setFontPointSize(22);
    styled.setForeground(QColor(200, 20, 20));
    cursor.insertText(QStringLiteral("Shopping list for Saturday"), bold);
    cursor.insertBlock();
    cursor.insertText(QStringLiteral("apples\tpears "), {});
    cursor.insertText(QStringLiteral("not the green ones"), styled);
    cursor.insertText(QStringLiteral(" {braces} and back\\slashes"), {});
    cursor.insertBlock();
    cursor.insertBlock();
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::green);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    document.addResource(QTextDocument::ImageResource, QUrl(QStringLiteral("leaf.png")), png);
    QTextImageFormat picture;
    picture.setName(QStringLiteral("leaf.png"));
    cursor.insertImage(picture);
    cursor.insertText(QStringLiteral("after the picture\u2028on a new line 42"), {});

    const RTFWriter::Output output = RTFWriter::write(document, RTFWriter::Images::inlinePictures);
    const OtherReading reading = readByAnotherProgram(output.rtf);
    EXPECT_EQ(words(reading.text), words(document.toPlainText()));
    EXPECT_THAT(reading.pictures, testing::ElementsAre(png));
}

} // namespace rtf_writer_test
