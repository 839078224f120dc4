/*
 * Checks the decoders that turn the bytes of a mail into text: charset labels, strict and
 * truncated UTF-8, quoted-printable, base64 and RFC 2047 encoded words. Tables of named cases feed
 * the functions with small inputs, while the UTF-8 and base64 tests generate many inputs and
 * compare the result with Qt's own decoders. Input passes through bytes() so that zero bytes
 * survive, and decoded text often passes through utf8() so that "no text" and "empty text" stay
 * apart. The fallback order that many cases rely on is the labelled charset, then UTF-8, then
 * Latin-1.
 */
#include "core/text/MIMECharsets.h"

#include <gmock/gmock.h>

#include <QStringDecoder>

#include <string_view>

namespace mime_charsets_test {

using namespace tavix;
using namespace tavix::MIMECharsets;
using namespace std::string_view_literals;

namespace {

// Keeps nullopt apart from an empty string and gives GoogleTest a type that it can print when a
// comparison fails.
std::optional<std::string> utf8(const std::optional<QString> &text)
{
    return text ? std::optional(text->toStdString()) : std::nullopt;
}

// The size is passed on explicitly, so a view such as "\0"sv arrives as one byte and not as an
// empty array.
QByteArray bytes(std::string_view data)
{
    return QByteArray(data.data(), static_cast<qsizetype>(data.size()));
}

struct CharsetCase {
    const char *name;
    std::string_view data;
    // May be null, which QStringView turns into an empty view and so stands for a missing label.
    const char16_t *label;
    std::optional<std::string_view> expected; // UTF-8
};

void PrintTo(const CharsetCase &c, std::ostream *os)
{
    *os << c.name;
}

class CharsetDecoding : public testing::TestWithParam<CharsetCase> {};

// Under the label utf-8, "caf\xE9" ends in a cut sequence and gives "caf". "caf\xE9 ok" has four
// bytes from the bad one on, more than the three that may be dropped, so the whole text is read as
// Latin-1 instead. Empty data gives no text whatever the label says.
TEST_P(CharsetDecoding, ReadsTheLabelThenFallsBack)
{
    const CharsetCase &c = GetParam();
    const auto expected = c.expected ? std::optional(std::string(*c.expected)) : std::nullopt;
    EXPECT_EQ(utf8(stringFrom(bytes(c.data), QStringView(c.label))), expected);
}

// A label is stripped of quotes and white space and compared without case; an empty one, or one
// with converter options after a comma, counts as unknown. In the last row three bytes cannot be
// whole UTF-16 units, so the label fails and UTF-8 reads "abc".
INSTANTIATE_TEST_SUITE_P(
    Table, CharsetDecoding,
    testing::Values(
        CharsetCase{"utf8DropsATruncatedFinalByte", "caf\xE9"sv, u"utf-8", "caf"sv},
        CharsetCase{"utf8InvalidInsideFallsToLatin1", "caf\xE9 ok"sv, u"utf-8", "caf\u00E9 ok"sv},
        CharsetCase{"utf8WithoutHyphen", "h\xC3\xA9"sv, u"UTF8", "h\u00E9"sv},
        CharsetCase{"quotedLatin1Label", "caf\xE9"sv, u"\"ISO-8859-1\"", "caf\u00E9"sv},
        CharsetCase{"labelTrimmedAndLowercased", "caf\xE9"sv, u"  Latin1\r\n", "caf\u00E9"sv},
        CharsetCase{"asciiWithHighBytesReadsUtf8", "\xC3\xA9t\xC3\xA9"sv, u"us-ascii", "\u00E9t\u00E9"sv},
        CharsetCase{"asciiThenLatin1", "\xE9t\xE9!"sv, u"ascii", "\u00E9t\u00E9!"sv},
        CharsetCase{"unknownLabelTriesUtf8", "h\xC3\xA9"sv, u"x-unknown", "h\u00E9"sv},
        CharsetCase{"unknownLabelThenLatin1", "\xE9t\xE9 x"sv, u"x-unknown", "\u00E9t\u00E9 x"sv},
        CharsetCase{"emptyLabelIsUnknown", "h\xC3\xA9"sv, nullptr, "h\u00E9"sv},
        CharsetCase{"blankLabelIsUnknown", "h\xC3\xA9"sv, u" \t", "h\u00E9"sv},
        CharsetCase{"converterOptionsRefused", "h\xC3\xA9"sv, u"ibm-943,swaplfnl", "h\u00E9"sv},
        CharsetCase{"emptyData", ""sv, u"utf-8", std::nullopt},
        CharsetCase{"emptyDataAnyLabel", ""sv, u"koi8-r", std::nullopt},
        CharsetCase{"nulByteIsText", "\0"sv, u"utf-8", "\0"sv},
        CharsetCase{"windows1252", "\x93hi\x94 \x80"sv, u"windows-1252", "\u201Chi\u201D \u20AC"sv},
        CharsetCase{"iso88592", "\xB1\xE6"sv, u"iso-8859-2", "\u0105\u0107"sv},
        CharsetCase{"iso885915", "\xA4"sv, u"ISO-8859-15", "\u20AC"sv},
        CharsetCase{"koi8r", "\xF0\xD2\xC9\xD7\xC5\xD4"sv, u"koi8-r", "\u041F\u0440\u0438\u0432\u0435\u0442"sv},
        CharsetCase{"shiftJis", "\x93\xFA\x96\x7B"sv, u"Shift_JIS", "\u65E5\u672C"sv},
        CharsetCase{"iso2022jp", "\x1B$BF|K\\\x1B(B"sv, u"iso-2022-jp", "\u65E5\u672C"sv},
        CharsetCase{"gb2312", "\xD6\xD0\xCE\xC4"sv, u"gb2312", "\u4E2D\u6587"sv},
        // Senders label GBK text as GB2312; the superset reads it.
        CharsetCase{"gbkCharacterUnderGb2312Label", "\x81\x40"sv, u"gb2312", "\u4E02"sv},
        CharsetCase{"eucKr", "\xC7\xD1\xB1\xB9"sv, u"euc-kr", "\uD55C\uAD6D"sv},
        CharsetCase{"utf8AliasKeepsTruncationRule", "caf\xE9"sv, u"unicode-1-1-utf-8", "caf"sv},
        // Bytes that do not fit the label are an error, not U+FFFD: UTF-8, then Latin-1.
        CharsetCase{"badShiftJisFallsBack", "\xFF\xFE"sv, u"shift_jis", "\u00FF\u00FE"sv},
        CharsetCase{"truncatedUtf16FallsBack", "abc"sv, u"utf-16le", "abc"sv}),
    [](const auto &info) { return std::string(info.param.name); });

struct Utf8TailCase {
    const char *name;
    std::string_view data;
    std::optional<std::string_view> expected;
};

void PrintTo(const Utf8TailCase &c, std::ostream *os)
{
    *os << c.name;
}

class Utf8TruncatedTail : public testing::TestWithParam<Utf8TailCase> {};

// The tail is cut by count, not by what the bytes are: "abc\xE9xy" becomes valid after three bytes
// are dropped, so the ASCII "xy" goes too. "x\xED\xA0\x80yzw" still holds the bad sequence after
// three, so it gives nothing. At least one byte has to remain, which is why a lone \xE9 gives
// nothing either.
TEST_P(Utf8TruncatedTail, DropsAtMostThreeFinalBytes)
{
    const Utf8TailCase &c = GetParam();
    const auto expected = c.expected ? std::optional(std::string(*c.expected)) : std::nullopt;
    EXPECT_EQ(utf8(utf8DecodeTrimmingTruncatedTail(bytes(c.data))), expected);
}

// The literal "a\xFF" "bcdef" is in two parts because a hex escape takes every hex digit that
// follows, and b to f are hex digits.
INSTANTIATE_TEST_SUITE_P(
    Table, Utf8TruncatedTail,
    testing::Values(Utf8TailCase{"valid", "\xE2\x80\x99ok"sv, "\u2019ok"sv},
                    Utf8TailCase{"cutThreeByteSequence", "ab\xE2\x80"sv, "ab"sv},
                    Utf8TailCase{"cutFourByteSequence", "a\xF0\x9F\x98"sv, "a"sv},
                    Utf8TailCase{"loneByteKeepsAtLeastOne", "\xE9"sv, std::nullopt},
                    Utf8TailCase{"invalidInTheMiddle", "a\xFF" "bcdef"sv, std::nullopt},
                    Utf8TailCase{"badByteThenAscii", "abc\xE9xy"sv, "abc"sv},
                    Utf8TailCase{"overlong", "\xC0\xAF"sv, std::nullopt},
                    Utf8TailCase{"surrogate", "x\xED\xA0\x80yzw"sv, std::nullopt},
                    Utf8TailCase{"beyondUnicode", "x\xF4\x90\x80\x80yzw"sv, std::nullopt},
                    Utf8TailCase{"empty", ""sv, std::nullopt}),
    [](const auto &info) { return std::string(info.param.name); });

// Strict UTF-8 is read in one pass that widens ASCII sixteen bytes at a time; Qt's own strict
// decoder is the reference. Each sequence is placed at every offset of an ASCII run, so it falls
// inside, across and after a block of sixteen, and with or without a byte order mark before it.
TEST(Utf8Bytes, AgreeWithQtsStrictDecoderAtEveryOffset)
{
    const std::string_view sequences[] = {
        "\xC3\xA9"sv,         "\xE2\x80\x94"sv,     "\xF0\x9F\x98\x80"sv, "\xF4\x8F\xBF\xBF"sv, // valid
        "\xEF\xBB\xBF"sv,     "\xED\x9F\xBF"sv,     "\xC3"sv,                 "\xE2\x80"sv,          // mid BOM, cut
        "\xF0\x9F\x98"sv,     "\xC0\xAF"sv,          "\xE0\x9F\xBF"sv,       "\xF0\x8F\xBF\xBF"sv, // cut, overlong
        "\xED\xA0\x80"sv,     "\xF4\x90\x80\x80"sv, "\x80"sv,                 "\xFF"sv,               // surrogate, beyond
        "\xC3\x28"sv,         "\xE2\x28\xA1"sv,     "\0"sv,                   "\x7F"sv,
    };
    for (const std::string_view bom : {""sv, "\xEF\xBB\xBF"sv}) {
        for (const std::string_view sequence : sequences) {
            // The padding is 40 bytes in total, enough for two blocks of sixteen and part of a
            // third. At offset 40 the sequence ends the data, so a cut sequence is really cut
            // there; at smaller offsets a "b" follows it.
            for (int offset = 0; offset <= 40; ++offset) {
                const QByteArray data = bytes(bom) + QByteArray(offset, 'a') + bytes(sequence) + QByteArray(40 - offset, 'b');
                // Stateless makes the decoder report a sequence cut at the end as an error instead
                // of keeping it for a next call.
                QStringDecoder strict(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
                // Has to be a QString and not auto: decode() returns a proxy that does the work
                // when it is converted, and hasError() means nothing before that.
                const QString reference = strict.decode(data);
                const auto expected = strict.hasError() ? std::nullopt : std::optional(reference.toStdString());
                SCOPED_TRACE(testing::Message() << "offset " << offset << ", sequence " << QByteArray(bytes(sequence)).toHex().constData()
                                                << (bom.empty() ? "" : ", after a byte order mark"));
                EXPECT_EQ(utf8(decodeUTF8Bytes(data)), expected);
                // Valid data must come through the trimming decoder whole. Invalid data is not
                // compared, since trimming may rightly rescue what the strict decoder refuses.
                if (expected) {
                    EXPECT_EQ(utf8(utf8DecodeTrimmingTruncatedTail(data)), expected);
                }
            }
        }
    }
    EXPECT_EQ(utf8(decodeUTF8Bytes(bytes("\xEF\xBB\xBF"sv))), std::nullopt); // only a mark: no text
    EXPECT_EQ(utf8(decodeUTF8Bytes(bytes("\xEF\xBB\xBF\xEF\xBB\xBFx"sv))), std::optional<std::string>("\uFEFFx"));
}

// An "=" before CR LF, LF or CR is a soft break and vanishes together with the line end, and so
// does an "=" that ends the data. An "=" without two hex digits after it stays, as in "=ZZ" and
// "one=4". Spaces before a real line end are kept.
TEST(QuotedPrintableData, DecodesEscapesAndSoftBreaks)
{
    const std::vector<std::pair<std::string_view, std::string_view>> cases{
        {"a=3Db"sv, "a=b"sv},
        {"soft=\r\nbreak"sv, "softbreak"sv},
        {"soft=\nbreak"sv, "softbreak"sv},
        {"soft=\rbreak"sv, "softbreak"sv},
        {"=ZZ"sv, "=ZZ"sv},
        {"end="sv, "end"sv},
        {"one=4"sv, "one=4"sv},
        {"caf=C3=a9"sv, "caf\xC3\xA9"sv},
        {"trailing  \r\nspace"sv, "trailing  \r\nspace"sv},
        {"=\r\n=\r\n"sv, ""sv},
        {"=00"sv, "\0"sv},
    };
    for (const auto &[input, expected] : cases)
        EXPECT_EQ(decodeQuotedPrintableData(bytes(input)).toStdString(), std::string(expected)) << input;
}

// Escapes become bytes first and text afterwards, so =C3=A9 joins into one character. A lone =E9
// followed by " au lait" is not UTF-8 even without its last three bytes, so Latin-1 reads it.
TEST(QuotedPrintableText, DecodesThroughUtf8)
{
    EXPECT_EQ(decodeQuotedPrintable(QStringLiteral("caf=C3=A9")), QStringLiteral("caf\u00E9"));
    EXPECT_EQ(decodeQuotedPrintable(QStringLiteral("caf=E9 au lait")), QStringLiteral("caf\u00E9 au lait"));
    EXPECT_EQ(decodeQuotedPrintable(QStringLiteral("=")), QStringLiteral("=")); // nothing decoded keeps the input
}

// An escape here is "=" with two hex digits. "x=1 and y=2" has none, and a soft break alone does
// not count, so such text comes back with its "=" signs in place.
TEST(OrphanQuotedPrintable, DecodesOnlyTextHoldingAnEscape)
{
    EXPECT_EQ(decodeOrphanQuotedPrintable(QStringLiteral("caf=C3=A9")), QStringLiteral("caf\u00E9"));
    EXPECT_EQ(decodeOrphanQuotedPrintable(QStringLiteral("a=20b")), QStringLiteral("a b"));
    EXPECT_EQ(decodeOrphanQuotedPrintable(QStringLiteral("x=1 and y=2")), QStringLiteral("x=1 and y=2"));
    EXPECT_EQ(decodeOrphanQuotedPrintable(QStringLiteral("no escape=\nhere")), QStringLiteral("no escape=\nhere"));
    // Any escape decodes the whole text, soft breaks included.
    EXPECT_EQ(decodeOrphanQuotedPrintable(QStringLiteral("a=\nb=2Ec")), QStringLiteral("ab.c"));
}

// Padding closes a group and decoding goes on after it, so "SGk=SGk=" gives "Hi" twice. A group of
// one character holds only six bits, less than a byte, so "SGVsb" and "S=Gk=" are refused with
// nullopt. Input without any alphabet character is not an error but empty data.
TEST(Base64IgnoringUnknown, SkipsForeignBytesAndRefusesADanglingCharacter)
{
    EXPECT_EQ(decodeBase64IgnoringUnknown("SGVs\r\nbG8="), QByteArray("Hello"));
    EXPECT_EQ(decodeBase64IgnoringUnknown("SGVsbG8"), QByteArray("Hello"));
    EXPECT_EQ(decodeBase64IgnoringUnknown("SGk=SGk="), QByteArray("HiHi"));
    EXPECT_EQ(decodeBase64IgnoringUnknown("***"), QByteArray());
    EXPECT_EQ(decodeBase64IgnoringUnknown("SGVsb"), std::nullopt);
    EXPECT_EQ(decodeBase64IgnoringUnknown("S=Gk="), std::nullopt);
    EXPECT_EQ(decodeBase64IgnoringUnknown("//79"), QByteArray("\xFF\xFE\xFD"));
}

// Runs of alphabet characters are decoded many at a time; a foreign byte anywhere in such a run is
// skipped all the same, whatever its value.
TEST(Base64IgnoringUnknown, SkipsAForeignByteAtAnyPlaceOfALongRun)
{
    const QByteArray alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    QByteArray run;
    // 29 has no common factor with 64, so the 48 characters all differ. They make exactly 36
    // bytes, and the run needs no padding.
    for (int i = 0; i < 48; ++i)
        run += alphabet[(i * 29 + 7) % 64];
    for (int place = 0; place <= run.size(); ++place) {
        for (int value = 0; value < 256; ++value) {
            const char byte = static_cast<char>(value);
            // An "=" would close a group and an alphabet character would add data, so neither can
            // be skipped as foreign.
            if (byte == '=' || alphabet.contains(byte))
                continue;
            const QByteArray withByte = run.first(place) + byte + run.sliced(place);
            ASSERT_EQ(decodeBase64IgnoringUnknown(withByte), QByteArray::fromBase64(run)) << place << " " << value;
        }
    }
    // Puts each character of the alphabet in the middle of the run once, so a wrong value for a
    // single one shows up.
    for (const char each : alphabet) {
        const QByteArray changed = run.first(20) + each + run.sliced(21);
        EXPECT_EQ(decodeBase64IgnoringUnknown(changed), QByteArray::fromBase64(changed)) << each;
    }
}

// Lines of the usual 76 characters, of widths whose line ends fall inside a group, and with CR LF
// or bare LF ends.
TEST(Base64IgnoringUnknown, RoundTripsWrappedBodiesOfEveryLength)
{
    for (int length = 0; length < 200; ++length) {
        QByteArray data(length, Qt::Uninitialized);
        for (int i = 0; i < length; ++i)
            data[i] = static_cast<char>(i * 37 + length);
        const QByteArray encoded = data.toBase64();
        // 76 and 64 are multiples of four, so their lines hold whole groups; 74 and 5 are not, and
        // a group runs on into the next line.
        for (const qsizetype width : {76, 64, 74, 5}) {
            for (const char *lineEnd : {"\r\n", "\n"}) {
                QByteArray wrapped;
                for (qsizetype i = 0; i < encoded.size(); i += width)
                    wrapped += encoded.mid(i, width) + lineEnd;
                EXPECT_EQ(decodeBase64IgnoringUnknown(wrapped), data) << length << " " << width;
            }
        }
    }
}

// Long bodies of every line width up to 80, so that runs of lines of one width are decoded line by
// line in wide blocks: each changed at one line in a way that has to stop that run (a foreign byte,
// a line of another width or line end, white space between groups, a "-"), and the decoding has to
// come out as a plain reading of the alphabet characters.
TEST(Base64IgnoringUnknown, DecodesRunsOfEvenLinesAndWhatBreaksThem)
{
    // The slow but plain reference: it drops everything outside the alphabet, line ends and "-"
    // included, before Qt decodes the rest.
    const auto alphabetOnly = [](const QByteArray &text) {
        QByteArray kept;
        for (const char c : text) {
            if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/')
                kept += c;
        }
        return QByteArray::fromBase64(kept);
    };
    QByteArray data(1500, Qt::Uninitialized);
    for (qsizetype i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>((i * 131 + 17) ^ (i >> 3));
    // 1500 bytes make exactly 2000 characters, so the text consists of whole groups and no change
    // below may leave a single character over.
    const QByteArray encoded = data.toBase64(QByteArray::OmitTrailingEquals);
    struct Change {
        const char *name;
        // The lines come by value, so a change can edit them freely. The lambdas name their return
        // type because a sum of Qt strings may have a builder type, and a function pointer needs
        // the exact one.
        QByteArray (*apply)(QList<QByteArray> lines, const char *lineEnd);
    };
    const Change changes[] = {
        {"asWrapped", [](QList<QByteArray> lines, const char *end) -> QByteArray { return lines.join(end) + end; }},
        {"noFinalLineEnd", [](QList<QByteArray> lines, const char *end) -> QByteArray { return lines.join(end); }},
        {"foreignByteInALine", [](QList<QByteArray> lines, const char *end) -> QByteArray {
             lines[lines.size() / 2].insert(lines[lines.size() / 2].size() / 3, '\x80');
             return lines.join(end) + end;
         }},
        {"dashInsideALine", [](QList<QByteArray> lines, const char *end) -> QByteArray {
             lines[lines.size() / 2].insert(lines[lines.size() / 2].size() - 1, '-');
             return lines.join(end) + end;
         }},
        {"dashLineBetween", [](QList<QByteArray> lines, const char *end) -> QByteArray {
             // The line holds twelve alphabet characters between its dashes, three whole groups.
             // They count as data for both the decoder and the reference, and the groups after
             // them keep their alignment.
             lines.insert(lines.size() / 2, "--not-a-boundary");
             return lines.join(end) + end;
         }},
        {"spaceBetweenGroups", [](QList<QByteArray> lines, const char *end) -> QByteArray {
             QByteArray &line = lines[lines.size() > 1 ? 1 : 0];
             // After eight characters, two whole groups have been read; a shorter line gets the
             // white space at its end.
             line.insert(std::min<qsizetype>(8, line.size()), " \t");
             return lines.join(end) + end;
         }},
        {"otherLineEndOnce", [](QList<QByteArray> lines, const char *end) -> QByteArray {
             const QByteArray other = QByteArray(end) == "\n" ? "\r\n" : "\n";
             QByteArray text;
             for (qsizetype i = 0; i < lines.size(); ++i)
                 text += lines[i] + (i == lines.size() / 2 ? other : QByteArray(end));
             return text;
         }},
        {"lineSplitInTwo", [](QList<QByteArray> lines, const char *end) -> QByteArray {
             const qsizetype at = lines.size() / 2;
             const QByteArray line = lines[at];
             lines[at] = line.first(line.size() / 2);
             lines.insert(at + 1, line.sliced(line.size() / 2));
             return lines.join(end) + end;
         }},
        {"twoLinesJoined", [](QList<QByteArray> lines, const char *end) -> QByteArray {
             // With fewer lines there is nothing to join, as at width 0, where the body is a
             // single line and stays unchanged.
             if (lines.size() > 3) {
                 lines[2] += lines[3];
                 lines.removeAt(3);
             }
             return lines.join(end) + end;
         }},
        {"bareCarriageReturn", [](QList<QByteArray> lines, const char *end) -> QByteArray {
             QByteArray text = lines.join(end) + end;
             text.insert(text.size() / 2, '\r');
             return text;
         }},
    };
    for (const Change &change : changes) {
        for (qsizetype width = 0; width <= 80; ++width) {
            QList<QByteArray> lines;
            const qsizetype step = width == 0 ? encoded.size() : width;
            for (qsizetype i = 0; i < encoded.size(); i += step)
                lines.append(encoded.mid(i, step));
            for (const char *lineEnd : {"\r\n", "\n"}) {
                const QByteArray text = change.apply(lines, lineEnd);
                ASSERT_EQ(decodeBase64IgnoringUnknown(text), alphabetOnly(text))
                    << change.name << " width " << width << (lineEnd[0] == '\r' ? " CRLF" : " LF");
            }
        }
    }
}

struct EncodedWordCase {
    const char *name;
    const char16_t *input;
    const char16_t *expected;
};

void PrintTo(const EncodedWordCase &c, std::ostream *os)
{
    *os << c.name;
}

class EncodedWords : public testing::TestWithParam<EncodedWordCase> {};

TEST_P(EncodedWords, DecodeToText)
{
    const EncodedWordCase &c = GetParam();
    EXPECT_EQ(decodeRFC2047Words(QString::fromUtf16(c.input)).toStdString(),
              QString::fromUtf16(c.expected).toStdString());
}

INSTANTIATE_TEST_SUITE_P(
    Table, EncodedWords,
    testing::Values(
        EncodedWordCase{"base64", u"=?UTF-8?B?SGVsbG8=?=", u"Hello"},
        EncodedWordCase{"qLatin1", u"=?ISO-8859-1?Q?Caf=E9_au_lait?=", u"Caf\u00E9 au lait"},
        EncodedWordCase{"adjacentWordsJoin", u"=?UTF-8?Q?a?= =?UTF-8?Q?b?=", u"ab"},
        EncodedWordCase{"foldedAdjacentWordsJoin", u"=?UTF-8?Q?a?=\r\n\t=?UTF-8?Q?b?=", u"ab"},
        EncodedWordCase{"spaceBeforeTextStays", u"=?UTF-8?Q?a?= b", u"a b"},
        EncodedWordCase{"textAroundWord", u"Re: =?UTF-8?Q?x?= y", u"Re: x y"},
        EncodedWordCase{"notBase64KeepsPayload", u"=?UTF-8?B?***?=", u"***"},
        EncodedWordCase{"danglingBase64KeepsPayload", u"=?UTF-8?B?SGVsb?=", u"SGVsb"},
        EncodedWordCase{"lowerCaseEncoding", u"=?utf-8?b?w6k=?=", u"\u00E9"},
        EncodedWordCase{"multibyteSplitAcrossWords", u"=?UTF-8?B?w6k=?= =?UTF-8?B?4oKs?=", u"\u00E9\u20AC"},
        EncodedWordCase{"koi8r", u"=?KOI8-R?B?8NLJ18XU?=", u"\u041F\u0440\u0438\u0432\u0435\u0442"},
        EncodedWordCase{"iso2022jp", u"=?ISO-2022-JP?B?GyRCRnxLXBsoQg==?=", u"\u65E5\u672C"},
        EncodedWordCase{"unknownCharsetReadsUtf8", u"=?x-unknown?Q?=C3=A9?=", u"\u00E9"},
        EncodedWordCase{"languageSuffixIsUnknownLabel", u"=?UTF-8*en?Q?=C3=A9?=", u"\u00E9"},
        EncodedWordCase{"badQEscapeKeptAsEquals", u"=?UTF-8?Q?a=ZZb?=", u"a=ZZb"},
        EncodedWordCase{"emptyPayloadKeepsNothing", u"x =?UTF-8?Q?" u"?= y", u"x  y"},
        EncodedWordCase{"nestedEncodingDecodesInALaterPass", u"=?UTF-8?B?PT9VVEYtOD9RP0NhZj1DMz1BOT89?=", u"Caf\u00E9"},
        EncodedWordCase{"noWordStillTrimmed", u"  plain subject \n", u"plain subject"},
        EncodedWordCase{"unclosedWordStays", u"=?UTF-8?Q?abc", u"=?UTF-8?Q?abc"},
        EncodedWordCase{"payloadWithoutClosingEqualsStays", u"=?UTF-8?Q?abc?", u"=?UTF-8?Q?abc?"},
        EncodedWordCase{"emptyCharsetStays", u"=??Q?x?=", u"=??Q?x?="},
        EncodedWordCase{"strayOpenerBeforeWord", u"a=?b =?UTF-8?Q?x?=", u"a=?b x"},
        EncodedWordCase{"openerStartingTheCharset", u"=?=?UTF-8?Q?x?=", u"=?x"},
        EncodedWordCase{"unknownEncodingLetterStays", u"=?UTF-8?X?y?= =?UTF-8?Q?z?=", u"=?UTF-8?X?y?= z"}),
    [](const auto &info) { return std::string(info.param.name); });

// In Q encoding "_" is a space, and characters that are not ASCII pass through although they
// should have been escaped. A final "=" stays here, whereas decodeQuotedPrintableData drops it as
// a soft break.
TEST(EncodedWordQ, KeepsStrayUnicodeAndFallsBackToThePayload)
{
    EXPECT_EQ(decodeRFC2047Q(u"caf\u00E9_=3D", u"utf-8"), QStringLiteral("caf\u00E9 ="));
    EXPECT_EQ(decodeRFC2047Q(u"=E9t=E9", u"iso-8859-1"), QStringLiteral("\u00E9t\u00E9"));
    EXPECT_EQ(decodeRFC2047Q(QStringView(), u"utf-8"), QString());
    EXPECT_EQ(decodeRFC2047Q(u"a=", u"utf-8"), QStringLiteral("a="));
}

// Spaces and tabs between two words go, while those next to plain text on either side stay.
TEST(EncodedWordWhitespace, CollapsesOnlyBetweenWords)
{
    EXPECT_EQ(collapseRFC2047Whitespace(QStringLiteral("=?a?q?x?=  =?a?q?y?= \t=?a?q?z?= tail")),
              QStringLiteral("=?a?q?x?==?a?q?y?==?a?q?z?= tail"));
    EXPECT_EQ(collapseRFC2047Whitespace(QStringLiteral("head =?a?q?x?=")), QStringLiteral("head =?a?q?x?="));
}

} // namespace

} // namespace mime_charsets_test
