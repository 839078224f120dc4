#include "core/mime/MIMEParser.h"

#include "core/model/AttachmentLimits.h"
#include "core/text/DisplayText.h"
#include "core/text/HTMLText.h"
#include "core/text/InlineImages.h"
#include "core/text/MIMECharsets.h"
#include "core/base/TextScan.h"
#include "core/base/Tokens.h"

#include <QRandomGenerator64>

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

namespace tavix::MIMEParser {
namespace {

// Where `needle` first occurs from `from`, or -1. Candidates are found by the needle's first byte:
// a delimiter starts with "-", which Base64 never holds, so memchr passes over an encoded part at
// memory speed where memmem compares its way through it.
qsizetype find(QByteArrayView haystack, QByteArrayView needle, qsizetype from = 0)
{
    if (needle.isEmpty() || from < 0 || haystack.size() - from < needle.size())
        return -1;
    const char *data = haystack.data();
    const qsizetype last = haystack.size() - needle.size();
    for (qsizetype at = from; at <= last; ++at) {
        const void *candidate = std::memchr(data + at, needle[0], size_t(last - at + 1));
        if (!candidate)
            return -1;
        at = static_cast<const char *>(candidate) - data;
        if (std::memcmp(data + at + 1, needle.data() + 1, size_t(needle.size() - 1)) == 0)
            return at;
    }
    return -1;
}

// Whether `text`, lowered, holds `word` (lower-case ASCII). ASCII text, nearly every header
// value, is searched as it is rather than through a lowered copy.
bool containsLowered(QStringView text, QStringView word)
{
    if (TextScan::highestUnit(text) < 0x80)
        return text.contains(word, Qt::CaseInsensitive);
    return text.toString().toLower().contains(word);
}

// The decoded bytes when the transfer encoding changes them; nothing when they stay as they are.
std::optional<QByteArray> transferDecoded(QByteArrayView body, std::optional<QStringView> encoding)
{
    const QStringView kind = encoding ? *encoding : QStringView(u"7bit");
    if (containsLowered(kind, u"base64")) {
        // The bytes are read as they are: reading them as text first (UTF-8, else Latin-1) would
        // keep their ASCII bytes in order and turn every other into one outside the alphabet,
        // which the decoding skips as it skips bytes above 0x7F.
        if (auto decoded = MIMECharsets::decodeBase64IgnoringUnknown(body))
            return decoded;
    }
    if (containsLowered(kind, u"quoted-printable"))
        return MIMECharsets::decodeQuotedPrintableData(body);
    return std::nullopt;
}

// Whether a line can be a header field: a name of printable ASCII other than the colon, then the
// colon, with spaces or tabs allowed before it as older mail writes them (RFC 5322 2.2, 4.5.3).
bool isFieldLine(QByteArrayView line)
{
    qsizetype at = 0;
    while (at < line.size() && line[at] > ' ' && line[at] < 0x7F && line[at] != ':')
        ++at;
    if (at == 0)
        return false;
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t'))
        ++at;
    return at < line.size() && line[at] == ':';
}

// Where the header section ends: at its first empty line, or, as common readers do, at the first
// line that is neither a field nor a folded continuation of one, which then starts the body, so a
// sender who left out the empty line loses neither the header fields nor that line. The header's
// length and where the body starts; nothing when every line is a field or a continuation.
struct SectionEnd {
    qsizetype headerLength;
    qsizetype bodyStart;
};
std::optional<SectionEnd> headerSectionEnd(QByteArrayView data)
{
    qsizetype lineStart = 0;
    while (lineStart < data.size()) {
        const qsizetype newline = data.indexOf('\n', lineStart);
        const qsizetype lineEnd = newline < 0 ? data.size() : newline;
        QByteArrayView line = data.sliced(lineStart, lineEnd - lineStart);
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty())
            return SectionEnd{lineStart, newline < 0 ? data.size() : newline + 1};
        if (line[0] != ' ' && line[0] != '\t' && !isFieldLine(line))
            return SectionEnd{lineStart, lineStart};
        if (newline < 0)
            break;
        lineStart = newline + 1;
    }
    return std::nullopt;
}

// A header section as text with LF line ends.
QString headerText(QByteArrayView headerBytes)
{
    // ASCII, nearly every header section, is widened with its CR LF pairs made LF in one pass;
    // UTF-8 and Latin-1 read ASCII alike.
    QString ascii(headerBytes.size(), Qt::Uninitialized);
    char16_t *out = reinterpret_cast<char16_t *>(ascii.data());
    const auto *bytes = reinterpret_cast<const uint8_t *>(headerBytes.data());
    const qsizetype size = headerBytes.size();
    qsizetype at = 0;
    for (; at < size; ++at) {
        const uint8_t byte = bytes[at];
        if (byte >= 0x80)
            break;
        if (byte == '\r' && at + 1 < size && bytes[at + 1] == '\n')
            continue;
        *out++ = byte;
    }
    if (at == size) {
        ascii.truncate(out - reinterpret_cast<char16_t *>(ascii.data()));
        return ascii;
    }
    std::optional<QString> text = MIMECharsets::decodeUTF8Bytes(headerBytes);
    if (!text)
        text = QString::fromLatin1(headerBytes);
    return TextScan::withLineFeeds(*text, false);
}

// The split of splitRawMessage, with the header block read by `readHeaders`.
template <typename ReadHeaders>
std::optional<RawSplit> splitWith(QByteArrayView data, ReadHeaders readHeaders)
{
    const auto end = headerSectionEnd(data);
    if (!end)
        return std::nullopt;
    return RawSplit{readHeaders(headerText(data.first(end->headerLength))), data.sliced(end->bodyStart)};
}

// A message or part split where its header section ends, with the fields its parse reads.
struct PartSplit {
    PartFields fields;
    QByteArrayView body;
};
std::optional<PartSplit> splitPart(QByteArrayView data)
{
    const auto end = headerSectionEnd(data);
    if (!end)
        return std::nullopt;
    return PartSplit{parsePartFields(headerText(data.first(end->headerLength))), data.sliced(end->bodyStart)};
}

// The length of the line end at `at`: 2 for CR LF, 1 for LF, 0 for anything else.
qsizetype lineEndAt(QByteArrayView data, qsizetype at)
{
    if (at < data.size() && data[at] == '\n')
        return 1;
    if (at + 1 < data.size() && data[at] == '\r' && data[at + 1] == '\n')
        return 2;
    return 0;
}

// One final line end off: LF with a CR before it, or a lone CR.
QByteArrayView withoutFinalLineEnd(QByteArrayView part)
{
    if (part.endsWith('\n')) {
        part.chop(1);
        if (part.endsWith('\r'))
            part.chop(1);
    } else if (part.endsWith('\r')) {
        part.chop(1);
    }
    return part;
}

// The bytes between two delimiters as one part. A delimiter line followed at once by an empty line
// opens a part without header fields (RFC 2046 5.1.1); that part keeps the empty line, which tells
// it apart. Any other part loses its envelope.
std::optional<QByteArrayView> partBetweenDelimiters(QByteArrayView range)
{
    qsizetype at = 0;
    while (at < range.size() && (range[at] == ' ' || range[at] == '\t'))
        ++at;
    if (const qsizetype lineEnd = lineEndAt(range, at); lineEnd > 0) {
        const QByteArrayView rest = range.sliced(at + lineEnd);
        if (const qsizetype emptyLine = lineEndAt(rest, 0); emptyLine > 0) {
            const QByteArrayView part = withoutFinalLineEnd(rest);
            return part.size() > emptyLine ? std::optional(part) : std::nullopt;
        }
    }
    const QByteArrayView trimmed = trimMIMEPartEnvelope(range);
    if (trimmed.isEmpty() || trimmed.startsWith("--"))
        return std::nullopt;
    return trimmed;
}

// Each part splitMultipart gives, handed to `use` as soon as the delimiter after it is found, so
// that a large part is read again while its bytes are still in the cache. `searchFrom(data,
// start, delimiter)` may read ahead of a part's start and say where the search for the delimiter
// after it can begin, no delimiter starting before that.
template <typename Use, typename SearchFrom>
void forEachMultipartPart(QByteArrayView data, QStringView boundary, Use use, SearchFrom searchFrom)
{
    const QByteArray delimiter = "--" + boundary.toUtf8();
    if (data.size() < delimiter.size())
        return;
    qsizetype at = find(data, delimiter);
    while (at >= 0) {
        const qsizetype start = at + delimiter.size();
        const qsizetype next = find(data, delimiter, searchFrom(data, start, QByteArrayView(delimiter)));
        const qsizetype end = next >= 0 ? next : data.size();
        if (end > start) {
            if (const auto part = partBetweenDelimiters(data.sliced(start, end - start)))
                use(*part);
        }
        at = next;
    }
}

// What the part after a delimiter is when read before the delimiter after it is found: the fields of
// its header section, where its body starts, and for a Base64 body the run its decoding starts
// with, which reads the body as far as the delimiter after it at most. Kept only for a part whose
// header section ends with its empty line and holds no delimiter, so that the part found later
// splits the same.
struct PartAhead {
    qsizetype start = 0;
    qsizetype bodyStart = 0;
    PartFields fields;
    std::optional<MIMECharsets::Base64Lead> lead;
};

// A header section is looked for this far ahead at most, so a sender's run of lines that all look
// like fields cannot make every part read to the end of the message.
constexpr qsizetype maxHeaderLookAhead = 16 * 1024;

std::optional<PartAhead> partAhead(QByteArrayView data, qsizetype start, QByteArrayView delimiter)
{
    qsizetype lead = start;
    while (lead < data.size() && (data[lead] == ' ' || data[lead] == '\t' || data[lead] == '\r' || data[lead] == '\n'))
        ++lead;
    const QByteArrayView window = data.sliced(lead, std::min(data.size() - lead, maxHeaderLookAhead));
    const auto end = headerSectionEnd(window);
    if (!end || end->bodyStart == end->headerLength || window.startsWith("--"))
        return std::nullopt;
    const qsizetype bodyStart = lead + end->bodyStart;
    if (find(data.first(std::min(data.size(), bodyStart + delimiter.size() - 1)), delimiter, start) >= 0)
        return std::nullopt;
    PartAhead ahead{lead, bodyStart, parsePartFields(headerText(window.first(end->headerLength))), std::nullopt};
    if (ahead.fields.transferEncoding && containsLowered(*ahead.fields.transferEncoding, u"base64"))
        ahead.lead = MIMECharsets::decodeBase64Lead(data.sliced(bodyStart));
    return ahead;
}

// A part of a multipart split for parsePart; one that starts with its empty line has no header fields.
std::optional<PartSplit> splitBodyPart(QByteArrayView part)
{
    if (const qsizetype emptyLine = lineEndAt(part, 0); emptyLine > 0)
        return PartSplit{{}, part.sliced(emptyLine)};
    return splitPart(part);
}

// A random (version 4) UUID in its upper-case text form, the form stored ids have. The ids need to
// be unique, not secret, so each thread draws them from its own generator, seeded once from the
// system's randomness, instead of asking the system for every attachment.
QString newAttachmentId()
{
    thread_local QRandomGenerator64 generator = [] {
        std::array<quint32, 8> seed;
        QRandomGenerator::system()->fillRange(seed.data(), seed.size());
        return QRandomGenerator64(seed.data(), qsizetype(seed.size()));
    }();
    const quint64 high = (generator.generate64() & ~quint64(0xF000)) | quint64(0x4000); // version 4
    const quint64 low = (generator.generate64() & ~(quint64(3) << 62)) | (quint64(2) << 62); // RFC 4122 variant
    static constexpr char16_t hexDigits[] = u"0123456789ABCDEF";
    QString id(36, Qt::Uninitialized);
    QChar *out = id.data();
    for (int nibble = 0; nibble < 32; ++nibble) {
        if (nibble == 8 || nibble == 12 || nibble == 16 || nibble == 20)
            *out++ = u'-';
        const quint64 word = nibble < 16 ? high : low;
        *out++ = QChar(hexDigits[(word >> (60 - 4 * (nibble % 16))) & 0xF]);
    }
    return id;
}

// An inline image that the HTML body never shows could not be reached at all; it is listed as an
// attachment instead.
void listUnshownInlineImages(ParsedEmail &parsed)
{
    const auto isInline = [](const MailAttachment &attachment) { return attachment.isInline; };
    if (std::none_of(parsed.attachments.cbegin(), parsed.attachments.cend(), isInline))
        return;
    const QSet<QString> references =
        parsed.htmlBody ? InlineImages::contentIdReferences(*parsed.htmlBody) : QSet<QString>();
    for (MailAttachment &attachment : parsed.attachments) {
        if (!attachment.isInline || (attachment.contentId && InlineImages::isReferenced(references, *attachment.contentId)))
            continue;
        attachment.isInline = false;
        if (attachment.contentId)
            parsed.inlineImages.remove(*attachment.contentId);
    }
}

// The parse of a message split where its header section ends, or not at all. `decodedBody`, when
// given, is what the transfer decoding of `body` gives.
void parsePartWith(const PartFields &fields, QByteArrayView body, ParsedEmail &into, int depth, QStringView defaultType,
                   std::optional<QByteArray> decodedBody = std::nullopt);

ParsedEmail parseSplit(QByteArrayView raw, const std::optional<PartSplit> &split)
{
    ParsedEmail parsed;
    if (!split) {
        if (raw.isEmpty())
            parsed.textBody = QString();
        else
            parsed.textBody = MIMECharsets::decodeUTF8Bytes(raw);
        return parsed;
    }
    parsePartWith(split->fields, split->body, parsed, 0, u"text/plain");
    listUnshownInlineImages(parsed);
    if (!parsed.textBody && parsed.htmlBody)
        parsed.textBody = HTMLText::htmlToPlainText(*parsed.htmlBody);
    return parsed;
}

} // namespace

