#pragma once

// Reads the rich text of a note (the part of RTF it uses) into a QTextDocument: the font and
// colour tables, sizes, bold, italic, underline, strike-through, foreground colour, Unicode
// escapes with their fallbacks, paragraph and line breaks, tabs, and images, either as pictures
// inside the text (PNG or JPEG) or as attachments of a package named by the text. Everything else
// is skipped: unknown control words, destinations and picture kinds never stop a read.
// Reading is one pass over the input; depth, word lengths, numbers, tables and image sizes are
// capped, so a hostile input costs time and memory in proportion to its size. Main thread or any
// thread that owns the document.

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QString>

#include <optional>

class QTextDocument;

namespace tavix {

enum class RichTextError {
    notRichText,     // neither a package nor text that opens with "{\rtf"
    damagedPackage,  // a package whose header, counts or lengths do not hold together
    missingTextPart, // a whole package without its text part
    nestedTooDeeply, // more open groups than any real document needs
    tooLarge,        // more paragraphs, runs and images than any note holds
};

namespace RTFReader {

inline constexpr int maximumDepth = 256;
inline constexpr qsizetype maximumImageBytes = 32 * 1024 * 1024;
inline constexpr int maximumImageSide = 16'384;
// Each paragraph, run of one format and image costs the document far more than its bytes cost
// the file, so their number is what bounds a read's memory; a long note has a few thousand.
inline constexpr int maximumPieces = 250'000;

// The images' bytes as the note stored them, by image name, kept on the document under this
// property (a QVariantHash of QByteArray): showing an image puts its decoded pixels in place of
// the resource's bytes, and the writer takes these back rather than encoding the pixels anew.
inline constexpr char encodedImagesProperty[] = "tavixEncodedImages";

// Replaces the document's content with the text read from `rtf`. `attachments` are the files of
// the package by name, for the images the text names; an image that is missing, of an unknown
// kind or larger than the caps is left out. On an error the document is left empty.
std::optional<RichTextError> read(QByteArrayView rtf, const QHash<QString, QByteArray> &attachments,
    QTextDocument &document);

} // namespace RTFReader
} // namespace tavix
