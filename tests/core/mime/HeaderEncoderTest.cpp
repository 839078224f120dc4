#include "core/mime/HeaderEncoder.h"

#include "core/mime/AddressList.h"
#include "core/mime/MIMEParser.h"
#include "core/text/MIMECharsets.h"

#include <gmock/gmock.h>

#include <QRegularExpression>

namespace header_encoder_test {

using namespace tavix;
using testing::ElementsAreArray;
using testing::HasSubstr;

namespace {

// What a reader following RFC 2047 makes of a value: white space between adjacent encoded words
// dropped, each word decoded once.
QString decoded(const QString &value)
{
    return MIMECharsets::decodeRFC2047WordsPass(MIMECharsets::collapseRFC2047Whitespace(value));
}

// The field's value as our own reader unfolds it.
QString unfoldedValue(const QString &field)
{
    const MIMEParser::HeaderMap headers = MIMEParser::parseHeaderBlock(field.toUtf8());
    EXPECT_EQ(headers.size(), 1) << field.toStdString();
    return headers.isEmpty() ? QString() : headers.begin().value();
}

// The rules every field keeps: CR LF only at line ends, no line past 998 octets or made only of
// white space, no encoded word past 75 characters or line holding one past 76, and ASCII only
// unless `rawAllowed` (an address that cannot be encoded) is in it.
void expectWellFormed(const QString &field, const QString &rawAllowed = {})
{
    ASSERT_TRUE(field.endsWith(QStringLiteral("\r\n"))) << field.toStdString();
    static const QRegularExpression encodedWord(QStringLiteral("=\\?[^?]+\\?[BQ]\\?[^?]*\\?="));
    const QStringList lines = field.chopped(2).split(QStringLiteral("\r\n"));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString &line = lines[i];
        SCOPED_TRACE(line.toStdString());
        EXPECT_FALSE(line.contains(u'\r') || line.contains(u'\n'));
        EXPECT_LE(line.toUtf8().size(), 998);
        if (i > 0) {
            EXPECT_TRUE(line.startsWith(u' ')) << "a continuation line must open with white space";
            EXPECT_FALSE(line.trimmed().isEmpty());
        }
        bool holdsEncodedWord = false;
        for (auto it = encodedWord.globalMatch(line); it.hasNext();) {
            EXPECT_LE(it.next().capturedLength(), 75);
            holdsEncodedWord = true;
        }
        if (holdsEncodedWord) {
            EXPECT_LE(line.size(), 76);
        }
        QString rest = line;
        if (!rawAllowed.isEmpty())
            rest.remove(rawAllowed);
        for (const QChar c : rest)
            EXPECT_TRUE(c.unicode() < 0x7f && (c.unicode() >= 0x20 || c == u'\t')) << "raw U+" << int(c.unicode());
    }
}

struct TextCase {
    const char *name;
    QString text;
    QString field; // the exact field, when the row pins one
};
void PrintTo(const TextCase &row, std::ostream *out) { *out << row.name; }

} // namespace

class HeaderEncoderUnstructured : public testing::TestWithParam<TextCase> {};

TEST_P(HeaderEncoderUnstructured, ReadsBackAsWrittenWithinTheLineLimits)
{
    const QString field = HeaderEncoder::unstructuredField(u"Subject", GetParam().text);
    expectWellFormed(field);
    if (!GetParam().field.isEmpty()) {
        EXPECT_EQ(field.toStdString(), GetParam().field.toStdString());
    }
    EXPECT_EQ(decoded(unfoldedValue(field)).toStdString(), GetParam().text.toStdString());
}

