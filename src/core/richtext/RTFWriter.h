#pragma once

// Writes a QTextDocument as the part of RTF that the reader takes back: font and colour tables,
// sizes, bold, italic, underline, strike-through, foreground colour, every character outside
// printable ASCII as a Unicode escape with a "?" fallback, paragraphs, line breaks, tabs and
// images. Attributes a run does not carry are not written, so they read back as absent.

#include "core/richtext/FlatRTFD.h"

#include <QByteArray>
#include <QList>

class QTextDocument;

namespace tavix::RTFWriter {

enum class Images {
    inlinePictures, // PNG or JPEG pictures inside the text, for a lone RTF file
    attachments,    // files beside the text in a package, named by the text
};

struct Output {
    QByteArray rtf{};
    QList<FlatRTFD::Part> attachments{}; // only with Images::attachments
};

Output write(const QTextDocument &document, Images images);

} // namespace tavix::RTFWriter
