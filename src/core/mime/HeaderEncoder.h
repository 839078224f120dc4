#pragma once

#include <QString>
#include <QStringView>
#include <QtGlobal>

// Header fields of outgoing messages as plain 7-bit text: we never negotiate SMTPUTF8, so text
// outside printable ASCII goes as RFC 2047 encoded words (UTF-8, B or Q, whichever is shorter)
// and parameter values as RFC 2231 extended values. Each function returns one whole field, "Name: "
// to the final CR LF. A field without encoded words stays on one line up to 998 octets (RFC 5322
// 2.1.1) and is folded between words past that; one with encoded words is folded at 76 columns,
// the line length RFC 2047 2 allows around them. Pure; nothing here throws.
namespace tavix::HeaderEncoder {

// The longest encoded word RFC 2047 2 allows.
inline constexpr qsizetype maxEncodedWord = 75;
// The longest line holding an encoded word (RFC 2047 2).
inline constexpr qsizetype encodedLineWidth = 76;
// The longest header line, without its CR LF (RFC 5322 2.1.1).
inline constexpr qsizetype maxLineOctets = 998;

// Unstructured text such as Subject. Words that are not printable ASCII, that look like an encoded
// word, or that no line could hold are encoded; runs of them become one stretch of encoded words,
// so the spaces between them survive the decoding.
QString unstructuredField(QStringView name, QStringView text);

// An address field as written or typed (From, To, Cc, Bcc): display names and comments that are not
// printable ASCII become encoded words in phrase form, a quoted name as a whole. Addresses, whether
// bare or in angle brackets, are written as they stand, never encoded, and the rest of the text
// keeps its spelling and separators.
QString addressField(QStringView name, QStringView text);

// A field whose value is printable ASCII already (dates, message ids): only folded, at white space
// outside angle brackets and quotes.
QString structuredField(QStringView name, QStringView value);

// "Name: value; attribute=..." for one parameter of a MIME field: quoted as `attribute="text"` when
// the text is printable ASCII without quotes or backslashes and the line stays within 998 octets;
// otherwise as an RFC 2231 UTF-8 value (`attribute*=utf-8''...`), split into numbered sections
// (`attribute*0*=`, `attribute*1*=`...) on lines of their own when it would pass 78 columns.
QString parameterField(QStringView name, QStringView value, QStringView attribute, QStringView text);

} // namespace tavix::HeaderEncoder
