#pragma once

// Incoming messages: the raw bytes of one RFC 822 message, MIME parts nested to any depth, turned
// into the first plain and HTML bodies, the attachments with their bytes and the inline images by
// Content-ID. Tolerant: malformed input gives fewer parts or a raw body, never an error. Pure
// functions, safe on any thread.

#include "core/model/MailModels.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringView>

#include <array>
#include <optional>
#include <span>

namespace tavix {

// The parse of one raw message. Attachment ids are fresh upper-case UUIDs on every parse.
struct ParsedEmail {
    std::optional<QString> textBody; // the first text/plain part, else the text of the HTML body
    std::optional<QString> htmlBody; // the first text/html part
    QList<MailAttachment> attachments;       // kept attachments and inline images, in message order
    QHash<QString, QByteArray> attachmentData; // decoded bytes by attachment id
    QHash<QString, QByteArray> inlineImages;   // decoded image bytes by Content-ID without brackets
};

namespace MIMEParser {

// Header names in lower case to unfolded, trimmed values. Of repeated names the last field wins,
// whichever way the message arrived: it is the one a DKIM signature covers (signers and verifiers
// take fields from the bottom up), so a field added above a signed block cannot take over what the
// message list and reading pane show.
using HeaderMap = QHash<QString, QString>;

// One message or part split where its header section ends: at its first blank line, or at a line
// that cannot be a header field, which then starts the body. `body` points into the bytes that
// were split.
struct RawSplit {
    HeaderMap headers;
    QByteArrayView body;
};

// Multiparts nested deeper than this are ignored, so no message can exhaust the stack.
inline constexpr int maxMultipartDepth = 32;

// An image is inline only when the HTML body shows it by Content-ID and the sender did not mark
// it as an attachment; every other image is listed as an attachment.
ParsedEmail parse(QByteArrayView raw);
// The header fields a message record reads: sender, recipients, subject, date, message ids and
// unsubscribe data, as IMAP's header fetch asks for them.
inline constexpr std::array<QStringView, 10> recordFieldNames{
    u"from",       u"to",          u"cc",         u"subject",          u"date",
    u"message-id", u"in-reply-to", u"references", u"list-unsubscribe", u"list-unsubscribe-post"};

// The same parse, handing back the message's own header fields named in `fieldNames` (in lower
// case; its Content- fields come too) as splitRawMessage reads them, from the one reading of the
// header block that the parse makes anyway; nothing when the header section has no end.
ParsedEmail parse(QByteArrayView raw, std::span<const QStringView> fieldNames, std::optional<HeaderMap> &headers);

// Split at the first empty line (CR LF or LF), or before the first line that is neither a field
// ("name:") nor a continuation (starting with a space or tab); none when there is neither.
std::optional<RawSplit> splitRawMessage(QByteArrayView data);
HeaderMap parseHeaders(QStringView text);
// The header section of a message, or a header block on its own as IMAP's header fetch returns it:
// up to where splitRawMessage ends the header section, or all of it when it finds no end. UTF-8
// when the bytes are valid UTF-8, else ISO 8859-1.
HeaderMap parseHeaderBlock(QByteArrayView bytes);
// parseHeaders keeping only the Content- fields, all that parsePart reads, and the fields named (in
// lower case); the others are passed over without their values being read.
HeaderMap parseContentHeaders(QStringView text);
HeaderMap parseContentHeaders(QStringView text, std::span<const QStringView> names);
// The Content- fields parsePart reads, with whether the header section had any Content- field.
struct PartFields {
    std::optional<QString> contentType;
    std::optional<QString> transferEncoding;
    std::optional<QString> disposition;
    std::optional<QString> contentId;
    bool anyContentField = false;
};
// A part's header section read for those fields alone, as parseContentHeaders reads them, with no
// map built; and the same fields taken from a map.
PartFields parsePartFields(QStringView text);
PartFields partFieldsOf(const HeaderMap &headers);

// Adds what one part holds to `into`; `depth` counts the multiparts around it, and a part without
// Content-Type has `defaultType` (message/rfc822 inside a digest).
void parsePart(const HeaderMap &headers, QByteArrayView body, ParsedEmail &into, int depth = 0,
               QStringView defaultType = u"text/plain");

std::optional<QString> headerValue(const HeaderMap &headers, QStringView name);
// "Text/HTML; charset=x" gives "text/html".
QString mainType(QStringView contentType);
// A parameter's value, quoted or bare; the name is found anywhere in the value.
std::optional<QString> parameter(QStringView name, QStringView value);
// An RFC 2231 parameter ("name*=charset'lang'%XX", or continuations "name*0*=", "name*1=" ...),
// decoded to text; nothing when the value holds no extended form of the name.
std::optional<QString> extendedParameter(QStringView name, QStringView value);
// The RFC 2231 form of a parameter when the value has one, else the plain form.
std::optional<QString> parameterInEitherForm(QStringView name, QStringView value);
// The file name of Content-Disposition, else the name of Content-Type; RFC 2231 forms first.
std::optional<QString> filenameFromHeaders(const HeaderMap &headers);
std::optional<QString> filenameFromFields(const std::optional<QString> &disposition,
                                         const std::optional<QString> &contentType);

// Base64 (falling back to quoted-printable, then raw bytes when it does not decode), quoted-
// printable, or the bytes unchanged.
QByteArray decodeBody(QByteArrayView body, std::optional<QStringView> encoding);
// The parts between "--boundary" delimiters found anywhere in the bytes; preamble, epilogue and
// empty parts left out. A part without header fields keeps the empty line it starts with; the
// others lose their envelope. The views point into `data`.
QList<QByteArrayView> splitMultipart(QByteArrayView data, QStringView boundary);
// Leading white space and line ends off, and one final line end.
QByteArrayView trimMIMEPartEnvelope(QByteArrayView part);
// The name of a part that gives none: by type for common images, PDF and text, "attachment.txt" for
// other text and "attachment" for anything else.
QString defaultFilename(QStringView mimeType);

} // namespace MIMEParser
} // namespace tavix
