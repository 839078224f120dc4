#pragma once

// The content file of a note: the note's rich text as a flat package (the text part and one
// part per image), read into and written from the editor's QTextDocument. A lone RTF file is
// read as well, since it is the same text without images beside it.

#include "core/richtext/RTFReader.h"

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

class QTextDocument;

namespace tavix::NoteRichText {

// Replaces the document's content with the note's; on an error the document is left empty and
// the bytes are not a note the editor can show.
std::optional<RichTextError> read(QByteArrayView content, QTextDocument &document);

// The whole document as a flat package; an empty document gives a package with an empty text.
QByteArray write(const QTextDocument &document);

} // namespace tavix::NoteRichText