ParsedEmail parse(QByteArrayView raw)
{
    return parseSplit(raw, splitPart(raw));
}

ParsedEmail parse(QByteArrayView raw, std::span<const QStringView> fieldNames, std::optional<HeaderMap> &headers)
{
    auto split = splitWith(raw, [fieldNames](QStringView text) { return parseContentHeaders(text, fieldNames); });
    ParsedEmail parsed =
        parseSplit(raw, split ? std::optional(PartSplit{partFieldsOf(split->headers), split->body}) : std::nullopt);
    headers = split ? std::optional(std::move(split->headers)) : std::nullopt;
    return parsed;
}

std::optional<RawSplit> splitRawMessage(QByteArrayView data)
{
    return splitWith(data, [](QStringView text) { return parseHeaders(text); });
}

HeaderMap parseHeaderBlock(QByteArrayView bytes)
{
    const auto end = headerSectionEnd(bytes);
    return parseHeaders(headerText(end ? bytes.first(end->headerLength) : bytes));
}

void parsePart(const HeaderMap &headers, QByteArrayView body, ParsedEmail &into, int depth, QStringView defaultType)
{
    parsePartWith(partFieldsOf(headers), body, into, depth, defaultType);
}

namespace {

void parsePartWith(const PartFields &fields, QByteArrayView body, ParsedEmail &into, int depth, QStringView defaultType,
                   std::optional<QByteArray> decodedBody)
{
    const std::optional<QString> &declaredType = fields.contentType;
    const QString contentType = declaredType ? *declaredType : defaultType.toString();
    QString type = mainType(contentType);
    // A type without its subtype is no valid type; for "text" the default subtype is plain (RFC 2045 5.2).
    if (type == u"text")
        type = QStringLiteral("text/plain");
    const std::optional<QString> &transferEncoding = fields.transferEncoding;
    const QString disposition = fields.disposition.value_or(QString());
    std::optional<QString> contentId;
    if (const auto &id = fields.contentId)
        contentId = trimmedOfAny(*id, u"<>").toString();
    std::optional<QString> filename;
    if (const auto raw = filenameFromFields(fields.disposition, fields.contentType))
        filename = DisplayText::decodeHeaderValue(*raw);
    const QString charset = parameterInEitherForm(u"charset", contentType).value_or(QStringLiteral("utf-8"));

    // Identity encodings keep pointing into the caller's bytes; only decoded parts are copied.
    std::optional<QByteArray> owned = decodedBody ? std::move(decodedBody)
                                                  : transferDecoded(body, transferEncoding
                                                                              ? std::optional<QStringView>(*transferEncoding)
                                                                              : std::nullopt);
    const QByteArrayView decoded = owned ? QByteArrayView(*owned) : body;

    if (type.startsWith(u"multipart/")) {
        const auto boundary = parameterInEitherForm(u"boundary", contentType);
        if (!boundary || depth >= maxMultipartDepth)
            return;
        // A digest's parts are messages unless they say otherwise (RFC 2046 5.1.5).
        const bool digest = type == u"multipart/digest";
        const QStringView partType = digest ? QStringView(u"message/rfc822") : QStringView(u"text/plain");
        // A part's header section is read before the delimiter after it is searched for, and a
        // Base64 body decoded as far as it goes, so that the search starts where the decoding
        // stopped: a large attachment is read once instead of once for the search and again for
        // the decoding.
        std::optional<PartAhead> ahead;
        const auto searchFrom = [&ahead](QByteArrayView data, qsizetype start, QByteArrayView delimiter) {
            ahead = partAhead(data, start, delimiter);
            return ahead && ahead->lead ? ahead->bodyStart + ahead->lead->length : start;
        };
        forEachMultipartPart(decoded, *boundary, [&](QByteArrayView part) {
            const qsizetype partStart = part.data() - decoded.data();
            const qsizetype partEnd = partStart + part.size();
            if (ahead && ahead->start == partStart && ahead->bodyStart <= partEnd) {
                std::optional<QByteArray> body;
                if (ahead->lead) {
                    // The run may have taken the line end before the delimiter, which the part
                    // leaves out; a line end gives no bytes.
                    const qsizetype runEnd = std::min(partEnd, ahead->bodyStart + ahead->lead->length);
                    body = MIMECharsets::decodeBase64IgnoringUnknown(std::move(*ahead->lead),
                                                                     decoded.sliced(runEnd, partEnd - runEnd));
                }
                // As below: a digested message without Content- fields is the whole part.
                const QByteArrayView bodyBytes = digest && !ahead->fields.anyContentField
                    ? part
                    : decoded.sliced(ahead->bodyStart, partEnd - ahead->bodyStart);
                parsePartWith(ahead->fields, bodyBytes, into, depth + 1, partType, std::move(body));
                return;
            }
            auto split = splitBodyPart(part);
            if (!split)
                return;
            // A digested message written straight after the delimiter, without the empty line,
            // has no Content- field to read there: its header lines are the message's own.
            if (digest && !split->fields.anyContentField && lineEndAt(part, 0) == 0)
                split->body = part;
            parsePartWith(split->fields, split->body, into, depth + 1, partType);
        }, searchFrom);
        return;
    }

    const QString mimeType = type.isEmpty() ? QStringLiteral("application/octet-stream") : type;
    const bool attachmentDisposition = containsLowered(disposition, u"attachment");
    const bool isAttachment = attachmentDisposition || (filename && !type.startsWith(u"text/"));
    // A Content-ID alone does not make an image inline when the sender said it is an attachment.
    const bool isInlineImage =
        type.startsWith(u"image/") && !attachmentDisposition && (containsLowered(disposition, u"inline") || contentId);

    if (type == u"text/plain" && !into.textBody) {
        into.textBody = MIMECharsets::stringFrom(decoded, charset);
        return;
    }
    if (type == u"text/html" && !into.htmlBody) {
        into.htmlBody = MIMECharsets::stringFrom(decoded, charset);
        return;
    }

    const bool withinLimit = decoded.size() <= AttachmentLimits::perFileCap;
    // Text that is not the body is listed too (a second plain part, a bounce's headers, a calendar):
    // a part the reader shows nowhere else would be lost.
    const bool keep = isInlineImage || isAttachment || !decoded.isEmpty();
    if (!keep || !withinLimit)
        return;
    const QByteArray bytes = owned ? *owned : decoded.toByteArray();
    MailAttachment attachment{
        .id = newAttachmentId(),
        // A name that cleans to nothing would leave the attachment without any name to show.
        .filename = filename && !filename->isEmpty() ? *filename : defaultFilename(mimeType),
        .mimeType = mimeType,
        .size = bytes.size(),
        .isInline = isInlineImage,
        .contentId = contentId,
    };
    if (isInlineImage && contentId)
        into.inlineImages.insert(*contentId, bytes);
    into.attachmentData.insert(attachment.id, bytes);
    into.attachments.append(std::move(attachment));
}

} // namespace

QByteArray decodeBody(QByteArrayView body, std::optional<QStringView> encoding)
{
    if (auto decoded = transferDecoded(body, encoding))
        return *decoded;
    return body.toByteArray();
}

QList<QByteArrayView> splitMultipart(QByteArrayView data, QStringView boundary)
{
    QList<QByteArrayView> parts;
    forEachMultipartPart(
        data, boundary, [&parts](QByteArrayView part) { parts.append(part); },
        [](QByteArrayView, qsizetype start, QByteArrayView) { return start; });
    return parts;
}

QByteArrayView trimMIMEPartEnvelope(QByteArrayView part)
{
    qsizetype start = 0;
    while (start < part.size() && (part[start] == ' ' || part[start] == '\t' || part[start] == '\r' || part[start] == '\n'))
        ++start;
    return withoutFinalLineEnd(part.sliced(start));
}

} // namespace tavix::MIMEParser