INSTANTIATE_TEST_SUITE_P(
    HeaderEncoder, HeaderEncoderUnstructured,
    testing::Values(
        TextCase{"AsciiAsTyped", QStringLiteral("Re: [list]  \"quotes\" (and) =x?"),
                 QStringLiteral("Subject: Re: [list]  \"quotes\" (and) =x?\r\n")},
        // B is shorter for a short word with two letters outside ASCII, Q for a long mostly-ASCII one.
        TextCase{"ShortWordAsBase64", QStringLiteral("Grüße"), QStringLiteral("Subject: =?UTF-8?B?R3LDvMOfZQ==?=\r\n")},
        TextCase{"LongWordAsQ", QStringLiteral("Straßenbahnhaltestelle"),
                 QStringLiteral("Subject: =?UTF-8?Q?Stra=C3=9Fenbahnhaltestelle?=\r\n")},
        // ASCII words stay readable between encoded ones; encoded neighbours share one run, so the
        // space between them is inside the encoding and survives.
        TextCase{"MixedWords", QStringLiteral("Re: Grüße aus Köln und Düsseldorf"),
                 QStringLiteral("Subject: Re: =?UTF-8?B?R3LDvMOfZQ==?= aus =?UTF-8?B?S8O2bG4=?= und\r\n"
                                " =?UTF-8?Q?D=C3=BCsseldorf?=\r\n")},
        TextCase{"NeighboursShareARun", QStringLiteral("Grüße Köln"), QStringLiteral("Subject: =?UTF-8?B?R3LDvMOfZSBLw7Zsbg==?=\r\n")},
        // In Q a space is "_", so "_" and "?" themselves are escaped.
        TextCase{"QRunWithSpaceAndSpecials", QStringLiteral("Straßenbahn_haltestelle? Straßenbahnhaltestelle"),
                 QStringLiteral("Subject: =?UTF-8?Q?Stra=C3=9Fenbahn=5Fhaltestelle=3F_Stra=C3=9Fenbahnhalte?=\r\n"
                                " =?UTF-8?Q?stelle?=\r\n")},
        TextCase{"LooksLikeAnEncodedWord", QStringLiteral("=?utf-8?q?not_me?= please"), QString()},
        TextCase{"ControlCharacter", QStringLiteral("bell\u0007here"), QString()},
        TextCase{"Japanese", QStringLiteral("日本語の件名です。来週の会議について"), QString()},
        TextCase{"LongNonASCII", QString(300, u'ü') + QStringLiteral(" und ") + QString(200, u'é'), QString()},
        // Surrogate pairs split across words would decode to replacement characters.
        TextCase{"EmojiAcrossWords", QStringLiteral("Launch ") + QString(40, u'x').replace(u'x', QStringLiteral("🚀")),
                 QString()},
        TextCase{"WordNoLineHolds", QString(1200, u'x'), QString()},
        TextCase{"Empty", QString(), QStringLiteral("Subject: \r\n")}),
    [](const auto &info) { return std::string(info.param.name); });

namespace {
struct FoldCase {
    const char *name;
    qsizetype lineOctets; // of "Subject: " and the text on one line
    int lines;
};
void PrintTo(const FoldCase &row, std::ostream *out) { *out << row.name; }

// Words of five letters and a space, cut to make "Subject: " and the text exactly `octets` long.
QString wordsFilling(qsizetype octets)
{
    QString text;
    while (text.size() < octets - 9)
        text += QStringLiteral("words ");
    text.truncate(octets - 9);
    if (text.endsWith(u' '))
        text.back() = u'x';
    return text;
}
} // namespace

class HeaderEncoderFold : public testing::TestWithParam<FoldCase> {};

// A line stays whole up to 998 octets; past that it is folded between words, not inside one.
TEST_P(HeaderEncoderFold, FoldsOnlyPastTheLineLimit)
{
    const QString text = wordsFilling(GetParam().lineOctets);
    const QString field = HeaderEncoder::unstructuredField(u"Subject", text);
    expectWellFormed(field);
    EXPECT_EQ(field.count(QStringLiteral("\r\n")), GetParam().lines);
    EXPECT_FALSE(field.contains(u"=?")) << "ASCII text needs no encoding to be folded";
    EXPECT_EQ(unfoldedValue(field), text);
    // Every fold stands in front of a space the text had, so undoing it gives the line back.
    EXPECT_EQ(QString(field).replace(QStringLiteral("\r\n "), QStringLiteral(" ")), u"Subject: " + text + u"\r\n");
}

