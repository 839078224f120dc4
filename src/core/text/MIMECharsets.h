#pragma once

// Bytes in a declared character set to text, and the three text encodings mail layers on top:
// quoted-printable, RFC 2047 encoded words, and quoted-printable left undecoded in text. Every
// decoder is forgiving: an unknown label or bytes that do not fit it fall back to another
// encoding, a malformed escape stays as written. Pure functions, safe on any thread.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <optional>

namespace tavix::MIMECharsets {

// The text of `data` in the charset `label` names, falling back to UTF-8, ISO Latin-1 and
// Windows-1252 as the label's row of candidates says. Nothing only for empty data: Latin-1 reads
// any byte, so misdeclared text arrives as mojibake that the display repair later undoes.
std::optional<QString> stringFrom(QByteArrayView data, QStringView label);
// The same with the label "utf-8".
std::optional<QString> stringFrom(QByteArrayView data);

// Strict UTF-8 (no overlong forms, surrogates or values past U+10FFFF); nothing when invalid or
// when the text would be empty.
std::optional<QString> decodeUTF8Bytes(QByteArrayView data);
// UTF-8, or else UTF-8 of the data without its last 1, 2 or 3 bytes (a sequence cut off by a
// length limit), always keeping at least one byte.
std::optional<QString> utf8DecodeTrimmingTruncatedTail(QByteArrayView data);

// Quoted-printable (RFC 2045 6.7) over bytes: soft breaks dropped, "=XX" decoded, any other "="
// kept, a final "=" dropped.
QByteArray decodeQuotedPrintableData(QByteArrayView data);
// The text's UTF-8 bytes decoded, read back as UTF-8 (else Latin-1); the input when that is empty.
QString decodeQuotedPrintable(const QString &text);
// Decodes the whole text as quoted-printable only when it holds an "=XX" escape somewhere.
QString decodeOrphanQuotedPrintable(const QString &text);

// Base64 that skips every byte outside the alphabet; "=" closes a group, so concatenated padded
// chunks decode too. Nothing when a group is left with a single character.
std::optional<QByteArray> decodeBase64IgnoringUnknown(QByteArrayView data);
// The run of whole groups of alphabet characters and line ends that Base64 starts with, decoded,
// and how many characters it took: what decodeBase64IgnoringUnknown reads first. Any other byte
// ends it, a "-" among them, so it ends before any MIME delimiter.
struct Base64Lead {
    QByteArray bytes;
    qsizetype length = 0;
};
Base64Lead decodeBase64Lead(QByteArrayView data);
// decodeBase64IgnoringUnknown of the characters `lead` was read from followed by `rest`.
std::optional<QByteArray> decodeBase64IgnoringUnknown(Base64Lead lead, QByteArrayView rest);

// RFC 2047 encoded words anywhere in a header value: adjacent words joined, nested encodings
// undone (at most 8 passes), the result trimmed.
QString decodeRFC2047Words(const QString &text);
// One left-to-right pass replacing every encoded word by its text; the result is trimmed.
QString decodeRFC2047WordsPass(const QString &text);
// Removes the white space between adjacent encoded words (RFC 2047 6.2); other white space stays.
QString collapseRFC2047Whitespace(const QString &text);
// The Q payload of an encoded word ("_" is a space, "=XX" a byte) read in `label`; the payload
// itself when that gives nothing.
QString decodeRFC2047Q(QStringView payload, QStringView label);

} // namespace tavix::MIMECharsets
