// The reader of a note's content file, over any bytes: it must never fault, and what it reads
// must survive our own writing unchanged: written, read again and written once more, the text is
// the same and the second writing is byte for byte the first.

#include "core/richtext/NoteRichText.h"

#include <QTextDocument>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QTextDocument document;
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    if (tavix::NoteRichText::read(bytes, document))
        return 0;
    const QByteArray once = tavix::NoteRichText::write(document);
    QTextDocument again;
    if (tavix::NoteRichText::read(once, again))
        std::abort();
    if (again.toRawText() != document.toRawText())
        std::abort();
    if (tavix::NoteRichText::write(again) != once)
        std::abort();
    return 0;
}
