#pragma once

// A large note as people keep them: about 1 MB, 20 photos of about 45 KB each beside some 100 KB
// of formatted text (headings in colour, bold runs, accents and emoji), in the notes' own rich
// text. The same seed gives the same note.

#include "core/richtext/NoteRichText.h"

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QRandomGenerator>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextImageFormat>
#include <QUrl>

namespace tavix::bench {

inline QByteArray noteWithImages(quint32 seed = 3)
{
    QTextDocument document;
    QTextCursor cursor(&document);
    QRandomGenerator random(seed);
    QTextCharFormat bold;
    bold.setFontWeight(QFont::Bold);
    QTextCharFormat large;
    large.setFontPointSize(22);
    large.setForeground(QColor(200, 30, 30));
    for (int i = 0; i < 20; ++i) {
        // Noise compresses as badly as a photo does.
        QImage image(120, 120, QImage::Format_RGB32);
        for (int y = 0; y < image.height(); ++y)
            random.fillRange(reinterpret_cast<quint32 *>(image.scanLine(y)), image.width());
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        const QString name = QStringLiteral("Photo %1.png").arg(i);
        document.addResource(QTextDocument::ImageResource, QUrl(name), png);
        cursor.insertText(QStringLiteral("Heading %1 \u2713\n").arg(i), large);
        for (int p = 0; p < 10; ++p) {
            cursor.insertText(QStringLiteral("Plain words of a note, "), {});
            cursor.insertText(QStringLiteral("some bold, "), bold);
            cursor.insertText(QStringLiteral("and Gr\u00fc\u00dfe \U0001F600 to end the line.").repeated(12), {});
            cursor.insertBlock();
        }
        QTextImageFormat format;
        format.setName(name);
        cursor.insertImage(format);
        cursor.insertBlock();
    }
    return NoteRichText::write(document);
}

} // namespace tavix::bench
