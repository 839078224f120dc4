#pragma once

// The markup written into a saved PDF must look the same in every reader, not only in ours: poppler
// saves highlights, underlines, strike-outs, ink and text boxes without an appearance stream, and a
// reader that does not make one itself shows nothing. This gives each such annotation its own.

#include <QByteArray>

namespace tavix::PDFAppearance {

// The document with an appearance stream for every markup annotation that has none; the bytes
// unchanged when every annotation has one or when they cannot be read as a PDF.
QByteArray withAppearances(const QByteArray &pdf);

} // namespace tavix::PDFAppearance
