#pragma once

// The markup written into a saved PDF must look the same in every reader, not only in ours: poppler
// saves highlights, underlines, strike-outs, ink and text boxes without an appearance stream, and a
// reader that does not make one itself shows nothing. This gives each such annotation its own.
// poppler also embeds the whole font file of a text box's family and writes the pictures of
// stamps uncompressed, which turns a page of a few kilobytes into megabytes: a text box the
// standard Helvetica can show is drawn with it instead, and what poppler wrote is compressed.

#include <QByteArray>

namespace tavix::PDFAppearance {

// The document with an appearance stream for every markup annotation that has none, its text
// boxes in the standard font where they can be and the streams of its annotations compressed;
// the bytes unchanged when there is nothing to do or when they cannot be read as a PDF.
QByteArray withAppearances(const QByteArray &pdf);

} // namespace tavix::PDFAppearance