INSTANTIATE_TEST_SUITE_P(HeaderEncoder, HeaderEncoderFold,
                         testing::Values(FoldCase{"AtTheLimit", 998, 1}, FoldCase{"OnePast", 999, 2},
                                         FoldCase{"ElevenHundred", 1100, 2}, FoldCase{"ThreeLines", 2500, 3}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(HeaderEncoder, StructuredFieldsFoldBetweenTokensOnly)
{
    QStringList ids;
    for (int i = 0; i < 40; ++i)
        ids.append(QStringLiteral("<%1.thread-reference@mail.example.org>").arg(i, 4, 10, QLatin1Char('0')));
    const QString field = HeaderEncoder::structuredField(u"References", ids.join(u' '));
    expectWellFormed(field);
    EXPECT_EQ(field.count(QStringLiteral("\r\n")), 2);
    EXPECT_EQ(unfoldedValue(field), ids.join(u' '));
    for (const QString &line : field.chopped(2).split(QStringLiteral("\r\n")))
        EXPECT_TRUE(line.endsWith(u'>')) << line.right(20).toStdString();

    EXPECT_EQ(HeaderEncoder::structuredField(u"Date", u"Tue, 05 Mar 2024 14:03:09 +0100"),
              QStringLiteral("Date: Tue, 05 Mar 2024 14:03:09 +0100\r\n"));
}

namespace {
struct AddressCase {
    const char *name;
    QString typed;
    QString field;     // the exact field, when the row pins one
    QString rawAllowed = {}; // text that may stay outside ASCII: an address, which is never encoded
};
void PrintTo(const AddressCase &row, std::ostream *out) { *out << row.name; }

// The mailboxes of an address list, display names decoded as a reader would.
QList<AddressList::Mailbox> mailboxes(const QString &text)
{
    QList<AddressList::Mailbox> found = AddressList::parse(text).mailboxes;
    for (AddressList::Mailbox &mailbox : found)
        mailbox.displayName = decoded(mailbox.displayName);
    return found;
}
} // namespace

class HeaderEncoderAddress : public testing::TestWithParam<AddressCase> {};

TEST_P(HeaderEncoderAddress, EncodesNamesAndNeverAddresses)
{
    const AddressCase &row = GetParam();
    const QString field = HeaderEncoder::addressField(u"To", row.typed);
    expectWellFormed(field, row.rawAllowed);
    if (!row.field.isEmpty()) {
        EXPECT_EQ(field.toStdString(), row.field.toStdString());
    }
    const QString value = unfoldedValue(field);
    EXPECT_THAT(mailboxes(value), ElementsAreArray(mailboxes(row.typed)));
    for (const AddressList::Mailbox &mailbox : AddressList::parse(row.typed).mailboxes)
        EXPECT_THAT(value.toStdString(), HasSubstr(mailbox.address.toStdString()));
}

INSTANTIATE_TEST_SUITE_P(
    HeaderEncoder, HeaderEncoderAddress,
    testing::Values(
        AddressCase{"AsciiAsTyped", QStringLiteral("Alice <a@x.com>; \"Smith, Bob\" <b@y.com>,  bob (draft)"),
                    QStringLiteral("To: Alice <a@x.com>; \"Smith, Bob\" <b@y.com>,  bob (draft)\r\n")},
        AddressCase{"NameBeforeAngleAddress", QStringLiteral("Jörg Müller <j@x.org>"),
                    QStringLiteral("To: =?UTF-8?B?SsO2cmcgTcO8bGxlcg==?= <j@x.org>\r\n")},
        // The comma is inside the encoding, so the list does not split at it.
        AddressCase{"QuotedNameWithComma", QStringLiteral("\"Müller, Jörg\" <j@x.org>, plain@y.com"),
                    QStringLiteral("To: =?UTF-8?B?TcO8bGxlciwgSsO2cmc=?= <j@x.org>, plain@y.com\r\n")},
        AddressCase{"AsciiWordBetweenNames", QStringLiteral("José de Sousa <js@x.pt>"), QString()},
        AddressCase{"NameRightAgainstTheAddress", QStringLiteral("Zoë<z@x.org>"),
                    QStringLiteral("To: =?UTF-8?Q?Zo=C3=AB?= <z@x.org>\r\n")},
        AddressCase{"CommentName", QStringLiteral("j@x.org (Jörg)"), QStringLiteral("To: j@x.org (=?UTF-8?B?SsO2cmc=?=)\r\n")},
        AddressCase{"Group", QStringLiteral("Équipe: a@x.com, Bö <b@y.com>;"), QString()},
        AddressCase{"UnclosedQuote", QStringLiteral("\"Jörg <j@x.org>"), QString()},
        AddressCase{"AddressOutsideASCII", QStringLiteral("Jörg <jörg@exämple.org>"), QString(),
                    QStringLiteral("jörg@exämple.org")},
        AddressCase{"ManyNamesFolded",
                    QStringList(12, QStringLiteral("Åsa Öberg-Lindqvist <asa.oberg@example.se>")).join(QStringLiteral(", ")),
                    QString()}),
    [](const auto &info) { return std::string(info.param.name); });

namespace {
struct ParameterCase {
    const char *name;
    QString filename;
    QString field; // the exact field, when the row pins one
    int lines;
};
void PrintTo(const ParameterCase &row, std::ostream *out) { *out << row.name; }
} // namespace

class HeaderEncoderParameter : public testing::TestWithParam<ParameterCase> {};

TEST_P(HeaderEncoderParameter, FileNameReadsBackWhole)
{
    const ParameterCase &row = GetParam();
    const QString field = HeaderEncoder::parameterField(u"Content-Disposition", u"attachment", u"filename", row.filename);
    expectWellFormed(field);
    if (!row.field.isEmpty()) {
        EXPECT_EQ(field.toStdString(), row.field.toStdString());
    }
    EXPECT_EQ(field.count(QStringLiteral("\r\n")), row.lines);
    if (row.lines > 1) {
        for (const QString &line : field.chopped(2).split(QStringLiteral("\r\n")))
            EXPECT_LE(line.size(), 78);
    }
    EXPECT_EQ(MIMEParser::filenameFromHeaders(MIMEParser::parseHeaderBlock(field.toUtf8())), row.filename);
}

INSTANTIATE_TEST_SUITE_P(
    HeaderEncoder, HeaderEncoderParameter,
    testing::Values(
        ParameterCase{"AsciiQuoted", QStringLiteral("Q3 report (final).pdf"),
                      QStringLiteral("Content-Disposition: attachment; filename=\"Q3 report (final).pdf\"\r\n"), 1},
        ParameterCase{"ShortExtended", QStringLiteral("Übersicht.pdf"),
                      QStringLiteral("Content-Disposition: attachment; filename*=utf-8''%C3%9Cbersicht.pdf\r\n"), 1},
        ParameterCase{"QuoteNeedsExtended", QStringLiteral("say \"hi\".txt"),
                      QStringLiteral("Content-Disposition: attachment; filename*=utf-8''say%20%22hi%22.txt\r\n"), 1},
        ParameterCase{"LongExtendedInSections", QStringLiteral("Übersicht März 2024 – Ergebnisse und nächste Schritte.pdf"),
                      QStringLiteral("Content-Disposition: attachment;\r\n"
                                     " filename*0*=utf-8''%C3%9Cbersicht%20M%C3%A4rz%202024%20%E2%80%93%20Ergebniss;\r\n"
                                     " filename*1*=e%20und%20n%C3%A4chste%20Schritte.pdf\r\n"),
                      3},
        ParameterCase{"SectionsEndOnWholeCharacters", QString(30, u'x').replace(u'x', QStringLiteral("🚀")) + u".png",
                      QString(), 8},
        ParameterCase{"AsciiTooLongForOneLine", QString(1000, u'a') + u".txt", QString(), 17}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace header_encoder_test
