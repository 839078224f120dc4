#include "core/mime/QuotedPrintableEncoder.h"

namespace tavix::QuotedPrintableEncoder {

namespace {

constexpr qsizetype maxLine = 76;
constexpr char hexDigits[] = "0123456789ABCDEF";

bool isLiteral(unsigned char byte)
{
    return (byte >= 33 && byte <= 126 && byte != '=') || byte == ' ' || byte == '\t';
}

void appendEncodedLine(QByteArray &out, QByteArrayView line)
{
    qsizetype column = 0;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const auto byte = static_cast<unsigned char>(line[i]);
        const bool last = i + 1 == line.size();
        // A space or tab that ends the line would be invisible to transports that trim it.
        bool literal = isLiteral(byte) && !(last && (byte == ' ' || byte == '\t'));
        // Keep room for the "=" of a soft break unless this is the line's last character.
        if (column + (literal ? 1 : 3) > (last ? maxLine : maxLine - 1)) {
            out.append("=\r\n");
            column = 0;
        }
        // A dot opening a line could be eaten by a transport that forgets dot-stuffing.
        if (column == 0 && byte == '.')
            literal = false;
        if (literal) {
            out.append(char(byte));
            column += 1;
        } else {
            out.append('=');
            out.append(hexDigits[byte >> 4]);
            out.append(hexDigits[byte & 0xf]);
            column += 3;
        }
    }
}

} // namespace

QByteArray encodeText(QByteArrayView text)
{
    QByteArray out;
    out.reserve(text.size() + text.size() / 8 + 16);
    qsizetype start = 0;
    for (;;) {
        const qsizetype end = text.indexOf('\n', start);
        appendEncodedLine(out, text.sliced(start, (end < 0 ? text.size() : end) - start));
        if (end < 0)
            break;
        out.append("\r\n");
        start = end + 1;
    }
    return out;
}

} // namespace tavix::QuotedPrintableEncoder
