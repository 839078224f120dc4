#pragma once

// Documents that are read rather than looked at (plain text and tables of values, Word and RTF
// documents) are shown in a window of their own with their text enlarged for comfortable
// reading. These are the rules for which files qualify and how their text is enlarged.

#include <QFont>
#include <QString>

#include <memory>

class QTextDocument;

namespace tavix::ReadableDocument {

// The name's extension, in any case, is doc, docx, rtf, txt, csv or tsv.
bool canRead(const QString &filename);

// The size body text is shown at, and the least any text is shown at.
inline constexpr double bodyPointSize = 17;
// The size of text that names none.
inline constexpr double unsizedPointSize = 12;

// A copy with the body text (the size that covers the most characters) at 17 points, every other
// size scaled in proportion but never below 17, every run in the system font (bold and italic
// kept), and paragraphs at least 4 points apart between lines and 8 after each paragraph.
std::unique_ptr<QTextDocument> enlarged(const QTextDocument &document);

// The system font at `size` points with the bold and italic of `font`.
QFont scaledFont(const QFont &font, double size);

} // namespace tavix::ReadableDocument
