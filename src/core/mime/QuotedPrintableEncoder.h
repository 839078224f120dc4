#pragma once

#include <QByteArray>
#include <QByteArrayView>

// Quoted-printable encoding (RFC 2045 6.7) for outgoing text parts whose lines are too long to
// travel as 8bit: the incoming side only ever decodes, so the encoder lives apart.
namespace tavix::QuotedPrintableEncoder {

// Encodes text bytes whose lines end in LF. Each LF becomes a hard CR LF line break, every other
// line is broken with soft breaks so no encoded line exceeds 76 characters, and white space at a
// line's end is escaped so transports that trim it cannot change the text.
QByteArray encodeText(QByteArrayView text);

} // namespace tavix::QuotedPrintableEncoder
