#include "core/richtext/NoteRichText.h"

#include "core/richtext/FlatRTFD.h"
#include "core/richtext/RTFWriter.h"

#include <QTextDocument>

namespace tavix::NoteRichText {

std::optional<RichTextError> read(QByteArrayView content, QTextDocument &document)
{
    if (!FlatRTFD::looksFlat(content))
        return RTFReader::read(content, {}, document);
    const auto parts = FlatRTFD::read(content);
    if (!parts) {
        document.clear();
        return RichTextError::damagedPackage;
    }
    const QByteArray *text = nullptr;
    QHash<QString, QByteArray> attachments;
    for (const FlatRTFD::Part &part : *parts) {
        if (part.name == FlatRTFD::textPartName)
            text = &part.data;
        else
            attachments.insert(part.name, part.data);
    }
    if (!text) {
        document.clear();
        return RichTextError::missingTextPart;
    }
    return RTFReader::read(*text, attachments, document);
}

QByteArray write(const QTextDocument &document)
{
    RTFWriter::Output output = RTFWriter::write(document, RTFWriter::Images::attachments);
    QList<FlatRTFD::Part> parts;
    parts.reserve(output.attachments.size() + 1);
    parts.append(FlatRTFD::Part{FlatRTFD::textPartName, std::move(output.rtf)});
    parts.append(std::move(output.attachments));
    return FlatRTFD::write(parts);
}

} // namespace tavix::NoteRichText
