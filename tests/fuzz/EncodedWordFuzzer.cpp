// Character-set decoding, quoted-printable, Base64, encoded words and header parameters.

#include "core/text/MIMECharsets.h"
#include "core/mime/MIMEParser.h"

#include <array>
#include <cstdint>

namespace {

// Mixes common charsets with an unknown, a quoted and a blank label. The size is written out, so
// it must change with the list.
constexpr std::array<const char16_t *, 16> kLabels{
    u"utf-8", u"iso-8859-1", u"us-ascii", u"windows-1252", u"koi8-r", u"shift_jis", u"iso-2022-jp", u"gb2312",
    u"euc-kr", u"utf-16", u"utf-7", u"big5", u"hz-gb-2312", u"x-unknown", u"\"ISO-8859-2\"", u" ",
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace tavix::MIMECharsets;
    using namespace tavix::MIMEParser;
    QByteArrayView bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));

    // A first line of up to 40 bytes names the charset; otherwise the first byte picks one.
    QString label;
    // 41 leaves room for 40 label bytes and the newline itself. The minimum is needed because
    // first() may not reach past the end. A newline at once gives an empty label.
    const qsizetype lineEnd = bytes.first(std::min<qsizetype>(bytes.size(), 41)).indexOf('\n');
    if (lineEnd >= 0) {
        label = QString::fromUtf8(bytes.first(lineEnd));
        bytes = bytes.sliced(lineEnd + 1);
    } else if (!bytes.isEmpty()) {
        // Taken as unsigned, byte 0xE1 is 225, and 225 % 16 = 1 picks iso-8859-1.
        label = QString::fromUtf16(kLabels[static_cast<uint8_t>(bytes[0]) % kLabels.size()]);
        bytes = bytes.sliced(1);
    }

    (void)stringFrom(bytes, label);
    (void)utf8DecodeTrimmingTruncatedTail(bytes);
    (void)decodeQuotedPrintableData(bytes);
    (void)decodeBase64IgnoringUnknown(bytes);

    // Invalid UTF-8 turns into U+FFFD here, so only the byte decoders see the raw input.
    const QString text = QString::fromUtf8(bytes);
    (void)decodeRFC2047Words(text);
    (void)decodeRFC2047Q(text, label);
    (void)decodeOrphanQuotedPrintable(text);
    (void)parameter(u"charset", text);
    (void)extendedParameter(u"filename", text);
    (void)parseHeaders(text);
    (void)parseHeaderBlock(bytes);
    return 0;
}
